// The control device and the administrator's mapping requests.
#include "fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace glemora_test {
namespace {

class AdminTest : public JoinerTest {
 protected:
  // Clearing the requests after loading means each test sees only the requests its own steps
  // caused below the joiner.
  void SetUp() override {
    JoinerTest::SetUp();
    ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
    pelvin_->clear_requests();
  }
};

TEST_F(AdminTest, AttachesAboveTheControlDeviceAndAsksForThePath) {
  PDEVICE_OBJECT control = kmsim::find_device(L"\\Glemora");
  ASSERT_NE(control, nullptr);
  // The \Glemora control device must be the top of the stack over the virtual serial driver's
  // control device, so administrator requests reach the joiner first.
  EXPECT_EQ(kmsim::attached_top(pelvin_->control_device()), control);
  EXPECT_EQ(control->DeviceType, static_cast<DEVICE_TYPE>(FILE_DEVICE_UNKNOWN));
}

// Records naming joined port 0, records not exactly 32 bytes, and unknown codes must each reach
// the driver below once, byte for byte, and the caller gets that driver's status unchanged.
TEST_F(AdminTest, RequestsForOrdinaryPortsPassDownUnchanged) {
  PortMappingRecord plain = member_record(0, 3, 12);
  std::vector<uint8_t> short_record(31, 0x5A), long_record(33, 0x5A);
  std::vector<uint8_t> joined_long = record_bytes(member_record(7, 1));
  // One appended byte makes this record 33 bytes, so even a record naming joined port 7 is passed
  // down rather than taken over.
  joined_long.push_back(0);
  struct Case {
    const char* what;
    ULONG code;
    std::vector<uint8_t> input;
  } cases[] = {
      {"add, joined 0", tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(plain)},
      {"remove, joined 0", tavrex::IOCTL_ADMIN_REMOVE_PORT, record_bytes(plain)},
      {"add, 31 bytes", tavrex::IOCTL_ADMIN_ADD_PORT, short_record},
      {"remove, 33 bytes", tavrex::IOCTL_ADMIN_REMOVE_PORT, long_record},
      {"add of a joined record, 33 bytes", tavrex::IOCTL_ADMIN_ADD_PORT, joined_long},
      {"other code", 0x1B2000, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pelvin_->clear_requests();
    NTSTATUS status = admin(c.code, c.input).status;
    auto seen = pelvin_->requests(c.code);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input, c.input);
    EXPECT_EQ(status, seen[0].status) << "the virtual serial driver's answer";
  }
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora7"), nullptr);
  EXPECT_TRUE(pelvin_->member_requests().empty());
}

// COM numbers outside 1 to 256, whether the record's own or the joined one, are refused on add and
// remove before anything reaches below or a device is made.
TEST_F(AdminTest, RecordsOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    uint32_t com;
    uint32_t joined;
  } cases[] = {{"COM 0", 0, 7}, {"COM 257", 257, 7}, {"joined COM 257", 12, 257}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortMappingRecord r = member_record(c.joined, 1, c.com);
    r.com_number = c.com;
    EXPECT_EQ(add(r), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(remove(r), STATUS_INVALID_PARAMETER);
  }
  EXPECT_TRUE(pelvin_->requests().empty());
  EXPECT_TRUE(pelvin_->member_requests().empty());
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora7"), nullptr);
}

// The first member of joined port 7 creates \Device\Glemora7, the COM7 link and a REG_SZ
// SERIALCOMM value with its terminating zero, then sends one attach for slot 0 whose first 32 of
// 36 bytes are the record as received.
TEST_F(AdminTest, FirstAddCreatesTheJoinedPortAndAttachesSlotZero) {
  PortMappingRecord first = member_record(7, 1);
  ASSERT_EQ(add(first), STATUS_SUCCESS);

  PDEVICE_OBJECT device = kmsim::find_device(L"\\Device\\Glemora7");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->DeviceType, static_cast<DEVICE_TYPE>(FILE_DEVICE_SERIAL_PORT));
  EXPECT_EQ(kmsim::symbolic_link(L"\\DosDevices\\COM7"), std::optional<std::wstring>(L"\\Device\\Glemora7"));
  auto value = kmsim::registry::value(std::wstring(kmsim::registry::devicemap) + L"\\SERIALCOMM", L"Glemora7");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, static_cast<ULONG>(REG_SZ));
  EXPECT_EQ(value->string(), L"COM7");
  EXPECT_EQ(value->data.size(), sizeof(L"COM7"));

  auto attaches = pelvin_->member_requests();
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_TRUE(attaches[0].attach);
  EXPECT_EQ(attaches[0].slot, 0u);
  EXPECT_EQ(attaches[0].raw.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(attaches[0].raw.begin(), attaches[0].raw.begin() + 32), record_bytes(first));
  EXPECT_TRUE(pelvin_->member_device_exists(7, 0));
  EXPECT_TRUE(pelvin_->requests(tavrex::IOCTL_ADMIN_ADD_PORT).empty()) << "taken over, not passed down";

  // The same member again is refused; one that differs in the port number takes slot 1.
  EXPECT_EQ(add(first), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(add(member_record(7, 2)), STATUS_SUCCESS);
  attaches = pelvin_->member_requests();
  ASSERT_EQ(attaches.size(), 2u);
  EXPECT_EQ(attaches[1].slot, 1u);
}

