/*
 * Builds first-generation request packets and decodes their replies from one table of command
 * rows. Each row gives a code, how its argument sits from byte 20, the reply bytes kept, a decoder
 * and a function for the most bytes that decoder may write. gen1_find picks a row,
 * gen1_build_request writes the parameter bytes and then the 20-byte header over bytes 0-19, and
 * the row's decoder turns the reply into caller memory. Command 29 has no decoder:
 * Gen1NetstatPager keeps a running total and a page index between replies, builds each request
 * from them and appends every page to one table.
 */
#include "wire/gen1.h"

#include <cstddef>
#include <cstring>

#include "wire/bytes.h"
#include "wire/dsinfo.h"
#include "wire/results.h"

namespace devconfig::wire {

// Bytes 8-11 take the record's first four bytes, 12-13 its HWID and 14-19 its first MAC, byte for
// byte with no change of order; bytes 0-7 are left as the caller wrote them.
void put_device_identity(uint8_t* header, const uint8_t* dsinfo) {
  std::memcpy(header + 8, dsinfo + kDsApid, 4);
  std::memcpy(header + 12, dsinfo + kDsHwid, 2);
  std::memcpy(header + 14, dsinfo + kDsMac, 6);
}

// Zeroing first keeps byte 1 and the sequence at 4-7 at zero. The length counts header and
// parameters together, so a request with one 16-bit argument carries 22.
void gen1_header(uint8_t code, uint16_t total_length, const uint8_t* dsinfo, uint8_t* out) {
  std::memset(out, 0, kGen1Header);
  out[0] = code;
  put_be16(out + 2, total_length);
  put_device_identity(out, dsinfo);
}

namespace {

// ---- shapes of the replies -------------------------------------------------

int decode_nothing(const uint8_t*, size_t, const Gen1Args&, uint8_t*) { return kOk; }

// Command 1: fill the caller's record where its field is empty, else compare.
int decode_identity(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* ds) {
  // The identity sits at 8-19 and the reported address at 20-23, so anything shorter is refused
  // before the record is touched.
  if (n < 24) return kBadReply;
  static const uint8_t zero[6] = {};
  // The fields are merged into a copy, so a mismatch found on a later field still leaves the
  // caller's record as it was.
  uint8_t next[kDsinfoSize];
  std::memcpy(next, ds, kDsinfoSize);
  struct Field {
    size_t reply_at, record_at, size;
    bool compare;
  } const fields[] = {
      {8, kDsApid, 4, true}, {12, kDsHwid, 2, true}, {14, kDsMac, 6, true}, {20, kDsReported, 4, false}};
  // An all-zero record field is filled from the reply. A filled APID, HWID or MAC must equal the
  // reply's bytes. A filled reported address is kept as it is and never compared.
  for (const Field& f : fields) {
    if (std::memcmp(next + f.record_at, zero, f.size) == 0)
      std::memcpy(next + f.record_at, r + f.reply_at, f.size);
    else if (f.compare && std::memcmp(next + f.record_at, r + f.reply_at, f.size) != 0)
      return kBadReply;
  }
  std::memcpy(ds, next, kDsinfoSize);
  return kOk;
}

// Example: decode_copy<20, 44> needs at least 64 bytes and copies bytes 20-63; any bytes after
// them are ignored.
template <size_t From, size_t N>
int decode_copy(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < From + N) return kBadReply;
  std::memcpy(out, r + From, N);
  return kOk;
}

// A text of at most 39 characters from 20 into a 40-byte output, terminated.
int decode_text39(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  // A reply of exactly 20 bytes is accepted and gives an empty text.
  if (n < kGen1Header) return kBadReply;
  size_t k = 0;
  // Stops at a NUL, after 39 characters or at the end of the received bytes, whichever comes
  // first.
  while (k < 39 && kGen1Header + k < n && r[kGen1Header + k] != 0) {
    out[k] = r[kGen1Header + k];
    ++k;
  }
  // Zero-fills from the stop to byte 39, so out[39] is always a terminator.
  std::memset(out + k, 0, 40 - k);
  return kOk;
}

// Copies a NUL-terminated text of a fixed field: at most field - 1 characters,
// terminated, zero-filled behind, never past the received bytes.
void copy_text(const uint8_t* r, size_t n, size_t from, size_t field, uint8_t* out) {
  // The whole field is cleared first, so a short or empty text leaves zeroes behind it.
  std::memset(out, 0, field);
  // k + 1 < field keeps the last byte for the terminator: with field 40, at most 39 characters are
  // copied.
  for (size_t k = 0; k + 1 < field && from + k < n && r[from + k] != 0; ++k) out[k] = r[from + k];
}

// The 16-bit word at 20 is widened to a 32-bit int and stored in host order.
int decode_u16be_int(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 22) return kBadReply;
  const int32_t v = get_be16(r + 20);
  std::memcpy(out, &v, 4);
  return kOk;
}

