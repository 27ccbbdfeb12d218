// The monitor event log (texts, the last 100 rows, the saved file) and the Alert box it
// fills, with the sound recorded through the player seam.
#include "mon_box.h"
#include "mon_message.h"
#include "sound.h"

#include "../../model/tests/fake_executor.h"

#include <text_store_fixture.h>

#include <date_time.h>
#include <dsoneinfo.h>
#include <engine.h>
#include <settings.h>
#include <text_store.h>
#include <ui.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the whole file as raw bytes, so line ends are compared exactly as written.
std::string read_file(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A path counts as present when its attributes can be read.
bool exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Counts the plain files in dir and skips directories, which include the "." and ".." entries; a
// folder that cannot be listed gives 0.
int files_in(const std::string& dir)
{
    int n = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return n;
}

// One recorded player call; file and loop are filled only for play.
struct SoundCall {
    std::string what;  // "play", "stop", "beep"
    std::string file;
    bool loop = false;
};

// Keeps every call in order; count tallies the calls of one kind, such as the beeps made over
// time.
class RecordingSound : public TSoundPlayer {
public:
    void play(const std::string& file, bool loop) override { calls.push_back({"play", file, loop}); }
    void stop() override { calls.push_back({"stop", "", false}); }
    void beep() override { calls.push_back({"beep", "", false}); }
    int count(const std::string& what) const
    {
        int n = 0;
        for (const SoundCall& c : calls) n += c.what == what;
        return n;
    }
    std::vector<SoundCall> calls;
};

// Handles window messages for ms milliseconds so that timers such as the music timer can fire. The
// unsigned difference stays right even when GetTickCount wraps.
void pump_for(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        Application->ProcessMessages();
        Sleep(10);
    }
}

// The Monitor Log list on its tab, the Alert box, built-in texts and the settings the log
// reads, all put back afterwards.
class MonitorLog : public ::testing::Test {
protected:
    // Both log flags are on, and the Alert box, music and sound file are off: each test switches
    // on only what it checks.
    void SetUp() override
    {
        free_text_store();
        saved_ = admin_settings;
        admin_settings.log_monitor_events = admin_settings.log_port_monitor_events = 1;
        admin_settings.IsMonEventWindow = 0;
        admin_settings.IsMonMusic = 0;
        admin_settings.sound_file.clear();
        set_sound_player(&sound);
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            // Select File's question before it replaces a file.
            if (r.Text.find("already exists") != std::string::npos) return IDYES;
            boxes.push_back(r.Text);
            return IDOK;
        });
        // The list sits on a tab sheet so the log can set the sheet's caption to the event count.
        // Each row keeps its number as the caption, and its time and text as subitems 0 and 1.
        form = new TForm(nullptr);
        pages = new TPageControl(form);
        pages->SetParent(form);
        sheet = new TTabSheet(form);
        sheet->SetParent(pages);
        view = new TListView(form);
        view->SetParent(sheet);
        for (int i = 0; i < 3; ++i) view->Columns()->Add();
        // The Alert box has no owner, so TearDown deletes it apart from form, which owns the page
        // control, the sheet and the list.
        box = new Tm_mon_box(nullptr);
        log.SetAlertBox(box);
        log.AttachMonitorLogView(view);
    }
    void TearDown() override
    {
        delete box;
        delete form;
        set_sound_player(nullptr);
        SetMessageBoxHook(nullptr);
        SetFileDialogHook(nullptr);
        SetModalHook(nullptr);
        admin_settings = saved_;
    }
    std::string row_text(int i) { return view->Items()->Item(i)->SubItems()->Strings(1); }
    std::string row_number(int i) { return view->Items()->Item(i)->Caption(); }
    // Answers Select File with `name` (or cancels it).
    void choose_file(const std::string& name, bool cancel = false)
    {
        SetFileDialogHook([name](TOpenDialog& d, bool saving) {
            EXPECT_TRUE(saving);
            d.FileName = name;
            return true;
        });
        SetModalHook([cancel](TForm* f) {
            if (cancel) {
                FindOwned<TButton>(f, "m_cancelbtn")->Click();
                return;
            }
            FindOwned<TButton>(f, "Button1")->Click();
            FindOwned<TButton>(f, "m_okbtn")->Click();
        });
    }

    TMonMessage log;
    RecordingSound sound;
    std::vector<std::string> boxes;
    TForm* form = nullptr;
    TPageControl* pages = nullptr;
    TTabSheet* sheet = nullptr;
    TListView* view = nullptr;
    Tm_mon_box* box = nullptr;

