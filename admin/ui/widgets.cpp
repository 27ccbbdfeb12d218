/*
 * Wraps the standard Win32 STATIC, BUTTON, EDIT, COMBOBOX and LISTBOX windows as TWinControl
 * subclasses, with TPanel painting its own face. Each control names its window class and styles in
 * CreateParams, sends state stored before the window existed in HandleCreated, and turns the
 * notification codes reaching CNCommand into its fields and events. While a control has no window
 * its members hold the values; once it has one, reads and writes go to the window. Combo and list
 * boxes mirror each line change of their item lists into the box.
 */
#include "widgets.h"

#include <algorithm>

namespace {
// The buffer has room for the terminator GetWindowTextA writes, then is cut back to the text; an
// empty window gives an empty string.
std::string WindowText(HWND h) {
  int n = GetWindowTextLengthA(h);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(h, &s[0], n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}
}  // namespace

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 65;
  height_ = 13;
  color_ = clBtnFace;
}

void TLabel::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "STATIC";
  // SS_NOTIFY is what makes the static send the STN_CLICKED and STN_DBLCLK codes that CNCommand
  // handles.
  p.style = WS_CHILD | WS_CLIPSIBLINGS | SS_NOTIFY |
            (Alignment == taCenter ? SS_CENTER : Alignment == taRightJustify ? SS_RIGHT : SS_LEFT);
  p.exStyle = 0;
}

bool TLabel::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == STN_CLICKED) Click();
  else if (HIWORD(w) == STN_DBLCLK && OnDblClick) OnDblClick(this);
  return true;
}

HBRUSH TLabel::CtlColor(HDC dc) {
  // Labels take the colour of what they sit on.
  if (parent_) color_ = parent_->Color();
  return TWinControl::CtlColor(dc);
}

// ---------------------------------------------------------------- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {}

void TButton::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "BUTTON";
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | (Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  p.exStyle = 0;
}

bool TButton::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == BN_CLICKED) Click();
  return true;
}

void TButton::Click() {
  // The form's modal result is set before OnClick runs.
  if (ModalResult != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(ModalResult);
  TWinControl::Click();
}

void TBitBtn::SetKind(TBitBtnKind k) {
  kind_ = k;
  struct KindInfo { const char* caption; int result; bool def, cancel; };
  // Rows follow the declared order of TBitBtnKind, since the kind indexes the table: bkCancel (2)
  // gives the caption "Cancel", mrCancel and the cancel role, so a new kind needs its row at the
  // same place.
  static const KindInfo info[] = {
      {"", mrNone, false, false},         {"OK", mrOk, true, false},
      {"Cancel", mrCancel, false, true},  {"&Help", mrNone, false, false},
      {"&Yes", mrYes, true, false},       {"&No", mrNo, false, true},
      {"&Close", mrNone, false, false},   {"Abort", mrAbort, false, true},
      {"&Retry", mrRetry, false, false},  {"&Ignore", mrIgnore, false, false},
      {"&All", 8, false, false},
  };
  const KindInfo& i = info[k];
  // A custom kind keeps its caption and roles; other kinds overwrite ModalResult, Default and
  // Cancel but keep a caption already set.
  if (k != bkCustom) {
    if (caption_.empty()) SetCaption(i.caption);
    ModalResult = i.result;
    Default = i.def;
    Cancel = i.cancel;
  }
}

void TBitBtn::Click() {
  // A Close button skips TButton::Click, so it closes its form without setting a modal result.
  if (kind_ == bkClose) {
    TWinControl::Click();
    if (TForm* f = ParentForm()) f->Close();
    return;
  }
  TButton::Click();
}

// ---------------------------------------------------------------- check marks

TButtonControl::TButtonControl(TComponent* AOwner, DWORD button_style)
    : TWinControl(AOwner), button_style_(button_style) {
  height_ = 17;
}

void TButtonControl::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "BUTTON";
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | button_style_;
  p.exStyle = 0;
}

