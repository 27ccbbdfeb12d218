/* The loader's entry routine: the thunk connects on attach and disconnects on
   detach. A failed connection on attach (Thovak16 missing or built with
   another check value) makes the load fail, so FreshPort is never reached
   without a partner. */
#include "thovak32.h"

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  return ThunkConnect32(&thk_ThunkData32, "thk_ThunkData16", "Thovak16.DLL", "Thovak32.DLL",
                        instance, reason)
             ? TRUE
             : FALSE;
}
