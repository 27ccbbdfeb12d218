// Vantrel.dll as a program loads it, on the test LAN: the unit-wide calls through the
// library's own build of the client library core.
#include <gtest/gtest.h>

#include "library_module.h"
#include <windows.h>

#include <fakeunit_client.h>

#include <chrono>
#include <string>

namespace {

// Loads a fresh copy of the DLL for each test and looks up exports by ordinal: 104 for check-alive
// and 201 for open.
class VantrelDll : public ::testing::Test {
 protected:
  void SetUp() override {
    units.reset();
    dll = testsupport::load_library(VANTREL_DLL);
    ASSERT_NE(dll, nullptr);
    checkalive = testsupport::export_at<CheckAlive>(dll, 104);
    open = testsupport::export_at<Open>(dll, 201);
    ASSERT_NE(checkalive, nullptr);
    ASSERT_NE(open, nullptr);
  }
  void TearDown() override {
    // dll is nullptr here when a test has already unloaded it itself, as
    // UnloadsWithConnectionsStillOpen does.
    if (dll) FreeLibrary(dll);
  }
  using CheckAlive = int32_t(WINAPI*)(const char*, int32_t);
  using Open = int32_t(WINAPI*)(const char*, int32_t, int32_t);
  fakeunit::Client units;
  HMODULE dll = nullptr;
  CheckAlive checkalive = nullptr;
  Open open = nullptr;
};

int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST_F(VantrelDll, CheckAliveFindsAUnitAndTimesOutOnAnEmptyAddress) {
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501");
  units.enable(2, "gen=2 token=0x01020304 hwid=0x0601 sid=0x3003");
  // Units of both generations answer the check.
  EXPECT_EQ(checkalive(fakeunit::unit_ip_text(1).c_str(), 300), 0);
  EXPECT_EQ(checkalive(fakeunit::unit_ip_text(2).c_str(), 300), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(checkalive(fakeunit::unit_ip_text(3).c_str(), 300), -203) << "nobody answers there";
  const int64_t took = ms_since(start);
  // Five rounds of 300 ms make 1500 ms, and 100 ms is allowed for slack. Staying under 4000 ms
  // shows the given 300 ms was used, not the 1000 ms default.
  EXPECT_GE(took, 5 * 300 - 100) << "five quiet rounds of the given time-out";
  EXPECT_LT(took, 4000);
  // The search options are back at 1000 ms: the next open's search of a missing unit
  // takes five rounds of a second.
  start = std::chrono::steady_clock::now();
  // A missing unit gives -102. The search uses five rounds of 1000 ms, hence at least 4800 ms.
  EXPECT_EQ(open(fakeunit::unit_ip_text(3).c_str(), 1, 300), -102);
  EXPECT_GE(ms_since(start), 4800);
}

TEST_F(VantrelDll, OpenAsksTheUnitForItsPortsAndLimit) {
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501 serial_ports=2 serial_limit=2");
  units.enable(2, "gen=1 apid=0x11223344 hwid=0x0502 serial_ports=1 serial_limit=0");
  const std::string unit1 = fakeunit::unit_ip_text(1);
  units.clear_log();
  // serial_limit=2 allows exactly two connections to the unit's port 2.
  int32_t a = open(unit1.c_str(), 2, 1000), b = open(unit1.c_str(), 2, 1000);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(open(unit1.c_str(), 2, 1000), -204) << "the unit's limit of 2";
  int commands_on_967 = 0;
  // 967 is the command port of serial port 2. Each open sends four default settings there.
  for (const auto& d : units.log()) commands_on_967 += d.port == 967;
  EXPECT_EQ(commands_on_967, 8) << "two opens of four default settings each";
  EXPECT_EQ(open(fakeunit::unit_ip_text(2).c_str(), 1, 300), -204) << "a limit of 0";
  // 256 is not a valid octet, so the address is rejected with -2 and nothing is searched.
  EXPECT_EQ(open("10.77.0.256", 1, 300), -2);
}

TEST_F(VantrelDll, ResetsWithTheRightPasswordOnly) {
  using ResetServer = int32_t(WINAPI*)(const char*, const char*);
  using ResetPort = int32_t(WINAPI*)(int32_t, const char*);
  // Ordinal 103 resets the whole server; ordinal 211 resets the port behind a handle.
  auto reset_server = testsupport::export_at<ResetServer>(dll, 103);
  auto reset_port = testsupport::export_at<ResetPort>(dll, 211);
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501 password=secret serial_ports=2");
  units.enable(2, "gen=2 token=0x01020304 hwid=0x0601 sid=0x3003 password=secret");
  for (int unit : {1, 2}) {
    SCOPED_TRACE(unit);
    const std::string address = fakeunit::unit_ip_text(unit);
    EXPECT_EQ(reset_server(address.c_str(), "secret"), 0);
    EXPECT_EQ(reset_server(address.c_str(), "wrong"), -100);
  }
  EXPECT_EQ(reset_server(fakeunit::unit_ip_text(3).c_str(), "secret"), -102) << "no unit there";
  int32_t h = open(fakeunit::unit_ip_text(1).c_str(), 2, 1000);
  ASSERT_GE(h, 0);
  EXPECT_EQ(reset_port(h, "secret"), 0);
  EXPECT_EQ(reset_port(h, "wrong"), -100);
  // Connection slot 9 in bits 8 to 15 names no connection, so the handle is rejected with -1.
  EXPECT_EQ(reset_port(h | (9 << 8), "secret"), -1);
}

TEST_F(VantrelDll, UnloadsWithConnectionsStillOpen) {
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501 serial_ports=2");
  ASSERT_GE(open(fakeunit::unit_ip_text(1).c_str(), 1, 1000), 0);
  ASSERT_GE(open(fakeunit::unit_ip_text(1).c_str(), 2, 1000), 0);
  // 5.5 s is longer than the five idle seconds before probing starts.
  Sleep(5500);  // the keep-alive is probing by now
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FreeLibrary(dll));
  dll = nullptr;
  EXPECT_LT(ms_since(start), 3000) << "unloading never waits out the threads";
}
