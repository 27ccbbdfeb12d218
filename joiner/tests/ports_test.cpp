// Joined ports: open, close, cleanup, failover of the signal-status member, unload.
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace glemora_test {
namespace {

using PortTest = JoinerTest;

std::vector<uint8_t> signal_marks(int server) {
  auto v = kmsim::registry::value(server_path(server), tavrex::ntstore::joiner_signal_status.w);
  return v ? v->data : std::vector<uint8_t>();
}

TEST_F(PortTest, OpenOpensEveryMemberAndCloseClosesThem) {
  store_joined_port(5, {{}, {}, {}});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  for (uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(member(5, s).is_open()) << s;

  // A second handle is refused while the port is open.
  NTSTATUS second = STATUS_SUCCESS;
  EXPECT_EQ(open_port(5, &second), nullptr);
  EXPECT_EQ(second, STATUS_ACCESS_DENIED);

  // A member added while the port is open is opened at the next open only.
  ASSERT_EQ(add(member_record(5, 9)), STATUS_SUCCESS);
  EXPECT_FALSE(member(5, 3).is_open());
  close_port(port);
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_FALSE(member(5, s).is_open()) << s;
    // The port's own cleanup request, then the one of closing its handle.
    EXPECT_EQ(member(5, s).cleanups(), 2) << s;
  }
  port = open_port(5);
  ASSERT_NE(port, nullptr);
  for (uint32_t s = 0; s < 4; ++s) EXPECT_TRUE(member(5, s).is_open()) << s;
}

TEST_F(PortTest, NoMemberOpeningFailsTheOpen) {
  store_joined_port(5, {{}, {}});
  member(5, 0).script_open(STATUS_ACCESS_DENIED);
  member(5, 1).script_open(STATUS_ACCESS_DENIED);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(open_port(5, &status), nullptr);
  EXPECT_EQ(status, kDeviceNotReady);
  EXPECT_EQ(query(5).data, std::vector<uint8_t>{0});
}

TEST_F(PortTest, FailoverMovesTheSignalStatusMarkInTheStore) {
  std::vector<MemberSetup> members(3);
  members[0].signal = true;
  store_joined_port(5, members);
  member(5, 0).script_open(STATUS_ACCESS_DENIED);
  member(5, 2).script_open(STATUS_ACCESS_DENIED);
  member(5, 1).set_modem_status(SERIAL_DSR_STATE);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);

  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  std::vector<uint8_t> marks = signal_marks(1);
  ASSERT_EQ(marks.size(), 16u);
  EXPECT_EQ(marks[0], 0);
  EXPECT_EQ(marks[1], 1);
  EXPECT_EQ(marks[2], 0);
  ULONG bits = 0;
  ASSERT_EQ(port->modem_status(&bits), STATUS_SUCCESS);
  EXPECT_EQ(bits, static_cast<ULONG>(SERIAL_DSR_STATE)) << "answered by the new signal-status member";

  // The next open finds slot 1 marked and leaves the store as it is.
  close_port(port);
  member(5, 0).script_open(STATUS_SUCCESS);
  ASSERT_NE(port = open_port(5), nullptr);
  EXPECT_EQ(signal_marks(1), marks);
  ASSERT_EQ(port->modem_status(&bits), STATUS_SUCCESS);
  EXPECT_EQ(bits, static_cast<ULONG>(SERIAL_DSR_STATE));
}

TEST_F(PortTest, FailoverWithoutAMarkLeavesTheStoreUnmarked) {
  store_joined_port(5, {{}, {}});
  member(5, 0).script_open(STATUS_ACCESS_DENIED);
  member(5, 1).set_modem_status(SERIAL_CTS_STATE);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(signal_marks(1), std::vector<uint8_t>(16, 0));
  ULONG bits = 0;
  ASSERT_EQ(port->modem_status(&bits), STATUS_SUCCESS);
  EXPECT_EQ(bits, static_cast<ULONG>(SERIAL_CTS_STATE));
}

TEST_F(PortTest, MemberDevicesAreNamedByPortAndSlot) {
  StoreServer server;
  StorePort p;
  p.joined = true;
  p.major = 7;
  p.minor = 12;
  p.com = 30;
  server.ports = {p};
  write_store({server}, 1);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  EXPECT_EQ(pelvinsim::Pelvin::member_device_name(7, 12), L"\\Device\\PelvinJoiner7-12");
  ASSERT_TRUE(pelvin_->member_device_exists(7, 12));
  ASSERT_NE(open_port(7), nullptr);
  EXPECT_TRUE(member(7, 12).is_open());
}

TEST_F(PortTest, CleanupDrainsTheMembersEvenWhenARequestCannotBeAllocated) {
  store_joined_port(5, {{0, 1}, {0, 1}});
  member(5, 1).script_read(pelvinsim::Behaviour::pend_forever());
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  auto read = port->begin_read(8);
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).pending_reads() == 1; }));
  // The first cleanup request the driver builds cannot be allocated.
  kmsim::fail_irp_allocation([](size_t sequence) { return sequence == 1; });
  EXPECT_EQ(port->close(), STATUS_INSUFFICIENT_RESOURCES);
  kmsim::fail_irp_allocation(nullptr);
  ASSERT_TRUE(read->wait(10000));
  EXPECT_EQ(member(5, 0).cleanups() + member(5, 1).cleanups(), 4);
  EXPECT_EQ(member(5, 1).pending_reads(), 0u);
}

