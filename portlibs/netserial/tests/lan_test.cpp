// The library against the fake units of the test LAN: the open sequence, the command
// table, handles and limits, data, keep-alive and reconnect, byte for byte as the
// units log them. The unit's ports come from its fixed layout (command 966 + i,
// data 950 + i for serial port i + 1).
#include <gtest/gtest.h>
#include <winsock2.h>

#include <fakeunit_client.h>
#include <test_bytes.h>

#include <chrono>
#include <string>
#include <vector>

#include "netserial.h"
#include "vantrel.h"

using netserial::library;

namespace {

// Connection limit that fixed_layout reports for every unit. SetUp puts it back to 8 before each
// test, so the 2 that HandlesAndLimits sets does not carry into later tests.
int32_t g_limit = 8;

// Ignores the unit address and gives each of the kPorts serial ports command port 966 + i and data
// port 950 + i. For example, serial port 2 (i = 1) gets command port 967 and data port 951, which
// is why kOpenOnPort2 reads "967:…". It returns kOk for any address.
int32_t fixed_layout(uint32_t, netserial::UnitPorts* out) {
  for (int i = 0; i < netserial::kPorts; ++i) {
    out->command_port[i] = static_cast<uint16_t>(966 + i);
    out->data_port[i] = static_cast<uint16_t>(950 + i);
  }
  out->connection_limit = g_limit;
  return netserial::kOk;
}

// The remaining services are stubs: start succeeds, stop does nothing, and reset and alive check
// report kUnitNotFound. Only the port query takes part in these tests.
bool no_start() { return true; }
void no_stop() {}
int32_t no_reset(uint32_t, int32_t, const char*) { return netserial::kUnitNotFound; }
int32_t no_alive(uint32_t, int32_t) { return netserial::kUnitNotFound; }

using testbytes::hex;

class Lan : public ::testing::Test {
 protected:
  void SetUp() override {
    g_limit = 8;
    // The services have to be set before osio_init. The initializer order is start, stop, port
    // query, reset, alive check.
    netserial::set_unit_services({no_start, no_stop, fixed_layout, no_reset, no_alive});
    ASSERT_EQ(osio_init(), 0);
    // Each test begins with a freshly reset fake LAN on which only unit 1 is enabled, with four
    // serial ports. open() connects to that unit's address text.
    units.reset();
    units.enable(1, "serial_ports=4");
    ip = fakeunit::unit_ip_text(1);
  }
  void TearDown() override {
    // Closes every handle still recorded, so the next test starts with no connections. Handles
    // that forget() removed are not closed a second time.
    for (int32_t h : handles) osio_close(h);
    EXPECT_EQ(osio_end(), 0);
  }
  // Only handles of 0 or above are recorded. Error results such as -2 or -204 are never passed to
  // osio_close in TearDown.
  int32_t open(int port, int timeout = 1500) {
    int32_t h = osio_open(ip.c_str(), port, timeout);
    if (h >= 0) handles.push_back(h);
    return h;
  }
  void forget(int32_t h) { handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end()); }
  // The commands unit 1 logged, as "port:hex".
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // Keeps unit 1's traffic on ports 966 to 981, which are the command ports of the 16 serial
    // ports. Echo traffic on the data ports 950 and up is dropped.
    for (const auto& d : units.log())
      if (d.unit == 1 && d.port >= 966 && d.port < 982) out.push_back(std::to_string(d.port) + ":" + hex(d.data));
    return out;
  }
  // Waits until unit 1 logged n commands.
  std::vector<std::string> commands(size_t n, int timeout_ms = 30000) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> got = commands();
    // Polls every 50 ms. On timeout it returns whatever has been logged, so callers must check the
    // size themselves.
    while (got.size() < n && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms)) {
      Sleep(50);
      got = commands();
    }
    return got;
  }
  fakeunit::Client units;
  std::string ip;
  std::vector<int32_t> handles;
};

// By the codes in protocol_test, the open sends ioctl (16), flow control (17), XON/XOFF characters
// (24) and line control (18), in that order.
const std::vector<std::string> kOpenOnPort2 = {"967:10020803", "967:110400000000", "967:18021113", "967:12020101"};

}  // namespace

TEST_F(Lan, OpenSendsTheDefaultsInOrderAndCloseDropsTheLines) {
  int32_t h = open(2);
  ASSERT_GE(h, 0);
  EXPECT_EQ(commands(), kOpenOnPort2);
  units.clear_log();
  EXPECT_EQ(osio_close(h), 0);
  forget(h);
  // Close sends one line-control request with both line bytes set to 0.
  EXPECT_EQ(commands(), (std::vector<std::string>{"967:12020000"}));
  EXPECT_EQ(osio_lstatus(h), -1) << "the handle is gone with the unit's last connection";
}

