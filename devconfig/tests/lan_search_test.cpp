// Broadcast and directed search against the fake units.
#include "lan_fixture.h"

#include <algorithm>
#include <map>
#include <set>

SearchLog* g_search_log = nullptr;

int __stdcall record_search(DSINFO* info) {
  SearchLog& log = *g_search_log;
  if (!info) {
    ++log.nulls;
    return log.nulls == log.cancel_at_null ? 0 : 1;
  }
  log.found.push_back(*info);
  return int(log.found.size()) == log.cancel_at_record ? 0 : 1;
}

namespace {

class Search : public Lan {
 protected:
  void SetUp() override {
    Lan::SetUp();
    g_search_log = &log;
  }
  void TearDown() override {
    g_search_log = nullptr;
    Lan::TearDown();
  }
  SearchLog log;
};

// A broadcast reaches the units' interfaces through a queue of its own, so a
// watching unit may log the PC's requests after the search has returned, or a
// request of an earlier search after the log was cleared. Before clearing the log
// and before reading it, the test broadcasts a short marker to both search ports
// (units ignore anything under 4 bytes) and waits until the unit has logged it;
// what was queued before the marker has then been logged too.
const std::vector<uint8_t> kMarker{0xFE, 0xFE, 0xFE};

// The PC's requests that the (enabled) unit logged, once it has logged the
// markers and at least min_requests of them.
std::vector<fakeunit::LoggedDatagram> settled_requests(fakeunit::Client& units, int unit, size_t min_requests) {
  size_t markers_before = 0;
  for (auto& d : units.log())
    if (d.unit == unit && d.data == kMarker) ++markers_before;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  for (u_short port : {4800, 1029}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    sendto(s, reinterpret_cast<const char*>(kMarker.data()), int(kMarker.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  closesocket(s);
  std::vector<fakeunit::LoggedDatagram> mine;
  for (int tries = 0; tries < 500; ++tries) {  // up to 10 s; normally the first read
    mine.clear();
    size_t markers = 0;
    for (auto& d : units.log()) {
      if (d.unit != unit) continue;
      if (d.data == kMarker)
        ++markers;
      else
        mine.push_back(d);
    }
    if (markers >= markers_before + 2 && mine.size() >= min_requests) return mine;
    Sleep(20);
  }
  ADD_FAILURE() << "unit " << unit << " did not log the markers and " << min_requests << " requests";
  return mine;
}

// Empties the log once everything already sent has reached the unit.
void clear_settled_log(fakeunit::Client& units, int unit) {
  settled_requests(units, unit, 0);
  units.clear_log();
}

// The requests the PC sent to one watching unit, grouped by round (three each).
std::vector<std::vector<fakeunit::LoggedDatagram>> rounds_seen(fakeunit::Client& units, int unit,
                                                               size_t min_rounds) {
  const std::vector<fakeunit::LoggedDatagram> mine = settled_requests(units, unit, 3 * min_rounds);
  std::vector<std::vector<fakeunit::LoggedDatagram>> rounds;
  for (size_t i = 0; i < mine.size(); i += 3)
    rounds.emplace_back(mine.begin() + i, mine.begin() + std::min(mine.size(), i + 3));
  return rounds;
}

TEST_F(Search, WithoutUnitsEachRoundSendsTheThreeBareRequestsToBroadcast) {
  units.enable(1, "silent=1");  // listens and logs, never answers
  for (int quiet : {2, 3}) {
    SCOPED_TRACE(quiet);
    clear_settled_log(units, 1);
    log = SearchLog{};
    dsc_SetSearchOpt(kRoundMs, quiet);
    EXPECT_EQ(dsc_EnumSearch(0, record_search), 1);
    EXPECT_EQ(log.nulls, quiet);
    EXPECT_TRUE(log.found.empty());

    const auto rounds = rounds_seen(units, 1, quiet);
    ASSERT_EQ(rounds.size(), size_t(quiet));
    for (size_t r = 0; r < rounds.size(); ++r) {
      ASSERT_EQ(rounds[r].size(), 3u);
      std::multiset<std::string> got;
      for (const auto& d : rounds[r]) {
        EXPECT_EQ(d.destination, "255.255.255.255");
        EXPECT_EQ(d.source, "10.77.0.1");
        got.insert(std::to_string(d.port) + ":" + hex(d.data));
      }
      EXPECT_EQ(got, (std::multiset<std::string>{"4800:0100000800000000", "1029:490000060000", "1029:020000060000"}));
      if (r > 0) {
        // A round lasts at least its time-out.
        EXPECT_GE(rounds[r][0].t_ms - rounds[r - 1][0].t_ms, kRoundMs - 20);
      }
    }
  }
  dsc_SetSearchOpt(kRoundMs, 2);
  EXPECT_EQ(dsc_EnumSearch_ex(0xFFFFFFFFu, nullptr, nullptr, 0), -1);
}

struct UnitCase {
  int unit;
  const char* settings;
  uint16_t flags;
  bool long_form;
  const char* contact;  // expected contact address (nullptr: the unit's own)
  bool has_mac2;
};

const UnitCase kFour[] = {
    {1, "gen=1 apid=0x11223344 hwid=0x0501 form=short", 0, false, nullptr, false},
    {2, "gen=1 apid=0x55667788 hwid=0x0502 form=long contact=10.77.9.9 mac2=02:00:00:00:00:22", 0, true, "10.77.9.9", true},
    {3, "gen=2 token=0x0A0B0C0D hwid=0x0601 sid=0x3003 form=short", DSINFO_GEN2, false, nullptr, false},
    {4, "gen=2 token=0x01020304 hwid=0x0602 sid=0x4004 form=long mac2=02:00:00:00:00:44", DSINFO_GEN2, true, nullptr, true},
};

TEST_F(Search, BroadcastFindsBothGenerationsInBothFormsWithEveryField) {
  for (const UnitCase& c : kFour) units.enable(c.unit, c.settings);
  units.enable(10, "silent=1");
  clear_settled_log(units, 10);
  EXPECT_EQ(dsc_EnumSearch(0, record_search), 1);
  ASSERT_EQ(log.found.size(), 4u);

  std::map<uint32_t, DSINFO> by_mac;
  for (const DSINFO& d : log.found) by_mac[d.mac[5]] = d;
  ASSERT_EQ(by_mac.size(), 4u) << "a unit was reported twice";
  for (const UnitCase& c : kFour) {
    SCOPED_TRACE(c.unit);
    uint8_t mac[6];
    fakeunit::unit_mac(c.unit, mac);
    ASSERT_TRUE(by_mac.count(mac[5]));
    const DSINFO& d = by_mac[mac[5]];
    EXPECT_EQ(std::memcmp(d.mac, mac, 6), 0);
    EXPECT_EQ(d.flags, c.flags);  // bit 0 clear: found by broadcast
    EXPECT_EQ(d.reported_ip, fakeunit::unit_ip(c.unit));
    EXPECT_EQ(d.contact_ip, c.contact ? inet_addr(c.contact) : fakeunit::unit_ip(c.unit));
    EXPECT_EQ(d.local_ip, pc_ip());
    EXPECT_EQ(d.mac2[5] != 0, c.has_mac2);
    EXPECT_EQ(d.reserved1, 0);
    EXPECT_EQ(d.reserved2, 0);
  }
  // Ids exactly as the replies carry them (big-endian on the wire).
  EXPECT_EQ(by_mac[1].APID, htonl(0x11223344));
  EXPECT_EQ(by_mac[1].HWID, htons(0x0501));
  EXPECT_EQ(by_mac[1].second_id, 0);
  EXPECT_EQ(by_mac[3].APID, htonl(0x0A0B0C0D));
  EXPECT_EQ(by_mac[3].HWID, htons(0x0601));
  EXPECT_EQ(by_mac[3].second_id, htons(0x3003));
  EXPECT_EQ(by_mac[4].second_id, htons(0x4004));

  // Round 1 found them; every later round lists them, and nobody answered again.
  const auto rounds = rounds_seen(units, 10, 2);
  ASSERT_EQ(rounds.size(), 2u);  // round 1 finds (quiet count 1), round 2 is quiet (2)
  for (size_t r = 1; r < rounds.size(); ++r) {
    for (const auto& d : rounds[r]) {
      if (d.port == 4800) {
        ASSERT_EQ(d.data.size(), 8u + 12u * 4u);
        EXPECT_EQ((d.data[2] << 8) | d.data[3], 8 + 12 * 4);
      } else {
        ASSERT_EQ(d.data.size(), 6u + 4u * 4u);
      }
    }
  }
  const std::vector<uint8_t>& listed = rounds[1][0].port == 4800 ? rounds[1][0].data : rounds[1][1].port == 4800 ? rounds[1][1].data : rounds[1][2].data;
  for (int i = 0; i < 4; ++i) {
    const DSINFO& d = log.found[i];
    EXPECT_EQ(std::memcmp(&listed[8 + 12 * i], &d.APID, 4), 0);
    EXPECT_EQ(std::memcmp(&listed[8 + 12 * i + 4], &d.HWID, 2), 0);
    EXPECT_EQ(std::memcmp(&listed[8 + 12 * i + 6], d.mac, 6), 0);
  }
}

TEST_F(Search, DirectedSearchFindsOneUnitAndTimesOutOnASilentAddress) {
  units.enable(3, "gen=2 form=long");
  units.enable(5, "gen=1");
  units.enable(6, "silent=1");
  DSINFO found[2];
  std::memset(found, 0, sizeof found);
  for (int target : {3, 5}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(target), nullptr, found, 2), 1);
    EXPECT_EQ(found[0].contact_ip, fakeunit::unit_ip(target));
    EXPECT_EQ(found[0].local_ip, pc_ip());
    EXPECT_EQ(found[0].flags & DSINFO_DIRECTED, DSINFO_DIRECTED);
    uint8_t mac[6];
    fakeunit::unit_mac(target, mac);
    EXPECT_EQ(std::memcmp(found[0].mac, mac, 6), 0);
  }
  EXPECT_EQ(found[1].contact_ip, 0u);
  EXPECT_EQ(dsc_EnumSearch(fakeunit::unit_ip(5), record_search), 1);
  EXPECT_EQ(log.found.size(), 1u);
  EXPECT_EQ(log.nulls, 0);

  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(6), nullptr, found, 2), -2);
  EXPECT_EQ(dsc_EnumSearch(fakeunit::unit_ip(6), record_search), -2);
  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(7), nullptr, nullptr, 0), -2);  // nobody there
  // The request went to the unit's own address only.
  for (const auto& d : units.log())
    if (d.unit == 6) {
      EXPECT_EQ(d.destination, fakeunit::unit_ip_text(6));
    }
}