void TButtonControl::HandleCreated() {
  // Sends the mark stored before the window existed; a disabled control's window text also needs
  // its trailing blank.
  StoreChecked(checked_);
  if (!enabled_) CaptionChanged();
}

// A disabled label is painted into a picture exactly as wide as its measured text, and on
// some systems a last glyph whose ink reaches past its advance (the final period of "Play
// warning music for new event.") falls off that picture. A blank after the text takes the
// cut; Caption() stays as it was set, and an enabled button shows the caption alone.
std::string TButtonControl::WindowCaption() const {
  return enabled_ || caption_.empty() ? caption_ : caption_ + " ";
}

void TButtonControl::CaptionChanged() {
  if (handle_) SetWindowTextA(handle_, WindowCaption().c_str());
}

void TButtonControl::EnabledChanged() {
  CaptionChanged();
  TWinControl::EnabledChanged();
}

bool TButtonControl::StoreChecked(bool c) {
  // The mark is sent even when checked_ already matches, so the window ends up showing the stored
  // state; only a real change returns true, which callers use to fire OnClick once.
  if (handle_) SendMessageA(handle_, BM_SETCHECK, c ? BST_CHECKED : BST_UNCHECKED, 0);
  if (c == checked_) return false;
  checked_ = c;
  return true;
}

TCheckBox::TCheckBox(TComponent* AOwner) : TButtonControl(AOwner, BS_AUTOCHECKBOX) { width_ = 97; }

void TCheckBox::SetChecked(bool c) {
  if (StoreChecked(c)) Click();
}

bool TCheckBox::CNCommand(WPARAM w, LPARAM) {
  // BS_AUTOCHECKBOX has already toggled the mark, so the new state is read back.
  if (HIWORD(w) == BN_CLICKED) SetChecked(SendMessageA(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED);
  return true;
}

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner, BS_RADIOBUTTON) { width_ = 113; }

void TRadioButton::SetChecked(bool c) {
  // Unchecking, or checking an already checked button, touches no siblings and fires no OnClick.
  if (!StoreChecked(c) || !c) return;
  // Each sibling gets SetChecked(false), which returns at the first check, so the loop does not
  // recurse; OnClick fires after the group is settled.
  if (parent_)
    for (int i = 0; i < parent_->ControlCount(); ++i)
      if (auto* r = dynamic_cast<TRadioButton*>(parent_->Controls(i)); r && r != this) r->SetChecked(false);
  Click();
}

bool TRadioButton::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == BN_CLICKED) SetChecked(true);
  return true;
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 185;
  height_ = 105;
}

void TGroupBox::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "BUTTON";
  p.style = WS_CHILD | WS_CLIPSIBLINGS | BS_GROUPBOX;
  p.exStyle = WS_EX_CONTROLPARENT;
}

RECT TGroupBox::AlignRect() const {
  // Aligned children keep 16 pixels free at the top and 2 on each other side: a 185 by 105
  // rectangle becomes 181 by 87.
  RECT r = TWinControl::AlignRect();
  r.top += 16;
  r.left += 2;
  r.right -= 2;
  r.bottom -= 2;
  return r;
}

