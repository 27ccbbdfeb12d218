/*
 * Builds the COM mapping's message texts from the text store by id and shows them in boxes with
 * OK, or with Yes and Cancel.
 */
#include "com_messages.h"

#include <text_store.h>

#include <cstdio>

// The buffer is the format's length plus 32, room for one number; snprintf cuts any longer result.
std::string com_error_text(int id, int number)
{
    const std::string format = get_error_text(id);
    std::vector<char> buf(format.size() + 32);
    std::snprintf(buf.data(), buf.size(), format.c_str(), number);
    return buf.data();
}

void show_com_error(int id, TMsgDlgType type) { MessageDlg(get_error_text(id), type, mbOK); }

void show_com_error(int id, int number, TMsgDlgType type) { MessageDlg(com_error_text(id, number), type, mbOK); }

void show_com_misc(int id, TMsgDlgType type) { MessageDlg(get_misc_text(id), type, mbOK); }

bool ask_com_misc_yes_cancel(int id)
{
    return MessageDlg(get_misc_text(id), mtInformation, mbYesCancel) == mrYes;
}
