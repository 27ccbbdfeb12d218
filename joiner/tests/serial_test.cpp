// Serial control requests on a joined port: the signal-status member answers the get
// requests, set requests are broadcast, GET_COMMSTATUS sums, event waits span the members.
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace glemora_test {
namespace {

using pelvinsim::Behaviour;

// Fixture for the tests below; each test calls open_three first and checks the returned port for
// null before using it.
class SerialTest : public JoinerTest {
 protected:
  // COM5 with three members; member 2 ignores purges that clear buffers.
  serialfront::ComPort* open_three() {
    // Three default members in slots 0 to 2. None is marked as the signal-status member, yet slot
    // 0 answers the get requests here, as GetRequestsDescribeTheSignalStatusMemberOnly checks.
    std::vector<MemberSetup> members(3);
    // Slot 2 gets purge masks with the RXCLEAR and TXCLEAR bits taken out.
    // PurgeRespectsTheIgnoreFlag depends on this.
    members[2].ignore_rxtx_clear = true;
    store_joined_port(5, members);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void. If loading fails, open_port still runs, and the caller's ASSERT_NE on the port stops
    // the test.
    EXPECT_EQ(load_joiner(), STATUS_SUCCESS);
    return open_port(5);
  }
};

TEST_F(SerialTest, SetCommMaskReachesTheSignalStatusMemberWholeAndTheOthersFiltered) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  // Mixes a data event with two modem events, so the test can see which bits each member keeps.
  const ULONG mask = SERIAL_EV_RXCHAR | SERIAL_EV_CTS | SERIAL_EV_DSR;
  ASSERT_EQ(port->set_mask(mask), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 0).wait_mask(), mask);
  // The other members keep only EV_RXCHAR; the modem bits are filtered off, because only slot 0's
  // modem lines count for the port.
  EXPECT_EQ(member(5, 1).wait_mask(), static_cast<ULONG>(SERIAL_EV_RXCHAR));
  EXPECT_EQ(member(5, 2).wait_mask(), static_cast<ULONG>(SERIAL_EV_RXCHAR));

  // EV_RXCHAR from whichever member receives data first; modem events from slot 0 only.
  auto wait = port->begin_wait_event();
  // Waits until member 2's WAIT_ON_MASK is pending, so the fed byte completes a wait that is
  // already out instead of arriving before one is issued.
  ASSERT_TRUE(member(5, 2).wait_until([&] { return member(5, 2).wait_pending(); }));
  member(5, 2).feed(text("z"));
  ASSERT_TRUE(wait->wait(10000));
  EXPECT_EQ(wait->result().status, STATUS_SUCCESS);
  // Only EV_RXCHAR comes back, even though three members were asked to wait.
  EXPECT_EQ(serialfront::ComPort::events_of(wait->result()), static_cast<ULONG>(SERIAL_EV_RXCHAR));
  wait = port->begin_wait_event();
  ASSERT_TRUE(member(5, 0).wait_until([&] { return member(5, 0).wait_pending(); }));
  // A CTS change on slot 0 becomes EV_CTS on the port, since slot 0 carries the modem events.
  member(5, 0).set_modem_status(SERIAL_CTS_STATE);
  ASSERT_TRUE(wait->wait(10000));
  EXPECT_EQ(serialfront::ComPort::events_of(wait->result()), static_cast<ULONG>(SERIAL_EV_CTS));

  // A mask of EV_CTS alone reaches the others as 0, and they are not asked to wait.
  ASSERT_EQ(port->set_mask(SERIAL_EV_CTS), STATUS_SUCCESS);
  // EV_CTS with its modem bits filtered off leaves 0 for member 1, and the zero mask is still sent
  // to it, as the next line shows.
  EXPECT_EQ(member(5, 1).wait_mask(), 0u);
  EXPECT_EQ(member(5, 1).ioctls(IOCTL_SERIAL_SET_WAIT_MASK).back().input, serialfront::bytes_of(ULONG{0}));
  // Member 1 still has a wait pending from the earlier EV_RXCHAR mask; cancelling it lets the
  // count below show only waits issued after the mask change.
  member(5, 1).cancel_everything();  // ends its wait of the EV_RXCHAR mask
  ASSERT_TRUE(member(5, 1).wait_until([&] { return !member(5, 1).wait_pending(); }));
  size_t before = member(5, 1).ioctls(IOCTL_SERIAL_WAIT_ON_MASK).size();
  wait = port->begin_wait_event();
  ASSERT_TRUE(member(5, 0).wait_until([&] { return member(5, 0).wait_pending(); }));
  // No new WAIT_ON_MASK reached member 1, because its mask is 0.
  EXPECT_EQ(member(5, 1).ioctls(IOCTL_SERIAL_WAIT_ON_MASK).size(), before);
}

