// The virtual serial driver stand-in and the application front: the control device's
// requests, member devices, and the member port's serial behaviour through the front.
#include <pelvinsim.h>
#include <serial_front.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using pelvinsim::Behaviour;
using pelvinsim::Pelvin;
using pelvinsim::SerialPort;
using serialfront::ComPort;

std::vector<uint8_t> member_request(uint32_t joined, uint32_t slot, uint32_t com = 12, uint32_t port = 3) {
    std::vector<uint8_t> bytes(36, 0);
    // Copies each value in host byte order; every offset used leaves room for all four bytes
    // inside the 36.
    auto put = [&bytes](size_t offset, uint32_t value) { memcpy(bytes.data() + offset, &value, 4); };
    put(0, 0x0A000007);
    put(4, port);
    put(8, com);
    put(24, joined);
    bytes[28] = 1;
    put(32, slot);
    return bytes;
}

// Each test gets its own driver instance, loaded after the simulator is reset. It holds at most
// one open control handle and one member port.
class PelvinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the simulator's shared state before load, so nothing recorded by an earlier test
        // is seen by this one.
        kmsim::reset();
        ASSERT_EQ(pelvin_->load(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Handles are released before the driver they were opened on, and only then are the
        // simulator's recorded violations checked. front() is reached only when the list is
        // non-empty, since gtest streams the message only on failure.
        port_.reset();
        admin_.reset();
        pelvin_.reset();
        EXPECT_TRUE(kmsim::violations().empty()) << kmsim::violations().front();
    }
    kmsim::IoResult admin(ULONG code, const std::vector<uint8_t>& input, ULONG output_length) {
        // The control device is opened on first use, and the same handle serves every later
        // request in the test.
        if (!admin_) {
            EXPECT_EQ(kmsim::UserFile::open(L"\\\\.\\Pelvinadm", &admin_), STATUS_SUCCESS);
        }
        return admin_->ioctl(code, input, output_length);
    }
    // Attaches member (7, slot) and opens it through the front.
    SerialPort& open_member(uint32_t slot = 0) {
        EXPECT_EQ(admin(pelvinsim::code_attach_member, member_request(7, slot), 0).status, STATUS_SUCCESS);
        EXPECT_EQ(ComPort::open(Pelvin::member_device_name(7, slot), &port_), STATUS_SUCCESS);
        // Hands back the driver's own model of the member, so the test can feed data, script
        // behaviour and inspect what arrived.
        return pelvin_->member(7, slot);
    }

    // A fresh instance per test object; SetUp loads it and TearDown destroys it last.
    std::unique_ptr<Pelvin> pelvin_ = std::make_unique<Pelvin>();
    std::unique_ptr<kmsim::UserFile> admin_;
    std::unique_ptr<ComPort> port_;
};

