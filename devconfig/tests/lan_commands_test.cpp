// Connectionless commands of both generations against the fake units.
#include "lan_fixture.h"

#include <devconfig/commands.h>
#include <devconfig/result.h>
#include <devconfig/slots.h>

#include <quorlink_records.h>

#include "wire/bytes.h"
#include "wire/md5.h"

#include <winsock2.h>

#include <cstring>
#include <string>

namespace {

using devconfig::udp_dispatch;
using Bytes = std::vector<uint8_t>;
// Fill byte written over output buffers before a call, so any byte still equal to it afterwards
// was not written by the command; this is how the tests show where a reply stops.
constexpr uint8_t kUntouched = 0xEE;

// Drives the command dispatcher directly, not through the exports, with the record and session
// parameters of an attached slot, so each test sees raw command codes and their argument
// conventions.
class Commands : public Lan {
 protected:
  // Valid only for an index returned by attach: the slot pointer is dereferenced without a check.
  DSINFO* unit(int index) { return devconfig::slot_in_use(index)->record; }
  const devconfig::session_params& params(int index) { return devconfig::slot_in_use(index)->parameters; }
  // The argument is either a plain number (a port, a count, 255) or a pointer cast to uintptr_t,
  // depending on the code; the raw result is 1 on success, and tests pass failures through
  // map_result to get export codes such as -2.
  int run(int index, uint16_t code, uintptr_t argument, void* output) {
    return udp_dispatch(code, unit(index), argument, output, params(index));
  }
};

// inet_addr yields network byte order, the order the records hold addresses in, so fields compare
// without swapping.
uint32_t ip_of(const char* text) { return inet_addr(text); }

TEST_F(Commands, FirstGenerationValuesAndRecords) {
  const int index = attach(1, "ports=4 watchdog=5");
  char name[40];
  // Code 16 writes the name as a terminated string into the caller's 40-byte buffer.
  ASSERT_EQ(run(index, 16, 0, name), 1);
  EXPECT_STREQ(name, "unit-1");

  int32_t value = 0;
  ASSERT_EQ(run(index, 18, 0, &value), 1);
  EXPECT_EQ(value, 1) << "watchdog 5 reads as 1";
  ASSERT_EQ(run(index, 19, 0, &value), 1);
  EXPECT_EQ(value, 0x1234);
  ASSERT_EQ(run(index, 25, 0, &value), 1);
  EXPECT_EQ(value, 7);

  devconfig::wire::Gen1PairOut pair{};
  ASSERT_EQ(run(index, 28, 0, &pair), 1);
  // The first word is unsigned in the output pair; casting it back shows the unit's negative
  // offset survives as -3600 instead of its unsigned wrap.
  EXPECT_EQ(int32_t(pair.first), -3600);
  EXPECT_EQ(pair.second, 17u);
  // Codes 39, 33, 34, 37 and 43 are called with 255 as their argument; code 39 fills both words of
  // the pair, one per server.
  ASSERT_EQ(run(index, 39, 255, &pair), 1);
  EXPECT_EQ(pair.first, ip_of("10.77.0.53"));
  EXPECT_EQ(pair.second, ip_of("10.77.0.54"));

  uint32_t address = 0;
  ASSERT_EQ(run(index, 33, 255, &address), 1);
  EXPECT_EQ(address, fakeunit::unit_ip(1));
  ASSERT_EQ(run(index, 34, 255, &address), 1);
  EXPECT_EQ(address, ip_of("255.255.0.0"));

  KERNELINFO kernel{};
  ASSERT_EQ(run(index, 22, 0, &kernel), 1);
  EXPECT_EQ(kernel.firmware_version, 0x00030201u);
  EXPECT_EQ(kernel.serial_number, 1001u);
  EXPECT_EQ(kernel.capability, 0x0100);

  TIMEINFO time{};
  ASSERT_EQ(run(index, 26, 0, &time), 1);
  EXPECT_EQ(time.year_since_1900, 126);
  EXPECT_EQ(time.millisecond, 4);

  IPLOCATIONINFO location{};
  ASSERT_EQ(run(index, 37, 255, &location), 1);
  EXPECT_STREQ(location.server, "report.test");
  EXPECT_EQ(location.udp_port, 4002);
  EXPECT_EQ(location.period, 30);

  // The unit sends community, location, contact, trap server; the record holds
  // community, contact, location, trap server.
  SNMPINFO snmp{};
  // Comparing each field by name, not by position, is what shows the reorder from the unit's order
  // into the record's order.
  ASSERT_EQ(run(index, 40, 0, &snmp), 1);
  EXPECT_EQ(snmp.flags, 1u);
  EXPECT_STREQ(snmp.community, "public");
  EXPECT_STREQ(snmp.contact, "admin");
  EXPECT_STREQ(snmp.location, "lab");
  EXPECT_STREQ(snmp.trap_server, "trap.test");

  ALERTINFO alert{};
  ASSERT_EQ(run(index, 82, 0, &alert), 1);
  EXPECT_EQ(alert.first, 0x0102);
  EXPECT_EQ(alert.relay, 0x0708);

  uint32_t uptime = 0;
  ASSERT_EQ(run(index, 86, 0, &uptime), 1);
  EXPECT_EQ(uptime, 123456u);

  uint8_t mac[6];
  ASSERT_EQ(run(index, 43, 255, mac), 1);
  uint8_t expect_mac[6];
  fakeunit::unit_mac(1, expect_mac);
  EXPECT_EQ(0, std::memcmp(mac, expect_mac, 6));

  // Code 2 takes no output buffer; its effect is checked through the fake unit's info line rather
  // than the return value.
  ASSERT_EQ(run(index, 2, 1, nullptr), 1);
  EXPECT_EQ(info(1)["locate"], "1");
}

TEST_F(Commands, PerPortReadsPortZeroAgainstPortN) {
  const int index = attach(1, "ports=20");
  {  // operating modes: port q reports q * 16, widened with its sign; 16 of the 20 ports
    // Seventeen guarded entries for a 20-port unit: at most 16 are filled, and the 17th catches a
    // reply copied past that limit.
    std::vector<int32_t> modes(17, int32_t(0xEEEEEEEE));
    ASSERT_EQ(run(index, 65, 0, modes.data()), 1);
    // The mode byte is sign-extended: for q = 8, 8 * 16 = 128 becomes int8_t -128 and then int32_t
    // -128; for q = 16, 256 wraps to 0.
    for (int q = 1; q <= 16; ++q) EXPECT_EQ(modes[q - 1], int32_t(int8_t(q * 16))) << q;
    EXPECT_EQ(modes[16], int32_t(0xEEEEEEEE)) << "no 17th entry";
    std::vector<int32_t> one(2, int32_t(0xEEEEEEEE));
    // Argument 3 asks for port 3 alone, which lands in the first entry as 3 * 16 = 0x30; the
    // second entry keeps the guard.
    ASSERT_EQ(run(index, 65, 3, one.data()), 1);
    EXPECT_EQ(one[0], 0x30);
    EXPECT_EQ(one[1], int32_t(0xEEEEEEEE));
  }
  {  // serial lines: rate, line byte, flow, spare bytes zero
    std::vector<SERIALIOCTL> lines(17);
    std::memset(lines.data(), kUntouched, lines.size() * sizeof(SERIALIOCTL));
    // This code needs both a port (0, all ports) and a selector (1), so they travel in a struct
    // passed by address.
    devconfig::gen1_selector_args a{0, 1};
    ASSERT_EQ(run(index, 49, reinterpret_cast<uintptr_t>(&a), lines.data()), 1);
    for (int q = 1; q <= 16; ++q) {
      EXPECT_EQ(lines[q - 1].baud, 9600u * q);
      EXPECT_EQ(lines[q - 1].line, 0x03);
      // The spare bytes were filled with 0xEE beforehand, so zeros here show the command writes
      // them itself.
      EXPECT_EQ(lines[q - 1].spare[0] | lines[q - 1].spare[1], 0);
    }
    EXPECT_EQ(lines[16].line, kUntouched);
    EXPECT_EQ(received(1, 4800).back().data[21], 1) << "the selector goes out beside the port";
  }
  {  // UDP mode: the four port words keep their low 16 bits
    UDPMODE udp[2];
    std::memset(udp, kUntouched, sizeof udp);
    // Only port 2 is read, so exactly one UDPMODE is written and the first byte of the second
    // stays at the fill value.
    ASSERT_EQ(run(index, 73, 2, udp), 1);
    const uint32_t at[4] = {8, 20, 32, 44};
    // Expected words are 200 plus 8, 20, 32 and 44, masked to 16 bits; range 1, for example, must
    // read 220.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(udp[0].range[r].port, (200u + at[r]) & 0xFFFFu) << r;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&udp[1])[0], kUntouched);
  }
  {  // aliases
    char alias[2][16];
    std::memset(alias, kUntouched, sizeof alias);
    // Port 5 fills the first 16-byte alias slot with a terminated "port5"; the second slot is not
    // touched.
    ASSERT_EQ(run(index, 55, 5, alias), 1);
    EXPECT_STREQ(alias[0], "port5");
    EXPECT_EQ(uint8_t(alias[1][0]), kUntouched);
  }
  {  // the redundant-COM reply keeps room for one entry only, whatever the unit counts
    std::vector<REDUNDANTCOMSTATUS> status(2);
    std::memset(status.data(), kUntouched, sizeof(REDUNDANTCOMSTATUS) * 2);
    ASSERT_EQ(run(index, 58, 0, status.data()), 1);
    EXPECT_NE(reinterpret_cast<uint8_t*>(&status[0])[0], kUntouched);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&status[1])[0], kUntouched);
  }
  {  // the accessible-IP filter: on/off byte and its rules
    devconfig::wire::Gen1FilterOut filter{};
    ASSERT_EQ(run(index, 81, 0, &filter), 1);
    EXPECT_EQ(filter.enabled, 1);
    EXPECT_EQ(filter.rules[0], 0x10);
    // Rules sit 12 bytes apart, so byte 24 starts the third rule, whose first byte the fake unit
    // sets to 0x30.
    EXPECT_EQ(filter.rules[2 * 12], 0x30);
  }
}

