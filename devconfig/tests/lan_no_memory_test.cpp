// Running out of memory inside an export: every allocation along a call is made
// to fail in turn. Each failure gives an error result (no exception leaves the
// export) and closes every socket the call opened.
#include "alloc_failure.h"
#include "lan_fixture.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Under Wine every socket holds a file descriptor of this process; the process's
// descriptors are listed in /proc/self/fd, which drive Z: shows.
int open_descriptors() {
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA("Z:\\proc\\self\\fd\\*", &entry);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  do {
    ++n;
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return n;
}

class NoMemory : public Lan {
 protected:
  // Calls f once as it is (it must succeed), then again with the first, second, ...
  // allocation failing, until a call makes no allocation that fails.
  void sweep(const char* what, const std::function<int()>& f) {
    SCOPED_TRACE(what);
    ASSERT_EQ(f(), 1) << "the call as it is";
    for (long nth = 1; nth < 2000; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
      const int before = open_descriptors();
      ASSERT_GT(before, 0);
      allocfail::arm(nth);
      const int rc = f();
      if (!allocfail::disarm()) {
        EXPECT_EQ(rc, 1);
        return;
      }
      EXPECT_LT(rc, 0) << "an error result";
      EXPECT_EQ(open_descriptors(), before) << "no socket left open";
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
