/*
 * Tests how each session command, found by code with session_command_find, turns a SessionArgs
 * (two pointer-sized values and a tick) into a request, and how some decode a reply back into
 * caller records. Every expected frame starts with a four-byte header: code, 1, then the payload
 * length big-endian. Several commands mask secrets with an MD5 of a login text followed by four
 * tick bytes, which md5_of recomputes independently here. An empty request means the builder
 * refused its arguments.
 */
#include "wire/session_commands.h"

#include <gtest/gtest.h>
#include <test_bytes.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/md5.h"
#include "wire/results.h"

namespace devconfig::wire {
namespace {

using Bytes = std::vector<uint8_t>;

using testbytes::hex;

std::string text_hex(const std::string& s, size_t n) { return hex(reinterpret_cast<const uint8_t*>(s.data()), n); }

// MD5 of the text bytes without a terminator, followed by the four tick bytes in the order given.
Bytes md5_of(const std::string& text, const uint8_t tick[4]) {
  Bytes in(text.begin(), text.end());
  in.insert(in.end(), tick, tick + 4);
  Bytes out(16);
  md5_digest(out.data(), in.data(), in.size());
  return out;
}

// The find result is dereferenced, so code must be one the table holds; the buffer is trimmed to
// the returned length, so a refusal yields an empty vector.
Bytes request(uint16_t code, uintptr_t first, uintptr_t second, uint32_t tick = 0) {
  SessionArgs a;
  a.first = first;
  a.second = second;
  a.tick = tick;
  Bytes out(kSessionRequestMax);
  const size_t n = session_command_request(*session_command_find(code), a, out.data(), out.size());
  out.resize(n);
  return out;
}

template <typename T>
uintptr_t w(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

TEST(SessionCommands, PayloadLayouts) {
  const std::string name40(40, 'n'), name41 = name40 + "X", host45(45, 'h'), alias20(20, 'a');
  const uint32_t servers[2] = {0x0100000a, 0x0200000a};
  const uint8_t serial[3] = {12, 0x03, 2};
  // The 0xee bytes sit where a command must not copy; the expected frames show them dropped or
  // sent as zeros.
  const uint8_t packing[8] = {1, 2, 3, 0xee, 0x10, 0x20, 0x30, 0x40};
  const uint8_t server_mode[8] = {0x34, 0x12, 0x78, 0x56, 9, 0, 0, 0};
  const uint8_t rtelnet[8] = {0x17, 0x00, 1, 0xee, 0xee, 0xee, 0xee, 0xee};
  const uint8_t packing_ex[12] = {1, 2, 3, 0x10, 0x00, 0x20, 0x00, 0xee, 0xee, 0xee, 0xee, 0xee};
  const uint8_t rule[12] = {1, 0, 0, 0, 10, 0, 0, 1, 255, 255, 255, 0};
  const FilterRuleArgs rule_args{7, 1};
  // Scalars go little-endian and narrowed to their field: -3600 as 32 bits is f0f1ffff, the
  // watchdog's 0x101 sends only 01, and 0x1ff for performance sends ff padded to four bytes. A
  // 40-byte name takes 40 characters with no terminator, while the time server and alias keep 39
  // and 15 characters plus a zero.
  const struct {
    const char* what;
    uint16_t code;
    uintptr_t first, second;
    std::string expect;  // the whole request
  } cases[] = {
      {"save and restart", 2, 2, 5, "02010002" "0205"},
      {"watchdog", 0x12, 0x101, 0, "12010001" "01"},
      {"name of 40 fills the field", 0x10, w(name40.c_str()), 0, "10010028" + text_hex(name40, 40)},
      {"name of 41 is cut", 0x10, w(name41.c_str()), 0, "10010028" + text_hex(name40, 40)},
      {"time server cut to 39", 0x1b, w(host45.c_str()), 0, "1b010028" + text_hex(host45, 39) + "00"},
      {"time zone", 0x1c, uintptr_t(uint32_t(-3600)), 5, "1c010008" "f0f1ffff" "05000000"},
      {"address", 0x21, 255, 0x0501a8c0, "21010006" "c0a80105" "ff00"},
      {"address mode", 0x24, 1, 0x102, "24010003" "0100" "02"},
      {"dns", 0x27, 255, w(servers), "2701000c" "ff000000" "0a000001" "0a000002"},
      {"serial line", 0x31, 3, w(serial), "31010004" "030c0302"},
      {"alias cut to 15", 0x37, 2, w(alias20.c_str()), "37010014" "02000000" + text_hex(alias20, 15) + "00"},
      {"operating mode", 0x41, 4, 13, "41010004" "040d0000"},
      {"data packing", 0x42, 1, w(packing), "42010008" "01010203" "10203040"},
      {"inactivity time", 0x44, 3, 4464, "44010008" "03000000" "70110000"},
      {"driver mode", 0x46, 2, w(&packing[2]), "46010002" "0203"},
      {"tcp server", 0x47, 5, w(server_mode), "47010009" "05000000" "34127856" "09"},
      {"accessible-IP rule", 0x51, w(&rule_args), w(rule), "51010010" "01070000" "01000000" "0a000001" "ffffff00"},
      {"reverse telnet", 0x4c, 6, w(rtelnet), "4c01000c" "06000000" "170001" "0000000000"},
      {"data packing, extended", 0x4d, 6, w(packing_ex), "4d010010" "06000000" "01020310002000" "0000000000"},
      {"system performance", 0x55, 0x1ff, 0, "55010004" "ff000000"},
      {"clear log", 0x54, 0, 0, "54010000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes r = request(c.code, c.first, c.second);
    EXPECT_EQ(hex(r.data(), r.size()), c.expect);
  }
}

// The rows that spread a caller's record: where its fields land in the payload.
TEST(SessionCommands, RecordFieldsLand) {
  // Bytes 160 to 183 hold their own offsets (a0 to b7), so each byte's value shows where in the
  // record it came from.
  uint8_t client[184];
  std::memset(client, 'h', 160);  // four hosts of 40 characters without a NUL
  for (int i = 160; i < 184; ++i) client[i] = uint8_t(i);
  Bytes r = request(0x48, 2, w(client));  // TCPCLIENTMODE: the first 172 bytes
  ASSERT_EQ(r.size(), 4u + 172);
  EXPECT_EQ(r[4], 2);
  // 168 is record byte 168, so the connection control field moves from late in the record to just
  // after the first byte.
  EXPECT_EQ(r[5], 168) << "connection control, low byte";
  for (int k = 0; k < 4; ++k) {
    // Each host fills 40 payload bytes from frame offset 8; its 39th character is kept and the
    // 40th is forced to zero although the record has 'h' there.
    EXPECT_EQ(r[8 + 40 * k + 38], 'h');
    EXPECT_EQ(r[8 + 40 * k + 39], 0) << "each host cut to 39 characters";
  }
  EXPECT_EQ(hex(&r[168], 8), "a0a1a2a3a4a5a6a7");

  r = request(0x40, 3, w(client));  // TCPCLIENTMODE_EX
  ASSERT_EQ(r.size(), 4u + 188);
  // The extended form sends record bytes 160 to 178 and then five zeros in place of 179 to 183.
  EXPECT_EQ(hex(&r[168], 24), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2" "0000000000");

  uint8_t udp[52] = {};
  udp[48] = 0x34;
  udp[49] = 0x12;
  udp[50] = 0xff;  // the upper half is not sent
  r = request(0x49, 4, w(udp));
  ASSERT_EQ(r.size(), 4u + 54);
  // Record bytes 48 and 49 land at payload offset 52 as a 16-bit value; byte 50 is not sent.
  EXPECT_EQ(hex(&r[56], 2), "3412");

  uint8_t ppp_ex[40];
  std::memset(ppp_ex, 0x77, sizeof ppp_ex);
  r = request(0x75, 5, w(ppp_ex));
  ASSERT_EQ(r.size(), 4u + 44);
  // The first value goes as four bytes, then record bytes 0 and 1, two zeros, and record bytes 4
  // onward.
  EXPECT_EQ(hex(&r[4], 10), "05000000" "77770000" "7777") << "spare bytes go as zero";

  uint8_t mail[364];
  std::memset(mail, 's', 40);
  std::memset(mail + 40, 0x42, 324);
  r = request(0x29, w(mail), 0);
  ASSERT_EQ(r.size(), 4u + 364);
  EXPECT_EQ(0, std::memcmp(&r[4], mail, 364)) << "a 40-byte server name is sent whole";
}

// The record holds four texts at 4, 44, 84 and 124; the request swaps the middle two, sending
// location at payload 44 and contact at 84.
TEST(SessionCommands, SnmpTextsGoInTheUnitsOrder) {
  uint8_t snmp[164] = {};
  snmp[0] = 3;
  std::memcpy(snmp + 4, "community", 9);
  std::memcpy(snmp + 44, "contact", 7);
  std::memcpy(snmp + 84, "location", 8);
  std::memcpy(snmp + 124, "trap", 4);
  const Bytes r = request(0x28, w(snmp), 0);
  ASSERT_EQ(r.size(), 4u + 164);
  EXPECT_EQ(r[4], 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[8]), "community");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[48]), "location");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[88]), "contact");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[128]), "trap");
}

