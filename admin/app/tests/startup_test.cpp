// Runs Marvane.exe as a separate process and watches its windows.
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Carries the search of one EnumWindows pass: the process and title to match go in, and the window
// found comes out in hwnd.
struct Found {
    DWORD pid;
    std::string title;   // top-level window title to find ("" : any message box)
    HWND hwnd = nullptr;
};

// Skips windows of other processes and hidden ones. With an empty title it takes the first window
// of the standard dialog class, otherwise one whose title matches exactly. Returning FALSE stops
// the enumeration at the first match.
BOOL CALLBACK find_window(HWND h, LPARAM p)
{
    Found* f = reinterpret_cast<Found*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != f->pid || !IsWindowVisible(h)) return TRUE;
    char cls[64] = "", text[256] = "";
    GetClassNameA(h, cls, sizeof cls);
    GetWindowTextA(h, text, sizeof text);
    if (f->title.empty() ? std::string(cls) == "#32770" : f->title == text) {
        f->hwnd = h;
        return FALSE;
    }
    return TRUE;
}

// Polls every 100 ms, up to 600 times, for about 60 s. When a process handle is given and that
// process has already ended, it returns nullptr at once, so a test waiting for a box from a
// program that exited fails at once instead of after a minute.
HWND wait_window(DWORD pid, const std::string& title, HANDLE process = nullptr)
{
    for (int i = 0; i < 600; ++i) {  // 60 s
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return nullptr;
        Found f{pid, title};
        EnumWindows(find_window, reinterpret_cast<LPARAM>(&f));
        if (f.hwnd) return f.hwnd;
        Sleep(100);
    }
    return nullptr;
}

// Reads the text of the dialog item with id 0xFFFF, where the tests expect the message. Text
// beyond 511 characters is cut off.
std::string box_text(HWND box)
{
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    return text;
}

// Starts the program with the given switches in the given working folder. The tests rely on that
// folder: the program looks for its text table there and writes its log files there. The path is
// quoted so a path with spaces stays one argument.
struct Program {
    explicit Program(const std::string& args, const std::string& dir)
    {
        std::string line = std::string("\"") + MARVANE_EXE + "\" " + args;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
    }
    ~Program()
    {
        if (!ok) return;
        // A program still running when the test ends, for example after a failed assertion, is
        // killed with code 99 so it leaves no window behind.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    DWORD exit_code(DWORD wait_ms = 60000)
    {
        // 0xFFFFFFFF means the program had not ended within wait_ms. A wait of 0 only checks
        // whether it has ended.
        if (WaitForSingleObject(pi.hProcess, wait_ms) != WAIT_OBJECT_0) return 0xFFFFFFFF;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    BOOL ok;
    PROCESS_INFORMATION pi{};
};

// GetTempFileNameA creates a unique empty file. The file is deleted and a folder of the same name
// made, so every test gets a new, empty working folder. The folder is not removed afterwards.
std::string temp_dir()
{
    char tmp[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "mvs", 0, dir);
    DeleteFileA(dir);
    CreateDirectoryA(dir, nullptr);
    return dir;
}

// Returns 0xFFFFFFFF when the value is missing or does not fit in 4 bytes, which makes the
// expectations fail. Any type is accepted, and the type is reported so the caller can check it is
// REG_DWORD.
DWORD reg_dword(const char* sub, const char* value, DWORD* type)
{
    DWORD data = 0, size = sizeof data;
    std::string key = std::string("SoftWare\\IVRA\\Ombri2G\\") + sub;
    if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY, type, &data, &size) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return data;
}

// The new folder has no text table, so the program must show the load error and end with 1 once
// the box is confirmed.
TEST(Startup, MissingTextTableShowsTheErrorAndExitsWithOne)
{
    const std::string dir = temp_dir();
    Program p("", dir);
    ASSERT_TRUE(p.ok);
    HWND box = wait_window(p.pi.dwProcessId, "");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), "Fail to Load File:.\\Wistal.dll");
    // Posting IDOK closes the box the same way its OK button would.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.exit_code(), 1u);
}

TEST(Startup, RemoveEndsAtOnceWithZero)
{
    const std::string dir = temp_dir();
    // "/remove" must end the run at once even after another switch. Both runs reuse one folder.
    for (const char* args : {"/remove", "/o /remove"}) {
        Program p(args, dir);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.exit_code(), 0u) << args;
    }
}

