// The settings in the current user's registry.
#include "frame_fixture.h"

namespace {

using Settings = FrameTest;

// Registry section names shared by the reads and writes in this file.
const std::string mon = "Server Monitor", monp = "Port Monitor", report = "IP Address Report";

TEST_F(Settings, FirstStartGivesTheDefaultsAndSaveWritesThem)
{
    // With no values stored for a first start, loading gives the defaults listed below.
    load_settings(&list);
    const AdminSettings& s = admin_settings;
    EXPECT_EQ(s.monitor_items, (std::vector<uint32_t>{0, 2, 1, 3}));
    EXPECT_EQ(s.port_monitor_items, (std::vector<uint32_t>{0, 2, 1, 3, 4, 5}));
    EXPECT_EQ(s.monitor_default_items, (std::vector<uint32_t>{0, 2, 1, 3}));
    EXPECT_EQ(s.monitor_period, 3);
    EXPECT_EQ(s.port_monitor_period, 3);
    EXPECT_EQ(s.report_port, 4002);
    EXPECT_EQ(s.report_period, 500);
    EXPECT_EQ(s.log_monitor_events, 1);
    // Items are saved one-based under "ItemN", in list order. monitor_items {0, 2, 1, 3} becomes
    // Item1=0, Item2=2, Item3=1, Item4=3, so Item3 reads 1. IsMonLog is not written even though
    // log_monitor_events is 1.
    save_settings(&list);
    TRegistryIniFile reg(settings_key());
    EXPECT_EQ(reg.ReadInteger(report, "Period", 0), 500);
    EXPECT_EQ(reg.ReadInteger(report, "Port", 0), 4002);
    EXPECT_EQ(reg.ReadInteger(mon, "Item Count", 0), 4);
    EXPECT_EQ(reg.ReadInteger(mon, "Item3", -1), 1);
    EXPECT_EQ(reg.ReadInteger(monp, "Item Count", 0), 6);
    EXPECT_EQ(reg.ReadInteger(mon, "MonPeriod", 0), 3);
    EXPECT_EQ(reg.ReadInteger(monp, "MonPeriod", 0), 3);
    EXPECT_TRUE(reg.ValueExists(mon, "MusicFile"));
    for (const char* v : {"IsMonEventWindow", "IsMonMusic", "IsSaveMonList"}) EXPECT_TRUE(reg.ValueExists(mon, v)) << v;
    EXPECT_TRUE(reg.ValueExists(monp, "IsSaveMonPortList"));
    EXPECT_FALSE(reg.ValueExists(mon, "IsMonLog"));
}

TEST_F(Settings, StoredValuesOutOfRangeGiveTheDefaults)
{
    // Traced from the cases: a port outside 1..65535 (0, 65536) falls back to 4002, and a period
    // outside 1..99 (0, -5, 100) falls back to 3. Both ends, 1, 99, 1 and 65535, are kept.
    struct Case {
        int port, mon_period, monp_period;
        int want_port, want_mon, want_monp;
    } cases[] = {
        {0, 0, 100, 4002, 3, 3},
        {65536, -5, 99, 4002, 3, 99},
        {65535, 1, 7, 65535, 1, 7},
        {1, 99, 1, 1, 99, 1},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same three values and reloads, so no case depends on what the
        // previous one stored.
        TRegistryIniFile reg(settings_key());
        reg.WriteInteger(report, "Port", c.port);
        reg.WriteInteger(mon, "MonPeriod", c.mon_period);
        reg.WriteInteger(monp, "MonPeriod", c.monp_period);
        load_settings(&list);
        EXPECT_EQ(admin_settings.report_port, c.want_port) << c.port;
        EXPECT_EQ(admin_settings.monitor_period, c.want_mon) << c.mon_period;
        EXPECT_EQ(admin_settings.port_monitor_period, c.want_monp) << c.monp_period;
    }
}

// Monitor items 5, 9 and 1 load as {5, 1}, and port monitor items 16 and 17 load as {16}.
// Out-of-range entries are dropped and the rest are renumbered on save: Item Count 2 with Item2 =
// 1. A period stored as the string "42" loads as the default 500.
TEST_F(Settings, ItemsOutOfRangeAreSkippedAndRenumbered)
{
    {
        TRegistryIniFile reg(settings_key());
        reg.WriteInteger(mon, "Item Count", 3);
        reg.WriteInteger(mon, "Item1", 5);
        reg.WriteInteger(mon, "Item2", 9);
        reg.WriteInteger(mon, "Item3", 1);
        reg.WriteInteger(monp, "Item Count", 2);
        reg.WriteInteger(monp, "Item1", 16);
        reg.WriteInteger(monp, "Item2", 17);
        reg.WriteString(report, "Period", "42");
    }
    load_settings(&list);
    EXPECT_EQ(admin_settings.monitor_items, (std::vector<uint32_t>{5, 1}));
    EXPECT_EQ(admin_settings.port_monitor_items, (std::vector<uint32_t>{16}));
    EXPECT_EQ(admin_settings.report_period, 500);
    save_settings(&list);
    TRegistryIniFile reg(settings_key());
    EXPECT_EQ(reg.ReadInteger(mon, "Item Count", 0), 2);
    EXPECT_EQ(reg.ReadInteger(mon, "Item2", -1), 1);
    // A value stored as a string is rewritten as a string.
    EXPECT_EQ(reg.ReadString(report, "Period", ""), "500");
}

// One port-monitored unit gives two rows here. The saved "port" value holds one byte per row, so
// unchecking row 1 saves {1, 0}, and loading restores each row's mark.
TEST_F(Settings, SavedUnitListsComeBackWithTheirPortMarks)
{
    DSINFO a{}, b{};
    a.APID = htonl(0x80005201);
    a.HWID = htons(0x529A);
    a.contact_ip = inet_addr("10.0.0.1");
    b = a;
    b.contact_ip = inet_addr("10.0.0.2");
    list.AddMonitorDevice(a);
    list.AddPortMonitorDevice(b);
    ASSERT_EQ(list.port_monitor_rows.size(), 2u);
    list.port_monitor_rows[1]->checked = 0;
    admin_settings.IsSaveMonList = 1;
    admin_settings.IsSaveMonPortList = 1;
    save_settings(&list);
    TRegistryIniFile reg(settings_key());
    EXPECT_EQ(reg.ReadBinaryData("MonPortList\\Item1", "port"), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(static_cast<uint32_t>(reg.ReadInteger("MonList\\Item1", "ip", 0)), a.contact_ip);
    // A saved unit with a zero id is skipped.
    reg.WriteInteger("MonList", "Item Count", 2);
    reg.WriteInteger("MonList\\Item2", "apid", 0);
    reg.WriteInteger("MonList\\Item2", "hwid", 0x1234);
    reg.WriteInteger("MonList\\Item2", "ip", 0x01020304);

    TDsList other;
    load_settings(&other);
    ASSERT_EQ(other.monitor_list.size(), 1u);
    EXPECT_EQ(other.Record(other.monitor_list[0])->ip(), a.contact_ip);
    ASSERT_EQ(other.port_monitor_rows.size(), 2u);
    EXPECT_EQ(other.port_monitor_rows[0]->checked, 1);
    EXPECT_EQ(other.port_monitor_rows[1]->checked, 0);
    // The loaded list owns started records, so it is shut down and detached before it goes out of
    // scope.
    other.Shutdown();
    other.DetachAll();
}

// The other test program of the case below: it saves a monitored unit list and leaves it.
TEST_F(Settings, DISABLED_SavesUnitListsAsAnotherTestProgram)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x529A);
    d.contact_ip = inet_addr("10.9.1.1");
    list.AddMonitorDevice(d);
    list.AddPortMonitorDevice(d);
    admin_settings.IsSaveMonList = 1;
    admin_settings.IsSaveMonPortList = 1;
    save_settings(&list);
    ASSERT_EQ(TRegistryIniFile(settings_key()).ReadInteger("MonList", "Item Count", 0), 1);
    // Tells the test that started it that the lists are saved.
    char mark[MAX_PATH];
    // The path of the mark file comes from the starting test. Without the variable, no file is
    // made.
    if (GetEnvironmentVariableA("FRAME_TEST_SAVED_MARK", mark, MAX_PATH))
        CloseHandle(CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

// The test programs that run at the same time share one wineserver and so one registry:
// what one of them saves never shows in the window of another.
TEST_F(Settings, UnitListsSavedByAnotherTestProgramStayOutOfThisWindow)
{
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    std::string cmd = std::string("\"") + self +
                      "\" --gtest_also_run_disabled_tests --gtest_filter=Settings.DISABLED_SavesUnitListsAsAnotherTestProgram";
    // The child's standard handles go to an inheritable NUL handle, so its console output is
    // discarded.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    const std::string mark = dir_.path() + "\\saved";
    // The variable is set only around CreateProcessA: the child gets its own copy of the
    // environment at creation, so it can be removed right after.
    SetEnvironmentVariableA("FRAME_TEST_SAVED_MARK", mark.c_str());
    const BOOL started = CreateProcessA(self, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("FRAME_TEST_SAVED_MARK", nullptr);
    CloseHandle(nul);
    ASSERT_TRUE(started);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    // A child still running after two minutes is ended first. The handles are closed before the
    // asserts, because a failing ASSERT returns from the function.
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_EQ(code, 0u);
    ASSERT_NE(GetFileAttributesA(mark.c_str()), INVALID_FILE_ATTRIBUTES);

    // The child saved a monitored unit to the shared registry, yet this window opens with both
    // monitor lists empty.
    open();
    EXPECT_TRUE(list.monitor_list.empty());
    EXPECT_TRUE(list.port_monitor_list.empty());
}

}  // namespace
