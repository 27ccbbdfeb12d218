// Connectionless command 1 (dsc_GetDSINFO) against the fake units: identity,
// time-outs and tries, the progress callback, and the ARP aid on the real tables.
#include "lan_fixture.h"

#include <devconfig/slots.h>

#include <iphlpapi.h>

namespace {

// Extends Lan with helpers that aim a record straight at fake unit n and pick out the datagrams
// sent to it.
class Command : public Lan {
 protected:
  // Attaches a record that addresses unit n directly, with empty ids.
  int attach(int n, uint16_t flags = DSINFO_DIRECTED) {
    DSINFO d = addressed(n, flags);
    int index = -1;
    EXPECT_EQ(dsc_Attach(&d, &index), 1);
    return index;
  }
  // Only contact_ip, local_ip and flags are set; zero APID, HWID and MAC are the empty ids that
  // GetDSINFO fills in.
  static DSINFO addressed(int n, uint16_t flags = DSINFO_DIRECTED) {
    DSINFO d;
    std::memset(&d, 0, sizeof d);
    d.contact_ip = fakeunit::unit_ip(n);
    d.local_ip = pc_ip();
    d.flags = flags;
    return d;
  }
  std::vector<fakeunit::LoggedDatagram> requests_to(int n) {
    std::vector<fakeunit::LoggedDatagram> out;
    for (auto& d : units.log())
      if (d.unit == n) out.push_back(d);
    return out;
  }
};

// The reply's APID and HWID are stored in network order, hence htonl and htons. Exactly one 8-byte
// command-1 request goes to port 4800 on the unit's address.
TEST_F(Command, GetDsinfoFillsApidHwidMacAndTheSlotsRecord) {
  units.enable(4, "gen=1 apid=0x01020304 hwid=0x0A0B");
  const int index = attach(4);
  DSINFO d = addressed(4);
  ASSERT_EQ(dsc_GetDSINFO(index, &d), 1);
  EXPECT_EQ(d.APID, htonl(0x01020304));
  EXPECT_EQ(d.HWID, htons(0x0A0B));
  uint8_t mac[6];
  fakeunit::unit_mac(4, mac);
  EXPECT_EQ(std::memcmp(d.mac, mac, 6), 0);
  EXPECT_EQ(d.reported_ip, fakeunit::unit_ip(4));
  EXPECT_EQ(std::memcmp(devconfig::slot_in_use(index)->record, &d, sizeof d), 0);

  const auto sent = requests_to(4);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, 4800);
  EXPECT_EQ(hex(sent[0].data), "0100000800000000");
  EXPECT_EQ(sent[0].destination, fakeunit::unit_ip_text(4));
}

// Each case asks with one non-zero id that disagrees with the unit. GetDSINFO must return -1 and
// leave both the caller's record and the slot's record as they were.
TEST_F(Command, GetDsinfoRefusesAMismatchAndKeepsTheSlotsRecord) {
  units.enable(4, "gen=1 apid=0x01020304 hwid=0x0A0B");
  const int index = attach(4);
  const DSINFO attached = *devconfig::slot_in_use(index)->record;
  struct Case {
    const char* name;
    void (*change)(DSINFO&);
  };
  const Case cases[] = {
      {"MAC", [](DSINFO& d) { d.mac[0] = 0x02; d.mac[5] = 0x99; }},
      {"APID", [](DSINFO& d) { d.APID = htonl(0x01020305); }},
      {"HWID", [](DSINFO& d) { d.HWID = htons(0x0A0C); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DSINFO d = addressed(4);
    c.change(d);
    const DSINFO asked = d;
    EXPECT_EQ(dsc_GetDSINFO(index, &d), -1);
    EXPECT_EQ(std::memcmp(&d, &asked, sizeof d), 0);
    EXPECT_EQ(std::memcmp(devconfig::slot_in_use(index)->record, &attached, sizeof attached), 0);
  }
}

// A silent unit gets one request per try, spaced by about the 200 ms time-out; 180 ms leaves room
// for timer slack. The result is -2.
TEST_F(Command, ASilentUnitGetsExactlyTriesRequestsThenTimeout) {
  units.enable(6, "silent=1");
  for (int tries : {1, 3}) {
    SCOPED_TRACE(tries);
    units.clear_log();
    const int index = attach(6);
    ASSERT_EQ(dsc_LibSetTimeout(index, 200, tries), 1);
    ASSERT_EQ(dsc_LibSetTimeout(index, -1, -1), 1);  // keeps both
    DSINFO d = addressed(6);
    EXPECT_EQ(dsc_GetDSINFO(index, &d), -2);
    const auto sent = requests_to(6);
    ASSERT_EQ(sent.size(), size_t(tries));
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].t_ms - sent[i - 1].t_ms, 180);
    dsc_Detach(index);
  }
}

// A unit answering on try N succeeds when tries is at least N, and no request is sent after the
// answer.
TEST_F(Command, AUnitAnsweringOnTheNthTryNeedsNTries) {
  const struct {
    int answer_on, tries, result, sent;
  } table[] = {{2, 5, 1, 2}, {3, 3, 1, 3}, {3, 2, -2, 2}};
  for (const auto& row : table) {
    // The trace label is answer_on * 10 + tries, for example 32 for answer_on 3 with 2 tries.
    SCOPED_TRACE(row.answer_on * 10 + row.tries);
    units.reset();
    units.enable(7, "gen=1 answer_on=" + std::to_string(row.answer_on));
    const int index = attach(7);
    ASSERT_EQ(dsc_LibSetTimeout(index, 200, row.tries), 1);
    DSINFO d = addressed(7);
    EXPECT_EQ(dsc_GetDSINFO(index, &d), row.result);
    EXPECT_EQ(requests_to(7).size(), size_t(row.sent));
    dsc_Detach(index);
  }
}

