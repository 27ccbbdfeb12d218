// The units' TCP session: port 4900 (first generation, framed [code, status,
// length]) and 4000 (second generation, [code, status]), with the challenge login.
//
// Settings ("unit"/"set" keys):
//   password=<text>       the unit's password (default empty)
//   challenge=<hex8>      fixed challenge bytes (default: fresh per connection)
//   session=open|refuse   refuse: nothing listens, a connect is refused
//   login_status=<n>      status byte of the login answer (default 1 when the digest
//                         matches, else 0)
//   login_length=<n>      length field of the first-generation login answer (the unit
//                         sends that many zero bytes behind it)
//   split=1               replies leave one byte per segment, 10 ms apart
//   next_reply=<shape>    the next reply only (then the setting is gone): extra<n>
//                         sends n bytes 0xee behind it, short<n> withholds its last n
//                         bytes for good, split cuts it as split=1 does
// Read back with "info": sessions (open connections), accepted (connections taken),
// logins (accepted logins),
// session_rx (hex of the last request).
#include "daemon.h"
#include "session_hooks.h"
#include "session_streams.h"
#include "wire/md5.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fakeunit {

// One registry shared across files; on_data offers each connection's buffer to the registered
// streams in registration order.
std::vector<SessionStream*>& session_streams() {
  static std::vector<SessionStream*> streams;
  return streams;
}

namespace {

// Port 4900 serves first-generation units and 4000 second-generation ones; on_accept enforces the
// match.
constexpr uint16_t kGen1Port = 4900;
constexpr uint16_t kGen2Port = 4000;



// Counters live in u.extra as decimal text; a missing one reads as 0, so the first add_count of 1
// stores "1".
int count_of(const Unit& u, const char* key) { return std::atoi(setting(u, key, "0").c_str()); }
void add_count(Unit& u, const char* key, int delta) { u.extra[key] = std::to_string(count_of(u, key) + delta); }

class SessionUnits : public Module {
 public:
  const char* name() const override { return "session"; }

  // Listens on both ports for every unit at start, whatever its generation.
  void open(Daemon& d) override {
    daemon_ = &d;
    for (Unit& u : d.units()) {
      listen_on(u, kGen1Port);
      listen_on(u, kGen2Port);
    }
  }

  // These keys are stored verbatim in u.extra and read when a connection needs them.
  bool set(Unit& u, const std::string& key, const std::string& value) override {
    static const char* const keys[] = {"password", "challenge", "login_status", "login_length", "split",
                                       "next_reply"};
    for (const char* k : keys) {
      if (key == k) {
        u.extra[key] = value;
        return true;
      }
    }
    // refuse closes both listeners so connects are refused, while open reopens any that are
    // missing; open connections are left alone.
    if (key == "session" && (value == "open" || value == "refuse")) {
      for (uint16_t port : {kGen1Port, kGen2Port}) {
        if (value == "refuse") stop_listening(u, port);
        else listen_on(u, port);
      }
      return true;
    }
    return false;
  }

