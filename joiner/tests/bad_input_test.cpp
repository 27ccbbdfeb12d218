// Requests no application should send: other transfer methods, missing and short buffers,
// lengths far beyond the buffers, random codes. Each ends with a status and harms nothing.
#include "fixture.h"
#include "joiner.h"

#include <map>
#include <optional>
#include <random>

namespace glemora_test {
namespace {

using Bytes = std::optional<std::vector<uint8_t>>;

constexpr ULONG method_of(ULONG code) { return code & 3; }
constexpr ULONG with_method(ULONG code, ULONG method) { return (code & ~3u) | method; }

class BadInputTest : public JoinerTest {
 protected:
  // COM5 with two members, open; the administrator's handle on the control device.
  serialfront::ComPort* open_joined() {
    store_joined_port(5, {{}, {}});
    EXPECT_EQ(load_joiner(), STATUS_SUCCESS);
    admin(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN, {5, 0}, 1);  // opens the control handle
    pelvin_->clear_requests();
    return open_port(5);
  }
  // Every device control request a member received, of both members.
  std::vector<pelvinsim::PortRequest> member_ioctls() {
    std::vector<pelvinsim::PortRequest> out;
    for (uint32_t s = 0; s < 2; ++s)
      for (const auto& r : member(5, s).requests())
        if (r.major == IRP_MJ_DEVICE_CONTROL) out.push_back(r);
    return out;
  }
};

TEST_F(BadInputTest, RequestsOfOtherTransferMethodsAreRefusedOnAJoinedPort) {
  serialfront::ComPort* port = open_joined();
  ASSERT_NE(port, nullptr);
  const ULONG unknown = CTL_CODE(FILE_DEVICE_SERIAL_PORT, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS);
  const std::vector<uint8_t> eight(8, 0x5A);
  const ULONG huge = 0xFFFFFFF0;
  struct Case {
    const char* what;
    ULONG code;
    Bytes input;
    ULONG input_length;
    std::optional<ULONG> output_room;
    ULONG output_length;
    NTSTATUS on_port;     // what the joined port answers
    NTSTATUS on_control;  // what the control device answers (passed down)
  } cases[] = {
      // METHOD_NEITHER reaches the driver with the raw pointers and lengths, whatever they are.
      {"neither, unknown, input only", with_method(unknown, METHOD_NEITHER), eight, 8, std::nullopt, 0,
       STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, unknown, no buffers", with_method(unknown, METHOD_NEITHER), std::nullopt, 0, std::nullopt, 0,
       STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, null buffers, huge lengths", with_method(unknown, METHOD_NEITHER), std::nullopt, huge,
       std::nullopt, huge, STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, small buffers, huge lengths", with_method(IOCTL_SERIAL_SET_BAUD_RATE, METHOD_NEITHER), eight,
       huge, 4u, huge, STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, GET_COMMSTATUS", with_method(IOCTL_SERIAL_GET_COMMSTATUS, METHOD_NEITHER), std::nullopt, 0,
       64u, 64, STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, WAIT_ON_MASK", with_method(IOCTL_SERIAL_WAIT_ON_MASK, METHOD_NEITHER), std::nullopt, 0, 4u, 4,
       STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"neither, admin add", with_method(tavrex::IOCTL_ADMIN_ADD_PORT, METHOD_NEITHER),
       record_bytes(member_record(5, 9)), 32, std::nullopt, 0, STATUS_INVALID_PARAMETER,
       STATUS_INVALID_DEVICE_REQUEST},
      // Direct I/O: the input is buffered, the output locked; the I/O manager probes both.
      {"in direct, both buffers", with_method(unknown, METHOD_IN_DIRECT), eight, 8, 16u, 16,
       STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"in direct, SET_TIMEOUTS", with_method(IOCTL_SERIAL_SET_TIMEOUTS, METHOD_IN_DIRECT),
       std::vector<uint8_t>(20, 0), 20, std::nullopt, 0, STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"out direct, GET_BAUD_RATE", with_method(IOCTL_SERIAL_GET_BAUD_RATE, METHOD_OUT_DIRECT), std::nullopt, 0,
       4u, 4, STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"in direct, no buffers", with_method(unknown, METHOD_IN_DIRECT), std::nullopt, 0, std::nullopt, 0,
       STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_REQUEST},
      {"in direct, output length past its buffer", with_method(unknown, METHOD_IN_DIRECT), std::nullopt, 0, 4u,
       huge, STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      // Buffered requests whose lengths the I/O manager cannot serve never reach a driver.
      {"buffered, null input of 16 bytes", IOCTL_SERIAL_SET_TIMEOUTS, std::nullopt, 16, std::nullopt, 0,
       STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"buffered, huge output in a small buffer", IOCTL_SERIAL_GET_COMMSTATUS, std::nullopt, 0, 64u, huge,
       STATUS_ACCESS_VIOLATION, STATUS_ACCESS_VIOLATION},
      {"buffered, output beyond the system buffer limit", unknown, std::nullopt, 0, 0x7FFFFFFFu, 0x7FFFFFFF,
       STATUS_INSUFFICIENT_RESOURCES, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pelvin_->clear_requests();
    for (uint32_t s = 0; s < 2; ++s) member(5, s).clear_requests();
    kmsim::IoResult on_port =
        port->file().start_raw_ioctl(c.code, c.input, c.input_length, c.output_room, c.output_length)->result();
    EXPECT_EQ(on_port.status, c.on_port);
    EXPECT_EQ(on_port.information, 0u);
    EXPECT_TRUE(member_ioctls().empty()) << "reached a member";
    EXPECT_TRUE(pelvin_->requests().empty()) << "reached the control device below";

    kmsim::IoResult on_control =
        admin_->start_raw_ioctl(c.code, c.input, c.input_length, c.output_room, c.output_length)->result();
    EXPECT_EQ(on_control.status, c.on_control);
    EXPECT_EQ(pelvin_->requests().size(), c.on_control == STATUS_INVALID_DEVICE_REQUEST ? 1u : 0u);
    EXPECT_TRUE(member_ioctls().empty());
  }
  // The port still works, and nothing was added or removed.
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora5") != nullptr, true);
  EXPECT_FALSE(pelvin_->member_device_exists(5, 2));
  ASSERT_EQ(port->set_baud(4800), STATUS_SUCCESS);
  EXPECT_EQ(member(5, 1).baud_rate().BaudRate, 4800u);
}

TEST(JoinerSizes, SumsThatWouldWrapAreRefused) {
  const SIZE_T top = static_cast<SIZE_T>(-1);
  SIZE_T sum = 0;
  EXPECT_TRUE(JoinerSizeSum(top - 16, 16, &sum));
  EXPECT_EQ(sum, top);
  EXPECT_FALSE(JoinerSizeSum(top - 16, 17, &sum));
  EXPECT_FALSE(JoinerSizeSum(sizeof(MemberWorkItem), top, &sum));
}

// A seeded, bounded sweep: random codes of every transfer method, random buffers and
// lengths, reads, writes and other requests, on the joined port and on the control device.
// Each request ends with a status (the close ends those still held), no member sees a
// request that is not buffered, and the driver leaves no pool behind.
TEST_F(BadInputTest, ASeededSweepOfRandomRequestsEndsEachWithAStatus) {
  constexpr int kRequests = 5000;
  serialfront::ComPort* port = open_joined();
  ASSERT_NE(port, nullptr);
  std::mt19937 random(0x6C656D6F);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
  };
  const ULONG known[] = {
      IOCTL_SERIAL_SET_BAUD_RATE,   IOCTL_SERIAL_GET_BAUD_RATE,  IOCTL_SERIAL_SET_TIMEOUTS,
      IOCTL_SERIAL_GET_TIMEOUTS,    IOCTL_SERIAL_SET_WAIT_MASK,  IOCTL_SERIAL_GET_WAIT_MASK,
      IOCTL_SERIAL_WAIT_ON_MASK,    IOCTL_SERIAL_PURGE,          IOCTL_SERIAL_GET_COMMSTATUS,
      IOCTL_SERIAL_GET_MODEMSTATUS, IOCTL_SERIAL_SET_LINE_CONTROL, IOCTL_SERIAL_GET_PROPERTIES,
      IOCTL_SERIAL_SET_HANDFLOW,    IOCTL_SERIAL_GET_STATS,      IOCTL_SERIAL_SET_DTR,
      tavrex::IOCTL_ADMIN_ADD_PORT, tavrex::IOCTL_ADMIN_REMOVE_PORT, tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN,
  };
  const UCHAR others[] = {IRP_MJ_FLUSH_BUFFERS, IRP_MJ_QUERY_INFORMATION, IRP_MJ_SET_INFORMATION,
                          IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_SHUTDOWN, IRP_MJ_POWER, IRP_MJ_PNP};
  struct Sent {
    std::shared_ptr<kmsim::IoOperation> op;
    bool on_port;
    ULONG method;
    bool ioctl;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < kRequests; ++i) {
    bool on_port = pick(5) < 3;
    kmsim::UserFile& file = on_port ? port->file() : *admin_;
    uint32_t kind = pick(20);
    if (kind == 0) {
      sent.push_back({file.start_read(pick(6000)), on_port, 0, false});
    } else if (kind == 1) {
      sent.push_back({file.start_write(bytes(pick(6000))), on_port, 0, false});
    } else if (kind == 2) {
      sent.push_back({file.start_other(others[pick(sizeof(others))]), on_port, 0, false});
    } else {
      ULONG code = pick(3) ? known[pick(sizeof(known) / sizeof(known[0]))]
                           : CTL_CODE(pick(2) ? FILE_DEVICE_SERIAL_PORT : pick(0x10000), pick(0x1000), 0, 0);
      code = with_method(code, pick(2) ? METHOD_BUFFERED : pick(4));
      // Admin records that name joined COM numbers near the open port, and others.
      Bytes input = bytes(pick(3) ? pick(40) : 32);
      if (input->size() == 32) {
        PortMappingRecord r = member_record(pick(3) ? 5 + pick(2) : pick(300), 1 + pick(4), pick(260));
        *input = record_bytes(r);
      }
      ULONG input_length = static_cast<ULONG>(input->size());
      std::optional<ULONG> room = pick(64);
      ULONG output_length = *room;
      // Most requests have the buffers they state; a third do not.
      switch (pick(12)) {
        case 0: input.reset(); input_length = pick(2) ? 0 : pick(64); break;
        case 1: room.reset(); output_length = pick(2) ? 0 : pick(64); break;
        case 2: input_length = pick(2) ? 0xFFFFFFFF : 0x10000 + pick(0x100000); break;
        case 3: output_length = pick(2) ? 0xFFFFFFFF : *room + 1 + pick(1000); break;
        default: break;
      }
      sent.push_back({file.start_raw_ioctl(code, input, input_length, room, output_length), on_port,
                      method_of(code), true});
    }
    // The line brings data and events now and then, so that reads and waits end too.
    if (i % 25 == 24)
      for (uint32_t s = 0; s < 2; ++s) {
        member(5, s).feed(bytes(pick(200)));
        member(5, s).set_modem_status(pick(16) << 4);
      }
  }
  close_port(port);
  std::map<NTSTATUS, int> statuses;
  for (const Sent& s : sent) {
    ASSERT_TRUE(s.op->wait(kmsim::sync_timeout_ms)) << "a request never ended";
    kmsim::IoResult result = s.op->result();
    EXPECT_NE(result.status, STATUS_PENDING);
    if (NT_ERROR(result.status)) {
      EXPECT_TRUE(result.data.empty());
    }
    if (s.on_port && s.ioctl && s.method != METHOD_BUFFERED) {
      EXPECT_TRUE(result.status == STATUS_INVALID_PARAMETER || result.status == STATUS_ACCESS_VIOLATION ||
                  result.status == STATUS_INSUFFICIENT_RESOURCES)
          << std::hex << result.status;
    }
    ++statuses[result.status];
  }
  for (uint32_t s = 0; s < 2; ++s)
    for (const auto& r : member(5, s).requests())
      if (r.major == IRP_MJ_DEVICE_CONTROL) {
        EXPECT_EQ(method_of(r.code), static_cast<ULONG>(METHOD_BUFFERED));
      }
  std::printf("%d requests; statuses:", kRequests);
  for (const auto& [status, count] : statuses) std::printf(" %08lX x%d", static_cast<unsigned long>(status), count);
  std::printf("\n");
}

}  // namespace
}  // namespace glemora_test
