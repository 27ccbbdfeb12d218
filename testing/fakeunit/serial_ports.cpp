// The units' serial ports over TCP: serial port i (from 0) has its command connection
// on TCP 966 + i and its data connection on TCP 950 + i. Commands are answered by
// SerialPortSide and logged like datagrams (port = the command port); data is echoed.
// Unit settings: serial_ports=N (serve N ports, 0 closes them), serial_silent=0|1,
// serial_reply=<code>:<hex bytes> (that reply, or none with an empty hex),
// serial_drop=1 (closes every open connection now), serial_limit=N (the connection
// limit its TCP server mode reports, default 8). While a unit serves serial ports, its
// TCP server mode (first-generation code 71) reports their TCP ports, and its
// connection table (code 29, one page) lists their listeners (state 1) and open data
// connections (state 4).
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon.h"
#include "serial_port_side.h"
#include "udp_commands.h"

namespace fakeunit {

namespace {

// Serial port i listens for data on kFirstDataPort + i and for commands on kFirstCommandPort + i.
constexpr uint16_t kFirstDataPort = 950;
constexpr uint16_t kFirstCommandPort = 966;
constexpr int kMaxSerialPorts = 16;

// One accepted TCP connection; side exists only for command connections, and out holds bytes a
// nonblocking write could not take yet.
struct Connection {
  int fd = -1;
  bool command = false;
  int port = 0;  // serial port index
  sockaddr_in peer{};
  std::unique_ptr<SerialPortSide> side;
  std::string out;  // data not yet written back
};

// served counts configured ports, listeners holds both kinds of listening socket, and ports[i] is
// shared by every command connection to serial port i. Connections are keyed by descriptor.
struct UnitPorts {
  int served = 0;
  uint32_t limit = 8;
  std::vector<int> listeners;
  SerialPortSide::Port ports[kMaxSerialPorts];
  std::map<int, std::unique_ptr<Connection>> connections;
  bool silent = false;
};

class SerialPorts;
// The command handlers are static functions, so they reach the module through g_module and fall
// back to the handlers that were in the table before open replaced them.
SerialPorts* g_module = nullptr;
CommandHandler g_other_tcp_server_mode = nullptr;
CommandHandler g_other_connection_table = nullptr;

class SerialPorts : public Module {
 public:
  const char* name() const override { return "serial"; }
  void open(Daemon& daemon) override {
    daemon_ = &daemon;
    g_module = this;
    // Takes a reference to the table slot, saves whatever handler was there and installs this
    // module's; code 29 is treated the same way.
    CommandHandler& row = gen1_commands()[71];
    g_other_tcp_server_mode = row;
    row = tcp_server_mode;
    CommandHandler& table = gen1_commands()[29];
    g_other_connection_table = table;
    table = connection_table;
  }

  static void put_le16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }

  // Code 29: {remote IPv4, second IPv4, remote port, local port, protocol, state,
  // serial port, 0} per entry, low byte first.
  static bool connection_table(Daemon& d, Unit& u, const Datagram& dg, std::vector<uint8_t>& r) {
    // A unit with no served ports is answered by the saved handler, or not at all when there was
    // none.
    auto it = g_module->units_.find(u.number);
    if (it == g_module->units_.end() || it->second.served == 0) {
      return g_other_connection_table != nullptr && g_other_connection_table(d, u, dg, r);
    }
    // Needs a 24-byte request naming this unit's MAC at bytes 14-19; otherwise no reply.
    if (dg.length < 24 || std::memcmp(dg.data + 14, u.mac, 6) != 0) return false;
    const UnitPorts& up = it->second;
    std::vector<std::vector<uint8_t>> entries;
    // Listeners are reported by their data port only; command listeners and command connections
    // are left out of the table.
    for (int i = 0; i < up.served; ++i) {
      std::vector<uint8_t> e(16, 0);
      put_le16(&e[10], kFirstDataPort + unsigned(i));
      e[12] = 1;
      e[13] = 1;  // listening
      e[14] = uint8_t(i + 1);
      entries.push_back(e);
    }
    for (const auto& [fd, c] : up.connections) {
      if (c->command) continue;
      std::vector<uint8_t> e(16, 0);
      std::memcpy(&e[0], &c->peer.sin_addr.s_addr, 4);
      put_le16(&e[8], ntohs(c->peer.sin_port));
      put_le16(&e[10], kFirstDataPort + unsigned(c->port));
      e[12] = 1;
      e[13] = 4;  // connected
      e[14] = uint8_t(c->port + 1);
      entries.push_back(e);
    }
    // Bytes 20-21, high byte first, cap the entry count: with three served ports and a cap of 2,
    // two listener entries and no connection entry are sent; a cap of 0 sends none.
    const size_t wanted = (size_t(dg.data[20]) << 8) | dg.data[21];
    if (entries.size() > wanted) entries.resize(wanted);
    // The 24-byte header is followed by 16 bytes per entry, entry k copied in at 24 + 16k.
    r = gen1_reply(u, dg, 24 + 16 * entries.size());
    put_le16(&r[20], unsigned(entries.size()));
    put_le16(&r[22], 0);  // the last page
    for (size_t k = 0; k < entries.size(); ++k) std::copy(entries[k].begin(), entries[k].end(), r.begin() + long(24 + 16 * k));
    return true;
  }

