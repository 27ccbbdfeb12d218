// The four exports.
#include <cstring>

#include "oskarel.h"
#include "portmanager.h"

namespace portmanager {

namespace {

// Placeholder operations, in force until DllMain installs the core's: reset gives kUnitNotAttached
// and check kCheckFailed.
bool no_start() { return true; }
void no_stop() {}
int32_t no_reset(uint32_t, int32_t, const char*) { return kUnitNotAttached; }
int32_t no_check(uint32_t, int32_t, uint32_t) { return kCheckFailed; }

UnitOps g_ops{no_start, no_stop, no_reset, no_check};
// Set by DllMain once the core starts; until then both _ex exports return kNotStarted.
bool g_started = false;
PortMap g_map;

}  // namespace

void set_unit_ops(const UnitOps& ops) { g_ops = ops; }
const UnitOps& unit_ops() { return g_ops; }
void set_started(bool started) { g_started = started; }
PortMap& port_map() { return g_map; }

bool prepare_password(const char* password, int32_t length, char out[kMaxPassword + 1]) {
  // A negative length turns into a large unsigned value and so is cut to kMaxPassword; a null
  // password with length 0 gives an empty string.
  size_t n = static_cast<uint32_t>(length);
  if (n > kMaxPassword) n = kMaxPassword;
  if (password == nullptr && n > 0) return false;
  if (n > 0) memcpy(out, password, n);
  out[n] = 0;
  return true;
}

uint32_t per_try_ms(int32_t timeout_ms) {
  // One third of the time-out per try, for example 3000 gives 1000; values below 3 give 0, which
  // is replaced by 1000.
  uint32_t d = static_cast<uint32_t>(timeout_ms) / 3;
  return d == 0 ? 1000 : d;
}

int32_t port_use_from_connections(const uint8_t* entries, int count, int32_t port) {
  // The data TCP port for port p is kFirstDataPort + p - 1; each entry's bytes 10 and 11 hold its
  // local port, low byte first.
  const uint32_t data_port = kFirstDataPort - 1 + static_cast<uint32_t>(port);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = entries + 16 * i;
    uint32_t local = e[10] | (static_cast<uint32_t>(e[11]) << 8);
    // An entry on that port counts as in use unless its byte 13 is 1.
    if (local == data_port && e[13] != 1) return kPortInUse;
  }
  return kPortIdle;
}

int32_t port_use_from_monitor(uint8_t first_byte) {
  return first_byte == 1 || first_byte == 13 ? kPortInUse : kPortIdle;
}

}  // namespace portmanager

using namespace portmanager;

extern "C" int32_t WINAPI sio_resetport_ex(uint32_t ip, int32_t port, const char* password, int32_t length) {
  if (!g_started) return kNotStarted;
  // A port outside the unit's serial ports would reset something else (0: the unit).
  if (port < 1 || port > kMaxPort) return kResetFailed;
  char pw[kMaxPassword + 1];
  if (!prepare_password(password, length, pw)) return kLoginFailed;
  // The password passed on always ends in a NUL and holds at most 79 bytes.
  return g_ops.reset(ip, port, pw);
}

extern "C" int32_t WINAPI sio_checkalive_ex(uint32_t ip, int32_t port, int32_t timeout_ms) {
  if (!g_started) return kNotStarted;
  if (port < 1 || port > kMaxPort) return kCheckFailed;
  return g_ops.check_alive(ip, port, per_try_ms(timeout_ms));
}

extern "C" int32_t WINAPI sio_resetport(int32_t com, const char* password, int32_t length) {
  uint32_t ip, port;
  // The COM number is mapped to the unit's address and its 1-based port, which then pass the same
  // checks as a direct call.
  if (!g_map.find_com(static_cast<uint32_t>(com), &ip, &port)) return kNotMapped;
  return sio_resetport_ex(ip, static_cast<int32_t>(port), password, length);
}

extern "C" int32_t WINAPI sio_checkalive(int32_t com, int32_t timeout_ms) {
  uint32_t ip, port;
  if (!g_map.find_com(static_cast<uint32_t>(com), &ip, &port)) return kNotMapped;
  return sio_checkalive_ex(ip, static_cast<int32_t>(port), timeout_ms);
}
