// The COM Mapping view and its commands on the main window.
#include "com_gui_fixture.h"

#include <cfg_file.h>
#include <com_settings_file.h>
#include <com_view_texts.h>
#include <file_bytes.h>
#include <select_file.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace commap_test;

// True only when every listed field matches, stored included, so import checks must set stored in
// the expected record to the value an import gives.
bool same_port(const ComPortRecord& a, const ComPortRecord& b)
{
    return a.com_index == b.com_index && a.PortFlag == b.PortFlag && a.FIFO == b.FIFO &&
           a.TransmissionMode == b.TransmissionMode && a.baud == b.baud && a.parity == b.parity &&
           a.data_bits == b.data_bits && a.stop_bits == b.stop_bits && a.flow == b.flow && a.FastFlush == b.FastFlush &&
           a.NetTimeOut == b.NetTimeOut && a.stored == b.stored && a.JoinerMode == b.JoinerMode &&
           a.joiner_flags == b.joiner_flags && a.JoinerPortMinorNumber == b.JoinerPortMinorNumber;
}

class ComView : public ComGuiTest {
protected:
    // The colour the view draws a row's text with.
    TColor colour_of(int position)
    {
        // PrepareItemDraw sets the canvas font as the view would for that item, so the colour is
        // read back from the canvas rather than stored on the item.
        TListView* v = form->m_com_view;
        v->PrepareItemDraw(v->Items()->Item(position), 0);
        return v->Canvas()->Font()->Color();
    }
    // A reference into the edited list, so changes here show in the view after the next
    // refresh_com_view.
    ComPortRecord& port(int unit, int p) { return list.com_edited[size_t(unit)]->ports[p]; }
    // Runs the apply step without the Yes/Cancel question that m_com_applyExecute puts first, as
    // the last test of the view shows.
    void apply_quietly() { com->m_com_apply_func(); }
};

TEST_F(ComView, TextsColoursAndSorting)
{
    // The index lists are zero-based COM numbers: 4 and 5 show as COM5 and COM6.
    add_unit("10.0.0.9", {4, 5});
    add_unit("10.0.0.7", {8, 9});
    port(1, 1).PortFlag = 0;
    com->refresh_com_view();
    ASSERT_EQ(form->m_com_view->Items()->Count(), 4);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "QL-SD-2E-2SER");
    EXPECT_EQ(cell(0, 2), "10.0.0.9");
    EXPECT_EQ(cell(0, 3), "1");
    // The trailing " +" marks a port whose settings are not applied yet; Apply removes it, as the
    // check after apply_quietly shows.
    EXPECT_EQ(cell(0, 4), "COM5 +");
    EXPECT_EQ(cell(0, 5), "Hi-Performance, FIFO Enable, Fast Flush Disable");
    EXPECT_EQ(cell(0, 6), "9600, None, 8, 1, None");
    EXPECT_EQ(cell(3, 4), "(Disabled)");
    EXPECT_EQ(cell(3, 5), "--");
    EXPECT_FALSE(form->m_com_view->Items()->Item(3)->Checked());
    EXPECT_TRUE(form->m_com_view->Items()->Item(0)->Checked());
    // A TColor holds blue in its high byte, so 0xFF0000 is the blue used for unapplied rows.
    EXPECT_EQ(colour_of(0), TColor(0xFF0000));

    apply_quietly();
    EXPECT_EQ(cell(0, 4), "COM5");
    EXPECT_EQ(colour_of(0), clBlack);
    // A new port among applied ones: only its line is blue, whatever the order.
    port(0, 1).stored = 0;
    com->refresh_com_view();
    TListColumn* ip = form->m_com_view->Columns()->Items(2);
    form->m_com_view->OnColumnClick(form->m_com_view, ip);
    EXPECT_EQ(cell(0, 2), "10.0.0.7");
    for (int i = 0; i < 4; ++i) {
        // Data keeps the row's place in the unsorted order; place 1 is unit 0's second port, the
        // one just marked unstored.
        const int row = int(reinterpret_cast<intptr_t>(form->m_com_view->Items()->Item(i)->Data));
        EXPECT_EQ(colour_of(i), row == 1 ? TColor(0xFF0000) : clBlack) << i;
    }
    // By COM Port: the disabled port first, then ascending.
    form->m_com_view->OnColumnClick(form->m_com_view, form->m_com_view->Columns()->Items(4));
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) order.push_back(cell(i, 4));
    // The disabled port sorts ahead of every number.
    EXPECT_EQ(order, (std::vector<std::string>{"(Disabled)", "COM5", "COM6 +", "COM9"}));
    // A grouped port not applied yet.
    port(0, 0).JoinerMode = 1;
    port(0, 0).stored = 0;
    EXPECT_EQ(com_port_text(port(0, 0)), "COM5 (Group) +");
}

