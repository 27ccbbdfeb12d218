// Quorlink.dll entry: readies the library at load and refuses to load when Windows
// Sockets cannot start or the machine lists no local IPv4 address.
#include <devconfig/library.h>
#include <devconfig/result.h>

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!devconfig::no_throw([] { return devconfig::library_start(true); }, 0)) {
        OutputDebugStringA("Quorlink: Windows Sockets did not start or no local IPv4 address is listed;"
                           " the library refuses to load\n");
        return FALSE;
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
      devconfig::library_stop();
      return TRUE;
    default:
      return TRUE;
  }
}