// Removing a member detaches it, and the joined port keeps its names until the last member goes;
// detaches come in removal order, slot 0 then slot 1, and a second removal of the same record is
// refused.
TEST_F(AdminTest, RemovingTheLastMemberRemovesEveryName) {
  PortMappingRecord a = member_record(7, 1), b = member_record(7, 2);
  ASSERT_EQ(add(a), STATUS_SUCCESS);
  ASSERT_EQ(add(b), STATUS_SUCCESS);
  EXPECT_EQ(remove(member_record(7, 3)), STATUS_INVALID_PARAMETER) << "unknown member";
  ASSERT_EQ(remove(a), STATUS_SUCCESS);
  EXPECT_NE(kmsim::find_device(L"\\Device\\Glemora7"), nullptr) << "one member is left";
  ASSERT_EQ(remove(b), STATUS_SUCCESS);

  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora7"), nullptr);
  EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\COM7").has_value());
  EXPECT_FALSE(kmsim::registry::value(std::wstring(kmsim::registry::devicemap) + L"\\SERIALCOMM", L"Glemora7"));
  auto requests = pelvin_->member_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[2].attach);
  EXPECT_EQ(requests[2].slot, 0u);
  EXPECT_FALSE(requests[3].attach);
  EXPECT_EQ(requests[3].slot, 1u);
  EXPECT_FALSE(pelvin_->member_device_exists(7, 0));
  EXPECT_EQ(remove(b), STATUS_INVALID_PARAMETER) << "removed twice";
}

