// What every per-unit export shares: the slot of an index, the unit's generation,
// the argument record of an authenticated second-generation request, the
// second-generation information cache of a slot, and the one result mapping.
#pragma once

#include <devconfig/commands.h>
#include <devconfig/dispatch.h>
#include <devconfig/result.h>
#include <devconfig/slots.h>

#include <quorlink.h>

#include <cstdint>

namespace quorlink {

using devconfig::device_slot;

inline bool is_gen2(const device_slot& slot) { return (slot.record->flags & DSINFO_GEN2) != 0; }

// Port numbers of the per-port calls: 0 (every port) or 1..16.
inline bool valid_port(int port) { return port >= 0 && port <= 16; }
// Interface and entry numbers sent to the unit: 0..256 (255 among them).
inline bool valid_interface(int value) { return value >= 0 && value <= 256; }
// Table sizes a caller offers: 1..256.
inline bool valid_max(int value) { return value >= 1 && value <= 256; }

// The slot's second-generation information cache (28 bytes in the slot): serial
// word, address, netmask, the 16 port operating modes.
#pragma pack(push, 1)
struct gen2_cache_fields {
  uint32_t serial;
  uint32_t address;  // network order
  uint32_t netmask;  // network order
  uint8_t modes[16];
};
#pragma pack(pop)
static_assert(sizeof(gen2_cache_fields) == sizeof(device_slot::gen2_cache), "gen2_cache is 28 bytes");

gen2_cache_fields read_gen2_cache(const device_slot& slot);
void write_gen2_cache(device_slot& slot, const gen2_cache_fields& fields);

// The argument record of an authenticated second-generation request: the cached
// serial word and the slot's password; the caller adds the command's parameters.
devconfig::gen2_request_args gen2_args(const device_slot& slot);

// Runs one connectionless command for the slot's unit and maps the result.
int run_udp(device_slot& slot, uint16_t code, uintptr_t argument, void* output);

}  // namespace quorlink