TEST(SessionCommands, MissingArgumentsBuildNothing) {
  const struct {
    uint16_t code;
    uintptr_t first, second;
  } cases[] = {{0x10, 0, 0}, {0x11, 0, 0}, {0x1a, 0, 0}, {0x25, 255, 0}, {0x31, 1, 0},
               {0x51, 0, 0}, {0x60, 0, 0}, {0x61, 0, 0}, {0x71, 0, 0}, {0x74, 0, 0}, {0x76, 1, 0}};
  // With these arguments each builder returns 0, so request trims its buffer to nothing.
  for (const auto& c : cases) EXPECT_TRUE(request(c.code, c.first, c.second).empty()) << std::hex << c.code;
}

// The change block, recomputed here from the tick it carries in the clear.
TEST(SessionCommands, ChangeBlockIsMaskedWithTheLoginPassword) {
  const struct {
    std::string login, value;
    uint32_t tick;
  } cases[] = {
      {"secret", "x", 0x01020304},
      {"0123456789abcdef", "fedcba9876543210", 0xfffffffe},  // 16 characters both, kept whole
      {"", "new", 0},
  };
  // Both codes build the same 40-byte payload: the tick little-endian, the new value zero-padded
  // to 16 bytes and XORed with MD5 of the login plus those four bytes, the tick big-endian, then
  // MD5 of the new value plus the big-endian bytes.
  for (uint16_t code : {uint16_t(0x11), uint16_t(0x0a)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.value);
      const ChangeArgs args{c.value.c_str(), c.login.c_str()};
      const Bytes r = request(code, w(&args), 0, c.tick);
      ASSERT_EQ(r.size(), 44u);
      EXPECT_EQ(r[0], code);
      const uint8_t* le = &r[4];
      const uint8_t* be = &r[24];
      const uint8_t tick_le[4] = {uint8_t(c.tick), uint8_t(c.tick >> 8), uint8_t(c.tick >> 16), uint8_t(c.tick >> 24)};
      const uint8_t tick_be[4] = {tick_le[3], tick_le[2], tick_le[1], tick_le[0]};
      EXPECT_EQ(0, std::memcmp(le, tick_le, 4));
      EXPECT_EQ(0, std::memcmp(be, tick_be, 4));
      const Bytes m1 = md5_of(c.login, le);
      uint8_t padded[16] = {};
      std::memcpy(padded, c.value.data(), c.value.size());
      for (int i = 0; i < 16; ++i) EXPECT_EQ(r[8 + i], padded[i] ^ m1[i]) << i;
      const Bytes m2 = md5_of(c.value, be);
      EXPECT_EQ(0, std::memcmp(&r[28], m2.data(), 16));
    }
  }
}

