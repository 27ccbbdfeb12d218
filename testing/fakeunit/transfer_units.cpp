// The units' side of transfers on the session: uploads (first generation codes 5,
// 6, 7, 8 and 11 on port 4900, the second-generation image code 13 on port 4000)
// and downloads (codes 12 and 13 on port 4900), and a plain TCP sink on port 4999
// that takes and drops whatever comes (the benchmark's reference).
//
// Settings ("unit"/"set" keys):
//   ack=<n>            status of the header's acknowledgement (default 1; second
//                      generation default 0)
//   final=<a,b,..>     status of the final word of the 1st, 2nd, ... upload since
//                      the last reset or clearing of "uploads"; the last one repeats;
//                      "none" sends no final word (default 1)
//   final_code=<n>     code byte of the final word (default: the upload's code)
//   final_length=<n>   length field of the final word (default 0)
//   flash_ms=<n>       the final word comes this long after the last byte (default 0)
//   download=<n>       size a download announces (default 100)
//   download_send=<n>  bytes it sends before it closes the session (default: all)
//   download_ms=<n>    instead of closing, the rest of the download comes this long later
//   download_hex=<hex> the bytes a download sends (its size is theirs), in place of the
//                      counting pattern below
//   uploads=0 up_codes= up_bytes=0  start counting the uploads afresh
// Read back with "info": uploads (count), up_codes (code per upload, in order),
// up_header (hex of the last header), up_bytes (bytes of the last upload),
// up_sum (FNV-1a of the last upload's bytes, hex), downloads (count).
// Downloaded byte i is (7 i + 3) mod 256.
#include "daemon.h"
#include "session_streams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fakeunit {
namespace {

constexpr uint16_t kGen1Session = 4900;
constexpr uint16_t kGen2Session = 4000;
constexpr uint16_t kSinkPort = 4999;


std::vector<uint8_t> bytes_of_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

void write_all(int fd, const uint8_t* data, size_t n) {
  // The session sockets are non-blocking; the client reads while we write.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w <= 0) break;
    data += w;
    n -= size_t(w);
  }
  fcntl(fd, F_SETFL, flags);
}

class TransferUnits : public Module, public SessionStream {
 public:
  TransferUnits() { session_streams().push_back(this); }

  const char* name() const override { return "transfer"; }

  void open(Daemon& d) override {
    daemon_ = &d;
    for (Unit& u : d.units()) open_sink(u);
  }

  bool set(Unit& u, const std::string& key, const std::string& value) override {
    for (const char* k : {"ack", "final", "final_code", "final_length", "flash_ms", "download", "download_send",
                          "download_ms", "download_hex", "uploads", "up_codes", "up_bytes"}) {
      if (key == k) {
        u.extra[key] = value;
        return true;
      }
    }
    return false;
  }

  // The session closes the unit's connections on a reset without telling us.
  void reset(Unit& u) override {
    for (auto it = uploads_.begin(); it != uploads_.end();)
      it = it->second.unit == u.number ? uploads_.erase(it) : std::next(it);
    cancel_timers([&](const Pending& p) { return p.unit == u.number; });
  }

  bool take(Daemon&, Unit& u, int fd, uint16_t port, std::vector<uint8_t>& buffer) override {
    auto it = uploads_.find(fd);
    if (it != uploads_.end()) return take_data(u, fd, it->second, buffer);
    const uint8_t code = buffer[0];
    if (port == kGen1Session) {
      if (code == 5 || code == 6 || code == 8 || code == 11) return start_upload(u, fd, buffer, 8, false);
      if (code == 7) return start_upload(u, fd, buffer, 52, false);
      if (code == 12 || code == 13) return download(u, fd, buffer);
    } else if (port == kGen2Session && code == 13) {
      return start_upload(u, fd, buffer, 5, true);
    }
    return false;
  }

  void closed(int fd) override {
    uploads_.erase(fd);
    cancel_timers([&](const Pending& p) { return p.fd == fd; });
  }

 private:
  struct Upload {
    int unit = 0;
    uint8_t code = 0;
    bool gen2 = false;
    uint64_t total = 0, got = 0;
    uint32_t sum = 2166136261u;
  };
  struct Pending {
    int unit = 0;
    int fd = -1;
    std::vector<uint8_t> bytes;
  };

