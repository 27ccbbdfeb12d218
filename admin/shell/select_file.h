#pragma once
// "Select File": asks for one file to open or save, with a filter and a file-name ending
// chosen by the mode bits.

#include <ui.h>

#include <commdlg.h>

#include <cstdint>
#include <string>

enum : uint8_t {
    SELECT_CFG = 0x01,       // "Cfg File (*.txt)", ".txt"
    SELECT_FIRMWARE = 0x02,  // "Firmware File (*.rom)", ".rom"
    SELECT_COM = 0x04,       // "COM Settings (*.ini)", ".ini"
    SELECT_LOG = 0x08,       // "Log File (*.txt)", ".txt"
    SELECT_WAV = 0x10,       // "Wav File (*.wav)", ".wav"
    SELECT_SAVE = 0x80       // the save dialog instead of the open dialog
};

// The filter of a mode: the entries of its bits, then "All File (*.*)|*.*".
std::string select_file_filter(uint8_t mode);
// The name with its ending replaced by the ending of each set bit in table order (the last
// one wins); a name without an ending gets it appended.
std::string force_file_ending(const std::string& name, uint8_t mode);

class Taskfirmfile_form : public TForm {
public:
    explicit Taskfirmfile_form(TComponent* owner);
    const char* ClassName() const override { return "Taskfirmfile_form"; }

    // Set by the opener: the mode bits and the OFN_* options (open: OFN_PATHMUSTEXIST |
    // OFN_FILEMUSTEXIST; save: OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST).
    uint8_t mode = 0;
    DWORD options = 0;
    // Read by the opener after OK.
    std::string file_name;

    TGroupBox* GroupBox1;
    TLabel* Label1;
    TLabel* firmname;
    TButton* Button1;
    TButton* m_okbtn;
    TButton* m_cancelbtn;
    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;

    void FormShow();
    void Button1Click();

private:
    // True when the forced name may be taken: it exists when it must, and an existing file
    // may be replaced when the opener asked to be asked.
    bool accept_name(const std::string& name, bool saving);
};

// Runs the dialog; true with the chosen name when the result is OK.
bool ask_file(TComponent* owner, uint8_t mode, DWORD options, std::string& name);
