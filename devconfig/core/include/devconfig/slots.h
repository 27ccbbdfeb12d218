// The slot table: 512 attached-unit slots, their options, and the search options.
#pragma once

#include <quorlink.h>
#include <winsock2.h>

#include <atomic>
#include <cstdint>

namespace devconfig {

// Time-outs and callback of one slot (and of the search). The callback context is
// pointer-sized in the 64-bit build (see quorlink.h).
struct session_params {
  int32_t reply_timeout = 1000;  // ms per reply
  int32_t tries = 5;             // sends of a connectionless request
  progress_callback callback = nullptr;
  DSC_CONTEXT context = 0;
  int32_t long_timeout = 60000;  // ms an upload waits for the flash write
};

struct device_slot {
  uint32_t in_use = 0;
  DSINFO* record = nullptr;               // the slot's own copy
  SOCKET session_socket = INVALID_SOCKET; // pointer-sized in the 64-bit build
  char password[17] = {};
  uint32_t challenge = 0;
  session_params parameters;
  uint8_t gen2_cache[28] = {};
};

constexpr int kSlotCount = DSC_SLOT_COUNT;

// The slot at index, or null when the index is outside 0..511 or the slot is free.
device_slot* slot_in_use(int index);

// Resets every slot to its defaults, freeing the records (sessions are left).
void reset_all_slots();

// Takes the lowest free slot for a copy of info (atomic against other attaches).
// Returns 1 and the index, kNoSlot, or kNoMemory.
int take_slot(const DSINFO& info, int* index);

// Closes what the slot holds and returns it to its defaults.
void clear_slot(device_slot& slot);

// The search's options: round time-out and quiet-round count. Set without a lock;
// a running search reads the round time-out at every wait.
struct search_options_t {
  std::atomic<int32_t> round_timeout{1000};
  std::atomic<int32_t> quiet_rounds{5};
};
search_options_t& search_options();

}  // namespace devconfig
