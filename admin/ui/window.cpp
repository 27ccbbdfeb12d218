/*
 * Implements a small windowing layer over Win32. Controls store their properties and, once they
 * have a window, push each change into it. Each windowed control is tied to its HWND through a
 * window property, and LayerWndProc routes every message of such a window to the object's virtual
 * WndProc. A parent reflects WM_COMMAND, WM_NOTIFY and colour messages back to the child that sent
 * them, and lays out its aligned children on each resize. Forms create their window at once and
 * join the screen list; ShowModal disables the thread's other windows and runs HandleMessage until
 * a result is accepted.
 */
#include "window.h"

#include "actions.h"
#include "dialogs.h"
#include "widgets.h"

#include <algorithm>
#include <map>

namespace {
// Name of the window property that holds the control pointer; FromHandle reads it, so a window
// without it counts as foreign.
const char kProp[] = "TavrexUiControl";
// Class used when Params::cls is null; its procedure is LayerWndProc from the start, so
// WM_NCCREATE can bind the window to its object.
const char kPlainClass[] = "TavrexUiWindow";
// Posted by Release; TForm::WndProc deletes the form when it arrives, so deletion happens after
// the message being handled has returned.
const UINT kReleaseMsg = WM_APP + 0x100;
// Set by SetModalHook and called by ShowModal once the form is shown; an empty function means no
// hook.
TModalHook g_modal_hook;
}  // namespace

namespace ui_internal {
void EnsureInit() {
  // The flag is set before the work, so any later call returns at once; this runs once per
  // process.
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_BAR_CLASSES |
                                            ICC_COOL_CLASSES | ICC_TAB_CLASSES |
                                            ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES |
                                            ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = LayerWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // Win32 takes a system colour index plus one in place of a real brush handle.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.lpszClassName = kPlainClass;
  RegisterClassExA(&wc);
}
const char* PlainClassName() { return kPlainClass; }
// Hands out child window IDs from 1000 upward. After 32766 is returned, next is 0x7FFF, so the
// following call starts again at 1000; IDs repeat only after 31767 controls.
UINT NextControlId() {
  static UINT next = 1000;
  if (next >= 0x7FFF) next = 1000;
  return next++;
}
}  // namespace ui_internal

void SetModalHook(TModalHook hook) { g_modal_hook = std::move(hook); }

unsigned KeyboardShiftState() {
  // GetKeyState is negative while the key is down; with Ctrl and Shift held the result is ssShift
  // | ssCtrl = 5.
  return (GetKeyState(VK_SHIFT) < 0 ? ssShift : 0) | (GetKeyState(VK_CONTROL) < 0 ? ssCtrl : 0) |
         (GetKeyState(VK_MENU) < 0 ? ssAlt : 0);
}