TEST_F(Lan, CommandTable) {
  int32_t h = open(1);
  ASSERT_GE(h, 0);
  struct Case {
    const char* what;
    const char* reply;  // scripted reply of the unit ("" = its own)
    int32_t (*call)(int32_t);
    const char* request;
    int32_t result;
  } cases[] = {
      {"flow control 5", "", [](int32_t x) { return osio_flowctrl(x, 5); }, "966:110401000100", 0},
      {"baud 115200", "", [](int32_t x) { return osio_baud(x, 115200); }, "966:170400c20100", 0},
      {"line status", "19:1303010001", osio_lstatus, "966:1300", 10},
      {"break refused", "33:214e4f", osio_break_on, "966:2100", -202},
      {"break accepted", "33:214f4b", osio_break_on, "966:2100", 0},
      {"output queue", "22:16020201", osio_oqueue, "966:1600", 0x0102},
      {"RTS off", "", [](int32_t x) { return osio_RTS(x, 0); }, "966:12020100", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.reply) units.set(1, std::string("serial_reply=") + c.reply);
    units.clear_log();
    EXPECT_EQ(c.call(h), c.result);
    EXPECT_EQ(commands(), std::vector<std::string>{c.request});
  }
  units.clear_log();
  // Baud index 20 is out of range (baud_device_code(20) is -1), so the call fails with -2 before
  // any request goes out. The 200 ms pause gives a stray request time to show up in the log.
  EXPECT_EQ(osio_ioctl(h, 20, 3), -2);
  Sleep(200);
  EXPECT_TRUE(commands().empty()) << "a bad baud index sends nothing";
}

TEST_F(Lan, HandlesAndLimits) {
  units.clear_log();
  // Ports 0 and 17 lie outside 1 to 16 and are rejected before any connection is made.
  EXPECT_EQ(open(0), -2);
  EXPECT_EQ(open(17), -2);
  EXPECT_TRUE(units.log().empty()) << "no traffic at all";
  // The limit is read at open time, so the third open of port 3 gets -204.
  g_limit = 2;
  int32_t a = open(3), b = open(3);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Bits 8 to 15 of a handle tell apart two connections to the same serial port.
  EXPECT_NE((a >> 8) & 0xFF, (b >> 8) & 0xFF);
  EXPECT_EQ(open(3), -204);
  // Each altered handle is rejected with -1: one with extra bits ORed into byte 1, one with 16 in
  // the low byte, one with 5 added above bit 16, and -1 itself.
  for (int32_t bad : {a | (8 << 8), (a & ~0xFF) | 16, a + (5 << 16), -1}) EXPECT_EQ(osio_lstatus(bad), -1) << bad;
}

TEST_F(Lan, DataIsEchoedThroughTheDataConnection) {
  int32_t h = open(4);
  ASSERT_GE(h, 0);
  ASSERT_EQ(osio_SetReadTimeouts(h, 5000), 0);
  const std::string text = "the quick brown fox";
  ASSERT_EQ(osio_write(h, text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
  std::string got;
  char buf[64];
  // The echo may come back in several pieces, so reading goes on until the whole text is in.
  while (got.size() < text.size()) {
    int n = osio_read(h, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, text);
}

TEST_F(Lan, KeepAliveProbesAfterFiveIdleSecondsAndReconnectReplaysTheKeptSettings) {
  // With a 300 ms command time-out, the eight unanswered probe waits take about 2.4 s after the
  // five idle seconds.
  int32_t h = open(1, 300);
  ASSERT_GE(h, 0);
  ASSERT_EQ(osio_ioctl(h, 15, 7), 0);  // 57600, mode 7
  ASSERT_EQ(osio_flowctrl(h, 2), 0);
  ASSERT_EQ(osio_xonxoff_chars(h, 0x21, 0x23), 0);
  units.clear_log();
  units.set(1, "serial_reply=19:");  // the unit stops answering the line status
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> got = commands(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "966:1300");
  // The bound is 4800 rather than 5000 to allow for timer slack.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(), 4800);
  // Eight probe time-outs of 300 ms, then the reconnection's replay.
  got = commands(5);
  // The replay is ioctl with device code 8 and the kept mode 7, then a baud request carrying the
  // kept rate 57600 (00 e1 00 00, little-endian), then the flow flags and the XON/XOFF characters.
  EXPECT_EQ(got, (std::vector<std::string>{"966:1300", "966:10020807", "966:170400e10000", "966:110400010000",
                                           "966:18022123"}));
}
