// The main window: functions and texts, sorting, the log panel, and the order of its show
// and close steps.
#include "frame_fixture.h"

#include <date_time.h>
#include <ip_report.h>
#include <program_end.h>
#include <search.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <iterator>

namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is an empty string, so a later find() on it gives npos instead of throwing.
std::string read_file(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Collects one column's text from every row, in the view's current order. A negative sub reads
// each item's caption (the No column); otherwise it reads subitem sub. The sorting checks pair a
// click on column 3 with reading sub 2, both being the address text.
std::vector<std::string> column(TListView* v, int sub)
{
    std::vector<std::string> out;
    for (int i = 0; i < v->Items()->Count(); ++i)
        out.push_back(sub < 0 ? v->Items()->Item(i)->Caption() : v->Items()->Item(i)->SubItems()->Strings(sub));
    return out;
}

using MainWindow = FrameTest;

// Two units are added before open(), so the Configuration bar counts 2. The later Monitor and Port
// Monitor texts count 0, because those functions count their own lists, not the added units.
TEST_F(MainWindow, FunctionsTitlesAndStatus)
{
    add_unit("10.0.0.1", 1);
    add_unit("10.0.0.2", 2);
    open();
    EXPECT_EQ(form->Caption(), "Tavrex Administrator");
    EXPECT_EQ(form->current_function(), 0);
    EXPECT_TRUE(form->m_mag_view->Visible());
    EXPECT_EQ(form->m_func_bar->Caption(), "Configuration - 2 Tavrex(s)");
    EXPECT_TRUE(form->m_cfg_mnu->Visible());
    EXPECT_FALSE(form->m_iploc_mnu->Visible());

    // Choosing a function in the tree checks its Function action and shows its view alone.
    form->m_func_nodes[FUNC_IPREPORT]->SetSelected(true);
    // Selecting the tree node only posts its notification; the message loop has to run before
    // current_function() and the action states change.
    Application->ProcessMessages();
    ASSERT_EQ(form->current_function(), FUNC_IPREPORT);
    EXPECT_TRUE(form->m_func_actions[FUNC_IPREPORT]->Checked());
    EXPECT_FALSE(form->m_func_actions[FUNC_CONFIG]->Checked());
    EXPECT_TRUE(form->m_iploc_view->Visible());
    EXPECT_FALSE(form->m_mag_view->Visible());
    EXPECT_TRUE(form->m_iploc_btn->Visible());
    EXPECT_FALSE(form->m_cfg_btn->Visible());
    EXPECT_TRUE(form->m_iploc_go->Visible());
    EXPECT_FALSE(form->m_addsvr_action->Visible());
    // The message timer's handler is called directly instead of waiting for the timer. It is what
    // rebuilds the function bar caption and the status panels, so every caption check after a
    // state change follows a call to it.
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_func_bar->Caption(), "IP Address Report - Stopped - Tavrex:4002 - 0");
    EXPECT_EQ(form->m_status->Panels(0)->Text().rfind("Now: ", 0), 0u);
    EXPECT_EQ(form->m_status->Panels(1)->Text(), "");

    // Monitor running over its units: the running texts and both panels.
    form->m_func_actions[FUNC_MONITOR]->Execute();
    // Setting the start 1.5 days back makes the up-time panel begin "1:12:0:" (1 day, 12 hours, 0
    // minutes). Only the prefix is compared because the seconds depend on how long the steps take.
    form->mon_start = date_time_now() - 1.5;
    // Whether the monitor timer is enabled is what switches the caption between Running and
    // Stopped and fills or clears panel 1.
    form->m_mon_timer->SetEnabled(true);
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_func_bar->Caption(), "Monitor - Running - 0 Tavrex(s)");
    const std::string started = form->m_status->Panels(1)->Text();
    EXPECT_EQ(started.substr(started.size() - 8), " Started");
    EXPECT_EQ(form->m_status->Panels(2)->Text().rfind("1:12:0:", 0), 0u);
    form->m_mon_timer->SetEnabled(false);
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_func_bar->Caption(), "Monitor - Stopped - 0 Tavrex(s)");
    EXPECT_EQ(form->m_status->Panels(1)->Text(), "");
    form->m_func_actions[FUNC_COM]->Execute();
    EXPECT_EQ(form->m_func_bar->Caption(), "COM Mapping - 0 COM");
    form->m_func_actions[FUNC_PORT_MONITOR]->Execute();
    EXPECT_EQ(form->m_func_bar->Caption(), "Port Monitor - Stopped - 0 Tavrex(s)");
    close();
}

