// The fake-unit daemon: one event loop for every unit's sockets and the control
// connections through which tests script the units.
#pragma once

#include "module.h"
#include "unit.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakeunit {

struct Datagram {
  const uint8_t* data = nullptr;
  size_t length = 0;
  sockaddr_in from{};
  uint32_t destination = 0;  // network order: the header's destination address
  int fd = -1;               // the unit socket it arrived on
  uint16_t port = 0;         // the unit port it arrived on (host order)
};

using UdpHandler = std::function<void(Unit&, const Datagram&)>;
using FdHandler = std::function<void(int fd, uint32_t events)>;

class Daemon {
 public:
  Daemon(uint32_t control_ip, uint16_t control_port, int units);
  int run();  // the event loop; returns on a fatal error

  std::vector<Unit>& units() { return units_; }
  Unit* unit(int number);

  // Opens UDP <port> for every unit: bound to 0.0.0.0:<port> on the unit's interface.
  void add_udp(uint16_t port, UdpHandler handler);
  // The socket of unit <number> on UDP <port>, or -1.
  int udp_socket(int number, uint16_t port) const;
  // A non-blocking TCP listener on the unit's interface (any address, this port);
  // -1 when it cannot be made. The caller watches and closes it.
  int tcp_listener(const Unit& u, uint16_t port, int backlog = 16) const;
  // Sends a reply as unit u would: from its own socket on the port, or from the
  // socket of the unit named by its reply_from setting.
  void reply(const Unit& u, const Datagram& request, const uint8_t* data, size_t length);
  // Adds a request that arrived over a connection (a session request) to the log
  // that "log" prints, beside the datagrams; port is the unit's port.
  void log_request(const Unit& u, uint16_t port, const sockaddr_in& from, const uint8_t* data, size_t length);
  // Counts one request towards u's answer_on and says whether u answers it.
  bool should_answer(Unit& u);

  // Adds a request that arrived otherwise than by UDP (a TCP module's) to the log.
  void record(int unit, uint16_t port, const sockaddr_in& from, uint32_t destination, const uint8_t* data,
              size_t length);

  // For modules that need their own descriptors (TCP listeners, connections).
  void watch(int fd, uint32_t events, FdHandler handler);
  void unwatch(int fd);

 private:
  struct Logged {
    long long t_ms;
    int unit;
    uint16_t port;
    sockaddr_in from;
    uint32_t destination;
    std::vector<uint8_t> data;
  };

  void open_units(int count);
  void open_control(uint32_t ip, uint16_t port);
  void on_udp(int fd, Unit& u, uint16_t port, const UdpHandler& handler);
  void on_control_accept();
  void on_control_data(int fd);
  std::string command(const std::string& line);
  std::string configure(Unit& u, const std::vector<std::string>& words, size_t first);
  void reset_all();
  long long now_ms() const;

  int epoll_ = -1;
  int control_ = -1;
  std::vector<Unit> units_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::map<int, FdHandler> handlers_;
  std::map<std::pair<int, uint16_t>, int> udp_sockets_;  // (unit, port) -> fd
  std::map<int, std::string> control_buffers_;
  std::vector<Logged> log_;
  long long epoch_ms_ = 0;
};

// Helpers shared by the protocol modules.
void put_be16(uint8_t* p, unsigned v);
void put_be32(uint8_t* p, uint32_t v);
unsigned get_be16(const uint8_t* p);
uint32_t get_be32(const uint8_t* p);

}  // namespace fakeunit