  // Code 71: command port, data port (16 bits each, low byte first) and the
  // connection limit (32 bits) per serial port.
  static bool tcp_server_mode(Daemon& d, Unit& u, const Datagram& dg, std::vector<uint8_t>& r) {
    auto it = g_module->units_.find(u.number);
    if (it == g_module->units_.end() || it->second.served == 0) {
      return g_other_tcp_server_mode != nullptr && g_other_tcp_server_mode(d, u, dg, r);
    }
    // Byte 20 selects the serial port: 0 means every served port, n means port n alone.
    if (dg.length < 21 || std::memcmp(dg.data + 14, u.mac, 6) != 0) return false;
    const UnitPorts& up = it->second;
    const unsigned port = dg.data[20];
    const unsigned count = port == 0 ? unsigned(up.served) : 1;
    r = gen1_reply(u, dg, 24 + 8 * count);
    r[21] = uint8_t(count);
    for (unsigned e = 0; e < count; ++e) {
      // For request byte 2 the single entry describes index 1: command port 967, data port 951.
      const unsigned index = port == 0 ? e : port - 1;
      uint8_t* p = &r[24 + 8 * e];
      const unsigned command = kFirstCommandPort + index, data = kFirstDataPort + index;
      p[0] = uint8_t(command);
      p[1] = uint8_t(command >> 8);
      p[2] = uint8_t(data);
      p[3] = uint8_t(data >> 8);
      // The limit goes out low byte first over four bytes, like the ports.
      for (int b = 0; b < 4; ++b) p[4 + b] = uint8_t(up.limit >> (8 * b));
    }
    return true;
  }

  bool set(Unit& u, const std::string& key, const std::string& value) override {
    UnitPorts& up = units_[u.number];
    if (key == "serial_ports") {
      // close_all also resets scripts, silence and limit, so serial_ports clears earlier
      // serial_reply and serial_limit settings; up still refers to the same map entry.
      close_all(u.number);
      const int n = std::atoi(value.c_str());
      for (int i = 0; i < n && i < kMaxSerialPorts; ++i) {
        listen_on(u, i, true);
        listen_on(u, i, false);
      }
      // served is clamped to 0..kMaxSerialPorts whether or not each listener opened; 20 gives 16,
      // -1 gives 0.
      units_[u.number].served = n < 0 ? 0 : (n > kMaxSerialPorts ? kMaxSerialPorts : n);
      return true;
    }
    if (key == "serial_limit") {
      // Base 0 accepts decimal, 0x hex or leading-zero octal.
      up.limit = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
      return true;
    }
    if (key == "serial_silent") {
      up.silent = value != "0";
      return true;
    }
    if (key == "serial_reply") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) return false;
      // The code is parsed with base 0 and the hex two characters at a time; an odd last character
      // is ignored, and "16:" stores an empty reply, meaning silence for code 16 on every port of
      // the unit.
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

  // Reset closes everything and restores the defaults, as serial_ports=0 does.
  void reset(Unit& u) override { close_all(u.number); }

