// The library against units on loopback addresses: the open sequence, the command
// table, handles and limits, data transfer, keep-alive and reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "netserial.h"
#include "test_unit.h"
#include "vantrel.h"

using netserial::library;
using Bytes = TestUnit::Bytes;

namespace {

// The four frames every open sends on the command channel, in this order; the first equals the
// request that osio_ioctl(h, 8, 3) sends and the last the one sent after DTR on and RTS on in the
// command table below.
const std::vector<Bytes> kOpenSequence = {{16, 2, 8, 3}, {17, 4, 0, 0, 0, 0}, {24, 2, 0x11, 0x13}, {18, 2, 1, 1}};

class Vantrel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before osio_init so that the library reaches the registered test units instead of
    // real ones.
    netserial::set_unit_services(test_unit_services());
    ASSERT_EQ(osio_init(), 0);
    unit_ = std::make_unique<TestUnit>("127.0.0.1");
    register_test_unit(unit_.get());
  }
  void TearDown() override {
    // Handles still open after a failed assertion are closed here, before osio_end, so one broken
    // test does not leave connections behind for the next.
    for (int32_t h : handles_) osio_close(h);
    EXPECT_EQ(osio_end(), 0);
    unregister_test_unit(unit_.get());
    unit_.reset();
  }
  // Only nonnegative results are handles and are kept for TearDown; negative results are error
  // codes and are returned as they are.
  int32_t open(int port = 1, int timeout = 1500) {
    int32_t h = osio_open(unit_->address().c_str(), port, timeout);
    if (h >= 0) handles_.push_back(h);
    return h;
  }
  void close(int32_t h) {
    EXPECT_EQ(osio_close(h), 0);
    // Dropping the handle stops TearDown from closing it a second time.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  }
  // Opens port 1 and forgets the open sequence.
  int32_t open_quiet(int port = 1, int timeout = 1500) {
    int32_t h = open(port, timeout);
    EXPECT_GE(h, 0);
    // Waiting for all four open frames before clearing keeps a late open frame out of the log that
    // the test inspects next.
    EXPECT_TRUE(unit_->wait_log(kOpenSequence.size()));
    unit_->clear_log();
    return h;
  }
  std::unique_ptr<TestUnit> unit_;
  std::vector<int32_t> handles_;
};

}  // namespace

TEST_F(Vantrel, OpenSendsDefaultsInOrderAndCloseDropsTheLines) {
  int32_t h = open(3);
  ASSERT_GE(h, 0);
  // Handle fields as these tests use them: the low byte is the port index (port 3 gives 2), bits 8
  // to 15 are the connection slot (0 for the first connection), and the rest is shared by handles
  // of the same server and port.
  EXPECT_EQ(h & 0xFF, 2) << "port index is the port number minus 1";
  EXPECT_EQ((h >> 8) & 0xFF, 0);
  ASSERT_TRUE(unit_->wait_log(4));
  EXPECT_EQ(unit_->log(), kOpenSequence);
  unit_->clear_log();
  close(h);
  ASSERT_TRUE(unit_->wait_log(1));
  // Closing sends one frame, the same one the table's "RTS off" case sends after "DTR off", so
  // both lines are dropped.
  EXPECT_EQ(unit_->log(), (std::vector<Bytes>{{18, 2, 0, 0}}));
  // Polls for up to 200 × 20 ms = 4 s, because the unit sees the peer close only after the
  // library's sockets are shut.
  for (int i = 0; i < 200 && unit_->closed_by_peer() < 2; ++i) Sleep(20);
  EXPECT_EQ(unit_->closed_by_peer(), 2) << "both sockets closed";
  EXPECT_EQ(library().count.load(), 0) << "the last close frees the entry";
}

TEST_F(Vantrel, OpenKeepsTheStoredModeForTheNextConnection) {
  int32_t h = open_quiet();
  ASSERT_EQ(osio_ioctl(h, 16, 7), 0);
  int32_t second = open();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(unit_->wait_log(5));
  // Index 0 is the ioctl's own request; index 1 is the first frame of the second open, which
  // carries mode 7 instead of the 3 in kOpenSequence.
  EXPECT_EQ(unit_->log()[1], (Bytes{16, 2, 8, 7})) << "the second open sends the kept mode";
}

