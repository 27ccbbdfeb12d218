/*
 * Checks TCfgFile, a reader and writer of bracketed-section key=value files, against real files on
 * disk. The fixture gives each test a fresh path in the temporary folder that starts out absent.
 * `load` writes raw text to that path and builds the object from it, and `file_text` reads back
 * the bytes that `UpdateFile` produced. Table-driven tests fix how the typed readers treat missing
 * keys, defaults and malformed text. The later tests fix the parse rules, the exact bytes written,
 * and the exception thrown for paths that cannot be read or written.
 */
#include "cfg_file.h"
#include "file_bytes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

uint32_t ip(int a, int b, int c, int d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

// A file name in the temporary folder, removed after the test.
class CfgFileTest : public ::testing::Test {
protected:
    // GetTempFileNameA with 0 creates an empty file under a unique name. Deleting it leaves the
    // path absent, so WrittenFileIsByteExact can see that nothing is written before UpdateFile.
    void SetUp() override
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        char name[MAX_PATH];
        GetTempFileNameA(tmp, "cfg", 0, name);
        DeleteFileA(name);
        path_ = name;
    }
    void TearDown() override { DeleteFileA(path_.c_str()); }

    // An object read from the given file text.
    TCfgFile load(const std::string& text)
    {
        // The file is overwritten on every call, and the object is built from the file, not the
        // string, so each case goes through the real read path.
        write_file_bytes(path_, text);
        return TCfgFile(path_);
    }
    std::string file_text()
    {
        std::string bytes;
        // EXPECT rather than ASSERT lets the helper still return. A failed read then gives empty
        // text, and the caller's comparison fails as well.
        EXPECT_TRUE(read_file_bytes(path_, &bytes));
        return bytes;
    }

    std::string path_;
};

TEST_F(CfgFileTest, ReadHex)
{
    // Read through the cases: text beginning with a lowercase "0x" is parsed as hex, and trailing
    // junk after the digits is ignored. Any other text returns the default only when it equals the
    // default's own hex text, and 0 otherwise. A missing key returns the default.
    struct Case {
        const char* value;  // nullptr: key missing
        uint32_t dflt;
        uint32_t expected;
    } cases[] = {
        {nullptr, 0, 0},
        {"0x1F", 0, 31},
        {"1F", 0, 0},
        {"0", 0, 0},             // the default text itself
        {"1F", 31, 31},          // equals the default text "1F"
        {"0x1f", 31, 31},
        {"1E", 31, 0},
        {"0X1F", 5, 0},          // only "0x" starts a number
        {"31", 5, 0},
        {"", 5, 0},
        {nullptr, 0x80005201u, 0x80005201u},
        {"0x80005201", 0, 0x80005201u},
        {"0xFFFFFFFF", 0, 0xFFFFFFFFu},
        {"0x100000000", 0, 0},   // does not fit
        {"0x1Fzz", 0, 31},
        {"0x", 7, 0},
    };
    for (const Case& c : cases) {
        // The extra key keeps section S present, so a missing k exercises key lookup rather than a
        // missing section.
        std::string text = "[S]\r\nother=1\r\n";
        if (c.value) text += std::string("k=") + c.value + "\r\n";
        TCfgFile f = load(text);
        EXPECT_EQ(f.ReadHex("S", "k", c.dflt), c.expected) << (c.value ? c.value : "(missing)") << " default " << c.dflt;
    }
}

TEST_F(CfgFileTest, ReadIp)
{
    constexpr uint32_t kInvalid = 0xFFFFFFFFu;
    struct Case {
        const char* value;
        uint32_t dflt;
        uint32_t expected;
    } cases[] = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"192.168.127.254", 0, ip(192, 168, 127, 254)},
        {"0.0.0.0", 0, kInvalid},
        {"10.1.1", 0, kInvalid},
        {"010.001.000.009", 0, ip(10, 1, 0, 9)},
        {"", kInvalid, kInvalid},                             // empty is the default's text
        {"", ip(10, 0, 0, 1), kInvalid},                      // empty is not "10.0.0.1"
        {"10.0.0.1", ip(10, 0, 0, 1), ip(10, 0, 0, 1)},
        {nullptr, ip(10, 0, 0, 1), ip(10, 0, 0, 1)},
        {"junk", 0, kInvalid},
    };
    for (const Case& c : cases) {
        std::string text = "[S]\r\nother=1\r\n";
        if (c.value) text += std::string("k=") + c.value + "\r\n";
        TCfgFile f = load(text);
        EXPECT_EQ(f.ReadIp("S", "k", c.dflt), c.expected) << (c.value ? c.value : "(missing)");
    }
}