TEST_F(PelvinTest, ControlDeviceAnswersAndRecordsItsRequests) {
    struct Case {
        ULONG code;
        std::vector<uint8_t> input;
        ULONG output_length;
        NTSTATUS status;
        size_t answer_bytes;
    } cases[] = {
        {pelvinsim::code_registry_path, {}, 256, STATUS_SUCCESS, wcslen(pelvinsim::default_service_path) * 2},
        {pelvinsim::code_registry_path, {}, 8, STATUS_BUFFER_TOO_SMALL, 0},
        {pelvinsim::code_admin_add, std::vector<uint8_t>(32, 0), 0, STATUS_SUCCESS, 0},
        {pelvinsim::code_admin_remove, std::vector<uint8_t>(31, 0), 0, STATUS_SUCCESS, 0},
        {pelvinsim::code_admin_query_open, {5, 0}, 1, STATUS_SUCCESS, 1},
        {0x1B2FFC, {}, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
    };
    // Clearing the log first means seen holds only this case's request, so each case checks that
    // exactly one record was made with the code, input and status the caller got. The path answer
    // is its length in wide characters times two bytes, and an eight-byte buffer is too small for
    // it. A 31-byte remove input is accepted, and code 0x1B2FFC is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        pelvin_->clear_requests();
        kmsim::IoResult result = admin(c.code, c.input, c.output_length);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.data.size(), c.answer_bytes);
        auto seen = pelvin_->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, c.code);
        EXPECT_EQ(seen[0].input, c.input);
        EXPECT_EQ(seen[0].status, c.status);
    }
    // The answer bytes are read as wide characters, half as many as there are bytes, and must
    // spell the default service path.
    kmsim::IoResult path = admin(pelvinsim::code_registry_path, {}, 256);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(path.data.data()), path.data.size() / 2),
              pelvinsim::default_service_path);

    // Marking port 5 open makes the one-byte answer to the query equal 1.
    pelvin_->set_port_open(5, true);
    EXPECT_EQ(admin(pelvinsim::code_admin_query_open, {5, 0}, 1).data, std::vector<uint8_t>{1});
    // Per-code status overrides win over normal handling, both for a code that normally succeeds
    // and for one that is normally refused.
    pelvin_->set_admin_status(pelvinsim::code_admin_add, STATUS_ACCESS_DENIED);
    EXPECT_EQ(admin(pelvinsim::code_admin_add, std::vector<uint8_t>(32, 0), 0).status, STATUS_ACCESS_DENIED);
    pelvin_->set_admin_status(0x1B2FFC, STATUS_SUCCESS);
    EXPECT_EQ(admin(0x1B2FFC, {}, 0).status, STATUS_SUCCESS);
    pelvin_->fail_registry_path(STATUS_NOT_SUPPORTED);
    EXPECT_EQ(admin(pelvinsim::code_registry_path, {}, 256).status, STATUS_NOT_SUPPORTED);
}

