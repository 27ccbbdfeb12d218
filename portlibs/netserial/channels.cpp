// The two TCP channels of a connection: connecting, command exchanges, data transfer.
#include <chrono>

#include "netserial.h"
#include "vantrel.h"

namespace netserial {

namespace {

timeval to_timeval(uint32_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

// Waits for a socket to become readable (or writable); timeout_ms < 0 waits without limit.
// 1 ready, 0 not ready, -1 error.
int wait_socket(SOCKET s, bool for_write, int64_t timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv = to_timeval(timeout_ms < 0 ? 0 : static_cast<uint32_t>(timeout_ms));
  int r = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr,
                 timeout_ms < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long nb = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nb) == 0;
}

// One connect attempt on a non-blocking socket: true when connected within T ms.
bool connect_attempt(SOCKET s, const sockaddr_in& to, uint32_t timeout_ms) {
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  int err = WSAGetLastError();
  if (err == WSAEISCONN) return true;
  if (err != WSAEWOULDBLOCK && err != WSAEALREADY && err != WSAEINVAL) return false;
  fd_set wr, ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv = to_timeval(timeout_ms);
  int r = select(0, nullptr, &wr, &ex, &tv);
  return r > 0 && FD_ISSET(s, &wr) && !FD_ISSET(s, &ex);
}

// Up to 11 attempts; a socket whose attempt failed is replaced by a fresh one, since a
// failed connect leaves it unusable. with_pause: each attempt lasts at least T.
bool connect_channel(SOCKET& s, const sockaddr_in& to, uint32_t timeout_ms, bool with_pause) {
  for (int attempt = 0; attempt < 11; ++attempt) {
    int64_t start = now_ms();
    if (s == INVALID_SOCKET) s = make_socket();
    if (s == INVALID_SOCKET) return false;
    if (connect_attempt(s, to, timeout_ms)) return true;
    close_socket(s);
    int64_t left = static_cast<int64_t>(timeout_ms) - (now_ms() - start);
    if (with_pause && left > 0 && attempt < 10) Sleep(static_cast<DWORD>(left));
  }
  return false;
}

}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void note_activity(PortRecord& port) { port.activity_ms.store(now_ms()); }

SOCKET make_socket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  if (!set_blocking(s, false)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void close_socket(SOCKET& s) {
  if (s != INVALID_SOCKET) closesocket(s);
  s = INVALID_SOCKET;
}

int32_t connect_port_channels(uint32_t ip, uint32_t command_port, uint32_t data_port, SOCKET& command,
                              SOCKET& data, uint32_t timeout_ms) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(static_cast<u_short>(command_port));
  if (!connect_channel(command, to, timeout_ms, true)) return kConnectFailed;
  to.sin_port = htons(static_cast<u_short>(data_port));
  if (!connect_channel(data, to, timeout_ms, false)) return kConnectFailed;
  return kOk;
}

CommandTurn::CommandTurn(PortRecord& port) : port_(port) {
  ++port_.command_waiters;
  port_.command_lock.lock();
  --port_.command_waiters;
  port_.probe_pending.store(0);
}

CommandTurn::~CommandTurn() { port_.command_lock.unlock(); }

int32_t drain_stale_bytes(SOCKET s) {
  char stale[64];
  for (;;) {
    int n = recv(s, stale, sizeof stale, 0);
    if (n > 0) continue;
    if (n == 0) return kSocketError;  // the unit closed the connection
    return WSAGetLastError() == WSAEWOULDBLOCK ? kOk : kSocketError;
  }
}

int32_t send_command_now(SOCKET s, const Request& request) {
  int w = wait_socket(s, true, 0);
  if (w < 0) return kSocketError;
  if (w == 0) return kTimeout;
  if (send(s, reinterpret_cast<const char*>(request.bytes), request.length, 0) != request.length)
    return kSocketError;
  return kOk;
}

int32_t poll_command_reply(SOCKET s, uint8_t* buffer, int size) {
  int w = wait_socket(s, false, 0);
  if (w < 0) return kSocketError;
  if (w == 0) return kNoReplyYet;
  int n = recv(s, reinterpret_cast<char*>(buffer), size, 0);
  if (n <= 0) return kSocketError;
  return n;
}

int32_t port_command(int32_t handle, const Request& request, uint8_t* reply, int* got) {
  *got = 0;
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  PortRecord& port = library().servers[h.server].ports[h.port];
  CommandTurn turn(port);
  SOCKET s = port.command_socket[h.connection];
  if (s == INVALID_SOCKET) return kSocketError;
  // The channel has no framing: whatever an ended exchange left behind (a reply that
  // came after its time-out, or the rest of a long one) would answer this command.
  int32_t r = drain_stale_bytes(s);
  if (r == kOk) r = send_command_now(s, request);
  if (r != kOk) return r;
  const Command code = static_cast<Command>(request.bytes[0]);
  const int size = reply_size(code);
  const int64_t deadline = now_ms() + port.command_timeout.load();
  while (!reply_complete(code, *got)) {
    int64_t left = deadline - now_ms();
    int w = wait_socket(s, false, left > 0 ? left : 0);
    if (w < 0) return kSocketError;
    if (w == 0) return kTimeout;
    int n = recv(s, reinterpret_cast<char*>(reply) + *got, size - *got, 0);
    if (n <= 0) return kSocketError;
    *got += n;
  }
  return kOk;
}

void free_connection(PortRecord& port, int connection) {
  port.state[connection].store(kClosing);  // a read or write waiting on it gives up
  std::lock_guard<std::timed_mutex> data(port.data_lock);
  CommandTurn turn(port);
  if (port.probe_connection == connection) port.probe_connection = -1;
  close_socket(port.command_socket[connection]);
  close_socket(port.data_socket[connection]);
  port.state[connection].store(kFree);
}

}  // namespace netserial

