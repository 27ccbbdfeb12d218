// Message boxes and file dialogs. Every message box of the program goes through
// ShowMessageBox, which tests can take over with SetMessageBoxHook.
#pragma once

#include "window.h"

// What a message box asks: text, caption and the MB_* flags (icon and buttons).
struct TMessageBoxRequest {
  std::string Text;
  std::string Caption;
  UINT Flags = 0;
  UINT Icon() const { return Flags & MB_ICONMASK; }
  UINT Buttons() const { return Flags & MB_TYPEMASK; }
};

// Windows has no Yes-and-Cancel button group. This value, which MB_TYPEMASK holds but
// Windows leaves unused, asks the layer's box for one: an OK-and-Cancel box whose OK button
// reads "Yes" and answers IDYES.
constexpr UINT MB_YESCANCEL = 0x00000007;

// Returns the answer (IDOK, IDYES, ...). nullptr restores the real box.
using TMessageBoxHook = std::function<int(const TMessageBoxRequest&)>;
void SetMessageBoxHook(TMessageBoxHook hook);

// The one message box function. Returns IDOK, IDCANCEL, IDYES, IDNO, ...
int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags);

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// Button sets of a message dialog (the MB_* button groups, and MB_YESCANCEL).
enum TMsgDlgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel, mbRetryCancel, mbAbortRetryIgnore, mbYesCancel };
// A message box with the icon of `type`; returns mrOk, mrYes, mrNo, ... (same values as IDOK...).
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int help_context = 0);
void ShowMessage(const std::string& text);

// Open and save dialogs. Execute returns true with FileName set when the user chose a file.
class TOpenDialog : public TComponent {
public:
  explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}
  const char* ClassName() const override { return "TOpenDialog"; }
  std::string FileName;
  std::string Filter;  // "Text files|*.txt|All files|*.*"
  int FilterIndex = 1;
  std::string DefaultExt;
  std::string InitialDir;
  std::string Title;
  // OFN_* flags of the dialog; ofDefault gives hide-read-only and path-must-exist,
  // with file-must-exist when opening and the overwrite prompt when saving.
  static constexpr DWORD ofDefault = 0xFFFFFFFFu;
  DWORD Options = ofDefault;
  bool Execute();

protected:
  virtual bool Saving() const { return false; }
};

class TSaveDialog : public TOpenDialog {
public:
  explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  const char* ClassName() const override { return "TSaveDialog"; }

protected:
  bool Saving() const override { return true; }
};

// Tests answer file dialogs: the hook gets the dialog, may set its FileName, and
// returns what Execute returns. nullptr restores the real dialog.
using TFileDialogHook = std::function<bool(TOpenDialog& dialog, bool saving)>;
void SetFileDialogHook(TFileDialogHook hook);