TEST_F(CfgFileTest, ReadFixedString)
{
    // result is 1 only for a non-empty value, even when n is 0 and nothing is copied. The value is
    // cut to n characters and the rest of the n + 1 bytes is zeroed.
    struct Case {
        const char* value;
        int n;
        int result;
        const char* field;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", 15, 1, "ABCDEFGHIJKLMNO"},
        {"short", 15, 1, "short"},
        {"exactly15chars!", 15, 1, "exactly15chars!"},
        {"", 15, 0, ""},
        {nullptr, 15, 0, ""},
        {"x", 0, 1, ""},
    };
    for (const Case& c : cases) {
        std::string text = "[S]\r\nother=1\r\n";
        if (c.value) text += std::string("k=") + c.value + "\r\n";
        TCfgFile f = load(text);
        char field[32];
        // Prefilling with 'Z' makes every byte the call writes visible. The loop below checks
        // zeros from the end of the text through index n, then that byte n + 1 is untouched.
        std::memset(field, 'Z', sizeof field);
        EXPECT_EQ(TCfgFile::ReadFixedString(f, "S", "k", c.n, field), c.result) << c.n;
        EXPECT_STREQ(field, c.field);
        for (int i = static_cast<int>(std::strlen(c.field)); i <= c.n; ++i) EXPECT_EQ(field[i], '\0') << i;
        EXPECT_EQ(field[c.n + 1], 'Z');  // nothing beyond the n + 1 bytes
    }
}

TEST_F(CfgFileTest, ReadInteger)
{
    // Unlike ReadHex, both "0x" and "0X" are accepted. A value over 0x7FFFFFFF wraps to a negative
    // int. Any trailing junk, empty text or overflow yields the default -1.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"42", 42},       {"-7", -7},      {"0x1F", 31},  {"0X1f", 31},
        {"0x80005201", static_cast<int>(0x80005201u)},
        {"0x", -1},       {"", -1},        {"abc", -1},   {"12abc", -1},
        {"99999999999", -1},               {"0x123456789", -1},
    };
    for (const Case& c : cases) {
        TCfgFile f = load(std::string("[S]\r\nk=") + c.value + "\r\n");
        EXPECT_EQ(f.ReadInteger("S", "k", -1), c.expected) << c.value;
    }
}

TEST_F(CfgFileTest, CommentsAndKeysBeforeTheFirstSectionAreDropped)
{
    // Whitespace around section names, keys and values is trimmed, and lookups ignore case. A
    // repeated section name continues the first one, so "port1=second copy" loses to the earlier
    // Port1.
    TCfgFile f = load("Lost=1\r\n"
                      "; a comment\r\n"
                      "\t[Serial]  \r\n"
                      "  Port1  =  9600,3,0,1,0,alias  \r\n"
                      ";Port2=commented out\r\n"
                      "\r\n"
                      "[serial]\r\n"
                      "port1=second copy\r\n"
                      "Port2=\r\n");
    EXPECT_EQ(f.ReadString("SERIAL", "PORT1", "?"), "9600,3,0,1,0,alias");
    EXPECT_TRUE(f.ValueExists("Serial", "Port2"));
    EXPECT_EQ(f.ReadString("Serial", "Port2", "?"), "");
    EXPECT_FALSE(f.ValueExists("Serial", "Lost"));
    EXPECT_FALSE(f.SectionExists("Missing"));
    f.UpdateFile();
    // Comments, blank lines and the dropped key vanish. Every section is written as normalized
    // key=value lines followed by one empty line.
    EXPECT_EQ(file_text(), "[Serial]\r\nPort1=9600,3,0,1,0,alias\r\nPort2=\r\n\r\n");
}