private:
    AdminSettings saved_;
};

// A unit record of the two-port model at 192.168.1.20.
std::unique_ptr<_DSONEINFO> two_port_unit()
{
    // Identity values are stored in network byte order. port_count 2 makes one Port Monitor loss
    // give two events.
    auto unit = std::make_unique<_DSONEINFO>();
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x529A);
    d.contact_ip = inet_addr("192.168.1.20");
    unit->identity = d;
    unit->port_count = 2;
    return unit;
}

TEST_F(MonitorLog, EventTextsByKindAndState)
{
    auto unit = two_port_unit();
    unit->online = 0;
    // The first argument is the kind: 1 for Port Monitor, paired here with 5, and 0 for Monitor,
    // paired with 3. The last argument picks the port, so 0 gives Port1. A Monitor event follows
    // the unit's online flag: 0 gives "lost", 1 gives "alive again".
    log.ReportAliveChange(unit.get(), 1, 5, 0);
    log.ReportAliveChange(unit.get(), 1, 5, 1);
    log.ReportAliveChange(unit.get(), 0, 3, 0);
    unit->online = 1;
    log.ReportAliveChange(unit.get(), 0, 3, 0);
    // Other combinations are no events.
    log.ReportAliveChange(unit.get(), 0, 5, 0);
    log.ReportAliveChange(unit.get(), 1, 3, 0);
    // Posts only queue; rows appear at FlushMonitorEvents.
    log.FlushMonitorEvents();
    ASSERT_EQ(view->Items()->Count(), 4);
    EXPECT_EQ(row_text(0), "QL-SD-2E-2SER (192.168.1.20) Port1 is lost connection.");
    EXPECT_EQ(row_text(1), "QL-SD-2E-2SER (192.168.1.20) Port2 is lost connection.");
    EXPECT_EQ(row_text(2), "QL-SD-2E-2SER (192.168.1.20) is lost connection.");
    EXPECT_EQ(row_text(3), "QL-SD-2E-2SER (192.168.1.20) is alive again.");
    EXPECT_EQ(sheet->Caption(), "Monitor Log - 4");

    // A kind whose log flag is off, and a disabled log, post nothing.
    admin_settings.log_port_monitor_events = 0;
    log.ReportAliveChange(unit.get(), 1, 5, 0);
    admin_settings.log_port_monitor_events = 1;
    log.SetEnabled(false);
    log.PostMonitorEvent("dropped", 0);
    log.SetEnabled(true);
    log.FlushMonitorEvents();
    // Count reflects only events that were posted, so the two blocked reports add nothing.
    EXPECT_EQ(log.Count(), 4);
    EXPECT_EQ(view->Items()->Count(), 4);
}