// While one wait is outstanding, a second one is refused. A member event that arrives after the
// port's wait has completed is kept and returned by the next wait at once.
TEST_F(SerialTest, ASecondWaitIsRefusedAndPendingEventsReturnAtOnce) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->set_mask(SERIAL_EV_RXCHAR), STATUS_SUCCESS);
  auto held = port->begin_wait_event();
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).wait_pending(); }));
  ULONG events = 0;
  EXPECT_EQ(port->wait_event(&events), STATUS_INVALID_PARAMETER);

  member(5, 0).feed(text("a"));
  ASSERT_TRUE(held->wait(10000));
  EXPECT_EQ(serialfront::ComPort::events_of(held->result()), static_cast<ULONG>(SERIAL_EV_RXCHAR));
  // Member 1's wait is still out; what it reports now is kept for the next wait.
  member(5, 1).feed(text("b"));
  // Lets member 1's wait complete, so its event is recorded before the next wait_event asks for
  // it.
  ASSERT_TRUE(member(5, 1).wait_until([&] { return !member(5, 1).wait_pending(); }));
  EXPECT_EQ(port->wait_event(&events), STATUS_SUCCESS);
  EXPECT_EQ(events, static_cast<ULONG>(SERIAL_EV_RXCHAR));
}

// With no mask set, a wait goes to no member. It stays pending until close, then ends as
// STATUS_CANCELLED.
TEST_F(SerialTest, AWaitBeforeAnyMaskIsHeldUntilCleanup) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  auto wait = port->begin_wait_event();
  // The 100 ms timeout is expected to expire, because nothing can complete the wait.
  EXPECT_FALSE(wait->wait(100));
  for (uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(member(5, s).ioctls(IOCTL_SERIAL_WAIT_ON_MASK).empty());
  close_port(port);
  ASSERT_TRUE(wait->wait(10000));
  EXPECT_EQ(wait->result().status, STATUS_CANCELLED);
}

TEST_F(SerialTest, PurgeRespectsTheIgnoreFlag) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  const ULONG clear = SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR;
  ASSERT_EQ(port->purge(clear), STATUS_SUCCESS);
  ASSERT_EQ(port->purge(clear | SERIAL_PURGE_RXABORT), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 0).purges(), (std::vector<ULONG>{clear, clear | SERIAL_PURGE_RXABORT}));
  EXPECT_EQ(member(5, 1).purges(), (std::vector<ULONG>{clear, clear | SERIAL_PURGE_RXABORT}));
  // Slot 2 still gets each purge, with the clear bits removed: clear becomes 0, and clear plus
  // RXABORT becomes RXABORT alone.
  EXPECT_EQ(member(5, 2).purges(), (std::vector<ULONG>{0, SERIAL_PURGE_RXABORT}));
}