TEST_F(ComView, EnableAndDisableKeepTheTakenCountAndMoveTheSignalRole)
{
    add_unit("10.0.0.7", {4, 5});
    add_unit("10.0.0.8", {6, 7});
    // Puts three ports of two units in one group sharing COM10 (index 9).
    group({{0, 0}, {0, 1}, {1, 0}}, 9);
    port(0, 0).joiner_flags = JOIN_READ | JOIN_SIGNAL;
    boxes.clear();
    // Recounts com_taken from the ports as they stand after grouping, so the later counts start
    // from a known figure.
    list.ClearAssignedComMarks();
    list.MarkAssignedComNumbers();
    const int taken = list.com_taken;

    select_rows({0});
    com->m_com_disableExecute();
    // A second disable of a row that is already disabled must change nothing, neither flags nor
    // the count.
    com->m_com_disableExecute();
    // Disabling the signal-status port moves the role and keeps the port's own roles.
    EXPECT_EQ(port(0, 0).PortFlag, 0);
    EXPECT_EQ(port(0, 0).JoinerMode, 1);
    EXPECT_EQ(port(0, 0).joiner_flags, JOIN_READ);
    EXPECT_TRUE(port(0, 1).joiner_flags & JOIN_SIGNAL);
    // The role passes to the next member, port 2 of the same unit.
    EXPECT_EQ(boxes.front(), "The port of signal status will be changed to port 2 of 10.0.0.7.");
    EXPECT_EQ(cell(0, 4), "(Disabled)");
    EXPECT_EQ(cell(0, 5), "---");
    EXPECT_EQ(list.com_taken, taken);  // COM10 is still used by the other members
    EXPECT_TRUE(list.IsComAssigned(9));

    com->m_com_enableExecute();
    // Enabling twice likewise must not count COM10 a second time.
    com->m_com_enableExecute();
    EXPECT_EQ(port(0, 0).PortFlag, 1);
    EXPECT_EQ(list.com_taken, taken);
    // The only enabled member of its group takes the signal role.
    select_rows({2, 3});
    com->m_com_disableExecute();
    select_rows({0, 1});
    com->m_com_disableExecute();
    // With all three members disabled nobody holds COM10 any more, and COM8 is free too, so two
    // numbers come off.
    EXPECT_EQ(list.com_taken, taken - 2);  // COM10 and COM8 are free
    // Row 1 is unit 0's second port, which becomes the only enabled member of the group.
    select_rows({1});
    com->m_com_enableExecute();
    EXPECT_EQ(port(0, 1).joiner_flags & JOIN_SIGNAL, JOIN_SIGNAL);
    EXPECT_EQ(port(0, 0).joiner_flags & JOIN_SIGNAL, 0);
    EXPECT_EQ(port(1, 0).joiner_flags & JOIN_SIGNAL, 0);
}

TEST_F(ComView, RemoveTargetTakesEveryUnitWithASelectedLine)
{
    add_unit("10.0.0.7", {4, 5});
    add_unit("10.0.0.8", {6, 7});
    add_unit("10.0.0.9", {10, 11});
    // Rows 1 and 2 lie in different units, so both units go, with all their ports.
    select_rows({1, 2});
    com->m_com_delExecute();
    ASSERT_EQ(list.com_edited.size(), 1u);
    EXPECT_EQ(cell(0, 2), "10.0.0.9");
    EXPECT_EQ(form->m_com_view->Items()->Count(), 2);
    // COM5 belonged to the first unit removed, so its mark is cleared.
    EXPECT_FALSE(list.IsComAssigned(4));
}