TEST_F(PortTest, RemovingAMemberOfAnOpenPortEndsItsRequestsAndThePortGoesOn) {
  // Reads wait for every member (mode 0); member 1 holds them.
  store_joined_port(5, {{0, 1}, {0, 1}});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  immediate_reads(port);
  ASSERT_EQ(port->set_mask(SERIAL_EV_RXCHAR), STATUS_SUCCESS);
  member(5, 1).script_read(pelvinsim::Behaviour::pend_forever());
  auto wait = port->begin_wait_event();
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).wait_pending(); }));
  member(5, 0).feed(text("AB"));
  ASSERT_TRUE(wait->wait(10000));
  auto read = port->begin_read(4);
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).pending_reads() == 1; }));
  EXPECT_FALSE(read->done());

  // Slot 1 holds port 2 of the store's unit, mapped to COM21.
  EXPECT_EQ(remove(member_record(5, 2, 21)), STATUS_SUCCESS);
  ASSERT_TRUE(read->wait(10000)) << "the removed member's copy ended";
  EXPECT_EQ(read->result().status, STATUS_SUCCESS);
  EXPECT_EQ(read->result().data, text("AB"));
  EXPECT_FALSE(member(5, 1).is_open());
  EXPECT_EQ(member(5, 1).pending_reads(), 0u);
  EXPECT_FALSE(member(5, 1).wait_pending());

  // The port goes on with member 0 alone.
  size_t seen = member(5, 1).requests().size();
  EXPECT_EQ(port->write(text("w")).bytes, 1u);
  EXPECT_EQ(member(5, 0).written(), text("w"));
  wait = port->begin_wait_event();
  ASSERT_TRUE(member(5, 0).wait_until([&] { return member(5, 0).wait_pending(); }));
  member(5, 0).feed(text("C"));
  ASSERT_TRUE(wait->wait(10000));
  EXPECT_EQ(serialfront::ComPort::events_of(wait->result()), static_cast<ULONG>(SERIAL_EV_RXCHAR));
  EXPECT_EQ(port->read(1).data, text("C"));
  ULONG bits = 0;
  EXPECT_EQ(port->modem_status(&bits), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 1).requests().size(), seen) << "nothing more reached the removed member";
  close_port(port);
  EXPECT_FALSE(member(5, 0).is_open());
}

TEST_F(PortTest, RemovingAMemberWhileThePortOpensWaitsForTheOpen) {
  // Slot 0, the signal-status member, does not open; slot 1 does, and while it opens the
  // administrator removes it. The open's failover must still find slot 1.
  std::vector<MemberSetup> members(2);
  members[0].signal = true;
  store_joined_port(5, members);
  member(5, 0).script_open(STATUS_ACCESS_DENIED);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  ASSERT_EQ(add(member_record(9, 1)), STATUS_SUCCESS);  // opens the administrator's handle
  std::thread remover;
  NTSTATUS removed = STATUS_PENDING;
  member(5, 1).on_request([&](const pelvinsim::PortRequest& request) {
    if (request.major == IRP_MJ_CREATE && !remover.joinable())
      remover = std::thread([&] { removed = remove(member_record(5, 2, 21)); });
  });
  serialfront::ComPort* port = open_port(5);
  ASSERT_TRUE(remover.joinable());
  remover.join();
  member(5, 1).on_request(nullptr);
  ASSERT_NE(port, nullptr) << "the open found slot 1 open";
  EXPECT_EQ(removed, STATUS_SUCCESS) << "after the open";
  EXPECT_FALSE(member(5, 1).is_open());
  // The port stays open without an open member: it answers, and closes cleanly.
  ULONG bits = 0;
  EXPECT_EQ(port->modem_status(&bits), kDeviceNotReady);
  EXPECT_EQ(port->write(text("x")).bytes, 0u);
  close_port(port);
}

