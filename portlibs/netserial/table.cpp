// The servers and ports table: start and stop, opening and closing connections, and
// the unit-wide calls that go through the device configuration core.
#include <ws2tcpip.h>

#include "netserial.h"
#include "vantrel.h"

namespace netserial {

namespace {

Library g_library;

bool no_start() { return true; }
void no_stop() {}
int32_t no_query(uint32_t, UnitPorts*) { return kUnitNotFound; }
int32_t no_reset(uint32_t, int32_t, const char*) { return kUnitNotFound; }
int32_t no_alive(uint32_t, int32_t) { return kUnitNotFound; }

UnitServices g_services{no_start, no_stop, no_query, no_reset, no_alive};

// Dotted IPv4 text (four decimal parts 0..255) to an address in network byte order.
bool parse_ip(const char* text, uint32_t* ip) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    uint32_t n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint32_t>(*p++ - '0');
      if (++digits > 3 || n > 255) return false;
    }
    value = (value << 8) | n;
  }
  if (*p != 0) return false;
  *ip = htonl(value);
  return true;
}

void reset_port_record(PortRecord& port, const UnitPorts& unit, int index) {
  port.rate = 38400;
  port.mode = 3;
  port.flow = 0;
  port.xon = 0;
  port.xoff = 0;
  port.xoff_state = 0;
  port.line_control = 3;
  port.command_port = unit.command_port[index];
  port.data_port = unit.data_port[index];
  for (int c = 0; c < kConnections; ++c) {
    port.command_socket[c] = INVALID_SOCKET;
    port.data_socket[c] = INVALID_SOCKET;
    port.state[c].store(0);
  }
  port.command_timeout = 0;
  port.read_timeout = -1;
  port.write_timeout = 0;
  port.activity_ms.store(now_ms());
  port.probe_ms = 0;
  port.fail_count = 0;
  port.probe_pending.store(0);
  port.probe_connection = -1;
  port.open_connections = 0;
}

// Marks an entry without connections free and shrinks the table over trailing free
// entries. The caller holds the entry's server lock. The entry is free whatever
// happens; a table lock that stays busy only leaves the shrinking to a later close.
void release_entry(ServerEntry& entry) {
  Library& lib = library();
  entry.in_use.store(0);
  std::unique_lock<std::timed_mutex> table(lib.table_lock, std::defer_lock);
  if (!table.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return;
  int32_t count = lib.count.load();
  while (count > 0) {
    ServerEntry& last = lib.servers[count - 1];
    if (last.in_use.load() != 0) break;
    // An entry whose lock another thread holds stays counted.
    if (&last != &entry) {
      if (!last.lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) break;
      last.lock.unlock();
    }
    --count;
  }
  lib.count.store(count);
}

// Counts a closed (or never opened) connection out of its port and its entry, and frees
// the entry with its last connection. The server lock is waited for without a limit:
// the connection is already gone and its count must follow, and nobody holds that lock
// for long (no exchange with a unit runs under it).
void count_out(ServerEntry& server, PortRecord& port) {
  std::lock_guard<std::timed_mutex> guard(server.lock);
  if (port.open_connections > 0) --port.open_connections;
  if (server.open_connections > 0) --server.open_connections;
  if (server.open_connections == 0) release_entry(server);
}

// Sends the default settings of a new connection.
int32_t send_defaults(int32_t handle, PortRecord& port) {
  int32_t r = osio_ioctl(handle, 8, port.mode);
  if (r == kOk) r = osio_flowctrl(handle, 0);
  if (r == kOk) r = osio_xonxoff_chars(handle, 0x11, 0x13);
  if (r == kOk) port.xoff_state = 0;
  if (r == kOk) r = osio_lctrl(handle, 3);
  return r;
}

int32_t login_result(int32_t code) {
  switch (code) {
    case -2:
      return kLoginNoAnswer;
    case -1:
      return kLoginRefused;
    default:
      return kSocketError;
  }
}

}  // namespace

Library& library() { return g_library; }