TEST_F(ComView, DiscardAndTheCloseQuestion)
{
    add_unit("10.0.0.7", {4, 5});
    apply_quietly();
    port(0, 0).baud = 3;
    // Cancel on the discard question must keep the edit and the changed state.
    next_answers = {IDCANCEL};
    com->m_com_restoreExecute();
    EXPECT_EQ(port(0, 0).baud, 3);
    EXPECT_TRUE(com->com_changed());
    boxes.clear();
    next_answers = {IDNO};
    // Closing with unapplied edits asks question 103; No is the answer given.
    form->FormClose();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(103)}));
    next_answers = {IDYES};
    com->m_com_restoreExecute();
    // 12 is the baud the port had when it was last applied.
    EXPECT_EQ(port(0, 0).baud, 12);
    EXPECT_FALSE(com->com_changed());
}

TEST_F(ComView, ApplyAndDiscardAskWithYesAndCancelAndYesGoesOn)
{
    add_unit("10.0.0.7", {4, 5});
    apply_quietly();
    struct Case {
        const char* what;
        int question;
        int answer;
        bool goes_on;
    } cases[] = {
        {"apply, Yes", 101, IDYES, true},
        {"apply, Cancel", 101, IDCANCEL, false},
        {"discard, Yes", 102, IDYES, true},
        {"discard, Cancel", 102, IDCANCEL, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        port(0, 0).baud = 3;  // an edit that is not applied
        ASSERT_TRUE(com->com_changed());
        std::vector<TMessageBoxRequest> asked;
        // The first box gets the case's answer; any box after it, such as a notice once the step
        // is done, gets OK.
        SetMessageBoxHook([&](const TMessageBoxRequest& r) {
            asked.push_back(r);
            return asked.size() == 1 ? k.answer : IDOK;
        });
        if (k.question == 101)
            com->m_com_applyExecute();
        else
            com->m_com_restoreExecute();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].Text, get_misc_text(k.question));
        EXPECT_EQ(asked[0].Buttons(), MB_YESCANCEL);
        EXPECT_EQ(asked[0].Icon(), UINT(MB_ICONINFORMATION));
        // Apply stores the edit; discard takes the stored settings back.
        EXPECT_EQ(com->com_changed(), !k.goes_on);
        // Only a discard that went on brings back the applied 12; Cancel, or an apply, leaves the
        // edited 3.
        EXPECT_EQ(port(0, 0).baud, k.goes_on && k.question == 102 ? 12 : 3);
        if (k.goes_on && k.question == 101) {
            ASSERT_EQ(list.com_applied.size(), 1u);
            EXPECT_EQ(list.com_applied[0]->ports[0].baud, 3);
        }
        // Back to the stored settings for the next case.
        port(0, 0).baud = 12;
        // Applies 12 again so the next case starts with nothing changed.
        apply_quietly();
    }
}

TEST_F(ComView, MenuOrderWithSeparators)
{
    std::vector<std::string> items;
    for (int i = 0; i < form->m_com_mnu->Count(); ++i) {
        TMenuItem* m = form->m_com_mnu->Items(i);
        // Invisible items get a "hidden " prefix so the list also checks which items are shown.
        items.push_back((m->Visible() ? "" : "hidden ") + m->Caption());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Add Target", "Remove Target", "-", "Enable", "Disable", "-",
                                               "COM Settings", "-", "Apply Change", "Discard Change", "-",
                                               "Export COM Mapping", "Import COM Mapping", "hidden -",
                                               "hidden Re-Active All"}));
    // The popup menu must carry as many items as the main menu.
    EXPECT_EQ(form->m_com_menu->Count(), form->m_com_mnu->Count());
}

// ---- the COM settings file ----------------------------------------------------------------------

