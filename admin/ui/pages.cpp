/*
 * Keeps a native tab control's tabs and its child page windows in step. Tab sheets added as
 * children are recorded in pages_ in insertion order, and the first one added becomes active. Each
 * change to the page list, a caption, a TabVisible flag or the order goes through UpdateTabs.
 * UpdateTabs rebuilds every native tab from pages_, skipping hidden ones, selects the active
 * page's tab and calls LayoutPages, which fits the active page into the display area and hides the
 * others. Each native tab stores its sheet pointer in lParam, so a user's tab choice maps back to
 * a sheet even when some tabs are hidden. Nothing native happens before the handle exists; the
 * HandleCreated overrides catch up afterwards.
 */
#include "pages.h"

#include <algorithm>

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {}

// A sheet whose parent is not a page control has none, so the setters below do nothing for it.
TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(parent_); }

void TTabSheet::SetPageControl(TPageControl* pc) { SetParent(pc); }

void TTabSheet::SetTabVisible(bool v) {
  // Returning on an unchanged value avoids rebuilding every tab for nothing.
  if (v == tab_visible_) return;
  tab_visible_ = v;
  if (TPageControl* pc = PageControl()) pc->UpdateTabs();
}

// A linear search through all pages, hidden ones included. With Basic, Network (tab hidden) and
// Password, Password is page 2 although its tab is number 1.
int TTabSheet::PageIndex() const {
  TPageControl* pc = PageControl();
  if (!pc) return -1;
  for (int i = 0; i < pc->PageCount(); ++i)
    if (pc->Pages(i) == this) return i;
  return -1;
}

void TTabSheet::SetPageIndex(int i) {
  if (TPageControl* pc = PageControl()) pc->MovePage(this, i);
}

void TTabSheet::HandleCreated() {
  // A new page window must not show until its page control places it.
  if (TPageControl* pc = PageControl()) pc->LayoutPages();
}

void TTabSheet::CaptionChanged() {
  if (TPageControl* pc = PageControl()) pc->UpdateTabs();
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  // The control's default size before any SetBounds or alignment.
  width_ = 289;
  height_ = 193;
}

void TPageControl::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  // WS_CLIPCHILDREN keeps the tab control from painting over its pages. WS_EX_CONTROLPARENT lets
  // dialog keyboard navigation step into the controls on the pages.
  p.cls = WC_TABCONTROLA;
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
  p.exStyle = WS_EX_CONTROLPARENT;
}

// UpdateTabs returns early while there is no handle, so tabs for pages added before creation are
// inserted here.
void TPageControl::HandleCreated() { UpdateTabs(); }

void TPageControl::InsertControl(TControl* c) {
  TWinControl::InsertControl(c);
  // Only tab sheets become pages; other children stay plain children. The first sheet added
  // becomes active when none is.
  if (auto* sheet = dynamic_cast<TTabSheet*>(c)) {
    pages_.push_back(sheet);
    if (!active_) active_ = sheet;
    UpdateTabs();
  }
}

void TPageControl::RemoveControl(TControl* c) {
  TWinControl::RemoveControl(c);
  auto it = std::find(pages_.begin(), pages_.end(), c);
  if (it == pages_.end()) return;
  pages_.erase(it);
  // When the active page leaves, the first remaining page takes over, or none if the list is now
  // empty.
  if (active_ == c) active_ = pages_.empty() ? nullptr : pages_.front();
  UpdateTabs();
}

void TPageControl::MovePage(TTabSheet* p, int index) {
  auto it = std::find(pages_.begin(), pages_.end(), p);
  if (it == pages_.end()) return;
  pages_.erase(it);
  // The clamp is applied after the erase, so any index past the end puts the page last. With 3
  // pages, moving page 0 to index 10 clamps to 2, the last slot.
  index = std::max(0, std::min(index, static_cast<int>(pages_.size())));
  pages_.insert(pages_.begin() + index, p);
  UpdateTabs();
}

RECT TPageControl::AlignRect() const {
  RECT r = TWinControl::AlignRect();
  // TCM_ADJUSTRECT with FALSE shrinks the client rectangle to the display area below the tabs.
  // Without a handle the whole rectangle is returned.
  if (handle_) SendMessageA(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  return r;
}

void TPageControl::UpdateTabs() {
  if (!handle_) return;
  // All tabs are rebuilt, so n counts only visible pages and the native tab index can differ from
  // the page index. If the active page's tab is hidden, sel stays -1, yet LayoutPages still shows
  // that page.
  SendMessageA(handle_, TCM_DELETEALLITEMS, 0, 0);
  int n = 0, sel = -1;
  for (TTabSheet* p : pages_) {
    if (!p->TabVisible()) continue;
    TCITEMA item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    // The pointer into the caption is only used during the synchronous SendMessageA call.
    item.pszText = const_cast<char*>(p->Caption().c_str());
    item.lParam = reinterpret_cast<LPARAM>(p);
    SendMessageA(handle_, TCM_INSERTITEMA, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&item));
    if (p == active_) sel = n;
    ++n;
  }
  SendMessageA(handle_, TCM_SETCURSEL, static_cast<WPARAM>(sel), 0);
  LayoutPages();
}

void TPageControl::LayoutPages() {
  if (!handle_) return;
  RECT r = AlignRect();
  for (TTabSheet* p : pages_) {
    // Pages without a window are skipped; their own HandleCreated calls back here once they have
    // one.
    if (!p->HandleAllocated()) continue;
    if (p == active_) {
      p->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
      // SW_SHOWNA shows the page without activating it.
      ShowWindow(p->Handle(), SW_SHOWNA);
    } else {
      ShowWindow(p->Handle(), SW_HIDE);
    }
  }
}

void TPageControl::SetActivePage(TTabSheet* p) {
  // A sheet of another page control is ignored. A nullptr is accepted and leaves no page active.
  if (p && p->PageControl() != this) return;
  active_ = p;
  UpdateTabs();
}

int TPageControl::ActivePageIndex() const { return active_ ? active_->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int i) {
  // An out-of-range index, -1 included, selects nullptr and so leaves no page active.
  SetActivePage(i >= 0 && i < PageCount() ? pages_[static_cast<size_t>(i)] : nullptr);
}

bool TPageControl::CNNotify(NMHDR* n, LRESULT& result) {
  if (n->code == static_cast<UINT>(TCN_SELCHANGING)) {
    bool allow = true;
    if (OnChanging) OnChanging(this, allow);
    // For TCN_SELCHANGING a TRUE result cancels the user's change, so a veto leaves both the tab
    // and active_ unchanged.
    result = allow ? FALSE : TRUE;
    return true;
  }
  if (n->code == static_cast<UINT>(TCN_SELCHANGE)) {
    // The native selection is a tab index, not a page index, so the sheet is read back from the
    // tab's lParam.
    int sel = static_cast<int>(SendMessageA(handle_, TCM_GETCURSEL, 0, 0));
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    if (sel >= 0 && SendMessageA(handle_, TCM_GETITEMA, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&item))) {
      active_ = reinterpret_cast<TTabSheet*>(item.lParam);
      LayoutPages();
    }
    if (OnChange) OnChange(this);
    return true;
  }
  return false;
}

LRESULT TPageControl::WndProc(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SIZE) {
    // Default processing runs first so that the tab control has its new size before AlignRect
    // measures it.
    LRESULT r = DefaultProc(msg, w, l);
    LayoutPages();
    return r;
  }
  return TWinControl::WndProc(msg, w, l);
}
