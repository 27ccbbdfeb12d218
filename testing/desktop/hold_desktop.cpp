// Holds the window station's default desktop open: Wine closes its desktop process
// about a second after the last GUI process leaves, and a test that starts in that
// moment cannot create windows. The test runner starts this once, before the tests,
// with its output detached, and ends it with the wineserver.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  GetDesktopWindow();
  HWND hidden = CreateWindowExA(0, "STATIC", "hold_desktop", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, instance, nullptr);
  if (!hidden) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