// Any nonzero word becomes 1, so the output holds only 0 or 1.
int decode_watchdog(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 22) return kBadReply;
  const int32_t v = get_be16(r + 20) != 0 ? 1 : 0;
  std::memcpy(out, &v, 4);
  return kOk;
}

int decode_u32be(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 24) return kBadReply;
  const uint32_t v = get_be32(r + 20);
  std::memcpy(out, &v, 4);
  return kOk;
}

// One byte at 20, zero-extended, so the output lies in 0-255.
int decode_byte_int(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 21) return kBadReply;
  const int32_t v = r[20];
  std::memcpy(out, &v, 4);
  return kOk;
}

// Netstat (20) and IfConfig (38): count raw at 20, at most the maximum, entries from 24.
size_t table_capacity(const Gen1Args& a) { return a.value == 0 ? 0 : (a.value > 256 ? 256 : a.value); }

// Shared by Netstat and IfConfig; the two differ only in how each entry is copied.
int decode_table(const uint8_t* r, size_t n, const Gen1Args& a, uint8_t* out, bool field_by_field) {
  if (n < 22) return kBadReply;
  // The count at 20 is cut twice: first to the caller's maximum from value, then to the whole
  // 16-byte entries received after byte 24.
  size_t count = get_le16(r + 20);
  const size_t cap = table_capacity(a);
  if (count > cap) count = cap;
  // Example: count 10, value 5 and 72 bytes received: cap 5, room (72 - 24) / 16 = 3, so 3
  // entries. A reply shorter than 24 bytes gives room 0 and an empty table rather than an error.
  const size_t room = n >= kGen1EntriesAt ? (n - kGen1EntriesAt) / 16 : 0;
  if (count > room) count = room;
  uint8_t* entries = out + offsetof(Gen1TableOut, entries);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = entries + 16 * i;
    // Netstat entries keep 15 bytes and end in a NUL; IfConfig entries are copied whole.
    std::memcpy(e, r + kGen1EntriesAt + 16 * i, field_by_field ? 15 : 16);
    if (field_by_field) e[15] = 0;
  }
  // Only the first count entries are written; later entries keep whatever the caller's buffer
  // held.
  const int32_t total = int32_t(count);
  std::memcpy(out + offsetof(Gen1TableOut, count), &total, 4);
  return kOk;
}
int decode_netstat(const uint8_t* r, size_t n, const Gen1Args& a, uint8_t* out) {
  return decode_table(r, n, a, out, true);
}
int decode_ifconfig(const uint8_t* r, size_t n, const Gen1Args& a, uint8_t* out) {
  return decode_table(r, n, a, out, false);
}
// Four bytes for the count plus 16 for each entry the maximum allows; value 0 gives 4.
size_t table_out_size(const Gen1Args& a) { return 4 + 16 * table_capacity(a); }

// 56-byte output: a 40-byte text from 20, then reply bytes 60-65 at 40-45, 66-69 at 46-49 and
// 72-75 at 52-55. Bytes 50-51 stay zero from the memset, and reply bytes 70-71 are not used.
int decode_apinfo(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 76) return kBadReply;
  std::memset(out, 0, 56);
  copy_text(r, n, 20, 40, out);
  std::memcpy(out + 40, r + 60, 4);
  std::memcpy(out + 44, r + 64, 2);
  std::memcpy(out + 46, r + 66, 4);
  std::memcpy(out + 52, r + 72, 4);
  return kOk;
}