// Each case installs its reply (keyed by the request's first byte) when one is given, then checks
// the result and that exactly one request reached the unit; for example, 115200 is 0x0001C200 and
// goes out low byte first as 00 C2 01 00.
TEST_F(Vantrel, CommandsSendTheirRequestAndCheckTheirReply) {
  int32_t h = open_quiet();
  struct Case {
    const char* what;
    int32_t (*call)(int32_t);
    Bytes reply;  // empty: the unit's default
    Bytes request;
    int32_t result;
  };
  const Case cases[] = {
      {"flow 5", [](int32_t x) { return osio_flowctrl(x, 5); }, {}, {17, 4, 1, 0, 1, 0}, 0},
      {"baud 115200", [](int32_t x) { return osio_baud(x, 115200); }, {}, {23, 4, 0x00, 0xC2, 0x01, 0x00}, 0},
      {"ioctl 8", [](int32_t x) { return osio_ioctl(x, 8, 3); }, {}, {16, 2, 8, 3}, 0},
      {"lstatus", osio_lstatus, {19, 3, 1, 0, 1}, {19, 0}, 10},
      {"lstatus wrong form", osio_lstatus, {19, 2, 1, 0, 1}, {19, 0}, -202},
      {"flush", [](int32_t x) { return osio_flush(x, 2); }, {}, {20, 1, 2}, 0},
      {"in queue", osio_iqueue, {21, 2, 0x02, 0x01}, {21, 0}, 0x01020000},
      {"out queue unsigned", osio_oqueue, {22, 2, 0x80, 0x01}, {22, 0}, 0x0180},
      {"break count unsigned", osio_breakcount, {55, 2, 0x01, 0x90}, {55, 0}, 0x0190},
      {"data status", osio_data_status, {56, 0, 0xFE, 0}, {56, 0}, -2},
      {"break on", osio_break_on, {33, 'O', 'K'}, {33, 0}, 0},
      {"break on refused", osio_break_on, {33, 78, 79}, {33, 0}, -202},
      {"break off refused", osio_break_off, {34, 'N', 'O'}, {34, 0}, -202},
      {"characters", [](int32_t x) { return osio_xonxoff_chars(x, 1, 2); }, {}, {24, 2, 1, 2}, 0},
      {"xoff", osio_set_xoff, {}, {52, 0}, 0},
      {"xon", osio_set_xon, {}, {51, 0}, 0},
      {"DTR off", [](int32_t x) { return osio_DTR(x, 0); }, {}, {18, 2, 0, 1}, 0},
      {"RTS off", [](int32_t x) { return osio_RTS(x, 0); }, {}, {18, 2, 0, 0}, 0},
      {"DTR on", [](int32_t x) { return osio_DTR(x, 1); }, {}, {18, 2, 1, 0}, 0},
      {"RTS on", [](int32_t x) { return osio_RTS(x, 1); }, {}, {18, 2, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    unit_->clear_log();
    // An empty reply keeps the unit's default answer for that command code.
    if (!c.reply.empty()) unit_->set_reply(c.request[0], c.reply);
    EXPECT_EQ(c.call(h), c.result) << c.what;
    ASSERT_TRUE(unit_->wait_log(1)) << c.what;
    // A single frame per command: a command never sends a second request or repeats one.
    EXPECT_EQ(unit_->log(), std::vector<Bytes>{c.request}) << c.what;
  }
}

TEST_F(Vantrel, KeptSettingsFollowSuccessfulCommandsOnly) {
  int32_t h = open_quiet();
  netserial::PortRecord& port = library().servers[0].ports[0];
  // After an open the kept rate is 38400; baud index 16 then keeps 115200, and mode 5 is kept
  // alongside it.
  EXPECT_EQ(port.rate, 38400u);
  ASSERT_EQ(osio_ioctl(h, 16, 5), 0);
  EXPECT_EQ(port.rate, 115200u);
  EXPECT_EQ(port.mode, 5);
  ASSERT_EQ(osio_ioctl(h, 2, 5), 0);
  EXPECT_EQ(port.rate, 115200u) << "device code 16 has no kept rate";
  ASSERT_EQ(osio_set_xoff(h), 0);
  EXPECT_EQ(port.xoff_state, 1);
  // With a silent unit the command times out with -203 and the kept rate stays 115200, so kept
  // settings are written only after a reply.
  unit_->set_silent(true);
  EXPECT_EQ(osio_baud(h, 9600), -203);
  EXPECT_EQ(port.rate, 115200u);
}

// Every case must return -2 locally; the 200 ms sleep gives any frame sent by mistake time to
// reach the unit before the log is checked.
TEST_F(Vantrel, ArgumentsOutOfRangeSendNothing) {
  int32_t h = open_quiet();
  struct Case {
    const char* what;
    int32_t (*call)(int32_t);
  };
  const Case cases[] = {
      {"baud index 20", [](int32_t x) { return osio_ioctl(x, 20, 3); }},
      {"baud index -1", [](int32_t x) { return osio_ioctl(x, -1, 3); }},
      {"mode 40", [](int32_t x) { return osio_ioctl(x, 8, 40); }},
      {"flow 16", [](int32_t x) { return osio_flowctrl(x, 16); }},
      {"lctrl 4", [](int32_t x) { return osio_lctrl(x, 4); }},
      {"DTR 2", [](int32_t x) { return osio_DTR(x, 2); }},
      {"flush 3", [](int32_t x) { return osio_flush(x, 3); }},
      {"baud above 921600", [](int32_t x) { return osio_baud(x, 921601); }},
      {"baud negative", [](int32_t x) { return osio_baud(x, -1); }},
      {"break negative", [](int32_t x) { return osio_break(x, -1); }},
      {"read null", [](int32_t x) { return osio_read(x, nullptr, 1); }},
      {"read negative", [](int32_t x) { char b[1]; return osio_read(x, b, -1); }},
      {"write null", [](int32_t x) { return osio_write(x, nullptr, 1); }},
      {"reset port null password", [](int32_t x) { return osio_resetport(x, nullptr); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(h), -2) << c.what;
  Sleep(200);
  EXPECT_TRUE(unit_->log().empty());
}

TEST_F(Vantrel, BadPortOrAddressGivesMinus2WithoutAsking) {
  // Ports 1 to 16 are valid, so 0, 17 and -1 are refused; the address strings cover a short form,
  // an octet above 255, a trailing space, text and null.
  for (int port : {0, 17, -1}) EXPECT_EQ(osio_open(unit_->address().c_str(), port, 500), -2) << port;
  for (const char* text : {"", "10.77.1", "10.77.0.256", "1.2.3.4 ", "not an address", static_cast<const char*>(nullptr)})
    EXPECT_EQ(osio_open(text, 1, 500), -2) << (text ? text : "null");
  // Zero queries shows that refusals happen before any unit is asked.
  EXPECT_EQ(unit_->queries.load(), 0);
  EXPECT_EQ(osio_checkalive("0.0.0.0", 100), -2);
  EXPECT_EQ(osio_resetserver("bad", "pw"), -2);
  EXPECT_EQ(osio_resetserver(unit_->address().c_str(), nullptr), -2);
}

// With a limit of 2 per port, the third open on port 1 fails with -204 while port 2 still opens,
// and a slot freed by close is handed out again.
TEST_F(Vantrel, HandlesNameFreeSlotsUpToTheLimit) {
  unit_->connection_limit = 2;
  int32_t a = open(), b = open();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE((a >> 8) & 0xFF, (b >> 8) & 0xFF);
  EXPECT_EQ(a & ~0xFF00, b & ~0xFF00) << "same server and port";
  EXPECT_EQ(open(), -204);
  EXPECT_EQ(unit_->queries.load(), 1) << "the unit is asked once per entry";
  EXPECT_GE(open(2), 0) << "the limit is per port";
  close(a);
  int32_t c = open();
  EXPECT_EQ((c >> 8) & 0xFF, (a >> 8) & 0xFF) << "a closed slot is taken again";
}

TEST_F(Vantrel, ConnectionLimitIsCappedAtTheTableSlots) {
  unit_->connection_limit = 20;
  // The unit offers 20 connections, but each port has 8 slots, so the ninth open fails; slot value
  // 8 is also among the invalid handles below.
  for (int i = 0; i < 8; ++i) ASSERT_GE(open(1, 3000), 0) << i;
  EXPECT_EQ(open(), -204);
}

TEST_F(Vantrel, LastCloseFreesTheEntryAndTheNextOpenAsksAgain) {
  int32_t h = open();
  ASSERT_GE(h, 0);
  close(h);
  EXPECT_EQ(osio_close(h), -1) << "the handle is gone with its entry";
  ASSERT_GE(open(), 0);
  // The first open asked the unit, the last close freed its entry, and the reopen asked again: 2
  // queries.
  EXPECT_EQ(unit_->queries.load(), 2);
}

TEST_F(Vantrel, InvalidHandleFieldsGiveMinus1) {
  int32_t h = open_quiet();
  // Slot 8 and slot 0xFF lie past the slot table, port index 16 lies past the 16 ports, h + (1 <<
  // 16) names another entry, and -1 and INT32_MIN are negative.
  const int32_t bad[] = {-1, h | (8 << 8), (h & ~0xFF) | 16, h + (1 << 16), h | (0xFF << 8), INT32_MIN};
  for (int32_t b : bad) {
    EXPECT_EQ(osio_lstatus(b), -1) << std::hex << b;
    EXPECT_EQ(osio_close(b), -1) << std::hex << b;
    EXPECT_EQ(osio_write(b, "x", 1), -1) << std::hex << b;
    EXPECT_EQ(osio_SetReadTimeouts(b, 0), -1) << std::hex << b;
    EXPECT_EQ(osio_resetport(b, "pw"), -1) << std::hex << b;
  }
  // An invalid handle is refused before anything is sent.
  EXPECT_TRUE(unit_->log().empty());
}

namespace {
// The command port of a TestUnit that is destroyed at the end of the statement that reads it, so
// nothing listens there.
uint16_t g_dead_port;
// Reports the dead port as every command and data port, with a limit of 2, and claims success so
// that the open goes on to connect.
int32_t query_dead_ports(uint32_t, netserial::UnitPorts* out) {
  for (int i = 0; i < netserial::kPorts; ++i) out->command_port[i] = out->data_port[i] = g_dead_port;
  out->connection_limit = 2;
  return netserial::kOk;
}
}  // namespace

TEST_F(Vantrel, FailedOpenLeavesNoEntryInUse) {
  // A unit that answers the port query but whose port listener is gone.
  g_dead_port = std::make_unique<TestUnit>("127.0.0.4")->command_port();
  netserial::UnitServices services = test_unit_services();
  services.query_ports = query_dead_ports;
  netserial::set_unit_services(services);
  // The open fails with -200 after its 50 ms time-out, and the entry's count and in_use must both
  // fall back to 0.
  EXPECT_EQ(osio_open("127.0.0.4", 1, 50), -200);
  EXPECT_EQ(library().count.load(), 0);
  EXPECT_EQ(library().servers[0].in_use.load(), 0);
  netserial::set_unit_services(test_unit_services());
  EXPECT_GE(open(), 0) << "the freed entry is taken again";
  EXPECT_EQ(library().count.load(), 1);
}

namespace {
// A unit at 127.0.0.5 whose port query holds the table lock until the test lets it end.
HANDLE g_query_entered, g_query_release;
int32_t query_held(uint32_t ip, netserial::UnitPorts* out) {
  if (ip != inet_addr("127.0.0.5")) return test_unit_services().query_ports(ip, out);
  SetEvent(g_query_entered);
  WaitForSingleObject(g_query_release, 30000);
  return netserial::kUnitNotFound;
}
}  // namespace

TEST_F(Vantrel, TheLastCloseSucceedsWhileAnotherOpenHoldsTheTable) {
  int32_t h = open_quiet();
  g_query_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_query_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  netserial::UnitServices services = test_unit_services();
  services.query_ports = query_held;
  netserial::set_unit_services(services);
  std::atomic<int32_t> opened{0};
  // This open blocks inside query_held until the main thread sets g_query_release.
  std::thread opener([&] { opened = osio_open("127.0.0.5", 1, 300); });
  ASSERT_EQ(WaitForSingleObject(g_query_entered, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(osio_close(h), 0) << "the connection is closed and its entry freed: that is success";
  // The handle is already closed, so TearDown must not close it again.
  handles_.clear();
  SetEvent(g_query_release);
  opener.join();
  // kUnitNotFound from the held query becomes -102 from osio_open.
  EXPECT_EQ(opened.load(), -102);
  netserial::set_unit_services(test_unit_services());
  EXPECT_EQ(osio_close(h), -1) << "the handle went with its entry";
  EXPECT_EQ(library().servers[0].in_use.load(), 0);
  ASSERT_TRUE(unit_->wait_log(1));
  // The close still sent the frame that drops both lines, even though the table was held.
  EXPECT_EQ(unit_->log().back(), (Bytes{18, 2, 0, 0}));
  EXPECT_GE(open(), 0) << "the free entry is taken again";
  CloseHandle(g_query_entered);
  CloseHandle(g_query_release);
}

TEST_F(Vantrel, RepliesInPiecesAreReadWhole) {
  int32_t h = open_quiet();
  // The unit sends each reply in several pieces; the status must still read 10, as the whole reply
  // does in the command table.
  unit_->set_split(true);
  unit_->set_reply(19, {19, 3, 1, 0, 1});
  EXPECT_EQ(osio_lstatus(h), 10);
  // A following command with the default reply shows that no piece of the split reply was left
  // behind.
  EXPECT_EQ(osio_iqueue(h), 0);
}

TEST_F(Vantrel, LocksAreReleasedAfterFailures) {
  // A 300 ms time-out makes the silent command fail quickly.
  int32_t h = open_quiet(1, 300);
  unit_->set_silent(true);
  EXPECT_EQ(osio_lstatus(h), -203);
  unit_->set_silent(false);
  EXPECT_EQ(osio_flush(h, 0), 0) << "the command lock was released";
  char buf[4];
  EXPECT_EQ(osio_read(h, nullptr, 4), -2);
  // With the default read time-out the read returns 0 at once, so any result other than a hang
  // shows that the lock was free.
  EXPECT_EQ(osio_read(h, buf, 4), 0) << "the data lock was released";
}

namespace {

// Bytes waiting in a socket of the library.
bool wait_pending(SOCKET s, u_long n) {
  // Polls FIONREAD for up to 500 × 10 ms = 5 s until at least n bytes are waiting.
  for (int i = 0; i < 500; ++i) {
    u_long waiting = 0;
    if (ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting >= n) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

TEST_F(Vantrel, ALateReplyNeverAnswersTheNextCommand) {
  int32_t h = open_quiet(1, 300);
  // The command socket of slot 0, which h uses because it is the first connection on port 1.
  const SOCKET channel = library().servers[0].ports[0].command_socket[0];
  struct Case {
    const char* what;
    int32_t (*late)(int32_t);
    Bytes late_reply;  // its first byte is the late command's code
    int32_t (*next)(int32_t);
    uint8_t next_code;
    Bytes next_reply;
    int32_t want;
  };
  const Case cases[] = {
      {"a queue read after a queue read", osio_oqueue, {22, 2, 0x34, 0x12}, osio_oqueue, 22, {22, 2, 5, 0}, 5},
      {"a status after a status", osio_lstatus, {19, 3, 1, 1, 1}, osio_lstatus, 19, {19, 3, 0, 0, 1}, 8},
      {"a break after a setting", [](int32_t x) { return osio_flush(x, 0); }, {20, 'O', 'K'}, osio_break_on, 33,
       {33, 'O', 'K'}, 0},
      {"a short reply after a status", osio_lstatus, {19, 3, 1, 1, 1}, osio_set_xoff, 52, {52}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t late_code = c.late_reply[0];
    unit_->set_reply(late_code, c.late_reply);
    unit_->hold_replies(late_code);
    // The unit holds the reply, so the command times out; the reply is released only afterwards.
    EXPECT_EQ(c.late(h), -203);
    unit_->hold_replies(0);
    unit_->release_held();
    // The late bytes must already be in the library's socket before the next command, or the case
    // would not test a reply that arrives late.
    ASSERT_TRUE(wait_pending(channel, static_cast<u_long>(c.late_reply.size()))) << "the late reply has arrived";
    unit_->set_reply(c.next_code, c.next_reply);
    // For example, the held 0x1234 queue length must not be returned; the next read must give its
    // own 5.
    EXPECT_EQ(c.next(h), c.want);
    EXPECT_EQ(osio_iqueue(h), 0) << "and the exchanges stay in step";
  }
}

// Setting commands accept a reply of any length, even a lone 0, while commands that read a value
// or check for a confirmation need the whole reply; no reply at all is -203 in both kinds.
TEST_F(Vantrel, AShortReplyAnswersOnlyACommandWhoseReplyIsNotChecked) {
  int32_t h = open_quiet(1, 300);
  struct Case {
    const char* what;
    int32_t (*call)(int32_t);
    uint8_t code;
    Bytes reply;
    int32_t result;
  };
  const Case cases[] = {
      {"line settings", [](int32_t x) { return osio_ioctl(x, 16, 5); }, 16, {16}, 0},
      {"flow control", [](int32_t x) { return osio_flowctrl(x, 3); }, 17, {0}, 0},
      {"line control", [](int32_t x) { return osio_lctrl(x, 1); }, 18, {18, 'O'}, 0},
      {"flush", [](int32_t x) { return osio_flush(x, 1); }, 20, {20}, 0},
      {"rate", [](int32_t x) { return osio_baud(x, 9600); }, 23, {23}, 0},
      {"characters", [](int32_t x) { return osio_xonxoff_chars(x, 1, 2); }, 24, {24}, 0},
      {"xon", osio_set_xon, 51, {51}, 0},
      {"xoff", osio_set_xoff, 52, {52}, 0},
      {"no reply at all", [](int32_t x) { return osio_flush(x, 2); }, 20, {}, -203},
      {"status", osio_lstatus, 19, {19, 3, 1, 1}, -203},
      {"input queue", osio_iqueue, 21, {21, 2, 1}, -203},
      {"break on", osio_break_on, 33, {33, 'O'}, -203},
      {"break count", osio_breakcount, 55, {55}, -203},
      {"data status", osio_data_status, 56, {56, 0, 1}, -203},
  };
  for (const Case& c : cases) {
    unit_->set_reply(c.code, c.reply);
    EXPECT_EQ(c.call(h), c.result) << c.what;
  }
  // The settings are kept even though their replies were short: rate 9600, mode 5 and flow 3;
  // xoff_state is 1 because xoff ran after xon.
  netserial::PortRecord& port = library().servers[0].ports[0];
  EXPECT_EQ(port.rate, 9600u);
  EXPECT_EQ(port.mode, 5);
  EXPECT_EQ(port.flow, 3);
  EXPECT_EQ(port.xon, 1);
  EXPECT_EQ(port.xoff_state, 1);
}

TEST_F(Vantrel, CommandTimeoutIsTheOpenTimeout) {
  int32_t h = open_quiet(1, 1500);
  unit_->set_silent(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(osio_lstatus(h), -203);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // A silent unit makes the command wait for the open's 1500 ms; 100 ms of slack allows for timer
  // granularity.
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 10000);
}

TEST_F(Vantrel, DataFlowsThroughTheDataChannel) {
  int32_t h = open_quiet();
  char buf[16];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(osio_read(h, buf, 10), 0) << "read time-out -1 does not wait";
  ASSERT_EQ(osio_SetReadTimeouts(h, 5000), 0);
  // The test unit sends written data back on the data channel, which the reads below expect.
  ASSERT_EQ(osio_write(h, "0123456789abc", 13), 13);
  int got = 0;
  // The echo may arrive in pieces, so the loop reads until all 10 bytes are there, and each call
  // must return at least one byte.
  while (got < 10) {
    int n = osio_read(h, buf + got, 10 - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(buf[10], 'z') << "nothing written past the buffer";
  char small[8] = {};
  int n = osio_read(h, small, 8);
  // Only 3 of the 13 bytes remain, so a request for 8 returns 3.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(small, 4), std::string("abc\0", 4)) << "a short read ends with a NUL";
  EXPECT_TRUE(unit_->log().empty()) << "data never goes to the command channel";
}

// Read time-out 0 blocks the read without limit; commands on another connection still run, but a
// write on that connection waits for the data lock the read holds.
TEST_F(Vantrel, ReadWithoutLimitHoldsTheDataLockButNotCommands) {
  int32_t h = open_quiet();
  int32_t other = open();
  ASSERT_GE(other, 0);
  ASSERT_EQ(osio_SetReadTimeouts(h, 0), 0);
  std::atomic<int> read_result{-999};
  std::thread reader([&] {
    char b[4];
    read_result = osio_read(h, b, 4);
  });
  Sleep(300);
  // The default status reply gives 11 here.
  EXPECT_EQ(osio_lstatus(other), 11) << "commands run beside the read";
  std::atomic<int> write_result{-999};
  std::thread writer([&] { write_result = osio_write(other, "ab", 2); });
  Sleep(300);
  EXPECT_EQ(write_result.load(), -999) << "the write waits for the read's data lock";
  // Closing the reading connection wakes the read; then the write goes.
  close(h);
  reader.join();
  writer.join();
  // The read woken by the close returns 0, and only then does the write complete with 2.
  EXPECT_EQ(read_result.load(), 0);
  EXPECT_EQ(write_result.load(), 2);
}
