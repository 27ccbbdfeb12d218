// The unit operations of the library built on the device configuration core.
#pragma once

#include "portmanager.h"

namespace portmanager {

const UnitOps& core_unit_ops();

}  // namespace portmanager
