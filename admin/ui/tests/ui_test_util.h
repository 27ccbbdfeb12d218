// Helpers shared by the layer's window tests.
#pragma once

#include "ui.h"

// A named control owned by `form` and placed in `parent`.
template <class T>
T* Make(TForm* form, TWinControl* parent, const std::string& name, const std::string& caption = "") {
  T* c = new T(form);
  c->Name = name;
  c->SetParent(parent);
  if (!caption.empty()) c->SetCaption(caption);
  return c;
}

// Pumps messages until `done` or the time-out; true when done.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Application->ProcessMessages();
    Sleep(5);
  }
  return true;
}

// Pumps messages for `ms` milliseconds.
inline void Pump(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    Application->ProcessMessages();
    Sleep(5);
  }
}

// Sends the characters of `text` as typed keys.
inline void Type(HWND h, const std::string& text) {
  for (char ch : text) SendMessageA(h, WM_CHAR, static_cast<unsigned char>(ch), 0);
}
