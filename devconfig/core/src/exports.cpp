// The dsc_* frame, search and route functions. The shipped DLL exports them from its
// definition file; the port libraries link them from this static library.
#include <quorlink.h>

#include <devconfig/dispatch.h>
#include <devconfig/library.h>
#include <devconfig/result.h>
#include <devconfig/route_aid.h>
#include <devconfig/search.h>
#include <devconfig/slots.h>

#include <cstring>

using namespace devconfig;

extern "C" {

// This start does not check addresses, so it does not fail for lack of a local IPv4 address; the
// result is library_start's 1 or 0.
int QUORLINK_CALL dsc_init(void) { return library_start(false); }

void QUORLINK_CALL dsc_end(void) { library_stop(); }

// A negative argument leaves that option as it is. The result is the quiet-round argument as
// given, not a status: (-1, 3) keeps the round time-out, sets 3 quiet rounds and returns 3.
int QUORLINK_CALL dsc_SetSearchOpt(int round_timeout_ms, int quiet_rounds) {
  if (round_timeout_ms >= 0) search_options().round_timeout = round_timeout_ms;
  if (quiet_rounds >= 0) search_options().quiet_rounds = quiet_rounds;
  return quiet_rounds;
}

// Negative values keep the slot's current setting; a free slot or an index outside 0..511 gives
// DSC_ERR_BADARG.
int QUORLINK_CALL dsc_LibSetTimeout(int index, int reply_timeout_ms, int tries) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  if (reply_timeout_ms >= 0) slot->parameters.reply_timeout = reply_timeout_ms;
  if (tries >= 0) slot->parameters.tries = tries;
  return DSC_OK;
}

int QUORLINK_CALL dsc_LibSetProc(int index, progress_callback proc, DSC_CONTEXT context) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  slot->parameters.callback = proc;
  slot->parameters.context = context;
  return DSC_OK;
}

// Unlike the other setters, this one stores any value, a negative one too.
int QUORLINK_CALL dsc_LibSetUpgTimeout(int index, int timeout_ms) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  slot->parameters.long_timeout = timeout_ms;
  return DSC_OK;
}

int QUORLINK_CALL dsc_set_quorlink_password_old(int index, const char* password) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !password) return DSC_ERR_BADARG;
  // At most 16 characters; reading stops at the first NUL and never goes further.
  std::memset(slot->password, 0, sizeof slot->password);
  for (int i = 0; i < 16 && password[i]; ++i) slot->password[i] = password[i];
  return DSC_OK;
}

int QUORLINK_CALL dsc_Attach(const DSINFO* info, int* index) {
  if (!info || !index) return DSC_ERR_BADARG;
  // On failure *index tells the cause: -2 when every slot is taken, -1 when the record could not
  // be copied.
  const int rc = take_slot(*info, index);
  if (rc == kNoSlot) {
    *index = -2;
    return DSC_ERR_TABLE_FULL;
  }
  if (rc == kNoMemory) {
    *index = -1;
    return DSC_ERR_NO_MEMORY;
  }
  return DSC_OK;
}

int QUORLINK_CALL dsc_Detach(int index) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  clear_slot(*slot);
  return DSC_OK;
}

int QUORLINK_CALL dsc_GetDSINFO(int index, DSINFO* info) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !info) return DSC_ERR_BADARG;
  // The slot holds the caller's record while command 1 runs. On failure the earlier record is put
  // back and *info is left unchanged; on success both receive the record that the reply filled in
  // or checked.
  const DSINFO saved = *slot->record;
  *slot->record = *info;
  DSINFO working = *info;
  const int rc = udp_dispatch(1, &working, 0, nullptr, slot->parameters);
  if (rc != kOk) {
    *slot->record = saved;
    return map_result(rc);
  }
  *info = working;
  *slot->record = working;
  return DSC_OK;
}

int QUORLINK_CALL dsc_UpdateDSINFO(int index, const DSINFO* info) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !info) return DSC_ERR_BADARG;
  // The record cannot be replaced while a session is open on the slot.
  if (slot->session_socket != INVALID_SOCKET) return DSC_ERR_FAIL;
  *slot->record = *info;
  return DSC_OK;
}

int QUORLINK_CALL dsc_EnumSearch(uint32_t target, search_callback callback) {
  if (!callback) return DSC_ERR_BADARG;
  // Without a result array, any count of found units, 0 included, is DSC_OK.
  const int rc = run_search(target, callback, nullptr, 0);
  return rc >= 0 ? DSC_OK : map_result(rc);
}

int QUORLINK_CALL dsc_EnumSearch_ex(uint32_t target, search_callback callback, DSINFO* found, int capacity) {
  // Here a search that finds no unit gives DSC_ERR_FAIL; a count of 2 or more passes through
  // map_result unchanged and is the result.
  if (found && capacity <= 0) return DSC_ERR_BADARG;
  const int rc = run_search(target, callback, found, capacity);
  if (rc == 0) return DSC_ERR_FAIL;
  return map_result(rc);
}

// The route helpers change nothing when they run out of memory (result 0).
int QUORLINK_CALL DoSetIpNetEntry(uint32_t unit_ip, const uint8_t* mac, uint32_t local_ip) {
  return no_throw([&] { return set_ip_net_entry(unit_ip, mac, local_ip); }, 0);
}

int QUORLINK_CALL DoDeleteIpNetEntry(uint32_t unit_ip, uint32_t local_ip, const uint8_t* mac) {
  return no_throw([&] { return delete_ip_net_entry(unit_ip, local_ip, mac); }, 0);
}

// The fifth argument is ignored.
int QUORLINK_CALL DoSetIpForwardEntry(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local_ip,
                                      uint32_t /*unused*/) {
  return no_throw([&] { return set_ip_forward_entry(destination, mask, next_hop, local_ip); }, 0);
}

int QUORLINK_CALL DoDeleteIpForwardEntry(uint32_t destination) {
  return no_throw([&] { return delete_ip_forward_entry(destination); }, 0);
}

}  // extern "C"
