// The exports: lookups by COM number, argument handling before any unit traffic, the
// decisions taken from what a unit reports, and the DLL's export table at load.
#include <gtest/gtest.h>

#include "library_module.h"
#include <winsock2.h>

#include <string>

#include "oskarel.h"
#include "portmanager.h"
#include "registry_fixture.h"

using namespace portmanager;

namespace {

// One recorded unit operation. The password is copied, so the record outlives the caller's buffer.
// per_try is 0 for resets.
struct Call {
  std::string what;
  uint32_t ip;
  int32_t port;
  std::string password;
  uint32_t per_try;
};
std::vector<Call> g_calls;

// Stands in for the reset operation: it records the call and reports success without any traffic.
int32_t record_reset(uint32_t ip, int32_t port, const char* password) {
  g_calls.push_back({"reset", ip, port, password, 0});
  return 0;
}
// Stands in for the check operation: it records the per-try time and always reports kPortInUse.
int32_t record_check(uint32_t ip, int32_t port, uint32_t per_try) {
  g_calls.push_back({"check", ip, port, "", per_try});
  return kPortInUse;
}

// Installs the recorders in place of real unit traffic and marks the library started. The map then
// gets COM7 with data port 952 and COM8 with data port 949.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    set_unit_ops({[] { return true; }, [] {}, record_reset, record_check});
    set_started(true);
    port_map().clear();
    port_map().add({inet_addr("10.77.1.1"), 968, 952, 0, 0, 7});
    port_map().add({inet_addr("10.77.1.2"), 966, 949, 0, 0, 8});  // a data port of 949
  }
  void TearDown() override { port_map().clear(); }
};

}  // namespace

// COM7's data port 952 minus 949 gives serial port 3 for both calls. COM9 and COM263 (7 + 256)
// match no entry, so they return -1 without a call.
TEST_F(Exports, ComNumbersMapToAddressAndSerialPort) {
  EXPECT_EQ(sio_resetport(7, "pw", 2), 0);
  EXPECT_EQ(sio_checkalive(7, 3000), kPortInUse);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].what, "reset");
  EXPECT_EQ(g_calls[0].ip, inet_addr("10.77.1.1"));
  EXPECT_EQ(g_calls[0].port, 3);
  EXPECT_EQ(g_calls[0].password, "pw");
  EXPECT_EQ(g_calls[1].port, 3);
  EXPECT_EQ(sio_resetport(9, "pw", 2), -1);
  EXPECT_EQ(sio_checkalive(9, 3000), -1);
  EXPECT_EQ(sio_resetport(7 + 256, "pw", 2), -1) << "whole COM numbers are compared";
  EXPECT_EQ(g_calls.size(), 2u) << "nothing is sent for an unmapped COM number";
}

TEST_F(Exports, PortsOutsideTheUnitsAreRefusedBeforeAnyTraffic) {
  // Data port 949 works out to serial port 0, which is refused before the unit operation is
  // reached.
  EXPECT_EQ(sio_resetport(8, "pw", 2), kResetFailed) << "data port 949 names no serial port";
  EXPECT_EQ(sio_checkalive(8, 3000), kCheckFailed);
  // Ports 0, 17 and -1 are refused by both address exports before any call.
  for (int32_t port : {0, 17, -1}) {
    EXPECT_EQ(sio_resetport_ex(inet_addr("10.77.1.1"), port, "pw", 2), kResetFailed) << port;
    EXPECT_EQ(sio_checkalive_ex(inet_addr("10.77.1.1"), port, 3000), kCheckFailed) << port;
  }
  EXPECT_TRUE(g_calls.empty());
}

// A 200-byte password is cut to 79 bytes. Length -1, read as unsigned, is cut the same way. Length
// 6 keeps "secret". A null password passes with length 0 as an empty string, but with length 5 it
// gives kLoginFailed without a call.
TEST_F(Exports, PasswordsAreCutAt79BytesAndANullOneNeedsLength0) {
  const std::string long_pw(200, 'p');
  EXPECT_EQ(sio_resetport_ex(1, 1, long_pw.c_str(), 200), 0);
  EXPECT_EQ(sio_resetport_ex(1, 1, long_pw.c_str(), -1), 0) << "the length is unsigned";
  EXPECT_EQ(sio_resetport_ex(1, 1, "secretXYZ", 6), 0);
  EXPECT_EQ(sio_resetport_ex(1, 1, nullptr, 0), 0);
  EXPECT_EQ(sio_resetport_ex(1, 1, nullptr, 5), kLoginFailed);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].password, std::string(79, 'p'));
  EXPECT_EQ(g_calls[1].password, std::string(79, 'p'));
  EXPECT_EQ(g_calls[2].password, "secret");
  EXPECT_EQ(g_calls[3].password, "");
}