TEST(SessionCommands, MailAccountMaskUsesFifteenCharacters) {
  const std::string login = "0123456789abcdef";  // 16: the mask takes 15
  MailArgs args{const_cast<char*>("postmaster"), const_cast<char*>("mailpw"), login.c_str()};
  // The frame carries the tick as sent (d4c3b2a1 for 0xa1b2c3d4), the user in 16 bytes, and the
  // password XORed with MD5 of only the first 15 login characters plus those tick bytes.
  const Bytes r = request(0x60, w(&args), 0, 0xa1b2c3d4);
  ASSERT_EQ(r.size(), 40u);
  EXPECT_EQ(hex(&r[4], 4), "d4c3b2a1");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[8]), "postmaster");
  const Bytes mask = md5_of(login.substr(0, 15), &r[4]);
  uint8_t pw[16] = {};
  for (int i = 0; i < 16; ++i) pw[i] = r[24 + i] ^ mask[i];
  EXPECT_STREQ(reinterpret_cast<const char*>(pw), "mailpw");

  // The read unmasks with the unit's tick, taken as received.
  Bytes reply(40, 0);
  reply[0] = 0x61;
  reply[1] = 1;
  reply[3] = 36;
  const uint8_t unit_tick[4] = {9, 8, 7, 6};
  std::memcpy(&reply[4], unit_tick, 4);
  std::memcpy(&reply[8], "a-user-of-16-ch", 15);
  reply[23] = 'X';  // a sixteenth character is never taken
  const Bytes unit_mask = md5_of(login.substr(0, 15), unit_tick);
  const char secret[16] = "fifteen-chars!!";
  for (int i = 0; i < 16; ++i) reply[24 + i] = uint8_t(secret[i]) ^ unit_mask[i];
  char user[16], password[16];
  // The 'Z' fill shows that the decoder must end the 15-character user with a zero of its own,
  // since reply byte 23 is 'X'.
  std::memset(user, 'Z', 16);
  std::memset(password, 'Z', 16);
  MailArgs out{user, password, login.c_str()};
  SessionArgs a;
  a.first = w(&out);
  ASSERT_EQ(session_command_find(0x61)->decode(reply.data(), reply.size(), a), kOk);
  EXPECT_STREQ(user, "a-user-of-16-ch");
  EXPECT_STREQ(password, "fifteen-chars!!");
  EXPECT_EQ(session_command_find(0x61)->decode(reply.data(), 39, a), kBadReply);
}

