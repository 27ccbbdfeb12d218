// The unit services of the library built on the device configuration core.
#pragma once

#include "netserial.h"

namespace netserial {

const UnitServices& core_unit_services();

}  // namespace netserial
