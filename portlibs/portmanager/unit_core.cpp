// The unit operations through this library's build of the device configuration core,
// which makes the older search (codes 1 and 0x49, replies of at most 24 bytes).
#include "unit_core.h"

#include <devconfig/search.h>
#include <quorlink.h>

#include <vector>

namespace portmanager {

namespace {

bool start() {
  devconfig::set_search_variant(devconfig::SearchVariant::kLegacy);
  return dsc_init() == 1;
}

void stop() { dsc_end(); }

// Directed search and attach, which in this build also reads the unit's kernel
// information (a second-generation unit's authenticated requests need its serial
// word); a failed read frees the slot again. The slot index, or -1; *second_gen
// tells the unit's generation.
int attach_unit(uint32_t ip, bool* second_gen = nullptr) {
  DSINFO record{};
  if (dsc_EnumSearch_ex(ip, nullptr, &record, 1) < 1) return -1;
  int index = -1;
  if (dsc_Attach(&record, &index) != 1) return -1;
  KERNELINFO kernel{};
  if (dsc_GetKernelInfo(index, &kernel) != DSC_OK) {
    dsc_Detach(index);
    return -1;
  }
  if (second_gen) *second_gen = (record.flags & DSINFO_GEN2) != 0;
  return index;
}

int32_t reset(uint32_t ip, int32_t port, const char* password) {
  int index = attach_unit(ip);
  if (index < 0) return kUnitNotAttached;
  if (dsc_Login(index, password) != DSC_OK) {
    dsc_Detach(index);
    return kLoginFailed;
  }
  int r = dsc_Reset(index, port);
  dsc_Logout(index);
  dsc_Detach(index);
  return r == DSC_OK ? 0 : kResetFailed;
}

int32_t check_alive(uint32_t ip, int32_t port, uint32_t per_try_ms) {
  dsc_SetSearchOpt(static_cast<int>(per_try_ms), 3);
  bool second_gen = false;
  int index = attach_unit(ip, &second_gen);
  if (index < 0) return kCheckFailed;
  dsc_LibSetTimeout(index, static_cast<int>(per_try_ms), 3);
  int32_t result;
  if (second_gen) {
    const uint32_t port_index = uint32_t(port - 1);
    MONITOROLDENTRY monitor{};
    result = dsc_GetMonitor_Old(index, &port_index, 1, &monitor) == DSC_OK ? port_use_from_monitor(monitor.state)
                                                                           : kCheckFailed;
  } else {
    int count = 0;
    result = kCheckFailed;
    std::vector<NETSTATENTRY> entries(256);
    if (dsc_GetNetstat_ex(index, 256, &count, entries.data()) == DSC_OK)
      result = port_use_from_connections(reinterpret_cast<const uint8_t*>(entries.data()), count, port);
  }
  dsc_Detach(index);
  return result;
}

const UnitOps kCore{start, stop, reset, check_alive};

}  // namespace

const UnitOps& core_unit_ops() { return kCore; }

}  // namespace portmanager
