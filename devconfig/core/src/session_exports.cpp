// The session exports: login and logout of an attached unit.
#include <quorlink.h>

#include <devconfig/result.h>
#include <devconfig/session.h>
#include <devconfig/slots.h>

using namespace devconfig;

extern "C" {

int QUORLINK_CALL dsc_Login(int index, const char* password) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  return no_throw([&] { return session_login(*slot, password); }, map_result(kNoMemory));
}

int QUORLINK_CALL dsc_Logout(int index) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  return no_throw([&] { return session_logout(*slot); }, map_result(kNoMemory));
}

}  // extern "C"