// Both words are read big-endian and stored in host order in a Gen1PairOut.
int decode_timezone(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 28) return kBadReply;
  Gen1PairOut p{get_be32(r + 20), get_be32(r + 24)};
  std::memcpy(out, &p, sizeof p);
  return kOk;
}

int decode_dns(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 28) return kBadReply;
  std::memcpy(out, r + 20, 8);  // two addresses, network order
  return kOk;
}

// A text of at most 39 characters from 20, then the 2-byte fields at 60 and 62, unchanged, at 40
// and 42.
int decode_iplocation(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 64) return kBadReply;
  copy_text(r, n, 20, 40, out);
  std::memcpy(out + 40, r + 60, 2);
  std::memcpy(out + 42, r + 62, 2);
  return kOk;
}

int decode_snmp(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  // Byte 20 is widened into a 32-bit flags word. The four 40-byte texts are copied raw with no
  // terminator added. The reply holds location before contact, while the output puts contact
  // first.
  if (n < 184) return kBadReply;
  const uint32_t flags = r[20];
  std::memcpy(out, &flags, 4);
  std::memcpy(out + 4, r + 24, 40);     // community
  std::memcpy(out + 44, r + 104, 40);   // contact
  std::memcpy(out + 84, r + 64, 40);    // location
  std::memcpy(out + 124, r + 144, 40);  // trap server
  return kOk;
}

// Four big-endian words at 20-27 become four host-order 16-bit values, two bytes each.
int decode_alert(const uint8_t* r, size_t n, const Gen1Args&, uint8_t* out) {
  if (n < 28) return kBadReply;
  for (int i = 0; i < 4; ++i) {
    const uint16_t v = get_be16(r + 20 + 2 * i);
    std::memcpy(out + 2 * i, &v, 2);
  }
  return kOk;
}

// ---- per-port replies --------------------------------------------------------

constexpr size_t kUdpPortWords[4] = {8, 20, 32, 44};

// How one per-port entry of In reply bytes becomes Out output bytes. Each variant is fixed per row
// by the template argument, so the switch chooses the same branch for every entry.
enum class Entry { kCopy, kSignExtend, kFirst2Of4, kSerialIoctl, kText, kUdpMode };

// Number of entries a per-port reply holds: one for a port number, byte 21 for
// port 0; never more than 16 nor more than the received bytes hold. -1: unusable.
long port_entries(const uint8_t* r, size_t n, uint32_t port, size_t in_size) {
  // A nonzero port expects exactly one entry and fails if the reply has no room for it. Port 0
  // reads the count at 21 and caps it to kMaxPorts and to the room. A short reply for port 0
  // therefore gives 0 entries, not -1.
  if (n < 22) return -1;
  const size_t room = n >= kGen1EntriesAt ? (n - kGen1EntriesAt) / in_size : 0;
  if (port != 0) return room >= 1 ? 1 : -1;
  // Example: in_size 8 and 152 bytes received give room 16; a count of 20 is cut to 16.
  size_t count = r[21];
  if (count > kMaxPorts) count = kMaxPorts;
  if (count > room) count = room;
  return long(count);
}

template <size_t In, size_t Out, Entry K>
int decode_per_port(const uint8_t* r, size_t n, const Gen1Args& a, uint8_t* out) {
  // a.value is the port that also built the request, so the same argument decides whether one
  // entry or a counted list is read.
  const long count = port_entries(r, n, a.value, In);
  if (count < 0) return kBadReply;
  for (long i = 0; i < count; ++i) {
    const uint8_t* s = r + kGen1EntriesAt + In * size_t(i);
    uint8_t* d = out + Out * size_t(i);
    switch (K) {
      case Entry::kCopy:
        std::memcpy(d, s, In);
        break;
      // Sign-extends one byte: 0xFF becomes -1.
      case Entry::kSignExtend: {
        const int32_t v = int8_t(s[0]);
        std::memcpy(d, &v, 4);
        break;
      }
      case Entry::kFirst2Of4:
        std::memcpy(d, s, 2);
        break;
      // The first six bytes are kept and the last two are cleared.
      case Entry::kSerialIoctl:
        std::memcpy(d, s, 6);
        d[6] = d[7] = 0;
        break;
      case Entry::kText:
        // Bounded by In, so a text that fills all 16 bytes loses its last character to the
        // terminator.
        copy_text(s, In, 0, Out, d);
        break;
      case Entry::kUdpMode:
        std::memcpy(d, s, In);
        // Bytes 2-3 of the words at offsets 8, 20, 32 and 44 are cleared in each 52-byte entry.
        for (size_t at : kUdpPortWords) d[at + 2] = d[at + 3] = 0;  // low 16 bits only
        break;
    }
  }
  return kOk;
}

