#include "unit_core.h"

namespace portmanager {

namespace {

bool start() { return true; }
void stop() {}
int32_t reset(uint32_t, int32_t, const char*) { return kUnitNotAttached; }
int32_t check_alive(uint32_t, int32_t, uint32_t) { return kCheckFailed; }

const UnitOps kCore{start, stop, reset, check_alive};

}  // namespace

const UnitOps& core_unit_ops() { return kCore; }

}  // namespace portmanager
