/*
 * Exercises the text store: built-in lookups, the section getters with and without a loaded file,
 * column widths, the byte transform of the table file, the printf-conversion guard of read_text,
 * and the dump, save and reload cycle. Each TEST_F runs in a fresh current directory from
 * FreshTextStoreTest. It writes a scrambled table with write_text_table and calls load_text_store
 * before any getter, because getters read the store that load fills. Tests that save read the file
 * back through read_text_table and compare its sections and keys.
 */
#include "builtin_texts.h"
#include "switches.h"
#include "text_store_fixture.h"
#include "text_store.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Runs each test in a fresh empty current directory, with no store and no switches.
using TextStoreTest = FreshTextStoreTest;

// Every id getter with the section it reads.
struct Getter {
    // Used only to label failures.
    const char* section;
    std::string (*get)(int);
};
// Loops over this table check that a rule holds for every section; for example, with no store all
// seven return the same built-in text for an id.
const Getter getters[] = {
    {"Program", get_program_text},         {"Column String", get_column_text},
    {"Dialog Message", get_dialog_text},   {"Error Message", get_error_text},
    {"Tag String", get_tag_text},          {"Misc Message", get_misc_text},
    {"LogMessage", get_logmsg_text},
};

// builtin_text is one id-keyed table with no sections: section names (501 to 510), width texts
// (900 plus a column id) and ordinary texts are all read from it directly.
TEST(BuiltinTexts, OneTableServesEverySection)
{
    struct Case {
        int id;
        const char* text;
    } cases[] = {
        {10, "No"},
        {45, "Server Name"},
        {88, "Click the \"Modify\" check box to modify configuration"},
        {112, "You selected more than one QL-SD-2E-xSER, configuration will be applied to all "
              "selected QL-SD-2E-xSER. Continue?"},
        {215, " is alive again."},
        {254, "The port of signal status will be changed to port %d of %s."},
        {311, "Item"},
        {401, "SoftWare\\IVRA\\Ombri2G"},
        {510, "LogMessage"},
        {601, "Found %d Tavrex(s), remain timeout = %d second(s)"},
        {702, "Basic Information (not changeable)"},
        {748, "To Address"},
        {803, "cfgIA"},
        {933, "350"},
        {1001, "NULL"},
        {1020, "COM Port Add Fail:"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(builtin_text(c.id), nullptr) << c.id;
        EXPECT_STREQ(builtin_text(c.id), c.text) << c.id;
    }
    // Ids with no built-in text give nullptr from builtin_text and an empty string from
    // builtin_string, which the getters then return as their default.
    for (int id : {0, 43, 46, 50, 95, 256, 312 + 1000, 749, 944, 945, 1021}) {
        EXPECT_EQ(builtin_text(id), nullptr) << id;
        EXPECT_EQ(builtin_string(id), "") << id;
    }
}

TEST_F(TextStoreTest, GettersWithoutStoreGiveBuiltInTextsOfAnyId)
{
    // An id can be fetched through any section: the default table is one.
    for (const Getter& g : getters) {
        // With no store, get_id_text falls back to builtin_string(id), so the section plays no
        // part.
        EXPECT_EQ(g.get(230), "Fail to Load File:") << g.section;
        EXPECT_EQ(g.get(86), "IP Address Report") << g.section;
        EXPECT_EQ(g.get(43), "") << g.section;
    }
    // Name getters fall back to the caption passed in, not to the built-in table.
    EXPECT_EQ(get_action_text("m_cfg_action", "Configure"), "Configure");
    EXPECT_EQ(get_menu_text("m_file_menu", "&File"), "&File");
}

// A width is a "Column Width" text parsed with TryStrToInt. If that fails, the built-in text of id
// + 900 is parsed, and if that also fails, 100 is used. Example: 12 is present but empty, so
// built-in 912 gives 110; 44 has neither, so it gives 100.
TEST_F(TextStoreTest, ColumnWidths)
{
    // Raw INI text with CRLF line ends, scrambled by write_text_table into the file that
    // load_text_store reads.
    write_text_table("[Column Width]\r\n10=77\r\n11=abc\r\n12=\r\n13= 90\r\n14=0x40\r\n");
    ASSERT_TRUE(load_text_store());
    struct Case {
        int id;
        int width;
    } cases[] = {
        {10, 77},   // from the file
        {11, 100},  // not a number: built-in width
        {12, 110},  // empty: built-in width
        {13, 100},  // blanks are not part of a number
        {14, 64},   // hexadecimal
        {33, 350},  // absent: built-in width
        {44, 100},  // absent and no built-in width
        {43, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(get_column_width(c.id), c.width) << c.id;
}

// Lookup is keyed by section name and id, so the same id read through another section still gets
// the built-in text.
TEST_F(TextStoreTest, FileWithOneTextChangesOnlyThatText)
{
    write_text_table("[Error Message]\r\n230=Datei fehlt:\r\n");
    ASSERT_TRUE(load_text_store());
    EXPECT_EQ(get_error_text(230), "Datei fehlt:");
    EXPECT_EQ(get_error_text(231), builtin_string(231));
    EXPECT_EQ(get_tag_text(230), "Fail to Load File:");  // other sections keep the built-in text
    EXPECT_EQ(get_misc_text(101), builtin_string(101));
}

// Section and key names match case-insensitively, while values keep their leading and trailing
// blanks. An empty value present in the file wins over the built-in text.
TEST_F(TextStoreTest, ValuesAreNeverTrimmedAndNamesMatchAnyCase)
{
    write_text_table("[error message]\r\n215=  ist wieder da.  \r\n216=\r\n"
                "[m_addds_form]\r\nCaption= Ziel \r\n");
    ASSERT_TRUE(load_text_store());
    EXPECT_EQ(get_error_text(215), "  ist wieder da.  ");
    EXPECT_EQ(get_error_text(216), "");  // present and empty is a text
    EXPECT_TRUE(text_section_exists("M_ADDDS_FORM"));
    EXPECT_EQ(read_text("M_AddDs_Form", "caption", "x"), " Ziel ");
}

// The transform must be a byte permutation: the length is kept, each of the 256 bytes maps to a
// distinct byte that does not depend on its neighbours, and unscramble undoes it.
TEST_F(TextStoreTest, TransformIsBytewiseAndInvertible)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string stored = scramble_text_table(all);
    ASSERT_EQ(stored.size(), all.size());
    std::vector<bool> seen(256, false);
    for (int b = 0; b < 256; ++b) {
        const unsigned char s = static_cast<unsigned char>(stored[static_cast<size_t>(b)]);
        EXPECT_FALSE(seen[s]) << "two bytes map to " << int(s);
        seen[s] = true;
        EXPECT_EQ(scramble_text_table(std::string(1, static_cast<char>(b)))[0], stored[b]);
    }
    EXPECT_EQ(unscramble_text_table(stored), all);
    // Readable text must change, so the table file is never plain INI.
    EXPECT_NE(scramble_text_table("[Program]"), "[Program]");
}

// The leftover file is deleted before the read. The empty table file still counts as present, so
// the load succeeds, and 230 staying built-in shows that the leftover was never read.
TEST_F(TextStoreTest, StaleMsgfileIsDeletedAndNeverRead)
{
    write_file_bytes(stale_text_file_name, scramble_text_table("[Error Message]\r\n230=stale\r\n"));
    write_file_bytes(text_table_file_name, std::string());
    ASSERT_TRUE(load_text_store());
    EXPECT_EQ(GetFileAttributesA(stale_text_file_name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(get_error_text(230), "Fail to Load File:");
}

// With no table file, the load returns true under either switch (dump_texts_mode for "/o",
// missing_texts_allowed for "/e") before any error box, and the getters use the built-in texts.
TEST_F(TextStoreTest, MissingFileIsAcceptedWithDumpOrMissingSwitch)
{
    for (int which = 0; which < 2; ++which) {
        dump_texts_mode = which == 0;
        missing_texts_allowed = which == 1;
        EXPECT_TRUE(load_text_store());
        EXPECT_EQ(get_error_text(230), "Fail to Load File:");
        // Freed between rounds so the second load starts from nothing.
        free_text_store();
    }
}

// A file text is kept only if its ordered list of whole conversion strings equals the built-in's.
// A built-in with no conversions accepts anything. 240 swaps %s for %d, 241 adds one, 242 drops
// one and 243 adds a width, so all four fall back; 601 and 254 match.
TEST_F(TextStoreTest, FormatTextsFromTheFileMustKeepTheirConversions)
{
    write_text_table("[Dialog Message]\r\n"
                "601=%d gefunden, noch %d Sekunde(n)\r\n"  // same conversions: taken
                "602=Port(s) %s\r\n"                        // 602 has none, but is no format
                "[Error Message]\r\n"
                "240=COM%s ist offen\r\n"            // %s for %d: built-in
                "241=COM%d ist belegt %d\r\n"        // one too many: built-in
                "242=COM ohne Nummer\r\n"            // one too few: built-in
                "243=COM%5d: 100%% gesperrt\r\n"     // width differs: built-in
                "254=Port %d von %s.\r\n"            // same order: taken
                "[Tag String]\r\n"
                "56=%n\r\n");
    ASSERT_TRUE(load_text_store());
    EXPECT_EQ(get_dialog_text(601), "%d gefunden, noch %d Sekunde(n)");
    EXPECT_EQ(get_dialog_text(602), "Port(s) %s");
    EXPECT_EQ(get_error_text(240), builtin_string(240));
    EXPECT_EQ(get_error_text(241), builtin_string(241));
    EXPECT_EQ(get_error_text(242), builtin_string(242));
    EXPECT_EQ(get_error_text(243), builtin_string(243));
    EXPECT_EQ(get_error_text(254), "Port %d von %s.");
    // A guarded format text is safe to hand to printf with the arguments of the built-in.
    char buf[128];
    // The fallback for 240 has exactly one %d, so one int argument matches it.
    std::snprintf(buf, sizeof buf, get_error_text(240).c_str(), 5);
    EXPECT_STREQ(buf, "COM5 is opened currently. No change can be done yet. Please close the port "
                      "and try again.");

    // "%%" is literal text. Flags, widths and length letters are part of a conversion, so "%ld"
    // differs from "%d".
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"%d and %s", "x %d y %s z", true},
        {"%d and %s", "%s and %d", false},
        {"100%% of %d", "%d", true},
        {"%ld", "%d", false},
        {"%d", "%d%", false},  // a lone trailing % counts as a conversion
        {"", "no conversions", true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_format_conversions(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// load_text_store resolves the relative file name to a full path once. save_text_store writes to
// that path even after the current directory moves, so no copy appears in the other folder.
TEST_F(TextStoreTest, PathIsFixedAtLoadAndSurvivesADirectoryChange)
{
    write_text_table("[Program]\r\n402=Verwaltung\r\n");
    ASSERT_TRUE(load_text_store());
    const std::string fixed = text_table_path();
    EXPECT_EQ(fixed, dir_.path() + "\\Wistal.dll");

    ASSERT_TRUE(CreateDirectoryA("other", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("other"));  // as a file dialog would
    // The store changes only in memory until save_text_store.
    write_text("Error Message", "230", "Neu:");
    save_text_store();
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));

    EXPECT_EQ(GetFileAttributesA((dir_.path() + "\\other\\Wistal.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string bytes;
    ASSERT_TRUE(read_file_bytes(fixed, &bytes));
    const std::string text = unscramble_text_table(bytes);
    EXPECT_NE(text.find("402=Verwaltung\r\n"), std::string::npos);
    EXPECT_NE(text.find("230=Neu:\r\n"), std::string::npos);
}

// The dump writes each id's current text: the file text if accepted, else the built-in. Widths
// always take the built-in value, so 33=999 becomes 350. Existing entries stay, so 255 and the
// unknown section survive. Sections read from the file come first, then the new ones in the order
// the dump creates them.
TEST_F(TextStoreTest, IdDumpWritesItsRangesAndLoadsBackIdentically)
{
    // A translated file with a bad width, a format text, a section the dump does not know
    // and an id outside the dumped ranges.
    write_text_table("[Column Width]\r\n33=999\r\n"
                "[Error Message]\r\n215= kommt wieder.\r\n255=Trenner ungueltig.\r\n"
                "[m_addds_form]\r\nCaption=Ziel\r\n");
    ASSERT_TRUE(load_text_store());
    dump_id_texts();
    dump_action_text("m_cfg_action", "Konfigurieren");
    dump_menu_text("m_file_menu", "&Datei");

    // Snapshot of every getter over ids 0 to 1100 after the dump, compared with the reloaded file
    // below.
    std::vector<std::vector<std::string>> before;
    for (const Getter& g : getters) {
        std::vector<std::string> texts;
        for (int id = 0; id <= 1100; ++id) texts.push_back(g.get(id));
        before.push_back(texts);
    }
    save_text_store();
    // Freed so that the later reload sees only what save wrote.
    free_text_store();

    // The written file: the sections in order, the id ranges of the dump, built-in widths.
    std::unique_ptr<TMemIniFile> table = read_text_table();
    TMemIniFile& file = *table;
    EXPECT_EQ(section_names(file),
              (std::vector<std::string>{"Column Width", "Error Message", "m_addds_form", "Program",
                                        "Column String", "Dialog Message", "Tag String",
                                        "Misc Message", "LogMessage", "Action", "Menu"}));
    struct Range {
        const char* section;
        int first;
        int last;
        // An extra key written outside the contiguous range; 0 means none.
        int after = 0;  // one more id after the range
    } ranges[] = {{"Program", 401, 405},          {"Column String", 10, 45},
                  {"Dialog Message", 601, 602},    {"Tag String", 51, 93},
                  {"Misc Message", 101, 117, 120}, {"LogMessage", 1001, 1020}};
    for (const Range& r : ranges) {
        std::vector<std::string> keys;
        for (int id = r.first; id <= r.last; ++id) keys.push_back(std::to_string(id));
        if (r.after) keys.push_back(std::to_string(r.after));
        EXPECT_EQ(key_names(file, r.section), keys) << r.section;
    }
    // Misc 120 is dumped on its own after 101 to 117.
    EXPECT_EQ(file.ReadString("Misc Message", "120", "?"), builtin_text(120));
    // 43 has no built-in text, so the dump writes an empty value rather than skipping the key.
    EXPECT_EQ(file.ReadString("Column String", "43", "?"), "");
    EXPECT_EQ(file.ReadString("Column Width", "33", "?"), "350");
    EXPECT_EQ(file.ReadString("Column Width", "44", "?"), "100");
    // Error Message is dumped over 200 to 252, so 252 exists and 253 does not.
    EXPECT_TRUE(file.ValueExists("Error Message", "252"));
    EXPECT_TRUE(file.ValueExists("Error Message", "255"));  // kept from the file read
    EXPECT_FALSE(file.ValueExists("Error Message", "253"));
    EXPECT_EQ(file.ReadString("Action", "m_cfg_action", "?"), "Konfigurieren");

    // Loaded again, every text is the same.
    ASSERT_TRUE(load_text_store());
    for (size_t s = 0; s < std::size(getters); ++s) {
        for (int id = 0; id <= 1100; ++id)
            ASSERT_EQ(getters[s].get(id), before[s][static_cast<size_t>(id)]) << getters[s].section << " " << id;
    }
    EXPECT_EQ(get_error_text(215), " kommt wieder.");
    EXPECT_EQ(get_column_width(33), 350);
    EXPECT_EQ(read_text("m_addds_form", "Caption", "?"), "Ziel");
}

}  // namespace
