#pragma once
// Every form of the program, in the order of the "/o" dump: how to make each one afresh,
// or the one that lives for the whole run (the Alert box, the About box, the main window
// and the mail-server login dialog). The dump
// writes their texts; tests and the picture tool open them by name.

#include <form_texts.h>

#include <vector>

class TDsList;

std::vector<DumpedForm> program_forms(TDsList* list);