const UnitServices& unit_services() { return g_services; }
void set_unit_services(const UnitServices& services) { g_services = services; }

bool decode_handle(int32_t handle, HandleParts* parts) {
  if (handle < 0) return false;
  int server = handle >> 16;
  int connection = (handle >> 8) & 0xFF;
  int port = handle & 0xFF;
  Library& lib = library();
  if (server >= lib.count.load() || lib.servers[server].in_use.load() == 0) return false;
  if (connection >= kConnections || port >= kPorts) return false;
  parts->server = server;
  parts->connection = connection;
  parts->port = port;
  return true;
}

// Login result codes of the core's public table, as the unit-wide calls map them.
int32_t map_login_failure(int32_t code) { return login_result(code); }

}  // namespace netserial

using namespace netserial;

extern "C" int32_t WINAPI osio_init(void) {
  Library& lib = library();
  if (lib.started > 0) return kOk;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kNoSocket;
  lib.count.store(0);
  unit_services().start();
  clear_reconnect_queue();
  for (ServerEntry& e : lib.servers) e.in_use.store(0);
  if (!start_threads()) {
    unit_services().stop();
    WSACleanup();
    return kNoThread;
  }
  lib.started = 1;
  return kOk;
}

namespace netserial {

int32_t end_library(bool from_loader, bool process_exiting) {
  Library& lib = library();
  if (lib.started <= 0) return kOk;
  unit_services().stop();
  stop_threads(from_loader, process_exiting);
  clear_reconnect_queue();
  lib.started = 0;
  return WSACleanup() == 0 ? kOk : kSocketError;
}

}  // namespace netserial

extern "C" int32_t WINAPI osio_end(void) { return end_library(false, false); }

