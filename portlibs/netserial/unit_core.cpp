#include "unit_core.h"

namespace netserial {

namespace {

bool start() { return true; }
void stop() {}
int32_t query_ports(uint32_t, UnitPorts*) { return kUnitNotFound; }
int32_t reset(uint32_t, int32_t, const char*) { return kUnitNotFound; }
int32_t check_alive(uint32_t, int32_t) { return kUnitNotFound; }

const UnitServices kCore{start, stop, query_ports, reset, check_alive};

}  // namespace

const UnitServices& core_unit_services() { return kCore; }

}  // namespace netserial