LRESULT TGroupBox::WndProc(UINT msg, WPARAM w, LPARAM l) {
  // A group box answers hit tests as transparent; its children must still get the mouse.
  if (msg == WM_NCHITTEST) return HTCLIENT;
  // The button class leaves the inside of a group box unpainted; fill it, or the
  // controls placed in the group stand on whatever was on the screen before.
  if (msg == WM_ERASEBKGND) {
    FillBackground(reinterpret_cast<HDC>(w));
    return 1;
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 185;
  height_ = 41;
}

RECT TPanel::AlignRect() const {
  RECT r = TWinControl::AlignRect();
  if (bevel_ != bvNone) InflateRect(&r, -1, -1);
  return r;
}

// The caption is drawn in WM_PAINT and the base class is not called, so a repaint is all a change
// needs.
void TPanel::CaptionChanged() { Invalidate(); }

LRESULT TPanel::WndProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      // The background is filled here and WM_ERASEBKGND is swallowed below, so it is painted once
      // per paint.
      FillBackground(dc);
      RECT r;
      GetClientRect(handle_, &r);
      if (bevel_ != bvNone) DrawEdge(dc, &r, bevel_ == bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
      if (!caption_.empty()) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ColorToRGB(font_.Color()));
        HGDIOBJ old = SelectObject(dc, font_.Handle());
        UINT align = Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
        // Text stays 4 pixels from the side edges, on a single line centred vertically.
        InflateRect(&r, -4, 0);
        DrawTextA(dc, caption_.c_str(), -1, &r, align | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
      }
      EndPaint(handle_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      // Centred or right-aligned text moves with the width, so a resize repaints everything.
      Invalidate();
      break;
    case WM_LBUTTONDOWN:
      Click();
      break;
    default:
      break;
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 121;
  height_ = 21;
  color_ = clWindow;
}

void TEdit::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "EDIT";
  // EditStyle is virtual, so TMemo adds its multi-line styles through this same CreateParams.
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | EditStyle();
  p.exStyle = WS_EX_CLIENTEDGE;
}

void TEdit::HandleCreated() {
  // Zero values are the defaults and are not sent.
  if (max_length_) SendMessageA(handle_, EM_LIMITTEXT, static_cast<WPARAM>(max_length_), 0);
  if (password_char_) SendMessageA(handle_, EM_SETPASSWORDCHAR, static_cast<unsigned char>(password_char_), 0);
  if (read_only_) SendMessageA(handle_, EM_SETREADONLY, TRUE, 0);
}

std::string TEdit::Text() const { return handle_ ? WindowText(handle_) : caption_; }

void TEdit::SetMaxLength(int n) {
  max_length_ = n;
  if (handle_) SendMessageA(handle_, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
}

void TEdit::SetPasswordChar(char c) {
  password_char_ = c;
  if (handle_) {
    SendMessageA(handle_, EM_SETPASSWORDCHAR, static_cast<unsigned char>(c), 0);
    InvalidateRect(handle_, nullptr, TRUE);
  }
}

void TEdit::SetReadOnly(bool r) {
  read_only_ = r;
  if (handle_) SendMessageA(handle_, EM_SETREADONLY, r, 0);
}

void TEdit::SelectAll() {
  if (handle_) SendMessageA(handle_, EM_SETSEL, 0, -1);
}

void TEdit::CaptionChanged() {
  // While syncing_ is set, CNCommand raises OnChange even though caption_ already equals the
  // window text; without the flag a change from code would look like no change.
  syncing_ = true;
  TWinControl::CaptionChanged();  // the window's EN_CHANGE fires OnChange
  syncing_ = false;
  if (!handle_ && OnChange) OnChange(this);
}

bool TEdit::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == EN_CHANGE) {
    // Some edits report a change for keys they refused; only real changes count.
    std::string now = WindowText(handle_);
    // Example: caption_ "abc" and a refused key leaves "abc", so nothing fires; typing "d" gives
    // "abcd", which is stored and fires OnChange.
    if (now == caption_ && !syncing_) return true;
    caption_ = now;
    if (OnChange) OnChange(this);
  }
  return true;
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* AOwner) : TEdit(AOwner) {
  width_ = 185;
  height_ = 89;
  // Lines edited from code are joined and written back as the caption; syncing_ keeps
  // CaptionChanged from splitting it into lines_ again.
  lines_.OnChange = [this](TObject*) {
    // Changes that CaptionChanged and CNCommand make to lines_ arrive here with syncing_ set.
    if (syncing_) return;
    syncing_ = true;
    std::string t = lines_.Text();
    if (t.size() >= 2) t.resize(t.size() - 2);  // no line break after the last line
    SetCaption(t);
    syncing_ = false;
  };
}

