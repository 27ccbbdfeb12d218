// Oskarel.dll as a program loads it, on the test LAN: the address exports through the
// library's own build of the client library core.
#include <gtest/gtest.h>

#include "library_module.h"
#include <windows.h>

#include <fakeunit_client.h>
#include <winsock2.h>

#include <chrono>
#include <string>

namespace {


// Elapsed milliseconds on the steady clock, which wall-clock changes do not move.
int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Loads the DLL and calls its address exports: reset at ordinal 4 and check at ordinal 5. Unit 3
// is silent, so every check or reset against it must run out its rounds.
TEST(OskarelDll, AddressExportsSearchTheUnitTheOlderWay) {
  fakeunit::Client units;
  units.reset();
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501");
  units.enable(3, "silent=1");  // listens and logs, never answers
  HMODULE dll = testsupport::load_library(OSKAREL_DLL);
  ASSERT_NE(dll, nullptr);
  using Reset = int32_t(WINAPI*)(uint32_t, int32_t, const char*, int32_t);
  using Check = int32_t(WINAPI*)(uint32_t, int32_t, int32_t);
  // The cast through void* turns the FARPROC into the typed export pointer. A missing ordinal
  // yields null, which the asserts below catch.
  auto reset = reinterpret_cast<Reset>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(4))));
  auto check = reinterpret_cast<Check>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(5))));
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(check, nullptr);

  units.clear_log();
  // Port 0 is refused with -11, and the empty log shows no datagram left before the refusal.
  EXPECT_EQ(reset(fakeunit::unit_ip(1), 0, "pw", 2), -11) << "port 0 would reset the whole unit";
  EXPECT_TRUE(units.log().empty());

  // A 3000 ms and a 2 ms timeout both take at least 2900 ms and end in -14, so even a 2 ms request
  // still waits three rounds of about 1000 ms.
  for (int32_t timeout : {3000, 2}) {
    SCOPED_TRACE(timeout);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(fakeunit::unit_ip(3), 1, timeout), -14);
    const int64_t took = ms_since(start);
    EXPECT_GE(took, 2900) << "three rounds of 1000 ms";
    EXPECT_LT(took, 6000);
  }
  units.clear_log();
  auto start = std::chrono::steady_clock::now();
  // A reset aimed at the silent unit fails with -13 and stays under 6 s.
  EXPECT_EQ(reset(fakeunit::unit_ip(3), 1, "pw", 2), -13);
  EXPECT_LT(ms_since(start), 6000);
  // Only codes 1 and 0x49 went out, three rounds each.
  const auto log = units.log();
  // The reset's search sends six datagrams, and each starts with code 1 or 0x49.
  EXPECT_EQ(log.size(), 6u);
  for (const auto& d : log) {
    ASSERT_FALSE(d.data.empty());
    EXPECT_TRUE(d.data[0] == 1 || d.data[0] == 0x49) << int(d.data[0]);
  }
  FreeLibrary(dll);
}

namespace {

// Test fixture for the DLL with the sibling driver's map in the registry. load() starts Winsock
// 2.2 before loading the DLL. TearDown frees the DLL only if it loaded, then balances the
// WSAStartup.
class OskarelOnUnits : public ::testing::Test {
 protected:
  using Reset = int32_t(WINAPI*)(uint32_t, int32_t, const char*, int32_t);
  using Check = int32_t(WINAPI*)(uint32_t, int32_t, int32_t);
  using ResetCom = int32_t(WINAPI*)(int32_t, const char*, int32_t);
  using CheckCom = int32_t(WINAPI*)(int32_t, int32_t);
  // Resolves an export by ordinal into type F. The result is null when the ordinal is absent.
  template <typename F>
  F at(int ordinal) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
  }
  void load() {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    dll = testsupport::load_library(OSKAREL_DLL);
    ASSERT_NE(dll, nullptr);
  }
  void TearDown() override {
    if (dll) FreeLibrary(dll);
    WSACleanup();
  }
  fakeunit::Client units;
  HMODULE dll = nullptr;
};

// Maps COM30 and COM31 to serial ports 1 and 2 of unit 1, and COM40 and COM41 to
// serial ports 1 and 2 of unit 2, as a sibling driver's server keys would.
const wchar_t kHalvo[] = L"SYSTEM\\CurrentControlSet\\Services\\Halvo\\Parameters";

