/*
 * Wraps common controls: an image list, a toolbar with tool buttons, a container that stacks
 * bands, a status bar with panels, a progress bar, a splitter and a date-time picker. Each
 * windowed control names its window class and styles in CreateParams and pushes stored state to
 * the native control in HandleCreated. Setters store values and resend them when a handle exists,
 * so they work both before and after creation. The toolbar rebuilds every native button from
 * buttons_ on any change, and routes WM_COMMAND and tooltip notifications back to buttons by
 * command id.
 */
#include "bars.h"

#include "actions.h"

#include <algorithm>

// ---------------------------------------------------------------- TImageList

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() {
  if (handle_) ImageList_Destroy(handle_);
}

// Discards the native list with its images; the next Handle creates an empty list of the new size,
// so images added earlier are lost.
void TImageList::SetSize(int w, int h) {
  if (handle_) ImageList_Destroy(handle_);
  handle_ = nullptr;
  width_ = w;
  height_ = h;
}

// Created lazily, with room for 4 images that grows by 4; ui_internal::EnsureInit runs before the
// first creation.
HIMAGELIST TImageList::Handle() {
  if (!handle_) {
    ui_internal::EnsureInit();
    handle_ = ImageList_Create(width_, height_, ILC_COLOR24 | ILC_MASK, 4, 4);
  }
  return handle_;
}

// Reports 0 before the handle exists instead of creating it.
int TImageList::Count() const { return handle_ ? ImageList_GetImageCount(handle_) : 0; }

int TImageList::AddIcon(HICON icon) { return ImageList_AddIcon(Handle(), icon); }

int TImageList::AddMasked(HBITMAP bmp, TColor mask_color) {
  // Pixels of the mask colour become transparent; the TColor is converted to RGB first.
  return ImageList_AddMasked(Handle(), bmp, ColorToRGB(mask_color));
}

void TImageList::Draw(HDC dc, int x, int y, int index) const {
  // Being const, it cannot create the list, so nothing is drawn before a handle exists.
  if (handle_) ImageList_Draw(handle_, index, dc, x, y, ILD_NORMAL);
}

// ---------------------------------------------------------------- TToolButton

TToolButton::TToolButton(TComponent* AOwner) : TControl(AOwner) {
  // Ids run from 0x4000 up to below 0x7FFF, below the range menu items use, and wrap back to
  // 0x4000.
  static UINT next = 0x4000;
  if (next >= 0x7FFF) next = 0x4000;
  command_ = next++;
  width_ = 23;
  height_ = 22;
}

TToolBar* TToolButton::ToolBar() const { return dynamic_cast<TToolBar*>(parent_); }

void TToolButton::Changed() {
  // Any change rebuilds every native button of the bar; a button not on a toolbar only stores the
  // value.
  if (TToolBar* b = ToolBar()) b->UpdateButtons();
}

void TToolButton::SetImageIndex(int i) {
  image_index_ = i;
  Changed();
}

void TToolButton::SetStyle(TToolButtonStyle s) {
  style_ = s;
  Changed();
}

void TToolButton::SetDown(bool d) {
  // Down follows the action's Checked the same way a menu item's Checked does.
  OwnProperty(alChecked, action_ && d == action_->Checked());
  down_ = d;
  Changed();
}

void TToolButton::CaptionChanged() { Changed(); }
void TToolButton::VisibleChanged() { Changed(); }
void TToolButton::EnabledChanged() { Changed(); }

void TToolButton::ActionChanged() {
  TControl::ActionChanged();
  if (action_) {
    // The action's image is taken only when it has one (>= 0); otherwise the button keeps its own.
    if (action_->ImageIndex >= 0) image_index_ = action_->ImageIndex;
    if (!(action_own_ & alChecked)) down_ = action_->Checked();
    Changed();
  }
}

