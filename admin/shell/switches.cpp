/*
 * Holds the start-up switch flags with their defaults and sets them from the command-line
 * arguments.
 */
#include "switches.h"

unsigned char diagnostic_mode = 0;
unsigned char dump_texts_mode = 0;
unsigned char missing_texts_allowed = 0;
unsigned char show_advanced_tab = 1;

#include <cstring>

bool read_switches(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // No switch clears a flag, so a repeated switch changes nothing.
        if (std::strcmp(arg, "/d") == 0)
            diagnostic_mode = 1;
        else if (std::strcmp(arg, "/o") == 0)
            dump_texts_mode = 1;
        else if (std::strcmp(arg, "/e") == 0)
            missing_texts_allowed = 1;
        else if (std::strcmp(arg, "/remove") == 0)
            return true;
    }
    return false;
}