DWORD TMemo::EditStyle() const {
  DWORD s = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
  if (!WordWrap) s |= ES_AUTOHSCROLL;
  if (ScrollBars == ssVertical || ScrollBars == ssBoth) s |= WS_VSCROLL;
  if (ScrollBars == ssHorizontal || ScrollBars == ssBoth) s |= WS_HSCROLL;
  return s;
}

void TMemo::CaptionChanged() {
  // Written directly, not through TEdit::CaptionChanged, so this path raises no OnChange of its
  // own.
  if (handle_) SetWindowTextA(handle_, caption_.c_str());
  if (!syncing_) {
    syncing_ = true;
    lines_.SetText(caption_);
    syncing_ = false;
  }
}

bool TMemo::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == EN_CHANGE && !syncing_) {
    caption_ = WindowText(handle_);
    syncing_ = true;
    // syncing_ keeps the Lines handler from writing this text back as the caption.
    lines_.SetText(caption_);
    syncing_ = false;
    if (OnChange) OnChange(this);
  }
  return true;
}

// ---------------------------------------------------------------- TComboBox

namespace {
// The messages of a combo box or a list box for its lines (the same, under other names).
struct LineMessages {
  UINT insert, remove, reset;
};

// Puts one change of the list into the box; false for a change that needs a refill.
bool SendLineChange(HWND h, const LineMessages& m, const TStringList& items, TStringsChange change, int i) {
  // A line's index in the box is its index in the list, so both must stay in step.
  const WPARAM at = static_cast<WPARAM>(i);
  switch (change) {
    case scInserted:
      SendMessageA(h, m.insert, at, reinterpret_cast<LPARAM>(items.Strings(i).c_str()));
      return true;
    case scDeleted:
      SendMessageA(h, m.remove, at, 0);
      return true;
    // A rewritten line is removed and inserted at the same index; the callers restore its
    // selection.
    case scRewritten:
      SendMessageA(h, m.remove, at, 0);
      SendMessageA(h, m.insert, at, reinterpret_cast<LPARAM>(items.Strings(i).c_str()));
      return true;
    case scCleared:
      SendMessageA(h, m.reset, 0, 0);
      return true;
    default:
      return false;
  }
}
}  // namespace

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 145;
  height_ = 21;
  color_ = clWindow;
  items_.OnLineChange = [this](TStringsChange c, int i) { ItemsChanged(c, i); };
}

void TComboBox::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "COMBOBOX";
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VSCROLL |
            (Style == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN | CBS_AUTOHSCROLL);
  p.exStyle = 0;
}

void TComboBox::BoundsChanged() {
  // The window's height includes the dropped-down list.
  if (handle_) MoveWindow(handle_, left_, top_, width_, height_ + DropDownCount * 14, TRUE);
}

void TComboBox::HandleCreated() {
  BoundsChanged();
  Fill();
}

void TComboBox::Fill() {
  // An index past the items falls back to -1 before it is sent.
  if (item_index_ >= items_.Count()) item_index_ = -1;
  if (!handle_) return;
  SendMessageA(handle_, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < items_.Count(); ++i)
    SendMessageA(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items_.Strings(i).c_str()));
  SendMessageA(handle_, CB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
  // With nothing selected an editable box shows the caption as typed text, which the reset
  // cleared.
  if (item_index_ < 0 && Style == csDropDown) SetWindowTextA(handle_, caption_.c_str());
}