void TToolButton::Click() {
  if (!enabled_) return;
  // A check button without an action toggles itself; with an action, down_ comes from the action's
  // Checked through ActionChanged.
  if (style_ == tbsCheck && !action_) down_ = !down_;
  // With a MenuItem but no OnClick or action, the button drops down that item's children below
  // itself.
  if (MenuItem && !OnClick && !action_) {
    TToolBar* bar = ToolBar();
    POINT pt{left_, top_ + height_};
    if (bar && bar->HandleAllocated()) {
      RECT r{};
      SendMessageA(bar->Handle(), TB_GETRECT, command_, reinterpret_cast<LPARAM>(&r));
      // TB_GETRECT gives the button's rectangle in bar coordinates; its bottom-left corner is
      // converted to screen coordinates for the pop-up.
      pt = {r.left, r.bottom};
      ClientToScreen(bar->Handle(), &pt);
    }
    MenuItem->PopupChildren(pt.x, pt.y, bar ? bar->Handle() : nullptr);
    return;
  }
  TControl::Click();
}

// ---------------------------------------------------------------- TToolBar

TToolBar::TToolBar(TComponent* AOwner) : TWinControl(AOwner) {
  align_ = alTop;
  height_ = 29;
}

void TToolBar::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = TOOLBARCLASSNAMEA;
  // CCS_NORESIZE and CCS_NOPARENTALIGN stop the native bar from sizing itself, leaving layout to
  // align_; AutoSize picks the list style with text beside images.
  p.style = WS_CHILD | WS_CLIPSIBLINGS | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN | TBSTYLE_TOOLTIPS |
            (Flat ? TBSTYLE_FLAT : 0) | (AutoSize ? TBSTYLE_LIST : 0);
  p.exStyle = 0;
}

void TToolBar::HandleCreated() {
  // The toolbar needs TB_BUTTONSTRUCTSIZE before any button is added.
  SendMessageA(handle_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  if (Images) {
    SendMessageA(handle_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images->Handle()));
    // Buttons take their bitmap size from the image list.
    SendMessageA(handle_, TB_SETBITMAPSIZE, 0, MAKELPARAM(Images->Width(), Images->Height()));
  }
  UpdateButtons();
}

void TToolBar::InsertControl(TControl* c) {
  TWinControl::InsertControl(c);
  // Only tool buttons are tracked; other controls remain plain children.
  if (auto* b = dynamic_cast<TToolButton*>(c)) {
    buttons_.push_back(b);
    UpdateButtons();
  }
}

void TToolBar::RemoveControl(TControl* c) {
  TWinControl::RemoveControl(c);
  auto it = std::find(buttons_.begin(), buttons_.end(), c);
  if (it == buttons_.end()) return;
  buttons_.erase(it);
  UpdateButtons();
}

