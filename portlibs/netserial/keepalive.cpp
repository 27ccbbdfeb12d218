// Keep-alive and reconnect threads: idle connections are probed with the line-status
// command; a connection that fails eight probes in a row is queued and reopened.
#include <chrono>
#include <deque>
#include <new>

#include "netserial.h"
#include "vantrel.h"

namespace netserial {

namespace {

std::mutex g_queue_lock;
std::deque<int32_t> g_queue;

enum ExitMode : int { kRun = 0, kReturn = 1, kPark = 2 };

struct Worker {
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;    // manual reset: leave the loop
  HANDLE parked = nullptr;  // set by the thread when it has let go of everything
  std::atomic<int> exit_mode{kRun};
};

Worker g_keepalive;
Worker g_reconnect;

bool stop_requested(Worker& w, DWORD wait_ms) { return WaitForSingleObject(w.stop, wait_ms) == WAIT_OBJECT_0; }

// After the loop: a thread told to park waits here for the loader to end it, so that it
// never runs the library's code again once the library may be unmapped.
DWORD leave(Worker& w) {
  SetEvent(w.parked);
  if (w.exit_mode.load() == kPark) {
    for (;;) Sleep(INFINITE);
  }
  return 0;
}

// The command lock for the keep-alive: taken only when free and when no exchange of
// the program waits for it, so that a waiting exchange is never passed over by a probe.
bool take_command_lock_now(PortRecord& port) {
  return port.command_waiters.load() == 0 && port.command_lock.try_lock();
}

void let_go(PortRecord& port) {
  port.probe_holds_lock = false;
  port.command_lock.unlock();
}

// What a probe step ended with; the keep-alive still holds the command lock.
void settle(ServerEntry& server, int s, int p, int c, int32_t r) {
  PortRecord& port = server.ports[p];
  if (r >= 0) {
    note_activity(port);
    port.fail_count.store(0);
    return;
  }
  if (r == kProbeWaiting) return;
  if (port.fail_count.load() < kProbeFailLimit - 1) {
    ++port.fail_count;
    return;
  }
  port.probe_pending.store(0);
  int32_t up = kUp;
  if (port.state[c].compare_exchange_strong(up, kBroken)) push_reconnect(make_handle(s, c, p));
}

// Waits for the pending probe's reply. The command lock is held from the send until the
// reply or the time-out, and let go at each time-out; a later step reads again only
// once it holds the lock again, so that it never takes a reply of the program's.
int32_t continue_probe(ServerEntry& server, int s, int p) {
  PortRecord& port = server.ports[p];
  if (!port.probe_holds_lock) {
    if (!take_command_lock_now(port)) return kProbeWaiting;
    port.probe_holds_lock = true;
    // An exchange of the program gave the probe up meanwhile.
    if (port.probe_pending.load() == 0 || port.probe_connection < 0) {
      port.probe_pending.store(0);
      let_go(port);
      return kProbeWaiting;
    }
    port.probe_ms = now_ms();  // each wait gives the unit a whole time-out
  }
  const int c = port.probe_connection;
  while (port.probe_got < 5) {
    int32_t n = poll_command_reply(port.command_socket[c], port.probe_reply + port.probe_got, 5 - port.probe_got);
    if (n <= 0) break;
    port.probe_got += n;
  }
  int32_t r;
  if (port.probe_got < 5) {
    if (now_ms() - port.probe_ms < static_cast<int64_t>(port.command_timeout.load())) return kProbeWaiting;
    r = kTimeout;  // the probe stays pending: its reply may still come
  } else {
    r = parse_lstatus(port.probe_reply, 5);
    port.probe_pending.store(0);
  }
  settle(server, s, p, c, r);
  let_go(port);
  return r;
}

// Sends a probe on connection c; the caller holds the entry's and the port's locks.
int32_t start_probe(ServerEntry& server, int s, int p, int c) {
  PortRecord& port = server.ports[p];
  if (!take_command_lock_now(port)) return kProbeWaiting;  // the program's turn
  port.probe_holds_lock = true;
  SOCKET sock = port.command_socket[c];
  int32_t r = drain_stale_bytes(sock);
  if (r == kOk) r = send_command_now(sock, make_request(kCmdLineStatus));
  if (r != kOk) {
    settle(server, s, p, c, r);
    let_go(port);
    return r;
  }
  port.probe_connection = c;
  port.probe_got = 0;
  port.probe_ms = now_ms();
  port.probe_pending.store(1);
  return continue_probe(server, s, p);
}

DWORD WINAPI keepalive_main(void*) {
  while (!stop_requested(g_keepalive, 0)) {
    keepalive_pass();
    if (stop_requested(g_keepalive, 50)) break;
  }
  for (ServerEntry& e : library().servers)
    for (PortRecord& port : e.ports)
      if (port.probe_holds_lock) let_go(port);
  return leave(g_keepalive);
}

void reconnect_round() {
  size_t n;
  {
    std::lock_guard<std::mutex> q(g_queue_lock);
    n = g_queue.size();
  }
  for (size_t i = 0; i < n; ++i) {
    int32_t handle = pop_reconnect();
    if (handle < 0) break;
    int32_t r = reconnect_port(handle);
    // A connection that was closed (or is no longer broken) leaves the queue.
    if (r != kOk && r != kNotBroken && r != kBadHandle) push_reconnect(handle);
  }
}

DWORD WINAPI reconnect_main(void*) {
  while (!stop_requested(g_reconnect, 0)) {
    reconnect_round();
    if (stop_requested(g_reconnect, 500)) break;
  }
  return leave(g_reconnect);
}

bool start(Worker& w, LPTHREAD_START_ROUTINE routine) {
  w.exit_mode.store(kRun);
  w.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  w.parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (w.stop == nullptr || w.parked == nullptr) return false;
  w.thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  return w.thread != nullptr;
}

void close_handle(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

void stop(Worker& w, bool from_loader, bool process_exiting) {
  if (w.thread != nullptr && !process_exiting) {
    // Under the loader lock a thread cannot finish (its exit needs that lock): it parks
    // instead, and is ended once it has let go of everything.
    w.exit_mode.store(from_loader ? kPark : kReturn);
    SetEvent(w.stop);
    if (from_loader) {
      WaitForSingleObject(w.parked, 500);
      TerminateThread(w.thread, 0);
    } else if (WaitForSingleObject(w.thread, 500) != WAIT_OBJECT_0) {
      TerminateThread(w.thread, 0);
      WaitForSingleObject(w.thread, 500);
    }
  }
  close_handle(w.thread);
  close_handle(w.stop);
  close_handle(w.parked);
}

}  // namespace

void keepalive_pass() {
  Library& lib = library();
  const int64_t now = now_ms();
  for (int s = 0; s < kServers; ++s) {
    ServerEntry& server = lib.servers[s];
    // A pending probe goes on without the entry's locks: an open or close of the port
    // may hold them while its exchange waits for the command lock.
    for (int p = 0; p < kPorts; ++p)
      if (server.ports[p].probe_pending.load() != 0) continue_probe(server, s, p);
    if (server.in_use.load() == 0 || !server.lock.try_lock()) continue;
    if (server.in_use.load() != 0) {
      for (int p = 0; p < kPorts; ++p) {
        PortRecord& port = server.ports[p];
        if (port.open_connections == 0 || port.probe_pending.load() != 0 || !port.port_lock.try_lock()) continue;
        for (int c = 0; c < server.connection_limit && port.probe_pending.load() == 0; ++c) {
          if (port.state[c].load() != kUp) continue;
          if (now - port.activity_ms.load() <= kIdleProbeMs) continue;
          start_probe(server, s, p, c);
        }
        port.port_lock.unlock();
      }
    }
    server.lock.unlock();
  }
}

int32_t probe_line_status(int32_t handle) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  ServerEntry& server = library().servers[h.server];
  if (server.ports[h.port].probe_pending.load() != 0) return continue_probe(server, h.server, h.port);
  return start_probe(server, h.server, h.port, h.connection);
}

int32_t push_reconnect(int32_t handle) {
  std::lock_guard<std::mutex> q(g_queue_lock);
  try {
    g_queue.push_back(handle);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return handle;
}

int32_t pop_reconnect() {
  std::lock_guard<std::mutex> q(g_queue_lock);
  if (g_queue.empty()) return -1;
  int32_t handle = g_queue.front();
  g_queue.pop_front();
  return handle;
}

void clear_reconnect_queue() {
  std::lock_guard<std::mutex> q(g_queue_lock);
  g_queue.clear();
}

// The new sockets are connected without the port's locks, so that its other
// connections, and its opens and closes, go on meanwhile; they are swapped in, and the
// kept settings replayed, under them.
int32_t reconnect_port(int32_t handle) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  ServerEntry& server = library().servers[h.server];
  PortRecord& port = server.ports[h.port];
  const int c = h.connection;
  uint32_t ip, command_port, data_port;
  {
    std::unique_lock<std::timed_mutex> port_guard(port.port_lock, std::try_to_lock);
    if (!port_guard.owns_lock()) return kLockBusy;
    if (port.state[c].load() != kBroken) return kNotBroken;
    ip = server.ip;
    command_port = port.command_port;
    data_port = port.data_port;
  }
  SOCKET command = make_socket(), data = make_socket();
  int32_t r = command == INVALID_SOCKET || data == INVALID_SOCKET ? kNoSocket : kOk;
  if (r == kOk) r = connect_port_channels(ip, command_port, data_port, command, data, kReconnectConnectMs);
  std::unique_lock<std::timed_mutex> port_guard(port.port_lock, std::defer_lock);
  if (r == kOk && !port_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) r = kLockBusy;
  // Closed, or closed and opened again for another unit, while the sockets connected.
  if (r == kOk && port.state[c].load() != kBroken) r = kNotBroken;
  if (r == kOk && (server.ip != ip || port.command_port != command_port || port.data_port != data_port)) r = kLockBusy;
  std::unique_lock<std::timed_mutex> data_guard(port.data_lock, std::defer_lock);
  if (r == kOk && !data_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) r = kLockBusy;
  if (r != kOk) {
    close_socket(command);
    close_socket(data);
    return r;
  }
  {
    CommandTurn turn(port);
    close_socket(port.command_socket[c]);
    close_socket(port.data_socket[c]);
    port.command_socket[c] = command;
    port.data_socket[c] = data;
  }
  data_guard.unlock();
  note_activity(port);
  port.fail_count.store(0);
  port.state[c].store(kUp);
  // The replay below changes the kept settings (the ioctl keeps 38400): work from a copy.
  const uint32_t rate = port.rate;
  const uint8_t mode = port.mode, flow = port.flow, xon = port.xon, xoff = port.xoff;
  r = osio_ioctl(handle, 8, mode);
  if (r == kOk) r = osio_baud(handle, static_cast<int32_t>(rate));
  if (r == kOk) r = osio_flowctrl(handle, flow);
  if (r == kOk) r = osio_xonxoff_chars(handle, xon, xoff);
  // A replay that fails leaves the connection broken, to be tried again.
  int32_t up = kUp;
  if (r != kOk) port.state[c].compare_exchange_strong(up, kBroken);
  return r;
}

bool start_threads() {
  if (!start(g_keepalive, keepalive_main)) return false;
  return start(g_reconnect, reconnect_main);
}

void stop_threads(bool from_loader, bool process_exiting) {
  stop(g_keepalive, from_loader, process_exiting);
  stop(g_reconnect, from_loader, process_exiting);
}

}  // namespace netserial
