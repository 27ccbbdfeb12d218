// The unit services through the device configuration core: directed search, attach,
// the unit's TCP server mode, login and port reset, and the alive check.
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
  // A failed read leaves zeros: every open of the unit then ends with -2 or -204.
  *out = UnitPorts{};
  TCPSERVERMODE modes[kPorts] = {};
  if (dsc_GetTCPServerMode(index, 0, modes) == DSC_OK) {
    for (int i = 0; i < kPorts; ++i) {
      out->command_port[i] = modes[i].command_port;
      out->data_port[i] = modes[i].data_port;
    }
    out->connection_limit = static_cast<int32_t>(modes[0].max_connections);
  }
  dsc_Detach(index);
  return kOk;
}

int32_t reset(uint32_t ip, int32_t port, const char* password) {
  DSINFO record{};
  int32_t r = find_unit(ip, &record);
  if (r != kOk) return r;
  int index = -1;
  if (dsc_Attach(&record, &index) != 1) return kBadArgument;
  int login = dsc_Login(index, password);
  if (login != DSC_OK) {
    dsc_Detach(index);
    return map_login_failure(login);
  }
  int reset = dsc_Reset(index, port);
  dsc_Logout(index);
  dsc_Detach(index);
  // A reset the unit does not answer is a time-out; one it refuses, a wrong reply.
  if (reset == DSC_OK) return kOk;
  return reset == DSC_ERR_TIMEOUT ? kTimeout : kSocketError;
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
