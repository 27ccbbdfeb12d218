/*
 * Reads back the FreshPort call count that the port refresh library records under HKCU, and clears
 * it by deleting the whole key; a missing key or value reads as zero calls.
 */
#pragma once
// What the stand-in port refresh library (thovak_stub.cpp) recorded.

#include <windows.h>

namespace commap_test {

inline DWORD fresh_port_calls()
{
    HKEY key;
    DWORD calls = 0, size = sizeof calls;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tavrex\\Thovak32Stub", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExA(key, "FreshPort", nullptr, nullptr, reinterpret_cast<BYTE*>(&calls), &size) != ERROR_SUCCESS)
        calls = 0;
    RegCloseKey(key);
    return calls;
}

inline void clear_fresh_port_calls() { RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tavrex\\Thovak32Stub"); }

}  // namespace commap_test