// A SERIALCOMM value deleted from outside does not make the remove fail, and the later add shows
// that the device and link names were freed for reuse.
TEST_F(AdminTest, RemoveSucceedsWhenTheSerialPortMapValueIsAlreadyGone) {
  PortMappingRecord a = member_record(9, 1);
  ASSERT_EQ(add(a), STATUS_SUCCESS);
  kmsim::registry::delete_value(std::wstring(kmsim::registry::devicemap) + L"\\SERIALCOMM", L"Glemora9");
  EXPECT_EQ(remove(a), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora9"), nullptr);
  EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\COM9").has_value());
  EXPECT_EQ(add(a), STATUS_SUCCESS) << "COM9 can be made again";
}

TEST_F(AdminTest, RemovingTheLastMemberOfAnOpenPortIsRefusedAndThePortGoesOn) {
  PortMappingRecord only = member_record(7, 1);
  ASSERT_EQ(add(only), STATUS_SUCCESS);
  // Opening the port makes it busy, so the remove below must leave the device, link, registry
  // value and member attachment as they were, with the query reporting 1 for open.
  serialfront::ComPort* port = open_port(7);
  ASSERT_NE(port, nullptr);
  pelvin_->clear_requests();

  EXPECT_EQ(remove(only), STATUS_DEVICE_BUSY);
  // Nothing changed: the port's names, its member and the member's device.
  EXPECT_NE(kmsim::find_device(L"\\Device\\Glemora7"), nullptr);
  EXPECT_TRUE(kmsim::symbolic_link(L"\\DosDevices\\COM7").has_value());
  EXPECT_TRUE(kmsim::registry::value(serialcomm_key(), L"Glemora7").has_value());
  EXPECT_TRUE(pelvin_->member_requests().empty()) << "the member was not detached";
  EXPECT_TRUE(member(7, 0).is_open());
  EXPECT_EQ(query(7).data, std::vector<uint8_t>{1});

  // The application goes on with the port, and closes it cleanly.
  immediate_reads(port);
  EXPECT_EQ(port->write(text("abc")).bytes, 3u);
  EXPECT_EQ(member(7, 0).written(), text("abc"));
  member(7, 0).feed(text("xyz"));
  EXPECT_EQ(port->read(3).data, text("xyz"));
  EXPECT_EQ(port->close(), STATUS_SUCCESS);
  EXPECT_FALSE(member(7, 0).is_open());
  // The member must have seen its cleanups even though the administrator tried to remove it while
  // the port was open.
  EXPECT_EQ(member(7, 0).cleanups(), 2);

  // Once the port is closed, the member goes, and the port with it.
  EXPECT_EQ(remove(only), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora7"), nullptr);
  EXPECT_FALSE(kmsim::registry::value(serialcomm_key(), L"Glemora7").has_value());
}

// A remove that arrives while the open is still inside the member's create request must also be
// refused as busy.
TEST_F(AdminTest, RemovingTheLastMemberWhileThePortOpensIsRefused) {
  PortMappingRecord only = member_record(7, 1);
  ASSERT_EQ(add(only), STATUS_SUCCESS);
  // The administrator's remove comes while the open is opening the member.
  std::promise<NTSTATUS> removed;
  std::future<NTSTATUS> result = removed.get_future();
  std::thread remover;
  // The hook fires only on the first create, since remover is then joinable, and waits up to ten
  // seconds for the remove to finish while the open is still held inside the member.
  member(7, 0).on_request([&](const pelvinsim::PortRequest& request) {
    if (request.major != IRP_MJ_CREATE || remover.joinable()) return;
    remover = std::thread([&] { removed.set_value(remove(only)); });
    result.wait_for(std::chrono::seconds(10));
  });
  serialfront::ComPort* port = open_port(7);
  ASSERT_TRUE(remover.joinable());
  remover.join();
  member(7, 0).on_request(nullptr);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(result.get(), STATUS_DEVICE_BUSY);
  EXPECT_EQ(port->write(text("ok")).bytes, 2u);
  EXPECT_EQ(member(7, 0).written(), text("ok"));
  close_port(port);
  EXPECT_EQ(remove(only), STATUS_SUCCESS);
}

TEST_F(AdminTest, DeletingAPortNeedsNoPoolForItsNames) {
  PortMappingRecord a = member_record(9, 1);
  ASSERT_EQ(add(a), STATUS_SUCCESS);
  // Every name buffer the driver would allocate is refused.
  kmsim::fail_pool([](const kmsim::PoolRequest& request) { return request.size == 255; });
  EXPECT_EQ(remove(a), STATUS_SUCCESS);
  kmsim::fail_pool(nullptr);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora9"), nullptr);
  EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\COM9").has_value());
  EXPECT_FALSE(kmsim::registry::value(serialcomm_key(), L"Glemora9").has_value());
}

TEST_F(AdminTest, AnOpenBeforeThePortIsReadyIsRefused) {
  // The open comes from inside the port's creation: its link exists, its tables do not yet.
  NTSTATUS early = STATUS_PENDING;
  // The hook runs inside the add, when the SERIALCOMM value is written, and opens COM7 once,
  // guarded by early still being pending; it returns false in every case and so injects no fault.
  kmsim::on_fault_call([&](const kmsim::FaultCall& call) {
    if (call.routine == "RtlWriteRegistryValue" && call.name.find(L"SERIALCOMM") != std::wstring::npos &&
        early == STATUS_PENDING) {
      std::unique_ptr<serialfront::ComPort> com;
      early = serialfront::ComPort::open(L"COM7", &com);
    }
    return false;
  });
  ASSERT_EQ(add(member_record(7, 1)), STATUS_SUCCESS);
  kmsim::on_fault_call(nullptr);
  // The early open must get kDeviceNotReady, and the open after the add completes must work
  // normally.
  EXPECT_EQ(early, kDeviceNotReady);
  serialfront::ComPort* port = open_port(7);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->write(text("x")).bytes, 1u);
}

// For a joined port the joiner answers 0 for closed and 1 for open without passing the query down;
// a COM number it does not own goes down to the driver below exactly once.
TEST_F(AdminTest, QueryAnswersForJoinedPortsAndPassesTheOthersDown) {
  ASSERT_EQ(add(member_record(7, 1)), STATUS_SUCCESS);
  auto closed = query(7);
  EXPECT_EQ(closed.status, STATUS_SUCCESS);
  EXPECT_EQ(closed.data, std::vector<uint8_t>{0});

  serialfront::ComPort* port = open_port(7);
  ASSERT_NE(port, nullptr);
  auto open = query(7);
  EXPECT_EQ(open.status, STATUS_SUCCESS);
  EXPECT_EQ(open.data, std::vector<uint8_t>{1});
  close_port(port);
  EXPECT_EQ(query(7).data, std::vector<uint8_t>{0});
  EXPECT_TRUE(pelvin_->requests(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN).empty());

  pelvin_->set_port_open(12, true);
  auto ordinary = query(12);
  EXPECT_EQ(ordinary.data, std::vector<uint8_t>{1});
  EXPECT_EQ(pelvin_->requests(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN).size(), 1u);
}

// The input is a two-byte little-endian COM number, so {7,0} is 7 and {1,1} is 257; it must be
// exactly two bytes, and the answer needs one output byte. Each refusal reports zero information
// and none reaches below.
TEST_F(AdminTest, QueryChecksItsNumberAndBuffers) {
  ASSERT_EQ(add(member_record(7, 1)), STATUS_SUCCESS);
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    ULONG output;
    NTSTATUS status;
  } cases[] = {
      {"COM 0", {0, 0}, 1, STATUS_INVALID_PARAMETER},
      {"COM 257", {1, 1}, 1, STATUS_INVALID_PARAMETER},
      {"input of one byte", {7}, 1, STATUS_INVALID_PARAMETER},
      {"no input", {}, 1, STATUS_INVALID_PARAMETER},
      {"no room for the answer", {7, 0}, 0, STATUS_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = admin(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN, c.input, c.output);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.information, 0u);
  }
  EXPECT_TRUE(pelvin_->requests(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN).empty());
}