TEST_F(Commands, ConnectionTables) {
  const int index = attach(1, "connections=3 pages=10,7,3");
  auto* table = new devconfig::wire::Gen1TableOut{};
  // Code 20 with argument 2 caps the count at 2 although the unit reports 3 connections.
  ASSERT_EQ(run(index, 20, 2, table), 1);
  EXPECT_EQ(table->count, 2) << "capped by the maximum";
  EXPECT_EQ(table->entries[15], 0) << "the spare byte is not the unit's";

  // Argument 256 asks for up to 256 entries; the pages hold 10 + 7 + 3 = 20, and the log, not
  // cleared in this test, holds the three page requests plus two earlier datagrams.
  ASSERT_EQ(run(index, 29, 256, table), 1);
  EXPECT_EQ(table->count, 20) << "the sum of three pages";
  EXPECT_EQ(received(1, 4800).size(), 2u + 3u);

  // Asking for 12 takes all 10 of the first page and 2 of the second, then stops.
  ASSERT_EQ(run(index, 29, 12, table), 1);
  EXPECT_EQ(table->count, 12) << "stops at the wanted number";
  delete table;
}

TEST_F(Commands, AnswerOnTheNthTryAndExactlyNDatagramsBeforeTimeOut) {
  const int index = attach(1);
  // The third argument is the number of tries: with it set to 4, a silent unit receives exactly 4
  // datagrams before the call gives up.
  ASSERT_EQ(dsc_LibSetTimeout(index, 150, 4), 1);
  int32_t value = 0;
  units.set(1, "answer_on=3");
  // Clearing the log makes the count below cover only this call's sends.
  units.clear_log();
  // answer_on=3 leaves the first two tries unanswered, so success comes on the third send and 3
  // datagrams are logged.
  EXPECT_EQ(run(index, 19, 0, &value), 1);
  EXPECT_EQ(received(1, 4800).size(), 3u);

  units.set(1, "silent=1");
  units.clear_log();
  // map_result turns the dispatcher's raw time-out into the export result -2.
  EXPECT_EQ(devconfig::map_result(run(index, 19, 0, &value)), -2);
  EXPECT_EQ(received(1, 4800).size(), 4u);
}