TEST(SessionCommands, OlderPppMaskEndsWithTheKeysFirstBytes) {
  const uint8_t tick[4] = {0x11, 0x22, 0x33, 0x44};
  const struct {
    std::string login, tail;
  } cases[] = {{"ab", "ab\x11\x22"}, {"password", "pass"}, {"", "\x11\x22\x33\x44"}};
  // The 20-byte mask is the 16-byte digest of login plus tick, then the first four bytes of that
  // same input: 'ab' gives a, b, 0x11, 0x22 and 'password' gives 'pass'.
  for (const auto& c : cases) {
    uint8_t mask[20];
    ppp_old_mask(c.login.c_str(), tick, mask);
    const Bytes d = md5_of(c.login, tick);
    EXPECT_EQ(0, std::memcmp(mask, d.data(), 16)) << c.login;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mask + 16), 4), c.tail) << c.login;
  }
}

TEST(SessionCommands, PppUserTablesRoundTripAndCapAtSixteen) {
  const std::string login = "ab";
  // Older form: 20-byte names and passwords.
  uint8_t table[640] = {};
  std::memcpy(table, "alice", 5);
  std::memcpy(table + 20, "bob", 3);
  std::memcpy(table + 320, "pw-alice", 8);
  std::memcpy(table + 340, "nineteen-characters", 19);
  std::memcpy(table + 40, "carol", 5);  // beyond the number of users: not sent
  PppUsersArgs set{2, login.c_str()};
  // Frame of 652: the user count at 4, the tick at 8 little-endian, sixteen 20-byte names from 12,
  // and sixteen 20-byte passwords from 332, each XORed with the 20-byte ppp_old_mask.
  const Bytes r = request(0x73, w(&set), w(table), 0x01020304);
  ASSERT_EQ(r.size(), 652u);
  EXPECT_EQ(r[4], 2);
  EXPECT_EQ(hex(&r[8], 4), "04030201");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[12]), "alice");
  EXPECT_EQ(r[52], 0) << "third name left zero";
  uint8_t mask[20];
  ppp_old_mask(login.c_str(), &r[8], mask);
  std::string pw;
  for (int i = 0; i < 20; ++i) pw += char(r[352 + i] ^ mask[i]);
  EXPECT_EQ(pw, std::string("nineteen-characters") + '\0');
  PppUsersArgs over{17, login.c_str()};
  EXPECT_TRUE(request(0x73, w(&over), w(table)).empty());

  // A reply that claims 200 users gives 16 entries and 16 users.
  Bytes reply(652, 0);
  reply[0] = 0x74;
  reply[1] = 1;
  reply[2] = 0x02;
  reply[3] = 0x88;
  reply[4] = 200;
  std::memcpy(&reply[8], "\x05\x06\x07\x08", 4);
  uint8_t unit_mask[20];
  ppp_old_mask(login.c_str(), &reply[8], unit_mask);
  for (int i = 0; i < 16; ++i) {
    reply[12 + 20 * i] = uint8_t('A' + i);
    for (int k = 0; k < 20; ++k) reply[332 + 20 * i + k] = uint8_t((k == 0 ? 'a' + i : 0) ^ unit_mask[k]);
  }
  uint8_t read[640 + 20];
  std::memset(read, 0, 640);
  std::memset(read + 640, 0x5a, 20);  // guard
  PppUsersArgs get{0, login.c_str()};
  SessionArgs a;
  a.first = w(&get);
  a.second = w(read);
  ASSERT_EQ(session_command_find(0x74)->decode(reply.data(), reply.size(), a), kOk);
  EXPECT_EQ(get.users, 16u);
  // Entry 15 ('A' + 15 = 'P') lands at 300 and its password 'p' at 620, so all sixteen entries are
  // read and unmasked, but none beyond them.
  EXPECT_EQ(read[20 * 15], 'P');
  EXPECT_STREQ(reinterpret_cast<const char*>(read + 320 + 20 * 15), "p");
  // The guard past the 640-byte table stays untouched although the reply claimed 200 users.
  EXPECT_EQ(read[640], 0x5a);

  // Extended form: 32-byte entries, 16-byte mask of the login cut to 15.
  const std::string login16 = "0123456789abcdef";
  uint8_t table_ex[512] = {};
  std::memcpy(table_ex, "dave", 4);
  std::memcpy(table_ex + 16, "fifteen-chars-x", 15);
  PppUsersArgs set_ex{1, login16.c_str()};
  const Bytes rx = request(0x77, w(&set_ex), w(table_ex), 7);
  ASSERT_EQ(rx.size(), 524u);
  // Each 32-byte entry is a 16-byte name and a 16-byte password, which is XORed with the digest of
  // 15 login characters plus the tick at frame offset 8.
  const Bytes m = md5_of(login16.substr(0, 15), &rx[8]);
  std::string pw_ex;
  for (int i = 0; i < 16; ++i) pw_ex += char(rx[28 + i] ^ m[i]);
  EXPECT_EQ(pw_ex, std::string("fifteen-chars-x") + '\0');
}