class ComFile : public ComView {
protected:
    // Files go in the fixture's own folder.
    std::string path(const char* name) { return dir_.path() + "\\" + name; }
    void answer_file(const std::string& name)
    {
        // When the Select File form opens: Button1 opens the file dialog, whose hook fills in the
        // name, then OK confirms it; the dialog hook must be set before Button1 is clicked.
        SetModalHook([name](TForm* f) {
            SetFileDialogHook([name](TOpenDialog& d, bool) {
                d.FileName = name;
                return true;
            });
            auto* s = static_cast<Taskfirmfile_form*>(f);
            s->Button1->Click();
            s->m_okbtn->Click();
        });
    }
    static std::string read_file(const std::string& name)
    {
        // Binary mode keeps the \r\n line ends that the checks compare against.
        std::ifstream f(name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void write_file(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
};

TEST_F(ComFile, ExportThenImportGivesTheSameMapping)
{
    add_unit("10.0.0.7", {11, 5});
    add_unit("10.0.0.8", {6, 7});
    group({{0, 1}, {1, 0}}, 20);
    port(1, 1).PortFlag = 0;
    port(0, 0).baud = 16;
    answer_file(path("map.ini"));
    com->m_com_exportExecute();
    EXPECT_EQ(boxes.back(), get_misc_text(104));
    const std::string text = read_file(path("map.ini"));
    // The file holds one-based COM numbers: index 11 is written as 12, next to baud 16.
    EXPECT_NE(text.find("Port1=1,12,0,0,0,16,0,3,0,0,5000\r\n"), std::string::npos);
    EXPECT_NE(text.find("Grouping_Status1=0,0,3\r\n"), std::string::npos);

    std::vector<_SVRCOMINFO> before;
    for (const auto& u : list.com_edited) before.push_back(*u);
    // Empties servers, rows and COM marks so the import starts from nothing.
    list.ClearComServers(0);
    list.ClearComRows();
    list.ClearAssignedComMarks();
    answer_file(path("map.ini"));
    com->m_com_importExecute();
    EXPECT_EQ(boxes.back(), get_misc_text(105));
    ASSERT_EQ(list.com_edited.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const _SVRCOMINFO& u = *list.com_edited[i];
        EXPECT_TRUE(same_com_unit(u, before[i]));
        for (int p = 0; p < 2; ++p) {
            ComPortRecord want = before[i].ports[p];
            // Imported ports are not applied yet, so stored is expected to be 0.
            want.stored = 0;
            EXPECT_TRUE(same_port(u.ports[p], want)) << i << " " << p;
        }
    }
    EXPECT_TRUE(list.IsComAssigned(11));  // offered as "assigned" by the dialog now
    // The imported first port shows as COM12 with the unapplied " +" mark.
    EXPECT_EQ(cell(0, 4), "COM12 +");
}

TEST_F(ComFile, ImportRefusesBadUnitsMappedAddressesAndForeignNumbers)
{
    add_unit("10.0.0.7", {4, 5});
    // COM30 is marked as used by a port outside this list.
    list.com_table[29] = TDsList::COM_IN_USE | TDsList::COM_FOREIGN;  // COM30 in use elsewhere
    const std::string unit = "[Server%d]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=%s\r\n%s";
    // Builds one [ServerN] section from the shared template, with its address and port lines.
    auto server = [&](int i, const char* ip, const char* ports) {
        char b[512];
        std::snprintf(b, sizeof b, unit.c_str(), i, ip, ports);
        return std::string(b);
    };
    // Total_Server is far above the seven sections present, so the import has to cope with a count
    // that overstates the file.
    const std::string file =
        "[Summary]\r\nTotal_Server=2147483647\r\n" +
        server(1, "10.1.1", "Port1=1,40,0,0,0,12,0,3,0,0,5000\r\n") +                       // no address
        server(2, "10.0.0.20", "Port1=1,300,0,0,0,12,0,3,0,0,5000\r\n") +                   // COM300
        server(3, "10.0.0.21", "Port1=1,5,0,0,0,12,0,3,0,0,5000\r\n") +                     // COM5 is listed: taken
        server(4, "10.0.0.22", "Port1=1,30,0,0,0,12,0,3,0,0,5000\r\n") +                    // COM30 is foreign
        server(5, "10.0.0.23",
               "Port1=1,41,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status1=2,0,7\r\n"
               "Port2=1,41,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status2=1,1,3\r\n") +          // a group: fine
        server(6, "10.0.0.24", "Port1=1,41,0,0,0,12,0,3,0,0,5000\r\n") +                    // not in it: taken
        server(7, "10.0.0.7", "Port1=1,30,0,0,0,12,0,3,0,0,5000\r\n");                      // mapped already
    write_file(path("bad.ini"), file);
    answer_file(path("bad.ini"));
    boxes.clear();
    com->m_com_importExecute();
    ASSERT_EQ(list.com_edited.size(), 4u);
    EXPECT_EQ(com_host_ip(*list.com_edited[1]), 0x0A000015u);
    EXPECT_EQ(com_host_ip(*list.com_edited[2]), 0x0A000017u);
    EXPECT_EQ(list.com_edited[2]->ports[0].JoinerMode, 1);
    EXPECT_EQ(com_host_ip(*list.com_edited[3]), 0x0A000018u);
    const std::string port = get_tag_text(307);
    // Three boxes for four refused units; the COM30 refusal names the address and port.
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(200), get_error_text(202),
                                               get_error_text(201) + " 10.0.0.22 " + port + "1"}));