// On the joined port's own device there is no driver below to pass to, so a record naming joined
// port 0 is refused, while a joined record is handled and creates COM8.
TEST_F(AdminTest, AdminRequestsOnAJoinedPortDevice) {
  ASSERT_EQ(add(member_record(7, 1)), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(7);
  ASSERT_NE(port, nullptr);
  // An ordinary record sent to the joined port is refused there; a joined one is handled.
  EXPECT_EQ(port->ioctl(tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(member_record(0, 4, 30)), 0).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(port->ioctl(tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(member_record(8, 1)), 0).status, STATUS_SUCCESS);
  EXPECT_NE(kmsim::find_device(L"\\Device\\Glemora8"), nullptr);
  EXPECT_TRUE(pelvin_->requests(tavrex::IOCTL_ADMIN_ADD_PORT).empty());
}

// A failing registry path lookup does not stop the load, and ports added later still open with an
// empty store.
TEST_F(AdminTest, StartsWithoutAPathAndStillCreatesPortsOnAdd) {
  kmsim::unload_driver(driver_);
  driver_ = nullptr;
  pelvin_->fail_registry_path(STATUS_UNSUCCESSFUL);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  ASSERT_EQ(add(member_record(4, 1)), STATUS_SUCCESS);
  EXPECT_NE(open_port(4), nullptr) << "opens with an empty store";
}

// With no virtual serial driver after the reset, the load must fail with this status and leave no
// pool blocks, no system threads and no recorded violations.
TEST(GlemoraLoad, FailsCleanlyWithoutTheVirtualSerialDriver) {
  kmsim::reset();
  NTSTATUS status = STATUS_PENDING;
  PDRIVER_OBJECT driver = kmsim::load_driver(L"Glemora", DriverEntry, L"\\Registry\\Machine\\X", &status);
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(status, static_cast<NTSTATUS>(0xC0000182));
  EXPECT_EQ(kmsim::pool_stats().live_blocks, 0u);
  EXPECT_EQ(kmsim::running_system_threads(), 0u);
  EXPECT_EQ(kmsim::violations(), std::vector<std::string>());
  kmsim::reset();
}

}  // namespace
}  // namespace glemora_test