void TToolBar::UpdateButtons() {
  // Before the handle exists nothing happens; HandleCreated rebuilds later.
  if (!handle_) return;
  while (SendMessageA(handle_, TB_BUTTONCOUNT, 0, 0) > 0) SendMessageA(handle_, TB_DELETEBUTTON, 0, 0);
  for (TToolButton* b : buttons_) {
    TBBUTTON tb{};
    tb.idCommand = static_cast<int>(b->Command());
    if (b->Style() == tbsSeparator) {
      tb.fsStyle = BTNS_SEP;
      // For a separator, iBitmap is its width in pixels.
      tb.iBitmap = 8;
    } else {
      // I_IMAGENONE is used when the button has no image or the bar has no image list.
      tb.iBitmap = b->ImageIndex() >= 0 && Images ? b->ImageIndex() : I_IMAGENONE;
      tb.fsStyle = static_cast<BYTE>(b->Style() == tbsCheck ? BTNS_CHECK : b->Style() == tbsDropDown ? BTNS_DROPDOWN : BTNS_BUTTON);
      if (AutoSize) tb.fsStyle |= BTNS_AUTOSIZE | BTNS_SHOWTEXT;
      if (ShowCaptions) tb.iString = reinterpret_cast<INT_PTR>(b->Caption().c_str());
      else tb.iString = -1;
    }
    // A hidden button stays in the bar, flagged TBSTATE_HIDDEN.
    tb.fsState = static_cast<BYTE>((b->Enabled() ? TBSTATE_ENABLED : 0) | (b->Visible() ? 0 : TBSTATE_HIDDEN) |
                                   (b->Down() ? TBSTATE_CHECKED : 0));
    SendMessageA(handle_, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&tb));
  }
  // With AutoSize the bar sizes buttons by their content; otherwise all get ButtonWidth x
  // ButtonHeight and any button whose caption needs more is widened alone.
  if (AutoSize) {
    SendMessageA(handle_, TB_AUTOSIZE, 0, 0);
  } else {
    SendMessageA(handle_, TB_SETBUTTONSIZE, 0, MAKELPARAM(ButtonWidth, ButtonHeight));
    for (TToolButton* b : buttons_) {
      // Example: ButtonWidth 23 and text 40 pixels wide with SM_CXEDGE 2 give need = 40 + 4 + 6 =
      // 50, so that button becomes 50 wide. Separators are never widened.
      const int need = b->Style() == tbsSeparator ? 0 : CaptionWidth(b->Caption());
      if (need <= ButtonWidth) continue;
      TBBUTTONINFOA bi{};
      bi.cbSize = sizeof(bi);
      bi.dwMask = TBIF_SIZE;
      bi.cx = static_cast<WORD>(need);
      SendMessageA(handle_, TB_SETBUTTONINFOA, b->Command(), reinterpret_cast<LPARAM>(&bi));
    }
  }
  InvalidateRect(handle_, nullptr, TRUE);
}

int TToolBar::CaptionWidth(const std::string& caption) const {
  // Returns 0 without a handle, with captions hidden or for an empty caption, so no widening
  // happens.
  if (!handle_ || !ShowCaptions || caption.empty()) return 0;
  HDC dc = GetDC(handle_);
  // Measures in the bar's font; the previous font is selected back before the DC is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(handle_, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  // Measured as the bar draws it (an ampersand marks the underlined letter).
  DrawTextA(dc, caption.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(handle_, dc);
  // The bar keeps an edge on each side of the text, and a pressed button shifts it.
  return r.right + 2 * GetSystemMetrics(SM_CXEDGE) + 6;
}

bool TToolBar::CNNotify(NMHDR* n, LRESULT& result) {
  // Only info-tip requests are handled; other notifications return false for default handling.
  if (n->code != TBN_GETINFOTIPA && n->code != TBN_GETINFOTIPW) return false;
  // The tool tip of a button: its hint, while the application's hints are on.
  auto* tip = reinterpret_cast<NMTBGETINFOTIPA*>(n);
  std::string text;
  // The text stays empty when no button matches or hints are off, giving an empty tip.
  for (TToolButton* b : buttons_)
    if (static_cast<int>(b->Command()) == tip->iItem && Application->ShowHint()) text = b->Hint();
  if (tip->pszText && tip->cchTextMax > 0) {
    if (n->code == TBN_GETINFOTIPA) {
      // lstrcpyn truncates to cchTextMax characters, terminator included.
      lstrcpynA(tip->pszText, text.c_str(), tip->cchTextMax);
    } else {
      // One wide character per byte plus the terminator is enough for the converted hint.
      std::wstring wide(text.size() + 1, L'\0');
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
      lstrcpynW(reinterpret_cast<NMTBGETINFOTIPW*>(n)->pszText, wide.c_str(), tip->cchTextMax);
    }
  }
  result = 0;
  return true;
}

bool TToolBar::CNCommand(WPARAM w, LPARAM) {
  for (TToolButton* b : buttons_)
    if (b->Command() == LOWORD(w)) {
      b->Click();
      return true;
    }
  return true;
}

// ---------------------------------------------------------------- TCoolBar

TCoolBar::TCoolBar(TComponent* AOwner) : TWinControl(AOwner) {
  align_ = alTop;
  height_ = 26;
}

void TCoolBar::InsertControl(TControl* c) {
  TWinControl::InsertControl(c);
  ArrangeBands();
}

// Stacks visible children full width from the top with a 2-pixel gap, then fits the bar's height.
// Example: two 22-pixel bands give y = 48, so the height becomes 48. The guard stops re-entry
// while children are placed; y > 0 keeps the height when no band is visible.
void TCoolBar::ArrangeBands() {
  if (in_realign_) return;
  in_realign_ = true;
  int y = 0, w = ClientWidth();
  for (TControl* c : controls_) {
    if (!c->Visible()) continue;
    c->SetBounds(0, y, w, c->Height());
    y += c->Height() + 2;
  }
  in_realign_ = false;
  if (y != height_ && y > 0) SetHeight(y);
}

LRESULT TCoolBar::WndProc(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SIZE) {
    // Default handling runs first, so the new client width is in effect before the bands are
    // arranged.
    LRESULT r = DefaultProc(msg, w, l);
    ArrangeBands();
    return r;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(handle_, &ps);
    RECT r;
    GetClientRect(handle_, &r);
    // The bar paints its own face and top and bottom edges.
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_BOTTOM | BF_TOP);
    EndPaint(handle_, &ps);
    return 0;
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TStatusBar

void TStatusPanel::SetText(const std::string& s) {
  text_ = s;
  // Any panel change resends all parts and texts.
  if (bar_) bar_->UpdatePanels();
}

void TStatusPanel::SetWidth(int w) {
  width_ = w;
  if (bar_) bar_->UpdatePanels();
}

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
  align_ = alBottom;
  height_ = 19;
}