    // A file without its summary adds nothing.
    write_file(path("none.ini"), "[Server1]\r\nAPID=0x80005201\r\n");
    // A file with no [Summary] section gives error 202 and adds no unit.
    answer_file(path("none.ini"));
    boxes.clear();
    com->m_com_importExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(202)}));
    EXPECT_EQ(list.com_edited.size(), 4u);
}

TEST_F(ComFile, ImportEndsAtTheFirstUnitThatFindsTooFewNumbers)
{
    std::string file = "[Summary]\r\nTotal_Server=3\r\n";
    // Each unit takes two numbers that no other unit uses (102 and 103, then 104 and 105, then 106
    // and 107), so only the count limit can stop it.
    for (int i = 1; i <= 3; ++i)
        file += "[Server" + std::to_string(i) + "]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.2." + std::to_string(i) +
                "\r\nPort1=1," + std::to_string(100 + 2 * i) + ",0,0,0,12,0,3,0,0,5000\r\nPort2=1," +
                std::to_string(101 + 2 * i) + ",0,0,0,12,0,3,0,0,5000\r\n";
    write_file(path("full.ini"), file);
    // The first unit's two numbers still fit and the second's do not.
    list.com_taken = 253;  // room for one two-port unit
    answer_file(path("full.ini"));
    boxes.clear();
    com->m_com_importExecute();
    // One error, and the third unit is not tried after the second fails.
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(205)}));
    ASSERT_EQ(list.com_edited.size(), 1u);
    EXPECT_EQ(com_host_ip(*list.com_edited[0]), 0x0A000201u);
    // Two rows: the first unit's ports only.
    EXPECT_EQ(form->m_com_view->Items()->Count(), 2);
}

// File calls failing as Windows fails them.
BOOL WINAPI read_fault(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    // ReadFile fails the way Windows reports a read fault, leaving the error for GetLastError.
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
}
// WriteFile fails as on a full disk.
BOOL WINAPI disk_full(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// The final move of the new file over the old is refused.
BOOL WINAPI replace_refused(LPCSTR, LPCSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        // Only files are listed; folders, including . and .., are left out.
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    } while (FindNextFileA(h, &d));
    FindClose(h);
    return out;
}

