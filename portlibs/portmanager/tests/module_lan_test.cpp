// Oskarel.dll as a program loads it, on the test LAN: the address exports through the
// library's own build of the client library core.
#include <gtest/gtest.h>
#include <windows.h>

#include <fakeunit_client.h>

#include <chrono>
#include <string>

namespace {

std::wstring windows_path(const char* unix_path) {
  std::wstring w = L"Z:";
  for (const char* p = unix_path; *p; ++p) w += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return w;
}

int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(OskarelDll, AddressExportsSearchTheUnitTheOlderWay) {
  fakeunit::Client units;
  units.reset();
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501");
  units.enable(3, "silent=1");  // listens and logs, never answers
  HMODULE dll = LoadLibraryW(windows_path(OSKAREL_DLL).c_str());
  ASSERT_NE(dll, nullptr);
  using Reset = int32_t(WINAPI*)(uint32_t, int32_t, const char*, int32_t);
  using Check = int32_t(WINAPI*)(uint32_t, int32_t, int32_t);
  auto reset = reinterpret_cast<Reset>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(4))));
  auto check = reinterpret_cast<Check>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(5))));
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(check, nullptr);

  units.clear_log();
  EXPECT_EQ(reset(fakeunit::unit_ip(1), 0, "pw", 2), -11) << "port 0 would reset the whole unit";
  EXPECT_TRUE(units.log().empty());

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
  EXPECT_EQ(reset(fakeunit::unit_ip(3), 1, "pw", 2), -13);
  EXPECT_LT(ms_since(start), 6000);
  // Only codes 1 and 0x49 went out, three rounds each.
  const auto log = units.log();
  EXPECT_EQ(log.size(), 6u);
  for (const auto& d : log) {
    ASSERT_FALSE(d.data.empty());
    EXPECT_TRUE(d.data[0] == 1 || d.data[0] == 0x49) << int(d.data[0]);
  }
  FreeLibrary(dll);
}
