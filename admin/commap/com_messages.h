#pragma once
// The message boxes of the COM mapping: texts of the store by id (101-117 from "Misc
// Message", the others from "Error Message").

#include <ui.h>

#include <string>

// A text of the "Error Message" section with one %d filled in (a COM number).
std::string com_error_text(int id, int number);
// An error-section box with one OK button.
void show_com_error(int id, TMsgDlgType type = mtError);
void show_com_error(int id, int number, TMsgDlgType type = mtError);
// A "Misc Message" box.
void show_com_misc(int id, TMsgDlgType type = mtInformation);
// A question with Yes and Cancel; true for Yes.
bool ask_com_misc_yes_cancel(int id);
