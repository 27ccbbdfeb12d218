// Writes, actions, session reads and the extended forms on the test LAN.
#include "lan_fixture.h"

#include <devconfig/gen2_cache.h>
#include <devconfig/result.h>
#include <devconfig/session.h>
#include <devconfig/slots.h>

#include "wire/md5.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes md5_of(const std::string& key, const uint8_t tick[4]) {
  Bytes in(key.begin(), key.end());
  in.insert(in.end(), tick, tick + 4);
  Bytes out(16);
  devconfig::wire::md5_digest(out.data(), in.data(), in.size());
  return out;
}

std::string text_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); }

class Writes : public Lan {
 protected:
  // Attaches unit n (first generation unless the settings say otherwise) and logs
  // in with "secret"; the log is cleared behind the login.
  int logged_in(int n, const std::string& settings = "") {
    const int index = attach(n, "password=secret " + settings);
    EXPECT_EQ(dsc_Login(index, "secret"), 1);
    units.clear_log();
    return index;
  }

  // Fills a second-generation slot's information cache, as a caller's read of the
  // kernel information does before it writes: authenticated requests carry the
  // unit's serial word from it.
  void read_information(int index) {
    devconfig::gen2_cache_view view;
    // ASSERT_EQ inside this void helper returns only from the helper on failure. slot_in_use is
    // dereferenced unchecked, so index must name an attached slot.
    ASSERT_EQ(devconfig::gen2_cache_ensure(*devconfig::slot_in_use(index), &view), devconfig::kOk);
  }

  // The session requests unit n received, in order.
  std::vector<Bytes> session_requests(int n, int port = 4900) {
    std::vector<Bytes> out;
    // Only the payload of each datagram is kept. The port defaults to 4900, the first generation's
    // session port here, while a second-generation session is read on 4000.
    for (const auto& d : received(n, port)) out.push_back(d.data);
    return out;
  }

  Bytes last_request(int n, int port = 4900) {
    const auto all = session_requests(n, port);
    // Returns an empty vector when nothing arrived, so a following size check fails cleanly
    // instead of indexing a missing request.
    return all.empty() ? Bytes{} : all.back();
  }
};

