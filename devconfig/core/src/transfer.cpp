#include <devconfig/transfer.h>

#include <devconfig/result.h>
#include <devconfig/session.h>

#include "wire/results.h"
#include "wire/session.h"
#include "wire/transfer.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace devconfig {
namespace {

timeval ms_wait(long ms) {
  if (ms < 0) ms = 0;
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// 1 ready, 0 not within ms, -1 select failed.
int wait_ready(SOCKET s, bool for_writing, long ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv = ms_wait(ms);
  const int n = for_writing ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

bool report(const session_params& p, uint8_t code, int phase, uint32_t percent) {
  return !p.callback || p.callback(code | wire::kProgressFlag, uint32_t(phase), percent, p.context) != 0;
}

// Waits for the socket, T ms per wait; the failed waits count over the whole
// transfer, and the one that finds the count at N ends it with kTimeout.
int wait_counted(SOCKET s, bool for_writing, const session_params& p, int* failed) {
  for (;;) {
    const int ready = wait_ready(s, for_writing, p.reply_timeout);
    if (ready < 0) return kSocketError;
    if (ready > 0) return kOk;
    if (*failed >= p.tries) return kTimeout;
    ++*failed;
  }
}

bool send_all(SOCKET s, const uint8_t* data, int length) {
  while (length > 0) {
    const int sent = send(s, reinterpret_cast<const char*>(data), length, 0);
    if (sent == SOCKET_ERROR || sent <= 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

// Switches a socket to non-blocking for a while and back.
class NonBlocking {
 public:
  explicit NonBlocking(SOCKET s) : s_(s) {
    u_long on = 1;
    ok_ = ioctlsocket(s_, FIONBIO, &on) == 0;
  }
  ~NonBlocking() {
    u_long off = 0;
    ioctlsocket(s_, FIONBIO, &off);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
  bool ok() const { return ok_; }

 private:
  SOCKET s_;
  bool ok_;
};

// Sends one piece on a non-blocking socket; when the socket cannot take it, waits
// until it can (counted as wait_counted does).
int send_piece(SOCKET s, const uint8_t* data, int length, const session_params& p, int* failed) {
  while (length > 0) {
    const int sent = send(s, reinterpret_cast<const char*>(data), length, 0);
    if (sent > 0) {
      data += sent;
      length -= sent;
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return kSocketError;
    const int rc = wait_counted(s, true, p, failed);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Reads up to n bytes of the final status, waiting at most the reply time-out for
// the rest once its first byte is there. Returns the bytes read, -1 on an error.
int read_status(SOCKET s, uint8_t* out, int n, const session_params& p) {
  int got = 0;
  while (got < n) {
    const int ready = wait_ready(s, false, got == 0 ? 0 : p.reply_timeout);
    if (ready < 0) return -1;
    if (ready == 0) break;
    const int r = recv(s, reinterpret_cast<char*>(out + got), n - got, 0);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) break;  // the unit closed: a short status
    got += r;
  }
  return got;
}

}  // namespace

int upload_stream(SOCKET s, const upload_plan& plan, const session_params& p) {
  const uint8_t code = plan.code;
  // 1. Header and acknowledgement.
  if (plan.form == upload_form::kAcknowledged) {
    uint8_t ack[wire::kSessionHeader + 16];
    const int rc = session_exchange(code, s, plan.header, plan.header_length, ack, sizeof ack, p);
    if (rc != kOk) return rc;
  } else if (plan.form == upload_form::kSecondGeneration) {
    uint8_t ack[2];
    const int rc = session_exchange_short(code, s, plan.header, plan.header_length, ack, sizeof ack, p);
    if (rc != kOk) return rc;
  } else {
    session_drain(s);
    if (!send_all(s, plan.header, plan.header_length)) return kSocketError;
  }

  // 2. The data, at most 256 bytes per send, progress before each piece. The
  // socket is non-blocking meanwhile: a piece that the socket takes at once needs
  // no readiness test, one that it cannot take waits as long as the test would.
  {
    NonBlocking mode(s);
    if (!mode.ok()) return kSocketError;
    uint8_t piece[wire::kTransferPiece];
    int failed = 0;
    for (uint32_t sent = 0; sent < plan.total;) {
      if (!report(p, code, wire::kProgressSending, wire::progress_percent(sent, plan.total, plan.exact_percent)))
        return kCancelled;
      const int n = int(std::min<uint32_t>(wire::kTransferPiece, plan.total - sent));
      if (!plan.source->read(piece, n)) return kFail;
      const int rc = send_piece(s, piece, n, p, &failed);
      if (rc != kOk) return rc;
      sent += uint32_t(n);
    }
  }
  // 3.
  if (!report(p, code, wire::kProgressSending, 100)) return kCancelled;

  // 4.-5. The unit writes its flash: progress at least every 500 ms until the status
  // is there or the long time-out has passed.
  const DWORD start = GetTickCount();
  const int64_t limit = p.long_timeout;
  for (;;) {
    const int64_t elapsed = int64_t(GetTickCount() - start);
    if (!report(p, code, wire::kProgressFlashing, wire::progress_percent(elapsed, limit, plan.exact_percent)))
      return kCancelled;
    if (elapsed >= limit) return kTimeout;
    const int ready = wait_ready(s, false, long(std::min<int64_t>(500, limit - elapsed)));
    if (ready < 0) return kSocketError;
    if (ready > 0) {
      if (int64_t(GetTickCount() - start) >= limit) return kTimeout;
      break;
    }
  }
  // 6.
  if (!report(p, code, wire::kProgressFlashing, 100)) return kCancelled;

  // 7. The final status.
  if (plan.form == upload_form::kSecondGeneration) {
    uint8_t status[wire::kGen2FinalStatusSize];
    const int n = read_status(s, status, sizeof status, p);
    if (n < 0) return kSocketError;
    return wire::gen2_final_status_result(status, size_t(n));
  }
  uint8_t status[wire::kFinalStatusSize];
  const int n = read_status(s, status, sizeof status, p);
  if (n < 0) return kSocketError;
  return wire::final_status_result(code, status, size_t(n));
}

int download_stream(SOCKET s, uint8_t code, uint8_t* buffer, uint32_t size, uint32_t* total_out,
                    const session_params& p) {
  uint8_t request[wire::kDownloadRequestSize];
  wire::download_request(code, request);
  uint8_t reply[wire::kDownloadReplySize];
  int length = 0;
  int rc = session_exchange(code, s, request, sizeof request, reply, sizeof reply, p, &length);
  if (rc != kOk) return rc;
  uint32_t total = 0;
  rc = wire::download_total(reply, size_t(length), &total);
  if (rc != kOk) return rc;
  if (total_out) *total_out = total;

  std::vector<uint8_t> scratch;
  int failed = 0;
  for (uint32_t received = 0; received < total;) {
    if (!report(p, code, wire::kProgressSending, wire::progress_percent(received, total, true))) return kCancelled;
    rc = wait_counted(s, false, p, &failed);
    if (rc != kOk) return rc;
    uint8_t* into;
    uint32_t room;
    if (received < size) {  // into the caller's buffer
      into = buffer + received;
      room = std::min<uint32_t>({uint32_t(wire::kTransferPiece), size - received, total - received});
    } else {  // beyond the buffer: dropped
      scratch.resize(wire::kDrainPiece);
      into = scratch.data();
      room = std::min<uint32_t>(uint32_t(wire::kDrainPiece), total - received);
    }
    const int n = recv(s, reinterpret_cast<char*>(into), int(room), 0);
    if (n == SOCKET_ERROR || n == 0) return kSocketError;  // an error, or the unit closed the session
    received += uint32_t(n);
  }
  return kOk;
}

}  // namespace devconfig