TEST_F(MainWindow, DiagnosticSwitchShowsTheUpgradeItems)
{
    // Each pass sets diagnostic_mode before open(), then closes, deletes and nulls the form, so
    // the second pass builds a new window that sees the changed mode.
    for (int on : {0, 1}) {
        diagnostic_mode = static_cast<unsigned char>(on);
        open();
        for (TMenuItem* m : {form->m_kernel_item, form->m_web_item, form->m_kernel_popup_item, form->m_web_popup_item})
            EXPECT_EQ(m->Visible(), on == 1) << m->Caption();
        close();
        delete form;
        form = nullptr;
    }
}

TEST_F(MainWindow, SortingByAddressAndArrows)
{
    add_unit("10.0.0.10", 1);
    add_unit("10.0.0.9", 2);
    add_unit("9.0.0.200", 3);
    open();
    fill_device_view(list, form->m_mag_view);
    // Applies the form's stored sort state for this view to the rows just filled.
    form->resort_view(form->m_mag_view, form->mag_sort);
    TListColumns* cols = form->m_mag_view->Columns();
    // Sorted ascending on No at start.
    EXPECT_EQ(cols->Items(0)->Tag, 1);
    EXPECT_NE(cols->Items(0)->HeaderBitmap(), nullptr);
    EXPECT_EQ(column(form->m_mag_view, -1), (std::vector<std::string>{"1", "2", "3"}));

    // The first click on an unsorted column sorts it ascending and resets the previously sorted No
    // column to 2 with no arrow.
    form->m_mag_view->OnColumnClick(form->m_mag_view, cols->Items(3));
    EXPECT_EQ(column(form->m_mag_view, 2), (std::vector<std::string>{"9.0.0.200", "10.0.0.9", "10.0.0.10"}));
    EXPECT_EQ(cols->Items(3)->Tag, 1);
    EXPECT_EQ(cols->Items(0)->Tag, 2);
    EXPECT_EQ(cols->Items(0)->HeaderBitmap(), nullptr);
    // The ascending arrow handle is kept so the next click can be shown to swap in a different
    // (descending) bitmap.
    HBITMAP up = cols->Items(3)->HeaderBitmap();
    ASSERT_NE(up, nullptr);

    form->m_mag_view->OnColumnClick(form->m_mag_view, cols->Items(3));
    EXPECT_EQ(column(form->m_mag_view, 2), (std::vector<std::string>{"10.0.0.10", "10.0.0.9", "9.0.0.200"}));
    EXPECT_EQ(cols->Items(3)->Tag, 0);
    EXPECT_NE(cols->Items(3)->HeaderBitmap(), up);
    // Resizing the sorted column keeps its arrow.
    HBITMAP down = cols->Items(3)->HeaderBitmap();
    cols->Items(3)->SetWidth(150);
    // The width change has to be processed by the header before the bitmap is read back.
    Application->ProcessMessages();
    EXPECT_EQ(cols->Items(3)->HeaderBitmap(), down);

    // No had Tag 2, so this click sorts it ascending again and takes the arrow away from column 3.
    form->m_mag_view->OnColumnClick(form->m_mag_view, cols->Items(0));
    EXPECT_EQ(cols->Items(3)->Tag, 2);
    EXPECT_EQ(cols->Items(3)->HeaderBitmap(), nullptr);
    EXPECT_EQ(column(form->m_mag_view, -1), (std::vector<std::string>{"1", "2", "3"}));
    close();
}

