// Sends IP address report datagrams as a unit would: from the unit's interface
// and address to a listener on the test LAN.
//   set <n> report=<a.b.c.d>:<port>:<hex bytes>
#include "daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fakeunit {
namespace {

// Sends one datagram per "report" setting, while the set command runs. It opens no sockets of its
// own.
class ReportSender : public Module {
 public:
  const char* name() const override { return "report"; }
  void open(Daemon&) override {}

  bool set(Unit& u, const std::string& key, const std::string& value) override {
    if (key != "report") return false;
    // The value is address:port:hex. The port uses atoi, so text that is not a number becomes port
    // 0.
    const size_t first = value.find(':'), second = value.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(std::atoi(value.substr(first + 1, second - first - 1).c_str())));
    if (inet_aton(value.substr(0, first).c_str(), &to.sin_addr) == 0) return false;
    const std::string hex = value.substr(second + 1);
    // The payload must be whole bytes, so an odd number of hex digits refuses the setting.
    if (hex.size() % 2) return false;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < hex.size(); i += 2) data.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));

    // A fresh socket for each report, closed before returning.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Binding to the device makes the datagram leave through the unit's interface, not the route
    // the host would choose.
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, u.ifname.c_str(), socklen_t(u.ifname.size()));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Port 0 lets the kernel pick the source port. The address is the unit's, so the listener sees
    // the unit as sender.
    from.sin_addr.s_addr = u.ip;
    // Success needs the bind and a send of every byte. A failure returns false, the same answer as
    // for a key this module does not take.
    const bool sent = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                      sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                          ssize_t(data.size());
    close(fd);
    return sent;
  }
};

// Registers a factory, so the daemon opens the module and offers it "set" keys.
FAKEUNIT_MODULE(ReportSender);

}  // namespace
}  // namespace fakeunit