void TComboBox::ItemsChanged(TStringsChange change, int i) {
  if (!handle_) {
    Fill();
    return;
  }
  // Read before the change, so a selected line that is rewritten can be selected again.
  const int selected = static_cast<int>(SendMessageA(handle_, CB_GETCURSEL, 0, 0));
  if (!SendLineChange(handle_, {CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT}, items_, change, i)) {
    Fill();
    return;
  }
  if (change == scRewritten && selected == i) SendMessageA(handle_, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  // The selection follows its line (or goes with it).
  item_index_ = static_cast<int>(SendMessageA(handle_, CB_GETCURSEL, 0, 0));
  if (item_index_ >= 0) caption_ = items_.Strings(item_index_);
}

int TComboBox::ItemIndex() const {
  return handle_ ? static_cast<int>(SendMessageA(handle_, CB_GETCURSEL, 0, 0)) : item_index_;
}

void TComboBox::SetItemIndex(int i) {
  // Out-of-range values, e.g. 5 with three items, become -1 and clear the caption.
  item_index_ = (i >= 0 && i < items_.Count()) ? i : -1;
  caption_ = item_index_ >= 0 ? items_.Strings(item_index_) : std::string();
  if (handle_) SendMessageA(handle_, CB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
}

std::string TComboBox::Text() const {
  if (!handle_) return caption_;
  // A drop-down list has no edit, so its text is the selected item or empty.
  if (Style == csDropDownList) {
    int i = ItemIndex();
    return i >= 0 && i < items_.Count() ? items_.Strings(i) : std::string();
  }
  return WindowText(handle_);
}

void TComboBox::CaptionChanged() {
  // A caption equal to an item selects the line IndexOf finds; otherwise only an editable box
  // shows it, and a drop-down list keeps its selection.
  int i = items_.IndexOf(caption_);
  if (i >= 0) SetItemIndex(i);
  else if (Style == csDropDown && handle_) SetWindowTextA(handle_, caption_.c_str());
}

bool TComboBox::CNCommand(WPARAM w, LPARAM) {
  WORD code = HIWORD(w);
  if (code == CBN_SELCHANGE) {
    item_index_ = static_cast<int>(SendMessageA(handle_, CB_GETCURSEL, 0, 0));
    caption_ = item_index_ >= 0 ? items_.Strings(item_index_) : std::string();
    if (OnChange) OnChange(this);
  } else if (code == CBN_EDITCHANGE) {
    caption_ = WindowText(handle_);
    // Typed text selects no line, even when it equals one.
    item_index_ = -1;
    if (OnChange) OnChange(this);
  }
  return true;
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 121;
  height_ = 97;
  color_ = clWindow;
  items_.OnLineChange = [this](TStringsChange c, int i) { ItemsChanged(c, i); };
}

void TListBox::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = "LISTBOX";
  // LBS_NOTIFY gives the LBN_SELCHANGE and LBN_DBLCLK codes that CNCommand reads.
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
            (multi_select_ ? LBS_EXTENDEDSEL : 0);
  p.exStyle = WS_EX_CLIENTEDGE;
}

void TListBox::HandleCreated() { Fill(); }

void TListBox::Fill() {
  // selected_ is padded with false or cut so it has one entry per line.
  if (item_index_ >= items_.Count()) item_index_ = -1;
  selected_.resize(static_cast<size_t>(items_.Count()));
  if (!handle_) return;
  // Redraw is off during the refill and comes back with one repaint at the end.
  SendMessageA(handle_, WM_SETREDRAW, FALSE, 0);
  SendMessageA(handle_, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < items_.Count(); ++i)
    SendMessageA(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items_.Strings(i).c_str()));
  if (multi_select_) {
    for (size_t i = 0; i < selected_.size(); ++i)
      if (selected_[i]) SendMessageA(handle_, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
    SendMessageA(handle_, LB_SETCARETINDEX, static_cast<WPARAM>(item_index_), FALSE);
  } else {
    SendMessageA(handle_, LB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
  }
  SendMessageA(handle_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(handle_, nullptr, TRUE);
}

void TListBox::ItemsChanged(TStringsChange change, int i) {
  if (!handle_) {
    // Without a window the selection is ours: it follows its lines.
    if (change == scInserted) selected_.insert(selected_.begin() + std::min<size_t>(static_cast<size_t>(i), selected_.size()), false);
    else if (change == scDeleted && static_cast<size_t>(i) < selected_.size()) selected_.erase(selected_.begin() + i);
    else if (change == scCleared) selected_.clear();
    Fill();
    return;
  }
  // A reset can't be sent line by line, so the window's marks and index are saved into selected_
  // and item_index_ before the refill.
  if (change == scReset) {
    for (size_t k = 0; k < selected_.size(); ++k) selected_[k] = Selected(static_cast<int>(k));
    item_index_ = ItemIndex();
    Fill();
    return;
  }
  const bool was_selected = change == scRewritten && Selected(i);
  SendLineChange(handle_, {LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT}, items_, change, i);
  if (was_selected) SetSelected(i, true);
  item_index_ = ItemIndex();
}

int TListBox::ItemIndex() const {
  if (!handle_) return item_index_;
  return static_cast<int>(SendMessageA(handle_, multi_select_ ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0));
}

void TListBox::SetItemIndex(int i) {
  item_index_ = (i >= 0 && i < items_.Count()) ? i : -1;
  if (!handle_) return;
  if (multi_select_) SendMessageA(handle_, LB_SETCARETINDEX, static_cast<WPARAM>(item_index_), FALSE);
  else SendMessageA(handle_, LB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
}

bool TListBox::Selected(int i) const {
  if (i < 0 || i >= items_.Count()) return false;
  // Without a window the stored marks decide; a line past them falls back to item_index_.
  if (!handle_) return static_cast<size_t>(i) < selected_.size() ? selected_[static_cast<size_t>(i)] : item_index_ == i;
  if (multi_select_) return SendMessageA(handle_, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
  return ItemIndex() == i;
}

void TListBox::SetSelected(int i, bool s) {
  if (i < 0 || i >= items_.Count()) return;
  if (!handle_) {
    selected_.resize(static_cast<size_t>(items_.Count()));
    selected_[static_cast<size_t>(i)] = s;
    // In single mode a mark moves the index to i, and clearing the current line's mark leaves
    // none: index 2 and SetSelected(2, false) give -1.
    if (!multi_select_) item_index_ = s ? i : (item_index_ == i ? -1 : item_index_);
    return;
  }
  if (multi_select_) SendMessageA(handle_, LB_SETSEL, s, static_cast<LPARAM>(i));
  else if (s) SetItemIndex(i);
  else if (ItemIndex() == i) SetItemIndex(-1);
}

int TListBox::SelCount() const {
  if (handle_ && multi_select_) return static_cast<int>(SendMessageA(handle_, LB_GETSELCOUNT, 0, 0));
  // Without a window, or in single mode, the lines are counted one by one through Selected.
  int n = 0;
  for (int i = 0; i < items_.Count(); ++i) n += Selected(i) ? 1 : 0;
  return n;
}

void TListBox::SetMultiSelect(bool m) {
  if (m == multi_select_) return;
  std::vector<bool> keep(static_cast<size_t>(items_.Count()));
  bool first = true;
  for (int i = 0; i < items_.Count(); ++i) {
    keep[static_cast<size_t>(i)] = Selected(i) && (m || first);
    if (keep[static_cast<size_t>(i)]) first = false;
  }
  int index = ItemIndex();
  if (!m) {
    index = -1;
    for (size_t i = 0; i < keep.size() && index < 0; ++i)
      if (keep[i]) index = static_cast<int>(i);
  }
  selected_ = keep;
  item_index_ = index;
  multi_select_ = m;
  if (!handle_) return;
  // The selection style is fixed when the window is made: make it again, in its place.
  const HWND before = GetWindow(handle_, GW_HWNDPREV);
  const bool had_focus = Focused();
  DestroyHandle();
  CreateHandleTree();
  if (!handle_) return;
  SetWindowPos(handle_, before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (had_focus) SetFocus();
}

bool TListBox::CNCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) == LBN_SELCHANGE) {
    item_index_ = ItemIndex();
    Click();
  } else if (HIWORD(w) == LBN_DBLCLK && OnDblClick) {
    OnDblClick(this);
  }
  return true;
}
