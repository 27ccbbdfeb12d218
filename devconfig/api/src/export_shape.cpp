#include "export_shape.h"

#include <cstring>

namespace quorlink {

gen2_cache_fields read_gen2_cache(const device_slot& slot) {
  gen2_cache_fields f;
  std::memcpy(&f, slot.gen2_cache, sizeof f);
  return f;
}

void write_gen2_cache(device_slot& slot, const gen2_cache_fields& f) {
  std::memcpy(slot.gen2_cache, &f, sizeof f);
}

devconfig::gen2_request_args gen2_args(const device_slot& slot) {
  devconfig::gen2_request_args args{};
  args.serial = read_gen2_cache(slot).serial;
  std::memcpy(args.password, slot.password, sizeof args.password);
  args.password[sizeof args.password - 1] = '\0';
  return args;
}

int run_udp(device_slot& slot, uint16_t code, uintptr_t argument, void* output) {
  return devconfig::map_result(devconfig::udp_dispatch(code, slot.record, argument, output, slot.parameters));
}

}  // namespace quorlink
