// The unit services through the device configuration core: directed search, attach
// and detach of the unit, and the search options of the alive check.
#include "unit_core.h"

#include <quorlink.h>

namespace netserial {

namespace {

bool start() { return dsc_init() == 1; }
void stop() { dsc_end(); }

// Directed search for one unit: kOk with its record, or the library's code.
int32_t find_unit(uint32_t ip, DSINFO* record) {
  int r = dsc_EnumSearch_ex(ip, nullptr, record, 1);
  if (r >= 1) return kOk;
  return r == DSC_ERR_SOCKET ? kSocketError : kUnitNotFound;
}

int32_t query_ports(uint32_t ip, UnitPorts* out) {
  DSINFO record{};
  int32_t r = find_unit(ip, &record);
  if (r != kOk) return r;
  int index = -1;
  if (dsc_Attach(&record, &index) != 1) return kSocketError;
  // The unit's TCP server mode is not readable through this build of the core yet:
  // the ports stay 0, so that opens of this unit end with -2 or -204.
  *out = UnitPorts{};
  dsc_Detach(index);
  return kOk;
}

int32_t reset(uint32_t ip, int32_t, const char*) {
  DSINFO record{};
  int32_t r = find_unit(ip, &record);
  if (r != kOk) return r == kSocketError ? kSocketError : kUnitNotFound;
  int index = -1;
  if (dsc_Attach(&record, &index) != 1) return kBadArgument;
  // No session login in this build of the core yet.
  dsc_Detach(index);
  return kLoginNoAnswer;
}

int32_t check_alive(uint32_t ip, int32_t timeout_ms) {
  dsc_SetSearchOpt(timeout_ms, 5);
  DSINFO record{};
  int r = dsc_EnumSearch_ex(ip, nullptr, &record, 1);
  dsc_SetSearchOpt(1000, 5);
  if (r >= 1) return kOk;
  if (r == DSC_ERR_SOCKET) return kSocketError;
  if (r == DSC_ERR_TIMEOUT) return kTimeout;
  return kUnitNotFound;
}

const UnitServices kCore{start, stop, query_ports, reset, check_alive};

}  // namespace

const UnitServices& core_unit_services() { return kCore; }

}  // namespace netserial
