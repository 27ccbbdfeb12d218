// The read calls on the test LAN: argument checks without traffic, the per-port
// rules, and the second-generation conversions and cache.
#include "lan_fixture.h"

#include <devconfig/commands.h>
#include <devconfig/dispatch.h>
#include <devconfig/slots.h>

#include <quorlink_records.h>

#include <winsock2.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fill byte for output buffers; a byte still equal to it afterwards was not written by the call.
constexpr uint8_t kGuard = 0xEE;

class ReadExports : public Lan {};

TEST_F(ReadExports, BadArgumentsGiveMinus5WithoutTraffic) {
  const int gen1 = attach(1);
  const int gen2 = attach(2, "gen=2");
  units.clear_log();
  // Static storage lets the capture-less lambdas below use these buffers.
  static char name[64];
  static KERNELINFO kernel;
  static int value, value2;
  static uint32_t address, address2;
  static uint8_t bytes[16 * 200];
  static NETSTATENTRY netstat[256];
  static MONITOROLDENTRY monitor[5];
  static IPFILTERENTRY filter[16];
  static const uint32_t ports[5] = {0, 1, 2, 3, 4};
  static uint32_t length;
  // The last slot: only two units are attached in this test, so it is free.
  const int kFree = DSC_SLOT_COUNT - 1;
  const struct {
    const char* what;
    std::function<int(int)> call;
  } cases[] = {
      {"index -1", [](int) { return dsc_GetName(-1, name); }},
      {"index 512", [](int) { return dsc_GetKernelInfo(512, &kernel); }},
      {"free slot", [&](int) { return dsc_GetConsole(kFree, &value); }},
      {"null record", [](int i) { return dsc_GetSNMP(i, nullptr); }},
      {"null name", [](int i) { return dsc_GetName(i, nullptr); }},
      {"null kernel record", [](int i) { return dsc_GetKernelInfo(i, nullptr); }},
      {"port 17", [](int i) { return dsc_GetOpMode(i, 17, reinterpret_cast<int32_t*>(bytes)); }},
      {"port -1", [](int i) { return dsc_GetSerialDataCount(i, -1, reinterpret_cast<SERIALCOUNT*>(bytes)); }},
      {"selector read, port 17", [](int i) { return dsc_GetSerialIOCtl(i, 17, 1, reinterpret_cast<SERIALIOCTL*>(bytes)); }},
      {"TCP client mode, port 0", [](int i) { return dsc_GetTCPClientMode(i, 0, reinterpret_cast<TCPCLIENTMODE*>(bytes)); }},
      {"interface 257", [](int i) { return dsc_GetIP(i, 257, &address); }},
      {"interface -1", [](int i) { return dsc_GetMAC(i, -1, bytes); }},
      {"entry 257", [](int i) { return dsc_GetDNS(i, 257, &address, &address2); }},
      {"null second server", [](int i) { return dsc_GetDNS(i, 255, &address, nullptr); }},
      {"max 0", [](int i) { return dsc_GetNetstat(i, 0, &value, netstat); }},
      {"max 257", [](int i) { return dsc_GetIfConfig(i, 257, &value, reinterpret_cast<IFCONFIGENTRY*>(netstat)); }},
      {"null count", [](int i) { return dsc_GetNetstat_ex(i, 16, nullptr, netstat); }},
      {"monitor count 5", [](int i) { return dsc_GetMonitor_Old(i, ports, 5, monitor); }},
      {"monitor count -1", [](int i) { return dsc_GetMonitor_Old(i, ports, -1, monitor); }},
      {"monitor without ports", [](int i) { return dsc_GetMonitor_Old(i, nullptr, 1, monitor); }},
      {"filter without flag", [](int i) { return dsc_GetIPFilter(i, 0, nullptr, filter); }},
      {"filter entry -1", [](int i) { return dsc_GetIPFilter(i, -1, &value, filter); }},
      {"time zone without zone", [](int i) { return dsc_GetTimeZone(i, &value, nullptr); }},
      {"IP configuration without mode", [](int i) { return dsc_GetIPConfig(i, 255, nullptr); }},
      {"upgrade without file", [](int i) { return dsc_Upgrade(i, nullptr); }},
      {"named upload without file", [](int i) { return dsc_UpgradeFile_Ex(i, nullptr, 1); }},
      {"firmware without file", [](int i) { return dsc_Upgrade_WebKernel(i, nullptr, nullptr); }},
      {"transfer on a free slot", [&](int) { return dsc_UpgradeFile(kFree, "any.bin"); }},
      {"configuration upload of 0 bytes", [](int i) { return dsc_UpgradeAPConfig(i, bytes, 0); }},
      {"configuration upload without buffer", [](int i) { return dsc_UpgradeAPConfig(i, nullptr, 10); }},
      {"log into 0 bytes", [](int i) { return dsc_RecvLog(i, bytes, 0, &length); }},
      {"log without length", [](int i) { return dsc_RecvLog(i, bytes, 16, nullptr); }},
      {"configuration download without buffer", [](int i) { return dsc_RecvAPConfig(i, nullptr, 16); }},
  };
  // Every case runs against both generations, and each must fail with -5.
  for (int index : {gen1, gen2})
    for (const auto& c : cases) EXPECT_EQ(c.call(index), -5) << c.what << " (slot " << index << ")";
  (void)value2;
  // An empty log shows each check happened before any datagram was sent.
  EXPECT_TRUE(units.log().empty()) << "nothing reached a unit";
  EXPECT_EQ(info(1)["accepted"], "");
  EXPECT_EQ(info(2)["accepted"], "");
}

