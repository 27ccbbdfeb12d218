/*
 * Runs TCP sessions with a unit: a timed connect, request and reply exchanges in two framings, a
 * table that maps command codes to request builders, and login and logout on a device_slot. The
 * first framing reads a fixed header that declares the data length; the short framing reads a
 * 2-byte echo of the code plus status, and the code and status fix how many extra bytes follow.
 * Every exchange first drains stale bytes, and one count of empty waits covers the whole reply.
 * session_login connects, asks for a challenge, answers it with a digest and keeps the socket in
 * the slot, which later session_dispatch calls use.
 */
#include <devconfig/session.h>

#include <devconfig/result.h>
#include <devconfig/route_aid.h>

#include "wire/results.h"
#include "wire/session.h"
#include "wire/session_commands.h"
#include "wire/gen1.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace devconfig {
namespace {

// Codec results are passed through unchanged as this layer's results, so the build stops if any
// pair of values differs.
static_assert(wire::kOk == kOk && wire::kTimeout == kTimeout && wire::kSocketError == kSocketError &&
                  wire::kCancelled == kCancelled && wire::kStatus251 == kSessionStatus251 &&
                  wire::kStatus254 == kSessionStatus254 && wire::kStatus252or255 == kSessionStatus252or255 &&
                  wire::kGen2Refused == kGen2Status6,
              "the codecs and the transport share the private results");

// With per_second 1000 the units are milliseconds: 2500 gives 2 s and 500000 us. With 1000000 they
// are microseconds: 2500 gives 0 s and 2500 us. A negative value becomes zero, so select only
// polls.
timeval wait_of(long units, long per_second) {
  if (units < 0) units = 0;
  timeval tv;
  tv.tv_sec = units / per_second;
  tv.tv_usec = (units % per_second) * (1000000 / per_second);
  return tv;
}

// send may take only part of the data, hence the loop; a return of 0 counts as failure so the loop
// cannot spin.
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
  // Winsock ignores select's first argument, so 0 is passed.
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = wait_of(p.reply_timeout, 1000);
    const int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return kSocketError;
    if (n > 0) return kOk;
    // The callback is asked before the time-out check, so a caller can still cancel on the last
    // wait.
    if (p.callback && p.callback(uint32_t(code) | 0x80000000u, 0, 0, p.context) == 0) return kCancelled;
    // With tries 3, the empty waits raise the count 0 to 1 to 2 to 3 and the fourth one ends with
    // kTimeout: up to N + 1 waits of T ms.
    if (*waits >= p.tries) return kTimeout;
    ++*waits;
  }
}

// A reply whose head has come but whose rest does not come within the time-out is
// a reply that does not match its length: not acceptable.
int rest_result(int rc) { return rc == kTimeout ? int(wire::kBadReply) : rc; }

// Reads exactly length bytes, however the unit's segments cut them.
int recv_exact(SOCKET s, uint8_t* buffer, int length, uint8_t code, const session_params& p, int* waits) {
  // waits belongs to the caller, so header and body share one wait budget.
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

// Connects without blocking, polls for writability in slices of T microseconds until T times N
// milliseconds have passed, then switches the socket back to blocking. The port depends on the
// generation, and ip goes into s_addr as given. A refused connection yields kTimeout, not
// kSocketError.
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
  // A connect that finishes at once skips the wait loop.
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      closesocket(s);
      return kSocketError;
    }
    const DWORD start = GetTickCount();
    // For example, T 500 and N 3 give a 1500 ms budget; a negative value counts as zero, so the
    // first empty poll then ends with kTimeout.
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
      // The unsigned subtraction stays correct when GetTickCount wraps.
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
  // The later exchanges use blocking send and recv and rely on select for their time-outs.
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

// Throws away bytes already queued, so a late reply from an earlier request is not read as the
// answer to the next one; at most 64 rounds of 512 bytes.
void session_drain(SOCKET s) {
  // Bounded, so that a unit that never stops sending cannot hold the caller here.
  for (int round = 0; round < 64; ++round) {
    u_long pending = 0;
    // A failing query or an empty queue ends the drain.
    if (ioctlsocket(s, FIONREAD, &pending) != 0 || pending == 0) return;
    char scratch[512];
    const int n = recv(s, scratch, int(pending < sizeof scratch ? pending : sizeof scratch), 0);
    if (n <= 0) return;
  }
}

