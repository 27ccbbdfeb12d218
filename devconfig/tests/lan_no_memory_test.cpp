// Running out of memory inside an export: every allocation along a call is made
// to fail in turn. Each failure gives an error result (no exception leaves the
// export) and closes every socket the call opened.
#include "alloc_failure.h"
#include "lan_fixture.h"

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string read_whole(const char* name) {
  std::string text;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(h);
  return text;
}

// The open sockets of the test LAN's PC namespace (this program is the one that makes
// sockets there): the kernel's UDP and TCP tables, seen through drive Z:, list each
// socket that a process holds with its inode (closed TCP connections that linger
// have none).
int open_sockets() {
  int n = 0;
  for (const char* table : {"Z:\\proc\\net\\udp", "Z:\\proc\\net\\tcp"}) {
    std::istringstream lines(read_whole(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      if (!field.empty() && field != "0") ++n;
    }
  }
  return n;
}

class NoMemory : public Lan {
 protected:
  // Calls f once as it is (it must succeed), then again with the first, second, ...
  // allocation failing, until a call makes no allocation that fails.
  void sweep(const char* what, const std::function<int()>& f) {
    SCOPED_TRACE(what);
    ASSERT_EQ(f(), 1) << "the call as it is";
    const int at_start = open_sockets();
    ASSERT_GT(at_start, 0);
    for (long nth = 1; nth < 2000; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
      const int before = open_sockets();
      allocfail::arm(nth);
      const int rc = f();
      if (!allocfail::disarm()) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(open_sockets(), at_start) << "no socket left open by the whole sweep";
        return;
      }
      EXPECT_LT(rc, 0) << "an error result";
      EXPECT_EQ(open_sockets(), before) << "no socket left open";
    }
    ADD_FAILURE() << "the sweep did not end";
  }
};

TEST_F(NoMemory, EveryFailedAllocationGivesAnErrorAndLeaksNoSocket) {
  units.enable(1, "password=pw download=300");
  const std::string name = "no_memory_upload.bin";
  {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> data(600, 'x');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  DSINFO found{};
  sweep("directed search", [&] { return dsc_EnumSearch_ex(fakeunit::unit_ip(1), nullptr, &found, 1); });
  int index = -1;
  ASSERT_EQ(dsc_Attach(&found, &index), 1);
  KERNELINFO kernel{};
  sweep("connectionless read", [&] { return dsc_GetKernelInfo(index, &kernel); });
  NETSTATENTRY table[8];
  int count = 0;
  sweep("table read", [&] { return dsc_GetNetstat(index, 8, &count, table); });
  sweep("login", [&] {
    const int rc = dsc_Login(index, "pw");
    if (rc == 1) dsc_Logout(index);
    return rc;
  });
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  char user[17] = {}, mail[17] = {};
  sweep("session read", [&] { return dsc_RetriveMailAcount(index, user, mail); });
  std::vector<uint8_t> buffer(100);  // smaller than the download: the rest is dropped
  uint32_t length = 0;
  sweep("download", [&] { return dsc_RecvLog(index, buffer.data(), int(buffer.size()), &length); });
  sweep("upload", [&] { return dsc_UpgradeFile(index, name.c_str()); });
  DeleteFileA(name.c_str());
}

}  // namespace