// Per-port reads with port 0 fill one entry per reported port (at most 16) and
// leave the 17th untouched; port n fills one entry at the start. Fake port q
// starts its entry with the byte q * 16 (see testing/fakeunit/gen1_replies.cpp).
TEST_F(ReadExports, PortZeroFillsOneEntryPerPortPortNOne) {
  const int index = attach(1, "ports=20");
  // Fake port q starts most records with q * 16, truncated to a byte: port 16 gives 0.
  const auto q16 = [](int q) { return uint8_t(q * 16); };
  const struct {
    const char* what;
    size_t size;
    // Each entry pairs the port-aware call with the first byte that the given port should produce.
    std::function<int(int port, void* out)> call;
    std::function<uint8_t(int q)> first_byte;
  } reads[] = {
      {"data counts", 16, [&](int p, void* o) { return dsc_GetSerialDataCount(index, p, static_cast<SERIALCOUNT*>(o)); }, q16},
      {"line status", 1, [&](int p, void* o) { return dsc_GetSerialLineStatus(index, p, static_cast<uint8_t*>(o)); }, q16},
      {"FIFO", 1, [&](int p, void* o) { return dsc_GetSerialFIFO(index, p, 1, static_cast<uint8_t*>(o)); }, q16},
      {"interface", 1, [&](int p, void* o) { return dsc_GetSerialInterface(index, p, 1, static_cast<uint8_t*>(o)); }, q16},
      {"operating modes", 4, [&](int p, void* o) { return dsc_GetOpMode(index, p, static_cast<int32_t*>(o)); }, q16},
      {"data packing", 8, [&](int p, void* o) { return dsc_GetDataPacking(index, p, static_cast<DATAPACKING*>(o)); }, q16},
      {"inactivity", 2, [&](int p, void* o) { return dsc_GetInactivityTime(index, p, static_cast<uint16_t*>(o)); }, q16},
      {"alive time", 2, [&](int p, void* o) { return dsc_GetTCPAliveTime(index, p, static_cast<uint16_t*>(o)); }, q16},
      {"driver mode", 1, [&](int p, void* o) { return dsc_GetDriverMode(index, p, static_cast<uint8_t*>(o)); }, q16},
      {"TCP server", 8, [&](int p, void* o) { return dsc_GetTCPServerMode(index, p, static_cast<TCPSERVERMODE*>(o)); }, q16},
      {"UDP mode", 52, [&](int p, void* o) { return dsc_GetUDPMode(index, p, static_cast<UDPMODE*>(o)); }, q16},
      {"port alert", 4, [&](int p, void* o) { return dsc_GetPortAlert(index, p, static_cast<PORTALERT*>(o)); }, q16},
      {"aliases", 16, [&](int p, void* o) { return dsc_GetSerialPortName(index, p, static_cast<char(*)[16]>(o)); },
       [](int) { return uint8_t('p'); }},
      {"serial lines", 8, [&](int p, void* o) { return dsc_GetSerialIOCtl(index, p, 1, static_cast<SERIALIOCTL*>(o)); },
       [](int q) { return uint8_t(9600 * q); }},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    // One entry more than the maximum of 16; the extra entry must keep the guard.
    std::vector<uint8_t> out(17 * r.size, kGuard);
    ASSERT_EQ(r.call(0, out.data()), 1);
    for (int q = 1; q <= 16; ++q) EXPECT_EQ(out[(q - 1) * r.size], r.first_byte(q)) << "port " << q;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(16 * r.size), out.end()), std::vector<uint8_t>(r.size, kGuard))
        << "the 17th entry stays";
    std::fill(out.begin(), out.end(), kGuard);
    // Port 3 writes only the first entry and leaves the other 16 guarded.
    ASSERT_EQ(r.call(3, out.data()), 1);
    EXPECT_EQ(out[0], r.first_byte(3));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(r.size), out.end()), std::vector<uint8_t>(16 * r.size, kGuard))
        << "port 3 fills the first entry only";
  }
}