// Each malformed call must return -5 before any traffic: bad indexes, free slots, null pointers,
// out-of-range ports, interfaces, DNS entries and user counts, and texts one past their limit.
TEST_F(Writes, BadArgumentsSendNothing) {
  const int index = logged_in(1);
  // The slot after the logged-in one holds no unit, since this test attached only one before it.
  const int free_slot = index + 1;
  DATAPACKING packing{};
  PPPCONFIG ppp[16] = {};
  PPPAUTHTABLE table{};
  IPLOCATIONINFO location{};
  CONNECTIONMODE connections[16] = {};
  int users = 0;
  const std::string name41(41, 'n'), password17(17, 'p'), key16(16, 'k');
  const struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"index -1", [&] { return dsc_SetWatchdog(-1, 1); }},
      {"index 512", [&] { return dsc_SaveAndRestart(512); }},
      {"free slot", [&] { return dsc_SetConsole(free_slot, 1); }},
      {"free slot, connectionless read", [&] { return dsc_GetConnection(free_slot, 1, connections); }},
      {"null time", [&] { return dsc_SetTime(index, nullptr); }},
      {"null name", [&] { return dsc_SetName(index, nullptr); }},
      {"null password", [&] { return dsc_SetPassword(index, nullptr); }},
      {"null location", [&] { return dsc_SetIPLocation(index, 255, nullptr); }},
      {"null filter table", [&] { return dsc_SetIPFilter(index, 1, nullptr); }},
      {"null mail user", [&] { return dsc_SetMailAcount(index, nullptr, "pw"); }},
      {"null PPP record", [&] { return dsc_GetPPPConfig(index, 0, nullptr); }},
      {"null user count", [&] { return dsc_GetPPPAuthTable(index, nullptr, &table); }},
      {"null read buffer", [&] { return dsc_GetSysUpTime(index, nullptr); }},
      {"port 17", [&] { return dsc_SetDataPacking(index, 17, &packing); }},
      {"port -1", [&] { return dsc_SetOPMode(index, -1, 2); }},
      {"port 17, PPP", [&] { return dsc_GetPPPConfig(index, 17, ppp); }},
      {"port 17, read", [&] { return dsc_GetConnection(index, 17, connections); }},
      {"interface 257", [&] { return dsc_SetIP(index, 257, inet_addr("10.77.0.9")); }},
      {"interface -1", [&] { return dsc_SetIPLocation(index, -1, &location); }},
      {"address ending in 0", [&] { return dsc_SetIP(index, 255, inet_addr("10.77.1.0")); }},
      {"address ending in 255", [&] { return dsc_SetIP(index, 255, inet_addr("10.77.1.255")); }},
      {"DNS entry 0", [&] { return dsc_SetDNS(index, 0, 1, 2); }},
      {"DNS entry 257", [&] { return dsc_SetDNS(index, 257, 1, 2); }},
      {"17 users", [&] { return dsc_SetPPPAuthTable(index, 17, &table); }},
      {"-1 users", [&] { return dsc_SetPPPAuthTable_Ex(index, -1, nullptr); }},
      {"name of 41", [&] { return dsc_SetName(index, name41.c_str()); }},
      {"password of 17", [&] { return dsc_SetPassword(index, password17.c_str()); }},
      {"key of 16", [&] { return dsc_SetPrivateKey(index, key16.c_str()); }},
      {"null driver mode", [&] { return dsc_SetDriverMode(index, 1, nullptr); }},
      {"null performance", [&] { return dsc_GetSysPerformance(index, nullptr); }},
      {"null user table", [&] { return dsc_GetPPPAuthTable_Ex(index, &users, nullptr); }},
  };
  // The case description is streamed with each check, so a failure names the call that did not
  // give -5.
  for (const auto& c : cases) EXPECT_EQ(c.call(), -5) << c.what;
  EXPECT_TRUE(units.log().empty()) << "the unit saw no request";
  // "accepted" stays "1", so no case opened a connection of its own.
  EXPECT_EQ(info(1)["accepted"], "1") << "no connection beside the login's";

  // The second generation's name limit is 30 characters.
  const int gen2 = attach(2, "gen=2");
  // Clearing after this attach drops its search traffic, so the empty-log check covers only the
  // SetName call.
  units.clear_log();
  // 31 characters is one past the second generation's limit, although the first generation accepts
  // 40 (see TextLimits).
  EXPECT_EQ(dsc_SetName(gen2, std::string(31, 'n').c_str()), -5);
  EXPECT_TRUE(units.log().empty());
}

// Without a login, first-generation writes and session reads give -12, and for most of them the
// session is checked before the arguments.
TEST_F(Writes, FirstGenerationWithoutSessionGivesMinus12) {
  const int index = attach(1, "password=secret");
  units.clear_log();  // the attach's search
  TIMEINFO time{};
  PPPCONFIG ppp[16] = {};
  IPFILTERENTRY rules[16] = {};
  char user[16], password[16];
  const std::string name41(41, 'n');
  const struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"save and restart", [&] { return dsc_SaveAndRestart(index); }},
      {"reset", [&] { return dsc_Reset(index, 0); }},
      {"watchdog", [&] { return dsc_SetWatchdog(index, 1); }},
      {"time", [&] { return dsc_SetTime(index, &time); }},
      {"null time: the session is checked first", [&] { return dsc_SetTime(index, nullptr); }},
      {"name of 41: the session is checked first", [&] { return dsc_SetName(index, name41.c_str()); }},
      {"password", [&] { return dsc_SetPassword(index, "new"); }},
      {"address", [&] { return dsc_SetIP(index, 255, inet_addr("10.77.0.9")); }},
      {"operating mode", [&] { return dsc_SetOPMode(index, 3, 2); }},
      {"filter", [&] { return dsc_SetIPFilter(index, 1, rules); }},
      {"mail account read", [&] { return dsc_RetriveMailAcount(index, user, password); }},
      {"PPP settings read", [&] { return dsc_GetPPPConfig(index, 0, ppp); }},
  };
  // "null time" and "name of 41" give -5 when logged in but -12 here, which pins the order of the
  // two checks.
  for (const auto& c : cases) EXPECT_EQ(c.call(), -12) << c.what;
  // A null text of the exports that check it first is a bad argument even so.
  EXPECT_EQ(dsc_SetName(index, nullptr), -5);
  EXPECT_EQ(dsc_SetPrivateKey(index, nullptr), -5);
  // An empty "accepted" shows the unit never took a connection, so -12 is decided locally.
  EXPECT_EQ(info(1)["accepted"], "") << "no connection was made";
  EXPECT_TRUE(units.log().empty());

  // After a logout the session is gone again.
  ASSERT_EQ(dsc_Login(index, "secret"), 1);
  ASSERT_EQ(dsc_Logout(index), 1);
  // After Logout the -12 returns, so the check follows a live session and not a past login.
  EXPECT_EQ(dsc_SetWatchdog(index, 1), -12);

  // A second-generation unit takes a write that has a connectionless form
  // without any session.
  const int gen2 = attach(2, "gen=2");
  // Filling the cache first supplies the serial word that the authenticated connectionless request
  // carries.
  read_information(gen2);
  EXPECT_EQ(dsc_SetName(gen2, "renamed"), 1);
  EXPECT_EQ(info(2)["name2"], "renamed");
  // The unit reports the new name, and with "accepted" still empty no session was opened for it.
  EXPECT_EQ(info(2)["accepted"], "");
}