// Uses the first framing: it reads the fixed header, lets wire::session_reply_header check it and
// give the data length, then reads exactly that much. *reply_length stays 0 unless the whole reply
// arrived; the return value is the status from byte 1.
int session_exchange(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply, int reply_max,
                     const session_params& p, int* reply_length) {
  if (reply_length) *reply_length = 0;
  // The buffer must at least hold the header.
  if (reply_max < int(wire::kSessionHeader)) return wire::kBadReply;
  session_drain(s);
  if (!send_all(s, request, length)) return kSocketError;
  int waits = 0;
  int rc = recv_exact(s, reply, int(wire::kSessionHeader), code, p, &waits);
  if (rc != kOk) return rc;
  size_t data = 0;
  // The room passed is what is left after the header, so a declared length can never overrun
  // reply.
  rc = wire::session_reply_header(code, reply, size_t(reply_max) - wire::kSessionHeader, &data);
  if (rc != kOk) return rc;
  rc = rest_result(recv_exact(s, reply + wire::kSessionHeader, int(data), code, p, &waits));
  if (rc != kOk) return rc;
  if (reply_length) *reply_length = int(wire::kSessionHeader + data);
  return wire::session_status_result(code, reply[1]);
}

// Uses the short framing: a 2-byte head echoes the code and carries the status, and
// wire::session_short_extra says how many more bytes follow.
int session_exchange_short(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply,
                           int reply_max, const session_params& p, int* reply_length) {
  if (reply_length) *reply_length = 0;
  if (reply_max < 2) return wire::kBadReply;
  session_drain(s);
  if (!send_all(s, request, length)) return kSocketError;
  int waits = 0;
  int rc = recv_exact(s, reply, 2, code, p, &waits);
  if (rc != kOk) return rc;
  // A wrong echo stops the exchange before any further byte is read.
  if (reply[0] != code) return wire::kBadReply;
  const size_t extra = wire::session_short_extra(code, reply[1]);
  // For example, with a 6-byte reply buffer at most 4 extra bytes are accepted.
  if (2 + extra > size_t(reply_max)) return wire::kBadReply;
  rc = rest_result(recv_exact(s, reply + 2, int(extra), code, p, &waits));
  if (rc != kOk) return rc;
  if (reply_length) *reply_length = int(2 + extra);
  return wire::session_short_result(code, reply[1]);
}