// Writes a Servers count of 2 and one Server key per unit. Each Server key gets the unit's
// address, a DeviceType, flags set on the first two ports, and the two COM numbers in the same
// positions.
void map_ports() {
  HKEY k;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHalvo, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  DWORD two = 2;
  RegSetValueExW(k, L"Servers", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
  RegCloseKey(k);
  for (int unit = 1; unit <= 2; ++unit) {
    wchar_t name[128];
    swprintf(name, 128, L"%ls\\Server%d", kHalvo, unit);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    // ntohl turns the network-order unit address into the host-order DWORD written to IPAddress.
    DWORD ip = ntohl(fakeunit::unit_ip(unit)), type = 0x0102;  // a two-port model
    BYTE flags[16] = {1, 1}, coms[16] = {BYTE(unit == 1 ? 30 : 40), BYTE(unit == 1 ? 31 : 41)};
    RegSetValueExW(k, L"IPAddress", 0, REG_DWORD, reinterpret_cast<BYTE*>(&ip), 4);
    RegSetValueExW(k, L"DeviceType", 0, REG_DWORD, reinterpret_cast<BYTE*>(&type), 4);
    RegSetValueExW(k, L"PortFlag", 0, REG_BINARY, flags, 16);
    RegSetValueExW(k, L"COMNO", 0, REG_BINARY, coms, 16);
    RegCloseKey(k);
  }
}

// Deletes the Server subkeys before the Parameters key, because RegDeleteKeyW cannot remove a key
// that still has subkeys.
void unmap_ports() {
  for (int unit = 1; unit <= 2; ++unit) {
    wchar_t name[128];
    swprintf(name, 128, L"%ls\\Server%d", kHalvo, unit);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, name);
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHalvo);
}

}  // namespace

// The keys are removed right after the load, so the COM lookups below can only succeed from the
// map the DLL read at load.
TEST_F(OskarelOnUnits, ResetsOverTheSessionWithTheRightPasswordOnly) {
  units.reset();
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501 password=secret");
  units.enable(2, "gen=2 token=0x01020304 hwid=0x0601 sid=0x3003 password=secret");
  map_ports();
  load();
  unmap_ports();
  auto reset = at<Reset>(4);
  auto reset_com = at<ResetCom>(2);
  for (int unit : {1, 2}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(reset(fakeunit::unit_ip(unit), 2, "secret", 6), 0);
    EXPECT_EQ(reset(fakeunit::unit_ip(unit), 2, "wrong", 5), -9);
    // With length 6 only "secret" is sent, so the extra bytes do not cause a login failure.
    EXPECT_EQ(reset(fakeunit::unit_ip(unit), 2, "secretXYZ", 6), 0) << "only the first 6 bytes count";
  }
  // COM31 is unit 1's serial port 2 and COM41 is unit 2's. COM32 was never mapped, so it returns
  // -1.
  EXPECT_EQ(reset_com(31, "secret", 6), 0);
  EXPECT_EQ(reset_com(41, "wrong", 5), -9);
  EXPECT_EQ(reset_com(32, "secret", 6), -1);
}

TEST_F(OskarelOnUnits, ChecksAliveByComNumberAndByAddress) {
  units.reset();
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501 serial_ports=2");
  units.enable(2, "gen=2 token=0x01020304 hwid=0x0601 sid=0x3003");
  map_ports();
  load();
  unmap_ports();
  auto check = at<Check>(5);
  auto check_com = at<CheckCom>(3);
  // First generation: serial port 1 has a connection on its data port 950.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = fakeunit::unit_ip(1);
  to.sin_port = htons(950);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Sleep(200);
  // 2 means a connection is present and 1 means the port only listens.
  EXPECT_EQ(check_com(30, 3000), 2) << "a connection on serial port 1";
  EXPECT_EQ(check_com(31, 3000), 1) << "serial port 2 only listens";
  EXPECT_EQ(check(fakeunit::unit_ip(1), 1, 3000), 2);
  closesocket(s);
  Sleep(200);
  // Once the socket is closed and the unit has caught up, the same port reads as idle.
  EXPECT_EQ(check(fakeunit::unit_ip(1), 1, 3000), 1);
  // Second generation: the unit's monitor record of port index k starts with k + 1:
  // serial port 1 starts with 1 (in use), port 13 with 13 (in use), port 2 with 2.
  EXPECT_EQ(check_com(40, 3000), 2);
  // COM41 is serial port 2, whose record starts with 2, which the unit reports as idle.
  EXPECT_EQ(check_com(41, 3000), 1);
  // Port 13 is checked by address; its record starts with 13, so it reads as in use.
  EXPECT_EQ(check(fakeunit::unit_ip(2), 13, 3000), 2);
  // Unit 3 is not enabled, so the check fails with -14 after its rounds.
  EXPECT_EQ(check(fakeunit::unit_ip(3), 1, 300), -14);
}
