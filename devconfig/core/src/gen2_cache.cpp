/*
 * Keeps a slot's second-generation information in its 28-byte gen2_cache array and reads it back
 * as a view. The cache is filled whole from an information reply to command 0x101, or changed
 * field by field by the setters. It counts as filled once its address is not 0. gen2_cache_ensure
 * fetches the reply only while the cache is empty, so a later write can send back the fields it
 * does not change.
 */
#include <devconfig/gen2_cache.h>

#include <devconfig/dispatch.h>
#include <devconfig/result.h>

#include "wire/gen2.h"

#include <cstring>

namespace devconfig {
namespace {

// Layout of the 28 bytes: serial word (32 bits), address, netmask, 16 modes.
constexpr size_t kSerialAt = 0, kAddressAt = 4, kNetmaskAt = 8, kModesAt = 12;

}  // namespace

gen2_cache_view gen2_cache_read(const device_slot& slot) {
  gen2_cache_view v;
  std::memcpy(&v.serial, slot.gen2_cache + kSerialAt, 4);
  std::memcpy(&v.address, slot.gen2_cache + kAddressAt, 4);
  std::memcpy(&v.netmask, slot.gen2_cache + kNetmaskAt, 4);
  std::memcpy(v.modes, slot.gen2_cache + kModesAt, 16);
  return v;
}

bool gen2_cache_filled(const device_slot& slot) { return gen2_cache_read(slot).address != 0; }

void gen2_cache_fill(device_slot& slot, const uint8_t* block) {
  const wire::Gen2Info info = wire::gen2_parse_info(block);
  const uint32_t serial = info.serial_word;
  std::memcpy(slot.gen2_cache + kSerialAt, &serial, 4);
  gen2_cache_set_address(slot, info.address, info.netmask);
  gen2_cache_set_modes(slot, info.modes);
}

int gen2_cache_ensure(device_slot& slot, gen2_cache_view* out) {
  if (!gen2_cache_filled(slot)) {
    uint8_t block[wire::kGen2InfoBlock] = {};
    // A failed request leaves the cache empty, so the next call asks the unit again.
    const int rc = udp_dispatch(0x101, slot.record, 0, block, slot.parameters);
    if (rc != kOk) return rc;
    gen2_cache_fill(slot, block);
  }
  *out = gen2_cache_read(slot);
  return kOk;
}

void gen2_cache_set_address(device_slot& slot, uint32_t address, uint32_t netmask) {
  std::memcpy(slot.gen2_cache + kAddressAt, &address, 4);
  std::memcpy(slot.gen2_cache + kNetmaskAt, &netmask, 4);
}

void gen2_cache_set_modes(device_slot& slot, const uint8_t modes[16]) {
  std::memcpy(slot.gen2_cache + kModesAt, modes, 16);
}

gen2_request_args gen2_args_of(const device_slot& slot) {
  gen2_request_args args{};
  args.serial = gen2_cache_read(slot).serial;
  std::memcpy(args.password, slot.password, sizeof args.password);
  return args;
}

}  // namespace devconfig
