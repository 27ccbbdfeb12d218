// The units' serial ports over TCP: serial port i (from 0) has its command connection
// on TCP 966 + i and its data connection on TCP 950 + i. Commands are answered by
// SerialPortSide and logged like datagrams (port = the command port); data is echoed.
// Unit settings: serial=N (serve N ports, 0 closes them), serial_silent=0|1,
// serial_reply=<code>:<hex bytes> (that reply, or none with an empty hex),
// serial_drop=1 (closes every open connection now).
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon.h"
#include "serial_port_side.h"

namespace fakeunit {

namespace {

constexpr uint16_t kFirstDataPort = 950;
constexpr uint16_t kFirstCommandPort = 966;
constexpr int kMaxSerialPorts = 16;

struct Connection {
  int fd = -1;
  bool command = false;
  int port = 0;  // serial port index
  sockaddr_in peer{};
  std::unique_ptr<SerialPortSide> side;
  std::string out;  // data not yet written back
};

struct UnitPorts {
  std::vector<int> listeners;
  SerialPortSide::Port ports[kMaxSerialPorts];
  std::map<int, std::unique_ptr<Connection>> connections;
  bool silent = false;
};

class SerialPorts : public Module {
 public:
  const char* name() const override { return "serial"; }
  void open(Daemon& daemon) override { daemon_ = &daemon; }

  bool set(Unit& u, const std::string& key, const std::string& value) override {
    UnitPorts& up = units_[u.number];
    if (key == "serial") {
      close_all(u.number);
      const int n = std::atoi(value.c_str());
      for (int i = 0; i < n && i < kMaxSerialPorts; ++i) {
        listen_on(u, i, true);
        listen_on(u, i, false);
      }
      return true;
    }
    if (key == "serial_silent") {
      up.silent = value != "0";
      return true;
    }
    if (key == "serial_reply") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) return false;
      const uint8_t code = uint8_t(std::strtoul(value.substr(0, colon).c_str(), nullptr, 0));
      SerialPortSide::Bytes reply;
      for (size_t i = colon + 1; i + 1 < value.size(); i += 2)
        reply.push_back(uint8_t(std::strtoul(value.substr(i, 2).c_str(), nullptr, 16)));
      for (SerialPortSide::Port& p : up.ports) p.replies_for[code] = reply;
      return true;
    }
    if (key == "serial_drop") {
      drop_connections(u.number);
      return true;
    }
    return false;
  }

  void reset(Unit& u) override { close_all(u.number); }

 private:
  void listen_on(const Unit& u, int index, bool command) {
    const uint16_t port = uint16_t((command ? kFirstCommandPort : kFirstDataPort) + index);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, u.ifname.c_str(), socklen_t(u.ifname.size()));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    const int number = u.number;
    units_[number].listeners.push_back(fd);
    daemon_->watch(fd, EPOLLIN, [this, number, index, command](int lfd, uint32_t) { accept_on(lfd, number, index, command); });
  }

  void accept_on(int lfd, int number, int index, bool command) {
    for (;;) {
      auto c = std::make_unique<Connection>();
      socklen_t len = sizeof c->peer;
      c->fd = accept4(lfd, reinterpret_cast<sockaddr*>(&c->peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c->fd < 0) return;
      c->command = command;
      c->port = index;
      UnitPorts& up = units_[number];
      if (command) c->side = std::make_unique<SerialPortSide>(up.ports[index]);
      const int fd = c->fd;
      up.connections[fd] = std::move(c);
      daemon_->watch(fd, EPOLLIN, [this, number](int cfd, uint32_t events) { serve(number, cfd, events); });
    }
  }

  void serve(int number, int fd, uint32_t events) {
    UnitPorts& up = units_[number];
    auto it = up.connections.find(fd);
    if (it == up.connections.end()) return;
    Connection& c = *it->second;
    if (events & EPOLLOUT) {
      if (!flush(c)) return close_connection(number, fd);
      if (c.out.empty()) rewatch(number, fd, EPOLLIN);
      return;
    }
    uint8_t buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return close_connection(number, fd);
    if (n < 0) return;
    if (c.command) {
      std::vector<SerialPortSide::Bytes> requests;
      SerialPortSide::Bytes replies;
      c.side->feed(buf, size_t(n), &requests, &replies);
      sockaddr_in local{};
      socklen_t len = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      for (const auto& r : requests)
        daemon_->record(number, uint16_t(kFirstCommandPort + c.port), c.peer, local.sin_addr.s_addr, r.data(), r.size());
      if (up.silent) return;
      c.out.append(reinterpret_cast<const char*>(replies.data()), replies.size());
    } else {
      c.out.append(reinterpret_cast<const char*>(buf), size_t(n));
    }
    if (!flush(c)) return close_connection(number, fd);
    // Stop reading until what is owed has gone out.
    if (!c.out.empty()) rewatch(number, fd, EPOLLOUT);
  }

  static bool flush(Connection& c) {
    while (!c.out.empty()) {
      const ssize_t w = write(c.fd, c.out.data(), c.out.size());
      if (w < 0) return errno == EAGAIN || errno == EINTR;
      c.out.erase(0, size_t(w));
    }
    return true;
  }

  void rewatch(int number, int fd, uint32_t events) {
    daemon_->unwatch(fd);
    daemon_->watch(fd, events, [this, number](int cfd, uint32_t ev) { serve(number, cfd, ev); });
  }

  void close_connection(int number, int fd) {
    daemon_->unwatch(fd);
    ::close(fd);
    units_[number].connections.erase(fd);
  }

  void drop_connections(int number) {
    UnitPorts& up = units_[number];
    for (auto& [fd, c] : up.connections) {
      daemon_->unwatch(fd);
      ::close(fd);
    }
    up.connections.clear();
  }

  void close_all(int number) {
    drop_connections(number);
    UnitPorts& up = units_[number];
    for (int fd : up.listeners) {
      daemon_->unwatch(fd);
      ::close(fd);
    }
    up.listeners.clear();
    for (SerialPortSide::Port& p : up.ports) p = SerialPortSide::Port{};
    up.silent = false;
  }

  Daemon* daemon_ = nullptr;
  std::map<int, UnitPorts> units_;
};

}  // namespace

FAKEUNIT_MODULE(SerialPorts);

}  // namespace fakeunit