// One request from a plain socket: the sender of the first reply, or 0.
uint32_t raw_reply_sender(uint32_t to, uint16_t port, const std::vector<uint8_t>& request) {
  // Goes around the library with a plain UDP socket and waits up to 5 s for one reply. Winsock
  // ignores select's first argument.
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = to;
  a.sin_port = htons(port);
  sendto(s, reinterpret_cast<const char*>(request.data()), int(request.size()), 0, reinterpret_cast<sockaddr*>(&a),
         sizeof a);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {5, 0};
  uint32_t sender = 0;
  if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
    char buffer[256];
    sockaddr_in from{};
    int from_len = sizeof from;
    if (recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len) > 0)
      sender = from.sin_addr.s_addr;
  }
  closesocket(s);
  return sender;
}

// First checks with a raw socket that unit 5 really replies from unit 9's address, so the -2
// results below come from the library rejecting the sender and not from silence.
TEST_F(Command, RepliesCountOnlyFromTheAddressAsked) {
  // The fake unit does answer, from the other unit's address.
  units.enable(5, "gen=1 reply_from=9");
  units.enable(9, "silent=1");
  ASSERT_EQ(raw_reply_sender(fakeunit::unit_ip(5), 4800, {1, 0, 0, 8, 0, 0, 0, 0}), fakeunit::unit_ip(9));

  const struct {
    const char* settings;
    int result;
  } table[] = {
      {"gen=1 reply_from=9", -2},  // the right answer from another host
      {"gen=1 status=3", -2},      // a first-generation reply with a status is skipped
      {"gen=2", -2},               // second generation does not serve command 1
      {"gen=1", 1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.settings);
    units.reset();
    units.enable(5, row.settings);
    units.enable(9, "silent=1");
    const int index = attach(5);
    ASSERT_EQ(dsc_LibSetTimeout(index, 200, 2), 1);
    DSINFO d = addressed(5);
    EXPECT_EQ(dsc_GetDSINFO(index, &d), row.result);
    dsc_Detach(index);
  }
}

struct ProgressCall {
  uint32_t code, phase, percent;
  DSC_CONTEXT context;
};
std::vector<ProgressCall>* g_calls = nullptr;
int g_cancel_at = 0;

// Logs every call and returns 0, meaning cancel, on the g_cancel_at-th call; a g_cancel_at of 0
// never cancels.
int __stdcall progress(uint32_t code, uint32_t phase, uint32_t percent, DSC_CONTEXT context) {
  g_calls->push_back({code, phase, percent, context});
  return int(g_calls->size()) == g_cancel_at ? 0 : 1;
}

TEST_F(Command, ProgressCallbackIsPolledWhileWaitingAndCancels) {
  units.enable(6, "silent=1");
  std::vector<ProgressCall> calls;
  g_calls = &calls;
  const int index = attach(6);
  ASSERT_EQ(dsc_LibSetTimeout(index, 300, 1), 1);
  ASSERT_EQ(dsc_LibSetProc(index, progress, DSC_CONTEXT(0x5A5A)), 1);

  g_cancel_at = 0;
  DSINFO d = addressed(6);
  EXPECT_EQ(dsc_GetDSINFO(index, &d), -2);
  EXPECT_GE(calls.size(), 3u);  // about every 10 ms of a 300 ms wait
  for (const ProgressCall& c : calls) {
    EXPECT_EQ(c.code, 1u);
    EXPECT_EQ(c.phase, 0u);
    EXPECT_EQ(c.percent, 0u);
    EXPECT_EQ(c.context, DSC_CONTEXT(0x5A5A));
  }

  calls.clear();
  // Cancelling on the first poll must end a 20 s, 5-try wait early with -4 after exactly one
  // callback.
  g_cancel_at = 1;
  ASSERT_EQ(dsc_LibSetTimeout(index, 20000, 5), 1);
  const DWORD start = GetTickCount();
  EXPECT_EQ(dsc_GetDSINFO(index, &d), -4);
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_EQ(calls.size(), 1u);
  g_calls = nullptr;
}

bool host_route_to(uint32_t ip) {
  ULONG size = 0;
  GetIpForwardTable(nullptr, &size, FALSE);
  std::vector<unsigned char> buffer(size + 1024);
  size = ULONG(buffer.size());
  auto* t = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  if (GetIpForwardTable(t, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < t->dwNumEntries; ++i)
    if (t->table[i].dwForwardDest == ip && t->table[i].dwForwardMask == 0xFFFFFFFFu) return true;
  return false;
}


// A unit found by broadcast lacks DSINFO_DIRECTED. GetDSINFO must still reach it and leave no host
// route to it in the system table.
TEST_F(Command, AUnitFoundByBroadcastIsReachedThroughTheAidAndLeavesNoRoute) {
  units.enable(12, "gen=1 apid=0x0C0C0C0C hwid=0x0102");
  DSINFO found[4];
  ASSERT_EQ(dsc_EnumSearch_ex(0, nullptr, found, 4), 1);
  ASSERT_EQ(found[0].flags & DSINFO_DIRECTED, 0);
  int index = -1;
  ASSERT_EQ(dsc_Attach(&found[0], &index), 1);
  DSINFO d = found[0];
  EXPECT_EQ(dsc_GetDSINFO(index, &d), 1);
  EXPECT_EQ(d.APID, htonl(0x0C0C0C0C));
  EXPECT_FALSE(host_route_to(fakeunit::unit_ip(12)));
}

}  // namespace