class Gen2Commands : public Commands {
 protected:
  // Attaches a second-generation unit and reads its serial word, as the
  // exports do before an authenticated request.
  int attach_gen2(int n, const std::string& settings) {
    const int index = attach(n, "gen=2 " + settings);
    uint8_t block[devconfig::wire::kGen2InfoBlock];
    // Code 0x101 reads the info block; the parsed serial word goes into args because each
    // authenticated request below carries it.
    EXPECT_EQ(run(index, 0x101, 0, block), 1);
    args.serial = devconfig::wire::gen2_parse_info(block).serial_word;
    return index;
  }
  // The token is taken as the first four bytes of the slot's record, whatever DSINFO names that
  // field.
  Bytes token(int index) { return Bytes(reinterpret_cast<uint8_t*>(unit(index)), reinterpret_cast<uint8_t*>(unit(index)) + 4); }
  // Shared by all requests in a test: attach_gen2 sets the serial, and each test sets the password
  // and any parameters.
  devconfig::gen2_request_args args{};
};

// md5_of returns the 16-byte digest of the whole vector, with no terminator included.
Bytes md5_of(Bytes input) {
  Bytes d(16);
  devconfig::wire::md5_digest(d.data(), input.data(), input.size());
  return d;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The byte vector stops before the NUL, matching what is hashed on the wire.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST_F(Gen2Commands, TokenChainAcrossRequests) {
  const int index = attach_gen2(2, "password=pw serial=0x2345");
  EXPECT_EQ(args.serial, 0x2345u);
  std::strcpy(args.password, "pw");
  uint8_t modes[16];
  units.clear_log();
  // Code 0x141 reads the port modes; it authenticates with the password and the token held in the
  // record.
  ASSERT_EQ(run(index, 0x141, reinterpret_cast<uintptr_t>(&args), modes), 1);
  EXPECT_EQ(modes[3], 2) << "mode 0x12 reads as 2";
  const Bytes after_first = token(index);
  ASSERT_EQ(run(index, 0x141, reinterpret_cast<uintptr_t>(&args), modes), 1);
  const auto sent = received(2, 1029);
  ASSERT_EQ(sent.size(), 2u);
  // Bytes 6..21 of the second request hash the password followed by the token left by the first
  // reply, so each answer replaces the token that the next request must use.
  EXPECT_EQ(Bytes(sent[1].data.begin() + 6, sent[1].data.begin() + 22), md5_of(cat(text("pw"), after_first)));
  // Bytes 24 and 25 carry the serial most significant first: 0x2345 goes out as 0x23, 0x45.
  EXPECT_EQ(Bytes(sent[1].data.begin() + 24, sent[1].data.begin() + 26), (Bytes{0x23, 0x45}));
  EXPECT_EQ(info(2)["gen2_ok"], "2");
}

TEST_F(Gen2Commands, Status6GivesMinus13AndKeepsTheToken) {
  const int index = attach_gen2(2, "password=right");
  std::strcpy(args.password, "wrong");
  const Bytes before = token(index);
  uint8_t modes[16];
  // A wrong password makes the unit answer with status 6, which maps to -13.
  EXPECT_EQ(devconfig::map_result(run(index, 0x141, reinterpret_cast<uintptr_t>(&args), modes)), -13);
  // The rejected request leaves the token unchanged, which is why the right password still works
  // on the next try.
  EXPECT_EQ(token(index), before);
  std::strcpy(args.password, "right");
  EXPECT_EQ(run(index, 0x141, reinterpret_cast<uintptr_t>(&args), modes), 1) << "the kept token still works";
}

TEST_F(Gen2Commands, SaveAndRestartGoesToPort1029AsCode0x35) {
  const int index = attach_gen2(2, "password=pw serial=7");
  std::strcpy(args.password, "pw");
  const Bytes t = token(index);
  units.clear_log();
  // Code 0x102 has no output; it is sent to port 1029 with wire code 0x35.
  ASSERT_EQ(run(index, 0x102, reinterpret_cast<uintptr_t>(&args), nullptr), 1);
  const auto sent = received(2, 1029);
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& d = sent[0].data;
  ASSERT_EQ(d.size(), 26u);
  // Header: wire code 0x35, then the total length 26 in byte 3.
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 6), (Bytes{0x35, 0, 0, 26, 0, 0}));
  EXPECT_EQ(Bytes(d.begin() + 6, d.begin() + 22), md5_of(cat(text("pw"), t)));
  // Two 0x01 bytes, then the serial 7 as two bytes, most significant first.
  EXPECT_EQ(Bytes(d.begin() + 22, d.end()), (Bytes{0x01, 0x01, 0x00, 0x07}));
  EXPECT_EQ(info(2)["saved"], "1");
}

