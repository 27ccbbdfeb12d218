// First-generation connectionless commands (UDP 4800): the 20-byte request
// header, the request parameters and the reply decoders of every command code.
//
// Each decoder takes the reply as received (header included) and writes the
// command's output. It takes nothing that the reply does not hold: entry counts
// are capped by 16 (or the caller's maximum) and by the bytes received, and a
// reply too short for a fixed field gives kBadReply with the output untouched.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

constexpr uint16_t kGen1UdpPort = 4800;
constexpr size_t kGen1Header = 20;
constexpr size_t kGen1EntriesAt = 24;  // per-port replies: count at 21, entries from 24
constexpr size_t kMaxPorts = 16;
constexpr size_t kGen1RequestMax = 24;

// Writes bytes 8-19 of a request header: APID, HWID and MAC of the unit, as stored.
void put_device_identity(uint8_t* header, const uint8_t* dsinfo);
// Writes the 20-byte header: code, 0, total length (BE), sequence 0, identity.
void gen1_header(uint8_t code, uint16_t total_length, const uint8_t* dsinfo, uint8_t* out);

// The argument of a command: port, interface, entry, maximum or on/off in value;
// the selector of the serial reads in selector.
struct Gen1Args {
  uint32_t value = 0;
  uint32_t selector = 0;
};

// How the request carries the argument from byte 20.
enum class Gen1Param : uint8_t {
  kIdentityOnly,  // command 1: the 8 bytes 0-7 of the header alone
  kNone,          // the header alone
  kU16Raw,        // 20-21: value, little-endian
  kU16Be,         // 20-21: value, big-endian
  kPort,          // 20: port
  kPortSelector,  // 20: port, 21: selector
  kPortZero1,     // 20: port, 21: 0
  kPortZero3,     // 20: port, 21-23: 0
  kNetstatPage,   // 20-21: entries still wanted (BE), 22-23: page index (raw)
};

using Gen1Decoder = int (*)(const uint8_t* reply, size_t length, const Gen1Args& args,
                            uint8_t* out);
using Gen1OutSize = size_t (*)(const Gen1Args& args);

struct Gen1Command {
  uint8_t code;
  Gen1Param param;
  uint16_t reply_max;  // bytes of the reply that are kept
  Gen1Decoder decode;  // null for command 29, which pages (Gen1NetstatPager)
  Gen1OutSize out_size;  // bytes the decoder may write at most for these arguments
};

// The command of a code, or null.
const Gen1Command* gen1_find(uint8_t code);
// All commands, in code order.
const Gen1Command* gen1_commands(size_t* count);

// Builds the request of a command; returns its length (at most kGen1RequestMax).
size_t gen1_build_request(const Gen1Command& command, const uint8_t* dsinfo, const Gen1Args& args,
                          uint8_t* out);

// Output layouts of the commands with more than one output (host order):
struct Gen1TableOut {  // 20 (Netstat), 38 (IfConfig), 29: count, then 16-byte entries
  int32_t count;
  uint8_t entries[256 * 16];
};
struct Gen1PairOut {  // 28 (offset, zone), 39 (two servers, as received)
  uint32_t first;
  uint32_t second;
};
struct Gen1FilterOut {  // 81: the filter's on/off byte and up to 16 rules
  int32_t enabled;
  uint8_t rules[16 * 12];
};

// Command 29 gathers the connection table over several replies. The pager
// builds each request and takes each page; it stops when the unit says the last
// page came, when the wanted number is reached, on an empty page, and after
// kMaxPages pages in any case.
class Gen1NetstatPager {
 public:
  static constexpr uint8_t kCode = 29;
  static constexpr int kMaxPages = 256;
  explicit Gen1NetstatPager(uint32_t wanted);  // 1..256; more is cut to 256
  size_t build_request(const uint8_t* dsinfo, uint8_t* out) const;
  // Appends the page's entries to table; *more tells whether to ask again.
  int take_page(const uint8_t* reply, size_t length, Gen1TableOut* table, bool* more);
  uint32_t total() const { return total_; }

 private:
  uint32_t wanted_;
  uint32_t total_ = 0;
  uint16_t page_ = 0;
  int pages_ = 0;
};

}  // namespace devconfig::wire