TEST_F(PelvinTest, AttachAndDetachMakeAndRemoveExclusiveMemberDevices) {
    // Member (7, 12) appears under a name built from the joined number and the slot; a second
    // attach of the same pair collides.
    EXPECT_EQ(admin(pelvinsim::code_attach_member, member_request(7, 12), 0).status, STATUS_SUCCESS);
    EXPECT_TRUE(pelvin_->member_device_exists(7, 12));
    ASSERT_NE(kmsim::find_device(L"\\Device\\PelvinJoiner7-12"), nullptr);
    EXPECT_EQ(admin(pelvinsim::code_attach_member, member_request(7, 12), 0).status, STATUS_OBJECT_NAME_COLLISION);

    std::unique_ptr<ComPort> second;
    // Member devices are exclusive: while one handle is open, a second open of the same name is
    // refused.
    ASSERT_EQ(ComPort::open(L"\\Device\\PelvinJoiner7-12", &port_), STATUS_SUCCESS);
    EXPECT_EQ(ComPort::open(L"\\Device\\PelvinJoiner7-12", &second), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(pelvin_->member(7, 12).is_open());

    // Both attach attempts were logged, the colliding one too. The first record's fields come
    // straight from the member_request layout: com 12 is the default argument, not the slot.
    auto members = pelvin_->member_requests();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_TRUE(members[0].attach);
    EXPECT_EQ(members[0].slot, 12u);
    EXPECT_EQ(members[0].record.joined_com_number, 7u);
    EXPECT_EQ(members[0].record.com_number, 12u);
    EXPECT_EQ(members[0].record.port_number, 3u);
    EXPECT_EQ(members[0].record.ip_address, 0x0A000007u);
    EXPECT_EQ(members[0].record.read_enable, 1);

    // A held read ends when the member goes.
    auto read = port_->begin_read(4);
    // Detaching with the port still open completes the held read as cancelled and removes the
    // device name, so a repeat detach finds nothing.
    EXPECT_EQ(admin(pelvinsim::code_detach_member, member_request(7, 12), 0).status, STATUS_SUCCESS);
    ASSERT_TRUE(read->wait(10000));
    EXPECT_EQ(read->result().status, STATUS_CANCELLED);
    EXPECT_FALSE(pelvin_->member_device_exists(7, 12));
    EXPECT_EQ(kmsim::find_device(L"\\Device\\PelvinJoiner7-12"), nullptr);
    EXPECT_EQ(admin(pelvinsim::code_detach_member, member_request(7, 12), 0).status, STATUS_OBJECT_NAME_NOT_FOUND);
    // The member model still answers after detach, and closing the handle marks it closed.
    port_->close();
    EXPECT_FALSE(pelvin_->member(7, 12).is_open());

    // An injected attach failure leaves no device behind. A 35-byte request, one byte short of the
    // record, is rejected as an invalid parameter.
    pelvin_->fail_attach(7, 1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(admin(pelvinsim::code_attach_member, member_request(7, 1), 0).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(pelvin_->member_device_exists(7, 1));
    EXPECT_EQ(admin(pelvinsim::code_attach_member, std::vector<uint8_t>(35, 0), 0).status, STATUS_INVALID_PARAMETER);
}

TEST_F(PelvinTest, MemberPortMovesDataBothWays) {
    SerialPort& member = open_member();
    auto sent = port_->write({1, 2, 3});
    EXPECT_EQ(sent.status, STATUS_SUCCESS);
    EXPECT_EQ(sent.bytes, 3u);
    EXPECT_EQ(member.written(), (std::vector<uint8_t>{1, 2, 3}));

    // With no time-outs a read waits for all its bytes.
    auto read = port_->begin_read(4);
    // Waiting until the member holds the read makes the next check meaningful. Two bytes are not
    // enough, and the read stays open until three more arrive; it takes 9, 8, 7, 6 and leaves 5
    // queued.
    EXPECT_TRUE(member.wait_until([&member] { return member.pending_reads() == 1; }));
    member.feed({9, 8});
    EXPECT_FALSE(read->done());
    member.feed({7, 6, 5});
    ASSERT_TRUE(read->wait(10000));
    EXPECT_EQ(read->result().data, (std::vector<uint8_t>{9, 8, 7, 6}));

    // "Return at once" time-outs give what is there.
    SERIAL_TIMEOUTS immediate = {MAXULONG, 0, 0, 0, 0};
    // The fields are read interval, read total multiplier and read total constant, then the write
    // pair. An interval of MAXULONG with zero totals means return at once: the first read gets the
    // leftover 5, and the second gets nothing.
    ASSERT_EQ(port_->set_timeouts(immediate), STATUS_SUCCESS);
    EXPECT_EQ(port_->read(10).data, std::vector<uint8_t>{5});
    EXPECT_EQ(port_->read(10).bytes, 0u);

    // A total time-out ends a read with what came.
    SERIAL_TIMEOUTS total = {0, 0, 50, 0, 0};
    // A 50 ms total constant, with a three-byte read and only one byte fed, ends in STATUS_TIMEOUT
    // carrying that single byte.
    ASSERT_EQ(port_->set_timeouts(total), STATUS_SUCCESS);
    member.feed({4});
    auto timed = port_->read(3);
    EXPECT_EQ(timed.status, STATUS_TIMEOUT);
    EXPECT_EQ(timed.data, std::vector<uint8_t>{4});
}

TEST_F(PelvinTest, ScriptedBehavioursOfReadsWritesAndRequests) {
    SerialPort& member = open_member();
    struct Case {
        const char* name;
        std::function<void()> script;
        std::function<std::shared_ptr<kmsim::IoOperation>()> start;
        NTSTATUS status;   // when it completes by itself
        bool held;         // held until cancelled
    } cases[] = {
        {"write fails", [&] { member.script_write(Behaviour::fail(STATUS_IO_DEVICE_ERROR)); },
         [&] { return port_->begin_write({1}); }, STATUS_IO_DEVICE_ERROR, false},
        {"write delayed", [&] { member.script_write(Behaviour::delay(30)); }, [&] { return port_->begin_write({1}); },
         STATUS_SUCCESS, false},
        {"write held", [&] { member.script_write(Behaviour::pend_forever()); }, [&] { return port_->begin_write({1}); },
         STATUS_CANCELLED, true},
        {"read fails", [&] { member.script_read(Behaviour::fail(STATUS_IO_DEVICE_ERROR)); },
         [&] { return port_->begin_read(1); }, STATUS_IO_DEVICE_ERROR, false},
        {"read held", [&] { member.script_read(Behaviour::pend_forever()); }, [&] { return port_->begin_read(1); },
         STATUS_CANCELLED, true},
        {"read delayed",
         [&] {
             member.script_read(Behaviour::delay(30));
             // The byte is fed so the delayed one-byte read has data to return.
             member.feed({5});
         },
         [&] { return port_->begin_read(1); }, STATUS_SUCCESS, false},
        {"request fails", [&] { member.script_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, Behaviour::fail(STATUS_NOT_SUPPORTED)); },
         [&] { return port_->file().start_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, {}, 4); }, STATUS_NOT_SUPPORTED, false},
        {"request delayed", [&] { member.script_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, Behaviour::delay(30)); },
         [&] { return port_->file().start_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, {}, 4); }, STATUS_SUCCESS, false},
        {"request held", [&] { member.script_ioctl(IOCTL_SERIAL_SET_DTR, Behaviour::pend_forever()); },
         [&] { return port_->file().start_ioctl(IOCTL_SERIAL_SET_DTR, {}, 0); }, STATUS_CANCELLED, true},
    };
    // Each case scripts one behaviour and starts one operation. Held cases must still be pending
    // after 50 ms, and they end as cancelled only because the test cancels them. All four scripts
    // are set back to normal afterwards, so no case leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        auto op = c.start();
        if (c.held) {
            EXPECT_FALSE(op->wait(50));
            op->cancel();
        }
        ASSERT_TRUE(op->wait(10000));
        EXPECT_EQ(op->result().status, c.status);
        member.script_read(Behaviour::normal());
        member.script_write(Behaviour::normal());
        member.script_ioctl(IOCTL_SERIAL_GET_BAUD_RATE, Behaviour::normal());
        member.script_ioctl(IOCTL_SERIAL_SET_DTR, Behaviour::normal());
    }
    // With writes cut into chunks of two, a three-byte write reports only two bytes sent.
    member.script_write(Behaviour::chunks(2));
    EXPECT_EQ(port_->write({1, 2, 3}).bytes, 2u);
    // With keeping turned off, the write still goes through and is counted, but neither its bytes
    // nor its request are logged. The failed and held writes added nothing, so the count is 1 + 2
    // + 1 = 4.
    member.keep_written(false);
    member.keep_requests(false);
    size_t requests = member.requests().size();
    EXPECT_EQ(port_->write({4}).bytes, 1u);
    EXPECT_EQ(member.requests().size(), requests);
    member.keep_requests(true);
    // The delayed write's byte, the two of the cut write; the last one is counted, not kept.
    EXPECT_EQ(member.written(), (std::vector<uint8_t>{1, 1, 2}));
    EXPECT_EQ(member.written_count(), 4u);

    // Cleanup ends everything still held.
    member.script_read(Behaviour::pend_forever());
    // Closing the handle runs cleanup, which ends the held read as cancelled; cleanup and close
    // each run exactly once.
    auto held = port_->begin_read(1);
    EXPECT_EQ(port_->close(), STATUS_SUCCESS);
    ASSERT_TRUE(held->wait(10000));
    EXPECT_EQ(held->result().status, STATUS_CANCELLED);
    EXPECT_EQ(member.cleanups(), 1);
    EXPECT_EQ(member.closes(), 1);
}

