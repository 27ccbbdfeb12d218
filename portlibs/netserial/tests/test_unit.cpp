/*
 * Serves the library's tests as a fake unit on a loopback address. The constructor opens two
 * listeners on ports the system picks and starts an accept thread for each. Every accepted socket
 * gets its own thread: command sockets read a two-byte header plus parameters, log the request
 * under mutex_, wake wait_log, and answer from scripted or default replies, subject to the silent,
 * ignored, held and split switches. Data sockets echo everything back. query_ports looks
 * registered units up by address and reports one unit's two listeners for every serial port.
 * SilentPort fills a listener's queue so that further connects go unanswered.
 */
#include "test_unit.h"

#include <ws2tcpip.h>

#include <chrono>

namespace {

// The zeroed sockaddr binds to port 0, so the system chooses the port and getsockname reads it
// back into *port. If bind or listen fails, the result is INVALID_SOCKET and *port is left
// unchanged.
SOCKET listen_on(uint32_t ip, uint16_t* port, int backlog = 16) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// recv may return fewer bytes than asked, so this loops. It returns false as soon as the peer
// closes (0) or an error occurs (negative).
bool recv_all(SOCKET s, uint8_t* p, int n) {
  while (n > 0) {
    int r = recv(s, reinterpret_cast<char*>(p), n, 0);
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

// These are the units that query_ports can answer for, guarded by g_units_lock.
std::mutex g_units_lock;
std::vector<TestUnit*> g_units;

}  // namespace

TestUnit::TestUnit(const char* address, int32_t limit) : connection_limit(limit), address_(address) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // inet_addr gives the address in network byte order, the form query_ports compares against.
  ip_ = inet_addr(address);
  command_listener_ = listen_on(ip_, &command_port_);
  data_listener_ = listen_on(ip_, &data_port_);
  threads_.emplace_back([this] { accept_loop(command_listener_, true); });
  threads_.emplace_back([this] { accept_loop(data_listener_, false); });
}

TestUnit::~TestUnit() {
  // The order matters. Closing the listeners makes accept fail and ends the accept loops.
  // drop_connections makes the served sockets' recv return. Only after both can the threads be
  // joined.
  stopping_ = true;
  closesocket(command_listener_);
  closesocket(data_listener_);
  drop_connections();
  for (std::thread& t : threads_) t.join();
  WSACleanup();
}

void TestUnit::accept_loop(SOCKET listener, bool command) {
  for (;;) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under mutex_, so a socket accepted during destruction is closed here rather than
    // added to open_ after drop_connections has emptied it.
    if (stopping_) {
      closesocket(s);
      return;
    }
    open_.push_back(s);
    threads_.emplace_back([this, s, command] { command ? serve_command(s) : serve_data(s); });
  }
}

// A reply scripted with set_reply takes precedence. Otherwise the query commands get fixed default
// values (zero counts, all line-status flags 1), and any other code is answered with its own code
// followed by 'O','K'.
TestUnit::Bytes TestUnit::reply_for(const Bytes& request) {
  uint8_t code = request[0];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = replies_.find(code);
    if (it != replies_.end()) return it->second;
  }
  switch (code) {
    case netserial::kCmdLineStatus:
      return {19, 3, 1, 1, 1};
    case netserial::kCmdInQueue:
      return {21, 2, 0, 0};
    case netserial::kCmdOutQueue:
      return {22, 2, 0, 0};
    case netserial::kCmdBreakCount:
      return {55, 2, 0, 0};
    case netserial::kCmdDataStatus:
      return {56, 2, 0, 0};
    default:
      return {code, 'O', 'K'};
  }
}

void TestUnit::serve_command(SOCKET s) {
  for (;;) {
    uint8_t head[2];
    if (!recv_all(s, head, 2)) break;
    Bytes request(head, head + 2);
    // head[1] is the parameter count. The request grows to 2 + count bytes, and a count of 0 means
    // the header is the whole request.
    request.resize(2 + head[1]);
    if (head[1] > 0 && !recv_all(s, request.data() + 2, head[1])) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Requests are logged before any decision about answering, so ignored, silenced and held
      // requests still appear in the log and wake wait_log.
      log_.push_back(request);
    }
    changed_.notify_all();
    // No reply is sent, but the connection stays open, just as when a unit stops answering.
    if (silent_ || (ignored_ != 0 && request[0] == ignored_)) continue;
    Bytes reply = reply_for(request);
    // The reply is queued together with its socket until release_held sends it.
    if (held_code_ != 0 && request[0] == held_code_) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.emplace_back(s, reply);
      continue;
    }
    // Split replies send one byte, pause 100 ms, then send the rest, so the client has to put the
    // reply together from two reads.
    if (split_ && reply.size() > 1) {
      send(s, reinterpret_cast<const char*>(reply.data()), 1, 0);
      Sleep(100);
      send(s, reinterpret_cast<const char*>(reply.data()) + 1, static_cast<int>(reply.size()) - 1, 0);
    } else {
      send(s, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0);
    }
  }
  // The loop ends when the peer closes or recv fails. This counts as a close by the peer unless
  // the destructor is stopping the unit.
  if (!stopping_) ++closed_by_peer_;
}

