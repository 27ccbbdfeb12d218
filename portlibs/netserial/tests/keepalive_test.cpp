// Keep-alive probes, broken connections and their reconnection, and starting and
// stopping the library's threads through the loader.
#include <gtest/gtest.h>

#include "library_module.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "netserial.h"
#include "test_unit.h"
#include "vantrel.h"

using netserial::library;
using Bytes = TestUnit::Bytes;

namespace {

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class KeepAlive : public ::testing::Test {
 protected:
  void SetUp() override {
    netserial::set_unit_services(test_unit_services());
    ASSERT_EQ(osio_init(), 0);
    unit_ = std::make_unique<TestUnit>("127.0.0.1");
    register_test_unit(unit_.get());
  }
  void TearDown() override {
    if (handle_ >= 0) osio_close(handle_);
    EXPECT_EQ(osio_end(), 0);
    unregister_test_unit(unit_.get());
    unit_.reset();
  }
  void open(int timeout) {
    handle_ = osio_open(unit_->address().c_str(), 1, timeout);
    ASSERT_GE(handle_, 0);
    ASSERT_TRUE(unit_->wait_log(4));
    unit_->clear_log();
  }
  std::unique_ptr<TestUnit> unit_;
  int32_t handle_ = -1;
};

}  // namespace

TEST_F(KeepAlive, AnIdleConnectionIsProbedAfterFiveSeconds) {
  open(1000);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(unit_->wait_log(1, 20000));
  EXPECT_GE(elapsed_ms(start), 4900);
  EXPECT_EQ(unit_->log()[0], (Bytes{19, 0}));
  EXPECT_EQ(library().servers[0].ports[0].fail_count, 0);
}

TEST_F(KeepAlive, DataFlowPostponesTheProbe) {
  open(1000);
  ASSERT_EQ(osio_SetReadTimeouts(handle_, 2000), 0);
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(osio_write(handle_, "x", 1), 1);
    ASSERT_EQ(osio_read(handle_, buf, 1), 1);
    Sleep(1000);
  }
  EXPECT_TRUE(unit_->log().empty()) << "no probe while data flows";
}

TEST_F(KeepAlive, EightSilentProbesBreakTheConnectionAndTheReconnectReplaysTheKeptSettings) {
  open(300);
  ASSERT_EQ(osio_ioctl(handle_, 16, 5), 0);  // 115200, mode 5
  ASSERT_EQ(osio_flowctrl(handle_, 3), 0);
  ASSERT_EQ(osio_xonxoff_chars(handle_, 1, 2), 0);
  ASSERT_EQ(osio_lctrl(handle_, 1), 0);
  ASSERT_EQ(osio_set_xoff(handle_), 0);
  unit_->clear_log();
  unit_->set_ignored(19);  // the unit stops answering the probe only
  netserial::PortRecord& port = library().servers[0].ports[0];
  auto start = std::chrono::steady_clock::now();
  // One probe is sent and waited for through eight command time-outs.
  ASSERT_TRUE(unit_->wait_log(5, 30000));
  const int64_t took = elapsed_ms(start);
  EXPECT_GE(took, 5000 + 8 * 300 - 200) << "idle time plus eight probe time-outs";
  std::vector<Bytes> log = unit_->log();
  const std::vector<Bytes> want = {
      {19, 0},
      {16, 2, 8, 5},                     // ioctl with baud index 8 and the kept mode
      {23, 4, 0x00, 0xC2, 0x01, 0x00},  // the rate kept before the reconnection
      {17, 4, 1, 1, 0, 0},               // flow flags
      {24, 2, 1, 2},                     // XON and XOFF characters
  };
  EXPECT_EQ(log, want) << "line control and XOFF state are not replayed";
  for (int i = 0; i < 100 && port.state[0].load() != 1; ++i) Sleep(20);
  EXPECT_EQ(port.state[0].load(), 1);
  EXPECT_EQ(port.fail_count, 0) << "a reconnected connection starts counting failures afresh";
  EXPECT_EQ(port.rate, 115200u);
  unit_->set_ignored(0);
  EXPECT_EQ(osio_lstatus(handle_), 11) << "the new connection carries commands";
}

TEST_F(KeepAlive, ACloseDuringAProbeSeriesReturnsWithinTwoCommandTimeouts) {
  const int timeout = 1500;
  open(timeout);
  unit_->set_ignored(19);
  ASSERT_TRUE(unit_->wait_log(1, 20000));  // the probe is pending now
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(osio_close(handle_), 0);
  handle_ = -1;
  EXPECT_LT(elapsed_ms(start), 2 * timeout + 2000) << "eight time-outs (12 s) are not waited out";
  EXPECT_EQ(unit_->log(), (std::vector<Bytes>{{19, 0}, {18, 2, 0, 0}})) << "the line control still goes out";
}

