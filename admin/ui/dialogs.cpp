#include "dialogs.h"

#include <commdlg.h>

namespace {
TMessageBoxHook g_box_hook;
TFileDialogHook g_file_hook;
}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) { g_box_hook = std::move(hook); }
void SetFileDialogHook(TFileDialogHook hook) { g_file_hook = std::move(hook); }

int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) {
  if (g_box_hook) return g_box_hook(TMessageBoxRequest{text, caption, flags});
  HWND owner = GetActiveWindow();
  return MessageBoxA(owner, text.c_str(), caption.c_str(), flags | MB_TASKMODAL);
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  static const UINT icons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
  static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  static const UINT sets[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL, MB_ABORTRETRYIGNORE};
  std::string caption = type == mtCustom ? Application->Title : captions[type];
  return ShowMessageBox(text, caption, icons[type] | sets[buttons]);
}

void ShowMessage(const std::string& text) { ShowMessageBox(text, Application->Title, MB_OK); }

bool TOpenDialog::Execute() {
  if (g_file_hook) return g_file_hook(*this, Saving());
  std::string filter = Filter;
  for (char& c : filter)
    if (c == '|') c = '\0';
  filter.append(2, '\0');
  char buf[MAX_PATH] = {};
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
  ofn.Flags = Options != ofDefault ? Options
                                   : OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                                         (Saving() ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  BOOL ok = Saving() ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  if (!ok) return false;
  FileName = buf;
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}
