#include <devconfig/udp.h>

#include <devconfig/localnet.h>
#include <devconfig/netos.h>
#include <devconfig/result.h>

#include <windows.h>

#include <atomic>
#include <cstring>

namespace devconfig {
namespace {

// Milliseconds from a steady clock precise to well below the 10 ms poll interval
// (GetTickCount may advance in steps of several milliseconds).
double now_ms() {
  static const double per_ms = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / per_ms;
}

bool add_socket(udp_socket_set& set, uint32_t local, int kind, int& failed) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    failed = 1;
    return false;
  }
  BOOL on = TRUE;
  u_long non_blocking = 1;
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
      ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    closesocket(s);
    failed = 1;
    return false;
  }
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = local;
  a.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);  // left out of the set
    return false;
  }
  udp_socket_entry& e = set.entries[set.count++];
  e.socket = s;
  e.local = local;
  e.kind = kind;
  return true;
}

// When the address list was last made (netos clock), for the system of which
// netos_generation; 0 when never.
std::atomic<DWORD> listed_at{0};
std::atomic<unsigned> listed_for{0};
constexpr DWORD kListReuseMs = 1000;

// Classifies Windows and lists the local addresses again. A command's set binds to
// any address and needs the list only to know that there is one: it reuses a list
// made within the last second, because listing costs more than the exchange itself
// on some platforms (under Wine the host-name lookup reads the adapter and route
// tables). A search always lists afresh.
bool refresh_addresses(bool search) {
  const DWORD now = netos().TickCount();
  const DWORD at = listed_at;
  if (!search && at != 0 && listed_for == netos_generation() && now - at < kListReuseMs && local_addr_count() > 0)
    return true;
  detect_os_class();
  if (!list_local_addrs()) return false;
  listed_for = netos_generation();
  listed_at = now ? now : 1;
  return true;
}

}  // namespace

int udp_open_set(udp_socket_set& set, bool search) {
  set.count = 0;
  if (!refresh_addresses(search)) return kSocketError;
  const std::vector<uint32_t> addrs = local_addrs();
  const int n = search ? static_cast<int>(addrs.size()) : 1;
  for (int kind : {int(kGen1), int(kGen2)}) {
    for (int i = 0; i < n && set.count < kMaxSetSockets; ++i) {
      int failed = 0;
      add_socket(set, search ? addrs[i] : 0, kind, failed);
      if (failed) {
        udp_close_set(set);
        return kSocketError;
      }
    }
  }
  return kOk;
}

udp_socket_set::~udp_socket_set() { udp_close_set(*this); }

void udp_close_set(udp_socket_set& set) {
  for (int i = 0; i < set.count; ++i) closesocket(set.entries[i].socket);
  set.count = 0;
}

int udp_send_kind(const udp_socket_set& set, uint32_t ip, uint16_t port, const void* data, int length,
                  int kind) {
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  int failed = 0;
  for (int i = 0; i < set.count; ++i) {
    const udp_socket_entry& e = set.entries[i];
    if (e.kind != kind) continue;
    if (sendto(e.socket, static_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != length)
      ++failed;
  }
  return (set.count == 0 || failed == set.count) ? kSocketError : kOk;
}

int udp_poll_recv(const udp_socket_set& set, uint8_t* buffer, int maximum, int* length, uint32_t* sender,
                  uint32_t* local, int kind) {
  // The sockets are non-blocking: a receive that would block is the zero-wait
  // readability test, one call per socket instead of a select and a receive.
  *length = 0;
  for (int i = 0; i < set.count; ++i) {
    const udp_socket_entry& e = set.entries[i];
    if (e.kind != kind) continue;
    char datagram[kMaxDatagram];
    sockaddr_in from;
    int from_len = sizeof from;
    int got = recvfrom(e.socket, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) continue;                          // nothing on this one
      if (err == WSAEMSGSIZE || err == WSAECONNRESET) return kOk;  // counts as nothing received
      return kSocketError;
    }
    const int kept = got < maximum ? got : maximum;
    std::memcpy(buffer, datagram, kept);
    *length = kept;
    *sender = from.sin_addr.s_addr;
    *local = e.local;
    return kOk;
  }
  return kOk;
}

namespace {

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

enum class Verdict { kSkip, kAccept, kStatus6 };

Verdict judge(const reply_filter& filter, const uint8_t* d, int length, int kind, uint32_t sender) {
  if (length < 8) return Verdict::kSkip;
  if (filter.only_from != 0 && sender != filter.only_from) return Verdict::kSkip;
  if (filter.code != 0xFF && d[0] != (filter.code | 0x80)) return Verdict::kSkip;
  if (d[1] != 0) return (kind == kGen2 && d[1] == 6) ? Verdict::kStatus6 : Verdict::kSkip;
  const uint32_t sequence = read_be32(d + 4);
  if (sequence == filter.sequence) return Verdict::kAccept;
  if (kind == kGen2 && filter.sequence == 0) return Verdict::kAccept;
  return Verdict::kSkip;
}

}  // namespace

int udp_wait_reply(const udp_socket_set& set, const reply_filter& filter, uint8_t* buffer, int maximum,
                   const session_params& parameters, received_reply& out) {
  const double start = now_ms();
  const double limit = parameters.reply_timeout < 0 ? 0 : parameters.reply_timeout;
  while (now_ms() - start <= limit) {
    if (parameters.callback &&
        parameters.callback(filter.code & 0xFF, 0, 0, parameters.context) == 0)
      return kCancelled;
    int kind = kGen1;
    int length = 0;
    uint32_t sender = 0, local = 0;
    int rc = udp_poll_recv(set, buffer, maximum, &length, &sender, &local, kGen1);
    if (rc != kOk) return rc;
    if (length == 0) {
      kind = kGen2;
      rc = udp_poll_recv(set, buffer, maximum, &length, &sender, &local, kGen2);
      if (rc != kOk) return rc;
    }
    if (length == 0) {
      // Idle: poll again in 10 ms, or just after the time-out when that is sooner.
      const double left = limit - (now_ms() - start);
      Sleep(left >= 10 ? 10 : left > 0 ? DWORD(left) + 1 : 1);
      continue;
    }
    switch (judge(filter, buffer, length, kind, sender)) {
      case Verdict::kSkip:
        continue;
      case Verdict::kStatus6:
        if (filter.skip_status6) {
          out.saw_status6 = true;
          continue;
        }
        return kGen2Status6;
      case Verdict::kAccept:
        out.length = length;
        out.sender = sender;
        out.local = local;
        out.kind = kind;
        return kOk;
    }
  }
  return kTimeout;
}

int udp_exchange(int kind, uint8_t code, udp_socket_set& set, uint32_t addr, const uint8_t* request, int length,
                 uint8_t* reply, int reply_max, int* reply_length, const session_params& parameters) {
  reply_filter filter;
  filter.code = code;
  filter.sequence = 0;
  filter.only_from = addr;
  const uint16_t port = kind == kGen2 ? kGen2Port : kGen1Port;
  const int tries = parameters.tries < 1 ? 1 : parameters.tries;
  for (int attempt = 1;; ++attempt) {
    if (udp_send_kind(set, addr, port, request, length, kind) != kOk) return kSocketError;
    received_reply got;
    const int rc = udp_wait_reply(set, filter, reply, reply_max, parameters, got);
    if (rc == kOk) {
      *reply_length = got.length;
      return kOk;
    }
    if (rc != kTimeout || attempt >= tries) return rc;
  }
}

}  // namespace devconfig
