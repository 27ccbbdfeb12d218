// Controls, windowed controls, forms and the application object.
#pragma once

#include "core.h"

#include <commctrl.h>

#include <cstdint>

class TWinControl;
class TForm;
class TAction;
class TPopupMenu;
class TMainMenu;

// The properties a client takes from its action (a set of bits).
enum : unsigned { alCaption = 1, alEnabled = 2, alVisible = 4, alChecked = 8 };

// Colours: a COLORREF (0x00BBGGRR), or 0x80000000 | a system colour index.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clNavy = 0x800000,
                 clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF, clBlue = 0xFF0000,
                 clWhite = 0xFFFFFF;
constexpr TColor clWindow = 0x80000000u | COLOR_WINDOW;
constexpr TColor clWindowText = 0x80000000u | COLOR_WINDOWTEXT;
constexpr TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
constexpr TColor clBtnText = 0x80000000u | COLOR_BTNTEXT;
constexpr TColor clGrayText = 0x80000000u | COLOR_GRAYTEXT;
constexpr TColor clHighlight = 0x80000000u | COLOR_HIGHLIGHT;
COLORREF ColorToRGB(TColor c);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// A font description (colour and style over the GUI font); controls read it when
// they paint. Change it through the owning control's Font(), then the control
// repaints itself.
class TFont {
public:
  TColor Color() const { return color_; }
  void SetColor(TColor c) { color_ = c; Changed(); }
  unsigned Style() const { return style_; }
  void SetStyle(unsigned s) { style_ = s; Changed(); }
  // The GUI font in this style (shared, never deleted by the caller).
  HFONT Handle() const;

  std::function<void()> OnChange;

private:
  void Changed() { if (OnChange) OnChange(); }
  TColor color_ = clWindowText;
  unsigned style_ = 0;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Modal results (equal to the message box answers IDOK..IDNO).
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
             mrYes = 6, mrNo = 7 };

// A control: a component with a parent, a caption, bounds, and Visible and Enabled
// flags of its own. Visible says whether the control is meant to be shown, not
// whether it is on screen (a control on a hidden form is still Visible).
class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;
  const char* ClassName() const override { return "TControl"; }

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* p);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& s);
  // The same text under its other name (edits and combo boxes call it Text).
  virtual std::string Text() const { return caption_; }
  virtual void SetText(const std::string& s) { SetCaption(s); }

  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int l, int t, int w, int h);
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  TFont* Font() { return &font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor c) {
    color_ = c;
    ColorChanged();
  }

  // The action whose caption, enabled and visible state this control shows and which
  // its click executes. Linking takes all of them; a property set on the control
  // afterwards to a value of its own stops following the action (until it is set to
  // the action's value again).
  TAction* Action() const { return action_; }
  void SetAction(TAction* a);
  // Called by the action when one of its properties changed.
  virtual void ActionChanged();

  TPopupMenu* PopupMenu = nullptr;
  // F1 on the control (or on a control inside it that has none) asks the application's
  // help for this context.
  int HelpContext = 0;
  // The tool tip text, shown while the application's hints are on (windowed controls
  // and tool buttons).
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& s);
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

  // What a click does: the action's Execute when it has one and no OnClick, else OnClick.
  virtual void Click();
  virtual void Invalidate() {}

  // The form this control sits on (walking up the parents), or nullptr.
  TForm* ParentForm() const;

protected:
  virtual void CaptionChanged() {}
  virtual void VisibleChanged();
  virtual void EnabledChanged() {}
  virtual void BoundsChanged() {}
  virtual void FontChanged() { Invalidate(); }
  virtual void ColorChanged() { Invalidate(); }
  virtual void HintChanged() {}

  TWinControl* parent_ = nullptr;
  std::string caption_;
  bool visible_ = true;
  bool enabled_ = true;
  int left_ = 0, top_ = 0, width_ = 75, height_ = 25;
  TAlign align_ = alNone;
  std::string hint_;
  TFont font_;
  TColor color_ = clBtnFace;
  TAction* action_ = nullptr;
  // The action-linked properties (al*) set on the control itself to a value other than
  // the action's, and whether the action is setting them now.
  unsigned action_own_ = 0;
  bool action_linking_ = false;
  void OwnProperty(unsigned p, bool same_as_action) {
    if (!action_ || action_linking_) return;
    if (same_as_action) action_own_ &= ~p;
    else action_own_ |= p;
  }
  friend class TWinControl;
};

// A control with a window of its own. The window is created when the control gets
// a parent that has one (forms create theirs at once); until then the properties
// are only stored and are pushed to the window when it is made.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;
  const char* ClassName() const override { return "TWinControl"; }

  HWND Handle() const { return handle_; }
  bool HandleAllocated() const { return handle_ != nullptr; }
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int i) const { return controls_.at(static_cast<size_t>(i)); }

  int ClientWidth() const;
  int ClientHeight() const;
  void SetFocus();
  bool Focused() const;
  void Invalidate() override;
  // Repaints what is invalid now; forms may override it with their own refresh.
  virtual void Update();
  void SetParent(TWinControl* p) override;
  // Lays out the aligned children again (done on every resize).
  void Realign();
  // The client rectangle in which aligned children are placed.
  virtual RECT AlignRect() const;

  TNotifyEvent OnResize;

  // The window procedure of every window of the layer; the default reflects
  // WM_COMMAND, WM_NOTIFY and colour messages to the child control they come from.
  virtual LRESULT WndProc(UINT msg, WPARAM w, LPARAM l);
  // The control behind a window of the layer (nullptr for foreign windows).
  static TWinControl* FromHandle(HWND h);
  // The window that children of this control are created in (normally Handle()).
  virtual HWND ChildParentHandle() const { return handle_; }

  // Internal: called by the owning parent when children come and go.
  virtual void InsertControl(TControl* c);
  virtual void RemoveControl(TControl* c);
  void CreateHandleTree();

