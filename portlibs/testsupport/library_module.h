// Loads a library DLL of this build in a test, as an outside program would.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

// The build's path of a DLL (a Unix path, as CMake gives it) as Wine sees it.
inline std::wstring windows_path(const char* unix_path) {
  std::wstring w = L"Z:";
  for (const char* p = unix_path; *p; ++p) w += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return w;
}

inline HMODULE load_library(const char* unix_path) { return LoadLibraryW(windows_path(unix_path).c_str()); }

// An export by ordinal, as a function pointer of type F (null when there is none).
template <typename F>
F export_at(HMODULE dll, int ordinal) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

}  // namespace testsupport