namespace {

constexpr int32_t kEntryGone = -9999;

int32_t open_connection(uint32_t ip, int p, int32_t timeout_ms) {
  Library& lib = library();

  std::unique_lock<std::timed_mutex> table(lib.table_lock, std::defer_lock);
  if (!table.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return kLockTimeout;
  int32_t count = lib.count.load();
  int index = -1;
  for (int i = 0; i < count; ++i) {
    if (lib.servers[i].in_use.load() && lib.servers[i].ip == ip) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    for (int i = count - 1; i >= 0; --i) {
      if (!lib.servers[i].in_use.load()) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      if (count >= kServers) return kBadArgument;
      index = count;
      lib.count.store(count + 1);
    }
    ServerEntry& e = lib.servers[index];
    e.ip = ip;
    e.open_connections = 0;
    e.connection_limit = 0;
    UnitPorts unit{};
    e.in_use.store(1);
    int32_t r = unit_services().query_ports(ip, &unit);
    if (r != kOk) {
      e.in_use.store(0);
      if (index == lib.count.load() - 1) lib.count.store(index);
      return r;
    }
    // The table has 8 connection slots per port, whatever the unit reports.
    e.connection_limit = unit.connection_limit < 0 ? 0 : (unit.connection_limit > kConnections ? kConnections : unit.connection_limit);
    for (int i = 0; i < kPorts; ++i) reset_port_record(e.ports[i], unit, i);
  }
  table.unlock();

  ServerEntry& server = lib.servers[index];
  std::unique_lock<std::timed_mutex> server_guard(server.lock, std::defer_lock);
  if (!server_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return kLockTimeout;
  // The last connection of the entry may have closed in between.
  if (server.in_use.load() == 0 || server.ip != ip) return kEntryGone;
  PortRecord& port = server.ports[p];
  // A failed open leaves no unused entry behind.
  auto fail = [&](int32_t code) {
    if (server.open_connections == 0) release_entry(server);
    return code;
  };
  if (port.open_connections >= server.connection_limit) return fail(kTooManyConnections);
  int slot = -1;
  for (int c = 0; c < server.connection_limit; ++c) {
    // A free slot has no sockets: a close frees it last.
    if (port.state[c].load() == kFree) {
      slot = c;
      break;
    }
  }
  if (slot < 0) return fail(kTooManyConnections);
  std::unique_lock<std::timed_mutex> port_guard(port.port_lock, std::defer_lock);
  if (!port_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return fail(kLockTimeout);
  if (port.command_port == 0 || port.data_port == 0) return fail(kBadArgument);
  // The slot is taken and counted now; the connect and the settings run under the port
  // lock alone, so that the unit's other ports open and close meanwhile.
  port.state[slot].store(kOpening);
  ++port.open_connections;
  ++server.open_connections;
  server_guard.unlock();

  const int32_t handle = make_handle(index, slot, p);
  SOCKET command = make_socket(), data = make_socket();
  int32_t r = command == INVALID_SOCKET || data == INVALID_SOCKET ? kNoSocket : kOk;
  if (r == kOk) {
    port.command_timeout.store(static_cast<uint32_t>(timeout_ms));
    r = connect_port_channels(ip, port.command_port, port.data_port, command, data, static_cast<uint32_t>(timeout_ms));
  }
  if (r == kOk) {
    std::lock_guard<std::timed_mutex> data_guard(port.data_lock);
    CommandTurn turn(port);
    port.command_socket[slot] = command;
    port.data_socket[slot] = data;
    command = data = INVALID_SOCKET;
    note_activity(port);
  }
  // The defaults go out while the slot is still opening, which the keep-alive leaves alone.
  if (r == kOk) r = send_defaults(handle, port);
  if (r == kOk) {
    port.state[slot].store(kUp);
    return handle;
  }
  close_socket(command);
  close_socket(data);
  free_connection(port, slot);
  port_guard.unlock();
  count_out(server, port);
  return r;
}

}  // namespace

extern "C" int32_t WINAPI osio_open(const char* ip_text, int32_t port_number, int32_t timeout_ms) {
  uint32_t ip;
  if (!parse_ip(ip_text, &ip)) return kBadArgument;
  if (port_number < 1 || port_number > kPorts || library().count.load() >= kServers) return kBadArgument;
  int32_t r;
  do {
    r = open_connection(ip, port_number - 1, timeout_ms);
  } while (r == kEntryGone);
  return r;
}

extern "C" int32_t WINAPI osio_close(int32_t handle) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  ServerEntry& server = library().servers[h.server];
  PortRecord& port = server.ports[h.port];
  std::unique_lock<std::timed_mutex> server_guard(server.lock, std::defer_lock);
  if (!server_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return kLockTimeout;
  std::unique_lock<std::timed_mutex> port_guard(port.port_lock, std::defer_lock);
  if (!port_guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) return kLockTimeout;
  const int32_t state = port.state[h.connection].load();
  if (state != kUp && state != kBroken) return kBadHandle;
  // From here on the close happens: no later step can fail it. The line control may
  // wait for the command channel (a probe's time-out, then the unit's reply), which the
  // unit's other ports must not wait for: the server lock is let go first.
  port.state[h.connection].store(kClosing);
  server_guard.unlock();
  osio_lctrl(handle, 0);
  free_connection(port, h.connection);
  port_guard.unlock();
  count_out(server, port);
  return kOk;
}

namespace {

int32_t reset_unit(uint32_t ip, int32_t port, const char* password) {
  if (password == nullptr) return kBadArgument;
  return unit_services().reset(ip, port, password);
}

}  // namespace

extern "C" int32_t WINAPI osio_resetserver(const char* ip_text, const char* password) {
  uint32_t ip;
  if (!parse_ip(ip_text, &ip) || ip == 0) return kBadArgument;
  return reset_unit(ip, 0, password);
}

extern "C" int32_t WINAPI osio_resetport(int32_t handle, const char* password) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  return reset_unit(library().servers[h.server].ip, h.port + 1, password);
}

extern "C" int32_t WINAPI osio_checkalive(const char* ip_text, int32_t timeout_ms) {
  uint32_t ip;
  if (!parse_ip(ip_text, &ip) || ip == 0) return kBadArgument;
  return unit_services().check_alive(ip, timeout_ms);
}