namespace {

using session_builder = int (*)(SOCKET s, uintptr_t first, uintptr_t second, const session_params& p);

// first points to the caller's 4-byte challenge buffer; the bytes after the first four of the
// reply are decoded into it.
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

// first points to the 16-byte digest; the reply is checked only for its status.
int gen1_answer(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[wire::kGen1AnswerRequestLength];
  wire::gen1_answer_request(reinterpret_cast<const uint8_t*>(first), request);
  uint8_t reply[4];
  return session_exchange(wire::kGen1AnswerCode, s, request, sizeof request, reply, sizeof reply, p);
}

// A one-byte request; on success reply bytes 2-5 hold the challenge and are copied to first.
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

// Here first carries a value, not a pointer.
int gen2_restart(SOCKET s, uintptr_t first, uintptr_t, const session_params& p) {
  uint8_t request[2];
  wire::gen2_restart_request(uint32_t(first), request);
  uint8_t reply[2];
  return session_exchange_short(wire::kGen2RestartCode, s, request, sizeof request, reply, sizeof reply, p);
}

// Runs one first-framing command: builds its request (nothing is sent when its
// arguments are missing), exchanges it and, for the reads, decodes the reply into
// the caller's buffers. *reply receives the kept reply when given.
int run_command(const wire::SessionCommand& c, SOCKET s, const wire::SessionArgs& args, const session_params& p,
                std::vector<uint8_t>* kept = nullptr) {
  // A length of 0 means the builder refused its arguments; kFail is returned and nothing is sent.
  uint8_t request[wire::kSessionRequestMax];
  const size_t length = wire::session_command_request(c, args, request, sizeof request);
  if (length == 0) return kFail;
  // Sized to the command's largest reply, then shrunk to the bytes that actually came.
  std::vector<uint8_t> reply(c.reply_max);
  int got = 0;
  const int rc = session_exchange(uint8_t(c.code), s, request, int(length), reply.data(), int(reply.size()), p, &got);
  if (rc != kOk) return rc;
  reply.resize(size_t(got));
  // The decoder writes through the pointers in args; a decode failure turns a good exchange into
  // kFail.
  if (c.decode && c.decode(reply.data(), reply.size(), args) != wire::kOk) return kFail;
  if (kept) *kept = std::move(reply);
  return kOk;
}

wire::SessionArgs args_of(uintptr_t first, uintptr_t second) {
  wire::SessionArgs a;
  a.first = first;
  a.second = second;
  a.tick = GetTickCount();  // one value for the whole request
  return a;
}

// The command is looked up by its code on each call and the result dereferenced.
template <uint16_t Code>
int session_row(SOCKET s, uintptr_t first, uintptr_t second, const session_params& p) {
  return run_command(*wire::session_command_find(Code), s, args_of(first, second), p);
}

// The PPP settings reads walk the ports for port 0: the first answer for port 1
// tells the unit's port count c (at most 16 are taken), c records are zeroed, and
// ports 1..c fill them in turn. The first failing request ends the walk.
template <uint16_t Code>
int ppp_walk(SOCKET s, uintptr_t first, uintptr_t second, const session_params& p) {
  const wire::SessionCommand& c = *wire::session_command_find(Code);
  // Command 0x72 passes first as a pointer to PppArgs (port and login password); 0x76 passes the
  // port number itself. second points to the records in both.
  const bool old_form = Code == 0x72;
  const size_t record = old_form ? wire::kPppConfigSize : wire::kPppConfigExSize;
  const wire::PppArgs* asked = old_form ? reinterpret_cast<const wire::PppArgs*>(first) : nullptr;
  if (old_form && !asked) return kFail;
  const uint32_t port = old_form ? asked->port : uint32_t(first);
  auto* records = reinterpret_cast<uint8_t*>(second);
  auto args_for = [&](uint32_t n, wire::PppArgs* holder, uint8_t* into) {
    if (old_form) {
      *holder = wire::PppArgs{n, asked->login_password};
      return args_of(reinterpret_cast<uintptr_t>(holder), reinterpret_cast<uintptr_t>(into));
    }
    return args_of(n, reinterpret_cast<uintptr_t>(into));
  };
  wire::PppArgs holder{};
  // For a nonzero port, a single request is decoded straight into the caller's records.
  if (port != 0) return run_command(c, s, args_for(port, &holder, records), p);
  if (!records) return kFail;
  std::vector<uint8_t> scratch(record), reply;
  // Port 1 is asked into scratch only to learn the count, then asked again into records: a count
  // of 3 means four requests and 3 records zeroed.
  int rc = run_command(c, s, args_for(1, &holder, scratch.data()), p, &reply);
  if (rc != kOk) return rc;
  int count = wire::ppp_reply_port_count(reply.data(), reply.size());
  if (count < 0) return kFail;
  if (count > int(wire::kMaxPorts)) count = int(wire::kMaxPorts);
  std::memset(records, 0, record * size_t(count));
  for (int n = 1; n <= count; ++n) {
    rc = run_command(c, s, args_for(uint32_t(n), &holder, records + record * size_t(n - 1)), p);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// One table row: a command code, a field that is 0 in every row, and the builder that runs it.
struct session_command {
  uint16_t code;
  uint16_t zero;
  session_builder builder;
};

#define ROW(code) {code, 0, session_row<code>}
// The session command table; the first row whose code matches runs, so the second
// 0x100 row is never reached.
const session_command session_command_table[] = {
    {kSessionGen2Challenge, 0, gen2_challenge},
    {kSessionGen2Answer, 0, gen2_answer},
    {kSessionGen2Challenge, 0, gen2_challenge},
    {kSessionGen2Restart, 0, gen2_restart},
    ROW(2),
    {kSessionGen1Challenge, 0, gen1_challenge},
    {kSessionGen1Answer, 0, gen1_answer},
    ROW(0x10), ROW(0x11), ROW(0x12), ROW(0x13), ROW(0x19), ROW(0x1a), ROW(0x1b), ROW(0x1c), ROW(0x0a),
    ROW(0x21), ROW(0x22), ROW(0x23), ROW(0x24), ROW(0x25), ROW(0x27), ROW(0x28), ROW(0x29), ROW(0x31),
    ROW(0x32), ROW(0x34), ROW(0x37), ROW(0x41), ROW(0x42), ROW(0x44), ROW(0x45), ROW(0x46), ROW(0x47),
    ROW(0x48), ROW(0x49), ROW(0x51), ROW(0x52), ROW(0x53), ROW(0x60), ROW(0x61), ROW(0x54), ROW(0x09),
    ROW(0x0e), ROW(0x71), {0x72, 0, ppp_walk<0x72>}, ROW(0x73), ROW(0x74), ROW(0x75),
    {0x76, 0, ppp_walk<0x76>}, ROW(0x77), ROW(0x78), ROW(0x4a), ROW(0x4b), ROW(0x4c), ROW(0x4d), ROW(0x4e),
    ROW(0x4f), ROW(0x40), ROW(0x55), ROW(0x56),
    {0, 0, nullptr},
};
#undef ROW
// Adding or removing a row means changing this count.
static_assert(sizeof(session_command_table) / sizeof(session_command_table[0]) == 62,
              "61 rows and the end row");

}  // namespace

// Scans until the row with a null builder and runs the first builder whose code matches. It uses
// the slot's socket inside no_throw, with an ExchangeAid built from the slot's record alive for
// the whole exchange.
int session_dispatch(uint16_t code, device_slot& slot, uintptr_t first, uintptr_t second,
                     const session_params& parameters) {
  for (const session_command* row = session_command_table; row->builder; ++row) {
    if (row->code != code) continue;
    return no_throw([&] {
      ExchangeAid aid(*slot.record);
      return row->builder(slot.session_socket, first, second, parameters);
    });
  }
  return kFail;  // an unknown command is an error; nothing is sent
}

int session_login(device_slot& slot, const char* password) {
  // Measuring up to kPasswordMax + 1 detects a password that is too long without reading further.
  if (!password || wire::bounded_strlen(password, wire::kPasswordMax + 1) > wire::kPasswordMax)
    return DSC_ERR_BADARG;
  // The generation flag picks the port and the challenge and answer commands.
  const bool gen2 = (slot.record->flags & DSINFO_GEN2) != 0;
  // A second login replaces the session: the first one's socket is closed first.
  if (slot.session_socket != INVALID_SOCKET) {
    tcp_close(slot.session_socket);
    slot.session_socket = INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  int rc = no_throw([&] {
    ExchangeAid aid(*slot.record);
    return tcp_connect_timed(slot.record->contact_ip, &s, slot.parameters, !gen2);
  });
  if (rc != kOk) return map_result(rc);
  slot.session_socket = s;
  // Filled by the challenge builder through the pointer passed as first.
  uint8_t challenge[4] = {};
  rc = session_dispatch(gen2 ? kSessionGen2Challenge : kSessionGen1Challenge, slot,
                        reinterpret_cast<uintptr_t>(challenge), 0, slot.parameters);
  if (rc == kOk) {
    uint8_t digest[16];
    // The 16-byte answer is derived from the password and the challenge.
    wire::login_digest(password, challenge, digest);
    rc = session_dispatch(gen2 ? kSessionGen2Answer : kSessionGen1Answer, slot,
                          reinterpret_cast<uintptr_t>(digest), 0, slot.parameters);
  }
  if (rc != kOk) {
    // The slot forgets the socket before it is closed, so a failed login leaves no session behind.
    slot.session_socket = INVALID_SOCKET;
    tcp_close(s);
    return map_result(rc);
  }
  // The password is kept zero-padded and the challenge is kept only once the login has succeeded.
  std::memset(slot.password, 0, sizeof slot.password);
  std::memcpy(slot.password, password, wire::bounded_strlen(password, wire::kPasswordMax));
  std::memcpy(&slot.challenge, challenge, 4);
  return DSC_OK;
}

int session_logout(device_slot& slot) {
  const bool gen2 = (slot.record->flags & DSINFO_GEN2) != 0;
  // Without a session, the second generation reports success and the first reports
  // DSC_ERR_NO_SESSION.
  if (slot.session_socket == INVALID_SOCKET) return gen2 ? DSC_OK : DSC_ERR_NO_SESSION;
  const int rc = no_throw([&] {
    ExchangeAid aid(*slot.record);
    return tcp_close(slot.session_socket);
  });
  if (rc != kOk) tcp_close(slot.session_socket);  // the close goes ahead without the aid
  // The slot drops the socket whatever the close returned.
  slot.session_socket = INVALID_SOCKET;
  return DSC_OK;
}

}  // namespace devconfig
