/*
 * Builds a file-selection dialog whose filter and forced file-name ending come from mode bits.
 * Browse opens the open or save dialog, forces the ending onto the returned name, and then checks
 * existence and overwriting itself. It keeps the accepted name and shows it shortened. ask_file
 * sets mode and options before ShowModal, reads file_name afterwards, and deletes the form.
 */
#include "select_file.h"

#include "form_texts.h"

#include <shlwapi.h>

namespace {

// Each filter fragment ends in '|', so fragments can be joined directly.
struct ModeEntry {
    uint8_t bit;
    const char* filter;
    const char* ending;
};
// The order matters: force_file_ending applies the endings in this order, and the last one wins.
// For example, SELECT_CFG | SELECT_WAV gives ".wav".
const ModeEntry mode_entries[] = {
    {SELECT_CFG, "Cfg File (*.txt)|*.txt|", ".txt"},
    {SELECT_FIRMWARE, "Firmware File (*.rom)|*.rom|", ".rom"},
    {SELECT_COM, "COM Settings (*.ini)|*.ini|", ".ini"},
    {SELECT_LOG, "Log File (*.txt)|*.txt|", ".txt"},
    {SELECT_WAV, "Wav File (*.wav)|*.wav|", ".wav"},
};

// Gives false for a directory and for any name whose attributes cannot be read, such as a missing
// file.
bool file_exists(const std::string& name)
{
    const DWORD a = GetFileAttributesA(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The path shortened with an ellipsis to fit `width` pixels in the dialog font.
std::string shorten_path(const std::string& path, int width)
{
    // The zeroed buffer takes at most size-1 characters, so it stays terminated; longer paths are
    // cut.
    char buffer[MAX_PATH * 2] = {};
    path.copy(buffer, sizeof buffer - 1);
    HDC dc = GetDC(nullptr);
    // The width is measured in the default GUI font, and the old object is put back before the DC
    // is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    PathCompactPathA(dc, buffer, static_cast<UINT>(width));
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return buffer;
}

}  // namespace

// For example, SELECT_FIRMWARE gives "Firmware File (*.rom)|*.rom|All File (*.*)|*.*"; mode 0
// gives only the all-files entry.
std::string select_file_filter(uint8_t mode)
{
    std::string filter;
    for (const ModeEntry& e : mode_entries)
        if (mode & e.bit) filter += e.filter;
    return filter + "All File (*.*)|*.*";
}

std::string force_file_ending(const std::string& name, uint8_t mode)
{
    std::string result = name;
    for (const ModeEntry& e : mode_entries) {
        if (!(mode & e.bit)) continue;
        // This is searched again on each pass because the previous pass changed result. A dot
        // before the last separator belongs to a folder: "C:\a.b\cfg" keeps it and becomes
        // "C:\a.b\cfg.txt", while "fw.bin" with SELECT_FIRMWARE becomes "fw.rom".
        const size_t slash = result.find_last_of("\\/:");
        const size_t dot = result.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) result.erase(dot);
        result += e.ending;
    }
    return result;
}

Taskfirmfile_form::Taskfirmfile_form(TComponent* owner) : TForm(owner)
{
    Name = "askfirmfile_form";
    SetCaption("Select File");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(348, 118);
    GroupBox1 = new TGroupBox(this);
    GroupBox1->Name = "GroupBox1";
    GroupBox1->SetCaption("Select File");
    GroupBox1->SetBounds(8, 4, 332, 70);
    GroupBox1->SetParent(this);
    Label1 = new TLabel(this);
    Label1->Name = "Label1";
    Label1->SetCaption("File Name:");
    Label1->SetBounds(10, 22, 70, 16);
    Label1->SetParent(GroupBox1);
    firmname = new TLabel(this);
    firmname->Name = "firmname";
    // Its width of 241 is the width that Button1Click passes to shorten_path.
    firmname->SetBounds(10, 42, 241, 16);
    firmname->SetParent(GroupBox1);
    Button1 = new TButton(this);
    Button1->Name = "Button1";
    Button1->SetCaption("Browse");
    Button1->SetBounds(254, 34, 70, 26);
    Button1->SetParent(GroupBox1);
    Button1->OnClick = [this](TObject*) { Button1Click(); };
    m_okbtn = new TButton(this);
    m_okbtn->Name = "m_okbtn";
    m_okbtn->SetCaption("OK");
    m_okbtn->Default = true;
    m_okbtn->ModalResult = mrOk;
    m_okbtn->SetBounds(96, 84, 75, 26);
    m_okbtn->SetParent(this);
    m_cancelbtn = new TButton(this);
    m_cancelbtn->Name = "m_cancelbtn";
    m_cancelbtn->SetCaption("Cancel");
    m_cancelbtn->Cancel = true;
    m_cancelbtn->ModalResult = mrCancel;
    m_cancelbtn->SetBounds(180, 84, 75, 26);
    m_cancelbtn->SetParent(this);
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Name = "OpenDialog1";
    OpenDialog1->DefaultExt = "rom";
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->Name = "SaveDialog1";
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
}

void Taskfirmfile_form::FormShow()
{
    // OK stays disabled until a name has been chosen.
    m_okbtn->SetEnabled(!file_name.empty());
}

bool Taskfirmfile_form::accept_name(const std::string& name, bool saving)
{
    if (!saving && (options & OFN_FILEMUSTEXIST) && !file_exists(name)) {
        ShowMessageBox(name + "\nFile not found.\nPlease verify the correct file name was given.",
                       Caption(), MB_ICONWARNING | MB_OK);
        return false;
    }
    // When saving, No rejects the name and Browse opens the dialog again.
    if (saving && (options & OFN_OVERWRITEPROMPT) && file_exists(name))
        return ShowMessageBox(name + " already exists.\nDo you want to replace it?", Caption(),
                              MB_ICONWARNING | MB_YESNO) == IDYES;
    return true;
}

void Taskfirmfile_form::Button1Click()
{
    // The SELECT_SAVE bit chooses the save dialog.
    const bool saving = (mode & SELECT_SAVE) != 0;
    TOpenDialog* dialog = saving ? SaveDialog1 : OpenDialog1;
    dialog->Filter = select_file_filter(mode);
    // The dialog checks the path only: existence and overwriting are judged on the name
    // with its forced ending, which the dialog never sees.
    DWORD flags = options & ~static_cast<DWORD>(OFN_FILEMUSTEXIST | OFN_OVERWRITEPROMPT);
    if (!saving) flags |= OFN_HIDEREADONLY;
    dialog->Options = flags;
    // A rejected name reopens the dialog; Cancel leaves the loop and keeps any earlier name.
    for (;;) {
        if (!dialog->Execute()) break;
        const std::string name = force_file_ending(dialog->FileName, mode);
        if (!accept_name(name, saving)) continue;
        file_name = name;
        firmname->SetCaption(shorten_path(name, 241));
        break;
    }
    m_okbtn->SetEnabled(!file_name.empty());
}

bool ask_file(TComponent* owner, uint8_t mode, DWORD options, std::string& name)
{
    Taskfirmfile_form* form = new Taskfirmfile_form(owner);
    form->mode = mode;
    form->options = options;
    const int result = form->ShowModal();
    // name receives the last accepted file even when the dialog is cancelled; only the return
    // value tells OK from Cancel.
    name = form->file_name;
    delete form;
    return result == mrOk && !name.empty();
}
