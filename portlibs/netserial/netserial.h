// Vantrel internals: the servers and ports table, handles, the two channels of a
// connection and the keep-alive and reconnect threads.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "protocol.h"

namespace netserial {

constexpr int kServers = 256;
constexpr int kPorts = 16;
constexpr int kConnections = 8;
constexpr int kLockWaitMs = 3000;
constexpr int kIdleProbeMs = 5000;
constexpr int kProbeFailLimit = 8;
constexpr int kReconnectConnectMs = 300;

// What the library needs from the unit through the device configuration core.
struct UnitPorts {
  uint16_t command_port[kPorts];
  uint16_t data_port[kPorts];
  int32_t connection_limit;
};

struct UnitServices {
  // Starts and stops the core; start gives false when it cannot start.
  bool (*start)();
  void (*stop)();
  // Directed search, attach, TCP server mode of all ports, detach. A read that fails
  // after the attach leaves the ports and the limit at 0 and still gives kOk.
  int32_t (*query_ports)(uint32_t ip, UnitPorts* out);
  // Search, attach, login, reset of port (0 = the whole unit), logout, detach.
  int32_t (*reset)(uint32_t ip, int32_t port, const char* password);
  // Directed search with the given round time-out.
  int32_t (*check_alive)(uint32_t ip, int32_t timeout_ms);
};

// The services the library uses; the DLL installs the core's, tests their own.
const UnitServices& unit_services();
void set_unit_services(const UnitServices& services);

// Connection states. Opening and closing are the library's own: a slot in them is
// neither free nor probed nor reconnected, and no handle of it is valid for a close.
enum ConnectionState : int32_t { kFree = 0, kUp = 1, kBroken = 2, kOpening = 3, kClosing = 4 };

struct PortRecord {
  // Kept settings (replayed by a reconnection).
  uint32_t rate = 38400;
  uint8_t mode = 3;
  uint8_t flow = 0;
  uint8_t xon = 0;
  uint8_t xoff = 0;
  uint8_t xoff_state = 0;
  uint8_t line_control = 3;
  uint32_t command_port = 0;
  uint32_t data_port = 0;
  SOCKET command_socket[kConnections];
  SOCKET data_socket[kConnections];
  std::atomic<uint32_t> command_timeout{0};
  int32_t read_timeout = -1;
  int32_t write_timeout = 0;
  std::atomic<int32_t> state[kConnections];
  std::atomic<int64_t> activity_ms{0};
  // Keep-alive probe: shared by the port's connections, guarded by the command lock.
  // probe_holds_lock belongs to the keep-alive thread alone.
  int64_t probe_ms = 0;
  std::atomic<int32_t> fail_count{0};
  std::atomic<int32_t> probe_pending{0};
  int32_t probe_connection = -1;
  bool probe_holds_lock = false;
  uint8_t probe_reply[5] = {};
  int32_t probe_got = 0;
  // Guarded by the entry's server lock.
  int32_t open_connections = 0;
  // The locks live as long as the library: a thread that still holds a handle of a
  // closed connection finds a free connection behind them, never a dead lock object.
  std::mutex command_lock;
  // Program exchanges waiting for the command lock: the keep-alive leaves the lock to them.
  std::atomic<int32_t> command_waiters{0};
  std::timed_mutex data_lock;
  std::timed_mutex port_lock;
};

// A program's turn on a port's command channel. A keep-alive probe still pending when
// it begins is given up: the stale bytes that the exchange drops may be its reply.
class CommandTurn {
 public:
  explicit CommandTurn(PortRecord& port);
  ~CommandTurn();
  CommandTurn(const CommandTurn&) = delete;
  CommandTurn& operator=(const CommandTurn&) = delete;

 private:
  PortRecord& port_;
};

struct ServerEntry {
  std::atomic<int32_t> in_use{0};
  uint32_t ip = 0;
  PortRecord ports[kPorts];
  int32_t open_connections = 0;
  int32_t connection_limit = 0;
  std::timed_mutex lock;
};

struct Library {
  ServerEntry servers[kServers];
  std::atomic<int32_t> count{0};
  std::timed_mutex table_lock;
  int32_t started = 0;
};

Library& library();

// Handles.
inline int32_t make_handle(int server, int connection, int port) {
  return (server << 16) | (connection << 8) | port;
}
struct HandleParts {
  int server;
  int connection;
  int port;
};
// True for a handle that names a connection slot of an entry in use.
bool decode_handle(int32_t handle, HandleParts* parts);

int64_t now_ms();
void note_activity(PortRecord& port);

// Channels of one connection.
SOCKET make_socket();  // non-blocking TCP socket, INVALID_SOCKET on failure
void close_socket(SOCKET& s);
// Connects a connection's two sockets to the unit; a failed channel's socket is closed.
int32_t connect_port_channels(uint32_t ip, uint32_t command_port, uint32_t data_port, SOCKET& command,
                              SOCKET& data, uint32_t timeout_ms);
// One command exchange in a CommandTurn: stale bytes dropped, the request sent, and the
// reply read as far as reply_complete asks (got: the bytes received).
int32_t port_command(int32_t handle, const Request& request, uint8_t* reply, int* got);
// Without the command lock; the caller holds it.
int32_t drain_stale_bytes(SOCKET s);
int32_t send_command_now(SOCKET s, const Request& request);
int32_t poll_command_reply(SOCKET s, uint8_t* buffer, int size);

// Closes a connection's sockets and frees its slot, under the port's data and command
// locks; the caller holds the port lock.
void free_connection(PortRecord& port, int connection);

// Stops the library; from_loader: called by the loader at unload (its lock held);
// process_exiting: the process ends and its other threads are already gone.
int32_t end_library(bool from_loader, bool process_exiting);
// The core's login failure codes as the unit-wide calls report them.
int32_t map_login_failure(int32_t code);

// Keep-alive and reconnect.
bool start_threads();
void stop_threads(bool from_loader, bool process_exiting);
int32_t push_reconnect(int32_t handle);
int32_t pop_reconnect();
void clear_reconnect_queue();
int32_t reconnect_port(int32_t handle);
int32_t probe_line_status(int32_t handle);
void keepalive_pass();

}  // namespace netserial
