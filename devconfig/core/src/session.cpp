#include <devconfig/session.h>

#include <devconfig/result.h>
#include <devconfig/route_aid.h>

#include "wire/results.h"
#include "wire/session.h"

#include <windows.h>

#include <cstring>

namespace devconfig {
namespace {

static_assert(wire::kOk == kOk && wire::kTimeout == kTimeout && wire::kSocketError == kSocketError &&
                  wire::kCancelled == kCancelled && wire::kStatus251 == kSessionStatus251 &&
                  wire::kStatus254 == kSessionStatus254 && wire::kStatus252or255 == kSessionStatus252or255 &&
                  wire::kGen2Refused == kGen2Status6,
              "the codecs and the transport share the private results");

timeval wait_of(long units, long per_second) {
  if (units < 0) units = 0;
  timeval tv;
  tv.tv_sec = units / per_second;
  tv.tv_usec = (units % per_second) * (1000000 / per_second);
  return tv;
}

bool send_all(SOCKET s, const uint8_t* data, int length) {
  while (length > 0) {
    const int sent = send(s, reinterpret_cast<const char*>(data), length, 0);
    if (sent == SOCKET_ERROR || sent == 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

// Waits for the socket to become readable, T ms per wait. After each empty wait the
// callback is told (code | 0x80000000) and the wait counted; the wait that finds the
// count at N ends with kTimeout. The count runs over the whole reply.
int wait_readable(SOCKET s, uint8_t code, const session_params& p, int* waits) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = wait_of(p.reply_timeout, 1000);
    const int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return kSocketError;
    if (n > 0) return kOk;
    if (p.callback && p.callback(uint32_t(code) | 0x80000000u, 0, 0, p.context) == 0) return kCancelled;
    if (*waits >= p.tries) return kTimeout;
    ++*waits;
  }
}

// Reads exactly length bytes, however the unit's segments cut them.
int recv_exact(SOCKET s, uint8_t* buffer, int length, uint8_t code, const session_params& p, int* waits) {
  int got = 0;
  while (got < length) {
    const int rc = wait_readable(s, code, p, waits);
    if (rc != kOk) return rc;
    const int n = recv(s, reinterpret_cast<char*>(buffer + got), length - got, 0);
    if (n == SOCKET_ERROR || n == 0) return kSocketError;  // an error, or the unit closed the session
    got += n;
  }
  return kOk;
}

}  // namespace

int tcp_connect_timed(uint32_t ip, SOCKET* out, const session_params& p, bool first_generation) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kSocketError;
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    closesocket(s);
    return kSocketError;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(first_generation ? wire::kSessionPortGen1 : wire::kSessionPortGen2);
  to.sin_addr.s_addr = ip;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      closesocket(s);
      return kSocketError;
    }
    const DWORD start = GetTickCount();
    const DWORD budget = DWORD(p.reply_timeout > 0 ? p.reply_timeout : 0) * DWORD(p.tries > 0 ? p.tries : 0);
    for (;;) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv = wait_of(p.reply_timeout, 1000000);  // as many microseconds as T has milliseconds
      const int n = select(0, nullptr, &writable, &failed, &tv);
      if (n == SOCKET_ERROR) {
        closesocket(s);
        return kSocketError;
      }
      if (n > 0) {
        // Writable is not yet connected: a refused connection may show as writable
        // too. SO_ERROR tells; a unit that refuses is a unit that does not accept.
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0 ||
            FD_ISSET(s, &failed)) {
          closesocket(s);
          return kTimeout;
        }
        break;
      }
      if (GetTickCount() - start >= budget) {
        closesocket(s);
        return kTimeout;
      }
      if (p.callback && p.callback(0x80000001u, 0, 0, p.context) == 0) {
        closesocket(s);
        return kCancelled;
      }
    }
  }
  u_long blocking = 0;
  if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
    closesocket(s);
    return kSocketError;
  }
  *out = s;
  return kOk;
}

int tcp_close(SOCKET s) {
  closesocket(s);
  return kOk;
}

int session_exchange(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply, int reply_max,
                     const session_params& p, int* reply_length) {
  if (reply_length) *reply_length = 0;
  if (reply_max < int(wire::kSessionHeader)) return wire::kBadReply;
  if (!send_all(s, request, length)) return kSocketError;
  int waits = 0;
  int rc = recv_exact(s, reply, int(wire::kSessionHeader), code, p, &waits);
  if (rc != kOk) return rc;
  size_t data = 0;
  rc = wire::session_reply_header(code, reply, size_t(reply_max) - wire::kSessionHeader, &data);
  if (rc != kOk) return rc;
  rc = recv_exact(s, reply + wire::kSessionHeader, int(data), code, p, &waits);
  if (rc != kOk) return rc;
  if (reply_length) *reply_length = int(wire::kSessionHeader + data);
  return wire::session_status_result(code, reply[1]);
}