TEST_F(Gen2Commands, SerialSetAndGet) {
  const int index = attach_gen2(2, "password=pw");
  std::strcpy(args.password, "pw");
  args.params.port = 4;
  args.params.baud_index = 8;  // 1200 baud, gen-2 index 5
  args.params.line = 0x1B;     // 8 data bits, 1 stop bit, even parity
  args.params.flow = 1;
  // Code 0x13e writes port 4's settings after converting the baud index and line byte to the
  // second generation's values.
  ASSERT_EQ(run(index, 0x13e, reinterpret_cast<uintptr_t>(&args), nullptr), 1);
  EXPECT_EQ(info(2)["line3"], "5/83") << "index 5, bits 0x53";
  SERIALIOCTL s{};
  // Code 0x13f reads the same port back, converting index 5 to 1200 baud and 0x53 back to 0x1B.
  ASSERT_EQ(run(index, 0x13f, reinterpret_cast<uintptr_t>(&args), &s), 1);
  EXPECT_EQ(s.baud, 1200u);
  EXPECT_EQ(s.line, 0x1B);
  EXPECT_EQ(s.flow, 1);
}

TEST_F(Gen2Commands, PasswordChangeBlock) {
  const int index = attach_gen2(2, "password=old serial=0x0102");
  std::strcpy(args.password, "old");
  char fresh[17] = "newpw";
  std::memcpy(fresh + 6, "TRAILING!!", 10);  // behind the NUL: never sent
  args.params.new_password = fresh;
  const Bytes t = token(index);
  units.clear_log();
  ASSERT_EQ(run(index, 0x138, reinterpret_cast<uintptr_t>(&args), nullptr), 1);
  EXPECT_EQ(info(2)["password_change"], "ok");
  const Bytes d = received(2, 1029).at(0).data;
  // 66 bytes: 6 header, 16 digest, 4 command bytes, 4 token little-endian, 16 masked password, 4
  // token big-endian, 16 check digest.
  ASSERT_EQ(d.size(), 66u);
  const Bytes serial = {0x02, 0x01};  // least significant first
  const Bytes t_le(d.begin() + 26, d.begin() + 30), t_be(d.begin() + 46, d.begin() + 50);
  // The same four token bytes appear twice, once in each byte order.
  EXPECT_EQ(Bytes(t_le.rbegin(), t_le.rend()), t_be);
  EXPECT_EQ(Bytes(d.begin() + 6, d.begin() + 22), md5_of(cat(text("old"), t)));
  EXPECT_EQ(Bytes(d.begin() + 22, d.begin() + 26), (Bytes{0x01, 0x01, 0x01, 0x02}));
  // The mask hashes the old password, the serial least significant first, and the little-endian
  // token; the new password, zero-padded to 16 bytes, is XORed with it byte by byte.
  const Bytes mask = md5_of(cat(cat(text("old"), serial), t_le));
  Bytes padded = text("newpw");
  padded.resize(16, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[30 + i], mask[i] ^ padded[i]) << i;
  // The closing digest hashes the new password with the serial and the big-endian token.
  EXPECT_EQ(Bytes(d.begin() + 50, d.end()), md5_of(cat(cat(text("newpw"), serial), t_be)));
  EXPECT_STREQ(args.password, "old") << "the caller's password stays";
}

TEST_F(Gen2Commands, LocateOnAndOffAndATimeOutKeepsTheToken) {
  // No password is set; args supplies only the serial word read at attach.
  const int index = attach_gen2(2, "");
  const uintptr_t with_serial = reinterpret_cast<uintptr_t>(&args);
  ASSERT_EQ(run(index, 0x131, with_serial, nullptr), 1);
  EXPECT_EQ(info(2)["locate"], "on");
  ASSERT_EQ(run(index, 0x132, with_serial, nullptr), 1);
  EXPECT_EQ(info(2)["locate"], "off");
  units.set(2, "silent=1");
  // Two tries of 100 each keep the time-out short against the silent unit.
  ASSERT_EQ(dsc_LibSetTimeout(index, 100, 2), 1);
  const Bytes before = token(index);
  EXPECT_EQ(devconfig::map_result(run(index, 0x131, with_serial, nullptr)), -2);
  // As with a wrong password, a time-out leaves the stored token as it was.
  EXPECT_EQ(token(index), before);
}

}  // namespace
