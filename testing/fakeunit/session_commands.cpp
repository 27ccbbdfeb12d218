// The session commands that change a unit or make it act, and the session reads
// (mail account, PPP settings and user tables). Every write is accepted; the
// reads answer with data the unit makes up from its settings, masked with its
// password as the client's masks expect.
//
// Settings ("unit"/"set" keys; "password" is the session's):
//   cmd_status=<n>   status byte of every answer (default 1)
//   ppp_ports=<n>    port count in the PPP settings answers (default 4)
//   ppp_users=<n>    number of users in the user table answers (default 2)
//   fail_code=<n>    requests of this code get status 0, a refusal (a save-and-restart
//                    that fails: 2)
// The answers' ticks are fixed: 0x11223344 for the older PPP blocks and
// 0x55667788 for the others (little-endian on the wire). The data:
//   0x61  user "unit-user", mail password "unit-mail"
//   0x72  record bytes 0-3 = port, 0, 0, 0; password "ppp<port>"
//   0x74  user k (1-based) "user<k>", password "pass<k>"
//   0x76  record byte 0 = port, bytes 2-3 = 0xee, modem string "init<port>"
//   0x78  as 0x74 with the extended entries
#include "daemon.h"
#include "session_hooks.h"
#include "wire/md5.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fakeunit {

std::vector<SessionHook>& session_hooks() {
  static std::vector<SessionHook> hooks;
  return hooks;
}

void run_session_hooks(Unit& u, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  for (SessionHook h : session_hooks())
    if (h(u, request, reply)) return;
}

namespace {

using Bytes = std::vector<uint8_t>;


void md5_of(const std::string& key, const uint8_t tick[4], uint8_t out[16]) {
  Bytes in(key.begin(), key.end());
  in.insert(in.end(), tick, tick + 4);
  devconfig::wire::md5_digest(out, in.data(), in.size());
}

// The 16-byte mask of the mail account and the extended PPP blocks.
void short_mask(const Unit& u, const uint8_t tick[4], uint8_t out[16]) {
  md5_of(setting(u, "password", "").substr(0, 15), tick, out);
}

// The 20-byte mask of the older PPP blocks: the digest, then the first four
// bytes of the digest's input.
void old_mask(const Unit& u, const uint8_t tick[4], uint8_t out[20]) {
  std::string key = setting(u, "password", "").substr(0, 19);
  md5_of(key, tick, out);
  Bytes in(key.begin(), key.end());
  in.insert(in.end(), tick, tick + 4);
  std::memcpy(out + 16, in.data(), 4);
}

void put_masked(uint8_t* field, const std::string& text, const uint8_t* mask, size_t n) {
  for (size_t i = 0; i < n; ++i) field[i] = uint8_t((i < text.size() ? text[i] : 0) ^ mask[i]);
}

void answer(Bytes& reply, size_t total) {
  reply.resize(total, 0);
  put_be16(&reply[2], unsigned(total - 4));
}

const uint8_t kOldTick[4] = {0x44, 0x33, 0x22, 0x11};
const uint8_t kTick[4] = {0x88, 0x77, 0x66, 0x55};

bool session_command(Unit& u, const Bytes& request, Bytes& reply) {
  reply[1] = uint8_t(number(u, "cmd_status", 1));
  if (number(u, "fail_code", -1) == request[0]) reply[1] = 0;
  const int ports = number(u, "ppp_ports", 4);
  const int users = number(u, "ppp_users", 2);
  const uint8_t port = request.size() > 4 ? request[4] : 0;
  switch (request[0]) {
    case 0x61: {
      answer(reply, 40);
      std::memcpy(&reply[4], kTick, 4);
      std::memcpy(&reply[8], "unit-user", 9);
      uint8_t mask[16];
      short_mask(u, kTick, mask);
      put_masked(&reply[24], "unit-mail", mask, 16);
      return true;
    }
    case 0x72: {
      answer(reply, 128);
      reply[4] = port;
      reply[6] = uint8_t(ports);
      std::memcpy(&reply[8], kOldTick, 4);
      reply[12] = port;
      uint8_t mask[20];
      old_mask(u, kOldTick, mask);
      put_masked(&reply[36], "ppp" + std::to_string(port), mask, 20);
      return true;
    }
    case 0x74:
    case 0x78: {
      const bool extended = request[0] == 0x78;
      answer(reply, extended ? 524 : 652);
      reply[4] = uint8_t(users);
      std::memcpy(&reply[8], extended ? kTick : kOldTick, 4);
      uint8_t mask[20];
      if (extended) short_mask(u, kTick, mask);
      else old_mask(u, kOldTick, mask);
      for (int k = 1; k <= users && k <= 16; ++k) {
        const std::string name = "user" + std::to_string(k), pass = "pass" + std::to_string(k);
        uint8_t* name_at = extended ? &reply[12 + 32 * (k - 1)] : &reply[12 + 20 * (k - 1)];
        uint8_t* pass_at = extended ? name_at + 16 : &reply[332 + 20 * (k - 1)];
        std::memcpy(name_at, name.data(), name.size());
        put_masked(pass_at, pass, mask, extended ? 16 : 20);
      }
      return true;
    }
    case 0x76: {
      answer(reply, 48);
      reply[4] = port;
      reply[6] = uint8_t(ports);
      reply[8] = port;
      reply[10] = reply[11] = 0xee;
      const std::string init = "init" + std::to_string(port);
      std::memcpy(&reply[8 + 16], init.data(), init.size());
      return true;
    }
    default:
      return true;  // every write is accepted as it stands
  }
}

FAKEUNIT_SESSION_HOOK(session_command);

class SessionCommandSettings : public Module {
 public:
  const char* name() const override { return "session-commands"; }
  void open(Daemon&) override {}
  bool set(Unit& u, const std::string& key, const std::string& value) override {
    if (key != "cmd_status" && key != "ppp_ports" && key != "ppp_users" && key != "fail_code") return false;
    u.extra[key] = value;
    return true;
  }
};

FAKEUNIT_MODULE(SessionCommandSettings);

}  // namespace
}  // namespace fakeunit
