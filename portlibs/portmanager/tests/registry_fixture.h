// Writes the sibling drivers' registry layouts into the test process's registry and
// removes them again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class RegistryFixture {
 public:
  ~RegistryFixture() {
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) delete_tree(HKEY_LOCAL_MACHINE, *it);
  }
  static void delete_tree(HKEY parent, const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    wchar_t name[256];
    DWORD len = 256;
    while (RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      delete_tree(k, name);
      len = 256;
    }
    RegCloseKey(k);
    RegDeleteKeyW(parent, path.c_str());
  }
  // Creates the key (and the subtree root to delete at the end).
  HKEY key(const std::wstring& path) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    remember(path);
    return k;
  }
  void dword(const std::wstring& path, const wchar_t* name, uint32_t value) {
    HKEY k = key(path);
    DWORD v = value;
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
  }
  void binary(const std::wstring& path, const wchar_t* name, std::vector<uint8_t> bytes) {
    bytes.resize(16);
    HKEY k = key(path);
    RegSetValueExW(k, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(k);
  }
  void text(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY k = key(path);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  // A unit address as the drivers store it: a number (10.77.1.2 is 0x0A4D0102).
  static uint32_t stored(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
  }

 private:
  // The driver's Parameters key (or the class key) is the root to delete.
  void remember(const std::wstring& path) {
    size_t at = path.find(L"\\Parameters");
    std::wstring root = at == std::wstring::npos ? path : path.substr(0, at + 11);
    if (path.find(L"Control\\Class\\") != std::wstring::npos) root = path.substr(0, path.find(L'}') + 1);
    for (const std::wstring& r : roots_)
      if (r == root) return;
    roots_.push_back(root);
  }
  std::vector<std::wstring> roots_;
};
