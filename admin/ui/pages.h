// Page control with tab sheets.
#pragma once

#include "window.h"

class TPageControl;

// One page. TabVisible hides its tab (the page can still be made active from code).
class TTabSheet : public TWinControl {
public:
  explicit TTabSheet(TComponent* AOwner);
  const char* ClassName() const override { return "TTabSheet"; }
  TPageControl* PageControl() const;
  void SetPageControl(TPageControl* pc);
  bool TabVisible() const { return tab_visible_; }
  void SetTabVisible(bool v);
  // Position among all pages of the page control (hidden tabs included); setting
  // it moves the page (and its tab) there.
  int PageIndex() const;
  void SetPageIndex(int i);

protected:
  void CaptionChanged() override;
  void HandleCreated() override;

private:
  bool tab_visible_ = true;
};

// Tabs over pages. A user's change of page asks OnChanging first (AllowChange =
// false vetoes it), then fires OnChange; changes made from code ask nobody.
class TPageControl : public TWinControl {
public:
  explicit TPageControl(TComponent* AOwner);
  const char* ClassName() const override { return "TPageControl"; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int i) const { return pages_.at(static_cast<size_t>(i)); }
  TTabSheet* ActivePage() const { return active_; }
  void SetActivePage(TTabSheet* p);
  int ActivePageIndex() const;
  void SetActivePageIndex(int i);

  std::function<void(TObject* Sender, bool& AllowChange)> OnChanging;
  TNotifyEvent OnChange;

  RECT AlignRect() const override;
  void InsertControl(TControl* c) override;
  void RemoveControl(TControl* c) override;
  // Internal: tabs changed (a caption or a TabVisible).
  void UpdateTabs();
  // Internal: places the active page and hides the others.
  void LayoutPages();
  void MovePage(TTabSheet* p, int index);

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNNotify(NMHDR* n, LRESULT& result) override;
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;

private:
  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
};