// Refilling the view keeps the order its sort column asks for, in either direction.
TEST_F(MainWindow, FillingTheViewKeepsItsSortOrder)
{
    add_unit("10.0.0.10", 1);
    add_unit("10.0.0.9", 2);
    add_unit("9.0.0.200", 3);
    open();
    TListColumns* cols = form->m_mag_view->Columns();
    // The cases run in order on one view, and each builds on the previous click. At open No is
    // ascending, so clicking it flips it to descending. Column 3's first click gives ascending and
    // the second gives descending. Every case refills before reading, so each row order comes from
    // fill_device_view keeping the current sort.
    const struct {
        int click;  // column clicked before the refill, -1 none
        int sub;    // column read back (-1 the caption)
        std::vector<std::string> rows;
    } cases[] = {
        {-1, -1, {"1", "2", "3"}},
        {0, -1, {"3", "2", "1"}},
        {3, 2, {"9.0.0.200", "10.0.0.9", "10.0.0.10"}},
        {3, 2, {"10.0.0.10", "10.0.0.9", "9.0.0.200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click);
        if (c.click >= 0) form->m_mag_view->OnColumnClick(form->m_mag_view, cols->Items(c.click));
        fill_device_view(list, form->m_mag_view);
        EXPECT_EQ(column(form->m_mag_view, c.sub), c.rows);
    }
    close();
}

TEST_F(MainWindow, MessageLogTickAndPanel)
{
    open();
    // 150 identical messages go in, but the list keeps only the latest 100: rows 51 to 150. The
    // sheet caption still counts all 150.
    for (int i = 0; i < 150; ++i) log.AddMessage(1011, 0, 0, 0);
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_msg_view->Items()->Count(), 100);
    EXPECT_EQ(form->m_msg_view->Items()->Item(0)->Caption(), "51");
    EXPECT_EQ(form->m_msg_view->Items()->Item(99)->Caption(), "150");
    EXPECT_EQ(form->m_msg_sheet->Caption(), "Message Log - 150");
    // Ctrl+A selects nothing in the log list; it selects every row of a function view.
    EXPECT_FALSE(form->m_msg_view->OnKeyDown);
    // Clear asks whether to save first; No clears only.
    box_answer = IDNO;
    EXPECT_TRUE(form->m_msg_clear->Execute());
    EXPECT_EQ(boxes.back(), "Do you want to save log before clearing log?");
    EXPECT_EQ(form->m_msg_view->Items()->Count(), 0);
    // Update re-evaluates the action, which disables Clear once the list is empty.
    form->m_msg_clear->Update();
    EXPECT_FALSE(form->m_msg_clear->Enabled());
    // Hiding and showing the log panel.
    form->m_view_log->Execute();
    EXPECT_FALSE(form->m_log_pages->Visible());
    form->m_view_log->Execute();
    EXPECT_TRUE(form->m_log_pages->Visible());
    EXPECT_TRUE(form->m_log_splitter->Visible());
    EXPECT_LT(form->m_log_splitter->Top(), form->m_log_pages->Top());
    close();
}

TEST_F(MainWindow, CloseAppliesComMappingBeforeTheLogFileAndGoesOnAfterErrors)
{
    open();
    log.AddMessage(1011, 0, 0, 0);
    // The hooks replace the real COM change check and apply step. The apply step logs a COM
    // message, which can only reach the ring file if the COM mapping is applied before the log
    // file is written.
    form->com_changed = [] { return true; };
    form->com_apply = [this] { log.AddMessage(1009, inet_addr("10.0.0.5"), 1, 5); };
    box_answer = IDYES;
    close();
    const std::string ring = read_file(log.RingFileName(0));
    EXPECT_NE(ring.find("Monitor Started."), std::string::npos);
    EXPECT_NE(ring.find("COM Port Added: 10.0.0.5,Port2,COM5"), std::string::npos);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "COM port configuration is changed. Save and exit?"), boxes.end());
    delete form;
    form = nullptr;

    // A failing step is shown and the rest of the close still runs.
    DeleteFileA(log.RingFileName(0).c_str());
    boxes.clear();
    open();
    log.AddMessage(1012, 0, 0, 0);
    form->com_changed = [] { return true; };
    // The throw comes from inside the close sequence. Its text must appear as a box, and the log
    // file write, log disabling and timer stop that follow must still happen.
    form->com_apply = [] { throw Exception("apply failed"); };
    close();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "apply failed"), boxes.end());
    EXPECT_NE(read_file(log.RingFileName(0)).find("Monitor Stopped."), std::string::npos);
    EXPECT_FALSE(log.Enabled());
    EXPECT_FALSE(form->m_msg_timer->Enabled());
    // The settings were written before.
    EXPECT_TRUE(TRegistryIniFile(settings_key()).ValueExists("IP Address Report", "Port"));
}