// Texts exactly at their limits are accepted, while an overlong time server is cut rather than
// rejected.
TEST_F(Writes, TextLimits) {
  const int index = logged_in(1);
  const std::string name40(40, 'n'), password16 = "0123456789abcdef", key15 = "0123456789abcde";
  ASSERT_EQ(dsc_SetName(index, name40.c_str()), 1);
  const Bytes name = last_request(1);
  // 44 bytes is a 4-byte header followed by the 40-byte name field.
  ASSERT_EQ(name.size(), 44u);
  EXPECT_EQ(std::string(name.begin() + 4, name.end()), name40) << "40 characters fill the field, no NUL";
  EXPECT_EQ(dsc_SetPassword(index, password16.c_str()), 1);
  EXPECT_EQ(dsc_SetPrivateKey(index, key15.c_str()), 1);
  // 60 characters are accepted; the 40-byte field at offset 4 holds the first 39 and a NUL, which
  // text_of stops at.
  EXPECT_EQ(dsc_SetTimeServer(index, std::string(60, 't').c_str()), 1);
  const Bytes server = last_request(1);
  ASSERT_EQ(server.size(), 44u);
  EXPECT_EQ(text_of(&server[4], 40), std::string(39, 't'));
}

// Each masked block is rebuilt from the tick the request itself carries and the login password
// "secret", so the masking is checked end to end from the bytes sent.
TEST_F(Writes, MaskedChangesRecomputedFromTheTick) {
  const int index = logged_in(1);
  const std::string login = "secret";

  // Password and key change blocks.
  for (const auto& [code, value] : {std::pair<uint8_t, std::string>{0x11, "newpass"}, {0x0a, "keyvalue"}}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(code == 0x11 ? dsc_SetPassword(index, value.c_str()) : dsc_SetPrivateKey(index, value.c_str()), 1);
    const Bytes r = last_request(1);
    ASSERT_EQ(r.size(), 44u);
    ASSERT_EQ(r[0], code);
    // The layout checked: tick little-endian at 4, the 16 masked text bytes at 8, the same tick
    // big-endian at 24, and the MD5 of the new value with the big-endian tick at 28 to 44.
    const uint8_t* le = &r[4];
    const uint8_t be[4] = {le[3], le[2], le[1], le[0]};
    EXPECT_EQ(0, std::memcmp(&r[24], be, 4)) << "the same tick, big-endian";
    const Bytes m1 = md5_of(login, le);
    std::string unmasked;
    for (int i = 0; i < 16; ++i) unmasked += char(r[8 + i] ^ m1[i]);
    // The value is NUL-padded to 16 before masking; "newpass", for example, is 7 characters
    // followed by 9 NULs.
    EXPECT_EQ(unmasked, value + std::string(16 - value.size(), '\0'));
    EXPECT_EQ(Bytes(r.begin() + 28, r.end()), md5_of(value, be));
  }

  // Mail account.
  ASSERT_EQ(dsc_SetMailAcount(index, "bob", "mailpw"), 1);
  // The mail block is 40 bytes: tick at 4, user in clear at 8, and the password at 24 masked with
  // the MD5 of login and tick, in the byte order sent.
  const Bytes mail = last_request(1);
  ASSERT_EQ(mail.size(), 40u);
  EXPECT_EQ(text_of(&mail[8], 16), "bob");
  const Bytes mail_mask = md5_of(login, &mail[4]);
  std::string mail_password;
  for (int i = 0; i < 16; ++i) mail_password += char(mail[24 + i] ^ mail_mask[i]);
  EXPECT_EQ(text_of(reinterpret_cast<const uint8_t*>(mail_password.data()), 16), "mailpw");

  // PPP masks: the older user table (20-byte mask) and the extended one.
  PPPAUTHTABLE table{};
  std::strcpy(table.user[0], "alice");
  std::strcpy(table.password[0], "alice-pw");
  ASSERT_EQ(dsc_SetPPPAuthTable(index, 1, &table), 1);
  const Bytes old = last_request(1);
  ASSERT_EQ(old.size(), 652u);
  // The old table's tick is at offset 8. Its 20-byte mask is the 16-byte MD5 followed by the first
  // four login characters, here "secr".
  Bytes old_mask = md5_of(login, &old[8]);
  old_mask.insert(old_mask.end(), login.begin(), login.begin() + 4);
  std::string old_password;
  // The first entry's masked password starts at offset 332 and spans the full 20 bytes.
  for (int i = 0; i < 20; ++i) old_password += char(old[332 + i] ^ old_mask[i]);
  EXPECT_EQ(text_of(reinterpret_cast<const uint8_t*>(old_password.data()), 20), "alice-pw");
  // After "alice-pw" (8 characters) the other 12 bytes unmask to NULs, so the padding covers the
  // whole 20-byte field.
  EXPECT_EQ(old_password.substr(8), std::string(12, '\0'));

  PPPAUTHTABLE_EX table_ex{};
  std::strcpy(table_ex.entry[0].user, "carol");
  std::strcpy(table_ex.entry[0].password, "carol-pw");
  ASSERT_EQ(dsc_SetPPPAuthTable_Ex(index, 1, &table_ex), 1);
  const Bytes ex = last_request(1);
  // The extended table is 524 bytes: tick at 8, the first user in clear at 12, and its 16-byte
  // masked password at 28.
  ASSERT_EQ(ex.size(), 524u);
  const Bytes ex_mask = md5_of(login, &ex[8]);
  std::string ex_password;
  for (int i = 0; i < 16; ++i) ex_password += char(ex[28 + i] ^ ex_mask[i]);
  EXPECT_EQ(text_of(reinterpret_cast<const uint8_t*>(ex_password.data()), 16), "carol-pw");
  EXPECT_EQ(text_of(&ex[12], 16), "carol");
}

