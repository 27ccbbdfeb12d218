/*
 * Tests IniText parsing, lookup and output. Section and key names match regardless of case, and
 * for repeats the first spelling and first value win. Trimmed mode trims values, while Verbatim
 * keeps them byte for byte and trims only keys. to_text writes each section as CRLF lines followed
 * by a blank line, and parsing that text gives the same text again.
 */
#include "ini_text.h"

#include <gtest/gtest.h>

namespace {

// A line before any section, a ';' comment and a line with an empty key are dropped. A line
// without '=' is a key with an empty value. Only the first '=' splits, so "Eq=a=b" reads "a=b".
TEST(IniText, ParsesSectionsKeysCommentsAndTrimsInTrimmedMode)
{
    IniText ini(IniText::ValueMode::Trimmed);
    ini.parse("orphan=before any section\r\n"
              "  ; a comment\r\n"
              "\r\n"
              "  [ Basic Settings ]  \r\n"
              "  Server Name  =  unit one  \r\n"
              "NoValue\r\n"
              "=no key\r\n"
              "Empty=\r\n"
              "Eq=a=b\n"
              "[Other]\n"
              "k=v");
    EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"Basic Settings", "Other"}));
    EXPECT_EQ(ini.key_names("basic settings"),
              (std::vector<std::string>{"Server Name", "NoValue", "Empty", "Eq"}));
    EXPECT_EQ(ini.read("BASIC SETTINGS", "server name", "?"), "unit one");
    EXPECT_TRUE(ini.value_exists("Basic Settings", "NoValue"));
    EXPECT_EQ(ini.read("Basic Settings", "NoValue", "?"), "");
    EXPECT_EQ(ini.read("Basic Settings", "Eq", "?"), "a=b");
    EXPECT_EQ(ini.read("Other", "k", "?"), "v");
    EXPECT_FALSE(ini.value_exists("Basic Settings", "orphan"));
    EXPECT_EQ(ini.read("Missing", "k", "dflt"), "dflt");
}

TEST(IniText, VerbatimModeKeepsValuesByteForByte)
{
    IniText ini(IniText::ValueMode::Verbatim);
    ini.parse("[Error Message]\r\n215= is alive again.\r\n216=lost  \r\n  230 =x\r\n");
    EXPECT_EQ(ini.read("Error Message", "215", ""), " is alive again.");
    EXPECT_EQ(ini.read("Error Message", "216", ""), "lost  ");
    EXPECT_EQ(ini.read("Error Message", "230", ""), "x");  // the key is trimmed, the value not
}

// "[a]" merges into the earlier "[A]": new is added there, while K=second is ignored because k
// already exists.
TEST(IniText, DuplicateSectionsAndKeysFirstWins)
{
    IniText ini;
    ini.parse("[A]\r\nk=first\r\n[B]\r\nx=1\r\n[a]\r\nK=second\r\nnew=added\r\n");
    EXPECT_EQ(ini.read("A", "k", ""), "first");
    EXPECT_EQ(ini.read("A", "new", ""), "added");
    EXPECT_EQ(ini.to_text(), "[A]\r\nk=first\r\nnew=added\r\n\r\n[B]\r\nx=1\r\n\r\n");
}

// A header alone does not make a section exist; it needs at least one key, even one with an empty
// value.
TEST(IniText, SectionExistsNeedsAKey)
{
    IniText ini;
    ini.parse("[Empty]\r\n[Full]\r\nk=\r\n");
    EXPECT_FALSE(ini.section_exists("Empty"));
    EXPECT_TRUE(ini.section_exists("full"));
    EXPECT_FALSE(ini.section_exists("Absent"));
}

// Writing "A" to S1 matches the existing "a" regardless of case. It replaces the value in place
// and keeps the spelling "a".
TEST(IniText, WriteKeepsPlacesAndOutputIsByteExact)
{
    IniText ini;
    ini.write("S1", "a", "1");
    ini.write("S2", "b", "2");
    ini.write("s1", "c", "3");
    ini.write("S1", "A", "one");  // rewrite keeps place and first spelling
    EXPECT_EQ(ini.to_text(), "[S1]\r\na=one\r\nc=3\r\n\r\n[S2]\r\nb=2\r\n\r\n");

    IniText again;
    again.parse(ini.to_text());
    EXPECT_EQ(again.to_text(), ini.to_text());
}

}  // namespace