// The input-queue counts of all members are added up: 10 + 20 + 30 = 60. The output queue is 7,
// reported by member 2 alone, and the framing error comes from member 1 alone.
TEST_F(SerialTest, ClearCommErrorSumsTheMembersQueues) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  member(5, 0).feed(std::vector<uint8_t>(10, 1));
  member(5, 1).feed(std::vector<uint8_t>(20, 1));
  member(5, 2).feed(std::vector<uint8_t>(30, 1));
  member(5, 1).set_errors(SERIAL_ERROR_FRAMING);
  member(5, 2).set_out_queue(7);
  ULONG errors = 0;
  SERIAL_STATUS status{};
  ASSERT_EQ(port->clear_error(&errors, &status), STATUS_SUCCESS);
  EXPECT_EQ(status.AmountInInQueue, 60u);
  EXPECT_EQ(status.AmountInOutQueue, 7u);
  EXPECT_EQ(errors, static_cast<ULONG>(SERIAL_ERROR_FRAMING));

  // The answer is the whole structure, with nothing but what the members said.
  kmsim::IoResult raw = port->ioctl(IOCTL_SERIAL_GET_COMMSTATUS, {}, 64);
  ASSERT_EQ(raw.status, STATUS_SUCCESS);
  ASSERT_EQ(raw.information, sizeof(SERIAL_STATUS));
  SERIAL_STATUS expected;
  // Zeroing the whole structure, padding included, lets the test compare bytes exactly.
  std::memset(&expected, 0, sizeof(expected));
  expected.AmountInInQueue = 60;
  expected.AmountInOutQueue = 7;
  EXPECT_EQ(raw.data, serialfront::bytes_of(expected));
}

// Get requests go to slot 0 only. Its CTS is the answer, and member 1's DSR and DCD are not merged
// in. Set requests still reach all three members.
TEST_F(SerialTest, GetRequestsDescribeTheSignalStatusMemberOnly) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  member(5, 0).set_modem_status(SERIAL_CTS_STATE);
  member(5, 1).set_modem_status(SERIAL_DSR_STATE | SERIAL_DCD_STATE);
  ULONG bits = 0;
  ASSERT_EQ(port->modem_status(&bits), STATUS_SUCCESS);
  EXPECT_EQ(bits, static_cast<ULONG>(SERIAL_CTS_STATE));
  ASSERT_EQ(port->set_baud(19200), STATUS_SUCCESS);
  for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(member(5, s).baud_rate().BaudRate, 19200u);
  serialfront::CommState state;
  ASSERT_EQ(port->get_state(&state), STATUS_SUCCESS);
  EXPECT_EQ(state.baud.BaudRate, 19200u);
  // Checks that neither get code reached member 1 or member 2.
  for (ULONG code : {IOCTL_SERIAL_GET_MODEMSTATUS, IOCTL_SERIAL_GET_BAUD_RATE}) {
    EXPECT_FALSE(member(5, 0).ioctls(code).empty());
    EXPECT_TRUE(member(5, 1).ioctls(code).empty());
    EXPECT_TRUE(member(5, 2).ioctls(code).empty());
  }
  // The signal-status member's failure is the port's answer.
  member(5, 0).script_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, Behaviour::fail(STATUS_INVALID_DEVICE_REQUEST));
  ULONG baud = 0;
  // Slot 0's failure status is returned unchanged, even though the other members could have
  // answered.
  EXPECT_EQ(port->get_baud(&baud), STATUS_INVALID_DEVICE_REQUEST);
}