TEST_F(CfgFileTest, DuplicatesFirstWinsAndRewritesKeepTheirPlace)
{
    // "Eq=a=b" splits at the first '=', and a line without '=' becomes a key with an empty value.
    // That key is written back as "NoValue=".
    TCfgFile f = load("[A]\r\nk=first\r\nEq=a=b\r\nNoValue\r\n"
                      "[Empty]\r\n"
                      "[B]\r\nx=1\r\n"
                      "[a]\r\nK=second\r\nnew=added\r\n");
    EXPECT_EQ(f.ReadString("A", "k", "?"), "first");
    EXPECT_EQ(f.ReadString("A", "new", "?"), "added");  // a repeated section continues the first
    EXPECT_EQ(f.ReadString("A", "Eq", "?"), "a=b");
    EXPECT_TRUE(f.ValueExists("A", "NoValue"));
    EXPECT_FALSE(f.SectionExists("Empty"));  // a section counts only with a key
    EXPECT_TRUE(f.SectionExists("b"));
    f.WriteString("b", "X", "2");  // a rewrite keeps the key's place and first spelling
    f.WriteString("C", "c", "3");
    f.UpdateFile();
    // [Empty] is still written even though SectionExists reports it absent. The new section C goes
    // after all the parsed ones.
    EXPECT_EQ(file_text(),
              "[A]\r\nk=first\r\nEq=a=b\r\nNoValue=\r\nnew=added\r\n\r\n"
              "[Empty]\r\n\r\n"
              "[B]\r\nx=2\r\n\r\n"
              "[C]\r\nc=3\r\n\r\n");
}

TEST_F(CfgFileTest, WrittenFileIsByteExact)
{
    DeleteFileA(path_.c_str());
    TCfgFile f(path_);  // a missing file gives an empty object
    EXPECT_FALSE(f.SectionExists("QL-SD-2E-xSER Configuration File"));
    // Written as colon-separated uppercase hex pairs, as the expected text shows.
    const unsigned char mac[6] = {0x00, 0x90, 0xE8, 0x0A, 0xBC, 0x01};
    f.WriteString("QL-SD-2E-xSER Configuration File", "CheckCode", "cfg2");
    f.WriteHex("Basic Information (not changeable)", "APID", 0x80005201u);
    f.WriteHex("Basic Information (not changeable)", "HWID", 0x0001);
    f.WriteInteger("Basic Information (not changeable)", "Serial No", -5);
    f.WriteMac("Basic Information (not changeable)", "MAC Address", mac);
    f.WriteIp("Network Settings", "IP Address", ip(192, 168, 127, 254));
    // Both 0 and 0xFFFFFFFF are written as an empty value. Reading back with default 0 then gives
    // 0, as checked below.
    f.WriteIp("Network Settings", "Gateway", 0);
    f.WriteIp("Network Settings", "DNS Server 1", 0xFFFFFFFFu);
    // "hwid" matches the earlier "HWID" and keeps that spelling and position. The value 0x0A is
    // written as "0xA", unpadded uppercase.
    f.WriteHex("Basic Information (not changeable)", "hwid", 0x0A);  // rewrite keeps its place
    f.WriteHex("Auto Warning", "Mail", 0);
    // All writes so far are held in memory, and only UpdateFile creates the file.
    EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES);  // nothing written yet
    f.UpdateFile();
    const std::string expected =
        "[QL-SD-2E-xSER Configuration File]\r\n"
        "CheckCode=cfg2\r\n"
        "\r\n"
        "[Basic Information (not changeable)]\r\n"
        "APID=0x80005201\r\n"
        "HWID=0xA\r\n"
        "Serial No=-5\r\n"
        "MAC Address=00:90:E8:0A:BC:01\r\n"
        "\r\n"
        "[Network Settings]\r\n"
        "IP Address=192.168.127.254\r\n"
        "Gateway=\r\n"
        "DNS Server 1=\r\n"
        "\r\n"
        "[Auto Warning]\r\n"
        "Mail=0x0\r\n"
        "\r\n";
    EXPECT_EQ(file_text(), expected);

    // Read back and written again: the same bytes.
    TCfgFile again(path_);
    EXPECT_EQ(again.ReadHex("Basic Information (not changeable)", "APID", 0), 0x80005201u);
    EXPECT_EQ(again.ReadIp("Network Settings", "Gateway", 0), 0u);
    again.UpdateFile();
    EXPECT_EQ(file_text(), expected);
}

TEST_F(CfgFileTest, FileErrors)
{
    // A folder cannot be read as a file nor replaced by one.
    const std::string folder = path_ + ".dir";
    // ASSERT stops the test if the folder cannot be created, since both checks below depend on it.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    // A folder path throws on construction, whereas a missing file gives an empty object.
    EXPECT_THROW(TCfgFile{folder}, EIniFileError);
    // Construction from a path under a nonexistent folder succeeds. The error surfaces only when
    // UpdateFile tries to create the file.
    TCfgFile f(folder + "\\missing\\x.txt");
    f.WriteString("S", "k", "v");
    EXPECT_THROW(f.UpdateFile(), EIniFileError);
    // The folder is still empty here, so RemoveDirectoryA can delete it. TearDown only removes
    // path_ itself.
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