COLORREF ColorToRGB(TColor c) {
  // The top bit marks a system colour index in the low byte, so clBtnFace gives
  // GetSysColor(COLOR_BTNFACE); otherwise the top byte is dropped, leaving 0x00BBGGRR.
  if (c & 0x80000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<COLORREF>(c & 0xFFFFFF);
}

HFONT TFont::Handle() const {
  // One HFONT per style value, shared by every TFont and kept for the process. Colour plays no
  // part in the handle.
  static std::map<unsigned, HFONT> fonts;
  auto it = fonts.find(style_);
  if (it != fonts.end()) return it->second;
  LOGFONTA lf{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  if (style_ & fsBold) lf.lfWeight = FW_BOLD;
  if (style_ & fsItalic) lf.lfItalic = TRUE;
  if (style_ & fsUnderline) lf.lfUnderline = TRUE;
  // Style 0 maps to the stock GUI font itself; any other style, e.g. fsBold | fsUnderline = 5,
  // gets a new font built from the stock font's LOGFONT.
  HFONT f = style_ ? CreateFontIndirectA(&lf) : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts[style_] = f;
  return f;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // A colour or style change reaches the control through this callback: windowed controls resend
  // WM_SETFONT, the others invalidate.
  font_.OnChange = [this] { FontChanged(); };
}

// Unlinks from the action and the parent, so neither keeps a pointer to this object.
TControl::~TControl() {
  if (action_) action_->UnregisterClient(this);
  if (parent_) parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  // The old parent drops the control before the new one's InsertControl runs, which may realign.
  if (parent_) parent_->RemoveControl(this);
  parent_ = p;
  if (p) p->InsertControl(this);
}

void TControl::SetCaption(const std::string& s) {
  // Runs before the equal-value return, so setting the current caption still updates whether the
  // action owns it.
  OwnProperty(alCaption, action_ && s == action_->Caption());
  if (s == caption_) return;
  caption_ = s;
  CaptionChanged();
}

void TControl::SetVisible(bool v) {
  OwnProperty(alVisible, action_ && v == action_->Visible());
  if (v == visible_) return;
  visible_ = v;
  VisibleChanged();
}

void TControl::VisibleChanged() {
  // Only aligned controls take part in layout, so only they trigger a realign.
  if (align_ != alNone && parent_) parent_->Realign();
}

void TControl::SetEnabled(bool e) {
  OwnProperty(alEnabled, action_ && e == action_->Enabled());
  if (e == enabled_) return;
  enabled_ = e;
  EnabledChanged();
}

// Notifies even when nothing changed. When Realign calls this on a child, the parent's in_realign_
// flag makes the nested Realign return at once.
void TControl::SetBounds(int l, int t, int w, int h) {
  left_ = l;
  top_ = t;
  width_ = w;
  height_ = h;
  BoundsChanged();
  if (align_ != alNone && parent_) parent_->Realign();
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  // Realigns even for alNone, so the remaining aligned siblings take over the freed space.
  if (parent_) parent_->Realign();
}

void TControl::SetHint(const std::string& s) {
  if (s == hint_) return;
  hint_ = s;
  HintChanged();
}

void TControl::SetAction(TAction* a) {
  if (action_ == a) return;
  if (action_) action_->UnregisterClient(this);
  action_ = a;
  if (a) {
    a->RegisterClient(this);
    // A new link clears ownership, so caption, enabled and visible all follow the new action;
    // unlinking keeps the current values.
    action_own_ = 0;
    ActionChanged();
  }
}

void TControl::ActionChanged() {
  if (!action_) return;
  // While set, OwnProperty ignores the sets below, so copying the action's values does not mark
  // them as the control's own.
  action_linking_ = true;
  if (!(action_own_ & alCaption)) SetCaption(action_->Caption());
  if (!(action_own_ & alEnabled)) SetEnabled(action_->Enabled());
  if (!(action_own_ & alVisible)) SetVisible(action_->Visible());
  action_linking_ = false;
}

void TControl::Click() {
  // OnClick takes precedence; the action runs only when no OnClick is set.
  if (OnClick) OnClick(this);
  else if (action_) action_->Execute();
}

TForm* TControl::ParentForm() const {
  // The walk starts at this control, so a form returns itself.
  const TControl* c = this;
  while (c) {
    if (auto* f = dynamic_cast<TForm*>(const_cast<TControl*>(c))) return f;
    c = c->parent_;
  }
  return nullptr;
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Children lose their parent pointer first, so their later destructors do not call RemoveControl
  // on this object; the children themselves are not deleted here.
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
  DestroyHandle();
  if (brush_) DeleteObject(brush_);
}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  // With the hint emptied for a moment, HintChanged only deletes the tool from the form's tool
  // tip; the text is then restored so a new window registers it again in CreateWnd.
  if (!hint_.empty()) {
    std::string keep;
    keep.swap(hint_);
    HintChanged();  // takes the tool away
    hint_.swap(keep);
  }
  HWND h = handle_;
  RemovePropA(h, kProp);
  // The property goes and the class procedure comes back before DestroyWindow, so the destruction
  // messages no longer reach this object's WndProc.
  if (old_proc_) SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_proc_));
  old_proc_ = nullptr;
  handle_ = nullptr;
  DestroyWindow(h);
}

TWinControl* TWinControl::FromHandle(HWND h) {
  // Null for a null handle and for any window that never got the property.
  return h ? static_cast<TWinControl*>(GetPropA(h, kProp)) : nullptr;
}

void TWinControl::CreateParams(Params& p) {
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  p.exStyle = WS_EX_CONTROLPARENT;
}