TEST_F(Writes, SessionReadsUnmaskWithTheUnitsTick) {
  // ppp_users=3 makes the unit report three PPP users, whose names and passwords the reads below
  // expect back in clear.
  const int index = logged_in(1, "ppp_users=3");
  char user[16], password[16];
  ASSERT_EQ(dsc_RetriveMailAcount(index, user, password), 1);
  EXPECT_STREQ(user, "unit-user");
  EXPECT_STREQ(password, "unit-mail");

  int users = -1;
  PPPAUTHTABLE table;
  // Filling the table with 0x5a first shows that the read clears entries past the unit's count,
  // since user[3] must come back empty.
  std::memset(&table, 0x5a, sizeof table);
  ASSERT_EQ(dsc_GetPPPAuthTable(index, &users, &table), 1);
  EXPECT_EQ(users, 3);
  EXPECT_STREQ(table.user[2], "user3");
  EXPECT_STREQ(table.password[2], "pass3");
  EXPECT_EQ(table.user[3][0], 0) << "the table is zeroed first";

  PPPAUTHTABLE_EX table_ex;
  users = -1;
  ASSERT_EQ(dsc_GetPPPAuthTable_Ex(index, &users, &table_ex), 1);
  EXPECT_EQ(users, 3);
  EXPECT_STREQ(table_ex.entry[0].user, "user1");
  EXPECT_STREQ(table_ex.entry[0].password, "pass1");

  // A unit that claims more than 16 users gives 16.
  units.set(1, "ppp_users=40");
  ASSERT_EQ(dsc_GetPPPAuthTable_Ex(index, &users, &table_ex), 1);
  EXPECT_EQ(users, 16);
  EXPECT_STREQ(table_ex.entry[15].password, "pass16");
}