template <size_t Out>
size_t per_port_out(const Gen1Args& a) {
  // Port 0 may return up to kMaxPorts entries, so room for 16 is needed; any other port needs room
  // for one.
  return a.value == 0 ? Out * kMaxPorts : Out;
}

int decode_ipfilter(const uint8_t* r, size_t n, const Gen1Args& a, uint8_t* out) {
  // Byte 22 holds the on/off flag, so a longer minimum applies here than in port_entries alone.
  if (n < 23) return kBadReply;
  // The rules are decoded first, so a reply rejected there leaves enabled unwritten.
  const int rc = decode_per_port<12, 12, Entry::kCopy>(r, n, a, out + offsetof(Gen1FilterOut, rules));
  if (rc != kOk) return rc;
  const int32_t enabled = r[22];
  std::memcpy(out + offsetof(Gen1FilterOut, enabled), &enabled, 4);
  return kOk;
}

template <size_t N>
size_t fixed_out(const Gen1Args&) {
  return N;
}

// Fills both the decoder slot and the output-size slot of a row from the same Out, so the two
// cannot disagree.
#define PER_PORT(in, out, kind) &decode_per_port<in, out, Entry::kind>, &per_port_out<out>

// Columns: code, argument layout, reply bytes kept, decoder, output size. The kept sizes follow
// the layouts: 152 = 24 + 16 * 8 for eight-byte per-port entries, and 4120 = 24 + 256 * 16 for the
// tables.
const Gen1Command kCommands[] = {
    {1, Gen1Param::kIdentityOnly, 24, &decode_identity, &fixed_out<kDsinfoSize>},
    {2, Gen1Param::kU16Raw, 20, &decode_nothing, &fixed_out<0>},
    {7, Gen1Param::kNone, 64, &decode_copy<20, 44>, &fixed_out<44>},
    {16, Gen1Param::kNone, 60, &decode_text39, &fixed_out<40>},
    {17, Gen1Param::kNone, 68, &decode_copy<20, 48>, &fixed_out<48>},
    {18, Gen1Param::kNone, 22, &decode_watchdog, &fixed_out<4>},
    {19, Gen1Param::kNone, 22, &decode_u16be_int, &fixed_out<4>},
    {20, Gen1Param::kU16Raw, 4120, &decode_netstat, &table_out_size},
    {21, Gen1Param::kNone, 76, &decode_apinfo, &fixed_out<56>},
    {22, Gen1Param::kNone, 36, &decode_copy<20, 16>, &fixed_out<16>},
    {23, Gen1Param::kNone, 22, &decode_u16be_int, &fixed_out<4>},
    {24, Gen1Param::kNone, 22, &decode_u16be_int, &fixed_out<4>},
    {25, Gen1Param::kNone, 22, &decode_u16be_int, &fixed_out<4>},
    {26, Gen1Param::kNone, 36, &decode_copy<20, 16>, &fixed_out<16>},
    {27, Gen1Param::kNone, 60, &decode_text39, &fixed_out<40>},
    {28, Gen1Param::kNone, 28, &decode_timezone, &fixed_out<sizeof(Gen1PairOut)>},
    {29, Gen1Param::kNetstatPage, 4120, nullptr, &table_out_size},
    {33, Gen1Param::kU16Raw, 24, &decode_copy<20, 4>, &fixed_out<4>},
    {34, Gen1Param::kU16Raw, 24, &decode_copy<20, 4>, &fixed_out<4>},
    {35, Gen1Param::kU16Raw, 24, &decode_copy<20, 4>, &fixed_out<4>},
    {36, Gen1Param::kU16Raw, 21, &decode_byte_int, &fixed_out<4>},
    {37, Gen1Param::kU16Raw, 64, &decode_iplocation, &fixed_out<44>},
    {38, Gen1Param::kU16Be, 4120, &decode_ifconfig, &table_out_size},
    {39, Gen1Param::kU16Raw, 28, &decode_dns, &fixed_out<sizeof(Gen1PairOut)>},
    {40, Gen1Param::kNone, 184, &decode_snmp, &fixed_out<164>},
    {41, Gen1Param::kNone, 384, &decode_copy<20, 364>, &fixed_out<364>},
    {43, Gen1Param::kU16Raw, 28, &decode_copy<20, 6>, &fixed_out<6>},
    {49, Gen1Param::kPortSelector, 152, PER_PORT(8, 8, kSerialIoctl)},
    {50, Gen1Param::kPortSelector, 40, PER_PORT(1, 1, kCopy)},
    {52, Gen1Param::kPortSelector, 40, PER_PORT(1, 1, kCopy)},
    {53, Gen1Param::kPort, 40, PER_PORT(1, 1, kCopy)},
    {54, Gen1Param::kPort, 280, PER_PORT(16, 16, kCopy)},
    {55, Gen1Param::kPort, 280, PER_PORT(16, 16, kText)},
    {58, Gen1Param::kPort, 104, PER_PORT(80, 80, kCopy)},
    {64, Gen1Param::kPort, 208, &decode_copy<24, 184>, &fixed_out<184>},
    {65, Gen1Param::kPort, 40, PER_PORT(1, 4, kSignExtend)},
    {66, Gen1Param::kPortZero1, 152, PER_PORT(8, 8, kCopy)},
    {68, Gen1Param::kPort, 88, PER_PORT(4, 2, kFirst2Of4)},
    {69, Gen1Param::kPort, 88, PER_PORT(4, 2, kFirst2Of4)},
    {70, Gen1Param::kPort, 40, PER_PORT(1, 1, kCopy)},
    {71, Gen1Param::kPort, 152, PER_PORT(8, 8, kCopy)},
    {72, Gen1Param::kPort, 196, &decode_copy<24, 172>, &fixed_out<172>},
    {73, Gen1Param::kPort, 858, PER_PORT(52, 52, kUdpMode)},
    {74, Gen1Param::kPortZero3, 728, PER_PORT(44, 44, kCopy)},
    {75, Gen1Param::kPortZero3, 664, PER_PORT(40, 40, kCopy)},
    {76, Gen1Param::kPortZero3, 152, PER_PORT(8, 8, kCopy)},
    {77, Gen1Param::kPortZero1, 216, PER_PORT(12, 12, kCopy)},
    {78, Gen1Param::kPort, 152, PER_PORT(8, 8, kCopy)},
    {79, Gen1Param::kPort, 216, PER_PORT(12, 12, kCopy)},
    {81, Gen1Param::kPort, 216, &decode_ipfilter, &fixed_out<sizeof(Gen1FilterOut)>},
    {82, Gen1Param::kNone, 28, &decode_alert, &fixed_out<8>},
    {83, Gen1Param::kPort, 88, PER_PORT(4, 4, kCopy)},
    {84, Gen1Param::kNone, 24, &decode_copy<20, 1>, &fixed_out<1>},
    {85, Gen1Param::kNone, 24, &decode_copy<20, 1>, &fixed_out<1>},
    {86, Gen1Param::kNone, 28, &decode_u32be, &fixed_out<4>},
    {113, Gen1Param::kPortZero3, 216, PER_PORT(12, 12, kCopy)},
    {114, Gen1Param::kPortZero3, 280, PER_PORT(16, 16, kCopy)},
};
#undef PER_PORT

