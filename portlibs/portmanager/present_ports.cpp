// Present devices of the Ports setup class, through Setup API.
#include <windows.h>
#include <setupapi.h>
#include <devguid.h>

#include "portmap.h"

namespace portmanager {

// Builds a Setup API list of present Ports-class devices and walks it by index until enumeration
// fails. For each device it reads the hardware IDs into a zero-filled buffer, telling the call the
// buffer is two characters short so a double null always ends the text. It then opens the device
// key for reading. A device failing either step is skipped. The caller closes each returned key.
// The function returns false only when the class list cannot be built.
bool setupapi_present_ports(std::vector<PresentPort>* out) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    wchar_t ids[1024] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                           sizeof ids - 2 * sizeof(wchar_t), nullptr))
      continue;
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    out->push_back({ids, key});
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

}  // namespace portmanager