  void reset(Unit& u) override {
    // Reopens missing listeners, then closes every connection of this unit.
    for (uint16_t port : {kGen1Port, kGen2Port}) listen_on(u, port);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.unit == u.number) {
        daemon_->unwatch(it->first);
        close(it->first);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  // buffer holds received bytes not yet consumed; challenge is fixed for the connection's life, so
  // every login on it is checked against the same four bytes.
  struct Connection {
    int unit = 0;
    uint16_t port = 0;
    sockaddr_in peer{};
    std::vector<uint8_t> buffer;
    uint8_t challenge[4] = {};
  };

  void listen_on(Unit& u, uint16_t port) {
    // Listeners are keyed by (unit, port), so listening twice is a no-op.
    if (listeners_.count({u.number, port})) return;
    const int fd = daemon_->tcp_listener(u, port);
    if (fd < 0) return;
    listeners_[{u.number, port}] = fd;
    const int number = u.number;
    daemon_->watch(fd, EPOLLIN, [this, number, port](int lfd, uint32_t) { on_accept(lfd, number, port); });
  }

  void stop_listening(Unit& u, uint16_t port) {
    auto it = listeners_.find({u.number, port});
    if (it == listeners_.end()) return;
    daemon_->unwatch(it->second);
    close(it->second);
    listeners_.erase(it);
  }

  void on_accept(int lfd, int number, uint16_t port) {
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Unit& u = *daemon_->unit(number);
    const int wanted = port == kGen1Port ? 1 : 2;
    // A disabled unit, or a connection on the other generation's port, is accepted and closed at
    // once, so the client sees the connection end rather than a refusal.
    if (!u.enabled || u.generation != wanted) {
      close(fd);
      return;
    }
    int on = 1;
    // Turning off Nagle lets each small reply, and each byte of a split reply, leave in its own
    // segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection c;
    c.unit = number;
    c.port = port;
    c.peer = peer;
    const std::string fixed = setting(u, "challenge");
    // Exactly eight hex digits give the four bytes, e.g. "0a0b0c0d" gives 0a 0b 0c 0d; any other
    // length falls back to the generator.
    if (fixed.size() == 8) {
      for (int i = 0; i < 4; ++i) c.challenge[i] = uint8_t(std::strtoul(fixed.substr(2 * i, 2).c_str(), nullptr, 16));
    } else {
      // The generator is shared by all units and seeded with a constant, so each run of the daemon
      // hands out the same challenge sequence.
      static std::mt19937 random{12345};
      for (uint8_t& b : c.challenge) b = uint8_t(random());
    }
    connections_[fd] = c;
    add_count(u, "sessions", 1);
    add_count(u, "accepted", 1);
    daemon_->watch(fd, EPOLLIN, [this](int cfd, uint32_t) { on_data(cfd); });
  }

  void drop(int fd) {
    // Streams are told first so they can drop anything tied to this descriptor; then the session
    // count goes down and the socket is closed.
    for (SessionStream* stream : session_streams()) stream->closed(fd);
    auto it = connections_.find(fd);
    if (it != connections_.end()) {
      if (Unit* u = daemon_->unit(it->second.unit)) add_count(*u, "sessions", -1);
      connections_.erase(it);
    }
    daemon_->unwatch(fd);
    close(fd);
  }

  void send_reply(int fd, Unit& u, std::vector<uint8_t> r) {
    bool split = setting(u, "split") == "1";
    const std::string shape = setting(u, "next_reply");
    // next_reply is erased on first use whatever its shape. "extra3" appends three 0xee bytes,
    // "short2" cuts a 4-byte reply to two, and min keeps a larger count from underflowing.
    if (!shape.empty()) {
      u.extra.erase("next_reply");
      const auto count_of_shape = [&](const char* prefix) {
        return shape.rfind(prefix, 0) == 0 ? size_t(std::atoi(shape.c_str() + std::strlen(prefix))) : 0;
      };
      if (shape == "split") split = true;
      r.resize(r.size() + count_of_shape("extra"), 0xee);
      r.resize(r.size() - std::min(r.size(), count_of_shape("short")));
    }
    // Split mode writes one byte at a time with 10 ms sleeps between, holding this handler for the
    // whole reply; a failed write abandons the rest.
    if (split) {
      for (size_t i = 0; i < r.size(); ++i) {
        if (i) usleep(10000);
        if (write(fd, &r[i], 1) != 1) return;
      }
      return;
    }
    size_t at = 0;
    // Loops over partial writes; an error or zero-byte write ends the reply where it is.
    while (at < r.size()) {
      const ssize_t n = write(fd, r.data() + at, r.size() - at);
      if (n <= 0) return;
      at += size_t(n);
    }
  }

  // The expected digest is MD5 of the password's bytes followed by the connection's four challenge
  // bytes.
  bool digest_matches(const Unit& u, const Connection& c, const uint8_t* digest) {
    const std::string password = setting(u, "password");
    std::vector<uint8_t> input(password.begin(), password.end());
    input.insert(input.end(), c.challenge, c.challenge + 4);
    uint8_t expect[16];
    devconfig::wire::md5_digest(expect, input.data(), input.size());
    return std::memcmp(expect, digest, 16) == 0;
  }

  uint8_t answer_status(Unit& u, bool ok) {
    const std::string forced = setting(u, "login_status");
    // A forced status is returned as is, and logins is not counted even when the digest matched.
    if (!forced.empty()) return uint8_t(std::atoi(forced.c_str()));
    if (ok) add_count(u, "logins", 1);
    return ok ? 1 : 0;
  }

  void on_data(int fd) {
    uint8_t chunk[65536];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // End of stream and read errors both close the session.
    if (got <= 0) {
      drop(fd);
      return;
    }
    Connection& c = connections_[fd];
    Unit& u = *daemon_->unit(c.unit);
    c.buffer.insert(c.buffer.end(), chunk, chunk + got);
    // Each pass offers the buffer to the streams in order until one consumes; passes repeat until
    // none takes anything or the buffer is empty. What remains goes to the framing of the
    // connection's port.
    for (bool taken = true; taken && !c.buffer.empty();) {
      taken = false;
      for (SessionStream* stream : session_streams())
        if ((taken = stream->take(*daemon_, u, fd, c.port, c.buffer))) break;
    }
    if (c.buffer.empty()) return;
    if (c.port == kGen1Port) serve_gen1(fd, c, u);
    else serve_gen2(fd, c, u);
  }

  // [code, 1, length BE, payload] requests; replies [code, status, length BE, data].
  void serve_gen1(int fd, Connection& c, Unit& u) {
    // The length is big-endian at bytes 2-3; a login 01 01 00 10 plus 16 digest bytes is handled
    // only once all 20 bytes are in, otherwise the bytes wait for the next read.
    while (c.buffer.size() >= 4) {
      const size_t length = get_be16(&c.buffer[2]);
      if (c.buffer.size() < 4 + length) return;
      const std::vector<uint8_t> request(c.buffer.begin(), c.buffer.begin() + long(4 + length));
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + long(4 + length));
      u.extra["session_rx"] = hex_of(request.data(), request.size());
      daemon_->log_request(u, c.port, c.peer, request.data(), request.size());
      const uint8_t code = request[0];
      std::vector<uint8_t> r = {code, 1, 0, 0};
      // A status byte other than 1 gets reply status 2. Codes above 1 go to the hooks, and when no
      // hook takes the code the default [code, 1, 0, 0] is sent.
      if (request[1] == 1 && code > 1) {
        run_session_hooks(u, request, r);
      } else if (request[1] != 1) {
        r[1] = 2;
      } else if (code == 0) {
        // A challenge request with a payload gets status 2 but still carries the challenge, with
        // length 4.
        if (length != 0) r[1] = 2;
        r[3] = 4;
        r.insert(r.end(), c.challenge, c.challenge + 4);
      } else if (code == 1) {
        // The login succeeds only with exactly 16 payload bytes equal to the expected digest.
        r[1] = answer_status(u, length == 16 && digest_matches(u, c, &request[4]));
        const std::string stated = setting(u, "login_length");
        // login_length replaces the length field and pads the reply with that many zero bytes.
        if (!stated.empty()) {
          const unsigned n = unsigned(std::atoi(stated.c_str()));
          put_be16(&r[2], n);
          r.resize(4 + n, 0);
        }
      }
      send_reply(fd, u, r);
    }
  }