void TestUnit::serve_data(SOCKET s) {
  char buf[65536];
  for (;;) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (int off = 0; off < n;) {
      // send may write only part of the buffer, so the loop continues until all n bytes have been
      // echoed.
      int w = send(s, buf + off, n - off, 0);
      if (w <= 0) return;
      off += w;
    }
  }
  if (!stopping_) ++closed_by_peer_;
}

std::vector<TestUnit::Bytes> TestUnit::log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void TestUnit::clear_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

bool TestUnit::wait_log(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true at once if n requests are already logged. Returns false if the time-out passes
  // with fewer.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return log_.size() >= n; });
}

void TestUnit::release_held() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held replies go out in the order they were held, each on the socket its request came from.
  for (const auto& [s, reply] : held_) send(s, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0);
  held_.clear();
}

void TestUnit::set_reply(uint8_t code, Bytes reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[code] = std::move(reply);
}

void TestUnit::drop_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SOCKET s : open_) {
    // shutdown makes a serve thread blocked in recv return. The listeners stay open, so the
    // library can connect again.
    shutdown(s, SD_BOTH);
    closesocket(s);
  }
  open_.clear();
}

SilentPort::SilentPort(const char* address) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const uint32_t ip = inet_addr(address);
  // The backlog is 1, and this listener never calls accept.
  listener_ = listen_on(ip, &port_, 1);
  // A queue of backlog + 1 connections is full: later attempts get no answer at all.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port_);
  // Two non-blocking connects fill the queue, and select waits up to 5 s for each to complete. The
  // filler sockets stay open until the destructor, so the queue stays full.
  for (int i = 0; i < 2; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nb = 1;
    ioctlsocket(s, FIONBIO, &nb);
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv{5, 0};
    select(0, nullptr, &w, nullptr, &tv);
    fillers_.push_back(s);
  }
}

SilentPort::~SilentPort() {
  for (SOCKET s : fillers_) closesocket(s);
  closesocket(listener_);
  WSACleanup();
}

void register_test_unit(TestUnit* unit) {
  std::lock_guard<std::mutex> lock(g_units_lock);
  g_units.push_back(unit);
}

void unregister_test_unit(TestUnit* unit) {
  std::lock_guard<std::mutex> lock(g_units_lock);
  // Removes only the first matching entry and does nothing if the unit is not registered.
  for (auto it = g_units.begin(); it != g_units.end(); ++it) {
    if (*it == unit) {
      g_units.erase(it);
      return;
    }
  }
}

namespace {

bool start() { return true; }
void stop() {}

// Matches a registered unit by its network-order address and adds one to its queries count. It
// reports the same command and data listener for every serial port, plus the unit's limit. Any
// other address gets kUnitNotFound.
int32_t query_ports(uint32_t ip, netserial::UnitPorts* out) {
  std::lock_guard<std::mutex> lock(g_units_lock);
  for (TestUnit* u : g_units) {
    if (u->ip() != ip) continue;
    ++u->queries;
    for (int i = 0; i < netserial::kPorts; ++i) {
      out->command_port[i] = u->command_port();
      out->data_port[i] = u->data_port();
    }
    out->connection_limit = u->connection_limit;
    return netserial::kOk;
  }
  return netserial::kUnitNotFound;
}

int32_t reset(uint32_t, int32_t, const char*) { return netserial::kUnitNotFound; }
int32_t check_alive(uint32_t, int32_t) { return netserial::kUnitNotFound; }

const netserial::UnitServices kServices{start, stop, query_ports, reset, check_alive};

}  // namespace

// The table is a static object, so the reference stays valid for the whole run.
const netserial::UnitServices& test_unit_services() { return kServices; }