protected:
  struct Params {
    const char* cls = nullptr;  // nullptr: the layer's own plain window class
    DWORD style = 0;
    DWORD exStyle = 0;
  };
  virtual void CreateParams(Params& p);
  virtual void CreateWnd();
  // After the window exists: push the stored properties into it.
  virtual void HandleCreated() {}
  // Reflected notifications from this control's own window.
  virtual bool CNCommand(WPARAM w, LPARAM l);
  virtual bool CNNotify(NMHDR* n, LRESULT& result);
  virtual HBRUSH CtlColor(HDC dc);
  // Fills the client area with the control's Color (for WM_ERASEBKGND and own paints).
  void FillBackground(HDC dc) const;
  LRESULT DefaultProc(UINT msg, WPARAM w, LPARAM l);

  void CaptionChanged() override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void BoundsChanged() override;
  void FontChanged() override;
  void HintChanged() override;
  void DestroyHandle();

  HWND handle_ = nullptr;
  WNDPROC old_proc_ = nullptr;
  std::vector<TControl*> controls_;
  HBRUSH brush_ = nullptr;
  bool in_realign_ = false;

  friend LRESULT CALLBACK LayerWndProc(HWND, UINT, WPARAM, LPARAM);
};

LRESULT CALLBACK LayerWndProc(HWND h, UINT msg, WPARAM w, LPARAM l);

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TPosition { poDesigned, poScreenCenter, poOwnerFormCenter };
enum TFormBorderStyle { bsSizeable, bsDialog, bsSingle, bsToolWindow };

// A top-level window built in code. Show() shows it modeless; ShowModal() runs a
// message loop until ModalResult is set and returns it.
class TForm : public TWinControl {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }

  int ShowModal();
  void Close();
  // Deletes the form once the current message has been handled.
  void Release();
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int r) { modal_result_ = r; }
  bool Modal() const { return modal_; }

  void SetClientSize(int w, int h);
  TPosition Position = poDesigned;
  TFormBorderStyle BorderStyle() const { return border_; }
  void SetBorderStyle(TFormBorderStyle b);
  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* m);
  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle s);
  // The state the form is shown in (and is in while shown).
  TWindowState WindowState() const;
  void SetWindowState(TWindowState s);
  bool KeyPreview = false;

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
  std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
  // Runs from ~TForm, after a derived form's own destructor: a derived form frees
  // its own resources in its destructor.
  TNotifyEvent OnDestroy;
  std::function<void(TObject* Sender, WORD& Key, unsigned Shift)> OnKeyDown;

  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
  // Handles Enter and Escape for the default and cancel buttons; true when used.
  bool DialogKey(MSG& m);
  // Internal: the tool tip window of the form's controls (made when first needed).
  HWND HintWindow();

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  void VisibleChanged() override;

private:
  bool CloseQuery();
  void CenterOnScreen();
  friend class TApplication;
  int modal_result_ = mrNone;
  bool modal_ = false;
  bool shown_once_ = false;
  TFormBorderStyle border_ = bsSizeable;
  TFormStyle form_style_ = fsNormal;
  TWindowState window_state_ = wsNormal;
  TMainMenu* menu_ = nullptr;
  HWND hint_window_ = nullptr;
};

// Every form that exists (created and not yet destroyed), in creation order: tests and
// picture tools find a form by its name here.
class TScreen {
public:
  int FormCount() const { return static_cast<int>(forms_.size()); }
  TForm* Forms(int i) const { return forms_.at(static_cast<size_t>(i)); }
  // The first form of that Name (case-insensitive), or nullptr.
  TForm* FindForm(const std::string& name) const;

private:
  friend class TForm;
  std::vector<TForm*> forms_;
};

TScreen* Screen();

constexpr unsigned ssShift = 1, ssAlt = 2, ssCtrl = 4;
// The ss* flags of the keys held now.
unsigned KeyboardShiftState();

class TApplication : public TComponent {
public:
  TApplication() : TComponent(nullptr) {}
  const char* ClassName() const override { return "TApplication"; }

  // Runs the message loop until Terminate or until the main form closes.
  void Run();
  // Handles every queued message, then returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Idle-time work: asks every action to update itself.
  void DoIdle();
  // The one way the program shows message boxes (see dialogs.h).
  int MessageBox(const std::string& text, const std::string& caption, UINT flags);
  HINSTANCE Instance() const { return GetModuleHandleA(nullptr); }
  // Asks OnHelp for the help of a context; false when there is no context or no OnHelp.
  bool HelpContext(int context);
  // Tool tips of controls that have a Hint.
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool s);

  TForm* MainForm = nullptr;
  std::string Title;
  TNotifyEvent OnIdle;
  // The program's help: F1 (or WM_HELP) on a control gives the first HelpContext that is
  // not 0 on the way from the control up to its form.
  std::function<void(int Context)> OnHelp;

  // Internal: one message, idle work when the queue is empty. False on WM_QUIT.
  bool HandleMessage(bool wait);

private:
  bool terminated_ = false;
  bool show_hint_ = false;
};

extern TApplication* const Application;

// Called by ShowModal once the form is on screen, before its loop runs; tests use it
// to answer modal forms. nullptr restores the normal behaviour.
using TModalHook = std::function<void(TForm* form)>;
void SetModalHook(TModalHook hook);

// Internal helpers shared by the layer's source files.
namespace ui_internal {
void EnsureInit();
const char* PlainClassName();
UINT NextControlId();
}