// Port 0 asks for every port: the read walks ports 1 to min(unit ports, 16), e.g. 4 ports fill 4
// records and 20 ports fill 16.
TEST_F(Writes, PppSettingsWalkThePorts) {
  const int index = logged_in(1);
  const struct {
    int unit_ports, filled;
  } cases[] = {{4, 4}, {20, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit_ports);
    units.set(1, "ppp_ports=" + std::to_string(c.unit_ports));
    units.clear_log();
    PPPCONFIG ppp[17];
    // 17 records, one more than can ever be filled, are set to 0x5a so that a write past the walk
    // would show.
    std::memset(ppp, 0x5a, sizeof ppp);
    ASSERT_EQ(dsc_GetPPPConfig(index, 0, ppp), 1);
    for (int n = 1; n <= c.filled; ++n) {
      EXPECT_EQ(ppp[n - 1].head[0], n);
      EXPECT_EQ(std::string(ppp[n - 1].password), "ppp" + std::to_string(n));
      EXPECT_EQ(ppp[n - 1].spare[0], 0);
    }
    EXPECT_EQ(ppp[c.filled].head[0], 0x5a) << "records beyond the walk are untouched";
    std::vector<int> ports;
    // Byte 4 of each request is its port. The walk sends one request for port 1 ahead of the
    // per-port requests, so 4 ports give 1, 1, 2, 3, 4.
    for (const Bytes& r : session_requests(1)) ports.push_back(r[4]);
    std::vector<int> expect = {1};
    for (int n = 1; n <= c.filled; ++n) expect.push_back(n);
    EXPECT_EQ(ports, expect);

    PPPCONFIG_EX ex[17];
    std::memset(ex, 0x5a, sizeof ex);
    // The extended form walks the same ports, with its spare bytes zeroed.
    ASSERT_EQ(dsc_GetPPPConfig_Ex(index, 0, ex), 1);
    for (int n = 1; n <= c.filled; ++n) {
      EXPECT_EQ(ex[n - 1].tcpip_compression, n);
      EXPECT_EQ(ex[n - 1].spare[0], 0);
      EXPECT_EQ(ex[n - 1].spare[1], 0);
      EXPECT_EQ(std::string(ex[n - 1].modem_init), "init" + std::to_string(n));
    }
    EXPECT_EQ(ex[c.filled].tcpip_compression, 0x5a);
  }

  // One port fills one record at the start.
  PPPCONFIG one[2];
  std::memset(one, 0x5a, sizeof one);
  // A single port fills only the first record; the second keeps its 0x5a.
  ASSERT_EQ(dsc_GetPPPConfig(index, 3, one), 1);
  EXPECT_EQ(one[0].head[0], 3);
  EXPECT_STREQ(one[0].password, "ppp3");
  EXPECT_EQ(one[1].head[0], 0x5a);
}

TEST_F(Writes, UnitStatusesAreMapped) {
  const int index = logged_in(1);
  const struct {
    int status, result;
  } cases[] = {{1, 1}, {0, -1}, {2, -1}, {251, -5}, {252, -9}, {253, -2}, {254, -7}, {255, -9}};
  for (const auto& c : cases) {
    units.set(1, "cmd_status=" + std::to_string(c.status));
    // SetConsole serves as a plain session command whose status reply passes through this mapping.
    EXPECT_EQ(dsc_SetConsole(index, 7), c.result) << c.status;
  }
}

