// Oskarel internals: results, the unit operations through the device configuration
// core, and the decisions taken from what a unit reports.
#pragma once

#include <cstdint>

#include "portmap.h"

namespace portmanager {

enum : int32_t {
  kNotMapped = -1,
  kLoginFailed = -9,
  kResetFailed = -11,
  kNotStarted = -12,
  kUnitNotAttached = -13,
  kCheckFailed = -14,
  kPortIdle = 1,
  kPortInUse = 2,
};

constexpr int32_t kMaxPort = 16;
constexpr size_t kMaxPassword = 79;

// What the exports need from a unit, through the core.
struct UnitOps {
  bool (*start)();
  void (*stop)();
  // Search, attach, login with the password, reset of the port, logout, detach.
  int32_t (*reset)(uint32_t ip, int32_t port, const char* password);
  // Search with the per-try time, attach, read the port's use, detach.
  int32_t (*check_alive)(uint32_t ip, int32_t port, uint32_t per_try_ms);
};

void set_unit_ops(const UnitOps& ops);
const UnitOps& unit_ops();

// The library's state: started flag and the map.
void set_started(bool started);
PortMap& port_map();

// The password as the login takes it: the first min(length, 79) bytes and a NUL.
// False for a null password with a length above 0.
bool prepare_password(const char* password, int32_t length, char out[kMaxPassword + 1]);
// Time per search round and reply for a check with time-out T.
uint32_t per_try_ms(int32_t timeout_ms);

// Port use from a first-generation unit's connection table (16-byte entries).
int32_t port_use_from_connections(const uint8_t* entries, int count, int32_t port);
// Port use from the first byte of a second-generation unit's port monitor record.
int32_t port_use_from_monitor(uint8_t first_byte);

}  // namespace portmanager
