/*
 * Shows message boxes and file dialogs, each of which first goes through a replaceable hook so the
 * call can be answered without a window. ShowMessageBox is the one path for boxes: MessageDlg and
 * ShowMessage only build a caption and flags, then call it. A Yes/Cancel request is shown as
 * OK/Cancel while a one-shot CBT hook relabels the OK button, and IDOK is then reported as IDYES.
 */
#include "dialogs.h"

#include <commdlg.h>

namespace {
TMessageBoxHook g_box_hook;
TFileDialogHook g_file_hook;
// This is set only while a Yes/Cancel box is being shown, and it is cleared by whichever side
// unhooks first.
HHOOK g_yes_hook;

// Turns the OK button of the next box that this thread activates into "Yes".
LRESULT CALLBACK YesButtonHook(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(w);
    char cls[16] = "";
    GetClassNameA(box, cls, sizeof(cls));
    // Requiring both an OK and a Cancel button lets other windows activated in the meantime pass
    // on untouched.
    if (lstrcmpA(cls, "#32770") == 0 && GetDlgItem(box, IDOK) && GetDlgItem(box, IDCANCEL)) {
      // The system's own word (in its language) where it offers it.
      using GetString = LPCWSTR(WINAPI*)(UINT);
      auto get = reinterpret_cast<GetString>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "MB_GetString")));
      LPCWSTR yes = get ? get(IDYES - 1) : nullptr;
      if (yes)
        SetDlgItemTextW(box, IDOK, yes);
      else
        SetDlgItemTextA(box, IDOK, "&Yes");
      // The global is cleared before unhooking so that ShowMessageBox does not unhook it a second
      // time.
      HHOOK hook = g_yes_hook;
      g_yes_hook = nullptr;
      UnhookWindowsHookEx(hook);
      return 0;
    }
  }
  return CallNextHookEx(g_yes_hook, code, w, l);
}
}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) { g_box_hook = std::move(hook); }
void SetFileDialogHook(TFileDialogHook hook) { g_file_hook = std::move(hook); }

int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
  if (g_box_hook) return g_box_hook(TMessageBoxRequest{text, caption, flags});
  HWND owner = GetActiveWindow();
  if ((flags & MB_TYPEMASK) != MB_YESCANCEL)
    return MessageBoxA(owner, text.c_str(), caption.c_str(), flags | MB_TASKMODAL);
  // The hook is installed for this thread only, so only boxes this thread activates get
  // relabelled.
  g_yes_hook = SetWindowsHookExA(WH_CBT, YesButtonHook, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxA(owner, text.c_str(), caption.c_str(), (flags & ~MB_TYPEMASK) | MB_OKCANCEL | MB_TASKMODAL);
  if (g_yes_hook) UnhookWindowsHookEx(g_yes_hook);
  g_yes_hook = nullptr;
  // OK from the relabelled button becomes IDYES, and Cancel passes through as IDCANCEL.
  return answer == IDOK ? IDYES : answer;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  static const UINT icons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
  static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  static const UINT sets[] = {MB_OK,          MB_OKCANCEL,         MB_YESNO,    MB_YESNOCANCEL,
                              MB_RETRYCANCEL, MB_ABORTRETRYIGNORE, MB_YESCANCEL};
  // icons and captions are indexed by type and sets by buttons, so their order follows those
  // enums. The last parameter is not used.
  std::string caption = type == mtCustom ? Application->Title : captions[type];
  return ShowMessageBox(text, caption, icons[type] | sets[buttons]);
}

void ShowMessage(const std::string& text) { ShowMessageBox(text, Application->Title, MB_OK); }

bool TOpenDialog::Execute() {
  if (g_file_hook) return g_file_hook(*this, Saving());
  std::string filter = Filter;
  for (char& c : filter)
    if (c == '|') c = '\0';
  // The system expects NUL-separated pairs that end with two NULs, so "Text|*.txt" becomes Text,
  // NUL, *.txt, NUL, NUL.
  filter.append(2, '\0');
  char buf[MAX_PATH] = {};
  // At most MAX_PATH - 1 characters are copied, so buf stays NUL-terminated.
  FileName.copy(buf, sizeof(buf) - 1);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = buf;
  ofn.nMaxFile = sizeof(buf);
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  // Any Options value other than ofDefault replaces the defaults entirely.
  ofn.Flags = Options != ofDefault ? Options
                                   : OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                                         (Saving() ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  BOOL ok = Saving() ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  // On cancel, FileName and FilterIndex keep their old values.
  if (!ok) return false;
  FileName = buf;
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}
