// Oskarel's entry routine: starts the core and builds the COM port map at load.
#include "oskarel.h"
#include "portmanager.h"
#include "unit_core.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  using namespace portmanager;
  if (reason == DLL_PROCESS_ATTACH) {
    set_unit_ops(core_unit_ops());
    if (!unit_ops().start()) return FALSE;
    set_started(true);
    build_port_map(port_map(), current_windows_family(), setupapi_present_ports);
  } else if (reason == DLL_PROCESS_DETACH) {
    unit_ops().stop();
    set_started(false);
  }
  return TRUE;
}
