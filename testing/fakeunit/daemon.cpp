/*
 * Simulates a LAN of units on Linux for the tests. Unit n is the network interface u<n>, whose
 * address and MAC are read at start-up, and each protocol module from module_registry() adds UDP
 * ports through add_udp(), which binds one socket per unit to that unit's interface. One epoll
 * loop in run() sends every ready descriptor to its handler in handlers_. Datagrams for enabled
 * units are logged with milliseconds since epoch_ms_ and passed to the module's handler, which
 * answers through should_answer() and reply(). A TCP control socket takes line commands that
 * reset, configure, enable, disable and inspect units and return the log.
 */
#include "daemon.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace fakeunit {

// A function-local static, so the vector is constructed on first use by whichever caller comes
// first.
std::vector<ModuleFactory>& module_registry() {
  static std::vector<ModuleFactory> registry;
  return registry;
}

void put_be16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
unsigned get_be16(const uint8_t* p) { return (unsigned(p[0]) << 8) | p[1]; }
uint32_t get_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string hex_of(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Each unit gets its own listener on the same port, bound to its interface on any address; on
// failure the socket is closed and -1 is returned.
int Daemon::tcp_listener(const Unit& u, uint16_t port, int backlog) const {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, u.ifname.c_str(), socklen_t(u.ifname.size()));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps the unit's identity (number, interface, address, MAC), returns every other field to the
// Unit defaults and derives per-unit ids: unit 3 gets apid 0x80000003, second_id 3 and token
// 0x10000003.
void reset_unit(Unit& u) {
  const int n = u.number;
  const std::string ifname = u.ifname;
  const uint32_t ip = u.ip;
  uint8_t mac[6];
  std::memcpy(mac, u.mac, 6);
  u = Unit{};
  u.number = n;
  u.ifname = ifname;
  u.ip = ip;
  std::memcpy(u.mac, mac, 6);
  u.apid = 0x80000000u | uint32_t(n);
  u.hwid = 0x0101;
  u.second_id = uint16_t(n);
  u.token = 0x10000000u | uint32_t(n);
}

namespace {

// Prints the errno message of the failing call and ends the process with status 1.
[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fakeunitd: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// ip is in network byte order, as in s_addr; the returned string takes a copy of inet_ntoa's
// static buffer at once.
std::string ip_text(uint32_t ip) {
  in_addr a;
  a.s_addr = ip;
  return inet_ntoa(a);
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool parse_mac(const std::string& s, uint8_t* mac) {
  unsigned v[6];
  // Reads six hex fields separated by colons, each cut to its low byte.
  if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
  return true;
}

bool parse_ip(const std::string& s, uint32_t& ip) {
  in_addr a;
  if (inet_aton(s.c_str(), &a) == 0) return false;
  ip = a.s_addr;
  return true;
}

bool parse_num(const std::string& s, long long& v) {
  char* end = nullptr;
  errno = 0;
  // Base 0 takes decimal, 0x hex and leading-0 octal, so 0x10 is 16 and 010 is 8; trailing
  // characters or an empty string fail.
  v = std::strtoll(s.c_str(), &end, 0);
  return errno == 0 && end && *end == 0 && !s.empty();
}

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

Daemon::Daemon(uint32_t control_ip, uint16_t control_port, int units) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) fatal("epoll_create1");
  // Log times start near zero; reset_all() moves this epoch again.
  epoch_ms_ = now_ms();
  // Units must exist before the modules open, because add_udp() makes one socket per unit. The
  // control socket opens last, so a client that connects finds every port already bound.
  open_units(units);
  for (ModuleFactory f : module_registry()) modules_.push_back(f());
  for (auto& m : modules_) m->open(*this);
  open_control(control_ip, control_port);
}

long long Daemon::now_ms() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000 - epoch_ms_;
}

Unit* Daemon::unit(int number) {
  if (number < 1 || number > int(units_.size())) return nullptr;
  return &units_[number - 1];
}

void Daemon::open_units(int count) {
  // A throwaway datagram socket that serves only as the handle for the interface ioctls.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) fatal("socket");
  units_.resize(count);
  for (int n = 1; n <= count; ++n) {
    Unit& u = units_[n - 1];
    u.number = n;
    u.ifname = "u" + std::to_string(n);
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, u.ifname.c_str(), IFNAMSIZ - 1);
    if (ioctl(probe, SIOCGIFADDR, &ifr) != 0) fatal("address of " + u.ifname);
    u.ip = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr;
    if (ioctl(probe, SIOCGIFHWADDR, &ifr) != 0) fatal("MAC of " + u.ifname);
    std::memcpy(u.mac, ifr.ifr_hwaddr.sa_data, 6);
    reset_unit(u);
  }
  close(probe);
}

