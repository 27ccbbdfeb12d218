// Second-generation connectionless replies (UDP 1029). The unit checks every
// authenticated request: its length, the proof MD5(password, token), its HWID and
// serial word. A request that fails the check is answered with status 6 and the
// token stays; one that passes is carried out and answered with a new token.
//
// Settings: password=<text> (shared with the session), serial=<n> (serial word,
// default 0x1000 + unit number), name2=<text> (default "gen2-<n>").
// Read back with "info": gen2_ok, gen2_refused (counts), locate (on/off),
// saved (save-and-restart count), password_change (ok/bad), name2, line<k> (the
// stored gen-2 baud index and line bits of port index k), config.
#include "daemon.h"
#include "udp_commands.h"
#include "wire/md5.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace fakeunit {
namespace {

using Bytes = std::vector<uint8_t>;

// Per-unit second-generation state. Authenticated requests change it, and the information and read
// replies report it. modes is the 16-byte block that both the information reply and 0x41 return.
// acl is the 406-byte block that 0x3c writes and 0x3b reads back. serial holds what 0x3e stored
// for each port index.
struct Gen2State {
  uint8_t modes[16] = {0, 1, 2, 0x12, 7, 8, 10, 12, 13, 14, 15, 20, 0, 1, 2, 0x12};
  uint32_t ip = 0, netmask = 0, gateway = 0;
  Bytes acl = Bytes(406, 0);
  std::map<unsigned, std::pair<uint8_t, uint8_t>> serial;  // port index -> gen-2 baud index, bits
  uint8_t config = 1;
};

// A function-local static, so the map exists before the static registration runs. Entries are
// keyed by unit number, made on first use by state_of and erased by Gen2Reset::reset.
std::map<int, Gen2State>& states() {
  static std::map<int, Gen2State> s;
  return s;
}

// Builds the state lazily from the unit's own address. The netmask bytes are copied in order, so
// they sit in network order like u.ip. The gateway starts at 0.
Gen2State& state_of(const Unit& u) {
  auto it = states().find(u.number);
  if (it == states().end()) {
    Gen2State s;
    s.ip = u.ip;
    const uint8_t mask[4] = {255, 255, 0, 0};  // the test LAN's /16
    std::memcpy(&s.netmask, mask, 4);
    it = states().emplace(u.number, s).first;
  }
  return it->second;
}

// The setting is parsed with base 0, so "0x1005" and "4101" both work. The default is the decimal
// text of 0x1000 + number: unit 3 gives "4099", which is 0x1003. Only the low 16 bits are kept.
unsigned serial_of(const Unit& u) {
  return unsigned(std::strtoul(setting(u, "serial", std::to_string(0x1000 + u.number)).c_str(), nullptr, 0)) & 0xFFFF;
}
// Keeps a decimal counter in u.extra. A missing key counts from 0, so the first call stores "1".
void count(Unit& u, const char* key) { u.extra[key] = std::to_string(std::atoi(setting(u, key, "0").c_str()) + 1); }

Bytes md5_of(const Bytes& input) {
  Bytes d(16);
  devconfig::wire::md5_digest(d.data(), input.data(), input.size());
  return d;
}
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The proof and the replies carry the token big-endian.
Bytes token_bytes(const Unit& u) {
  Bytes t(4);
  put_be32(t.data(), u.token);
  return t;
}

// The exact length of each authenticated request. Unknown codes give 0, which passes() refuses.
size_t request_length(uint8_t code) {
  switch (code) {
    case 0x35: case 0x41: return 26;
    case 0x33: return 34;
    case 0x34: case 0x70: return 30;
    case 0x36: return 56;
    case 0x37: return 42;
    case 0x38: return 66;
    case 0x3b: case 0x3f: case 0x45: return 28;
    case 0x3c: return 432;
    case 0x3e: return 92;
  }
  return 0;
}

// Codes not listed get an 18-byte reply: the header, the status at 1 and the token at 6..9.
size_t reply_length(uint8_t code) {
  switch (code) {
    case 0x3b: return 424;
    case 0x3c: return 22;
    case 0x3f: return 84;
    case 0x41: return 34;
    case 0x45: return 20;
    case 0x70: return 398;
  }
  return 18;
}

// The datagram length and the big-endian length word at 2 must both equal the table value. Bytes
// 6..21 must be MD5 of the password text (empty when unset) followed by the current token. The
// HWID is at 22 and the serial word at 24.
bool passes(const Unit& u, const Datagram& d) {
  const size_t n = request_length(d.data[0]);
  if (n == 0 || d.length != n || get_be16(d.data + 2) != n) return false;
  Bytes proof_input = text_bytes(setting(u, "password", ""));
  const Bytes token = token_bytes(u);
  proof_input.insert(proof_input.end(), token.begin(), token.end());
  return md5_of(proof_input) == Bytes(d.data + 6, d.data + 22) && get_be16(d.data + 22) == u.hwid &&
         get_be16(d.data + 24) == serial_of(u);
}

// The password-change block: unmask the new password and check its digest.
bool change_password(Unit& u, const Datagram& d) {
  // Runs only after passes(), so the mask uses the old password and the token the proof just
  // matched.
  const uint8_t* b = d.data;
  const Bytes serial = {uint8_t(serial_of(u)), uint8_t(serial_of(u) >> 8)};
  // The token appears twice, little-endian at 26..29 and big-endian at 46..49. The two copies must
  // be byte reversals of each other.
  const Bytes t_le(b + 26, b + 30), t_be(b + 46, b + 50);
  if (Bytes(t_le.rbegin(), t_le.rend()) != t_be) return false;
  Bytes mask_input = text_bytes(setting(u, "password", ""));
  mask_input.insert(mask_input.end(), serial.begin(), serial.end());
  mask_input.insert(mask_input.end(), t_le.begin(), t_le.end());
  // The mask is MD5(old password, serial low byte first, token little-endian). XOR with 30..45
  // yields the new password, padded with NULs to 16 bytes.
  const Bytes mask = md5_of(mask_input);
  Bytes padded(16);
  for (int i = 0; i < 16; ++i) padded[i] = uint8_t(b[30 + i] ^ mask[i]);
  // The length runs up to the first NUL, or 16 when there is none.
  const size_t length = size_t(std::find(padded.begin(), padded.end(), 0) - padded.begin());
  for (size_t i = length; i < 16; ++i)
    if (padded[i] != 0) return false;  // bytes behind the NUL must be zero
  Bytes check_input(padded.begin(), padded.begin() + long(length));
  check_input.insert(check_input.end(), serial.begin(), serial.end());
  check_input.insert(check_input.end(), t_be.begin(), t_be.end());
  // The digest at 50..65 is MD5(new password, serial, token big-endian). The password is replaced
  // only when it matches, so later proofs need the new one.
  if (md5_of(check_input) != Bytes(b + 50, b + 66)) return false;
  u.extra["password"] = std::string(padded.begin(), padded.begin() + long(length));
  return true;
}

// Callers advance the token before calling on success. A success reply therefore carries the new
// token, and a refusal the unchanged one.
Bytes reply_to(const Unit& u, const Datagram& d, size_t length, uint8_t status) {
  Bytes r = gen2_reply(u, d, length);
  r[1] = status;
  std::memcpy(&r[6], token_bytes(u).data(), 4);
  return r;
}

// No proof is needed, only a 6-byte request. block starts at r[6], so block offsets are reply
// offsets minus 6: the serial lands at reply bytes 12..13. The name is padded with spaces or cut
// to 30 bytes.
bool information(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  if (d.length != 6) return false;
  Gen2State& s = state_of(u);
  r = reply_to(u, d, 86, 0);
  uint8_t* block = &r[6];
  put_be16(block + 6, serial_of(u));
  put_be32(block + 16, 0x01020304);
  block[20] = 0x04;
  std::string name = setting(u, "name2", "gen2-" + std::to_string(u.number));
  name.resize(30, ' ');
  std::memcpy(block + 22, name.data(), 30);
  std::memcpy(block + 52, s.modes, 16);
  std::memcpy(block + 68, &s.ip, 4);
  std::memcpy(block + 72, &s.netmask, 4);
  std::memcpy(block + 76, &s.gateway, 4);
  return true;
}

// A unit that stays silent on this request (silent, or before its answer_on-th)
// does not act on it either.
bool will_answer(const Unit& u) { return !u.silent && u.requests_seen + 1 >= u.answer_on; }

// When the unit will not answer, it returns true without touching r or acting. 0x31 sets locate on
// and 0x32 sets it off.
bool locate(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  if (!will_answer(u)) return true;
  if (d.length != 10 || get_be16(d.data + 6) != u.hwid || get_be16(d.data + 8) != serial_of(u)) {
    r = reply_to(u, d, 18, 6);
    return true;
  }
  u.extra["locate"] = d.data[0] == 0x31 ? "on" : "off";
  // The token advances by a linear congruential step that wraps modulo 2^32 through unsigned
  // overflow.
  u.token = u.token * 1103515245u + 12345u;
  r = reply_to(u, d, 18, 0);
  return true;
}

// A refusal bumps gen2_refused and sends status 6 with the old token. A pass bumps gen2_ok,
// advances the token and then applies the request. The payload starts at 26, after the proof, HWID
// and serial.
bool authenticated(Daemon&, Unit& u, const Datagram& d, Bytes& r) {
  const uint8_t code = d.data[0];
  if (!will_answer(u)) return true;
  if (!passes(u, d) || (code == 0x38 && !change_password(u, d))) {
    count(u, "gen2_refused");
    if (code == 0x38) u.extra["password_change"] = "bad";
    r = reply_to(u, d, reply_length(code), 6);
    return true;
  }
  count(u, "gen2_ok");
  Gen2State& s = state_of(u);
  const uint8_t* p = d.data + 26;
  u.token = u.token * 1103515245u + 12345u;
  r = reply_to(u, d, reply_length(code), 0);
  switch (code) {
    case 0x35: count(u, "saved"); break;
    case 0x33:
      std::memcpy(&s.ip, p, 4);
      std::memcpy(&s.netmask, p + 4, 4);
      break;
    case 0x34: std::memcpy(&s.gateway, p, 4); break;
    case 0x36: u.extra["name2"] = std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 30)); break;
    case 0x37: std::memcpy(s.modes, p, 16); break;
    case 0x38: u.extra["password_change"] = "ok"; break;
    // 424 = 18 + 406, so the stored ACL fills the reply after its header.
    case 0x3b: std::memcpy(&r[18], s.acl.data(), 406); break;
    // 432 = 26 + 406, so the request carries exactly one ACL block.
    case 0x3c: s.acl.assign(p, p + 406); break;
    case 0x3e: {
      const unsigned index = p[0] | unsigned(p[1]) << 8;
      s.serial[index] = {p[2], p[3]};
      u.extra["line" + std::to_string(index)] = std::to_string(p[2]) + "/" + std::to_string(p[3]);
      break;
    }
    case 0x3f: {
      const unsigned index = p[0] | unsigned(p[1]) << 8;
      auto it = s.serial.find(index);
      // A port index never written reads back as baud index 9 and line bits 0x03.
      r[20] = it == s.serial.end() ? 9 : it->second.first;
      r[21] = it == s.serial.end() ? 0x03 : it->second.second;
      break;
    }
    case 0x41: std::memcpy(&r[18], s.modes, 16); break;
    case 0x45:
      s.config = p[0];
      u.extra["config"] = std::to_string(p[0]);
      r[18] = s.config;
      break;
    // Each of the four selector bytes fills a 94-byte block, 398 = 22 + 4 * 94. A selector of 5
    // fills 6, 7, ... 99. 0xFF leaves its block as gen2_reply made it.
    case 0x70:
      for (int k = 0; k < 4; ++k) {
        if (p[k] == 0xFF) continue;
        for (int j = 0; j < 94; ++j) r[22 + 94 * k + j] = uint8_t(p[k] + 1 + j);
      }
      break;
  }
  return true;
}

// The static object fills the dispatch table at load time. 0x31 and 0x32 share locate, which tells
// them apart by the code.
struct Registration {
  Registration() {
    gen2_commands()[0x01] = information;
    gen2_commands()[0x31] = locate;
    gen2_commands()[0x32] = locate;
    for (uint8_t code : {0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x3b, 0x3c, 0x3e, 0x3f, 0x41, 0x45, 0x70})
      gen2_commands()[code] = authenticated;
  }
} registration;

// Forgets the units' second-generation state on "reset".
class Gen2Reset : public Module {
 public:
  const char* name() const override { return "gen2"; }
  void open(Daemon&) override {}
  // Takes only serial and name2. Other keys are left for other modules.
  bool set(Unit& u, const std::string& key, const std::string& value) override {
    if (key != "serial" && key != "name2") return false;
    u.extra[key] = value;
    return true;
  }
  // The next state_of rebuilds the state from the unit's current address. The u.extra entries such
  // as name2 are left as they are.
  void reset(Unit& u) override { states().erase(u.number); }
};
FAKEUNIT_MODULE(Gen2Reset);

}  // namespace
}  // namespace fakeunit
