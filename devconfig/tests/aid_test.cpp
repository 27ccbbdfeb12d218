// The ARP entry and host route helpers and the temporary aid around an exchange,
// over a recording stand-in of the system tables; the local address list.
#include "alloc_failure.h"
#include "fake_netos.h"

#include <quorlink.h>

#include <devconfig/library.h>
#include <devconfig/localnet.h>
#include <devconfig/result.h>
#include <devconfig/route_aid.h>
#include <devconfig/session.h>
#include <devconfig/slots.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

using devconfig::ExchangeAid;
using Calls = std::vector<std::string>;

namespace {

class Aid : public ::testing::Test {
 protected:
  void SetUp() override {
    os.add_interface("127.0.0.1", "255.0.0.0", 1);
    os.add_interface("10.77.0.1", "255.255.0.0", 2);
    os.add_route("0.0.0.0", "0.0.0.0", "10.77.0.1", 2);
    os.add_route("10.77.0.0", "255.255.0.0", "10.77.0.1", 2);
  }

  static DSINFO unit(const char* contact, const char* local = "10.77.0.1") {
    DSINFO d;
    std::memset(&d, 0, sizeof d);
    d.contact_ip = d.reported_ip = ip_of(contact);
    d.local_ip = ip_of(local);
    const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, 5};
    std::memcpy(d.mac, mac, 6);
    return d;
  }

  Calls around_exchange(const DSINFO& d) {
    {
      ExchangeAid aid(d);
      os.note("exchange");
    }
    return os.calls;
  }

  FakeNetOs os;
};

TEST_F(Aid, AddsArpThenRouteAndRemovesThemInReverseAroundTheExchange) {
  const auto arp_before = os.arp.size();
  const auto routes_before = os.routes.size();
  EXPECT_EQ(around_exchange(unit("10.77.0.5")),
            (Calls{"arp+ 10.77.0.5 if2 02:77:00:00:01:05",
                   "route+ 10.77.0.5/255.255.255.255 via 10.77.0.1 if2",
                   "exchange",
                   "route- 10.77.0.5/255.255.255.255 via 10.77.0.1 if2",
                   "arp- 10.77.0.5 if2 02:77:00:00:01:05"}));
  EXPECT_EQ(os.arp.size(), arp_before);
  EXPECT_EQ(os.routes.size(), routes_before);
}

