// The command-line switches.
#include "switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Only exact lowercase "/d", "/o", "/e" and "/remove" count, and argv[0] is skipped. The "/o",
// "/remove", "/d" case shows that nothing after "/remove" is read. The argument count tags each
// failing case.
TEST(Switches, WholeCaseSensitiveTextsUpToRemove)
{
    struct Case {
        std::vector<const char*> args;
        bool remove;
        unsigned char d, o, e;
    } cases[] = {
        {{"Marvane.exe"}, false, 0, 0, 0},
        {{"Marvane.exe", "/d"}, false, 1, 0, 0},
        {{"Marvane.exe", "/D"}, false, 0, 0, 0},
        {{"Marvane.exe", "/dd", "-d", "d", "/E", "/O"}, false, 0, 0, 0},
        {{"Marvane.exe", "/e", "x", "/o"}, false, 0, 1, 1},
        {{"Marvane.exe", "/remove"}, true, 0, 0, 0},
        {{"Marvane.exe", "/o", "/remove", "/d"}, true, 0, 1, 0},
        {{"Marvane.exe", "/Remove", "/d"}, false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The switches are globals, so each case starts from zero and any flag that is seen comes
        // from this argv.
        diagnostic_mode = dump_texts_mode = missing_texts_allowed = 0;
        EXPECT_EQ(read_switches(static_cast<int>(c.args.size()), c.args.data()), c.remove) << c.args.size();
        EXPECT_EQ(diagnostic_mode, c.d);
        EXPECT_EQ(dump_texts_mode, c.o);
        EXPECT_EQ(missing_texts_allowed, c.e);
    }
    // Cleared again so later tests start with no switches.
    diagnostic_mode = dump_texts_mode = missing_texts_allowed = 0;
}

}  // namespace
