// A timer on the user-interface thread.
#pragma once

#include "window.h"

// Fires OnTimer every Interval ms while Enabled. Writing Interval or Enabled
// restarts the countdown; Interval 0 stops the timer (Enabled keeps its value).
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  const char* ClassName() const override { return "TTimer"; }
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  // True while a countdown is running (enabled and interval not 0).
  bool Running() const { return running_; }
  TNotifyEvent OnTimer;

private:
  void UpdateTimer();
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l);
  HWND window_ = nullptr;
  unsigned interval_ = 1000;
  bool enabled_ = true;
  bool running_ = false;
};