TEST_F(KeepAlive, DuringAProbeSeriesTheUnitsOtherCallsAreNotHeldUp) {
  const int timeout = 6000;  // the probe holds the command lock this long at a time
  open(timeout);
  const int32_t same_port = osio_open(unit_->address().c_str(), 1, timeout);
  ASSERT_GE(same_port, 0);
  ASSERT_TRUE(unit_->wait_log(4));
  unit_->clear_log();
  unit_->set_ignored(19);
  ASSERT_TRUE(unit_->wait_log(1, 20000));
  const auto probe_sent = std::chrono::steady_clock::now();
  netserial::PortRecord& port = library().servers[0].ports[0];
  auto echo = [](int32_t h) {
    char buf[3] = {};
    return osio_SetReadTimeouts(h, 5000) == 0 && osio_write(h, "ab", 2) == 2 && osio_read(h, buf, 2) == 2 &&
           std::string(buf) == "ab";
  };
  EXPECT_TRUE(echo(handle_));
  EXPECT_TRUE(echo(same_port));

  // A close of the probed connection waits for the command lock ...
  std::atomic<int32_t> closed{1};
  std::atomic<int64_t> closed_after{0};
  std::thread closer([&] {
    closed = osio_close(handle_);
    closed_after = elapsed_ms(probe_sent);
  });
  for (int i = 0; i < 500 && port.command_waiters.load() == 0; ++i) Sleep(10);
  ASSERT_GT(port.command_waiters.load(), 0);
  // ... and meanwhile another port of the unit opens and closes, and the port's other
  // connection moves data, each well before the probe could let the lock go.
  auto start = std::chrono::steady_clock::now();
  const int32_t other_port = osio_open(unit_->address().c_str(), 2, timeout);
  EXPECT_GE(other_port, 0);
  EXPECT_EQ(osio_close(other_port), 0);
  EXPECT_TRUE(echo(same_port));
  EXPECT_LT(elapsed_ms(start), timeout / 2);
  EXPECT_NE(closed.load(), 0) << "the probe still holds the command lock";

  closer.join();
  handle_ = -1;
  EXPECT_EQ(closed.load(), 0);
  EXPECT_LT(closed_after.load(), 2 * timeout) << "long before the series' eight time-outs";
  EXPECT_EQ(osio_close(same_port), 0);
}

TEST_F(KeepAlive, WhileOneConnectionReconnectsToASilentUnitTheOtherKeepsMovingData) {
  open(1000);
  const int32_t healthy = osio_open(unit_->address().c_str(), 1, 1000);
  ASSERT_GE(healthy, 0);
  ASSERT_EQ(osio_SetReadTimeouts(healthy, 5000), 0);
  netserial::PortRecord& port = library().servers[0].ports[0];
  const int broken = (handle_ >> 8) & 0xFF;
  // The unit's command port now lets connection attempts go unanswered, and the
  // keep-alive has given up on the first connection.
  SilentPort silent(unit_->address().c_str());
  const uint32_t command_port = port.command_port;
  port.command_port = silent.port();
  port.state[broken].store(netserial::kBroken);
  netserial::push_reconnect(handle_);

  // Each reconnection round tries 11 connects of 300 ms; the data keeps going meanwhile.
  auto start = std::chrono::steady_clock::now();
  int64_t slowest = 0;
  char buf[2] = {};
  while (elapsed_ms(start) < 8000) {
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(osio_write(healthy, "x", 1), 1);
    ASSERT_EQ(osio_read(healthy, buf, 1), 1);
    slowest = std::max(slowest, elapsed_ms(sent));
  }
  EXPECT_LT(slowest, 1500) << "a round of connect attempts lasts 3.3 s";
  EXPECT_EQ(port.state[broken].load(), netserial::kBroken) << "the unit stayed silent";

  // The unit answers again: the connection comes back.
  port.command_port = command_port;
  for (int i = 0; i < 1000 && port.state[broken].load() != netserial::kUp; ++i) Sleep(20);
  EXPECT_EQ(port.state[broken].load(), netserial::kUp);
  EXPECT_EQ(osio_close(healthy), 0);
}

TEST(VantrelModule, LoadsAndUnloadsWithItsThreadsAndExportsByOrdinal) {
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    HMODULE dll = testsupport::load_library(VANTREL_DLL);
    ASSERT_NE(dll, nullptr) << GetLastError();
    using Init = int32_t(WINAPI*)();
    using Open = int32_t(WINAPI*)(const char*, int32_t, int32_t);
    auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(101))));
    auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(201))));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(open), reinterpret_cast<void*>(GetProcAddress(dll, "osio_open")));
    EXPECT_EQ(init(), 0) << "already started by the loader";
    EXPECT_EQ(open("127.0.0.1", 0, 100), -2);
    Sleep(200);  // both threads are running
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_LT(elapsed_ms(start), 5000) << "unloading does not wait out the threads";
  }
}