TEST_F(MainWindow, ShowGoesOnAfterAFailingStep)
{
    // The form is built directly instead of through open(), so the com_load hook and
    // diagnostic_mode are in place before Show runs its steps.
    form = new Tmain_form(nullptr, &list, &log);
    form->com_load = [] { throw Exception("store unreadable"); };
    diagnostic_mode = 1;
    form->Show();
    Application->ProcessMessages();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "store unreadable"), boxes.end());
    // The column counts and the visible kernel item come from show steps after the failing load,
    // so they prove the sequence went on.
    EXPECT_EQ(form->m_iploc_view->Columns()->Count(), 7);
    EXPECT_EQ(form->m_msg_view->Columns()->Count(), 3);
    EXPECT_TRUE(form->m_kernel_item->Visible());
    close();
}

TEST_F(MainWindow, AboutBox)
{
    open();
    TAboutBox box(nullptr);
    // The hook runs once the modal form is up; clicking OK inside it is what lets ShowModal return
    // mrOk.
    SetModalHook([](TForm* f) {
        TAboutBox* b = static_cast<TAboutBox*>(f);
        EXPECT_EQ(b->ProductName->Caption(), "Tavrex Administrator");
        EXPECT_EQ(b->Version->Caption(), "1.16.4 Build 11051918");
        EXPECT_EQ(b->Copyright->Caption(), "");
        ASSERT_NE(b->ProgramIcon, nullptr);
        EXPECT_TRUE(IsWindowVisible(b->ProgramIcon->Handle()));
        // STM_GETICON returns the icon set on the static control, so non-zero means an icon is
        // actually loaded.
        EXPECT_NE(SendMessageA(b->ProgramIcon->Handle(), STM_GETICON, 0, 0), 0);
        b->OKButton->Click();
    });
    EXPECT_EQ(box.ShowModal(), mrOk);
    close();
}

TEST_F(MainWindow, MenuItemsKeepTheirOwnCaptionsAndVisibility)
{
    open();
    // Choosing IP Address Report checks its Function menu item, which keeps its caption.
    form->m_func_actions[FUNC_IPREPORT]->Execute();
    // The Function menu is indexed by the same FUNC_ constants as the actions. The menu item keeps
    // "IP Address Report" while its action's caption is "IP Location".
    TMenuItem* report = form->m_function_mnu->Items(FUNC_IPREPORT);
    EXPECT_EQ(report->Caption(), "IP Address Report");
    EXPECT_TRUE(report->Checked());
    EXPECT_EQ(form->m_func_actions[FUNC_IPREPORT]->Caption(), "IP Location");
    EXPECT_EQ(form->m_help_mnu->Items(0)->Caption(), "On-Line Help");
    // Items hidden on their own stay hidden whatever their action does.
    Application->DoIdle();
    form->m_upgrad_web->SetEnabled(true);
    form->m_upgrad_web->SetEnabled(false);
    for (TMenuItem* m : {form->m_cfg_mnu->Items(9), form->m_com_mnu->Items(9), form->m_kernel_item, form->m_web_item,
                         form->m_web_popup_item})
        EXPECT_FALSE(m->Visible()) << m->Caption();
    EXPECT_TRUE(form->m_upgrad_web->Visible());
    close();
}

TEST_F(MainWindow, HelpRequestsReachTheHelpFileWithTheirContext)
{
    struct Call {
        std::string file;
        unsigned command;
        uintptr_t data;
    };
    std::vector<Call> calls;
    // Only calls with command 0x000F are recorded, so other help traffic does not affect the four
    // expected entries.
    set_html_help_hook([&](HWND, const std::string& file, unsigned command, uintptr_t data) {
        if (command == 0x000F) calls.push_back({file, command, data});
    });
    open();
    // Posting the key instead of sending it means the message has to go through the loop and the
    // application's help routing, as a real key press would.
    auto press_f1 = [](TWinControl* c) {
        PostMessageA(c->Handle(), WM_KEYDOWN, VK_F1, 0);
        Application->ProcessMessages();
    };
    press_f1(form->m_mag_view);                       // the window's own context
    form->m_func_actions[FUNC_MONITOR]->Execute();
    press_f1(form->m_func_tree);                      // the tree's, by function
    form->m_help->Execute();                          // "OnLine Help"
    // A settings dialog owned by the form, opened with port 4002. F1 on its port field must use
    // the dialog's own context.
    Tm_iploc_form settings(form, 4002);
    SetModalHook([&](TForm*) {
        press_f1(settings.m_iploc_port);
        settings.m_cancelbtn->Click();
    });
    settings.ShowModal();
    // The order is: window context, tree context for Monitor, On-Line Help falling back to the
    // window context, and the dialog's field context.
    ASSERT_EQ(calls.size(), 4u);
    for (const Call& c : calls) EXPECT_EQ(c.file, ".\\Ferrow.chm");
    EXPECT_EQ(calls[0].data, 1001u);
    EXPECT_EQ(calls[1].data, 1005u);
    EXPECT_EQ(calls[2].data, 1001u);
    EXPECT_EQ(calls[3].data, 1008u);
    close();
    // After the close no help is asked of the window.
    EXPECT_FALSE(Application->HelpContext(1001));
    set_html_help_hook(nullptr);
}