TEST_F(ComFile, FileErrorsAreShownAndTheProgramGoesOnWithItsEdits)
{
    add_unit("10.0.0.7", {11, 5});
    add_unit("10.0.0.8", {6, 7});
    port(0, 0).baud = 16;
    // The edited list as the view and a file would show it.
    auto edits = [&] {
        // Compares the export text of the edited units and the view's COM column, so a failed file
        // step that touched either list shows up.
        std::vector<const _SVRCOMINFO*> units;
        for (const auto& u : list.com_edited) units.push_back(u.get());
        std::string s = export_com_settings(units);
        for (int i = 0; i < form->m_com_view->Items()->Count(); ++i) s += cell(i, 4) + "\n";
        return s;
    };
    const std::string before = edits();
    const std::string folder = path("files");
    // A fresh folder, so any file an export leaves behind shows up in the listing.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string old_file = folder + "\\map.ini";
    write_file(old_file, "[Summary]\r\nTotal_Server=0\r\n");
    write_file(folder + "\\more.ini", "[Summary]\r\nTotal_Server=1\r\n[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\n"
                                      "IP=10.0.0.30\r\nPort1=1,41,0,0,0,12,0,3,0,0,5000\r\n");
    // The folder's listing before any case, for the leftover check.
    const std::vector<std::string> files_before = files_in(folder);

    struct Case {
        const char* what;
        bool exporting;
        std::string file;
        // Opened with share mode 0, so any other open of the file fails while it is held.
        bool held;  // another program has the file open, sharing nothing
        void (*fault)(FileCalls&);
    };
    // Cases that need no fault install nothing.
    const auto none = [](FileCalls&) {};
    const Case cases[] = {
        {"export into a folder removed after it was chosen", true, path("gone") + "\\map.ini", false, none},
        {"export onto a file another program holds open", true, old_file, true, none},
        {"export whose new file may not replace the old one", true, old_file, false,
         [](FileCalls& f) { f.move_file_ex = &replace_refused; }},
        {"export onto a full disk", true, old_file, false, [](FileCalls& f) { f.write_file = &disk_full; }},
        {"import of a file another program holds open", false, folder + "\\more.ini", true, none},
        {"import of a file that cannot be read", false, folder + "\\more.ini", false,
         [](FileCalls& f) { f.read_file = &read_fault; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer_file(c.file);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held) {
            held = CreateFileA(c.file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        // Puts the case's fault into the shared table of file calls before the action runs.
        c.fault(file_calls());
        boxes.clear();
        // Through the window's own actions, as a menu choice runs them.
        (c.exporting ? form->m_com_export : form->m_com_import)->Execute();
        // Restores the default calls at once, so the checks and the next case run without the
        // fault.
        file_calls() = FileCalls{};
        // Released only after the action has tried the file.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        // Apart from Select File's question before it replaces a file: one error box.
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                   [](const std::string& b) { return b.find(" already exists.") != std::string::npos; }),
                    boxes.end());
        // After the replace question is dropped, exactly one box must remain, naming the file.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.file), std::string::npos) << boxes[0];
        // The window stays open after the error.
        EXPECT_TRUE(IsWindowVisible(form->Handle()));
        EXPECT_EQ(edits(), before);
        // The old map.ini keeps its text whatever the failed export did.
        EXPECT_EQ(read_file(old_file), "[Summary]\r\nTotal_Server=0\r\n");
        EXPECT_EQ(files_in(folder), files_before);  // no temporary file left behind
    }

    // The edits are still there to be applied: the close asks about them.
    boxes.clear();
    // After all six failures the edits are still pending, so closing asks about them.
    next_answers = {IDNO};
    form->FormClose();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(103)}));
}

TEST_F(ComFile, OnWindows9xGroupedPortsCannotShareANumber)
{
    // Treats the program as running on Windows 9x from here on.
    set_os_kind(OS_WIN9X);
    write_file(path("g.ini"), "[Summary]\r\nTotal_Server=1\r\n[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\n"
                              "IP=10.0.0.23\r\nPort1=1,41,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status1=1,0,7\r\n"
                              "Port2=1,41,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status2=1,1,3\r\n");
    answer_file(path("g.ini"));
    com->m_com_importExecute();
    ASSERT_EQ(list.com_edited.size(), 1u);
    // Neither port keeps grouping there, although the file groups them on COM41.
    EXPECT_EQ(port(0, 0).JoinerMode, 0);
    EXPECT_EQ(port(0, 1).JoinerMode, 0);
    // Apply stops them.
    boxes.clear();
    apply_quietly();
    const std::string tag = get_tag_text(307);
    // Apply names both ports that share COM41 and stops.
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(201) + " 10.0.0.23 " + tag + "1 , 10.0.0.23 " + tag + "2"}));
    // The Windows 9x driver key is not written.
    EXPECT_FALSE(key_present(w9x_driver_key));
}