TStatusBar::~TStatusBar() {
  // The window is destroyed before the panels, which the bar owns and frees.
  DestroyHandle();
  for (TStatusPanel* p : panels_) delete p;
}

void TStatusBar::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = STATUSCLASSNAMEA;
  p.style = WS_CHILD | WS_CLIPSIBLINGS | CCS_NORESIZE | CCS_NOPARENTALIGN | SBARS_SIZEGRIP;
  p.exStyle = 0;
}

void TStatusBar::HandleCreated() { UpdatePanels(); }

TStatusPanel* TStatusBar::AddPanel(int width) {
  auto* p = new TStatusPanel;
  p->bar_ = this;
  p->width_ = width;
  panels_.push_back(p);
  UpdatePanels();
  return p;
}

// Turns widths into right edges, with the last part extending to the bar's edge. Example: widths
// 100, 80, 50 give edges 100, 180, -1, so the last width is ignored. With no panels, one part
// spans the bar.
void TStatusBar::UpdatePanels() {
  if (!handle_) return;
  std::vector<int> edges;
  int x = 0;
  for (size_t i = 0; i < panels_.size(); ++i) {
    x += panels_[i]->width_;
    edges.push_back(i + 1 == panels_.size() ? -1 : x);
  }
  if (edges.empty()) edges.push_back(-1);
  SendMessageA(handle_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  for (size_t i = 0; i < panels_.size(); ++i)
    SendMessageA(handle_, SB_SETTEXTA, i, reinterpret_cast<LPARAM>(panels_[i]->text_.c_str()));
}

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 150;
  height_ = 16;
}

void TProgressBar::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = PROGRESS_CLASSA;
  p.style = WS_CHILD | WS_CLIPSIBLINGS;
  p.exStyle = 0;
}

