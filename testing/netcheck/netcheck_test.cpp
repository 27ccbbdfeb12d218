// The Windows tests must run inside the private test LAN made by tools/netns-run.sh:
// the PC has exactly one IPv4 address besides loopback, 10.77.0.1, and the fake
// units' addresses are not local. Anything else means the run could reach a real
// network, or the library's address list would be wrong; fail loudly.
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> local_addresses() {
  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, FALSE);
  std::vector<unsigned char> buf(size ? size : sizeof(MIB_IPADDRTABLE));
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
  std::vector<std::string> out;
  if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return out;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    in_addr a;
    a.s_addr = table->table[i].dwAddr;
    out.push_back(inet_ntoa(a));
  }
  return out;
}

}  // namespace

TEST(TestLan, PcHasOnlyTheTestLanAddress) {
  std::vector<std::string> addrs = local_addresses();
  std::vector<std::string> non_loopback;
  for (const auto& a : addrs)
    if (a.rfind("127.", 0) != 0) non_loopback.push_back(a);
  ASSERT_EQ(non_loopback.size(), 1u) << "not inside the test LAN namespace?";
  EXPECT_EQ(non_loopback[0], "10.77.0.1");
}

TEST(TestLan, HostNameResolvesToTestLanAddress) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  hostent* h = gethostbyname(name);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  in_addr a;
  memcpy(&a, h->h_addr_list[0], 4);
  EXPECT_STREQ(inet_ntoa(a), "10.77.0.1");
  WSACleanup();
}
