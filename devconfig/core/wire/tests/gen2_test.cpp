/*
 * Tests the second-generation request builders, the token chain and the reply decoders against
 * digests and byte layouts worked out here by hand. A Unit is the 38-byte unit record (token at 0
 * to 3, HWID at 4 and 5, generation byte at 6) plus its password, handed to the builders through a
 * context. build() frames one command through the table, and reply() makes a patterned reply
 * carrying a token at bytes 6 to 9. Decoders get u.ds so they can store the reply's token, and
 * each later build proves itself with MD5(password, that token).
 */
#include "wire/gen2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quorlink_records.h"
#include "wire/bytes.h"
#include "wire/md5.h"
#include "wire/results.h"

namespace devconfig::wire {
namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  Bytes ds = Bytes(38, 0);
  char password[17] = "pass";
  Unit() {
    const uint8_t token[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    std::memcpy(&ds[0], token, 4);
    ds[4] = 0x12;
    ds[5] = 0x34;  // HWID as stored
    ds[6] = 0x10;  // second generation
  }
  // The serial 0xBEEF goes out big-endian (BE EF) behind the HWID in the headers, while the change
  // block's masks hash it as it lies in memory (EF BE).
  Gen2Context context() const { return Gen2Context{ds.data(), 0xBEEF, password}; }
};

// Expected digests are computed here with the plain MD5 routine, apart from the builders that are
// under test.
Bytes md5_of(const Bytes& input) {
  Bytes d(16);
  md5_digest(d.data(), input.data(), input.size());
  return d;
}

Bytes bytes_of(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A builder that refuses its parameters returns 0, so the result is empty; the tests check for
// that with .empty().
Bytes build(uint16_t code, const Unit& u, const Gen2Params& p = Gen2Params{}) {
  uint8_t out[kGen2RequestMax];
  const size_t n = gen2_build_request(*gen2_find(code), u.context(), p, out, sizeof out);
  return Bytes(out, out + n);
}

// Every byte is i * 5 + 1, so a copied run shows its source offset. The length field at 2 and 3
// keeps the pattern, which the decoders under test accept.
Bytes reply(uint8_t wire, size_t size, const Bytes& token) {
  Bytes r(size);
  for (size_t i = 0; i < size; ++i) r[i] = uint8_t(i * 5 + 1);
  r[0] = uint8_t(wire | 0x80);
  r[1] = 0;
  std::memset(&r[4], 0, 2);
  std::memcpy(&r[6], token.data(), 4);
  return r;
}

TEST(Gen2Request, Headers) {
  Unit u;
  const Bytes info = build(0x101, u);
  EXPECT_EQ(info, (Bytes{0x01, 0, 0, 6, 0, 0}));

  // Locate carries no MD5 proof: 6 header bytes, then HWID 12 34 and serial BE EF, 10 in all.
  const Bytes locate = build(0x131, u);
  EXPECT_EQ(locate, (Bytes{0x31, 0, 0, 10, 0, 0, 0x12, 0x34, 0xBE, 0xEF}));
  EXPECT_EQ(build(0x132, u)[0], 0x32);

  // The request is 26 bytes: the 6-byte header, MD5(password || token A1..A4) at 6, then HWID and
  // serial at 22.
  const Bytes save = build(0x102, u);  // save and restart goes out as 0x35
  ASSERT_EQ(save.size(), 26u);
  EXPECT_EQ(Bytes(save.begin(), save.begin() + 6), (Bytes{0x35, 0, 0, 26, 0, 0}));
  EXPECT_EQ(Bytes(save.begin() + 6, save.begin() + 22),
            md5_of(cat(bytes_of("pass"), Bytes{0xA1, 0xA2, 0xA3, 0xA4})));
  EXPECT_EQ(Bytes(save.begin() + 22, save.end()), (Bytes{0x12, 0x34, 0xBE, 0xEF}));

  // Every row gets the name, password, ACL and port it may need, so no builder returns 0. Each
  // request length must match the row's length and the length field.
  size_t count = 0;
  const Gen2Command* all = gen2_commands(&count);
  for (size_t i = 0; i < count; ++i) {
    Gen2Params p;
    char name[] = "n";
    char pw[] = "x";
    uint8_t acl[kAclListSize] = {};
    p.name = name;
    p.new_password = pw;
    p.acl = acl;
    p.port = 1;
    const Bytes r = build(all[i].table_code, u, p);
    ASSERT_EQ(r.size(), all[i].request_length) << std::hex << all[i].table_code;
    EXPECT_EQ(r[0], all[i].wire_code);
    EXPECT_EQ(get_be16(&r[2]), all[i].request_length);
  }
}

// Every reply hands over a new token; the next request proves with it.
TEST(Gen2Token, ChainsAndSurvivesFailure) {
  Unit u;
  const Bytes t1 = {1, 2, 3, 4}, t2 = {5, 6, 7, 8};
  // This first build proves with the starting token A1..A4; the one at 595 must prove with t1.
  const Bytes first = build(0x141, u);
  uint8_t modes[16];
  Bytes r = reply(0x41, 34, t1);
  // The 0x141 decode copies the reply's token t1 into ds[0..3].
  ASSERT_EQ(gen2_decode(*gen2_find(0x141), r.data(), r.size(), Gen2Params{}, modes, u.ds.data()), kOk);
  EXPECT_EQ(Bytes(u.ds.begin(), u.ds.begin() + 4), t1);

  const Bytes second = build(0x13f, u);
  EXPECT_EQ(Bytes(second.begin() + 6, second.begin() + 22), md5_of(cat(bytes_of("pass"), t1)));
  EXPECT_NE(Bytes(first.begin() + 6, first.begin() + 22), Bytes(second.begin() + 6, second.begin() + 22));

  // A reply too short for its data keeps the token.
  r = reply(0x3f, 21, t2);
  // 21 bytes hold too little for the serial data, so the decode gives kBadReply and ds keeps t1. A
  // failed reply does not move the chain.
  uint8_t serial[8];
  EXPECT_EQ(gen2_decode(*gen2_find(0x13f), r.data(), r.size(), Gen2Params{}, serial, u.ds.data()),
            kBadReply);
  EXPECT_EQ(Bytes(u.ds.begin(), u.ds.begin() + 4), t1);

  // Locate takes the token too.
  r = reply(0x31, 18, t2);
  // Locate passes no output, yet its reply's token is still taken.
  ASSERT_EQ(gen2_decode(*gen2_find(0x131), r.data(), r.size(), Gen2Params{}, nullptr, u.ds.data()), kOk);
  EXPECT_EQ(Bytes(u.ds.begin(), u.ds.begin() + 4), t2);
}

TEST(Gen2Request, Parameters) {
  Unit u;
  Gen2Params p;
  const uint8_t ip[4] = {10, 77, 0, 9}, mask[4] = {255, 255, 0, 0};
  std::memcpy(&p.address, ip, 4);
  std::memcpy(&p.netmask, mask, 4);
  std::memcpy(&p.gateway, ip, 4);
  // Parameters start at 26, behind the authenticated header: 0x133 sends eight address bytes,
  // 0x134 four.
  Bytes r = build(0x133, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), (Bytes{10, 77, 0, 9, 255, 255, 0, 0}));
  r = build(0x134, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), (Bytes{10, 77, 0, 9}));

