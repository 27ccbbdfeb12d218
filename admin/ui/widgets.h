// The standard controls: label, buttons, check and radio boxes, group box, panel,
// edit, combo box, list box and memo.
#pragma once

#include "window.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TWinControl {
public:
  explicit TLabel(TComponent* AOwner);
  const char* ClassName() const override { return "TLabel"; }
  TAlignment Alignment = taLeftJustify;  // set before the label gets a parent

protected:
  void CreateParams(Params& p) override;
  bool CNCommand(WPARAM w, LPARAM l) override;
  HBRUSH CtlColor(HDC dc) override;
};

class TButton : public TWinControl {
public:
  explicit TButton(TComponent* AOwner);
  const char* ClassName() const override { return "TButton"; }
  // Enter anywhere on the form clicks the default button, Escape the cancel button.
  bool Default = false;
  bool Cancel = false;
  // A click first sets the form's ModalResult to this (when not mrNone), then runs OnClick.
  int ModalResult = mrNone;
  void Click() override;

protected:
  void CreateParams(Params& p) override;
  bool CNCommand(WPARAM w, LPARAM l) override;
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

// A button of a kind: the kind gives its caption, modal result and default or cancel
// role. It is a button in every respect (a TButton).
class TBitBtn : public TButton {
public:
  explicit TBitBtn(TComponent* AOwner) : TButton(AOwner) {}
  const char* ClassName() const override { return "TBitBtn"; }
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind k);
  void Click() override;

private:
  TBitBtnKind kind_ = bkCustom;
};

// The common part of check boxes and radio buttons: a BUTTON window with a mark.
class TButtonControl : public TWinControl {
public:
  bool Checked() const { return checked_; }
  virtual void SetChecked(bool c) = 0;

protected:
  TButtonControl(TComponent* AOwner, DWORD button_style);
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  void CaptionChanged() override;
  void EnabledChanged() override;
  // Shows the mark; true when the stored state changed.
  bool StoreChecked(bool c);

  bool checked_ = false;

private:
  // The window's text: the caption, and while disabled a blank after it (widgets.cpp).
  std::string WindowCaption() const;

  DWORD button_style_;
};

// Setting Checked from code, like a click, fires OnClick when the state changes.
class TCheckBox : public TButtonControl {
public:
  explicit TCheckBox(TComponent* AOwner);
  const char* ClassName() const override { return "TCheckBox"; }
  void SetChecked(bool c) override;

protected:
  bool CNCommand(WPARAM w, LPARAM l) override;
};

// Checking a radio button unchecks the radio buttons beside it (same parent) and
// fires its OnClick.
class TRadioButton : public TButtonControl {
public:
  explicit TRadioButton(TComponent* AOwner);
  const char* ClassName() const override { return "TRadioButton"; }
  void SetChecked(bool c) override;

protected:
  bool CNCommand(WPARAM w, LPARAM l) override;
};

class TGroupBox : public TWinControl {
public:
  explicit TGroupBox(TComponent* AOwner);
  const char* ClassName() const override { return "TGroupBox"; }
  RECT AlignRect() const override;

protected:
  void CreateParams(Params& p) override;
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
};

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
  explicit TPanel(TComponent* AOwner);
  const char* ClassName() const override { return "TPanel"; }
  TBevelCut BevelOuter() const { return bevel_; }
  void SetBevelOuter(TBevelCut b) { bevel_ = b; Invalidate(); }
  TAlignment Alignment = taCenter;
  RECT AlignRect() const override;

protected:
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
  void CaptionChanged() override;

private:
  TBevelCut bevel_ = bvRaised;
};

class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* AOwner);
  const char* ClassName() const override { return "TEdit"; }
  std::string Text() const override;
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int n);
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char c);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool r);
  void SelectAll();
  TNotifyEvent OnChange;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNCommand(WPARAM w, LPARAM l) override;
  void CaptionChanged() override;
  virtual DWORD EditStyle() const { return ES_AUTOHSCROLL; }

  int max_length_ = 0;
  char password_char_ = 0;
  bool read_only_ = false;
  bool syncing_ = false;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit; Lines holds its text line by line.
class TMemo : public TEdit {
public:
  explicit TMemo(TComponent* AOwner);
  const char* ClassName() const override { return "TMemo"; }
  TStringList* Lines() { return &lines_; }
  TScrollStyle ScrollBars = ssNone;  // set before the memo gets a parent
  bool WordWrap = true;

protected:
  DWORD EditStyle() const override;
  bool CNCommand(WPARAM w, LPARAM l) override;
  void CaptionChanged() override;

private:
  TStringList lines_;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// Items() changes reach the box in place; fill many lines between
// Items()->BeginUpdate() and EndUpdate() (or with AddStrings) to send them at once.
class TComboBox : public TWinControl {
public:
  explicit TComboBox(TComponent* AOwner);
  const char* ClassName() const override { return "TComboBox"; }
  TStringList* Items() { return &items_; }
  // -1 selects nothing. Setting it from code does not fire OnChange.
  int ItemIndex() const;
  void SetItemIndex(int i);
  std::string Text() const override;
  TComboBoxStyle Style = csDropDown;  // set before the box gets a parent
  int DropDownCount = 8;
  TNotifyEvent OnChange;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNCommand(WPARAM w, LPARAM l) override;
  void CaptionChanged() override;
  void BoundsChanged() override;

private:
  void ItemsChanged(TStringsChange change, int index);
  void Fill();
  TStringList items_;
  int item_index_ = -1;
};

// Items() follow in place as in the combo box. With MultiSelect several lines can be
// selected (Shift and Ctrl extend the selection).
class TListBox : public TWinControl {
public:
  explicit TListBox(TComponent* AOwner);
  const char* ClassName() const override { return "TListBox"; }
  TStringList* Items() { return &items_; }
  // The selected line (with MultiSelect: the one with the focus); -1 for none.
  int ItemIndex() const;
  void SetItemIndex(int i);
  bool MultiSelect() const { return multi_select_; }
  // Can change at any time; the window is made again, and on the way to a single
  // selection only the first selected line stays selected.
  void SetMultiSelect(bool m);
  bool Selected(int i) const;
  void SetSelected(int i, bool s);
  int SelCount() const;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNCommand(WPARAM w, LPARAM l) override;

private:
  void ItemsChanged(TStringsChange change, int index);
  void Fill();
  TStringList items_;
  int item_index_ = -1;
  bool multi_select_ = false;
  std::vector<bool> selected_;  // while there is no window, and across its remaking
};
