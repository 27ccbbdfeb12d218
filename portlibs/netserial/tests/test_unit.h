// A unit's serial port server for the library's tests, on a loopback address: a command
// listener that logs every request and answers it, and a data listener that echoes.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netserial.h"

class TestUnit {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit TestUnit(const char* address = "127.0.0.1", int32_t connection_limit = 8);
  ~TestUnit();

  uint32_t ip() const { return ip_; }
  const std::string& address() const { return address_; }
  uint16_t command_port() const { return command_port_; }
  uint16_t data_port() const { return data_port_; }
  int32_t connection_limit = 8;
  std::atomic<int> queries{0};

  // Requests received so far, in order (all command connections).
  std::vector<Bytes> log();
  void clear_log();
  // Waits until the log holds at least n requests.
  bool wait_log(size_t n, int timeout_ms = 20000);

  // Replies: a fixed reply per command code instead of the default one.
  void set_reply(uint8_t code, Bytes reply);
  // Requests with this code are logged but not answered (0: answer all again).
  void set_ignored(uint8_t code) { ignored_ = code; }
  // Silent: requests are logged but not answered.
  void set_silent(bool silent) { silent_ = silent; }
  // Replies go out in two pieces, the second after a short pause.
  void set_split(bool split) { split_ = split; }
  // Replies to requests with this code are held back (0: none) until release_held()
  // sends them, as a unit that answers late.
  void hold_replies(uint8_t code) { held_code_ = code; }
  void release_held();
  // Closes every open connection (the listeners stay).
  void drop_connections();
  // Counts connections whose peer closed them (both channels).
  int closed_by_peer() const { return closed_by_peer_.load(); }

 private:
  void accept_loop(SOCKET listener, bool command);
  void serve_command(SOCKET s);
  void serve_data(SOCKET s);
  Bytes reply_for(const Bytes& request);

  std::string address_;
  uint32_t ip_ = 0;
  SOCKET command_listener_ = INVALID_SOCKET;
  SOCKET data_listener_ = INVALID_SOCKET;
  uint16_t command_port_ = 0;
  uint16_t data_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> split_{false};
  std::atomic<uint8_t> ignored_{0};
  std::atomic<uint8_t> held_code_{0};
  std::vector<std::pair<SOCKET, Bytes>> held_;
  std::atomic<int> closed_by_peer_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> log_;
  std::map<uint8_t, Bytes> replies_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> threads_;
};

// A TCP port on an address that lets connection attempts go unanswered, as a unit that
// has gone silent: a listener that never accepts, whose queue is full.
class SilentPort {
 public:
  explicit SilentPort(const char* address = "127.0.0.1");
  ~SilentPort();
  uint16_t port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  std::vector<SOCKET> fillers_;
  uint16_t port_ = 0;
};

// Unit services for the tests: every registered unit answers the port query with its
// listeners for all 16 serial ports.
void register_test_unit(TestUnit* unit);
void unregister_test_unit(TestUnit* unit);
const netserial::UnitServices& test_unit_services();
