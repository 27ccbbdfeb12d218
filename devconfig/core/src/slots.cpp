/*
 * Keeps a fixed table of kSlotCount device slots. take_slot claims the first free slot under
 * attach_lock and gives it a heap copy of the unit's record; slot_in_use turns an index into a
 * slot that is in use. clear_slot logs out an open session and frees the record, and
 * reset_all_slots frees every record. The search options are one object made on first use.
 */
#include <devconfig/slots.h>

#include <devconfig/session.h>

#include <devconfig/result.h>

#include <mutex>
#include <new>

namespace devconfig {
namespace {

// A slot owns its record, which clear_slot and reset_all_slots delete.
device_slot device_table[kSlotCount];
std::mutex attach_lock;  // makes taking a free slot atomic

// The record pointer is dropped without being freed, so callers delete it first.
void reset_slot(device_slot& slot) { slot = device_slot{}; }

}  // namespace

device_slot* slot_in_use(int index) {
  // An index out of range or a free slot gives nullptr.
  if (index < 0 || index >= kSlotCount) return nullptr;
  device_slot& slot = device_table[index];
  return slot.in_use ? &slot : nullptr;
}

void reset_all_slots() {
  std::lock_guard<std::mutex> hold(attach_lock);
  for (device_slot& slot : device_table) {
    delete slot.record;
    reset_slot(slot);
  }
}

// A failed allocation returns kNoMemory and leaves the slot free; when every slot is in use the
// result is kNoSlot.
int take_slot(const DSINFO& info, int* index) {
  std::lock_guard<std::mutex> hold(attach_lock);
  for (int i = 0; i < kSlotCount; ++i) {
    device_slot& slot = device_table[i];
    if (slot.in_use) continue;
    DSINFO* copy = new (std::nothrow) DSINFO(info);
    if (!copy) return kNoMemory;
    slot.record = copy;
    slot.in_use = 1;
    *index = i;
    return kOk;
  }
  return kNoSlot;
}

void clear_slot(device_slot& slot) {
  // An open session is logged out first, as dsc_Logout does it.
  if (slot.session_socket != INVALID_SOCKET) {
    // session_logout reads the record, so without one the socket is closed directly.
    if (slot.record) session_logout(slot);
    else closesocket(slot.session_socket);
  }
  delete slot.record;
  std::lock_guard<std::mutex> hold(attach_lock);
  reset_slot(slot);
}

search_options_t& search_options() {
  // Constructed on the first call; every later call returns the same object.
  static search_options_t options;
  return options;
}

}  // namespace devconfig