 private:
  void listen_on(const Unit& u, int index, bool command) {
    const uint16_t port = uint16_t((command ? kFirstCommandPort : kFirstDataPort) + index);
    const int fd = daemon_->tcp_listener(u, port);
    // A listener that cannot be opened is skipped, leaving that TCP port unserved.
    if (fd < 0) return;
    const int number = u.number;
    units_[number].listeners.push_back(fd);
    // The callback captures the unit number and port index so accept_on knows which Port a command
    // connection drives.
    daemon_->watch(fd, EPOLLIN, [this, number, index, command](int lfd, uint32_t) { accept_on(lfd, number, index, command); });
  }

  void accept_on(int lfd, int number, int index, bool command) {
    // Accepts repeatedly until accept4 fails, taking every connection queued behind one readiness
    // event.
    for (;;) {
      auto c = std::make_unique<Connection>();
      socklen_t len = sizeof c->peer;
      c->fd = accept4(lfd, reinterpret_cast<sockaddr*>(&c->peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c->fd < 0) return;
      c->command = command;
      c->port = index;
      UnitPorts& up = units_[number];
      // All command connections to one serial port share up.ports[index], so settings made through
      // one are seen by the others.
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
    // A writable event only flushes owed output; once out is empty the connection goes back to
    // waiting for input.
    if (events & EPOLLOUT) {
      if (!flush(c)) return close_connection(number, fd);
      if (c.out.empty()) rewatch(number, fd, EPOLLIN);
      return;
    }
    uint8_t buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    // End of stream or a hard read error closes the connection; EAGAIN and EINTR just wait for the
    // next event.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return close_connection(number, fd);
    if (n < 0) return;
    if (c.command) {
      std::vector<SerialPortSide::Bytes> requests;
      SerialPortSide::Bytes replies;
      c.side->feed(buf, size_t(n), &requests, &replies);
      sockaddr_in local{};
      socklen_t len = sizeof local;
      // The local address recorded with each request is the one this connection was accepted on.
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      for (const auto& r : requests)
        daemon_->record(number, uint16_t(kFirstCommandPort + c.port), c.peer, local.sin_addr.s_addr, r.data(), r.size());
      // Silent mode still logs the requests and applies their effects to the port state, but
      // discards the replies.
      if (up.silent) return;
      c.out.append(reinterpret_cast<const char*>(replies.data()), replies.size());
    } else {
      c.out.append(reinterpret_cast<const char*>(buf), size_t(n));
    }
    if (!flush(c)) return close_connection(number, fd);
    // Stop reading until what is owed has gone out.
    if (!c.out.empty()) rewatch(number, fd, EPOLLOUT);
  }

  // Writes until out is empty or the socket would block, keeping the unwritten rest; returns false
  // only for a hard write error.
  static bool flush(Connection& c) {
    while (!c.out.empty()) {
      const ssize_t w = write(c.fd, c.out.data(), c.out.size());
      if (w < 0) return errno == EAGAIN || errno == EINTR;
      c.out.erase(0, size_t(w));
    }
    return true;
  }

  // Changes the event mask by removing and re-adding the watch with the same serve callback.
  void rewatch(int number, int fd, uint32_t events) {
    daemon_->unwatch(fd);
    daemon_->watch(fd, events, [this, number](int cfd, uint32_t ev) { serve(number, cfd, ev); });
  }

  // The watch is dropped before close, and erasing the map entry frees the Connection.
  void close_connection(int number, int fd) {
    daemon_->unwatch(fd);
    ::close(fd);
    units_[number].connections.erase(fd);
  }

  // Listeners stay open, so new connections can follow a serial_drop.
  void drop_connections(int number) {
    UnitPorts& up = units_[number];
    for (auto& [fd, c] : up.connections) {
      daemon_->unwatch(fd);
      ::close(fd);
    }
    up.connections.clear();
  }

  // Returns the unit to the UnitPorts defaults, including an empty scripted reply table on each
  // port.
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
    up.served = 0;
    up.limit = 8;
  }

  Daemon* daemon_ = nullptr;
  std::map<int, UnitPorts> units_;
};

}  // namespace

FAKEUNIT_MODULE(SerialPorts);

}  // namespace fakeunit