void TWinControl::CreateWnd() {
  ui_internal::EnsureInit();
  Params p;
  CreateParams(p);
  // Children are created inside the parent's ChildParentHandle; a control without a parent becomes
  // a top-level window.
  HWND parent = parent_ ? parent_->ChildParentHandle() : nullptr;
  DWORD style = p.style;
  // Visible and disabled go into the style only for child windows; a form is shown later by its
  // VisibleChanged.
  if (style & WS_CHILD) {
    if (visible_) style |= WS_VISIBLE;
    if (!enabled_) style |= WS_DISABLED;
  }
  // Only child windows get an ID, since for a top-level window this argument would be a menu
  // handle.
  HMENU id = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ui_internal::NextControlId())) : nullptr;
  // Passing this as the create parameter lets LayerWndProc bind plain-class windows at
  // WM_NCCREATE.
  HWND h = CreateWindowExA(p.exStyle, p.cls ? p.cls : kPlainClass, caption_.c_str(), style, left_,
                           top_, width_, height_, parent, id, GetModuleHandleA(nullptr), this);
  if (!h) throw Exception(std::string("Cannot create window of ") + ClassName() + ": " + IntToStr(GetLastError()));
  // Windows of another class are bound and subclassed only after creation, so messages sent while
  // they are being created go only to their class procedure.
  if (p.cls) {
    handle_ = h;
    SetPropA(h, kProp, this);
    old_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LayerWndProc)));
  }
  // Every new window gets the font of its style before HandleCreated pushes the rest.
  SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
  HandleCreated();
  if (!hint_.empty()) HintChanged();
}

void TWinControl::CreateHandleTree() {
  if (!handle_) {
    // Without a parent window nothing is made now; the parent's own CreateHandleTree reaches this
    // control later.
    if (parent_ && !parent_->HandleAllocated()) return;
    CreateWnd();
  }
  // Depth first: each child window is created after its parent's, then the layout uses the fresh
  // client rectangle.
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->CreateHandleTree();
  Realign();
}

void TWinControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  TControl::SetParent(p);
  if (!p) {
    DestroyHandle();
    return;
  }
  // Three cases: both windows exist, so the HWND moves; only the new parent has one, so the tree
  // is created; otherwise the window goes and is made again when the parent gets one.
  if (handle_ && p->HandleAllocated()) ::SetParent(handle_, p->ChildParentHandle());
  else if (p->HandleAllocated()) CreateHandleTree();
  else DestroyHandle();
}

void TWinControl::InsertControl(TControl* c) {
  // Order in controls_ is the layout order within each alignment and the search order of
  // DialogKey.
  controls_.push_back(c);
  if (c->Align() != alNone) Realign();
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  controls_.erase(it);
  if (c->Align() != alNone) Realign();
}

RECT TWinControl::AlignRect() const {
  RECT r{0, 0, width_, height_};
  // Until the window exists, the stored width and height serve as the rectangle.
  if (handle_) GetClientRect(handle_, &r);
  return r;
}

void TWinControl::Realign() {
  // in_realign_ blocks re-entry from children's SetBounds; without a window there is nothing to
  // lay out.
  if (in_realign_ || !handle_) return;
  in_realign_ = true;
  RECT r = AlignRect();
  auto place = [](TControl* c, int l, int t, int w, int h) {
    c->SetBounds(l, t, std::max(w, 0), std::max(h, 0));
  };
  // The passes run in this fixed order and each placed control shrinks r. For a 400x300 client
  // with a 25-high top bar, a 20-high bottom bar, a 100-wide left tree and a client list:
  // (0,0,400,25), (0,280,400,20), (0,25,100,255), (100,25,300,255).
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : controls_) {
      // Hidden controls take no space.
      if (c->Align() != a || !c->Visible()) continue;
      switch (a) {
        case alTop: place(c, r.left, r.top, r.right - r.left, c->Height()); r.top += c->Height(); break;
        case alBottom: r.bottom -= c->Height(); place(c, r.left, r.bottom, r.right - r.left, c->Height()); break;
        case alLeft: place(c, r.left, r.top, c->Width(), r.bottom - r.top); r.left += c->Width(); break;
        case alRight: r.right -= c->Width(); place(c, r.right, r.top, c->Width(), r.bottom - r.top); break;
        // Several alClient controls all receive the same remaining rectangle.
        case alClient: place(c, r.left, r.top, r.right - r.left, r.bottom - r.top); break;
        default: break;
      }
    }
  }
  in_realign_ = false;
}

