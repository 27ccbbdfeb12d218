#include "export_shape.h"

namespace quorlink {

int run_udp(device_slot& slot, uint16_t code, uintptr_t argument, void* output) {
  return devconfig::map_result(devconfig::udp_dispatch(code, slot.record, argument, output, slot.parameters));
}

}  // namespace quorlink
