// The unit operations through this library's build of the device configuration core,
// which makes the older search (codes 1 and 0x49, replies of at most 24 bytes).
#include "unit_core.h"

#include <devconfig/search.h>
#include <quorlink.h>

namespace portmanager {

namespace {

bool start() {
  devconfig::set_search_variant(devconfig::SearchVariant::kLegacy);
  return dsc_init() == 1;
}

void stop() { dsc_end(); }

// Directed search and attach; the slot index, or -1.
int attach_unit(uint32_t ip) {
  DSINFO record{};
  if (dsc_EnumSearch_ex(ip, nullptr, &record, 1) < 1) return -1;
  int index = -1;
  if (dsc_Attach(&record, &index) != 1) return -1;
  return index;
}

int32_t reset(uint32_t ip, int32_t, const char*) {
  int index = attach_unit(ip);
  if (index < 0) return kUnitNotAttached;
  // No session login in this build of the core yet.
  dsc_Detach(index);
  return kLoginFailed;
}

int32_t check_alive(uint32_t ip, int32_t, uint32_t per_try_ms) {
  dsc_SetSearchOpt(static_cast<int>(per_try_ms), 3);
  int index = attach_unit(ip);
  if (index < 0) return kCheckFailed;
  dsc_LibSetTimeout(index, static_cast<int>(per_try_ms), 3);
  // The port monitor and connection table reads are not in this build of the core yet.
  dsc_Detach(index);
  return kCheckFailed;
}

const UnitOps kCore{start, stop, reset, check_alive};

}  // namespace

const UnitOps& core_unit_ops() { return kCore; }

}  // namespace portmanager