TEST(Startup, WindowRunsAndCloseLeavesTheDefaultSettings)
{
    // The whole key goes first so the close writes the defaults. Only the Port Monitor period is
    // stored beforehand, as a string.
    SHDeleteKeyA(HKEY_CURRENT_USER, "SoftWare\\IVRA\\Ombri2G");
    // A period stored as a string stays a string.
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "SoftWare\\IVRA\\Ombri2G\\Port Monitor", &key), ERROR_SUCCESS);
    // The size 2 counts the terminating zero.
    RegSetValueExA(key, "MonPeriod", 0, REG_SZ, reinterpret_cast<const BYTE*>("7"), 2);
    RegCloseKey(key);

    const std::string dir = temp_dir();
    Program p("/D /e", dir);
    ASSERT_TRUE(p.ok);
    HWND window = wait_window(p.pi.dwProcessId, "Tavrex Administrator");
    ASSERT_NE(window, nullptr);
    Sleep(500);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exit_code(), 0u);

    DWORD type = 0;
    EXPECT_EQ(reg_dword("IP Address Report", "Port", &type), 4002u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(reg_dword("IP Address Report", "Period", &type), 500u);
    EXPECT_EQ(reg_dword("Server Monitor", "Item Count", &type), 4u);
    EXPECT_EQ(reg_dword("Server Monitor", "Item2", &type), 2u);
    EXPECT_EQ(reg_dword("Server Monitor", "MonPeriod", &type), 3u);
    EXPECT_EQ(reg_dword("Server Monitor", "IsMonEventWindow", &type), 0u);
    EXPECT_EQ(reg_dword("Port Monitor", "Item Count", &type), 6u);
    EXPECT_EQ(reg_dword("Port Monitor", "Item6", &type), 5u);
    EXPECT_EQ(reg_dword("Port Monitor", "IsSaveMonPortList", &type), 0u);
    char text[16] = "";
    DWORD size = sizeof text;
    // The string value written before the run must come back unchanged as REG_SZ after the program
    // has saved its settings.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "SoftWare\\IVRA\\Ombri2G\\Port Monitor", "MonPeriod",
                           RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "7");
    // The message log's ring file of the run.
    EXPECT_NE(GetFileAttributesA((dir + "\\message_0.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Startup, AnErrorThatReachesTheEntryEndsWithANonZeroCode)
{
    // "/o" writes the text table at the end; a folder in its place makes that fail.
    const std::string dir = temp_dir();
    // A folder with the text table's name makes the save at the end of the "/o" run fail.
    ASSERT_TRUE(CreateDirectoryA((dir + "\\Wistal.dll").c_str(), nullptr));
    Program p("/o", dir);
    ASSERT_TRUE(p.ok);
    HWND window = wait_window(p.pi.dwProcessId, "Tavrex Administrator");
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    // Passing the process handle makes the wait end early if the program exits without a box. The
    // exit code, read without waiting, then shows in the failure message.
    HWND box = wait_window(p.pi.dwProcessId, "", p.pi.hProcess);
    ASSERT_NE(box, nullptr) << p.exit_code(0);
    EXPECT_FALSE(box_text(box).empty());
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.exit_code(), 2u);
}

TEST(Startup, DumpWritesTheTextTable)
{
    const std::string dir = temp_dir();
    Program p("/o", dir);
    ASSERT_TRUE(p.ok);
    HWND window = wait_window(p.pi.dwProcessId, "Tavrex Administrator");
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.exit_code(), 0u);
    // Each byte of the dump is XORed with 0x5A before the search, so the section names can be
    // found as plain text.
    std::ifstream f(dir + "\\Wistal.dll", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (char& c : text) c = static_cast<char>(c ^ 0x5A);
    for (const char* section : {"[m_addds_form]", "[Tenum_form]", "[m_status_form]", "[askfirmfile_form]",
                                "[m_iploc_form]", "[AboutBox]", "[main_form]", "[Action]", "[Menu]", "[LogMessage]"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    // Every form, in the dump's order, before the id sections.
    size_t next = 0;  // where the next section may start
    // find returns the first occurrence. Each section must start at or after one past the previous
    // one, so a section out of order, or found only before the one listed ahead of it, fails.
    for (const char* section :
         {"[m_addds_form]", "[Tenum_form]", "[Taddip_form]", "[locate_form]", "[m_status_form]", "[m_mon_form]",
          "[m_load_stat]", "[m_cfg_form]", "[m_pass_form]", "[m_port_form]", "[m_opmode_form]", "[m_comport_form]",
          "[m_portalert_form]", "[askfirmfile_form]", "[m_iploc_form]", "[m_ipfilterform]", "[m_mon_box]",
          "[AboutBox]", "[main_form]", "[m_mailpass_form]", "[Program]"}) {
        const size_t at = text.find(section);
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GE(at, next) << section;
        next = at + 1;
    }
    // The question before a password is removed is there for translators too.
    EXPECT_NE(text.find("\r\n120=Both password fields are empty. Remove"), std::string::npos);
    // Control lines are written as name(type)=caption. Action lines such as m_iploc_go are written
    // without the type.
    EXPECT_NE(text.find("m_chg_svrname(TCheckBox *)=Modify"), std::string::npos);
    EXPECT_NE(text.find("m_tryplay(TButton *)=Play"), std::string::npos);
    EXPECT_NE(text.find("m_stopmusic_btn(TButton *)=Stop Music"), std::string::npos);
    EXPECT_NE(text.find("m_iploc_go=Go"), std::string::npos);
    EXPECT_NE(text.find("m_select(TRadioButton *)=Select From List"), std::string::npos);
}

}  // namespace