// A unit that answered from outside the subnet of the interface that heard it (a
// factory default address) is what the aid is for.
TEST_F(Aid, UnitOutsideTheLocalSubnetGetsEntryAndHostRouteOnTheReceivingInterface) {
  EXPECT_EQ(around_exchange(unit("192.168.127.254")),
            (Calls{"arp+ 192.168.127.254 if2 02:77:00:00:01:05",
                   "route+ 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                   "exchange",
                   "route- 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                   "arp- 192.168.127.254 if2 02:77:00:00:01:05"}));
  EXPECT_TRUE(os.arp.empty());
  EXPECT_EQ(os.routes.size(), 2u);
}

TEST_F(Aid, EntriesWithTheUnitsMacAndHostRoutesThatExistedBeforeStayAsTheyAre) {
  const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, 5};
  os.add_arp("10.77.0.5", 2, mac);
  os.add_route("10.77.0.5", "255.255.255.255", "10.77.0.1", 2);
  EXPECT_EQ(around_exchange(unit("10.77.0.5")), (Calls{"exchange"}));
  ASSERT_EQ(os.arp.size(), 1u);
  EXPECT_EQ(os.arp[0].dwType, DWORD(MIB_IPNET_TYPE_DYNAMIC));
  EXPECT_EQ(os.routes.size(), 3u);
}

// Two units on one factory address: the entry of the other one is replaced for the
// exchange, so that it reaches this unit, and put back as it was.
TEST_F(Aid, AnEntryWithAnotherMacIsReplacedForTheExchangeAndPutBack) {
  const uint8_t other[6] = {0x02, 0x77, 0, 0, 9, 9};
  os.add_arp("192.168.127.254", 2, other);
  const MIB_IPNETROW before = *os.arp_row("192.168.127.254", 2);
  EXPECT_EQ(around_exchange(unit("192.168.127.254")),
            (Calls{"arp= 192.168.127.254 if2 02:77:00:00:01:05",
                   "route+ 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                   "exchange",
                   "route- 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                   "arp= 192.168.127.254 if2 02:77:00:00:09:09"}));
  ASSERT_EQ(os.arp.size(), 1u);
  EXPECT_EQ(std::memcmp(&os.arp[0], &before, sizeof before), 0) << "the earlier entry, type included";
}

TEST_F(Aid, RefusesUnitsItMustNotTouch) {
  struct Case {
    const char* name;
    DSINFO d;
  };
  DSINFO directed = unit("10.77.0.5");
  directed.flags = DSINFO_DIRECTED;
  const Case cases[] = {
      {"found by a directed search", directed},
      {"zero address", unit("0.0.0.0")},
      {"limited broadcast", unit("255.255.255.255")},
      {"multicast", unit("224.0.0.9")},
      {"reserved", unit("240.1.2.3")},
      {"loopback", unit("127.0.0.1")},
      {"the PC's own address", unit("10.77.0.1")},
      {"local address of no interface", unit("10.77.0.5", "10.99.0.1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os.calls.clear();
    EXPECT_EQ(around_exchange(c.d), (Calls{"exchange"}));
  }
  EXPECT_EQ(os.routes.size(), 2u);
  EXPECT_TRUE(os.arp.empty());
}

// A session command to a unit found by broadcast runs inside the aid, which is
// removed whatever the command gives (here: no session, so the send fails); a
// unit found by a directed search gets none, and an unknown command neither aid
// nor traffic.
TEST_F(Aid, SessionCommandsRunInsideTheAid) {
  DSINFO broadcast = unit("10.77.0.5"), directed = unit("10.77.0.5");
  directed.flags = DSINFO_DIRECTED;
  const struct {
    const char* what;
    DSINFO* record;
    uint16_t code;
    int result;
    Calls calls;
  } cases[] = {
      {"found by broadcast", &broadcast, 0x12, devconfig::kSocketError,
       {"arp+ 10.77.0.5 if2 02:77:00:00:01:05", "route+ 10.77.0.5/255.255.255.255 via 10.77.0.1 if2",
        "route- 10.77.0.5/255.255.255.255 via 10.77.0.1 if2", "arp- 10.77.0.5 if2 02:77:00:00:01:05"}},
      {"found by a directed search", &directed, 0x12, devconfig::kSocketError, {}},
      {"unknown command", &broadcast, 0x99, devconfig::kFail, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    os.calls.clear();
    devconfig::device_slot slot;
    slot.in_use = 1;
    slot.record = c.record;
    EXPECT_EQ(devconfig::session_dispatch(c.code, slot, 1, 0, slot.parameters), c.result);
    EXPECT_EQ(os.calls, c.calls);
  }
}

TEST_F(Aid, ARecordWithoutMacGetsTheRouteOnly) {
  DSINFO d = unit("10.77.0.5");
  std::memset(d.mac, 0, 6);
  EXPECT_EQ(around_exchange(d), (Calls{"route+ 10.77.0.5/255.255.255.255 via 10.77.0.1 if2", "exchange",
                                       "route- 10.77.0.5/255.255.255.255 via 10.77.0.1 if2"}));
}

// The cost of an exchange must not grow with the tables, which hold a row per unit
// found: the whole tables are read at most once a second, and the library's own
// changes (here: each unit's entry added and removed twice) keep the view right.
TEST_F(Aid, TablesAreReadOnceASecondWhateverTheNumberOfExchanges) {
  const int kUnits = 200;
  auto unit_n = [](int n) {
    DSINFO d = unit(("10.77.1." + std::to_string(n)).c_str());
    d.mac[5] = uint8_t(n);
    return d;
  };
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= kUnits; ++n) {
      os.calls.clear();
      const std::string ip = "10.77.1." + std::to_string(n);
      EXPECT_EQ(around_exchange(unit_n(n)).size(), 5u) << ip << " round " << round;
    }
  }
  EXPECT_EQ(os.arp_reads, 1);
  EXPECT_EQ(os.route_reads, 1);
  EXPECT_TRUE(os.arp.empty());
  os.clock += 1000;  // a second later the next exchange reads them again
  os.calls.clear();
  around_exchange(unit_n(1));
  EXPECT_EQ(os.arp_reads, 2);
  EXPECT_EQ(os.route_reads, 2);
}

// A table read runs outside the locks: another unit's exchange ends meanwhile. The
// read began while that unit's entry was in place; what the library did during the
// read is applied on top of it, so the next exchange with that unit adds its entry
// again instead of taking the read's stale row for an entry of the PC's.
TEST_F(Aid, ReadsRunOutsideTheLocksAndMissNoChangeOfTheLibrarys) {
  const DSINFO first = unit("192.168.127.254");
  DSINFO second = unit("10.77.0.9");
  second.mac[5] = 9;
  auto held = std::make_unique<ExchangeAid>(first);
  os.clock += 1000;
  std::promise<void> reading, go_on;
  std::shared_future<void> go = go_on.get_future().share();
  os.after_arp_read = [&] {
    {
      std::lock_guard<std::recursive_mutex> hold(os.lock);
      os.after_arp_read = nullptr;
    }
    reading.set_value();
    go.wait();
  };
  std::thread other([&] { ExchangeAid aid(second); });
  ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto released = std::async(std::launch::async, [&] { held.reset(); });
  const bool ended = released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  go_on.set_value();
  other.join();
  released.wait();
  ASSERT_TRUE(ended) << "an exchange waited for a table read";
  EXPECT_TRUE(os.arp.empty());
  os.calls.clear();
  EXPECT_EQ(around_exchange(first).front(), "arp+ 192.168.127.254 if2 02:77:00:00:01:05");
}

// Two units on one address at once: the second exchange waits for the first to
// end, so that each goes to its own unit and the table ends as it began.
TEST_F(Aid, AnotherUnitOnTheSameAddressWaitsForTheFirstExchange) {
  const DSINFO first = unit("192.168.127.254");
  DSINFO second = first;
  second.mac[5] = 6;
  auto held = std::make_unique<ExchangeAid>(first);
  std::atomic<bool> second_done{false};
  std::thread other([&] {
    {
      ExchangeAid aid(second);
      os.note("second exchange");
    }
    second_done = true;
  });
  // A second exchange that did not wait would show up here.
  for (int i = 0; i < 20 && !second_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  os.note("first exchange");
  held.reset();
  other.join();
  EXPECT_EQ(os.calls, (Calls{"arp+ 192.168.127.254 if2 02:77:00:00:01:05",
                             "route+ 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                             "first exchange",
                             "route- 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                             "arp- 192.168.127.254 if2 02:77:00:00:01:05",
                             "arp+ 192.168.127.254 if2 02:77:00:00:01:06",
                             "route+ 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                             "second exchange",
                             "route- 192.168.127.254/255.255.255.255 via 10.77.0.1 if2",
                             "arp- 192.168.127.254 if2 02:77:00:00:01:06"}));
}

// Out of memory anywhere in the aid: it throws before it changes anything, or it
// completes; either way the tables end as they began.
TEST_F(Aid, RunningOutOfMemoryLeavesTheTablesAsTheyWere) {
  const uint8_t other[6] = {0x02, 0x77, 0, 0, 9, 9};
  os.add_arp("192.168.127.254", 2, other);
  const std::vector<MIB_IPNETROW> arp_before = os.arp;
  const size_t routes_before = os.routes.size();
  for (long nth = 1; nth < 1000; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    os.clock += 1000;  // every try reads the tables again
    allocfail::arm(nth);
    try {
      ExchangeAid aid(unit("192.168.127.254"));
    } catch (const std::bad_alloc&) {
    }
    const bool failed = allocfail::disarm();
    ASSERT_EQ(os.arp.size(), arp_before.size());
    EXPECT_EQ(std::memcmp(os.arp.data(), arp_before.data(), sizeof arp_before[0]), 0);
    EXPECT_EQ(os.routes.size(), routes_before);
    if (!failed) return;
  }
  ADD_FAILURE() << "the sweep did not end";
}

TEST_F(Aid, ExportedHelpersRefuseWhatTheyMustNotChange) {
  const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, 5};
  const uint32_t local = ip_of("10.77.0.1"), all = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    int (*call)(const uint8_t* mac, uint32_t local);
  };
  const Case refused[] = {
      {"route delete by 0.0.0.0 would take the default route",
       [](const uint8_t*, uint32_t) { return DoDeleteIpForwardEntry(0); }},
      {"route delete of a subnet route", [](const uint8_t*, uint32_t) { return DoDeleteIpForwardEntry(ip_of("10.77.0.0")); }},
      {"route delete of the PC's address", [](const uint8_t*, uint32_t) { return DoDeleteIpForwardEntry(ip_of("10.77.0.1")); }},
      {"route to a destination outside its mask",
       [](const uint8_t*, uint32_t l) { return DoSetIpForwardEntry(ip_of("192.168.1.5"), ip_of("255.255.255.0"), l, l, 1); }},
      {"route whose next hop is off the interface's subnet",
       [](const uint8_t*, uint32_t l) { return DoSetIpForwardEntry(ip_of("10.77.0.5"), 0xFFFFFFFFu, ip_of("10.78.0.1"), l, 1); }},
      {"route with next hop 0", [](const uint8_t*, uint32_t l) { return DoSetIpForwardEntry(ip_of("10.77.0.5"), 0xFFFFFFFFu, 0, l, 1); }},
      {"route to multicast", [](const uint8_t*, uint32_t l) { return DoSetIpForwardEntry(ip_of("239.1.1.1"), 0xFFFFFFFFu, l, l, 1); }},
      {"ARP entry on a local address of no interface",
       [](const uint8_t* m, uint32_t) { return DoSetIpNetEntry(ip_of("10.77.0.5"), m, ip_of("10.99.0.1")); }},
      {"ARP entry for broadcast", [](const uint8_t* m, uint32_t l) { return DoSetIpNetEntry(0xFFFFFFFFu, m, l); }},
      {"ARP entry for loopback", [](const uint8_t* m, uint32_t l) { return DoSetIpNetEntry(ip_of("127.0.0.2"), m, l); }},
      {"ARP entry for the PC itself", [](const uint8_t* m, uint32_t l) { return DoSetIpNetEntry(l, m, l); }},
      {"ARP delete for 0.0.0.0", [](const uint8_t* m, uint32_t l) { return DoDeleteIpNetEntry(0, l, m); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(mac, local), 0);
  }
  EXPECT_TRUE(os.calls.empty()) << os.calls.front();
  EXPECT_EQ(os.routes.size(), 2u);
  (void)all;
}

TEST_F(Aid, ExportedHelpersSetThenCreateAndDeleteOnlyHostRoutes) {
  const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, 5};
  const uint32_t local = ip_of("10.77.0.1"), unit_ip = ip_of("10.77.0.5");
  EXPECT_EQ(DoSetIpNetEntry(unit_ip, mac, local), 1);
  EXPECT_EQ(DoSetIpNetEntry(unit_ip, mac, local), 1);  // present now: set, not a second row
  EXPECT_EQ(DoSetIpForwardEntry(unit_ip, 0xFFFFFFFFu, local, local, 1), 1);
  os.add_route("10.77.0.5", "255.255.255.255", "10.77.0.2", 2);  // a second host route to it
  EXPECT_EQ(DoDeleteIpForwardEntry(unit_ip), 1);
  EXPECT_EQ(DoDeleteIpNetEntry(unit_ip, local, mac), 1);
  EXPECT_EQ(os.calls, (Calls{"arp+ 10.77.0.5 if2 02:77:00:00:01:05", "arp= 10.77.0.5 if2 02:77:00:00:01:05",
                             "route+ 10.77.0.5/255.255.255.255 via 10.77.0.1 if2",
                             "route- 10.77.0.5/255.255.255.255 via 10.77.0.1 if2",
                             "route- 10.77.0.5/255.255.255.255 via 10.77.0.2 if2",
                             "arp- 10.77.0.5 if2 02:77:00:00:01:05"}));
  EXPECT_EQ(os.routes.size(), 2u);  // default and subnet routes untouched
}

TEST(LocalAddresses, AdapterTableGivesAtMost16InOrderWithEmptyAdaptersAsAny) {
  FakeNetOs os;
  os.version.dwMajorVersion = 5;
  os.version.dwMinorVersion = 2;
  os.adapters = {{"10.0.0.1", "10.0.0.2"}, {}, {}};
  for (int i = 0; i < 20; ++i) os.adapters[2].push_back("10.0.1." + std::to_string(i + 1));
  ASSERT_EQ(devconfig::detect_os_class(), 4);
  ASSERT_EQ(devconfig::list_local_addrs(), 1);
  ASSERT_EQ(devconfig::local_addr_count(), 16);
  EXPECT_EQ(ip_text(devconfig::local_addr_at(0)), "10.0.0.1");
  EXPECT_EQ(ip_text(devconfig::local_addr_at(1)), "10.0.0.2");
  EXPECT_EQ(devconfig::local_addr_at(2), 0u);
  EXPECT_EQ(ip_text(devconfig::local_addr_at(3)), "10.0.1.1");
  EXPECT_EQ(ip_text(devconfig::local_addr_at(15)), "10.0.1.13");
  EXPECT_EQ(devconfig::local_addr_at(16), 0xFFFFFFFFu);
  EXPECT_EQ(devconfig::local_addr_at(-1), 0xFFFFFFFFu);
}

TEST(LocalAddresses, HostNamePathListsTheResolvedAddressesAndFailsWithoutThem) {
  FakeNetOs os;
  for (uint32_t i = 1; i <= 18; ++i) os.host_addresses.push_back(ip_of("10.0.2.0") | (i << 24));
  os.adapters = {{"10.9.9.9"}};  // not asked on this class
  ASSERT_EQ(devconfig::detect_os_class(), 5);
  ASSERT_EQ(devconfig::list_local_addrs(), 1);
  EXPECT_EQ(devconfig::local_addr_count(), 16);
  EXPECT_EQ(ip_text(devconfig::local_addr_at(0)), "10.0.2.1");
  os.host_addresses.clear();
  EXPECT_EQ(devconfig::list_local_addrs(), 0);
  EXPECT_EQ(devconfig::local_addr_count(), 0);
}

TEST(LocalAddresses, ReadersNeverSeeTheListEmptyWhileItIsRebuilt) {
  FakeNetOs os;
  os.host_addresses = {ip_of("10.77.0.1"), ip_of("10.78.0.1")};
  ASSERT_EQ(devconfig::list_local_addrs(), 1);
  std::atomic<bool> stop{false};
  std::atomic<long> empty_seen{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      if (devconfig::local_addr_count() == 0 || devconfig::local_addr_at(0) == 0xFFFFFFFFu) ++empty_seen;
      ++reads;
    }
  });
  // The reader may not be scheduled before many rebuilds are over (two busy cores):
  // rebuild until it has read often enough, within a generous bound.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long rebuilds = 0;
  while ((reads < 5000 || rebuilds < 20000) && std::chrono::steady_clock::now() < give_up) {
    devconfig::list_local_addrs();
    ++rebuilds;
  }
  stop = true;
  reader.join();
  EXPECT_GE(reads.load(), 5000);
  EXPECT_EQ(empty_seen.load(), 0);
}

}  // namespace

namespace {

TEST(LocalAddresses, TheLibraryDoesNotStartWithoutAnAddress) {
  FakeNetOs os;
  // dsc_init (the port libraries) lists nothing; the DLL's start does.
  EXPECT_EQ(devconfig::library_start(false), 1);
  devconfig::library_stop();
  EXPECT_EQ(devconfig::library_start(true), 0);
  os.host_addresses = {ip_of("10.77.0.1")};
  EXPECT_EQ(devconfig::library_start(true), 1);
  devconfig::library_stop();
  os.version.dwMinorVersion = 2;  // the adapter table: none there
  EXPECT_EQ(devconfig::library_start(true), 0);
}

}  // namespace
