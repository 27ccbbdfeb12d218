// First-generation connectionless replies (UDP 4800), one per reply layout, in the
// byte order of the client's field-family table (devconfig/api/include/quorlink_records.h):
// single 16- and 32-bit values at 20 big-endian, counts and page marks little-endian,
// copied records in their own little-endian layout, addresses in network order.
//
// Per-port replies describe port q (1-based) with entry bytes q * 16 + j, so a
// test can tell which port an entry came from. Settings:
//   ports=<n>        ports a port-0 read reports (default 4; more than 16 allowed)
//   name=<text>      unit name (default "unit-<n>")
//   watchdog=<n>     16-bit watchdog value (default 5)
//   connections=<n>  connection table entries (default 3)
//   pages=<a,b,..>   entries per page of the paged connection table (default "3")
//   cap=<n>          capability word of the firmware information (default 0x0100)
//   fwflags=<n>      flags word of the firmware information (default 0x0004; bit 0 is
//                    "password protected")
//   modes=<a,b,..>   operating mode codes of ports 1, 2, ... (code 65; ports beyond the
//                    list keep the entry pattern)
//   lcm=<n>          LCM and reset protection byte (code 85, default 0x22)
//   fsinfo=<hex>     the first bytes of the file-system information (code 17), in place of
//                    the pattern
//   entries=<code>:<hex>,...  the first bytes of every port's entry of a per-port read,
//                    in place of the pattern (for values a real unit would hold)
// A request whose APID, HWID and MAC are not the unit's gets no reply.
#include "daemon.h"
#include "udp_commands.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fakeunit {
namespace {

using Bytes = std::vector<uint8_t>;


void put_le16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
unsigned get_le16(const uint8_t* p) { return p[0] | unsigned(p[1]) << 8; }

void put_text(Bytes& r, size_t at, const std::string& text, size_t field) {
  std::memset(&r[at], 0, field);
  std::memcpy(&r[at], text.data(), std::min(text.size(), field));
}

bool addressed_to(const Unit& u, const Datagram& d) {
  if (d.length < 20) return false;
  return get_be32(d.data + 8) == u.apid && get_be16(d.data + 12) == u.hwid && std::memcmp(d.data + 14, u.mac, 6) == 0;
}

Bytes header(const Unit& u, const Datagram& d, size_t length) { return gen1_reply(u, d, length); }

// Scalars and blocks at 20.
bool fixed(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  if (!addressed_to(u, d)) return false;
  const uint8_t code = d.data[0];
  switch (code) {
    case 2:
      r = header(u, d, 20);
      u.extra["locate"] = std::to_string(d.length >= 22 ? get_le16(d.data + 20) : 0);
      return true;
    case 7:
      r = header(u, d, 64);
      for (size_t i = 20; i < 64; ++i) r[i] = uint8_t(i);
      put_text(r, 20, "chime.wav", 10);
      return true;
    case 16:
      r = header(u, d, 60);
      put_text(r, 20, setting(u, "name", "unit-" + std::to_string(u.number)), 40);
      return true;
    case 27:
      r = header(u, d, 60);
      put_text(r, 20, "time.test", 40);
      return true;
    case 17:
    case 41:
    case 64:
    case 72: {
      const size_t size = code == 17 ? 68 : code == 41 ? 384 : code == 64 ? 208 : 196;
      r = header(u, d, size);
      for (size_t i = 20; i < size; ++i) r[i] = uint8_t(i * 3 + code);
      if (code == 17) {
        const std::string fs = setting(u, "fsinfo");
        for (size_t j = 0; 2 * j + 1 < fs.size() && 20 + j < size; ++j)
          r[20 + j] = uint8_t(std::strtoul(fs.substr(2 * j, 2).c_str(), nullptr, 16));
      }
      return true;
    }
    case 18:
    case 19:
    case 23:
    case 24:
    case 25: {
      r = header(u, d, 22);
      const long values[] = {number(u, "watchdog", 5), 0x1234, 0x0203, 0x0405, 7};
      const int which = code == 18 ? 0 : code == 19 ? 1 : code == 23 ? 2 : code == 24 ? 3 : 4;
      put_be16(&r[20], unsigned(values[which]));
      return true;
    }
    case 21:
      r = header(u, d, 76);
      for (size_t i = 60; i < 76; ++i) r[i] = uint8_t(0xA0 + i);
      put_text(r, 20, "ap-" + std::to_string(u.number), 40);
      return true;
    case 22:  // KERNELINFO in its own layout
      r = header(u, d, 36);
      put_le32(&r[20], 0x00030201);
      put_le32(&r[24], 0);
      put_le32(&r[28], 1000u + unsigned(u.number));
      put_le16(&r[32], unsigned(number(u, "fwflags", 0x0004)));
      put_le16(&r[34], unsigned(number(u, "cap", 0x0100)));
      return true;
    case 26: {
      r = header(u, d, 36);
      const unsigned t[8] = {126, 11, 0, 17, 1, 2, 3, 4};
      for (int i = 0; i < 8; ++i) put_le16(&r[20 + 2 * i], t[i]);
      return true;
    }
    case 28:
      r = header(u, d, 28);
      put_be32(&r[20], uint32_t(-3600));
      put_be32(&r[24], 17);
      return true;
    case 33:
    case 34:
    case 35: {
      r = header(u, d, 24);
      in_addr a;
      inet_aton(code == 33 ? "0.0.0.0" : code == 34 ? "255.255.0.0" : "10.77.0.1", &a);
      uint32_t v = code == 33 ? u.ip : a.s_addr;
      std::memcpy(&r[20], &v, 4);
      return true;
    }
    case 36:
      r = header(u, d, 21);
      r[20] = 1;
      return true;
    case 37:
      r = header(u, d, 64);
      put_text(r, 20, "report.test", 40);
      put_le16(&r[60], 4002);
      put_le16(&r[62], 30);
      return true;
    case 39: {
      r = header(u, d, 28);
      in_addr a, b;
      inet_aton("10.77.0.53", &a);
      inet_aton("10.77.0.54", &b);
      std::memcpy(&r[20], &a.s_addr, 4);
      std::memcpy(&r[24], &b.s_addr, 4);
      return true;
    }
    case 40:  // community, location, contact, trap server
      r = header(u, d, 184);
      r[20] = 1;
      put_text(r, 24, "public", 40);
      put_text(r, 64, "lab", 40);
      put_text(r, 104, "admin", 40);
      put_text(r, 144, "trap.test", 40);
      return true;
    case 43:
      r = header(u, d, 28);
      std::memcpy(&r[20], u.mac, 6);
      return true;
    case 82:
      r = header(u, d, 28);
      for (int i = 0; i < 4; ++i) put_be16(&r[20 + 2 * i], unsigned(0x0102 + 0x0202 * i));
      return true;
    case 84:
    case 85:
      r = header(u, d, 24);
      r[20] = code == 84 ? 0x11 : uint8_t(number(u, "lcm", 0x22));
      return true;
    case 86:
      r = header(u, d, 28);
      put_be32(&r[20], 123456);
      return true;
  }
  return false;
}

// Tables with their own count at 20: connections (20, 29) and interfaces (38).
bool tables(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  if (!addressed_to(u, d) || d.length < 22) return false;
  const uint8_t code = d.data[0];
  unsigned count = 0, mark = 0;
  if (code == 20) {
    count = std::min<unsigned>(get_le16(d.data + 20), unsigned(number(u, "connections", 3)));
  } else if (code == 38) {
    count = std::min<unsigned>(get_be16(d.data + 20), 2);
  } else {  // 29: pages; the reply to page p (0 and 1 both mean the first) marks p, the last marks 0
    if (d.length < 24) return false;
    std::vector<unsigned> pages;
    std::stringstream list(setting(u, "pages", "3"));
    for (std::string item; std::getline(list, item, ',');) pages.push_back(unsigned(std::atoi(item.c_str())));
    unsigned page = get_le16(d.data + 22);
    if (page == 0) page = 1;
    if (page > pages.size()) return false;
    count = std::min<unsigned>(pages[page - 1], get_be16(d.data + 20));
    mark = page < pages.size() ? page : 0;
  }
  r = header(u, d, 24 + 16 * count);
  put_le16(&r[20], count);
  put_le16(&r[22], mark);
  for (unsigned e = 0; e < count; ++e) {
    uint8_t* p = &r[24 + 16 * e];
    for (int j = 0; j < 16; ++j) p[j] = uint8_t(0x40 + e + j);
    p[14] = uint8_t(e % 16 + 1);  // serial port
    p[15] = 0xFF;                 // a spare byte the client must not pass on
  }
  return true;
}

size_t entry_size(uint8_t code) {
  switch (code) {
    case 50: case 52: case 53: case 65: case 70: return 1;
    case 68: case 69: case 83: return 4;
    case 49: case 66: case 71: case 76: case 78: return 8;
    case 77: case 79: case 81: case 113: return 12;
    case 54: case 55: case 114: return 16;
    case 75: return 40;
    case 74: return 44;
    case 73: return 52;
    case 58: return 80;
  }
  return 0;
}

bool per_port(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  if (!addressed_to(u, d) || d.length < 21) return false;
  const uint8_t code = d.data[0];
  const size_t in = entry_size(code);
  const unsigned port = d.data[20];
  const unsigned count = code == 81 ? (port == 0 ? 3 : 1) : (port == 0 ? unsigned(number(u, "ports", 4)) : 1);
  r = header(u, d, 24 + in * count);
  r[21] = uint8_t(count);
  if (code == 81) r[22] = 1;  // the filter is on
  for (unsigned e = 0; e < count; ++e) {
    const unsigned q = port == 0 ? e + 1 : port;
    uint8_t* p = &r[24 + in * e];
    for (size_t j = 0; j < in; ++j) p[j] = uint8_t(q * 16 + j);
    if (code == 55) put_text(r, 24 + in * e, "port" + std::to_string(q), 16);
    if (code == 49) {
      put_le32(p, 9600u * q);
      p[4] = 0x03;
      p[5] = uint8_t(q % 3);
      p[6] = p[7] = 0xFF;  // spare bytes the client zeroes
    }
    if (code == 73)
      for (size_t at : {8u, 20u, 32u, 44u}) put_le32(p + at, 0xABCD0000u | (q * 100 + unsigned(at)));
    std::stringstream entries(setting(u, "entries"));
    for (std::string item; std::getline(entries, item, ',');) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos || std::strtoul(item.substr(0, colon).c_str(), nullptr, 0) != code) continue;
      for (size_t j = 0; j < in && colon + 2 + 2 * j < item.size(); ++j)
        p[j] = uint8_t(std::strtoul(item.substr(colon + 1 + 2 * j, 2).c_str(), nullptr, 16));
    }
    if (code == 65) {
      std::stringstream modes(setting(u, "modes"));
      std::string mode;
      for (unsigned k = 1; std::getline(modes, mode, ','); ++k)
        if (k == q) p[0] = uint8_t(std::strtoul(mode.c_str(), nullptr, 0));
    }
  }
  return true;
}

// Registers the handlers of every code this file answers.
struct Registration {
  Registration() {
    for (uint8_t code : {2, 7, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 33, 34, 35, 36, 37, 39, 40, 41, 43,
                         64, 72, 82, 84, 85, 86})
      gen1_commands()[code] = fixed;
    for (uint8_t code : {20, 29, 38}) gen1_commands()[code] = tables;
    for (uint8_t code : {49, 50, 52, 53, 54, 55, 58, 65, 66, 68, 69, 70, 71, 73, 74, 75, 76, 77, 78, 79, 81, 83,
                         113, 114})
      gen1_commands()[code] = per_port;
  }
} registration;

// Takes the settings above.
class Gen1Settings : public Module {
 public:
  const char* name() const override { return "gen1"; }
  void open(Daemon&) override {}
  bool set(Unit& u, const std::string& key, const std::string& value) override {
    for (const char* k : {"ports", "name", "watchdog", "connections", "pages", "cap", "fwflags", "modes", "lcm", "entries", "fsinfo"}) {
      if (key == k) {
        u.extra[key] = value;
        return true;
      }
    }
    return false;
  }
};
FAKEUNIT_MODULE(Gen1Settings);

}  // namespace
}  // namespace fakeunit