int TWinControl::ClientWidth() const {
  if (!handle_) return width_;
  RECT r;
  GetClientRect(handle_, &r);
  // The client rectangle always starts at 0,0, so right is the width.
  return r.right;
}

int TWinControl::ClientHeight() const {
  if (!handle_) return height_;
  RECT r;
  GetClientRect(handle_, &r);
  return r.bottom;
}

void TWinControl::SetFocus() {
  if (handle_) ::SetFocus(handle_);
}

bool TWinControl::Focused() const { return handle_ && GetFocus() == handle_; }

void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::CaptionChanged() {
  if (handle_) SetWindowTextA(handle_, caption_.c_str());
}

void TWinControl::VisibleChanged() {
  // SW_SHOWNA shows the window without activating it.
  if (handle_) ShowWindow(handle_, visible_ ? SW_SHOWNA : SW_HIDE);
  TControl::VisibleChanged();
}

void TWinControl::EnabledChanged() {
  if (handle_) EnableWindow(handle_, enabled_);
}

void TWinControl::BoundsChanged() {
  if (handle_) MoveWindow(handle_, left_, top_, width_, height_, TRUE);
}

void TWinControl::FontChanged() {
  if (handle_) SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), TRUE);
}

void TWinControl::HintChanged() {
  TForm* form = ParentForm();
  // Forms themselves and controls whose form has no window get no tool.
  if (!handle_ || !form || form == this || !form->HandleAllocated()) return;
  TOOLINFOA ti{};
  ti.cbSize = TTTOOLINFOA_V2_SIZE;
  // The tool is keyed by this control's window inside the form's tool tip, so deleting it first
  // lets a new text replace the old one, and an empty hint just leaves it removed.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = form->Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(handle_);
  SendMessageA(form->HintWindow(), TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  if (hint_.empty()) return;
  ti.lpszText = const_cast<char*>(hint_.c_str());
  SendMessageA(form->HintWindow(), TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

bool TWinControl::CNCommand(WPARAM, LPARAM) { return false; }
bool TWinControl::CNNotify(NMHDR*, LRESULT&) { return false; }

HBRUSH TWinControl::CtlColor(HDC dc) {
  SetTextColor(dc, ColorToRGB(enabled_ ? font_.Color() : clGrayText));
  SetBkColor(dc, ColorToRGB(color_));
  // Only the latest brush is kept; the returned brush must stay valid after the message, so it
  // lives until the next call or the destructor.
  if (brush_) DeleteObject(brush_);
  brush_ = CreateSolidBrush(ColorToRGB(color_));
  return brush_;
}

void TWinControl::FillBackground(HDC dc) const {
  RECT r;
  GetClientRect(handle_, &r);
  // A brush is made and deleted on each call.
  HBRUSH b = CreateSolidBrush(ColorToRGB(color_));
  FillRect(dc, &r, b);
  DeleteObject(b);
}

LRESULT TWinControl::DefaultProc(UINT msg, WPARAM w, LPARAM l) {
  // Subclassed windows go back to their class procedure; plain-class windows go to DefWindowProcA.
  return old_proc_ ? CallWindowProcA(old_proc_, handle_, msg, w, l) : DefWindowProcA(handle_, msg, w, l);
}

LRESULT TWinControl::WndProc(UINT msg, WPARAM w, LPARAM l) {
  // Relays only while hints are on and only for controls that sit on a form other than themselves.
  if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && !hint_.empty() && Application->ShowHint()) {
    // The tool tip learns of the mouse from the control's own messages.
    if (TForm* form = ParentForm(); form && form != this) {
      MSG m{handle_, msg, w, l, 0, {}};
      SendMessageA(form->HintWindow(), TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
  }
  switch (msg) {
    case WM_COMMAND:
      // A nonzero lParam means a notification from a child control, which is reflected to it; zero
      // with a high word of 0 is a menu command.
      if (l) {
        TWinControl* c = FromHandle(reinterpret_cast<HWND>(l));
        if (c && c != this && c->CNCommand(w, l)) return 0;
      } else if (HIWORD(w) == 0 && ui_internal::DispatchMenuCommand(LOWORD(w))) {
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(l);
      TWinControl* c = FromHandle(n->hwndFrom);
      LRESULT r = 0;
      // r carries the child's result when the child handles the notification.
      if (c && c != this && c->CNNotify(n, r)) return r;
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
      // lParam is the child's window and wParam its device context.
      TWinControl* c = FromHandle(reinterpret_cast<HWND>(l));
      if (c && c != this) return reinterpret_cast<LRESULT>(c->CtlColor(reinterpret_cast<HDC>(w)));
      break;
    }
    case WM_SIZE: {
      // The default runs first, so Realign sees the new client size before OnResize fires.
      LRESULT r = DefaultProc(msg, w, l);
      Realign();
      if (OnResize) OnResize(this);
      return r;
    }
    case WM_HELP: {
      // From the control that had the focus up to its form: the first context given.
      TControl* from = this;
      auto* hi = reinterpret_cast<HELPINFO*>(l);
      // The walk starts at the window named in HELPINFO when it belongs to the layer, otherwise at
      // this control.
      if (hi && hi->iContextType == HELPINFO_WINDOW)
        if (TWinControl* c = FromHandle(static_cast<HWND>(hi->hItemHandle))) from = c;
      for (TControl* c = from; c; c = c->Parent())
        if (c->HelpContext) {
          Application->HelpContext(c->HelpContext);
          break;
        }
      // Returning TRUE stops DefWindowProc from passing WM_HELP on to the parent, so the help is
      // asked for only once.
      return TRUE;
    }
    case WM_CONTEXTMENU:
      // Only a click on this window itself opens its menu; the coordinates are signed screen
      // coordinates.
      if (PopupMenu && reinterpret_cast<HWND>(w) == handle_) {
        POINT pt{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        // (-1,-1) means the menu key was used, so the menu opens at the client area's top-left
        // corner.
        if (pt.x == -1 && pt.y == -1) {
          pt = {0, 0};
          ClientToScreen(handle_, &pt);
        }
        PopupMenu->Popup(pt.x, pt.y);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefaultProc(msg, w, l);
}

LRESULT CALLBACK LayerWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  TWinControl* c = TWinControl::FromHandle(h);
  // A plain-class window is bound here, before CreateWindowExA returns; messages arriving before
  // WM_NCCREATE go to DefWindowProcA.
  if (!c && msg == WM_NCCREATE) {
    c = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
    if (c) {
      SetPropA(h, kProp, c);
      c->handle_ = h;
    }
  }
  if (!c) return DefWindowProcA(h, msg, w, l);
  // After the default handling of the last message the binding is removed, so an object whose
  // window the system destroyed keeps no stale handle.
  if (msg == WM_NCDESTROY) {
    LRESULT r = c->DefaultProc(msg, w, l);
    RemovePropA(h, kProp);
    c->handle_ = nullptr;
    c->old_proc_ = nullptr;
    return r;
  }
  return c->WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TForm

TScreen* Screen() {
  // Never freed: forms owned by the application object are destroyed at exit, after
  // ordinary statics might already be gone.
  static auto* screen = new TScreen;
  return screen;
}

TForm* TScreen::FindForm(const std::string& name) const {
  // The first match in creation order is returned.
  for (TForm* f : forms_)
    if (SameText(f->Name, name)) return f;
  return nullptr;
}

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // The window is made in this constructor body, so the CreateParams used is TForm's; a class
  // derived from TForm is not yet constructed and its override is not called.
  visible_ = false;
  width_ = 400;
  height_ = 300;
  CreateWnd();
  Screen()->forms_.push_back(this);
}

TForm::~TForm() {
  // The form leaves the screen list before OnDestroy runs, then stops being the main form.
  auto& forms = Screen()->forms_;
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  if (OnDestroy) OnDestroy(this);
  if (Application->MainForm == this) Application->MainForm = nullptr;
  // The menu belongs to its menu object, not to the window that shows it.
  if (handle_ && menu_) ::SetMenu(handle_, nullptr);
  DestroyHandle();
}

HWND TForm::HintWindow() {
  // Made on first use and owned by the form's window; null while the form has no window.
  if (!hint_window_ && handle_) {
    hint_window_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle_,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    // The tip starts on or off according to the application's ShowHint.
    SendMessageA(hint_window_, TTM_ACTIVATE, Application->ShowHint(), 0);
  }
  return hint_window_;
}

void TForm::CreateParams(Params& p) {
  // Forms use the plain class, so they are bound at WM_NCCREATE.
  p.cls = nullptr;
  switch (border_) {
    case bsDialog:
      p.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
      p.exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
      break;
    case bsSingle:
      p.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
      p.exStyle = WS_EX_CONTROLPARENT;
      break;
    case bsToolWindow:
      p.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
      p.exStyle = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;
      break;
    default:
      p.style = WS_OVERLAPPEDWINDOW;
      p.exStyle = WS_EX_CONTROLPARENT;
      break;
  }
  // Added for every border style, so the form does not paint over its children.
  p.style |= WS_CLIPCHILDREN;
}

void TForm::HandleCreated() {
  if (menu_) ::SetMenu(handle_, menu_->Handle());
}

void TForm::SetBorderStyle(TFormBorderStyle b) {
  if (b == border_) return;
  border_ = b;
  Params p;
  CreateParams(p);
  // WS_VISIBLE is kept from visible_, since the new style replaces the whole value.
  SetWindowLongPtrA(handle_, GWL_STYLE, static_cast<LONG_PTR>(p.style | (visible_ ? WS_VISIBLE : 0)));
  SetWindowLongPtrA(handle_, GWL_EXSTYLE, static_cast<LONG_PTR>(p.exStyle));
  // SWP_FRAMECHANGED makes the system redraw the frame with the new styles.
  SetWindowPos(handle_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void TForm::SetMenu(TMainMenu* m) {
  // The form only points at the menu; the menu object keeps owning it.
  menu_ = m;
  ::SetMenu(handle_, m ? m->Handle() : nullptr);
}

void TForm::SetFormStyle(TFormStyle s) {
  form_style_ = s;
  SetWindowPos(handle_, s == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWindowState TForm::WindowState() const {
  // While shown, the window itself answers, so a user's minimize or maximize is reported;
  // otherwise the stored state is returned.
  if (handle_ && IsWindowVisible(handle_)) {
    if (IsIconic(handle_)) return wsMinimized;
    if (IsZoomed(handle_)) return wsMaximized;
    return wsNormal;
  }
  return window_state_;
}

void TForm::SetWindowState(TWindowState s) {
  window_state_ = s;
  // The state is stored for the next show and applied at once only while the form is visible.
  if (visible_) ShowWindow(handle_, s == wsMinimized ? SW_MINIMIZE : s == wsMaximized ? SW_MAXIMIZE : SW_RESTORE);
}

void TForm::SetClientSize(int w, int h) {
  RECT r{0, 0, w, h};
  // Grows the rectangle by frame and caption, plus a menu bar when menu_ is set; the outer size
  // then goes to SetBounds at the current position.
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrA(handle_, GWL_STYLE)), menu_ != nullptr,
                     static_cast<DWORD>(GetWindowLongPtrA(handle_, GWL_EXSTYLE)));
  SetBounds(left_, top_, r.right - r.left, r.bottom - r.top);
}

void TForm::CenterOnScreen() {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // On a 1920-wide screen a 400-wide form gets left (1920 - 400) / 2 = 760.
  SetBounds((sw - width_) / 2, (sh - height_) / 2, width_, height_);
}

void TForm::VisibleChanged() {
  if (visible_) {
    // Centering happens only on the first show, and only with poScreenCenter.
    if (!shown_once_ && Position == poScreenCenter) CenterOnScreen();
    shown_once_ = true;
    if (OnShow) OnShow(this);
    // OnShow runs before the window appears; the base VisibleChanged is not called, so no parent
    // layout is involved.
    ShowWindow(handle_, window_state_ == wsMinimized   ? SW_SHOWMINIMIZED
                        : window_state_ == wsMaximized ? SW_SHOWMAXIMIZED
                                                       : SW_SHOW);
  } else {
    if (OnHide) OnHide(this);
    ShowWindow(handle_, SW_HIDE);
  }
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TForm::Close() {
  // A modal form only sets a result; ShowModal's loop then runs CloseQuery and OnClose.
  if (modal_) {
    modal_result_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction a = caHide;
  if (OnClose) OnClose(this, a);
  if (a == caNone) return;
  // The main form closing hides it and ends the application, whatever OnClose chose apart from
  // caNone.
  if (Application->MainForm == this) {
    Hide();
    Application->Terminate();
    return;
  }
  if (a == caMinimize) ShowWindow(handle_, SW_MINIMIZE);
  else Hide();
  // caFree hides first, then defers the delete to the posted message.
  if (a == caFree) Release();
}

void TForm::Release() {
  // Without a window nothing is posted and the form is not deleted.
  if (handle_) PostMessageA(handle_, kReleaseMsg, 0, 0);
}

namespace {
struct DisabledWindows {
  // The modal form's window, which stays enabled, and the windows that were disabled for it.
  HWND keep;
  std::vector<HWND> list;
};
BOOL CALLBACK DisableOne(HWND h, LPARAM p) {
  auto* d = reinterpret_cast<DisabledWindows*>(p);
  // Only windows that were visible and enabled are disabled and recorded, so windows already
  // disabled stay so afterwards.
  if (h != d->keep && IsWindowVisible(h) && IsWindowEnabled(h)) {
    EnableWindow(h, FALSE);
    d->list.push_back(h);
  }
  // TRUE keeps the enumeration going over all of the thread's top-level windows.
  return TRUE;
}
}  // namespace

int TForm::ShowModal() {
  if (visible_ || modal_) throw Exception("Cannot make a visible window modal");
  DisabledWindows disabled{handle_, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled));
  modal_ = true;
  modal_result_ = mrNone;
  Show();
  SetActiveWindow(handle_);
  if (g_modal_hook) g_modal_hook(this);
  for (;;) {
    // A result closes the form only when CloseQuery agrees and OnClose does not answer caNone;
    // otherwise it is reset and the loop goes on.
    if (modal_result_ != mrNone) {
      if (CloseQuery()) {
        TCloseAction a = caHide;
        if (OnClose) OnClose(this, a);
        if (a != caNone) break;
      }
      modal_result_ = mrNone;
    }
    // On WM_QUIT, which HandleMessage posts again for the outer loop, the form ends with mrCancel
    // unless a result was already set.
    if (!Application->HandleMessage(true)) {
      if (modal_result_ == mrNone) modal_result_ = mrCancel;
      break;
    }
  }
  // The other windows are enabled again before Hide, so one of them can become active when this
  // form goes.
  for (HWND h : disabled.list) EnableWindow(h, TRUE);
  Hide();
  modal_ = false;
  return modal_result_;
}

bool TForm::DialogKey(MSG& m) {
  if (m.message != WM_KEYDOWN) return false;
  // With KeyPreview, OnKeyDown sees the key first; setting it to 0 consumes it.
  if (KeyPreview && OnKeyDown) {
    WORD key = static_cast<WORD>(m.wParam);
    OnKeyDown(this, key, KeyboardShiftState());
    if (key == 0) return true;
  }
  if (m.wParam != VK_RETURN && m.wParam != VK_ESCAPE) return false;
  // A control that wants every key, for example a multiline edit, keeps Enter and Escape.
  if (SendMessageA(m.hwnd, WM_GETDLGCODE, m.wParam, reinterpret_cast<LPARAM>(&m)) & DLGC_WANTALLKEYS) return false;
  // Depth-first over the form's windows: the first visible, enabled button that is
  // the default (Enter) or cancel (Escape) button takes the key.
  std::function<TButton*(TWinControl*)> find = [&](TWinControl* w) -> TButton* {
    for (int i = 0; i < w->ControlCount(); ++i) {
      TControl* c = w->Controls(i);
      if (!c->Visible() || !c->Enabled()) continue;
      if (auto* b = dynamic_cast<TButton*>(c))
        if (m.wParam == VK_RETURN ? b->Default : b->Cancel) return b;
      if (auto* cw = dynamic_cast<TWinControl*>(c))
        if (TButton* r = find(cw)) return r;
    }
    return nullptr;
  };
  // Without such a button the key does nothing: what closing means is the form's call.
  if (TButton* b = find(this)) {
    b->Click();
    return true;
  }
  return false;
}

LRESULT TForm::WndProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CLOSE:
      // The close box follows the same rules as Close, including modal and main-form handling.
      Close();
      return 0;
    case WM_MOVE:
    case WM_SIZE:
      // Stores the outer rectangle in screen coordinates, except while minimized, so a restore
      // uses the normal bounds.
      if (handle_ && !IsIconic(handle_)) {
        RECT r;
        GetWindowRect(handle_, &r);
        left_ = r.left;
        top_ = r.top;
        width_ = r.right - r.left;
        height_ = r.bottom - r.top;
      }
      break;
    case WM_GETMINMAXINFO:
      break;
    default:
      if (msg == kReleaseMsg) {
        // Nothing touches the object after the delete; the return is immediate.
        delete this;
        return 0;
      }
      break;
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- TApplication

namespace {
TApplication g_application;
}
// The one application object, a static with its address exposed as a constant pointer.
TApplication* const Application = &g_application;

bool TApplication::HandleMessage(bool wait) {
  MSG m;
  if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Without waiting, an empty queue returns at once.
    if (!wait) return true;
    DoIdle();
    // DoIdle may post messages, so the thread sleeps only if the queue is still empty.
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
    return true;
  }
  if (m.message == WM_QUIT) {
    // Posted again so every nested loop, up to Run, also sees the quit.
    PostQuitMessage(static_cast<int>(m.wParam));
    return false;
  }
  if (m.message == WM_KEYDOWN && m.wParam == VK_F1 && m.hwnd) {
    // F1 asks for help on the window with the focus (the system would do it too, after
    // translating the key; doing it here makes it happen once, everywhere).
    HELPINFO hi{};
    hi.cbSize = sizeof(hi);
    hi.iContextType = HELPINFO_WINDOW;
    hi.hItemHandle = m.hwnd;
    hi.iCtrlId = GetDlgCtrlID(m.hwnd);
    GetCursorPos(&hi.MousePos);
    SendMessageA(m.hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    return true;
  }
  HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  // The form that owns the target window gets Enter and Escape first; IsDialogMessageA then
  // handles Tab navigation.
  auto* form = dynamic_cast<TForm*>(TWinControl::FromHandle(root));
  if (form && form->DialogKey(m)) return true;
  if (root && IsDialogMessageA(root, &m)) return true;
  TranslateMessage(&m);
  DispatchMessageA(&m);
  return true;
}

void TApplication::ProcessMessages() {
  MSG m;
  // PM_NOREMOVE leaves WM_QUIT queued for the main loop to find.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (m.message == WM_QUIT) return;
    HandleMessage(false);
  }
}

void TApplication::Run() {
  // Shows the main form if it is hidden, then loops until Terminate or WM_QUIT.
  if (MainForm && !MainForm->Visible()) MainForm->Show();
  while (!terminated_ && HandleMessage(true)) {
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  // The posted quit wakes a loop that is waiting in WaitMessage.
  PostQuitMessage(0);
}

void TApplication::DoIdle() {
  if (OnIdle) OnIdle(this);
  ui_internal::UpdateActions();
}

bool TApplication::HelpContext(int context) {
  // Context 0 means none, so the caller keeps walking or stops without help.
  if (!context || !OnHelp) return false;
  OnHelp(context);
  return true;
}

void TApplication::SetShowHint(bool s) {
  show_hint_ = s;
  // Only forms that already have a tool tip are switched; the others get the setting when
  // HintWindow makes one.
  for (int i = 0; i < Screen()->FormCount(); ++i)
    if (HWND tip = Screen()->Forms(i)->hint_window_) SendMessageA(tip, TTM_ACTIVATE, s, 0);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
  // An empty caption falls back to the application's Title.
  return ShowMessageBox(text, caption.empty() ? Title : caption, flags);
}