  // The name field is 30 bytes: a longer name is cut with no terminator, and a shorter one is
  // zero-padded.
  char name30[] = "abcdefghijklmnopqrstuvwxyz0123XYZ";  // 33 characters: 30 are sent, no NUL
  p.name = name30;
  r = build(0x136, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), Bytes(name30, name30 + 30));
  char shortname[] = "ab";
  p.name = shortname;
  r = build(0x136, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.begin() + 30), (Bytes{'a', 'b', 0, 0}));

  for (int i = 0; i < 16; ++i) p.modes[i] = uint8_t(i);
  r = build(0x137, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), Bytes(p.modes, p.modes + 16));

  p.port = 3;
  // Port 3 goes out as the 16-bit little-endian word 2: these parameters count ports from 1, the
  // request from 0.
  r = build(0x13f, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), (Bytes{2, 0}));

  p.config = 0x81;
  r = build(0x145, u, p);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), (Bytes{0x81, 0}));

  p.port_count = 2;
  p.port_indexes[0] = 0;
  p.port_indexes[1] = 7;
  r = build(0x170, u, p);
  // The monitor request has four index slots, and unused ones are FF FF. A count of 5 does not
  // fit, so the build is refused.
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), (Bytes{0, 7, 0xFF, 0xFF}));
  p.port_count = 5;
  EXPECT_TRUE(build(0x170, u, p).empty());

  ACLLIST acl{};
  acl.header[0] = 40;
  acl.header[2] = 40;
  acl.rule[0].ip = 0x0100000A;
  acl.rule[0].active = 1;
  p.acl = reinterpret_cast<const uint8_t*>(&acl);
  r = build(0x13c, u, p);
  // 432 bytes: the 26-byte header and the whole ACL list copied unchanged.
  ASSERT_EQ(r.size(), 432u);
  EXPECT_EQ(0, std::memcmp(&r[26], &acl, sizeof acl));
}