// A set request succeeds if at least one member accepts it. Once all three fail, their
// STATUS_INVALID_PARAMETER becomes the port's result.
TEST_F(SerialTest, ABroadcastFailsOnlyWhenEveryMemberFails) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  member(5, 0).script_ioctl(IOCTL_SERIAL_SET_BAUD_RATE, Behaviour::fail(STATUS_INVALID_PARAMETER));
  member(5, 1).script_ioctl(IOCTL_SERIAL_SET_BAUD_RATE, Behaviour::fail(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(port->set_baud(12345), STATUS_SUCCESS) << "member 2 took it";
  member(5, 2).script_ioctl(IOCTL_SERIAL_SET_BAUD_RATE, Behaviour::fail(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(port->set_baud(12345), STATUS_INVALID_PARAMETER);
}

TEST_F(SerialTest, ABroadcastEndsOnceEveryMemberHasAnswered) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  // A slow member still gets the setting before the application goes on, so a read or a
  // wait that follows cannot overtake it.
  member(5, 2).script_ioctl(IOCTL_SERIAL_SET_TIMEOUTS, Behaviour::delay(300));
  immediate_reads(port);
  // Checked straight after immediate_reads returns, with no waiting, so the broadcast must have
  // sat out member 2's delay.
  EXPECT_EQ(member(5, 2).timeouts().ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(member(5, 2).pending_ioctls(), 0u);

}

// Removing slot 0 closes its handle. Get requests then fail with kDeviceNotReady, while set
// requests still reach slots 1 and 2.
TEST_F(SerialTest, TheSignalStatusMemberRemovedWhileThePortIsOpen) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  // Slot 0 holds port 1 of the store's unit, mapped to COM20.
  ASSERT_EQ(remove(member_record(5, 1, 20)), STATUS_SUCCESS);
  EXPECT_FALSE(member(5, 0).is_open()) << "its handle is closed with the slot";
  ULONG bits = 0;
  EXPECT_EQ(port->modem_status(&bits), kDeviceNotReady);
  EXPECT_EQ(port->set_baud(4800), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 1).baud_rate().BaudRate, 4800u);
  EXPECT_EQ(member(5, 2).baud_rate().BaudRate, 4800u);
}

// Each case is an ioctl whose input or output buffer is too short for its structure. Short input
// gives STATUS_INVALID_PARAMETER, and short output gives STATUS_BUFFER_TOO_SMALL.
TEST_F(SerialTest, ShortBuffersAreRefused) {
  serialfront::ComPort* port = open_three();
  ASSERT_NE(port, nullptr);
  struct Case {
    const char* what;
    ULONG code;
    size_t input;
    ULONG output;
    NTSTATUS status;
  } cases[] = {
      {"SET_TIMEOUTS of 19 bytes", IOCTL_SERIAL_SET_TIMEOUTS, 19, 0, STATUS_INVALID_PARAMETER},
      {"SET_WAIT_MASK of 3 bytes", IOCTL_SERIAL_SET_WAIT_MASK, 3, 0, STATUS_INVALID_PARAMETER},
      {"PURGE without a mask", IOCTL_SERIAL_PURGE, 0, 0, STATUS_INVALID_PARAMETER},
      {"SET_BAUD_RATE of 2 bytes", IOCTL_SERIAL_SET_BAUD_RATE, 2, 0, STATUS_INVALID_PARAMETER},
      {"SET_HANDFLOW of 15 bytes", IOCTL_SERIAL_SET_HANDFLOW, 15, 0, STATUS_INVALID_PARAMETER},
      {"WAIT_ON_MASK into 3 bytes", IOCTL_SERIAL_WAIT_ON_MASK, 0, 3, STATUS_BUFFER_TOO_SMALL},
      {"GET_COMMSTATUS into 19 bytes", IOCTL_SERIAL_GET_COMMSTATUS, 0, 19, STATUS_BUFFER_TOO_SMALL},
      {"GET_TIMEOUTS into 19 bytes", IOCTL_SERIAL_GET_TIMEOUTS, 0, 19, STATUS_BUFFER_TOO_SMALL},
      {"GET_BAUD_RATE into 3 bytes", IOCTL_SERIAL_GET_BAUD_RATE, 0, 3, STATUS_BUFFER_TOO_SMALL},
      {"GET_PROPERTIES into 10 bytes", IOCTL_SERIAL_GET_PROPERTIES, 0, 10, STATUS_BUFFER_TOO_SMALL},
      {"GET_MODEMSTATUS into nothing", IOCTL_SERIAL_GET_MODEMSTATUS, 0, 0, STATUS_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The input is filled with 0xFF, so only its length can be what gets it refused.
    kmsim::IoResult result = port->ioctl(c.code, std::vector<uint8_t>(c.input, 0xFF), c.output);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.information, 0u);
    // A refused request reaches no member, so the length check happens before forwarding.
    for (uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(member(5, s).ioctls(c.code).empty()) << s;
  }
}

}  // namespace
}  // namespace glemora_test
