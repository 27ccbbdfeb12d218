// Second-generation connectionless commands (UDP 1029): framing, the MD5 proof,
// the token chain, the request and reply codecs of the 16 commands, the
// serial-parameter conversions and the password-change block.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

constexpr uint16_t kGen2UdpPort = 1029;
constexpr size_t kGen2AuthHeader = 26;
constexpr size_t kGen2RequestMax = 432;
constexpr size_t kGen2InfoBlock = 80;
constexpr size_t kGen2MonitorEntry = 94;
constexpr size_t kAclListSize = 406;

// What an authenticated request takes from the unit's slot.
struct Gen2Context {
  const uint8_t* dsinfo = nullptr;  // token at 0-3, HWID at 4-5, as stored
  uint16_t serial_word = 0;         // low 16 bits of the slot's cached serial number
  const char* password = nullptr;   // the slot's 17-byte password field, up to its NUL
};

// The parameters of the commands that carry any.
struct Gen2Params {
  uint32_t address = 0;  // 0x133, as handed over (network order in memory)
  uint32_t netmask = 0;  // 0x133
  uint32_t gateway = 0;  // 0x134
  const char* name = nullptr;          // 0x136: at most 30 characters are sent
  uint8_t modes[16] = {};              // 0x137
  const char* new_password = nullptr;  // 0x138
  uint32_t tick = 0;                   // 0x138: a fresh number per request
  const uint8_t* acl = nullptr;        // 0x13c: a 406-byte ACLLIST
  uint32_t port = 0;                   // 0x13e, 0x13f: port number 1..16
  uint8_t baud_index = 0;              // 0x13e: first-generation baud index 0..17
  uint8_t line = 0;                    // 0x13e: line control byte
  uint8_t flow = 0;                    // 0x13e: flow code 0, 1 or 2
  uint8_t config = 0;                  // 0x145
  uint8_t port_indexes[4] = {};        // 0x170: port number minus 1
  uint32_t port_count = 0;             // 0x170: 0..4
};

enum class Gen2Header : uint8_t { kPlain, kLocate, kAuthenticated };

struct Gen2Command {
  uint16_t table_code;
  uint8_t wire_code;
  Gen2Header header;
  uint16_t request_length;
  uint16_t reply_max;
};

const Gen2Command* gen2_find(uint16_t table_code);
const Gen2Command* gen2_commands(size_t* count);

// MD5 over the password's characters followed by the 4 token bytes.
void gen2_proof(const char* password, const uint8_t token[4], uint8_t out[16]);

// Builds a request. Returns its length, or 0 when the parameters cannot be sent
// (a first-generation baud index above 17, a port count above 4, a missing text).
size_t gen2_build_request(const Gen2Command& command, const Gen2Context& context,
                          const Gen2Params& params, uint8_t* out, size_t cap);

// Decodes a reply (already matched to the wire code with status 0): writes the
// command's output and, on kOk, takes the unit's new token into dsinfo bytes 0-3.
// Outputs: 0x101 the 80-byte information block; 0x13b the 406-byte list; 0x13f
// one SERIALIOCTL; 0x141 16 mode bytes; 0x145 a 32-bit value; 0x170
// port_count entries of 94 bytes; the others none.
int gen2_decode(const Gen2Command& command, const uint8_t* reply, size_t length,
                const Gen2Params& params, uint8_t* out, uint8_t* dsinfo);
// Bytes the decoder may write for these parameters.
size_t gen2_out_size(const Gen2Command& command, const Gen2Params& params);

// The information block, read.
struct Gen2Info {
  uint16_t serial_word;
  uint32_t firmware_version;
  uint8_t flag_byte;
  char name[30];      // blank-padded, no terminator
  uint8_t modes[16];
  uint32_t address;   // network order in memory
  uint32_t netmask;
  uint32_t gateway;
};
Gen2Info gen2_parse_info(const uint8_t block[kGen2InfoBlock]);

// Serial parameters.
int gen2_baud_index(unsigned gen1_index);  // -1 above 17
uint32_t gen2_baud_rate(unsigned gen2_index);  // 0 for 15 and above
uint8_t gen2_line_bits(uint8_t line, uint8_t flow);
void gen2_serial_from_reply(uint8_t gen2_index, uint8_t bits, uint8_t out[8]);

// The 66-byte password-change request.
void gen2_password_change(const Gen2Context& context, const char* new_password, uint32_t tick,
                          uint8_t out[66]);

}  // namespace devconfig::wire