TEST_F(PelvinTest, StateRequestsRoundTripAndCheckTheirBuffers) {
    SerialPort& member = open_member();
    serialfront::CommState state;
    state.baud.BaudRate = 115200;
    state.line = {STOP_BITS_2, EVEN_PARITY, 7};
    state.chars.EventChar = '\n';
    state.handflow.ControlHandShake = SERIAL_CTS_HANDSHAKE;
    // The front sends baud rate, line control, special characters and handflow. Reading the state
    // back shows the member kept them; handflow is checked on the member directly.
    ASSERT_EQ(port_->set_state(state), STATUS_SUCCESS);
    serialfront::CommState back;
    ASSERT_EQ(port_->get_state(&back), STATUS_SUCCESS);
    EXPECT_EQ(back.baud.BaudRate, 115200u);
    EXPECT_EQ(back.line.WordLength, 7);
    EXPECT_EQ(back.line.Parity, EVEN_PARITY);
    EXPECT_EQ(back.chars.EventChar, '\n');
    EXPECT_EQ(member.handflow().ControlHandShake, static_cast<ULONG>(SERIAL_CTS_HANDSHAKE));
    // Raising DTR sets only the DTR bit of the member's line state.
    EXPECT_EQ(port_->set_dtr(true), STATUS_SUCCESS);
    EXPECT_EQ(member.dtr_rts(), static_cast<ULONG>(SERIAL_DTR_STATE));

    // The modem status set on the member passes through the front unchanged.
    member.set_modem_status(SERIAL_CTS_STATE | SERIAL_DCD_STATE);
    ULONG modem = 0;
    EXPECT_EQ(port_->modem_status(&modem), STATUS_SUCCESS);
    EXPECT_EQ(modem, static_cast<ULONG>(SERIAL_CTS_STATE | SERIAL_DCD_STATE));

    member.feed({1, 2, 3});
    member.set_errors(SERIAL_ERROR_PARITY);
    member.set_out_queue(5);
    ULONG errors = 0;
    SERIAL_STATUS status;
    // Queue sizes and the pending parity error come back together. The error is cleared by being
    // reported, so the second call shows zero.
    ASSERT_EQ(port_->clear_error(&errors, &status), STATUS_SUCCESS);
    EXPECT_EQ(errors, static_cast<ULONG>(SERIAL_ERROR_PARITY));
    EXPECT_EQ(status.AmountInInQueue, 3u);
    EXPECT_EQ(status.AmountInOutQueue, 5u);
    ASSERT_EQ(port_->clear_error(&errors, &status), STATUS_SUCCESS);
    EXPECT_EQ(errors, 0u);  // reported once

    struct Case {
        ULONG code;
        size_t input;
        ULONG output;
    } short_buffers[] = {
        {IOCTL_SERIAL_SET_TIMEOUTS, sizeof(SERIAL_TIMEOUTS) - 1, 0},
        {IOCTL_SERIAL_GET_COMMSTATUS, 0, sizeof(SERIAL_STATUS) - 1},
        {IOCTL_SERIAL_WAIT_ON_MASK, 0, 3},
        {IOCTL_SERIAL_SET_WAIT_MASK, 3, 0},
        {IOCTL_SERIAL_PURGE, 2, 0},
        {IOCTL_SERIAL_GET_BAUD_RATE, 0, 3},
        {IOCTL_SERIAL_SET_LINE_CONTROL, 2, 0},
    };
    // Each buffer falls short of the structure or ULONG its request needs, for example three bytes
    // for a four-byte mask. Every one is answered STATUS_BUFFER_TOO_SMALL.
    for (const Case& c : short_buffers) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(port_->ioctl(c.code, std::vector<uint8_t>(c.input, 0), c.output).status, STATUS_BUFFER_TOO_SMALL);
    }
    // The short request still reached the member and was logged with its one-byte-short input.
    EXPECT_EQ(member.ioctls(IOCTL_SERIAL_SET_TIMEOUTS).back().input.size(), sizeof(SERIAL_TIMEOUTS) - 1);
}

