// The second-generation information cache of a slot: the unit's serial word,
// address, netmask and the operating modes of its 16 ports, as the information
// request 0x101 returns them; and the argument record of authenticated requests.
#pragma once

#include "commands.h"
#include "slots.h"

#include <cstdint>

namespace devconfig {

struct gen2_cache_view {
  uint32_t serial = 0;
  uint32_t address = 0;  // network order
  uint32_t netmask = 0;  // network order
  uint8_t modes[16] = {};
};

gen2_cache_view gen2_cache_read(const device_slot& slot);
// True once the cache holds what an information reply gave (a unit's address is
// never 0).
bool gen2_cache_filled(const device_slot& slot);
// Refills the whole cache from an 80-byte information block.
void gen2_cache_fill(device_slot& slot, const uint8_t* block);
// Reads the unit's information first when the cache is not filled yet, so that a
// write never sends zeros for the half it does not change. Private result.
int gen2_cache_ensure(device_slot& slot, gen2_cache_view* out);
void gen2_cache_set_address(device_slot& slot, uint32_t address, uint32_t netmask);
void gen2_cache_set_modes(device_slot& slot, const uint8_t modes[16]);

// The serial word and password of the slot for an authenticated request.
gen2_request_args gen2_args_of(const device_slot& slot);

}  // namespace devconfig
