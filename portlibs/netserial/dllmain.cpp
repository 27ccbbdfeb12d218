// Vantrel's entry routine: the library starts when it is loaded and stops when unloaded.
#include "netserial.h"
#include "unit_core.h"
#include "vantrel.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    netserial::set_unit_services(netserial::core_unit_services());
    osio_init();
  } else if (reason == DLL_PROCESS_DETACH) {
    // reserved is set when the process ends: its other threads are gone already.
    netserial::end_library(true, reserved != nullptr);
  }
  return TRUE;
}