TEST_F(PortTest, NoRequestReachesAMemberOnceCleanupHasBegun) {
  store_joined_port(5, {{}, {}});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  // While the read thread hands member 0 its copy of a read, the application closes the
  // port; the read thread goes on to member 1 after that.
  std::thread closer;
  member(5, 0).on_request([&](const pelvinsim::PortRequest& request) {
    if (request.major != IRP_MJ_READ || closer.joinable()) return;
    closer = std::thread([&] { close_port(port); });
    member(5, 1).wait_until([&] { return member(5, 1).cleanups() > 0; }, 500);
  });
  auto read = port->begin_read(4);
  ASSERT_TRUE(member(5, 0).wait_until([&] { return closer.joinable(); }));
  closer.join();
  member(5, 0).on_request(nullptr);
  ASSERT_TRUE(read->wait(10000));
  // Member 1 got no read after its cleanup request (or none at all).
  bool cleaned = false;
  for (const auto& r : member(5, 1).requests()) {
    if (r.major == IRP_MJ_CLEANUP) cleaned = true;
    EXPECT_FALSE(cleaned && r.major == IRP_MJ_READ) << "a read after the cleanup";
  }
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(member(5, 1).pending_reads(), 0u);
}

TEST_F(PortTest, CleanupEndsWhenAMemberKeepsItsRequests) {
  // Member 1 ignores cleanup requests; its copies end only when cancelled.
  store_joined_port(5, {{}, {}});
  member(5, 1).complete_at_cleanup(false);
  member(5, 1).script_read(pelvinsim::Behaviour::pend_forever());
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  immediate_reads(port);
  member(5, 0).feed(text("AB"));
  // Read mode 2: the read returns with member 0's answer and leaves member 1's copy out.
  EXPECT_EQ(port->read(4).data, text("AB"));
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).pending_reads() == 1; }));
  EXPECT_EQ(port->close(), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 1).pending_reads(), 0u);
  EXPECT_EQ(member(5, 1).cancelled(), 1);
}

TEST_F(PortTest, UnloadWaitsForAnOpenPortToBeClosed) {
  store_joined_port(5, {{}, {}});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  immediate_reads(port);
  member(5, 0).feed(text("hello"));

  std::atomic<bool> unloaded{false};
  std::thread unloader([&] {
    kmsim::unload_driver(driver_);
    unloaded = true;
  });
  // The port still works while the unload waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(unloaded.load()) << "unloaded under an open port";
  serialfront::Transfer got = port->read(5);
  EXPECT_EQ(got.status, STATUS_SUCCESS);
  EXPECT_EQ(got.data, text("hello"));
  close_port(port);
  unloader.join();
  driver_ = nullptr;
  EXPECT_TRUE(unloaded.load());
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora5"), nullptr);
  EXPECT_FALSE(pelvin_->member_device_exists(5, 0));
  EXPECT_EQ(kmsim::pool_stats().live_blocks, 0u);
}

TEST_F(PortTest, UnloadDetachesEveryMemberAndFreesEverything) {
  store_joined_port(5, {{}, {}});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  ASSERT_EQ(add(member_record(9, 1)), STATUS_SUCCESS);
  admin_->close();
  admin_.reset();
  kmsim::unload_driver(driver_);
  driver_ = nullptr;
  size_t detaches = 0;
  for (const auto& r : pelvin_->member_requests()) detaches += r.attach ? 0 : 1;
  EXPECT_EQ(detaches, 3u);
  EXPECT_EQ(kmsim::find_device(L"\\Glemora"), nullptr);
  EXPECT_EQ(kmsim::attached_top(pelvin_->control_device()), pelvin_->control_device());
  EXPECT_EQ(kmsim::pool_stats().live_blocks, 0u);
  EXPECT_EQ(kmsim::running_system_threads(), 0u);
}

}  // namespace
}  // namespace glemora_test