TEST_F(ReadExports, FirstGenerationValuesTablesAndFilter) {
  const int index = attach(1, "watchdog=5 connections=3 name=lab-unit");
  char name[40];
  ASSERT_EQ(dsc_GetName(index, name), 1);
  EXPECT_STREQ(name, "lab-unit");
  int value = 0;
  ASSERT_EQ(dsc_GetWatchdog(index, &value), 1);
  EXPECT_EQ(value, 1) << "any non-zero watchdog reads as 1";
  int offset = 0, zone = 0;
  ASSERT_EQ(dsc_GetTimeZone(index, &offset, &zone), 1);
  EXPECT_EQ(offset, -3600);
  EXPECT_EQ(zone, 17);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(dsc_GetDNS(index, 255, &first, &second), 1);
  EXPECT_EQ(first, inet_addr("10.77.0.53"));
  EXPECT_EQ(second, inet_addr("10.77.0.54"));
  ASSERT_EQ(dsc_Locate(index, 0x10001), 1);
  EXPECT_EQ(info(1)["locate"], "1") << "the low 16 bits of on";

  std::vector<NETSTATENTRY> table(8);
  std::memset(table.data(), kGuard, table.size() * sizeof(NETSTATENTRY));
  int count = -1;
  // With max 6 and 3 connections, count becomes 3, entries 3..5 are zeroed, and entry 6 keeps the
  // guard.
  ASSERT_EQ(dsc_GetNetstat(index, 6, &count, table.data()), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(table[2].zero, 0) << "the spare byte is ours";
  const NETSTATENTRY zero{};
  for (int e = 3; e < 6; ++e) EXPECT_EQ(0, std::memcmp(&table[e], &zero, sizeof zero)) << "zeroed up to max: " << e;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&table[6])[0], kGuard) << "nothing beyond max";

  int enabled = 0;
  IPFILTERENTRY rules[16];
  // Entry 0 reads every rule.
  ASSERT_EQ(dsc_GetIPFilter(index, 0, &enabled, rules), 1);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rules[2])[0], 0x30) << "the third rule";
  // Entry numbers start at 1: entry 2 is the second rule, whose first byte is 0x20, written at the
  // start of the table.
  ASSERT_EQ(dsc_GetIPFilter(index, 2, &enabled, rules), 1);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rules[0])[0], 0x20) << "entry 2 at the start";

  units.set(1, "silent=1");
  ASSERT_EQ(dsc_LibSetTimeout(index, 100, 1), 1);
  IFCONFIGENTRY interfaces[4];
  count = -1;
  // The unit is silent, so the read times out with -2, yet count is still set to 0.
  EXPECT_EQ(dsc_GetIfConfig(index, 4, &count, interfaces), -2);
  EXPECT_EQ(count, 0) << "the interface count is written on failure too";
}