using namespace netserial;

namespace {

// Waits as the read and write time-outs say: 0 without limit, -1 not at all, else ms.
// Long waits go in slices, so that a close or reconnect of the connection (which sets
// its state away from 1) ends them instead of waiting behind them.
int wait_data(const PortRecord& port, int connection, SOCKET s, bool for_write, int32_t timeout) {
  if (timeout == -1) return wait_socket(s, for_write, 0);
  const int64_t slice = 100;
  const int64_t deadline = timeout == 0 ? -1 : now_ms() + static_cast<uint32_t>(timeout);
  for (;;) {
    int64_t wait = slice;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      if (left < 0) left = 0;
      if (left < wait) wait = left;
    }
    int r = wait_socket(s, for_write, wait);
    if (r != 0) return r;
    if (deadline >= 0 && now_ms() >= deadline) return 0;
    if (port.state[connection].load() != 1) return 0;
  }
}

}  // namespace

extern "C" int32_t WINAPI osio_read(int32_t handle, char* buffer, int32_t size) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (buffer == nullptr || size < 0) return kBadArgument;
  PortRecord& port = library().servers[h.server].ports[h.port];
  std::lock_guard<std::timed_mutex> guard(port.data_lock);
  SOCKET s = port.data_socket[h.connection];
  if (s == INVALID_SOCKET) return kSocketError;
  // Data already waiting is taken at once; the time-out applies only to an empty socket.
  int n = recv(s, buffer, size, 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return kSocketError;
    int w = wait_data(port, h.connection, s, false, port.read_timeout);
    if (w < 0) return kSocketError;
    if (w == 0) return 0;
    n = recv(s, buffer, size, 0);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSocketError;
  }
  if (n < size) buffer[n] = 0;
  note_activity(port);
  return n;
}

extern "C" int32_t WINAPI osio_write(int32_t handle, const char* data, int32_t length) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (data == nullptr || length < 0) return kBadArgument;
  PortRecord& port = library().servers[h.server].ports[h.port];
  std::lock_guard<std::timed_mutex> guard(port.data_lock);
  SOCKET s = port.data_socket[h.connection];
  if (s == INVALID_SOCKET) return kSocketError;
  // Room in the send buffer takes the data at once; otherwise wait as the time-out says.
  int n = send(s, data, length, 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return kSocketError;
    int w = wait_data(port, h.connection, s, true, port.write_timeout);
    if (w < 0) return kSocketError;
    if (w == 0) return 0;
    n = send(s, data, length, 0);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSocketError;
  }
  note_activity(port);
  return n;
}

extern "C" int32_t WINAPI osio_SetReadTimeouts(int32_t handle, int32_t value) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  library().servers[h.server].ports[h.port].read_timeout = value;
  return kOk;
}

extern "C" int32_t WINAPI osio_SetWriteTimeouts(int32_t handle, int32_t value) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  library().servers[h.server].ports[h.port].write_timeout = value;
  return kOk;
}