TEST_F(Writes, ActionsOfBothGenerations) {
  const int index = logged_in(1);
  ASSERT_EQ(dsc_SaveAndRestart(index), 1);
  // Action requests begin 02 01 00 02, and their last two bytes carry the arguments. Reset(3) ends
  // 02 03, and SaveAndRestart_Ex(0x104, 0x207) ends 07 04, the second argument's low byte first.
  EXPECT_EQ(hex(last_request(1)), "020100020000");
  ASSERT_EQ(dsc_Reset(index, 3), 1);
  EXPECT_EQ(hex(last_request(1)), "020100020203");
  ASSERT_EQ(dsc_SaveAndRestart_Ex(index, 0x104, 0x207), 1);
  EXPECT_EQ(hex(last_request(1)), "020100020704");
  ASSERT_EQ(dsc_SetInactivityTime(index, 2, 70000), 1);
  EXPECT_EQ(hex(last_request(1)), "440100080200000070110000");

  // Second generation: save and restart is connectionless, reset a session command.
  const int gen2 = logged_in(2, "gen=2");
  read_information(gen2);
  ASSERT_EQ(dsc_SaveAndRestart(gen2), 1);
  EXPECT_EQ(info(2)["saved"], "1");
  // The connectionless save goes to port 1029 with 0x35 as its first byte, and the unit reports it
  // as saved.
  ASSERT_FALSE(received(2, 1029).empty());
  EXPECT_EQ(received(2, 1029).back().data[0], 0x35);
  ASSERT_EQ(dsc_Reset(gen2, 2), 1);
  EXPECT_EQ(info(2)["restart"], "2");
  // Commands without a connectionless form go over its session.
  ASSERT_EQ(dsc_SetWatchdog(gen2, 1), 1);
  // On the second generation's session port 4000, the watchdog request carries code 0x12 and the
  // value 1.
  EXPECT_EQ(hex(last_request(2, 4000)), "1201000101");
}

TEST_F(Writes, SecondGenerationCachedModesAndAddress) {
  // For the second generation, mode and address writes read the unit's information into the cache
  // on first use, then send the whole cached set, so later writes keep earlier changes.
  const int index = attach(2, "gen=2");
  units.clear_log();
  auto codes = [&] {
    std::vector<int> out;
    for (const auto& d : received(2, 1029)) out.push_back(d.data[0]);
    return out;
  };
  auto params_of_last = [&](int unit) {
    const auto sent = received(unit, 1029);
    // Parameters start at offset 26 of each connectionless datagram, after its header.
    return sent.empty() ? Bytes{} : Bytes(sent.back().data.begin() + 26, sent.back().data.end());
  };
  auto last_modes = [&] { return params_of_last(2); };
  const Bytes unit_modes = {0, 1, 2, 0x12, 7, 8, 10, 12, 13, 14, 15, 20, 0, 1, 2, 0x12};

  // The cache is empty: the unit's information is read first.
  ASSERT_EQ(dsc_SetOPMode(index, 3, 13), 1);
  // 0x01 is the information read and 0x37 the mode write, so an empty cache costs one extra
  // request.
  EXPECT_EQ(codes(), (std::vector<int>{0x01, 0x37}));
  Bytes expect = unit_modes;
  // Ports are 1-based, so SetOPMode(3, 13) changes the third of the 16 modes, expect[2].
  expect[2] = 13;
  EXPECT_EQ(last_modes(), expect) << "the cached modes, the third changed";

  // A later call starts from the cache that holds the change.
  units.clear_log();
  ASSERT_EQ(dsc_SetOPMode(index, 5, 8), 1);
  EXPECT_EQ(codes(), (std::vector<int>{0x37}));
  expect[4] = 8;
  EXPECT_EQ(last_modes(), expect);
  ASSERT_EQ(dsc_SetOPMode(index, 0, 2), 1);
  // Port 0 sets all 16 modes at once, here to 2.
  EXPECT_EQ(last_modes(), Bytes(16, 2));

  // Address and netmask go together; neither is ever sent as zeros.
  const int other = attach(3, "gen=2");
  units.clear_log();
  const uint32_t address = inet_addr("10.77.0.99");
  ASSERT_EQ(dsc_SetIP(other, 255, address), 1);
  const auto sent = received(3, 1029);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data[0], 0x01);
  EXPECT_EQ(hex(Bytes(sent[1].data.begin() + 26, sent[1].data.end())), "0a4d0063ffff0000");
  units.clear_log();
  ASSERT_EQ(dsc_SetNetmask(other, 255, inet_addr("255.255.255.0")), 1);
  EXPECT_EQ(hex(params_of_last(3)), "0a4d0063ffffff00")
      << "the cached address is the new one";
}