void Daemon::add_udp(uint16_t port, UdpHandler handler) {
  // One handler is shared by the watchers of all the units.
  auto shared = std::make_shared<UdpHandler>(std::move(handler));
  for (Unit& u : units_) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fatal("socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // IP_PKTINFO gives on_udp() each datagram's destination address, which tells a broadcast apart
    // from a directed request.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Binding each socket to its unit's interface lets all units bind the same port on any
    // address; a failure is fatal.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, u.ifname.c_str(), socklen_t(u.ifname.size())) != 0)
      fatal("SO_BINDTODEVICE " + u.ifname);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fatal("bind UDP " + std::to_string(port));
    udp_sockets_[{u.number, port}] = fd;
    const int number = u.number;
    // The unit is looked up by number on each event rather than held by reference.
    watch(fd, EPOLLIN, [this, number, port, shared](int sfd, uint32_t) {
      on_udp(sfd, *unit(number), port, *shared);
    });
  }
}

int Daemon::udp_socket(int number, uint16_t port) const {
  auto it = udp_sockets_.find({number, port});
  return it == udp_sockets_.end() ? -1 : it->second;
}

void Daemon::on_udp(int fd, Unit& u, uint16_t port, const UdpHandler& handler) {
  for (;;) {
    // Large enough for any UDP datagram. The Datagram passed to the handler points into this
    // buffer, so its data is valid only during that call.
    uint8_t buffer[65536];
    char control[256];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    sockaddr_in from{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &msg, 0);
    if (got < 0) return;  // EAGAIN: drained
    Datagram d;
    d.data = buffer;
    d.length = size_t(got);
    d.from = from;
    d.fd = fd;
    d.port = port;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d.destination = info.ipi_addr.s_addr;
      }
    }
    // Datagrams for a disabled unit are still read, so they do not pile up, but they are neither
    // logged nor handled.
    if (!u.enabled) continue;
    log_.push_back({now_ms(), u.number, port, from, d.destination, std::vector<uint8_t>(buffer, buffer + got)});
    handler(u, d);
  }
}

// For requests that do not come through on_udp(); the unit's own address is logged as the
// destination.
void Daemon::log_request(const Unit& u, uint16_t port, const sockaddr_in& from, const uint8_t* data, size_t length) {
  log_.push_back({now_ms(), u.number, port, from, u.ip, std::vector<uint8_t>(data, data + length)});
}

// Disabled or silent units neither answer nor count requests. Otherwise, with answer_on=3,
// requests 1 and 2 go unanswered and every request from the third on is answered.
bool Daemon::should_answer(Unit& u) {
  if (!u.enabled || u.silent) return false;
  ++u.requests_seen;
  return u.requests_seen >= u.answer_on;
}

void Daemon::reply(const Unit& u, const Datagram& request, const uint8_t* data, size_t length) {
  int fd = request.fd;
  // reply_from sends the answer through another unit's socket on the same port, so it leaves from
  // that unit's interface; if that unit has no socket on the port, the unit's own socket is used.
  if (u.reply_from) {
    int other = udp_socket(u.reply_from, request.port);
    if (other >= 0) fd = other;
  }
  sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&request.from), sizeof request.from);
}

void Daemon::record(int unit, uint16_t port, const sockaddr_in& from, uint32_t destination, const uint8_t* data,
                    size_t length) {
  log_.push_back({now_ms(), unit, port, from, destination, std::vector<uint8_t>(data, data + length)});
}

void Daemon::watch(int fd, uint32_t events, FdHandler handler) {
  // Adding a descriptor that is already registered with epoll is fatal.
  handlers_[fd] = std::move(handler);
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) fatal("epoll_ctl");
}