TEST_F(Search, DirectedSearchTakesRepliesOnlyFromTheTarget) {
  units.enable(5, "gen=1 reply_from=8");  // answers, but from unit 8's address
  units.enable(8, "silent=1");
  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(5), nullptr, nullptr, 0), -2);
}

TEST_F(Search, CallbackReturningZeroCancels) {
  units.enable(1, "gen=1");
  units.enable(2, "gen=2");
  log.cancel_at_record = 1;
  EXPECT_EQ(dsc_EnumSearch(0, record_search), -4);
  EXPECT_EQ(log.found.size(), 1u);

  units.disable(1);
  units.disable(2);
  log = SearchLog{};
  log.cancel_at_null = 1;
  EXPECT_EQ(dsc_EnumSearch(0, record_search), -4);
  EXPECT_EQ(log.nulls, 1);
  log = SearchLog{};
  log.cancel_at_null = 1;
  EXPECT_EQ(dsc_EnumSearch_ex(0, record_search, nullptr, 0), -4);
}

TEST_F(Search, FullArrayEndsTheBroadcastAtOnce) {
  units.enable(1, "gen=1");
  units.enable(2, "gen=1");
  units.enable(10, "silent=1");
  clear_settled_log(units, 10);
  DSINFO found[2];
  std::memset(found, 0xEE, sizeof found);
  EXPECT_EQ(dsc_EnumSearch_ex(0, nullptr, found, 1), 1);
  EXPECT_EQ(rounds_seen(units, 10, 1).size(), 1u);  // ended in its first round
  EXPECT_EQ(found[0].local_ip, pc_ip());
  EXPECT_EQ(found[1].local_ip, 0xEEEEEEEEu);  // nothing written past the capacity
  EXPECT_EQ(dsc_EnumSearch_ex(0, nullptr, found, 2), 2);
}

TEST_F(Search, AStatus6ReplyKeepsTheUnitsFoundByBroadcast) {
  units.enable(1, "gen=1");
  units.enable(2, "gen=2 status=6");
  units.enable(3, "gen=2 form=long");
  DSINFO found[4];
  EXPECT_EQ(dsc_EnumSearch_ex(0, record_search, found, 4), 2);
  EXPECT_EQ(log.found.size(), 2u);
  // Directed at the refusing unit, or a broadcast that only it answers: -13.
  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(2), nullptr, found, 4), -13);
  units.disable(1);
  units.disable(3);
  EXPECT_EQ(dsc_EnumSearch(0, record_search), -13);
}

}  // namespace