void TProgressBar::HandleCreated() {
  // PBM_SETRANGE32 takes the low bound in wParam and the high bound in lParam.
  SendMessageA(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
  SendMessageA(handle_, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TProgressBar::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  // Clamps the old position into the new range; example: range 0..100 with position 150 gives 100.
  position_ = std::min(std::max(position_, min_), max_);
  // Reuses HandleCreated to resend both range and position.
  if (handle_) HandleCreated();
}

void TProgressBar::SetPosition(int p) {
  position_ = std::min(std::max(p, min_), max_);
  if (handle_) SendMessageA(handle_, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

// ---------------------------------------------------------------- TSplitter

TSplitter::TSplitter(TComponent* AOwner) : TWinControl(AOwner) {
  align_ = alLeft;
  width_ = 3;
  height_ = 3;
}

// Finds the visible control aligned to the same side whose edge touches the splitter. Example: a
// left splitter at left_ 200 finds the control where Left + Width == 200. Returns nullptr when
// none matches.
TControl* TSplitter::Neighbour() const {
  if (!parent_) return nullptr;
  for (int i = 0; i < parent_->ControlCount(); ++i) {
    TControl* c = parent_->Controls(i);
    if (c == this || !c->Visible() || c->Align() != align_) continue;
    switch (align_) {
      case alLeft: if (c->Left() + c->Width() == left_) return c; break;
      case alRight: if (c->Left() == left_ + width_) return c; break;
      case alTop: if (c->Top() + c->Height() == top_) return c; break;
      case alBottom: if (c->Top() == top_ + height_) return c; break;
      default: break;
    }
  }
  return nullptr;
}

LRESULT TSplitter::WndProc(UINT msg, WPARAM w, LPARAM l) {
  bool horizontal = align_ == alLeft || align_ == alRight;
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(horizontal ? IDC_SIZEWE : IDC_SIZENS)));
      return TRUE;
    case WM_LBUTTONDOWN:
      if (TControl* n = Neighbour()) {
        dragging_ = true;
        // Mouse coordinates are signed shorts in lParam; screen coordinates stay steady while the
        // splitter itself moves as the neighbour resizes.
        start_ = {static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ClientToScreen(handle_, &start_);
        start_size_ = horizontal ? n->Width() : n->Height();
        // Capturing the mouse keeps moves and the release arriving once the pointer leaves the
        // splitter.
        SetCapture(handle_);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (dragging_) {
        TControl* n = Neighbour();
        if (!n) return 0;
        POINT pt{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ClientToScreen(handle_, &pt);
        int d = horizontal ? pt.x - start_.x : pt.y - start_.y;
        // For right and bottom splitters, moving toward the neighbour grows it. Example: alRight,
        // start size 200, dragged 30 pixels left gives d = 30 and size 230.
        if (align_ == alRight || align_ == alBottom) d = -d;
        int size = std::max(start_size_ + d, MinSize);
        if (horizontal) n->SetWidth(size);
        else n->SetHeight(size);
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
      }
      return 0;
    default:
      break;
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TDateTimePicker

TDateTimePicker::TDateTimePicker(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 186;
  height_ = 21;
  color_ = clWindow;
  // The initial value is the current local time.
  GetLocalTime(&value_);
}

void TDateTimePicker::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = DATETIMEPICK_CLASSA;
  // Kind is read only here, when the window's style is chosen.
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | (Kind == dtkTime ? DTS_TIMEFORMAT : DTS_SHORTDATEFORMAT);
  p.exStyle = 0;
}

void TDateTimePicker::HandleCreated() { SendMessageA(handle_, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&value_)); }

SYSTEMTIME TDateTimePicker::DateTime() const {
  SYSTEMTIME t = value_;
  // With a window, the control's current value is read; otherwise the stored one is returned.
  if (handle_) SendMessageA(handle_, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
  return t;
}

void TDateTimePicker::SetDateTime(const SYSTEMTIME& t) {
  value_ = t;
  if (handle_) HandleCreated();
}

bool TDateTimePicker::CNNotify(NMHDR* n, LRESULT& result) {
  if (n->code == static_cast<UINT>(DTN_DATETIMECHANGE)) {
    // Keeps value_ current, so the value survives the window and is reapplied by HandleCreated.
    value_ = DateTime();
    if (OnChange) OnChange(this);
    result = 0;
    return true;
  }
  return false;
}

LRESULT TDateTimePicker::WndProc(UINT msg, WPARAM w, LPARAM l) {
  // The control paints its field in the system's window colour; ours is the Color.
  if (msg == WM_ERASEBKGND) {
    // Returning 1 tells Windows the background is erased, so the field keeps the Color
    // FillBackground paints.
    FillBackground(reinterpret_cast<HDC>(w));
    return 1;
  }
  return TWinControl::WndProc(msg, w, l);
}