void Daemon::unwatch(int fd) {
  // Removes the descriptor from epoll before dropping its handler; run() copies the handler first,
  // so a handler may call this on itself.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void Daemon::open_control(uint32_t ip, uint16_t port) {
  control_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (control_ < 0) fatal("socket");
  int on = 1;
  setsockopt(control_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip;
  if (bind(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fatal("bind control");
  if (listen(control_, 16) != 0) fatal("listen");
  watch(control_, EPOLLIN, [this](int, uint32_t) { on_control_accept(); });
}

void Daemon::on_control_accept() {
  // The accepted socket stays blocking and is read only after EPOLLIN; TCP_NODELAY sends the short
  // answers at once.
  int fd = accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  control_buffers_[fd].clear();
  watch(fd, EPOLLIN, [this](int cfd, uint32_t) { on_control_data(cfd); });
}

void Daemon::on_control_data(int fd) {
  char chunk[4096];
  // One read per event; end of stream or an error closes the connection and drops its buffer.
  ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) {
    unwatch(fd);
    control_buffers_.erase(fd);
    close(fd);
    return;
  }
  std::string& buffer = control_buffers_[fd];
  buffer.append(chunk, size_t(got));
  size_t eol;
  // Every complete line is answered in order; a partial line waits in the buffer for the next
  // read.
  while ((eol = buffer.find('\n')) != std::string::npos) {
    std::string line = buffer.substr(0, eol);
    buffer.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string answer = command(line) + "\n";
    const char* p = answer.data();
    size_t left = answer.size();
    while (left > 0) {
      ssize_t put = write(fd, p, left);
      if (put <= 0) break;
      p += put;
      left -= size_t(put);
    }
  }
}

void Daemon::reset_all() {
  for (Unit& u : units_) {
    reset_unit(u);
    for (auto& m : modules_) m->reset(u);
  }
  log_.clear();
  // now_ms() is the clock minus epoch_ms_, so adding it restarts log times at zero: with epoch
  // 1000 and clock 6000 now_ms() gives 5000, and after epoch becomes 6000 it gives 0.
  epoch_ms_ += now_ms();
}

std::string Daemon::configure(Unit& u, const std::vector<std::string>& words, size_t first) {
  // Settings apply one by one, so at the first bad word the earlier ones stay applied.
  for (size_t i = first; i < words.size(); ++i) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    if (eq == std::string::npos) return "err expected key=value: " + w;
    const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
    long long n = 0;
    const bool numeric = parse_num(value, n);
    // Built-in keys are tried first. A known key with an invalid value, such as gen=3, answer_on=0
    // or a reply_from that names no unit, falls through to the modules. reply_from=0 turns the
    // redirection off.
    if (key == "gen" && numeric && (n == 1 || n == 2)) u.generation = int(n);
    else if (key == "apid" && numeric) u.apid = uint32_t(n);
    else if (key == "hwid" && numeric) u.hwid = uint16_t(n);
    else if (key == "sid" && numeric) u.second_id = uint16_t(n);
    else if (key == "token" && numeric) u.token = uint32_t(n);
    else if (key == "form" && (value == "short" || value == "long")) u.long_form = value == "long";
    else if (key == "reported" && parse_ip(value, u.reported)) {}
    else if (key == "contact" && parse_ip(value, u.contact)) {}
    else if (key == "mac2" && parse_mac(value, u.mac2)) {}
    else if (key == "silent" && numeric) u.silent = n != 0;
    else if (key == "answer_on" && numeric && n >= 1) { u.answer_on = int(n); u.requests_seen = 0; }
    else if (key == "status" && numeric) u.status = int(n);
    else if (key == "reply_from" && numeric && (n == 0 || unit(int(n)))) u.reply_from = int(n);
    else {
      bool taken = false;
      // The || stops asking modules once one of them takes the setting.
      for (auto& m : modules_) taken = taken || m->set(u, key, value);
      if (!taken) return "err bad setting: " + w;
    }
  }
  return "ok";
}

std::string Daemon::command(const std::string& line) {
  const std::vector<std::string> words = split(line);
  if (words.empty()) return "err empty command";
  const std::string& verb = words[0];
  if (verb == "ping") return "ok";
  if (verb == "reset") {
    reset_all();
    return "ok";
  }
  if (verb == "clearlog") {
    log_.clear();
    return "ok";
  }
  if (verb == "log") {
    std::string out;
    for (const Logged& l : log_) {
      // These fields, and the a.b.c.d:port form of src, are what the client's log() parses.
      out += "rx t=" + std::to_string(l.t_ms) + " unit=" + std::to_string(l.unit) + " port=" +
             std::to_string(l.port) + " src=" + ip_text(l.from.sin_addr.s_addr) + ":" +
             std::to_string(ntohs(l.from.sin_port)) + " dst=" + ip_text(l.destination) +
             " data=" + hex(l.data.data(), l.data.size()) + "\n";
    }
    // A multi-line answer ends with end; an empty log is end alone.
    return out + "end";
  }
  if (verb == "unit" || verb == "set" || verb == "disable" || verb == "info") {
    long long n = 0;
    if (words.size() < 2 || !parse_num(words[1], n) || !unit(int(n))) return "err bad unit number";
    Unit& u = *unit(int(n));
    if (verb == "disable") {
      u.enabled = false;
      return "ok";
    }
    if (verb == "info") {
      char mac[18];
      std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", u.mac[0], u.mac[1], u.mac[2], u.mac[3],
                    u.mac[4], u.mac[5]);
      std::string line = "ok ip=" + ip_text(u.ip) + " mac=" + mac + " requests=" + std::to_string(u.requests_seen);
      for (const auto& kv : u.extra) line += " " + kv.first + "=" + kv.second;  // settings of protocol modules, as key=value
      return line;
    }
    // Both unit and set apply settings, but only unit enables the unit, and only when every
    // setting was accepted.
    std::string rc = configure(u, words, 2);
    if (rc == "ok" && verb == "unit") u.enabled = true;
    return rc;
  }
  return "err unknown command: " + verb;
}

int Daemon::run() {
  for (;;) {
    epoll_event events[64];
    // Waits without a timeout; an interrupted wait is retried.
    int n = epoll_wait(epoll_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("epoll_wait");
    }
    for (int i = 0; i < n; ++i) {
      auto it = handlers_.find(events[i].data.fd);
      // A descriptor that an earlier handler in this batch unwatched is skipped.
      if (it == handlers_.end()) continue;
      FdHandler h = it->second;  // the handler may unwatch itself
      h(events[i].data.fd, events[i].events);
    }
  }
}

}  // namespace fakeunit
