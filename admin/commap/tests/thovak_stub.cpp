// A stand-in for the port refresh library in the 64-bit test build: FreshPort counts its
// calls in HKCU\Software\Tavrex\Thovak32Stub "FreshPort", so that a test (or another process
// of the test) can see them.
#include <windows.h>

namespace {
const char stub_key[] = "Software\\Tavrex\\Thovak32Stub";
}

extern "C" __declspec(dllexport) DWORD WINAPI FreshPort()
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, stub_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD calls = 0, size = sizeof calls, type = 0;
    if (RegQueryValueExA(key, "FreshPort", nullptr, &type, reinterpret_cast<BYTE*>(&calls), &size) != ERROR_SUCCESS)
        calls = 0;
    ++calls;
    RegSetValueExA(key, "FreshPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&calls), sizeof calls);
    RegCloseKey(key);
    return 1;
}