TEST(SessionCommands, OlderPppSettingsBlock) {
  uint8_t record[116];
  for (int i = 0; i < 116; ++i) record[i] = uint8_t(i + 1);
  std::memcpy(record + 24, "ppp-secret\0\0\0\0\0\0\0\0\0", 20);
  PppArgs args{3, "ab"};
  // The 124-byte payload: first value at 4, a zero at 6, the tick at 8, record bytes 0 to 23, the
  // 20-byte password masked with ppp_old_mask, record bytes 44 to 61, two zeros instead of record
  // bytes 62 and 63, then record bytes 64 to 115.
  const Bytes r = request(0x71, w(&args), w(record), 0x0a0b0c0d);
  ASSERT_EQ(r.size(), 128u);
  EXPECT_EQ(r[4], 3);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(hex(&r[8], 4), "0d0c0b0a");
  EXPECT_EQ(0, std::memcmp(&r[12], record, 24));
  uint8_t mask[20];
  ppp_old_mask("ab", &r[8], mask);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r[36 + i] ^ mask[i], record[24 + i]) << i;
  EXPECT_EQ(0, std::memcmp(&r[56], record + 44, 18));
  EXPECT_EQ(r[74], 0);
  EXPECT_EQ(r[75], 0);
  EXPECT_EQ(0, std::memcmp(&r[76], record + 64, 52));

  // The same block read back (as a reply) gives the record, spare bytes zero.
  Bytes reply(r);
  reply[0] = 0x72;
  reply[6] = 4;
  EXPECT_EQ(ppp_reply_port_count(reply.data(), reply.size()), 4);
  uint8_t back[116];
  std::memset(back, 0xee, sizeof back);
  SessionArgs a;
  a.first = w(&args);
  a.second = w(back);
  ASSERT_EQ(session_command_find(0x72)->decode(reply.data(), reply.size(), a), kOk);
  uint8_t expect[116];
  std::memcpy(expect, record, 116);
  // Record bytes 62 and 63 travel as zeros, so they come back as zeros; everything else, including
  // the unmasked password, round-trips.
  expect[62] = expect[63] = 0;
  EXPECT_EQ(0, std::memcmp(back, expect, 116));
}

}  // namespace
}  // namespace devconfig::wire