  template <typename Which>
  void cancel_timers(Which which) {
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (!which(it->second)) {
        ++it;
        continue;
      }
      daemon_->unwatch(it->first);
      close(it->first);
      it = timers_.erase(it);
    }
  }

  bool start_upload(Unit& u, int fd, std::vector<uint8_t>& buffer, size_t header, bool gen2) {
    if (buffer.size() < header) return false;
    Upload up;
    up.unit = u.number;
    up.code = buffer[0];
    up.gen2 = gen2;
    up.total = gen2 ? (buffer[1] | uint32_t(buffer[2]) << 8 | uint32_t(buffer[3]) << 16 | uint32_t(buffer[4]) << 24)
                    : get_be32(&buffer[4]);
    u.extra["up_header"] = hex_of(buffer.data(), header);
    const int count = int(number(u, "uploads", 0)) + 1;
    u.extra["uploads"] = std::to_string(count);
    std::string codes = setting(u, "up_codes");
    u.extra["up_codes"] = codes + (codes.empty() ? "" : ",") + std::to_string(up.code);
    u.extra["up_bytes"] = "0";
    buffer.erase(buffer.begin(), buffer.begin() + long(header));
    if (gen2) {
      const uint8_t ack[2] = {13, uint8_t(number(u, "ack", 0))};
      write_all(fd, ack, 2);
    } else if (up.code != 11) {  // the buffer upload is not acknowledged
      const uint8_t ack[4] = {up.code, uint8_t(number(u, "ack", 1)), 0, 0};
      write_all(fd, ack, 4);
    }
    uploads_[fd] = up;
    if (up.total == 0) finish(u, fd);
    return true;
  }

  bool take_data(Unit& u, int fd, Upload& up, std::vector<uint8_t>& buffer) {
    const size_t n = size_t(std::min<uint64_t>(buffer.size(), up.total - up.got));
    for (size_t i = 0; i < n; ++i) up.sum = (up.sum ^ buffer[i]) * 16777619u;
    up.got += n;
    buffer.erase(buffer.begin(), buffer.begin() + long(n));
    if (up.got == up.total) finish(u, fd);
    return n > 0;
  }

  // The last byte came: the final word, now or after flash_ms.
  void finish(Unit& u, int fd) {
    const Upload up = uploads_[fd];
    uploads_.erase(fd);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", up.sum);
    u.extra["up_sum"] = sum;
    u.extra["up_bytes"] = std::to_string(up.got);
    std::vector<std::string> finals;
    std::stringstream list(setting(u, "final", "1"));
    for (std::string item; std::getline(list, item, ',');) finals.push_back(item);
    const size_t at = size_t(number(u, "uploads", 1) - 1);
    const std::string status = finals.empty() ? "1" : finals[std::min(at, finals.size() - 1)];
    if (status == "none") return;
    std::vector<uint8_t> word;
    const uint8_t code = uint8_t(number(u, "final_code", up.code));
    if (up.gen2) {
      word = {code, uint8_t(std::atoi(status.c_str()))};
    } else {
      word = {code, uint8_t(std::atoi(status.c_str())), 0, 0};
      put_be16(&word[2], unsigned(number(u, "final_length", 0)));
    }
    send_later(u, fd, std::move(word), number(u, "flash_ms", 0));
  }

  // Writes the bytes now (no delay) or after delay_ms, unless the connection closes first.
  void send_later(Unit& u, int fd, std::vector<uint8_t> bytes, long delay_ms) {
    if (delay_ms <= 0) {
      write_all(fd, bytes.data(), bytes.size());
      return;
    }
    const int t = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec when{};
    when.it_value.tv_sec = delay_ms / 1000;
    when.it_value.tv_nsec = (delay_ms % 1000) * 1000000;
    timerfd_settime(t, 0, &when, nullptr);
    timers_[t] = Pending{u.number, fd, std::move(bytes)};
    daemon_->watch(t, EPOLLIN, [this](int tfd, uint32_t) {
      auto it = timers_.find(tfd);
      if (it != timers_.end()) {
        write_all(it->second.fd, it->second.bytes.data(), it->second.bytes.size());
        timers_.erase(it);
      }
      daemon_->unwatch(tfd);
      close(tfd);
    });
  }

  bool download(Unit& u, int fd, std::vector<uint8_t>& buffer) {
    if (buffer.size() < 4) return false;
    const uint8_t code = buffer[0];
    buffer.erase(buffer.begin(), buffer.begin() + 4);
    u.extra["downloads"] = std::to_string(number(u, "downloads", 0) + 1);
    const std::vector<uint8_t> given = bytes_of_hex(setting(u, "download_hex"));
    const auto byte_at = [&](uint32_t i) { return given.empty() ? uint8_t(7 * i + 3) : given[i]; };
    const uint32_t size = given.empty() ? uint32_t(number(u, "download", 100)) : uint32_t(given.size());
    const uint32_t send = uint32_t(std::min<long>(number(u, "download_send", long(size)), long(size)));
    std::vector<uint8_t> out = {code, 1, 0, 4, 0, 0, 0, 0};
    put_be32(&out[4], size);
    for (uint32_t i = 0; i < send; ++i) out.push_back(byte_at(i));
    write_all(fd, out.data(), out.size());
    if (send == size) return true;
    const long later = number(u, "download_ms", 0);
    if (later <= 0) {
      shutdown(fd, SHUT_WR);
      return true;
    }
    std::vector<uint8_t> rest;
    for (uint32_t i = send; i < size; ++i) rest.push_back(byte_at(i));
    send_later(u, fd, std::move(rest), later);
    return true;
  }

  // Port 4999: takes and drops the bytes; closes when the client has sent all.
  void open_sink(Unit& u) {
    const int fd = daemon_->tcp_listener(u, kSinkPort, 4);
    if (fd < 0) return;
    daemon_->watch(fd, EPOLLIN, [this](int lfd, uint32_t) {
      const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;
      daemon_->watch(c, EPOLLIN, [this](int cfd, uint32_t) {
        static uint8_t drop[65536];
        const ssize_t n = read(cfd, drop, sizeof drop);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          daemon_->unwatch(cfd);
          close(cfd);
        }
      });
    });
  }

  Daemon* daemon_ = nullptr;
  std::map<int, Upload> uploads_;
  std::map<int, Pending> timers_;  // timer fd -> the word it sends
};

FAKEUNIT_MODULE(TransferUnits);

}  // namespace
}  // namespace fakeunit