// With 101 events, rows 2 to 101 are kept: the oldest row goes and the numbers keep counting. The
// caption counts every event, and the newest row is selected.
TEST_F(MonitorLog, KeepsTheLastHundredAndClearRestartsNumbering)
{
    for (int i = 1; i <= 101; ++i) log.PostMonitorEvent("event " + std::to_string(i), 0);
    log.FlushMonitorEvents();
    ASSERT_EQ(view->Items()->Count(), 100);
    EXPECT_EQ(row_number(0), "2");
    EXPECT_EQ(row_text(0), "event 2");
    EXPECT_EQ(row_number(99), "101");
    EXPECT_EQ(sheet->Caption(), "Monitor Log - 101");
    EXPECT_TRUE(view->Items()->Item(99)->Selected());

    // Later events still land on their own rows after the trim.
    log.PostMonitorEvent("event 102", 0);
    log.FlushMonitorEvents();
    EXPECT_EQ(row_number(99), "102");
    EXPECT_EQ(row_text(99), "event 102");
    EXPECT_EQ(row_text(0), "event 3");

    // Clear empties both the list and the count, so numbering starts again at 1.
    log.ClearMonitorEvents();
    EXPECT_EQ(view->Items()->Count(), 0);
    EXPECT_EQ(log.Count(), 0);
    log.PostMonitorEvent("after clear", 1);
    log.FlushMonitorEvents();
    ASSERT_EQ(view->Items()->Count(), 1);
    EXPECT_EQ(row_number(0), "1");
    EXPECT_EQ(sheet->Caption(), "Monitor Log - 1");
}

