// Keep-alive and reconnect threads: idle connections are probed with the line-status
// command; a connection that fails eight probes in a row is queued and reopened.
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

// The keep-alive holds a port's command lock from a probe's send until its reply or its
// end; it lets go here.
void end_probe(PortRecord& port) {
  if (port.probe_pending.exchange(0) != 0) port.command_lock.unlock();
}

// One probe step on connection c of a port (its locks as the caller has them).
int32_t probe_step(PortRecord& port, int c) {
  if (port.probe_pending.load() == 0) {
    if (!port.command_lock.try_lock()) return kProbeWaiting;  // a command of the program runs
    int32_t r = send_command_now(port.command_socket[c], make_request(kCmdLineStatus));
    if (r != kOk) {
      port.command_lock.unlock();
      return r;
    }
    port.probe_connection = c;
    port.probe_got = 0;
    port.probe_ms = now_ms();
    port.probe_pending.store(1);
  }
  c = port.probe_connection;
  while (port.probe_got < 5) {
    int32_t n = poll_command_reply(port.command_socket[c], port.probe_reply + port.probe_got, 5 - port.probe_got);
    if (n <= 0) break;
    port.probe_got += n;
  }
  if (port.probe_got < 5) {
    if (now_ms() - port.probe_ms < static_cast<int64_t>(port.command_timeout)) return kProbeWaiting;
    port.probe_ms = now_ms();
    return kTimeout;
  }
  int32_t bits = parse_lstatus(port.probe_reply, 5);
  end_probe(port);
  if (bits >= 0) note_activity(port);
  return bits;
}

void handle_probe_result(ServerEntry& server, int s, int p, int c, int32_t r) {
  PortRecord& port = server.ports[p];
  if (r >= 0) {
    note_activity(port);
    port.fail_count = 0;
    return;
  }
  if (r == kProbeWaiting) return;
  if (port.fail_count < kProbeFailLimit - 1) {
    ++port.fail_count;
    return;
  }
  port.state[c].store(2);
  end_probe(port);
  push_reconnect(make_handle(s, c, p));
}

DWORD WINAPI keepalive_main(void*) {
  while (!stop_requested(g_keepalive, 0)) {
    keepalive_pass();
    if (stop_requested(g_keepalive, 50)) break;
  }
  for (ServerEntry& e : library().servers)
    for (PortRecord& port : e.ports) end_probe(port);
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
    HandleParts h;
    if (!decode_handle(handle, &h)) continue;
    PortRecord& port = library().servers[h.server].ports[h.port];
    if (!port.port_lock.try_lock()) {
      push_reconnect(handle);
      continue;
    }
    if (port.state[h.connection].load() == 2 && reconnect_port(handle) != kOk) push_reconnect(handle);
    port.port_lock.unlock();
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
    // A pending probe goes on without the entry's locks: a close or open of the port
    // waits for its command lock while holding them.
    for (int p = 0; p < kPorts; ++p) {
      PortRecord& port = server.ports[p];
      if (port.probe_pending.load() != 0) {
        int c = port.probe_connection;
        handle_probe_result(server, s, p, c, probe_step(port, c));
      }
    }
    if (server.in_use.load() == 0 || !server.lock.try_lock()) continue;
    if (server.in_use.load() != 0) {
      for (int p = 0; p < kPorts; ++p) {
        PortRecord& port = server.ports[p];
        if (port.open_connections == 0 || port.probe_pending.load() != 0 || !port.port_lock.try_lock()) continue;
        for (int c = 0; c < server.connection_limit && port.probe_pending.load() == 0; ++c) {
          if (port.state[c].load() != 1) continue;
          if (now - port.activity_ms.load() <= kIdleProbeMs) continue;
          handle_probe_result(server, s, p, c, probe_step(port, c));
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
  return probe_step(library().servers[h.server].ports[h.port], h.connection);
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

int32_t reconnect_port(int32_t handle) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  ServerEntry& server = library().servers[h.server];
  PortRecord& port = server.ports[h.port];
  const int c = h.connection;
  // The replay below changes the kept settings (the ioctl keeps 38400): work from a copy.
  const uint32_t rate = port.rate;
  const uint8_t mode = port.mode, flow = port.flow, xon = port.xon, xoff = port.xoff;
  {
    std::lock_guard<std::mutex> data(port.data_lock);
    std::lock_guard<std::mutex> command(port.command_lock);
    close_socket(port.command_socket[c]);
    close_socket(port.data_socket[c]);
    port.command_socket[c] = make_socket();
    port.data_socket[c] = make_socket();
    if (port.command_socket[c] == INVALID_SOCKET || port.data_socket[c] == INVALID_SOCKET) return kNoSocket;
    if (connect_port_channels(server, port, c, kReconnectConnectMs) != kOk) return kConnectFailed;
  }
  note_activity(port);
  port.state[c].store(1);
  port.fail_count = 0;
  int32_t r = osio_ioctl(handle, 8, mode);
  if (r == kOk) r = osio_baud(handle, static_cast<int32_t>(rate));
  if (r == kOk) r = osio_flowctrl(handle, flow);
  if (r == kOk) r = osio_xonxoff_chars(handle, xon, xoff);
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