TEST_F(MainWindow, ToolBarCaptionsAreNeverCut)
{
    // A translated caption longer than the built-in one.
    write_text("Action", "m_locate_action", "Locate the selected unit");
    open();
    prepare_application();
    EXPECT_TRUE(Application->ShowHint());
    TToolBar* bar = form->m_tool_bar;
    int fitting = 0, widened = 0;
    // Each function shows a different set of buttons, so every function is selected and its
    // visible buttons are measured. Captions that fit in 54 pixels keep width 54, longer ones grow
    // to at least their text width, and every button stays 36 high.
    for (int f = 0; f < FUNC_COUNT; ++f) {
        form->m_func_actions[f]->Execute();
        Application->DoIdle();
        for (int i = 0; i < bar->ButtonCount(); ++i) {
            TToolButton* b = bar->Buttons(i);
            if (!b->Visible()) continue;
            RECT r{};
            SendMessageA(bar->Handle(), TB_GETRECT, b->Command(), reinterpret_cast<LPARAM>(&r));
            const int need = bar->CaptionWidth(b->Caption());
            if (need <= 54) {
                EXPECT_EQ(r.right - r.left, 54) << b->Caption();
                ++fitting;
            } else {
                EXPECT_GE(r.right - r.left, need) << b->Caption();
                ++widened;
            }
            EXPECT_EQ(r.bottom - r.top, 36) << b->Caption();
        }
    }
    // Both counters must be positive so that both the fixed-width and the widened branches were
    // really exercised.
    EXPECT_GT(fitting, 0);
    EXPECT_GT(widened, 0);
    form->m_func_actions[FUNC_CONFIG]->Execute();
    RECT r{};
    // In Configuration, button 3 carries the long translated caption, so its width must exceed 54.
    SendMessageA(bar->Handle(), TB_GETRECT, form->m_tool_bar->Buttons(3)->Command(), reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(form->m_tool_bar->Buttons(3)->Caption(), "Locate the selected unit");
    EXPECT_GT(r.right - r.left, 54);
    close();
}

// Whatever ends the run, the job engine is shut down and the records detached; an error
// that reaches the entry is shown and gives exit code 2.
TEST_F(MainWindow, EveryWayOutShutsTheEngineDown)
{
    const struct {
        const char* name;
        std::function<int()> body;
        int code;
        std::vector<std::string> boxes;
    } cases[] = {
        {"normal", [] { return 0; }, 0, {}},
        {"early return", [] { return 1; }, 1, {}},
        {"error", []() -> int { throw std::runtime_error("Cannot create window"); }, 2, {"Cannot create window"}},
        {"other throw", []() -> int { throw 7; }, 2, {"Unknown error."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each case gets a fresh engine with one added device, so a worker exists before the run.
        TDsList engine;
        DSINFO d{};
        d.contact_ip = inet_addr("10.0.0.7");
        int index = -1;
        engine.AddOrUpdateDevice(d, index);
        ASSERT_NE(engine.Record(index)->worker, nullptr);
        // run_and_shut_down returns the body's value when it returns normally. Any throw gives 2,
        // with a box showing the std::exception text or "Unknown error." for anything else. In
        // every case the engine loses its dispatcher and all records.
        EXPECT_EQ(run_and_shut_down(c.body, engine), c.code);
        EXPECT_EQ(engine.dispatcher(), nullptr);
        EXPECT_EQ(engine.RecordCount(), 0);
        EXPECT_EQ(boxes, c.boxes);
    }
}

}  // namespace