class Gen2Reads : public Lan {
 protected:
  int attach_gen2(int n, const std::string& settings) {
    const int index = attach(n, "gen=2 password=pw " + settings);
    // The literal supplies the password padded with NULs to 16 bytes.
    EXPECT_EQ(dsc_set_quorlink_password_old(index, "pw\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 1);
    return index;
  }
  // Sets the unit's rule list as its write command does.
  void set_rules(int index, const ACLLIST& list) {
    // The serial word for the request comes from the first four bytes of the slot's cache, as the
    // exports would send it.
    devconfig::device_slot* slot = devconfig::slot_in_use(index);
    devconfig::gen2_request_args args{};
    std::memcpy(&args.serial, slot->gen2_cache, 4);
    std::strcpy(args.password, "pw");
    args.params.acl = reinterpret_cast<const uint8_t*>(&list);
    // Code 0x13c writes the rule list pointed to by args.params.acl.
    ASSERT_EQ(devconfig::udp_dispatch(0x13c, slot->record, reinterpret_cast<uintptr_t>(&args), nullptr,
                                      slot->parameters),
              1);
  }
};

TEST_F(Gen2Reads, NameWithoutTrailingBlanks) {
  const struct {
    std::string setting, expected;
  } cases[] = {{"name2=abc", "abc"}, {"name2=", " "}, {"name2=abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123"}};
  for (const auto& c : cases) {
    const int index = attach_gen2(2, c.setting);
    char name[40];
    std::memset(name, kGuard, sizeof name);
    ASSERT_EQ(dsc_GetName(index, name), 1) << c.setting;
    EXPECT_EQ(std::string(name), c.expected) << c.setting;
    // Detaching lets each case attach the reconfigured unit to a fresh slot.
    dsc_Detach(index);
  }
  const int index = attach_gen2(2, "");
  units.set(2, "silent=1");
  ASSERT_EQ(dsc_LibSetTimeout(index, 100, 1), 1);
  char name[40] = "before";
  EXPECT_EQ(dsc_GetName(index, name), -2);
  EXPECT_STREQ(name, "") << "a failed read leaves an empty name";
}

TEST_F(Gen2Reads, KernelInfoFillsTheCacheThatAuthenticatedRequestsCarry) {
  const int index = attach_gen2(2, "serial=0x2345");
  int32_t modes[16];
  // Before the kernel information is read, the cached serial word is 0, so the unit rejects the
  // request and the call maps it to -13.
  EXPECT_EQ(dsc_GetOpMode(index, 0, modes), -13) << "serial word 0 until the kernel information is read";
  KERNELINFO k;
  std::memset(&k, kGuard, sizeof k);
  ASSERT_EQ(dsc_GetKernelInfo(index, &k), 1);
  EXPECT_EQ(k.firmware_version, 0x01020304u);
  EXPECT_EQ(k.second_word, 0u);
  EXPECT_EQ(k.serial_number, 0x2345u);
  EXPECT_EQ(k.flags, 0x04);
  EXPECT_EQ(k.capability, 0);
  const devconfig::device_slot* slot = devconfig::slot_in_use(index);
  uint32_t cached_serial, cached_ip;
  // Cache layout shown here: serial at bytes 0..3, the unit's address at 4..7, and the port modes
  // as raw bytes from 12.
  std::memcpy(&cached_serial, slot->gen2_cache, 4);
  std::memcpy(&cached_ip, slot->gen2_cache + 4, 4);
  EXPECT_EQ(cached_serial, 0x2345u);
  EXPECT_EQ(cached_ip, fakeunit::unit_ip(2));
  EXPECT_EQ(slot->gen2_cache[12 + 3], 0x12) << "the port modes as the unit sends them";

  units.clear_log();
  ASSERT_EQ(dsc_GetOpMode(index, 0, modes), 1);
  const auto sent = received(2, 1029);
  ASSERT_EQ(sent.size(), 1u);
  // The serial from the cache goes out most significant first at bytes 24 and 25.
  EXPECT_EQ(sent[0].data[24], 0x23);
  EXPECT_EQ(sent[0].data[25], 0x45);
  EXPECT_EQ(modes[2], 2);
  EXPECT_EQ(modes[3], 2) << "mode 0x12 reads as 2";
  int32_t one[2] = {-7, -7};
  // Port 4 fills only one[0] with its converted mode; one[1] keeps -7.
  ASSERT_EQ(dsc_GetOpMode(index, 4, one), 1);
  EXPECT_EQ(one[0], 2);
  EXPECT_EQ(one[1], -7);

  uint32_t address = 0;
  ASSERT_EQ(dsc_GetIP(index, 255, &address), 1);
  EXPECT_EQ(address, fakeunit::unit_ip(2));
  int mode = 3;
  ASSERT_EQ(dsc_GetIPConfig(index, 255, &mode), 1);
  // The mode value held in the caller's variable on entry (3) is sent at byte 26 and reads back as
  // 3.
  EXPECT_EQ(received(2, 1029).back().data[26], 3) << "the mode on entry goes out";
  EXPECT_EQ(mode, 3);
}

ACLRULE rule(const char* ip, const char* mask, uint16_t active) { return ACLRULE{inet_addr(ip), inet_addr(mask), active}; }

TEST_F(Gen2Reads, IPFilterKeepsActiveRulesCapsAt16AndTrustsNoCountAbove40) {
  const int index = attach_gen2(2, "");
  KERNELINFO k;
  ASSERT_EQ(dsc_GetKernelInfo(index, &k), 1);
  IPFILTERENTRY table[17];
  int enabled = 0;

  ACLLIST list{};
  // header[2] carries the rule count that the unit reports back.
  list.header[2] = 3;
  list.rule[0] = rule("0.0.0.0", "255.0.0.0", 1);
  list.rule[1] = rule("10.0.0.1", "255.255.255.0", 1);
  list.rule[2] = rule("10.0.0.2", "255.255.255.0", 0);
  set_rules(index, list);
  const struct {
    int entry;
    bool one_rule;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::memset(table, kGuard, sizeof table);
    ASSERT_EQ(dsc_GetIPFilter(index, c.entry, &enabled, table), 1);
    EXPECT_EQ(enabled, 1);
    const IPFILTERENTRY expect = c.one_rule ? IPFILTERENTRY{1, inet_addr("10.0.0.1"), inet_addr("255.255.255.0")}
                                            : IPFILTERENTRY{};
    EXPECT_EQ(0, std::memcmp(&table[0], &expect, sizeof expect));
    const IPFILTERENTRY zero{};
    for (int e = 1; e < 16; ++e) EXPECT_EQ(0, std::memcmp(&table[e], &zero, sizeof zero)) << e;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&table[16])[0], kGuard) << "the table has 16 entries";
  }