TEST_F(PelvinTest, WaitsAreReleasedByInjectedEventsAndPurgeAborts) {
    SerialPort& member = open_member();
    ULONG events = 0;
    // A wait before any mask is set is refused.
    EXPECT_EQ(port_->wait_event(&events), STATUS_INVALID_PARAMETER);  // no mask yet
    ASSERT_EQ(port_->set_mask(SERIAL_EV_RXCHAR | SERIAL_EV_CTS | SERIAL_EV_ERR), STATUS_SUCCESS);

    struct Case {
        const char* name;
        std::function<void()> inject;
        ULONG expected;
    } cases[] = {
        {"data", [&] { member.feed({1}); }, SERIAL_EV_RXCHAR},
        {"modem change", [&] { member.set_modem_status(SERIAL_CTS_STATE); }, SERIAL_EV_CTS},
        {"injected", [&] { member.raise_events(SERIAL_EV_CTS | SERIAL_EV_RING); }, SERIAL_EV_CTS},
        {"line error", [&] { member.set_errors(SERIAL_ERROR_FRAMING | SERIAL_ERROR_BREAK); }, SERIAL_EV_ERR},
    };
    // Each case starts a wait, makes sure the member holds it and checks that a second wait is
    // refused, then injects. The result carries only masked events, so RING from the injected pair
    // is dropped and a framing-plus-break error shows as ERR.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wait = port_->begin_wait_event();
        EXPECT_TRUE(member.wait_until([&member] { return member.wait_pending(); }));
        EXPECT_EQ(port_->wait_event(&events), STATUS_INVALID_PARAMETER);  // one wait at a time
        c.inject();
        ASSERT_TRUE(wait->wait(10000));
        EXPECT_EQ(wait->result().status, STATUS_SUCCESS);
        EXPECT_EQ(ComPort::events_of(wait->result()), c.expected);
    }
    // Events with no wait are kept for the next one.
    member.raise_events(SERIAL_EV_RXCHAR);
    // An event raised with no wait pending is kept, so this wait returns at once with it.
    EXPECT_EQ(port_->wait_event(&events), STATUS_SUCCESS);
    EXPECT_EQ(events, static_cast<ULONG>(SERIAL_EV_RXCHAR));
    // A new mask releases a waiting wait with no events.
    auto wait = port_->begin_wait_event();
    EXPECT_TRUE(member.wait_until([&member] { return member.wait_pending(); }));
    // Changing the mask completes the pending wait with an empty event set.
    ASSERT_EQ(port_->set_mask(SERIAL_EV_DSR), STATUS_SUCCESS);
    ASSERT_TRUE(wait->wait(10000));
    EXPECT_EQ(ComPort::events_of(wait->result()), 0u);

    // Purge: abort the held read, clear what was received.
    SERIAL_TIMEOUTS none = {};
    // All-zero time-outs make the eight-byte read wait for every byte, so it is still held when
    // purged.
    ASSERT_EQ(port_->set_timeouts(none), STATUS_SUCCESS);
    ASSERT_EQ(port_->purge(SERIAL_PURGE_RXCLEAR), STATUS_SUCCESS);  // the byte of the first case
    auto read = port_->begin_read(8);
    EXPECT_TRUE(member.wait_until([&member] { return member.pending_reads() == 1; }));
    member.feed({1, 2});
    // Abort with clear cancels the held read. Its information reports the two bytes gathered, but
    // the cancelled request returns no data.
    ASSERT_EQ(port_->purge(SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR), STATUS_SUCCESS);
    ASSERT_TRUE(read->wait(10000));
    EXPECT_EQ(read->result().status, STATUS_CANCELLED);
    // It reports what it had gathered; a failed request copies no data back.
    EXPECT_EQ(read->result().information, 2u);
    EXPECT_TRUE(read->result().data.empty());
    member.feed({3});
    ASSERT_EQ(port_->purge(SERIAL_PURGE_RXCLEAR), STATUS_SUCCESS);
    SERIAL_STATUS status;
    // A null error pointer is accepted, since only the status is wanted. It shows that the last
    // purge left the input queue empty.
    port_->clear_error(nullptr, &status);
    EXPECT_EQ(status.AmountInInQueue, 0u);
    // Every purge request is logged with its flags, in the order it was sent.
    EXPECT_EQ(member.purges(), (std::vector<ULONG>{SERIAL_PURGE_RXCLEAR, SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR,
                                                   SERIAL_PURGE_RXCLEAR}));
}

}  // namespace
