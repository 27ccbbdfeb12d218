/*
 * Builds second-generation requests and decodes their replies from a table of 16 commands. Each
 * row gives a table code, the byte actually sent, the kind of header and the request length.
 * Authenticated requests carry an MD5 proof over the password and the first four bytes of the unit
 * record. gen2_decode copies reply bytes 6-9 back into those four bytes, so the next proof hashes
 * the newest token. Serial settings are translated between first-generation rate indexes and line
 * bytes and the second-generation bit layout.
 */
#include "wire/gen2.h"

#include <cstring>

#include "wire/bytes.h"
#include "wire/dsinfo.h"
#include "wire/md5.h"
#include "wire/results.h"
#include "wire/session.h"

namespace devconfig::wire {
namespace {

// The wire byte is the low byte of the table code in every row except 0x102, which sends 0x35.
const Gen2Command kCommands[] = {
    {0x101, 0x01, Gen2Header::kPlain, 6, 86},
    {0x102, 0x35, Gen2Header::kAuthenticated, 26, 18},
    {0x131, 0x31, Gen2Header::kLocate, 10, 18},
    {0x132, 0x32, Gen2Header::kLocate, 10, 18},
    {0x133, 0x33, Gen2Header::kAuthenticated, 34, 18},
    {0x134, 0x34, Gen2Header::kAuthenticated, 30, 18},
    {0x136, 0x36, Gen2Header::kAuthenticated, 56, 18},
    {0x137, 0x37, Gen2Header::kAuthenticated, 42, 18},
    {0x138, 0x38, Gen2Header::kAuthenticated, 66, 18},
    {0x13b, 0x3b, Gen2Header::kAuthenticated, 28, 424},
    {0x13c, 0x3c, Gen2Header::kAuthenticated, 432, 22},
    {0x13e, 0x3e, Gen2Header::kAuthenticated, 92, 18},
    {0x13f, 0x3f, Gen2Header::kAuthenticated, 28, 84},
    {0x141, 0x41, Gen2Header::kAuthenticated, 26, 34},
    {0x145, 0x45, Gen2Header::kAuthenticated, 28, 20},
    {0x170, 0x70, Gen2Header::kAuthenticated, 30, 398},
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 16, "second-generation command rows");

constexpr uint32_t kRates[15] = {50,   75,   150,   300,   600,   1200,  2400,  4800,
                                 7200, 9600, 19200, 38400, 57600, 115200, 230400};
constexpr uint8_t kIndexMap[18] = {0, 1, 1, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Hashes the text's characters as bounded_strlen counts them, at most kPasswordMax, and never a
// terminator.
void md5_text_then(Md5& m, const char* text) { m.update(text, bounded_strlen(text, kPasswordMax)); }

// Bytes 0-25 of an authenticated request.
void auth_header(uint8_t wire_code, uint16_t total, const Gen2Context& c, uint8_t* out) {
  // Layout: code at 0, zero at 1, total length big-endian at 2-3, zeroes at 4-5, the 16-byte proof
  // at 6-21, HWID as stored at 22-23, and the serial word big-endian at 24-25.
  out[0] = wire_code;
  out[1] = 0;
  put_be16(out + 2, total);
  out[4] = out[5] = 0;
  gen2_proof(c.password, c.dsinfo + kDsApid, out + 6);
  std::memcpy(out + 22, c.dsinfo + kDsHwid, 2);
  put_be16(out + 24, c.serial_word);
}

}  // namespace

const Gen2Command* gen2_commands(size_t* count) {
  *count = sizeof(kCommands) / sizeof(kCommands[0]);
  return kCommands;
}

const Gen2Command* gen2_find(uint16_t table_code) {
  for (const Gen2Command& c : kCommands)
    if (c.table_code == table_code) return &c;
  return nullptr;
}

// The proof is MD5 over the password's characters followed by the four token bytes, so it changes
// whenever the unit gives a new token.
void gen2_proof(const char* password, const uint8_t token[4], uint8_t out[16]) {
  Md5 m;
  md5_text_then(m, password);
  m.update(token, 4);
  m.final(out);
}

// Maps 18 first-generation indexes onto 15 rates: 1-3 all give 1, and 7 and 8 both give 5.
// Example: index 9 gives 6, which is 2400. Index 18 or more gives -1.
int gen2_baud_index(unsigned gen1_index) { return gen1_index < 18 ? kIndexMap[gen1_index] : -1; }

// An index of 15 or more gives 0.
uint32_t gen2_baud_rate(unsigned gen2_index) { return gen2_index < 15 ? kRates[gen2_index] : 0; }

uint8_t gen2_line_bits(uint8_t line, uint8_t flow) {
  uint8_t b = 0;
  if (line & 0x04) b = (line & 0x03) ? 8 : 4;
  b |= line & 0x03;
  // Parity bits 0x18 set 0x10 and 0x08 set 0x20; any other parity value sets neither.
  const uint8_t parity = line & 0x38;
  if (parity == 0x18) b |= 0x10;
  else if (parity == 0x08) b |= 0x20;
  // Flow 1 sets 0x40 and flow 2 sets 0x80; any other flow sets neither.
  if (flow == 1) b |= 0x40;
  else if (flow == 2) b |= 0x80;
  return b;
}

void gen2_serial_from_reply(uint8_t gen2_index, uint8_t bits, uint8_t out[8]) {
  std::memset(out, 0, 8);
  put_le32(out, gen2_baud_rate(gen2_index));
  uint8_t line = bits & 0x03;
  if (bits & 0x0C) line |= 0x04;
  if ((bits & 0x30) == 0x10) line |= 0x18;
  else if ((bits & 0x30) == 0x20) line |= 0x08;
  out[4] = line;
  out[5] = (bits & 0x40) ? 1 : (bits & 0x80) ? 2 : 0;
}

void gen2_password_change(const Gen2Context& c, const char* new_password, uint32_t tick,
                          uint8_t out[66]) {
  // The header is written first and the body after it, so no later write covers the proof.
  auth_header(0x38, 66, c, out);
  uint8_t serial[2];
  // Hashed little-endian here, while the header sends the same word big-endian at 24-25.
  put_le16(serial, c.serial_word);  // the serial word as it lies in memory
  uint8_t tick_le[4], tick_be[4];
  put_le32(tick_le, tick);
  put_be32(tick_be, tick);
  std::memcpy(out + 26, tick_le, 4);

  // The new password is zero-padded to 16 bytes before masking, so a short password still fills
  // 30-45.
  uint8_t padded[16] = {};
  const size_t new_length = bounded_strlen(new_password, kPasswordMax);
  std::memcpy(padded, new_password, new_length);  // nothing behind the NUL is sent

  // The mask is MD5 of the old password, the serial bytes and the little-endian tick. It is XORed
  // with the padded new password into bytes 30-45.
  Md5 mask;
  md5_text_then(mask, c.password);
  mask.update(serial, 2);
  mask.update(tick_le, 4);
  uint8_t m1[16];
  mask.final(m1);
  for (int i = 0; i < 16; ++i) out[30 + i] = uint8_t(m1[i] ^ padded[i]);

  // The tick follows again big-endian at 46-49. Bytes 50-65 get an MD5 of the new password, the
  // serial bytes and that big-endian tick.
  std::memcpy(out + 46, tick_be, 4);
  Md5 check;
  check.update(new_password, new_length);
  check.update(serial, 2);
  check.update(tick_be, 4);
  check.final(out + 50);
}

size_t gen2_build_request(const Gen2Command& cmd, const Gen2Context& c, const Gen2Params& p,
                          uint8_t* out, size_t cap) {
  // 0 means no request was built: the buffer was too small here, and below a required parameter
  // was missing or out of range.
  if (cap < cmd.request_length) return 0;
  // The whole request is zeroed first, so unset parameter bytes and padding go out as zero.
  std::memset(out, 0, cmd.request_length);
  if (cmd.header == Gen2Header::kPlain) {
    out[0] = cmd.wire_code;
    put_be16(out + 2, cmd.request_length);
    return cmd.request_length;
  }
  // Locate requests carry no proof: only code, length, HWID at 6-7 and the serial word at 8-9.
  if (cmd.header == Gen2Header::kLocate) {
    out[0] = cmd.wire_code;
    put_be16(out + 2, cmd.request_length);
    std::memcpy(out + 6, c.dsinfo + kDsHwid, 2);
    put_be16(out + 8, c.serial_word);
    return cmd.request_length;
  }
  // Parameters are written first and the authenticated header last. Only 0x138 writes its whole
  // request itself and returns early.
  uint8_t* params = out + kGen2AuthHeader;
  switch (cmd.table_code) {
    // Address and netmask are copied as stored in Gen2Params, with no change of byte order.
    case 0x133:
      std::memcpy(params, &p.address, 4);
      std::memcpy(params + 4, &p.netmask, 4);
      break;
    case 0x134:
      std::memcpy(params, &p.gateway, 4);
      break;
    case 0x136:
      if (!p.name) return 0;
      // At most 30 bytes are copied; a shorter name is followed by zeroes from the memset.
      std::memcpy(params, p.name, bounded_strlen(p.name, 30));
      break;
    case 0x137:
      std::memcpy(params, p.modes, 16);
      break;
    case 0x138:
      if (!p.new_password) return 0;
      gen2_password_change(c, p.new_password, p.tick, out);
      return cmd.request_length;
    case 0x13c: {
      if (!p.acl) return 0;
      // The list goes in its own layout, the same in which 0x13b returns it.
      std::memcpy(params, p.acl, kAclListSize);
      break;
    }
    case 0x13e: {
      const int index = gen2_baud_index(p.baud_index);
      if (index < 0) return 0;
      // The request carries the port counted from 0, one less than p.port.
      put_le16(params, uint16_t(p.port - 1));
      params[2] = uint8_t(index);
      params[3] = gen2_line_bits(p.line, p.flow);
      break;
    }
    case 0x13f:
      put_le16(params, uint16_t(p.port - 1));
      break;
    case 0x145:
      params[0] = p.config;
      break;
    case 0x170:
      // At most four ports; unused slots are sent as 0xFF.
      if (p.port_count > 4) return 0;
      for (uint32_t i = 0; i < 4; ++i) params[i] = i < p.port_count ? p.port_indexes[i] : 0xFF;
      break;
    default:
      break;
  }
  auth_header(cmd.wire_code, cmd.request_length, c, out);
  return cmd.request_length;
}

// The bytes gen2_decode writes to out for each command; 0 for commands that return no output.
size_t gen2_out_size(const Gen2Command& cmd, const Gen2Params& p) {
  switch (cmd.table_code) {
    case 0x101: return kGen2InfoBlock;
    case 0x13b: return kAclListSize;
    case 0x13f: return 8;
    case 0x141: return 16;
    case 0x145: return 4;
    case 0x170: return kGen2MonitorEntry * (p.port_count > 4 ? 4 : p.port_count);
    default: return 0;
  }
}

int gen2_decode(const Gen2Command& cmd, const uint8_t* r, size_t n, const Gen2Params& p,
                uint8_t* out, uint8_t* dsinfo) {
  // Every reply must reach byte 9, because bytes 6-9 become the record's new token.
  if (n < 10) return kBadReply;
  switch (cmd.table_code) {
    case 0x101:
      if (n < 6 + kGen2InfoBlock) return kBadReply;
      std::memcpy(out, r + 6, kGen2InfoBlock);
      break;
    case 0x13b:
      if (n < 18 + kAclListSize) return kBadReply;
      std::memcpy(out, r + 18, kAclListSize);
      break;
    case 0x13f:
      if (n < 22) return kBadReply;
      gen2_serial_from_reply(r[20], r[21], out);
      break;
    case 0x141:
      if (n < 34) return kBadReply;
      // A reply byte of 0x12 is stored as 2; every other byte is copied as it is.
      for (int i = 0; i < 16; ++i) out[i] = r[18 + i] == 0x12 ? 2 : r[18 + i];
      break;
    case 0x145: {
      if (n < 19) return kBadReply;
      const int32_t v = r[18];
      std::memcpy(out, &v, 4);
      break;
    }
    case 0x170: {
      // Checked again here, because the output size allowed only four entries.
      if (p.port_count > 4) return kBadReply;
      const size_t bytes = kGen2MonitorEntry * p.port_count;
      if (n < 22 + bytes) return kBadReply;
      if (bytes) std::memcpy(out, r + 22, bytes);
      break;
    }
    default:
      break;
  }
  // Only an accepted reply reaches this point, so a rejected reply leaves both out and the token
  // unchanged.
  std::memcpy(dsinfo + kDsApid, r + 6, 4);
  return kOk;
}

// Multi-byte numbers are read big-endian; name, modes and the three addresses are copied raw.
Gen2Info gen2_parse_info(const uint8_t b[kGen2InfoBlock]) {
  Gen2Info i{};
  i.serial_word = get_be16(b + 6);
  i.firmware_version = get_be32(b + 16);
  i.flag_byte = b[20];
  std::memcpy(i.name, b + 22, 30);
  std::memcpy(i.modes, b + 52, 16);
  std::memcpy(&i.address, b + 68, 4);
  std::memcpy(&i.netmask, b + 72, 4);
  std::memcpy(&i.gateway, b + 76, 4);
  return i;
}

}  // namespace devconfig::wire
