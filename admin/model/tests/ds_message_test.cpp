// The operation message log: entry texts, the view of the last 100, and the ring of files.
#include "ds_message.h"

#include <text_store_fixture.h>

#include <dsoneinfo.h>
#include <text_store.h>
#include <ui.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// fails and the iterator range is empty.
std::string read_file(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Creates or truncates the file to exactly size bytes of 'x', so the ring test can place a file
// just under, at or over the size that moves writing on.
void write_size(const std::string& name, size_t size)
{
    std::ofstream f(name, std::ios::binary);
    f << std::string(size, 'x');
}

// True when the path exists, judged by the Win32 attribute query alone.
bool exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Builds the chain the log writes into: a list view on a tab sheet inside a page control on a
// form; the tests read the sheet caption for the entry count and sub-item 1 of each row for its
// text.
struct LogWindow {
    LogWindow()
    {
        form = new TForm(nullptr);
        pages = new TPageControl(form);
        pages->SetParent(form);
        sheet = new TTabSheet(form);
        sheet->SetParent(pages);
        view = new TListView(form);
        view->SetParent(sheet);
        for (int i = 0; i < 3; ++i) view->Columns()->Add();
    }
    // Each control was created with the form as its owner, so only the form is deleted here.
    ~LogWindow() { delete form; }
    TForm* form;
    TPageControl* pages;
    TTabSheet* sheet;
    TListView* view;
};

// Each case formats one record. The subject is a unit's address, a count or an IPv4 address, and
// v1 and v2 are a command and result or a port index and COM number. A subject of 0xFFFFFFFF
// prints an empty address, and types 1001, 1021 and 0 give "NULL".
TEST(MessageLog, EntryTexts)
{
    _DSONEINFO unit;
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x529A);
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x01, 0x02, 0xAB};
    std::memcpy(d.mac, mac, 6);
    unit.set_identity(d);
    // A unit is passed through the integer subject field, so the message types that name a unit
    // take the record's address.
    const uintptr_t u = reinterpret_cast<uintptr_t>(&unit);
    struct Case {
        int type;
        uintptr_t subject;
        int32_t v1, v2;
        const char* text;
    } cases[] = {
        {1005, u, 0, 0, "Unlock Ok: QL-SD-2E-2SER (00:90:E8:01:02:AB)"},
        {1002, u, 0x5, -3, "Command Fail: QL-SD-2E-2SER (00:90:E8:01:02:AB),cmd=05,ret=-3"},
        {1002, u, int32_t(0x8000000D), 0, "Command Fail: QL-SD-2E-2SER (00:90:E8:01:02:AB),cmd=8000000D,ret=0"},
        {1003, 7, 0, 0, "Found Tavrex(s): 7"},
        {1009, inet_addr("10.77.1.2"), 1, 5, "COM Port Added: 10.77.1.2,Port2,COM5"},
        {1019, 0xFFFFFFFF, 0, 256, "COM Port Delete Fail: ,Port1,COM256"},
        {1011, 0, 0, 0, "Monitor Started. "},
        {1016, 0, 0, 0, "IP Address Monitor Stopped. "},
        {1001, 0, 0, 0, "NULL"},
        {1021, 0, 0, 0, "NULL"},
        {0, 0, 0, 0, "NULL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDsMessage::MessageText(_DSMSG{0, 0, c.type, c.subject, c.v1, c.v2}), c.text) << c.type;
}

// Entries added before SetEnabled(true) are dropped, so Count stays 0. After ClearMessages the
// next row is numbered 1 again, and the caption counts only the new entries.
TEST(MessageLog, DisabledDropsAndClearRestartsNumbering)
{
    TempWorkingDir dir;
    TDsMessage log;
    LogWindow w;
    log.SetView(w.view);
    log.AddMessage(1011, 0, 0, 0);
    EXPECT_EQ(log.Count(), 0);
    log.SetEnabled(true);
    log.AddMessage(1011, 0, 0, 0);
    log.AddMessage(1012, 0, 0, 0);
    // Rows reach the view only when FlushMessages runs.
    log.FlushMessages();
    ASSERT_EQ(w.view->Items()->Count(), 2);
    EXPECT_EQ(w.sheet->Caption(), "Message Log - 2");
    log.ClearMessages();
    log.AddMessage(1013, 0, 0, 0);
    log.FlushMessages();
    ASSERT_EQ(w.view->Items()->Count(), 1);
    EXPECT_EQ(w.view->Items()->Item(0)->Caption(), "1");
    EXPECT_EQ(w.view->Items()->Item(0)->SubItems()->Strings(1), "Port Monitor Started. ");
    EXPECT_EQ(w.sheet->Caption(), "Message Log - 1");
}

// 150 entries in one flush: the view keeps the last 100, numbered 51 to 150, while the caption
// counts all 150. Row 51 shows 50 because the subjects start at 0, so entry n carries n-1.
TEST(MessageLog, OneTickShowsTheLastHundred)
{
    TempWorkingDir dir;
    TDsMessage log;
    LogWindow w;
    log.SetView(w.view);
    log.SetEnabled(true);
    for (int i = 0; i < 150; ++i) log.AddMessage(1003, static_cast<uintptr_t>(i), 0, 0);
    log.FlushMessages();
    TListItems* rows = w.view->Items();
    ASSERT_EQ(rows->Count(), 100);
    EXPECT_EQ(rows->Item(0)->Caption(), "51");
    EXPECT_EQ(rows->Item(0)->SubItems()->Strings(1), "Found Tavrex(s): 50");
    EXPECT_EQ(rows->Item(99)->Caption(), "150");
    EXPECT_EQ(w.sheet->Caption(), "Message Log - 150");
    // A further entry keeps list and queue aligned.
    log.AddMessage(1003, 150, 0, 0);
    log.FlushMessages();
    ASSERT_EQ(rows->Count(), 100);
    EXPECT_EQ(rows->Item(0)->Caption(), "52");
    EXPECT_EQ(rows->Item(99)->Caption(), "151");
}

// An append goes to a file of at most 1,000,000 bytes and passes over larger ones to the next
// index. The file after the one written is removed. With all ten files over the limit, file 0 is
// written from empty, so kept is 0.
TEST(MessageLog, RingOfFiles)
{
    TempWorkingDir dir;
    struct Case {
        std::vector<size_t> sizes;  // existing files 0.. with these sizes
        int written;                // file the rows go to
        int deleted;                // file removed after it
        size_t kept;                // bytes of the chosen file before the rows
    } cases[] = {
        {{}, 0, 1, 0},
        {{999999}, 0, 1, 999999},
        {{1000000}, 0, 1, 1000000},
        {{1000001}, 1, 2, 0},
        {{1000001, 1000001, 1000001, 1000001, 1000001, 1000001, 1000001, 1000001, 1000001, 5}, 9, 0, 5},
        // Every file full (one could not be deleted): the ring starts again at file 0.
        {std::vector<size_t>(10, 1000001), 0, 1, 0},
    };
    for (const Case& c : cases) {
        TDsMessage log(dir.path());
        LogWindow w;
        log.SetView(w.view);
        log.SetEnabled(true);
        // Clears the ring files left by the previous case, because all cases share one directory.
        for (int n = 0; n < 10; ++n) DeleteFileA(log.RingFileName(n).c_str());
        for (size_t n = 0; n < c.sizes.size(); ++n) write_size(log.RingFileName(int(n)), c.sizes[n]);
        const bool deleted_existed = size_t(c.deleted) < c.sizes.size();
        // Puts a small file at the index that should be removed, so that its removal can be seen
        // even when the case lists no file there.
        if (!deleted_existed) write_size(log.RingFileName(c.deleted), 3);
        log.AddMessage(1011, 0, 0, 0);
        log.AddMessage(1003, 2, 0, 0);
        log.FlushMessages();
        log.AppendMessageLogFile();
        const std::string text = read_file(log.RingFileName(c.written));
        const std::string rows = text.substr(c.kept);
        EXPECT_EQ(rows.find("1\t"), 0u) << c.written;
        EXPECT_NE(rows.find("\tMonitor Started. \r\n2\t"), std::string::npos);
        // The last 20 bytes are the final row's text and CRLF; each row is a number, a tab and the
        // text, ending in "\r\n".
        EXPECT_EQ(rows.substr(rows.size() - 20), "Found Tavrex(s): 2\r\n");
        EXPECT_FALSE(exists(log.RingFileName(c.deleted))) << c.deleted;
    }
}

TEST(MessageLog, SaveToChosenFile)
{
    TempWorkingDir dir;
    TDsMessage log;
    LogWindow w;
    log.SetView(w.view);
    log.SetEnabled(true);
    log.AddMessage(1012, 0, 0, 0);
    log.FlushMessages();
    std::vector<std::string> boxes;
    // Hooks stand in for the message box, the file dialog and the modal form, so saving runs
    // without a user; every box answers OK and its text is recorded.
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        boxes.push_back(r.Text);
        return IDOK;
    });
    SetFileDialogHook([&](TOpenDialog& d, bool saving) {
        EXPECT_TRUE(saving);
        d.FileName = dir.path() + "\\saved.log";
        return true;
    });
    // The modal form's buttons are found by their component names and clicked, Button1 first and
    // then m_okbtn.
    SetModalHook([](TForm* f) {
        FindOwned<TButton>(f, "Button1")->Click();
        FindOwned<TButton>(f, "m_okbtn")->Click();
    });
    log.SaveMessageLog(nullptr);
    // The forced ending of a log file.
    EXPECT_NE(read_file(dir.path() + "\\saved.txt").find("\tMonitor Stopped. \r\n"), std::string::npos);
    // A path inside a directory that does not exist makes the second save fail, which brings the
    // failure box.
    SetFileDialogHook([&](TOpenDialog& d, bool) {
        d.FileName = dir.path() + "\\missing\\x.txt";
        return true;
    });
    log.SaveMessageLog(nullptr);
    // The hooks are reset before the assertions, so an ASSERT that returns early cannot leave them
    // set for later tests.
    SetModalHook(nullptr);
    SetFileDialogHook(nullptr);
    SetMessageBoxHook(nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Log Saved OK.");
    EXPECT_EQ(boxes[1], "Save Log to File Failed.");
}

}  // namespace
