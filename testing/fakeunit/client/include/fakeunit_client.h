// Scripts the fake units of the test LAN from a Windows test, over the control
// connection of fakeunitd ($TAVREX_FAKEUNIT_CTRL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakeunit {

// Unit n (1-based) of the test LAN.
std::string unit_ip_text(int n);
uint32_t unit_ip(int n);  // network byte order
void unit_mac(int n, uint8_t mac[6]);

struct LoggedDatagram {
  long long t_ms = 0;
  int unit = 0;
  int port = 0;
  std::string source;   // "a.b.c.d"
  int source_port = 0;
  std::string destination;
  std::vector<uint8_t> data;
};

class Client {
 public:
  Client();  // connects; throws std::runtime_error when the daemon is not there
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one command line; returns the answer's lines (multi-line answers end
  // with "end", which is dropped). Throws on "err ...".
  std::vector<std::string> command(const std::string& line);

  void reset() { command("reset"); }
  // Enables unit n with settings "key=value ..." (gen, apid, hwid, sid, token,
  // form=short|long, reported, contact, mac2, silent, answer_on, status, reply_from).
  void enable(int n, const std::string& settings = "") { command("unit " + std::to_string(n) + " " + settings); }
  void set(int n, const std::string& settings) { command("set " + std::to_string(n) + " " + settings); }
  void disable(int n) { command("disable " + std::to_string(n)); }
  std::vector<LoggedDatagram> log();
  void clear_log() { command("clearlog"); }

 private:
  uintptr_t socket_;
  std::string pending_;
  std::string read_line();
};

}  // namespace fakeunit