TEST(Gen2Serial, SetConversion) {
  const struct {
    unsigned gen1;
    int gen2;
  } map[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 5}, {9, 6}, {17, 14}, {18, -1}, {255, -1}};
  for (const auto& m : map) EXPECT_EQ(gen2_baud_index(m.gen1), m.gen2) << m.gen1;

  const struct {
    uint8_t line, flow, bits;
  } lines[] = {
      {0x1B, 0, 0x13},  // 8 data, 1 stop, even
      {0x1B, 1, 0x53},
      {0x0B, 2, 0xA3},  // odd, flow 2
      {0x07, 0, 0x0B},  // 8 data, 2 stop
      {0x04, 0, 0x04},  // 5 data, more stop bits
      {0x2B, 0, 0x03},  // mark parity adds nothing
      {0x03, 3, 0x03},  // an unknown flow code adds nothing
  };
  for (const auto& l : lines)
    EXPECT_EQ(gen2_line_bits(l.line, l.flow), l.bits) << std::hex << int(l.line) << " " << int(l.flow);

  Unit u;
  Gen2Params p;
  p.port = 4;
  p.baud_index = 8;
  p.line = 0x1B;
  p.flow = 1;
  // Port 4 goes as 3 and baud index 8 as 5. The line byte 0x53 is gen2_line_bits(0x1B, 1), and 62
  // zero bytes fill the request out to 92.
  const Bytes r = build(0x13e, u, p);
  ASSERT_EQ(r.size(), 92u);
  EXPECT_EQ(Bytes(r.begin() + 26, r.begin() + 30), (Bytes{3, 0, 5, 0x53}));
  EXPECT_EQ(Bytes(r.begin() + 30, r.end()), Bytes(62, 0));
  p.baud_index = 18;
  EXPECT_TRUE(build(0x13e, u, p).empty());
}

TEST(Gen2Serial, GetConversion) {
  const struct {
    uint8_t index, bits;
    uint32_t rate;
    uint8_t line, flow;
  } cases[] = {
      {0, 0x03, 50, 0x03, 0},       {9, 0x13, 9600, 0x1B, 0},      {13, 0x23, 115200, 0x0B, 0},
      {14, 0x4B, 230400, 0x07, 1},  {5, 0x87, 1200, 0x07, 2},      {5, 0xC0, 1200, 0x00, 1},
      {15, 0x30, 0, 0x00, 0},       {200, 0x00, 0, 0x00, 0},
  };
  Unit u;
  for (const auto& c : cases) {
    // Byte 20 holds the unit's baud index and byte 21 its line bits. An index outside the table,
    // such as 15 or 200, decodes as rate 0.
    Bytes r = reply(0x3f, 84, {9, 9, 9, 9});
    r[20] = c.index;
    r[21] = c.bits;
    SERIALIOCTL s;
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(gen2_decode(*gen2_find(0x13f), r.data(), r.size(), Gen2Params{},
                          reinterpret_cast<uint8_t*>(&s), u.ds.data()),
              kOk);
    EXPECT_EQ(s.baud, c.rate) << int(c.index);
    EXPECT_EQ(s.line, c.line) << std::hex << int(c.bits);
    EXPECT_EQ(s.flow, c.flow) << std::hex << int(c.bits);
    // The structure was filled with 0xEE first, so a zero here shows the decoder writes the spare
    // bytes itself.
    EXPECT_EQ(s.spare[0] | s.spare[1], 0);
  }
}