// Breaks the build when a row is added or removed without this count being changed as well.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 57, "first-generation command rows");

}  // namespace

const Gen1Command* gen1_commands(size_t* count) {
  *count = sizeof(kCommands) / sizeof(kCommands[0]);
  return kCommands;
}

// A linear search over 57 rows. Each code occurs once, so the first match is the only match.
const Gen1Command* gen1_find(uint8_t code) {
  for (const Gen1Command& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

// A switch on the argument layout writes the parameters from byte 20 and sets the length. Only
// then is the header built with that length and copied over bytes 0-19. The parameters never reach
// below 20, so they survive the copy.
size_t gen1_build_request(const Gen1Command& c, const uint8_t* dsinfo, const Gen1Args& a,
                          uint8_t* out) {
  size_t length = kGen1Header;
  switch (c.param) {
    // Returns before any header is built: the 8-byte request holds only the code, the length 8 and
    // zeroes, with no unit identity.
    case Gen1Param::kIdentityOnly:
      std::memset(out, 0, 8);
      out[0] = c.code;
      put_be16(out + 2, 8);
      return 8;
    case Gen1Param::kNone:
      break;
    case Gen1Param::kU16Raw:
      put_le16(out + 20, uint16_t(a.value));
      length = 22;
      break;
    case Gen1Param::kU16Be:
      put_be16(out + 20, uint16_t(a.value));
      length = 22;
      break;
    case Gen1Param::kPort:
      out[20] = uint8_t(a.value);
      length = 21;
      break;
    case Gen1Param::kPortSelector:
      out[20] = uint8_t(a.value);
      out[21] = uint8_t(a.selector);
      length = 22;
      break;
    case Gen1Param::kPortZero1:
      out[20] = uint8_t(a.value);
      out[21] = 0;
      length = 22;
      break;
    case Gen1Param::kPortZero3:
      out[20] = uint8_t(a.value);
      out[21] = out[22] = out[23] = 0;
      length = 24;
      break;
    // The same argument mixes byte orders: the wanted count is big-endian and the page index
    // little-endian.
    case Gen1Param::kNetstatPage:
      put_be16(out + 20, uint16_t(a.value));
      put_le16(out + 22, uint16_t(a.selector));
      length = 24;
      break;
  }
  // The header goes into a local buffer first and is then copied, so nothing past byte 19 is
  // overwritten. The longest request is 24 bytes.
  uint8_t header[kGen1Header];
  gen1_header(c.code, uint16_t(length), dsinfo, header);
  std::memcpy(out, header, kGen1Header);
  return length;
}

// A wanted count of 0 is kept; the first page then adds nothing and *more comes back false.
Gen1NetstatPager::Gen1NetstatPager(uint32_t wanted) : wanted_(wanted > 256 ? 256 : wanted) {}

size_t Gen1NetstatPager::build_request(const uint8_t* dsinfo, uint8_t* out) const {
  Gen1Args a;
  // Asks only for the entries still missing, and for the page index taken from the previous reply
  // (0 at first).
  a.value = wanted_ - total_;
  a.selector = page_;
  // gen1_find(kCode) is not null here, because row 29 is in the table.
  return gen1_build_request(*gen1_find(kCode), dsinfo, a, out);
}

int Gen1NetstatPager::take_page(const uint8_t* r, size_t n, Gen1TableOut* table, bool* more) {
  *more = false;
  // Requiring 24 bytes keeps n - kGen1EntriesAt from wrapping below zero.
  if (n < 24) return kBadReply;
  size_t count = get_le16(r + 20);
  // The count is cut to the entries still wanted and to the whole 16-byte entries received, so
  // total_ never passes wanted_.
  const size_t still = wanted_ - total_;
  if (count > still) count = still;
  const size_t room = (n - kGen1EntriesAt) / 16;
  if (count > room) count = room;
  for (size_t i = 0; i < count; ++i) {
    // Entries go in at index total_, so every page of one table must pass through the same pager
    // and the same table.
    uint8_t* e = table->entries + 16 * (total_ + i);
    std::memcpy(e, r + kGen1EntriesAt + 16 * i, 15);
    e[15] = 0;
  }
  total_ += uint32_t(count);
  table->count = int32_t(total_);
  ++pages_;
  // The mark at 22 plus one becomes the next page index, and mark 0 ends the paging. Example:
  // wanted 100, a first page of 40 with mark 3: total 40, the next request asks for 60 with page
  // 4.
  const uint16_t mark = get_le16(r + 22);
  page_ = uint16_t(mark + 1);
  *more = mark != 0 && total_ < wanted_ && count != 0 && pages_ < kMaxPages;
  return kOk;
}

}  // namespace devconfig::wire
