/*
 * Runs a Win32 timer on a hidden message-only window; each setter stores its value and re-arms
 * timer 1 through UpdateTimer, and Proc maps WM_TIMER back to its TTimer to call OnTimer.
 */
#include "timer.h"

namespace {
const char kTimerClass[] = "TavrexUiTimer";
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  // The window class is registered once, on the first timer made.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TTimer::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kTimerClass;
    RegisterClassA(&wc);
    registered = true;
  }
  window_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
  // Proc finds the object through this user data.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTimer::~TTimer() {
  if (running_) KillTimer(window_, 1);
  DestroyWindow(window_);
}

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  UpdateTimer();
}

void TTimer::SetEnabled(bool e) {
  enabled_ = e;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (running_) KillTimer(window_, 1);
  running_ = false;
  // Running stays false when SetTimer fails.
  if (interval_ != 0 && enabled_) running_ = SetTimer(window_, 1, interval_, nullptr) != 0;
}

LRESULT CALLBACK TTimer::Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_TIMER) {
    auto* t = reinterpret_cast<TTimer*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (t && t->running_ && t->OnTimer) t->OnTimer(t);
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}