TEST_F(ComFile, ImportingAFileAgainAddsNothingAndSaysTheAddressesAreMapped)
{
    add_unit("10.0.0.7", {4, 5});
    add_unit("10.0.0.8", {6, 7});
    group({{0, 1}, {1, 0}}, 20);
    answer_file(path("again.ini"));
    // Exports the current list so the same units come straight back.
    com->m_com_exportExecute();
    ASSERT_EQ(boxes.back(), get_misc_text(104));
    std::vector<_SVRCOMINFO> before;
    for (const auto& u : list.com_edited) before.push_back(*u);

    answer_file(path("again.ini"));
    boxes.clear();
    com->m_com_importExecute();
    // Every address in the file is already listed, so one error 200 covers the whole import.
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(200)}));
    ASSERT_EQ(list.com_edited.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(same_com_unit(*list.com_edited[i], before[i])) << i;
        // The units and all their ports are left as they were.
        for (int p = 0; p < 2; ++p) EXPECT_TRUE(same_port(list.com_edited[i]->ports[p], before[i].ports[p])) << i << " " << p;
    }
    EXPECT_EQ(form->m_com_view->Items()->Count(), 4);
}

// Numbers that clash with ports already listed do not stop an import: the units come in, and
// Apply's duplicate check names both ports.
TEST_F(ComFile, ClashingNumbersAreImportedAndApplyStopsThem)
{
    // Each case builds a file whose units clash on a number and gives the duplicate text Apply
    // should report.
    struct Case {
        const char* what;
        const char* servers;  // the file's units, from Server1
        int units;
        const char* duplicate;  // after 201 and a blank, with "Port" for %s
    } cases[] = {
        {"a port listed before",
         "[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.21\r\n"
         "Port1=1,5,0,0,0,12,0,3,0,0,5000\r\nPort2=1,40,0,0,0,12,0,3,0,0,5000\r\n",
         1, "10.0.0.7 %s1 , 10.0.0.21 %s1"},
        {"another unit of the file",
         "[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.21\r\n"
         "Port1=1,40,0,0,0,12,0,3,0,0,5000\r\nPort2=1,41,0,0,0,12,0,3,0,0,5000\r\n"
         "[Server2]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.22\r\n"
         "Port1=1,42,0,0,0,12,0,3,0,0,5000\r\nPort2=1,41,0,0,0,12,0,3,0,0,5000\r\n",
         2, "10.0.0.21 %s2 , 10.0.0.22 %s2"},
    };
    const std::string tag = get_tag_text(307);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.ClearComServers(0);
        list.ClearComRows();
        list.ClearAssignedComMarks();
        add_unit("10.0.0.7", {4, 5});
        const std::string file = std::string("[Summary]\r\nTotal_Server=") + std::to_string(c.units) + "\r\n" + c.servers;
        write_file(path("clash.ini"), file);
        answer_file(path("clash.ini"));
        boxes.clear();
        com->m_com_importExecute();
        // The import reports success even though numbers clash.
        EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(105)}));
        ASSERT_EQ(list.com_edited.size(), size_t(1 + c.units));

        boxes.clear();
        apply_quietly();
        char want[128];
        // The tag text fills both %s, giving each port's label.
        std::snprintf(want, sizeof want, c.duplicate, tag.c_str(), tag.c_str());
        EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(201) + " " + want}));
        // Apply stops before writing the NT parameters key.
        EXPECT_FALSE(key_present(nt_parameters_key));
        EXPECT_EQ(list.com_edited.size(), size_t(1 + c.units));  // nothing was reloaded
    }
}

}  // namespace