int session_exchange_short(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply,
                           int reply_max, const session_params& p, int* reply_length) {
  if (reply_length) *reply_length = 0;
  if (reply_max < 2) return wire::kBadReply;
  if (!send_all(s, request, length)) return kSocketError;
  int waits = 0;
  int rc = recv_exact(s, reply, 2, code, p, &waits);
  if (rc != kOk) return rc;
  if (reply[0] != code) return wire::kBadReply;
  const size_t extra = wire::session_short_extra(code, reply[1]);
  if (2 + extra > size_t(reply_max)) return wire::kBadReply;
  rc = recv_exact(s, reply + 2, int(extra), code, p, &waits);
  if (rc != kOk) return rc;
  if (reply_length) *reply_length = int(2 + extra);
  return wire::session_short_result(code, reply[1]);
}

namespace {

using session_builder = int (*)(SOCKET s, uintptr_t first, uintptr_t second, const session_params& p);

int gen1_challenge(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[wire::kGen1ChallengeRequestLength];
  wire::gen1_challenge_request(request);
  uint8_t reply[8];
  int length = 0;
  const int rc = session_exchange(wire::kGen1ChallengeCode, s, request, sizeof request, reply, sizeof reply, p,
                                  &length);
  if (rc != kOk) return rc;
  return wire::gen1_challenge_from_data(reply + 4, size_t(length) - 4, reinterpret_cast<uint8_t*>(first));
}

int gen1_answer(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[wire::kGen1AnswerRequestLength];
  wire::gen1_answer_request(reinterpret_cast<const uint8_t*>(first), request);
  uint8_t reply[4];
  return session_exchange(wire::kGen1AnswerCode, s, request, sizeof request, reply, sizeof reply, p);
}

int gen2_challenge(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  const uint8_t request[1] = {wire::kGen2ChallengeCode};
  uint8_t reply[6];
  const int rc = session_exchange_short(wire::kGen2ChallengeCode, s, request, 1, reply, sizeof reply, p);
  if (rc == kOk) std::memcpy(reinterpret_cast<uint8_t*>(first), reply + 2, 4);
  return rc;
}

int gen2_answer(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[wire::kGen2AnswerRequestLength];
  wire::gen2_answer_request(reinterpret_cast<const uint8_t*>(first), request);
  uint8_t reply[2];
  return session_exchange_short(wire::kGen2AnswerCode, s, request, sizeof request, reply, sizeof reply, p);
}

int gen2_restart(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[2];
  wire::gen2_restart_request(uint32_t(first), request);
  uint8_t reply[2];
  return session_exchange_short(wire::kGen2RestartCode, s, request, sizeof request, reply, sizeof reply, p);
}

struct session_command {
  uint16_t code;
  session_builder builder;
};

// The session command table; the first row whose code matches runs.
const session_command session_command_table[] = {
    {kSessionGen2Challenge, gen2_challenge},
    {kSessionGen2Answer, gen2_answer},
    {kSessionGen2Challenge, gen2_challenge},
    {kSessionGen2Restart, gen2_restart},
    {kSessionGen1Challenge, gen1_challenge},
    {kSessionGen1Answer, gen1_answer},
};

}  // namespace

int session_dispatch(uint16_t code, device_slot& slot, uintptr_t first, uintptr_t second,
                     const session_params& parameters) {
  for (const session_command& row : session_command_table) {
    if (row.code != code) continue;
    ExchangeAid aid(*slot.record);
    return row.builder(slot.session_socket, first, second, parameters);
  }
  return kOk;
}

int session_login(device_slot& slot, const char* password) {
  if (!password || wire::bounded_strlen(password, wire::kPasswordMax + 1) > wire::kPasswordMax)
    return DSC_ERR_BADARG;
  const bool gen2 = (slot.record->flags & DSINFO_GEN2) != 0;
  // A second login replaces the session: the first one's socket is closed first.
  if (slot.session_socket != INVALID_SOCKET) {
    tcp_close(slot.session_socket);
    slot.session_socket = INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  int rc;
  {
    ExchangeAid aid(*slot.record);
    rc = tcp_connect_timed(slot.record->contact_ip, &s, slot.parameters, !gen2);
  }
  if (rc != kOk) return map_result(rc);
  slot.session_socket = s;
  uint8_t challenge[4] = {};
  rc = session_dispatch(gen2 ? kSessionGen2Challenge : kSessionGen1Challenge, slot,
                        reinterpret_cast<uintptr_t>(challenge), 0, slot.parameters);
  if (rc == kOk) {
    uint8_t digest[16];
    wire::login_digest(password, challenge, digest);
    rc = session_dispatch(gen2 ? kSessionGen2Answer : kSessionGen1Answer, slot,
                          reinterpret_cast<uintptr_t>(digest), 0, slot.parameters);
  }
  if (rc != kOk) {
    slot.session_socket = INVALID_SOCKET;
    tcp_close(s);
    return map_result(rc);
  }
  std::memset(slot.password, 0, sizeof slot.password);
  std::memcpy(slot.password, password, wire::bounded_strlen(password, wire::kPasswordMax));
  std::memcpy(&slot.challenge, challenge, 4);
  return DSC_OK;
}

int session_logout(device_slot& slot) {
  const bool gen2 = (slot.record->flags & DSINFO_GEN2) != 0;
  if (slot.session_socket == INVALID_SOCKET) return gen2 ? DSC_OK : DSC_ERR_NO_SESSION;
  {
    ExchangeAid aid(*slot.record);
    tcp_close(slot.session_socket);
  }
  slot.session_socket = INVALID_SOCKET;
  return DSC_OK;
}

}  // namespace devconfig