TEST(Gen2Password, ChangeBlockRecomputed) {
  Unit u;
  char new_password[17] = "newpw";
  // The new password is zero-padded to 16 from its NUL, so the bytes behind it never reach the
  // block.
  std::memcpy(new_password + 6, "GARBAGE!!!", 10);  // bytes behind the NUL are never sent
  const uint32_t tick = 0x01020304;
  uint8_t out[66];
  gen2_password_change(u.context(), new_password, tick, out);

  const Bytes serial = {0xEF, 0xBE};  // the serial word as it lies in memory
  const Bytes t_le = {4, 3, 2, 1}, t_be = {1, 2, 3, 4};
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x38, 0, 0, 66, 0, 0}));
  EXPECT_EQ(Bytes(out + 6, out + 22), md5_of(cat(bytes_of("pass"), Bytes{0xA1, 0xA2, 0xA3, 0xA4})));
  EXPECT_EQ(Bytes(out + 22, out + 26), (Bytes{0x12, 0x34, 0xBE, 0xEF}));
  EXPECT_EQ(Bytes(out + 26, out + 30), t_le);
  // m1 masks the new password: MD5(login password, serial as in memory, tick LE). Each of the
  // bytes 30 to 45 is m1[i] XOR the padded new password.
  const Bytes m1 = md5_of(cat(cat(bytes_of("pass"), serial), t_le));
  Bytes padded = bytes_of("newpw");
  padded.resize(16, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[30 + i], m1[i] ^ padded[i]) << i;
  EXPECT_EQ(Bytes(out + 46, out + 50), t_be);
  // The closing digest binds the new password to the tick in big-endian order, which sits at 46
  // just before it.
  EXPECT_EQ(Bytes(out + 50, out + 66), md5_of(cat(cat(bytes_of("newpw"), serial), t_be)));

  // Through the command table the same block goes out.
  Gen2Params p;
  p.new_password = new_password;
  p.tick = tick;
  // The 0x138 row gets its tick from the parameters, so it builds byte for byte the same 66 bytes.
  EXPECT_EQ(build(0x138, u, p), Bytes(out, out + 66));
}

TEST(Gen2Decode, Outputs) {
  Unit u;
  const Bytes token = {7, 7, 7, 7};
  Bytes r = reply(0x41, 34, token);
  // The modes come from byte 18 on: 0x12 and 0x02 both come out as 2, and 0x0d stays 0x0d.
  r[18] = 0x12;
  r[19] = 0x02;
  r[20] = 0x0d;
  uint8_t modes[16];
  ASSERT_EQ(gen2_decode(*gen2_find(0x141), r.data(), r.size(), Gen2Params{}, modes, u.ds.data()), kOk);
  EXPECT_EQ(modes[0], 2);
  EXPECT_EQ(modes[1], 2);
  EXPECT_EQ(modes[2], 0x0d);

  // Offsets are relative to byte 6: the serial word big-endian at 6, firmware big-endian at 16,
  // the flag at 20, modes at 52 and the address at 68.
  r = reply(0x01, 86, token);
  put_be16(&r[6 + 6], 0x4321);
  put_be32(&r[6 + 16], 0x00010203);
  r[6 + 20] = 0x44;
  const uint8_t ip[4] = {10, 77, 0, 5};
  std::memcpy(&r[6 + 68], ip, 4);
  uint8_t block[kGen2InfoBlock];
  ASSERT_EQ(gen2_decode(*gen2_find(0x101), r.data(), r.size(), Gen2Params{}, block, u.ds.data()), kOk);
  const Gen2Info info = gen2_parse_info(block);
  EXPECT_EQ(info.serial_word, 0x4321);
  EXPECT_EQ(info.firmware_version, 0x00010203u);
  EXPECT_EQ(info.flag_byte, 0x44);
  EXPECT_EQ(0, std::memcmp(&info.address, ip, 4));
  EXPECT_EQ(0, std::memcmp(info.modes, &r[6 + 52], 16));

  r = reply(0x45, 20, token);
  r[18] = 0xF0;
  int32_t mode = 0;
  ASSERT_EQ(gen2_decode(*gen2_find(0x145), r.data(), r.size(), Gen2Params{},
                        reinterpret_cast<uint8_t*>(&mode), u.ds.data()),
            kOk);
  // The 0x145 decode widens the single byte at 18 into the 32-bit mode without sign.
  EXPECT_EQ(mode, 0xF0);

  Gen2Params p;
  p.port_count = 3;
  // Monitor records are 94 bytes each from byte 22, and the number wanted comes from port_count.
  // One missing byte of the last record fails the whole decode.
  r = reply(0x70, 22 + 3 * 94, token);
  Bytes monitor(3 * 94);
  ASSERT_EQ(gen2_decode(*gen2_find(0x170), r.data(), r.size(), p, monitor.data(), u.ds.data()), kOk);
  EXPECT_EQ(monitor, Bytes(r.begin() + 22, r.end()));
  r.pop_back();  // one byte short of the third record
  EXPECT_EQ(gen2_decode(*gen2_find(0x170), r.data(), r.size(), p, monitor.data(), u.ds.data()), kBadReply);

  r = reply(0x3b, 424, token);
  Bytes list(kAclListSize);
  ASSERT_EQ(gen2_decode(*gen2_find(0x13b), r.data(), r.size(), Gen2Params{}, list.data(), u.ds.data()), kOk);
  // The ACL reply's list starts at byte 18 and is copied whole.
  EXPECT_EQ(list, Bytes(r.begin() + 18, r.end()));
}

}  // namespace
}  // namespace devconfig::wire
