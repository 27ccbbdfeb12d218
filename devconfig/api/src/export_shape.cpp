/*
 * Entry steps shared by the read exports: find the slot in use, check the output pointer and port,
 * then run one connectionless command and return its mapped result. Port 0 passes the check and is
 * sent as 0.
 */
#include "export_shape.h"

namespace quorlink {

int run_udp(device_slot& slot, uint16_t code, uintptr_t argument, void* output) {
  return devconfig::map_result(devconfig::udp_dispatch(code, slot.record, argument, output, slot.parameters));
}

int gen1_read(int index, uint16_t code, uintptr_t argument, void* out) {
  device_slot* slot = devconfig::slot_in_use(index);
  if (!slot || !out) return DSC_ERR_BADARG;
  return run_udp(*slot, code, argument, out);
}

int gen1_port_read(int index, uint16_t code, int port, void* out) {
  if (!valid_port(port)) return DSC_ERR_BADARG;
  return gen1_read(index, code, uintptr_t(port), out);
}

}  // namespace quorlink