// The per-try time passed to the check comes from the timeout. 3000 gives 1000 and 900 gives 300.
// Both 2 and 0 give 1000. -1, read as unsigned, gives 0xFFFFFFFF / 3.
TEST_F(Exports, CheckTimeIsAThirdPerTry) {
  struct Case {
    int32_t timeout;
    uint32_t per_try;
  } cases[] = {{3000, 1000}, {2, 1000}, {0, 1000}, {900, 300}, {-1, 0xFFFFFFFFu / 3}};
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_EQ(sio_checkalive_ex(1, 1, c.timeout), kPortInUse);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].per_try, c.per_try) << c.timeout;
  }
}

TEST_F(Exports, NothingRunsBeforeTheLibraryStarted) {
  // Before the library is started, every export answers kNotStarted and nothing reaches the unit
  // operations.
  set_started(false);
  EXPECT_EQ(sio_resetport_ex(1, 1, "pw", 2), kNotStarted);
  EXPECT_EQ(sio_checkalive_ex(1, 1, 100), kNotStarted);
  EXPECT_EQ(sio_checkalive(7, 100), kNotStarted);
  EXPECT_TRUE(g_calls.empty());
}

TEST(PortUse, FromTheConnectionTable) {
  // Builds a 16-byte connection record with the local port low byte first at bytes 10 and 11 and
  // the state at byte 13. State 4 counts as in use and 1 as only listening. Serial port 3
  // corresponds to data port 952.
  auto entry = [](uint16_t local_port, uint8_t state) {
    std::vector<uint8_t> e(16, 0);
    e[10] = static_cast<uint8_t>(local_port);
    e[11] = static_cast<uint8_t>(local_port >> 8);
    e[13] = state;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> entries;
    int32_t port;
    int32_t want;
  } cases[] = {
      {"connected on 952", {entry(952, 4)}, 3, kPortInUse},
      {"only listening", {entry(952, 1)}, 3, kPortIdle},
      {"listening then connected", {entry(952, 1), entry(952, 4)}, 3, kPortInUse},
      {"another port", {entry(951, 4), entry(4900, 4)}, 3, kPortIdle},
      {"none", {}, 1, kPortIdle},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> table;
    for (const auto& e : c.entries) table.insert(table.end(), e.begin(), e.end());
    EXPECT_EQ(port_use_from_connections(table.data(), static_cast<int>(c.entries.size()), c.port), c.want) << c.what;
  }
}

// The record's first byte decides: 1 and 13 read as in use, while 0 and 2 read as idle.
TEST(PortUse, FromThePortMonitorRecord) {
  EXPECT_EQ(port_use_from_monitor(1), kPortInUse);
  EXPECT_EQ(port_use_from_monitor(13), kPortInUse);
  EXPECT_EQ(port_use_from_monitor(0), kPortIdle);
  EXPECT_EQ(port_use_from_monitor(2), kPortIdle);
}

// The Kintro server key maps COM42 before the DLL loads. Ordinals 2 to 5 must resolve to the same
// addresses as the four export names, and ordinal 1 must be absent.
TEST(OskarelModule, BuildsTheMapAtLoadAndExportsAtOrdinals2To5) {
  RegistryFixture reg;
  const std::wstring sarvel = L"SYSTEM\\CurrentControlSet\\Services\\Kintro\\Parameters";
  reg.dword(sarvel, L"Servers", 1);
  reg.dword(sarvel + L"\\Server1", L"IPAddress", RegistryFixture::stored(127, 0, 0, 9));
  reg.binary(sarvel + L"\\Server1", L"PortFlag", {1});
  reg.binary(sarvel + L"\\Server1", L"COMNO", {42});
  reg.dword(sarvel + L"\\Server1", L"HWID", 0x0200);
  reg.dword(sarvel + L"\\Server1", L"APID", 0x80000001);
  HMODULE dll = testsupport::load_library(OSKAREL_DLL);
  ASSERT_NE(dll, nullptr) << GetLastError();
  const char* names[] = {"sio_resetport", "sio_checkalive", "sio_resetport_ex", "sio_checkalive_ex"};
  for (int ordinal = 2; ordinal <= 5; ++ordinal) {
    FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    ASSERT_NE(by_ordinal, nullptr) << ordinal;
    EXPECT_EQ(by_ordinal, GetProcAddress(dll, names[ordinal - 2])) << ordinal;
  }
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(1)), nullptr);
  using Check = int32_t(WINAPI*)(int32_t, int32_t);
  auto check = reinterpret_cast<Check>(reinterpret_cast<void*>(GetProcAddress(dll, "sio_checkalive")));
  // COM43 is unmapped and gets -1 at once. COM42 gets some other result, which shows the load-time
  // map was built.
  EXPECT_EQ(check(43, 300), -1) << "an unmapped COM number";
  EXPECT_NE(check(42, 300), -1) << "COM42 was mapped from the registry at load";
  FreeLibrary(dll);
}