// Workers post while the user-interface thread flushes: every row still shows its own
// event, numbered without a gap.
TEST_F(MonitorLog, RowsFollowEventsWhilePostsRace)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            while (!go) Sleep(0);
            for (int i = 0; i < 150; ++i) {
                log.PostMonitorEvent("w" + std::to_string(t), 0);
                // The short pauses let flushes run between posts.
                if (i % 16 == 0) Sleep(1);
            }
        });
    go = true;
    for (int i = 0; i < 50; ++i) {
        log.FlushMonitorEvents();
        Sleep(1);
    }
    for (std::thread& w : workers) w.join();
    log.FlushMonitorEvents();
    EXPECT_EQ(log.Count(), 600);
    ASSERT_EQ(view->Items()->Count(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(row_number(i), std::to_string(501 + i));
}

// Each saved line is the number, a tab, the time, a tab, the text and CRLF, in list order.
TEST_F(MonitorLog, SavedFileLinesByteForByte)
{
    TempWorkingDir dir;
    log.PostMonitorEvent("QL-SD-2E-2SER (192.168.1.20) Port2 is lost connection.", 1);
    log.PostMonitorEvent("QL-SD-2E-2SER (192.168.1.20) is alive again.", 0);
    log.FlushMonitorEvents();
    const std::string when0 = view->Items()->Item(0)->SubItems()->Strings(0);
    const std::string when1 = view->Items()->Item(1)->SubItems()->Strings(0);

    const std::string name = dir.path() + "\\events.txt";
    choose_file(name);
    // SaveMonitorLog returns true only when the file was written.
    EXPECT_TRUE(log.SaveMonitorLog(nullptr));
    EXPECT_EQ(read_file(name), "1\t" + when0 + "\tQL-SD-2E-2SER (192.168.1.20) Port2 is lost connection.\r\n" +
                                   "2\t" + when1 + "\tQL-SD-2E-2SER (192.168.1.20) is alive again.\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Log Saved OK.");
    EXPECT_EQ(files_in(dir.path()), 1);  // no temporary file left behind

    // A cancelled save writes nothing and says nothing.
    const std::string other = dir.path() + "\\other.txt";
    choose_file(other, true);
    EXPECT_FALSE(log.SaveMonitorLog(nullptr));
    EXPECT_FALSE(exists(other));
    EXPECT_EQ(boxes.size(), 1u);
}

// Both failures return false and show the same box. The old file keeps its bytes, and the log
// keeps its event.
TEST_F(MonitorLog, FailedSaveShowsErrorAndLeavesTheOldFile)
{
    TempWorkingDir dir;
    log.PostMonitorEvent("new event", 0);
    log.FlushMonitorEvents();
    // Into a folder that does not exist.
    choose_file(dir.path() + "\\missing\\events.txt");
    EXPECT_FALSE(log.SaveMonitorLog(nullptr));
    // Over a file that another program holds open: the old bytes stay whole.
    const std::string name = dir.path() + "\\events.txt";
    {
        std::ofstream old(name, std::ios::binary);
        old << "old log\r\n";
    }
    // Opened without write or delete sharing, so the save can neither write the file nor replace
    // it while the handle is held.
    HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    choose_file(name);
    EXPECT_FALSE(log.SaveMonitorLog(nullptr));
    CloseHandle(held);
    EXPECT_EQ(read_file(name), "old log\r\n");
    EXPECT_EQ(files_in(dir.path()), 1);
    EXPECT_EQ(boxes, std::vector<std::string>({"Save Log to File Failed.", "Save Log to File Failed."}));
    EXPECT_EQ(log.Count(), 1);
}

// With the box hidden, one flush handles only the first pending event and shows the box; the next
// flush adds the other two.
TEST_F(MonitorLog, HiddenAlertBoxShowsWithTheFirstNewEvent)
{
    admin_settings.IsMonEventWindow = 1;
    ASSERT_FALSE(box->Visible());
    for (int i = 1; i <= 3; ++i) log.PostMonitorEvent("event " + std::to_string(i), 0);
    log.FlushMonitorEvents();
    EXPECT_EQ(view->Items()->Count(), 1);
    EXPECT_TRUE(box->Visible());
    ASSERT_EQ(box->m_alert_msg->Lines()->Count(), 1);
    const std::string line = box->m_alert_msg->Lines()->Strings(0);
    // A box line is the row's time, a space and the event text.
    EXPECT_EQ(line, view->Items()->Item(0)->SubItems()->Strings(0) + " event 1");
    EXPECT_EQ(box->m_evt_cnt->Caption(), "1 Event(s)");
    log.FlushMonitorEvents();
    EXPECT_EQ(view->Items()->Count(), 3);
    EXPECT_EQ(box->m_alert_msg->Lines()->Count(), 3);
    EXPECT_EQ(box->m_evt_cnt->Caption(), "3 Event(s)");

    // An open box keeps the latest 100 lines.
    for (int i = 4; i <= 104; ++i) log.PostMonitorEvent("event " + std::to_string(i), 0);
    log.FlushMonitorEvents();
    EXPECT_EQ(box->m_alert_msg->Lines()->Count(), 100);
    EXPECT_EQ(box->m_evt_cnt->Caption(), "100 Event(s)");
    const std::string last = box->m_alert_msg->Lines()->Strings(99);
    EXPECT_EQ(last.substr(last.size() - 10), " event 104");

    // "&Close" empties the box and hides it; the count label keeps its text.
    box->m_okbtn->Click();
    EXPECT_FALSE(box->Visible());
    EXPECT_EQ(box->m_alert_msg->Lines()->Count(), 0);
    EXPECT_EQ(box->m_evt_cnt->Caption(), "100 Event(s)");
}

// With IsMonEventWindow 0 the box stays hidden and silent even with music on, while every event
// still gets its row.
TEST_F(MonitorLog, MessageBoxSwitchOffNeverShowsTheBox)
{
    admin_settings.IsMonEventWindow = 0;
    admin_settings.IsMonMusic = 1;
    for (int i = 0; i < 3; ++i) log.PostMonitorEvent("event", 0);
    log.FlushMonitorEvents();
    log.FlushMonitorEvents();
    EXPECT_EQ(view->Items()->Count(), 3);
    EXPECT_FALSE(box->Visible());
    EXPECT_EQ(box->m_alert_msg->Lines()->Count(), 0);
    EXPECT_TRUE(sound.calls.empty());
}

// Without a sound file, the open box beeps on its music timer. Stop Music and Close are each
// tried: both stop the timer, end with a stop call, and no beep follows within 1.5 seconds.
TEST_F(MonitorLog, BeepsEverySecondUntilStopMusicOrClose)
{
    admin_settings.IsMonEventWindow = 1;
    admin_settings.IsMonMusic = 1;
    for (bool by_close : {false, true}) {
        sound.calls.clear();
        log.PostMonitorEvent("event", 0);
        log.FlushMonitorEvents();
        ASSERT_TRUE(box->Visible());
        EXPECT_TRUE(box->m_stopmusic_btn->Visible());
        EXPECT_EQ(sound.count("play"), 0);
        ASSERT_TRUE(fake::wait_for([&] { return sound.count("beep") >= 2; })) << by_close;
        if (by_close)
            box->m_okbtn->Click();
        else
            box->m_stopmusic_btn->Click();
        EXPECT_FALSE(box->m_music_timer->Enabled());
        const int beeps = sound.count("beep");
        pump_for(1500);
        EXPECT_EQ(sound.count("beep"), beeps) << by_close;
        EXPECT_EQ(sound.calls.back().what, "stop");
        // After Stop Music the box is still open, so it is hidden here and the next round's event
        // must show it again.
        box->Hide();
    }
}

TEST_F(MonitorLog, SoundFileLoopsFromShowUntilClose)
{
    TempWorkingDir dir;
    admin_settings.IsMonEventWindow = 1;
    admin_settings.IsMonMusic = 1;
    // A file that exists and one that does not: both are handed to the player, which
    // plays nothing for a missing file; no beep either way.
    const std::string present = dir.path() + "\\alarm.wav";
    // Four bytes are enough, because the recording player never opens the file.
    std::ofstream(present, std::ios::binary) << "RIFF";
    for (const std::string& file : {present, dir.path() + "\\missing.wav"}) {
        sound.calls.clear();
        admin_settings.sound_file = file;
        log.PostMonitorEvent("event", 0);
        log.FlushMonitorEvents();
        ASSERT_TRUE(box->Visible());
        ASSERT_EQ(sound.calls.size(), 1u);
        EXPECT_EQ(sound.calls[0].what, "play");
        EXPECT_EQ(sound.calls[0].file, file);
        EXPECT_TRUE(sound.calls[0].loop);
        EXPECT_FALSE(box->m_music_timer->Enabled());
        // A direct timer tick while a file plays makes no beep.
        box->m_music_timerTimer();
        EXPECT_EQ(sound.count("beep"), 0);
        box->m_okbtn->Click();
        ASSERT_EQ(sound.calls.size(), 2u);
        EXPECT_EQ(sound.calls[1].what, "stop");
    }
    // Music off: nothing plays and "Stop Music" is hidden.
    admin_settings.IsMonMusic = 0;
    sound.calls.clear();
    log.PostMonitorEvent("event", 0);
    log.FlushMonitorEvents();
    EXPECT_TRUE(box->Visible());
    EXPECT_FALSE(box->m_stopmusic_btn->Visible());
    EXPECT_TRUE(sound.calls.empty());
    // The close box silences as "&Close" does.
    admin_settings.IsMonMusic = 1;
    box->Hide();
    log.PostMonitorEvent("event", 0);
    log.FlushMonitorEvents();
    ASSERT_EQ(sound.count("play"), 1);
    // WM_CLOSE goes through the window's own close handling, as the close box does.
    SendMessageA(box->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(box->Visible());
    EXPECT_EQ(sound.calls.back().what, "stop");
}

// connect_monitor_events links the engine's alive_change to the log. After disconnect, the same
// report reaches nothing, so the count stays 1.
TEST_F(MonitorLog, DisconnectedEngineReachesNoLog)
{
    auto unit = two_port_unit();
    connect_monitor_events(&log);
    engine_reports().alive_change(unit.get(), 0, 3, 0);
    disconnect_monitor_events();
    engine_reports().alive_change(unit.get(), 0, 3, 0);
    // Clears the engine's report handlers, so no later test reaches this log.
    engine_reports() = EngineReports{};
    EXPECT_EQ(log.Count(), 1);
}

}  // namespace
