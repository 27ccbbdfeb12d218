// A unit at a factory default address outside the PC's subnet (192.168.127.254 on the
// test LAN), found by broadcast: the search finds it, the connectionless and session
// commands reach it, and the aid, seen through the recording stand-in of the system
// tables, gives it the ARP entry and the host route on the interface that heard it
// for every exchange and removes both afterwards.
#include "fake_netos.h"
#include "lan_fixture.h"

#include <cstdlib>
#include <string>

namespace {

int foreign_unit() {
  const char* n = std::getenv("TAVREX_FOREIGN_UNIT");
  return n ? std::atoi(n) : 0;
}

class ForeignUnit : public Lan {
 protected:
  void SetUp() override {
    Lan::SetUp();
    // The PC's tables as the test LAN has them: 10.77.0.1/16 on interface 2, the
    // default route there; the socket sets list the address through the host name.
    os.host_addresses = {pc_ip()};
    os.add_interface("127.0.0.1", "255.0.0.0", 1);
    os.add_interface("10.77.0.1", "255.255.0.0", 2);
    os.add_route("0.0.0.0", "0.0.0.0", "10.77.0.1", 2);
  }
  FakeNetOs os;
};

TEST_F(ForeignUnit, SearchCommandsAndTheAidReachIt) {
  const int n = foreign_unit();
  ASSERT_GT(n, 0) << "run inside tools/netns-run.sh";
  units.enable(n, "password=pw");
  DSINFO found[4] = {};
  ASSERT_EQ(dsc_EnumSearch_ex(0xFFFFFFFFu, nullptr, found, 4), 1);
  const DSINFO& unit = found[0];
  EXPECT_EQ(unit.contact_ip, inet_addr("192.168.127.254"));
  EXPECT_EQ(unit.local_ip, pc_ip());
  EXPECT_EQ(unit.flags & DSINFO_DIRECTED, 0) << "found by broadcast";
  EXPECT_EQ(hex(unit.mac, 6), "0277c0a87ffe");
  int index = -1;
  ASSERT_EQ(dsc_Attach(&unit, &index), 1);

  const std::vector<std::string> aid = {
      "arp+ 192.168.127.254 if2 02:77:c0:a8:7f:fe", "route+ 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
      "route- 192.168.127.254/255.255.255.255 via 10.77.0.1 if2", "arp- 192.168.127.254 if2 02:77:c0:a8:7f:fe"};
  os.calls.clear();
  KERNELINFO kernel{};
  EXPECT_EQ(dsc_GetKernelInfo(index, &kernel), 1);
  EXPECT_EQ(os.calls, aid);
  EXPECT_FALSE(received(n, 4800).empty());

  // Login (connect, challenge, answer), a session command and the logout: an aid
  // around each exchange, and nothing left behind.
  os.calls.clear();
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  EXPECT_EQ(dsc_SetWatchdog(index, 1), 1);
  EXPECT_EQ(dsc_Logout(index), 1);
  std::vector<std::string> expected;
  for (int exchange = 0; exchange < 5; ++exchange) expected.insert(expected.end(), aid.begin(), aid.end());
  EXPECT_EQ(os.calls, expected);
  EXPECT_TRUE(os.arp.empty());
  EXPECT_EQ(os.routes.size(), 1u);
}

}  // namespace