  // Requests without a header; replies [code, status] (+ challenge). Every code
  // but those of the login and the restart comes in the first framing.
  void serve_gen2(int fd, Connection& c, Unit& u) {
    while (!c.buffer.empty()) {
      const uint8_t code = c.buffer[0];
      // Only the challenge (20), login (0) and restart (2) codes use the bare framing; any other
      // first byte hands the whole rest of the buffer to serve_gen1, which parses it in the first
      // framing for the remainder of this call.
      if (code != 20 && code != 0 && code != 2) {
        serve_gen1(fd, c, u);
        return;
      }
      // Sizes are fixed: 1 byte for 20, the code plus 16 digest bytes for 0, the code plus one
      // argument byte for 2.
      const size_t length = code == 20 ? 1 : code == 0 ? 17 : code == 2 ? 2 : c.buffer.size();
      if (c.buffer.size() < length) return;
      const std::vector<uint8_t> request(c.buffer.begin(), c.buffer.begin() + long(length));
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + long(length));
      u.extra["session_rx"] = hex_of(request.data(), request.size());
      daemon_->log_request(u, c.port, c.peer, request.data(), request.size());
      std::vector<uint8_t> r = {code, 0};
      if (code == 20) {
        // The second byte of the challenge reply is 4, the number of challenge bytes that follow.
        r[1] = 4;
        r.insert(r.end(), c.challenge, c.challenge + 4);
      } else if (code == 0) {
        r[1] = answer_status(u, digest_matches(u, c, &request[1]));
      } else if (code == 2) {
        // The restart argument is only stored as decimal text under "restart"; the reply status
        // stays 0.
        u.extra["restart"] = std::to_string(request[1]);
      }
      send_reply(fd, u, r);
    }
  }

  Daemon* daemon_ = nullptr;
  // Listening sockets by (unit number, TCP port).
  std::map<std::pair<int, uint16_t>, int> listeners_;
  // Open sessions keyed by socket descriptor.
  std::map<int, Connection> connections_;
};

FAKEUNIT_MODULE(SessionUnits);

}  // namespace
}  // namespace fakeunit
