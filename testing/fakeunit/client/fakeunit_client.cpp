/*
 * Connects a Windows test to the fake-unit daemon's control port named by TAVREX_FAKEUNIT_CTRL,
 * sends it newline-ended commands and splits the answers into lines, and computes the address and
 * MAC of unit n. The constructor retries until the daemon listens, then pings it. read_line()
 * keeps unread bytes in pending_ between calls, so commands go out and are answered one at a time.
 * log() turns the daemon's log lines into LoggedDatagram records.
 */
#include "fakeunit_client.h"

#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace fakeunit {

std::string unit_ip_text(int n) {
  return "10.77." + std::to_string(1 + (n - 1) / 254) + "." + std::to_string(1 + (n - 1) % 254);
}

uint32_t unit_ip(int n) { return inet_addr(unit_ip_text(n).c_str()); }

void unit_mac(int n, uint8_t mac[6]) {
  // The last two bytes follow the same split as the address; a first byte of 0x02 sets the locally
  // administered bit.
  const uint8_t m[6] = {0x02, 0x77, 0, 0, uint8_t(1 + (n - 1) / 254), uint8_t(1 + (n - 1) % 254)};
  std::memcpy(mac, m, 6);
}

namespace {

std::vector<uint8_t> from_hex(const std::string& s) {
  std::vector<uint8_t> out;
  // Takes two hex digits at a time; an odd trailing digit is dropped.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string field(const std::string& line, const std::string& key) {
  // The leading space keeps key t from matching inside dst=; a missing key yields an empty string.
  const std::string tag = " " + key + "=";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

Client::Client() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
  const char* ctrl = std::getenv("TAVREX_FAKEUNIT_CTRL");
  if (!ctrl) throw std::runtime_error("TAVREX_FAKEUNIT_CTRL is not set: run inside tools/netns-run.sh");
  std::string text = ctrl;
  const size_t colon = text.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(text.substr(0, colon).c_str());
  a.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  // The daemon may still be opening its sockets when the first test starts.
  for (int attempt = 0;; ++attempt) {
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    // Retries every 100 ms for about ten seconds in all.
    if (attempt >= 100) {
      closesocket(s);
      throw std::runtime_error("fake-unit daemon not reachable at " + text);
    }
    Sleep(100);
  }
  socket_ = s;
  command("ping");
}

Client::~Client() {
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

std::string Client::read_line() {
  for (;;) {
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return line;
    }
    char chunk[8192];
    int got = recv(static_cast<SOCKET>(socket_), chunk, sizeof chunk, 0);
    if (got <= 0) throw std::runtime_error("fake-unit daemon closed the control connection");
    pending_.append(chunk, size_t(got));
  }
}

std::vector<std::string> Client::command(const std::string& line) {
  const std::string out = line + "\n";
  if (send(static_cast<SOCKET>(socket_), out.data(), int(out.size()), 0) != int(out.size()))
    throw std::runtime_error("control send failed");
  std::vector<std::string> lines;
  std::string first = read_line();
  // An answer starting with err throws and one starting with ok is a one-line answer (info puts
  // its fields there). Anything else is a block read up to end, so an empty log is end alone and
  // gives no lines.
  if (first.rfind("err", 0) == 0) throw std::runtime_error("fake units: " + line + ": " + first);
  if (first.rfind("ok", 0) == 0) {
    lines.push_back(first);
    return lines;
  }
  while (first != "end") {
    lines.push_back(first);
    first = read_line();
  }
  return lines;
}

std::vector<LoggedDatagram> Client::log() {
  std::vector<LoggedDatagram> out;
  for (const std::string& line : command("log")) {
    LoggedDatagram d;
    d.t_ms = std::atoll(field(line, "t").c_str());
    d.unit = std::atoi(field(line, "unit").c_str());
    d.port = std::atoi(field(line, "port").c_str());
    const std::string src = field(line, "src");
    // src has the form a.b.c.d:port and is split at the last colon.
    const size_t colon = src.rfind(':');
    d.source = src.substr(0, colon);
    d.source_port = std::atoi(src.c_str() + colon + 1);
    d.destination = field(line, "dst");
    d.data = from_hex(field(line, "data"));
    out.push_back(d);
  }
  return out;
}

}  // namespace fakeunit