// Both generations take the same 16-rule array. The first sends every rule and then the switch;
// the second sends one list holding only active, non-broadcast rules.
TEST_F(Writes, AccessibleIpFilterOfBothGenerations) {
  IPFILTERENTRY rules[16] = {};
  rules[0] = {1, inet_addr("10.0.0.1"), inet_addr("255.255.255.0")};
  rules[1] = {0, inet_addr("10.0.0.2"), inet_addr("255.255.255.0")};  // inactive
  rules[2] = {1, inet_addr("255.255.255.255"), 0};                      // broadcast: left out
  rules[3] = {1, inet_addr("10.0.0.4"), inet_addr("255.0.0.0")};
  rules[9] = {1, inet_addr("10.0.0.10"), inet_addr("255.255.0.0")};

  const int index = logged_in(1);
  ASSERT_EQ(dsc_SetIPFilter(index, 0, rules), 1);
  const auto sent = session_requests(1);
  // The request count is 16 rule requests plus one switch request.
  ASSERT_EQ(sent.size(), 17u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(sent[i][4], 1) << "filter on for every rule";
    EXPECT_EQ(sent[i][5], i);
    // Each rule's 12 bytes are sent as given, the inactive and broadcast rules included.
    EXPECT_EQ(0, std::memcmp(&sent[i][8], &rules[i], 12)) << i;
  }
  // The switch request has code 0x51 and carries the 0 passed to SetIPFilter.
  EXPECT_EQ(hex(Bytes(sent[16].begin(), sent[16].begin() + 8)), "5101001000000000") << "the switch, rule 0";

  const int gen2 = attach(2, "gen=2");
  read_information(gen2);
  units.clear_log();
  ASSERT_EQ(dsc_SetIPFilter(gen2, 1, rules), 1);
  const Bytes list = received(2, 1029).back().data;
  // 432 bytes is a 26-byte header, a 6-byte section and a 400-byte area of 10-byte entries.
  ASSERT_EQ(list.size(), 432u);
  EXPECT_EQ(hex(Bytes(list.begin() + 26, list.begin() + 32)), "280000002800");
  EXPECT_EQ(hex(Bytes(list.begin() + 32, list.begin() + 62)),
            "0a000001ffffff000100" "0a000004ff0000000100" "0a00000affff00000100");
  // The unused 370 bytes of the area are zero.
  EXPECT_EQ(Bytes(list.begin() + 62, list.end()), Bytes(400 - 30, 0));
}

TEST_F(Writes, UnknownSessionCodeIsAnErrorWithoutTraffic) {
  const int index = logged_in(1);
  devconfig::device_slot* slot = devconfig::slot_in_use(index);
  ASSERT_NE(slot, nullptr);
  // Code 0x99 has no handler, so dispatch returns kFail and sends nothing.
  EXPECT_EQ(devconfig::session_dispatch(0x99, *slot, 0, 0, slot->parameters), devconfig::kFail);
  EXPECT_TRUE(units.log().empty());
}

TEST_F(Writes, ConnectionlessExtendedReads) {
  // First-generation extended reads need no login; they go out connectionless, leaving the session
  // port 4900 silent.
  const int index = attach(1, "ports=20");  // no session needed
  units.clear_log();
  CONNECTIONMODE modes[17];
  std::memset(modes, 0x5a, sizeof modes);
  ASSERT_EQ(dsc_GetConnection(index, 0, modes), 1);
  // Entry q's first byte is q*16, which checks the port order; with 20 ports only 16 entries are
  // written.
  for (int q = 1; q <= 16; ++q) EXPECT_EQ(reinterpret_cast<uint8_t*>(&modes[q - 1])[0], uint8_t(q * 16)) << q;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&modes[16])[0], 0x5a) << "16 entries at most";
  TCPSERVERMODE_EX server[2];
  std::memset(server, 0x5a, sizeof server);
  ASSERT_EQ(dsc_GetTCPServerMode_Ex(index, 3, server), 1);
  // One port fills only server[0], and server[1] keeps its 0x5a.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&server[0])[0], 3 * 16);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&server[1])[0], 0x5a);
  uint32_t up = 0;
  EXPECT_EQ(dsc_GetSysUpTime(index, &up), 1);
  // Not even the uptime read used the session port, so all three reads stayed connectionless.
  EXPECT_EQ(received(1, 4900).size(), 0u);
}

}  // namespace