  // 40 rules (the list's room) under a count of 1000: the walk stops at 40, and
  // only 16 go into the table.
  list = ACLLIST{};
  // The count claims 1000 rules, but the list holds only 40, so the walk stops at 40.
  list.header[2] = 1000;
  for (int i = 0; i < 40; ++i) list.rule[i] = rule(("10.1.0." + std::to_string(i + 1)).c_str(), "255.255.255.255", 1);
  set_rules(index, list);
  std::memset(table, kGuard, sizeof table);
  ASSERT_EQ(dsc_GetIPFilter(index, 0, &enabled, table), 1);
  // The table stops at 16 rules, so its last entry is rule 16 and the 17th keeps the guard.
  EXPECT_EQ(table[15].ip, inet_addr("10.1.0.16"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&table[16])[0], kGuard);
  // Single-entry reads still reach the whole list: entry 40 returns the 40th rule, and entry 41
  // finds none.
  ASSERT_EQ(dsc_GetIPFilter(index, 40, &enabled, table), 1);
  EXPECT_EQ(table[0].ip, inet_addr("10.1.0.40"));
  ASSERT_EQ(dsc_GetIPFilter(index, 41, &enabled, table), 1);
  EXPECT_EQ(table[0].ip, 0u) << "no 41st rule";
}

}  // namespace
