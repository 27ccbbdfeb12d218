// The Monitor and Port Monitor on the main window with a recording stand-in executor: what
// each tick posts, the timing of Go and of a new period, colours, Add, Remove, Load
// Configured COM Port, cancelling, the Monitor Log's Clear and Save, and the window's
// show and close steps.
#include "mon_form.h"
#include "mon_message.h"
#include "mon_polling.h"
#include "poll_plan.h"

#include "../../model/tests/fake_executor.h"
#include <frame_fixture.h>

#include <add_target.h>
#include <file_bytes.h>
#include <job_codes.h>
#include <model_table.h>
#include <shared_helpers.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace {

// Tests for the Monitor and Port Monitor that drive the real window and its TMonitorPolling
// against the recording executor in fake, which keeps every run per unit record. The MonitorWindow
// fixture installs that executor and connects the TMonMessage log before each test, then takes
// both apart again and restores the COM mapping saved at its construction. Helpers add a unit and
// wait for its first runs, then call the timer handlers directly rather than waiting for real
// ticks. The posted reads are then compared as Posted triples, with Attach and LibSetProc runs
// filtered out. The PollPlan test checks the pure job planners without a window.
struct Posted {
    uint32_t code, argument, selector;
    // All three fields take part, so EXPECT_EQ on vectors of Posted checks both the order and the
    // arguments of each read.
    bool operator==(const Posted& o) const
    {
        return code == o.code && argument == o.argument && selector == o.selector;
    }
};

// gtest picks this overload to print a Posted as {code,argument,selector} in failure messages,
// instead of a byte dump.
void PrintTo(const Posted& p, std::ostream* os)
{
    *os << "{" << p.code << "," << p.argument << "," << p.selector << "}";
}

// These codes are not monitor reads; reads_of drops them so that the expected lists hold only what
// a poll asked for.
bool is_housekeeping(uint32_t code) { return code == CMD_Attach || code == CMD_LibSetProc; }

class MonitorWindow : public FrameTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the executor's records are reset before it is installed,
        // so no run from an earlier test is counted.
        FrameTest::SetUp();
        fake::reset();
        set_job_executor(&fake::executor);
        // The monitor log is connected to engine events here. TearDown disconnects it, so a worker
        // of one test cannot reach the next test's log.
        connect_monitor_events(&mon);
    }
    void TearDown() override
    {
        // Opening the gate first lets any run held by a plan's transfer_code finish, so the base
        // teardown does not wait on a blocked worker.
        fake::gate_open = true;
        FrameTest::TearDown();
        disconnect_monitor_events();
        engine_reports() = EngineReports{};
        set_job_executor(nullptr);
        // saved_com_ was copied when the fixture was built, before any test body replaced the
        // mapping's callbacks.
        monitor_com_mapping() = saved_com_;
    }
    void open_window()
    {
        // The window works on the fixture's list and log; units added before this call show up as
        // rows at once.
        form = new Tmain_form(nullptr, &list, &log);
        polling = new TMonitorPolling(form, &mon);
        form->Show();
        // Lets the messages queued by Show run before the test acts on the window.
        Application->ProcessMessages();
    }
    // The unit's fields are in network byte order, and the contact and reported IP are the same.
    // The MAC differs only in its last byte, so each mac_last gives a distinct unit.
    static DSINFO unit_info(const char* ip, uint8_t mac_last, uint16_t hwid = 0x529A)
    {
        DSINFO d{};
        d.APID = htonl(0x80005201);
        d.HWID = htons(hwid);
        d.contact_ip = d.reported_ip = inet_addr(ip);
        const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x00, 0x01, mac_last};
        std::memcpy(d.mac, mac, 6);
        return d;
    }
    _DSONEINFO* ready(int index)
    {
        _DSONEINFO* r = list.Record(index);
        // Waits until at least two runs of the new record are recorded, so later reads_of results
        // start after them. EXPECT rather than ASSERT lets the test go on and report its own
        // failures.
        EXPECT_TRUE(fake::wait_for([&] { return fake::runs_of(r).size() >= 2; }));
        return r;
    }
    _DSONEINFO* add_monitored(const char* ip, uint8_t mac_last, uint16_t hwid = 0x529A)
    {
        list.AddMonitorDevice(unit_info(ip, mac_last, hwid));
        // The unit just added is the last index in monitor_list.
        return ready(list.monitor_list.back());
    }
    _DSONEINFO* add_port_monitored(const char* ip, uint8_t mac_last, uint16_t hwid = 0x529A)
    {
        list.AddPortMonitorDevice(unit_info(ip, mac_last, hwid));
        return ready(list.port_monitor_list.back());
    }
    // The monitor reads the unit got so far, in order.
    static std::vector<Posted> reads_of(_DSONEINFO* r)
    {
        std::vector<Posted> out;
        // Order is kept as recorded, so a comparison with an expected vector also checks the order
        // in which reads were posted.
        for (const fake::Run& run : fake::runs_of(r))
            if (!is_housekeeping(run.code)) out.push_back({run.code, run.argument, run.selector});
        return out;
    }
    static std::vector<Posted> wait_reads(_DSONEINFO* r, size_t n)
    {
        // The count is streamed into the failure message, so a timeout shows which n was awaited.
        EXPECT_TRUE(fake::wait_for([&] { return reads_of(r).size() >= n; })) << n;
        Sleep(50);  // anything more would show now
        return reads_of(r);
    }
    // Waiting until the dispatcher's lists are empty ensures that no job of an earlier tick is
    // still running. Without it, a following fake::reset could lose runs, or the next tick's
    // counts could mix with the last tick's.
    void settle() { EXPECT_TRUE(fake::wait_for([&] { return list.dispatcher()->lists_empty(); })); }
    static int count_code(const std::vector<Posted>& reads, uint32_t code)
    {
        int n = 0;
        for (const Posted& p : reads) n += p.code == code;
        return n;
    }
    TListItems* monp_rows() { return form->m_monp_view->Items(); }
    TListItems* mon_rows() { return form->m_mon_view->Items(); }
    // Returns the column index for a caption. Callers subtract 1 to read SubItems, because column
    // 0 is the item's own caption. A missing caption records a failure and yields 0.
    int column_of(TListView* view, const char* caption)
    {
        for (int i = 0; i < view->Columns()->Count(); ++i)
            if (view->Columns()->Items(i)->Caption() == caption) return i;
        ADD_FAILURE() << caption;
        return 0;
    }
    std::vector<std::string> logged()
    {
        // Pending messages are flushed first; otherwise lines posted since the last message timer
        // would be missing. Column 1 of each row holds the text.
        log.FlushMessages();
        std::vector<std::string> out;
        for (int i = 0; i < form->m_msg_view->Items()->Count(); ++i)
            out.push_back(form->m_msg_view->Items()->Item(i)->SubItems()->Strings(1));
        return out;
    }
    // A running upgrade of the unit and a Configure batch queued behind it, which the
    // monitors must leave alone.
    struct OtherJobs {
        _CMDOBJ* upgrade;
        std::vector<_CMDOBJ*> batch;
    };
    OtherJobs start_other_jobs(_DSONEINFO* r)
    {
        // Holding the upgrade's transfer keeps it running until expect_untouched opens the gate.
        fake::Plan busy;
        busy.transfer_code = CMD_UpgradeFile;
        fake::plan(r, busy);
        OtherJobs jobs{list.PostRecordCommand(r, CMD_UpgradeFile, 0, 0, false), {}};
        // Phase 20 is read as the sign that the upgrade has reached its transfer, so the batch
        // below is queued behind a running job.
        EXPECT_TRUE(fake::wait_for([&] { return r->progress_phase.load() == 20; }));
        for (uint32_t port = 1; port <= 2; ++port)
            jobs.batch.push_back(list.PostRecordCommand(r, CMD_SetOPMode, port, 0, false));
        jobs.batch.push_back(list.PostRecordCommand(r, CMD_SetName, 0, 0, false));
        return jobs;
    }
    // Lets the upgrade end: it and the batch end well, none cancelled.
    static void expect_untouched(const OtherJobs& jobs)
    {
        fake::gate_open = true;
        // ASSERT, so a job that never ends stops here before its result is read.
        ASSERT_TRUE(fake::wait_for([&] {
            return jobs.upgrade->is_done() &&
                   std::all_of(jobs.batch.begin(), jobs.batch.end(), [](_CMDOBJ* j) { return j->is_done(); });
        }));
        // A result of 1 is what a job that was not cancelled ends with.
        EXPECT_EQ(jobs.upgrade->result.load(), 1);
        for (_CMDOBJ* j : jobs.batch) EXPECT_EQ(j->result.load(), 1);
        // Each _CMDOBJ from PostRecordCommand is released once its result has been read.
        jobs.upgrade->release();
        for (_CMDOBJ* j : jobs.batch) j->release();
    }
    // The unit's firmware information reads time out from now on.
    static void answer_no_more(_DSONEINFO* r)
    {
        fake::Plan down;
        // Only firmware information reads are planned to time out; other codes keep their default
        // result.
        down.results[CMD_GetKernelInfo] = DSC_ERR_TIMEOUT;
        fake::plan(r, down);
    }
    void set_alive(_DSONEINFO* r, bool unit, bool port0, bool port1)
    {
        // The three flags are written under the record's lock, so a polling worker never sees some
        // of them changed and some not.
        r->lock.Enter();
        r->mon.last_alive = unit;
        r->mon.last_port_alive[0] = port0;
        r->mon.last_port_alive[1] = port1;
        r->lock.Leave();
    }

    TMonMessage mon;
    TMonitorPolling* polling = nullptr;

private:
    // Copied at construction, before any test body sets the mapping's callbacks.
    MonitorComMapping saved_com_ = monitor_com_mapping();
};

// The read every poll in these tests begins with.
const Posted kKernel{CMD_GetKernelInfo, 0, 0};

TEST(PollPlan, JobsOfTheSelectedItems)
{
    using V = std::vector<PollJob>;
    // GetKernelInfo is always planned, even for an empty list. Each job appears once: in {4,3,4},
    // GetName comes before GetKernelInfo, and the second 4 adds nothing.
    EXPECT_EQ(monitor_poll_jobs({0, 2, 1, 3}), (V{{CMD_GetKernelInfo, 0}}));
    EXPECT_EQ(monitor_poll_jobs({4, 3, 4}), (V{{CMD_GetName, 0}, {CMD_GetKernelInfo, 0}}));
    // Neither "Alive" nor "Server Name": the unit is still asked whether it answers.
    EXPECT_EQ(monitor_poll_jobs({0, 1, 2, 5}), (V{{CMD_GetKernelInfo, 0}}));
    EXPECT_EQ(monitor_poll_jobs({}), (V{{CMD_GetKernelInfo, 0}}));

    // Arguments are the items, capability bits, model bits and ticked ports. With only items 0 to
    // 5, the reads are firmware information, then the operation mode.
    EXPECT_EQ(port_monitor_poll_jobs({0, 2, 1, 3, 4, 5}, 0, 0x748, {0, 1}),
              (V{{CMD_GetKernelInfo, 0}, {CMD_GetOpMode, 0}}));
    // Every item: each distinct job once, the TCP client settings once per ticked port.
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < 17; ++i) all.push_back(i);
    // CAP_PPP and the two model bits switch on the PPP, Connection and Emodem reads. The ticked
    // ports 0 and 1 give TCP client reads with arguments 1 and 2.
    const V every = port_monitor_poll_jobs(all, CAP_PPP, MODEL_CONNECTION | MODEL_EMODEM, {0, 1});
    EXPECT_EQ(every, (V{{CMD_GetKernelInfo, 0}, {CMD_GetOpMode, 0}, {CMD_GetNetstat, 0}, {CMD_GetPPPStatus, 0},
                        {CMD_GetTCPServerMode, 0}, {CMD_GetTCPClientMode, 1}, {CMD_GetTCPClientMode, 2},
                        {CMD_GetUDPMode, 0}, {CMD_GetConnection, 0}, {CMD_GetEmodem, 0}, {CMD_GetSerialIOCtl, 0},
                        {CMD_GetSerialFIFO, 0}, {CMD_GetSerialInterface, 0}, {CMD_GetSerialLineStatus, 0},
                        {CMD_GetSerialDataCount, 0}, {CMD_GetName, 0}, {CMD_GetSerialPortName, 0}}));
    // Without the capability and model bits their reads go.
    EXPECT_EQ(port_monitor_poll_jobs({6}, 0, 0, {1}),
              (V{{CMD_GetKernelInfo, 0}, {CMD_GetNetstat, 0}, {CMD_GetOpMode, 0}, {CMD_GetTCPServerMode, 0},
                 {CMD_GetTCPClientMode, 2}, {CMD_GetUDPMode, 0}}));
}

TEST_F(MonitorWindow, PortMonitorDefaultsPostKernelInfoThenOpMode)
{
    _DSONEINFO* u = add_port_monitored("10.9.1.1", 1);
    open_window();
    polling->m_monport_timerTimer();
    // With the default item list, the tick posts exactly two reads.
    EXPECT_EQ(wait_reads(u, 2), (std::vector<Posted>{kKernel, {CMD_GetOpMode, 0, 0}}));
}

TEST_F(MonitorWindow, ConnectionItemsPollTheUnitOnceWithOneTcpClientReadPerTickedPort)
{
    _DSONEINFO* u = add_port_monitored("10.9.1.1", 1);
    open_window();
    const std::vector<Posted> both = {kKernel,
                                      {CMD_GetNetstat, 0, 0},
                                      {CMD_GetOpMode, 0, 0},
                                      {CMD_GetTCPServerMode, 0, 0},
                                      {CMD_GetTCPClientMode, 1, 0},
                                      {CMD_GetTCPClientMode, 2, 0},
                                      {CMD_GetUDPMode, 0, 0},
                                      {CMD_GetConnection, 0, 0},
                                      {CMD_GetEmodem, 0, 0}};
    std::vector<Posted> second_only = both;
    // Removes element 4, the TCP client read with argument 1, which belongs to the first port row
    // unticked below.
    second_only.erase(second_only.begin() + 4);
    // Each list contains item 6 or 7 or both, and each must give the same nine reads in the same
    // order.
    for (const std::vector<uint32_t>& items : {std::vector<uint32_t>{6}, {7}, {6, 7}, {0, 7, 3, 6}}) {
        SCOPED_TRACE(items.size());
        admin_settings.port_monitor_items = items;
        // The previous pass unticked row 0; it is ticked again before the list is rebuilt.
        list.port_monitor_rows[0]->checked = 1;
        polling->build_port_monitor_columns();
        polling->refresh_port_monitor_list();
        // A unit with the default hwid gives two port rows.
        ASSERT_EQ(monp_rows()->Count(), 2);
        settle();
        fake::reset();
        polling->m_monport_timerTimer();
        EXPECT_EQ(wait_reads(u, both.size()), both);
        settle();
        fake::reset();
        monp_rows()->Item(0)->SetChecked(false);
        polling->m_monport_timerTimer();
        EXPECT_EQ(wait_reads(u, second_only.size()), second_only);
        // Unticking the row in the view is written back to the list's port row.
        EXPECT_EQ(list.port_monitor_rows[0]->checked, 0);
    }
}

TEST_F(MonitorWindow, SortedByPortEveryUnitIsPolledOnce)
{
    _DSONEINFO* a = add_port_monitored("10.9.1.1", 1);
    _DSONEINFO* b = add_port_monitored("10.9.1.2", 2);
    // a and b give two rows each and c one: five rows in all.
    _DSONEINFO* c = add_port_monitored("10.9.1.3", 3, 0x527A);  // one port
    open_window();
    TListView* view = form->m_monp_view;
    const int port_column = column_of(view, "Port");
    for (int click = 0; click < 2; ++click) {
        // The first click sorts by port in ascending order, the second in descending order.
        polling->m_monp_viewColumnClick(view->Columns()->Items(port_column));
        std::vector<std::string> ports;
        for (int i = 0; i < view->Items()->Count(); ++i)
            ports.push_back(view->Items()->Item(i)->SubItems()->Strings(port_column - 1));
        EXPECT_EQ(ports, click == 0 ? (std::vector<std::string>{"1", "1", "1", "2", "2"})
                                    : (std::vector<std::string>{"2", "2", "1", "1", "1"}));
        settle();
        fake::reset();
        polling->m_monport_timerTimer();
        settle();
        // Rows of one unit are spread apart by the sort, yet each unit gets a single firmware
        // information read per tick.
        for (_DSONEINFO* u : {a, b, c}) EXPECT_EQ(count_code(reads_of(u), CMD_GetKernelInfo), 1) << click;
    }
}

TEST_F(MonitorWindow, GoPollsAtOnceThenAfter500MsThenEveryPeriod)
{
    _DSONEINFO* u = add_monitored("10.9.1.1", 1);
    open_window();
    // The Monitor function is selected before its actions are used.
    form->m_func_actions[FUNC_MONITOR]->Execute();
    admin_settings.monitor_period = 5;
    form->m_mon_go->Execute();
    EXPECT_TRUE(form->m_mon_timer->Enabled());
    // Go polls at once and sets a 500 ms first interval; only the next tick switches to the
    // period.
    EXPECT_EQ(form->m_mon_timer->Interval(), 500u);
    EXPECT_EQ(wait_reads(u, 1).front(), kKernel);
    polling->m_mon_timerTimer();  // the tick 500 ms later
    // A period of 5 s becomes 5000 ms.
    EXPECT_EQ(form->m_mon_timer->Interval(), 5000u);
    polling->m_mon_timerTimer();
    EXPECT_EQ(form->m_mon_timer->Interval(), 5000u);
    // Only Go logs a line; ticks log nothing.
    EXPECT_EQ(logged(), std::vector<std::string>{"Monitor Started. "});

    // OK with 10 while running: the next poll comes 10 s later.
    SetModalHook([](TForm* f) {
        auto* settings = dynamic_cast<Tm_mon_form*>(f);
        ASSERT_TRUE(settings);
        // Mode 0 is the Monitor's own settings, not the Port Monitor's, and the field shows the
        // current period of 5.
        EXPECT_EQ(settings->port_monitor_mode, 0);
        EXPECT_EQ(settings->m_mon_period->Text(), "5");
        settings->m_mon_period->SetText("10");
        settings->m_okbtn->Click();
    });
    form->m_mon_set->Execute();
    EXPECT_TRUE(form->m_mon_timer->Enabled());
    // Changing the period while running takes effect on the timer at once, at 10 × 1000 ms.
    EXPECT_EQ(form->m_mon_timer->Interval(), 10000u);
    EXPECT_EQ(admin_settings.monitor_period, 10);
    form->m_mon_stop->Execute();
    EXPECT_FALSE(form->m_mon_timer->Enabled());
}

TEST_F(MonitorWindow, RowColoursFollowTheLastReportedStates)
{
    _DSONEINFO* u = add_port_monitored("10.9.1.1", 1);
    // The same unit is also in the Monitor list, so both views colour one record.
    list.AddMonitorDevice(unit_info("10.9.1.1", 1));
    open_window();
    auto colour = [](TListView* v, TListItem* item) {
        v->PrepareItemDraw(item, 0);
        return std::make_pair(v->Canvas()->Font()->Color(), v->Canvas()->Font()->Style());
    };
    const auto grey = std::make_pair(TColor(RGB(128, 128, 128)), 0u);
    const auto black = std::make_pair(TColor(clBlack), 0u);
    const auto red = std::make_pair(TColor(clRed), unsigned(fsBold));
    // Before Go, every row is grey.
    EXPECT_EQ(colour(form->m_monp_view, monp_rows()->Item(0)), grey);
    EXPECT_EQ(colour(form->m_mon_view, mon_rows()->Item(0)), grey);
    form->m_monp_go->Execute();
    form->m_mon_go->Execute();
    // Running, but no further ticks: the states set below stay as set.
    form->m_monport_timer->SetInterval(0);
    form->m_mon_timer->SetInterval(0);
    settle();
    // The unit answers, but port 2's last reported state is lost: each row by its own port.
    u->online = 1;
    set_alive(u, false, true, false);
    EXPECT_EQ(colour(form->m_monp_view, monp_rows()->Item(0)), black);
    // Row 1 is the unit's second port, whose last_port_alive[1] is false, so it is red and bold.
    EXPECT_EQ(colour(form->m_monp_view, monp_rows()->Item(1)), red);
    // The Monitor row follows last_alive alone, which is false here, even though online is 1.
    EXPECT_EQ(colour(form->m_mon_view, mon_rows()->Item(0)), red);
    set_alive(u, true, true, false);
    EXPECT_EQ(colour(form->m_mon_view, mon_rows()->Item(0)), black);
    monp_rows()->Item(1)->SetChecked(false);
    // An unticked port row is grey whatever its state.
    EXPECT_EQ(colour(form->m_monp_view, monp_rows()->Item(1)), grey);
    form->m_monp_stop->Execute();
    // After Stop, even the live port's row is grey.
    EXPECT_EQ(colour(form->m_monp_view, monp_rows()->Item(0)), grey);
}

TEST_F(MonitorWindow, RemovingOnePortRowRemovesTheUnitAndStoppedRemovalCancelsNothing)
{
    _DSONEINFO* a = add_port_monitored("10.9.1.1", 1);
    _DSONEINFO* b = add_port_monitored("10.9.1.2", 2);
    list.AddMonitorDevice(unit_info("10.9.1.1", 1));
    open_window();
    const OtherJobs other = start_other_jobs(a);

    // Rows run a1, a2, b1, b2 in this view.
    monp_rows()->Item(1)->SetSelected(true);  // port 2 of the first unit
    form->m_monp_del->Execute();
    // Deleting one port row removes both of the unit's rows, leaving b's two.
    ASSERT_EQ(monp_rows()->Count(), 2);
    // Only b's record index is left, and it is the unit of the first remaining row.
    EXPECT_EQ(list.port_monitor_list, std::vector<int32_t>{list.port_monitor_rows[0]->unit});
    EXPECT_EQ(list.Record(list.port_monitor_list[0]), b);
    ASSERT_EQ(list.port_monitor_rows.size(), 2u);
    EXPECT_EQ(monp_rows()->Item(0)->SubItems()->Strings(column_of(form->m_monp_view, "IP Address") - 1), "10.9.1.2");
    mon_rows()->Item(0)->SetSelected(true);
    form->m_mon_del->Execute();
    EXPECT_TRUE(list.monitor_list.empty());
    EXPECT_EQ(mon_rows()->Count(), 0);
    // Removal while the monitors are stopped neither starts nor stops them, so no line is logged.
    EXPECT_TRUE(logged().empty());  // neither "Monitor Stopped." nor "Port Monitor Stopped."
    expect_untouched(other);
}

// Remove while polling runs pauses and resumes it without starting the other units again:
// a unit that stays down keeps its lost state (no second "lost connection"), and the Port
// Monitor's throughput counters go on.
TEST_F(MonitorWindow, RemoveWhileRunningLeavesTheOtherUnitsMonitoring)
{
    _DSONEINFO* a = add_port_monitored("10.9.1.1", 1);
    add_port_monitored("10.9.1.2", 2);
    list.AddMonitorDevice(unit_info("10.9.1.1", 1));
    list.AddMonitorDevice(unit_info("10.9.1.2", 2));
    open_window();
    fake::Plan down;
    // Both default reads of a time out, so a stays down while polling runs.
    down.results[CMD_GetKernelInfo] = down.results[CMD_GetOpMode] = DSC_ERR_TIMEOUT;
    fake::plan(a, down);
    form->m_mon_go->Execute();
    form->m_monp_go->Execute();
    settle();
    set_alive(a, false, false, false);
    a->lock.Enter();
    // The counters are seeded so the check below shows that removal neither resets them nor starts
    // a again.
    a->mon.sample_count[0] = 7;
    a->mon.tx_since_start[0] = 1234;
    a->lock.Leave();
    // Flushed first, so the counts taken next are the baseline for after the removal.
    mon.FlushMonitorEvents();
    const int events = mon.Count();
    const size_t lines = logged().size();
    ASSERT_EQ(mon_rows()->Count(), 2);
    ASSERT_EQ(monp_rows()->Count(), 4);

    mon_rows()->Item(1)->SetSelected(true);
    form->m_mon_del->Execute();
    // Rows are a1, a2, b1, b2, so index 2 is b's first port.
    monp_rows()->Item(2)->SetSelected(true);  // port 1 of the second unit
    form->m_monp_del->Execute();
    ASSERT_EQ(mon_rows()->Count(), 1);
    ASSERT_EQ(monp_rows()->Count(), 2);
    EXPECT_TRUE(form->m_mon_timer->Enabled());
    EXPECT_TRUE(form->m_monport_timer->Enabled());
    EXPECT_EQ(a->mon.last_alive, 0);
    EXPECT_EQ(a->mon.last_port_alive[0], 0);
    EXPECT_EQ(a->mon.last_port_alive[1], 0);
    EXPECT_EQ(a->mon.sample_count[0], 7);
    EXPECT_EQ(a->mon.tx_since_start[0], 1234u);
    const std::vector<std::string> now = logged();
    // Only the lines logged after the baseline are compared; std::min guards against a log that
    // became shorter.
    EXPECT_EQ(std::vector<std::string>(now.begin() + std::min(lines, now.size()), now.end()),
              (std::vector<std::string>{"Monitor Stopped. ", "Monitor Started. ", "Port Monitor Stopped. ",
                                        "Port Monitor Started. "}));
    // The unit that stays down gives no event of its own by the removal.
    settle();
    EXPECT_EQ(mon.Count(), events);
}

// A unit that stopped answering: its ticks, Stop and Remove cancel the monitors' own jobs
// and leave a running upgrade and a queued Configure batch alone.
TEST_F(MonitorWindow, CancelsLeaveTheUnitsOtherJobsAlone)
{
    _DSONEINFO* u = add_port_monitored("10.9.1.1", 1);
    list.AddMonitorDevice(unit_info("10.9.1.1", 1));
    open_window();
    form->m_mon_go->Execute();
    form->m_monp_go->Execute();
    settle();
    const OtherJobs other = start_other_jobs(u);
    // Marks the unit lost, so the ticks below take the lost path.
    set_alive(u, false, false, false);
    polling->m_mon_timerTimer();
    polling->m_monport_timerTimer();
    // Gives the first ticks' jobs time to be posted before the second ticks.
    Sleep(40);
    polling->m_mon_timerTimer();
    polling->m_monport_timerTimer();
    form->m_mon_stop->Execute();
    form->m_monp_stop->Execute();
    form->m_mon_go->Execute();
    form->m_monp_go->Execute();
    // Marked lost again after Go, because the restart sets the unit's state anew.
    set_alive(u, false, false, false);
    mon_rows()->Item(0)->SetSelected(true);
    form->m_mon_del->Execute();
    monp_rows()->Item(0)->SetSelected(true);
    form->m_monp_del->Execute();
    // The record-wide abort flag is never raised: only the monitors' own jobs are cancelled.
    EXPECT_EQ(u->abort.load(), 0);
    expect_untouched(other);
}

// A unit that answers only slowly: ticks do not pile up its reads, and both monitors'
// firmware information reads of one unit are one job.
TEST_F(MonitorWindow, SlowUnitGetsNoBacklog)
{
    fake::Plan slow;
    // Firmware information runs of this unit are held until the gate opens, so every tick finds
    // the earlier read still pending.
    slow.transfer_code = CMD_GetKernelInfo;
    _DSONEINFO* u = add_port_monitored("10.9.1.1", 1);
    list.AddMonitorDevice(unit_info("10.9.1.1", 1));
    fake::plan(u, slow);
    open_window();
    for (int tick = 0; tick < 5; ++tick) {
        polling->m_monport_timerTimer();
        polling->m_mon_timerTimer();
        Sleep(30);
    }
    fake::gate_open = true;
    settle();
    const std::vector<Posted> reads = reads_of(u);
    // Five ticks of each monitor give one firmware information read in all, shared by both
    // monitors.
    EXPECT_EQ(count_code(reads, CMD_GetKernelInfo), 1);
    // The Port Monitor's OpMode read also stays at one; it is not queued again behind the held
    // read.
    EXPECT_EQ(count_code(reads, CMD_GetOpMode), 1);
}

TEST_F(MonitorWindow, AddTargetStartsOnlyTheNewUnitsAndPollsAtOnce)
{
    _DSONEINFO* a = add_monitored("10.9.1.1", 1);
    answer_no_more(a);
    int index = -1;
    // b is added to the record table but not to the Monitor list; the OK below adds it by
    // selection.
    list.AddOrUpdateDevice(unit_info("10.9.1.2", 2), index);
    _DSONEINFO* b = ready(index);
    open_window();
    form->m_func_actions[FUNC_MONITOR]->Execute();
    // Cancelled: nothing changes.
    SetModalHook([](TForm* f) { FindOwned<TButton>(f, "m_cancel")->Click(); });
    form->m_mon_add->Execute();
    // A cancelled Add Target leaves the list at the one unit.
    EXPECT_EQ(list.monitor_list.size(), 1u);

    form->m_mon_go->Execute();
    settle();
    set_alive(a, false, false, false);  // a stays down
    SetModalHook([](TForm* f) { FindOwned<TButton>(f, "m_ok")->Click(); });
    form->m_mon_add->Execute();
    ASSERT_EQ(list.monitor_list.size(), 2u);
    EXPECT_EQ(mon_rows()->Count(), 2);
    // a keeps its lost state, which shows that Add Target did not restart it.
    EXPECT_EQ(a->mon.last_alive, 0);  // not restarted: no second "lost connection"
    EXPECT_EQ(b->mon.monitoring_on, 1);
    EXPECT_EQ(b->mon.last_alive, 1);
    EXPECT_EQ(wait_reads(b, 1).front(), kKernel);  // polled at once
    // After the new unit's immediate poll, the next tick comes 500 ms later, as after Go.
    EXPECT_EQ(form->m_mon_timer->Interval(), 500u);
    // Add Target while running logs no further Started line.
    EXPECT_EQ(logged(), std::vector<std::string>{"Monitor Started. "});
}

TEST_F(MonitorWindow, LoadConfiguredComPortStartsItsUnitsLikeAddTarget)
{
    // Of these three units, the test expects one box reading "Invalid IP Address." and two units
    // added, giving three in the Monitor list together with a.
    monitor_com_mapping().units = [] {
        return std::vector<DSINFO>{unit_info("10.9.1.2", 2), unit_info("10.9.1.0", 9),
                                   unit_info("10.9.1.3", 3, 0x527A)};
    };
    _DSONEINFO* a = add_monitored("10.9.1.1", 1);
    answer_no_more(a);
    open_window();
    form->m_mon_go->Execute();
    settle();
    set_alive(a, false, false, false);
    form->m_mon_com->Execute();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Invalid IP Address.", "Load Configured COM Port completed."}));
    ASSERT_EQ(list.monitor_list.size(), 3u);
    EXPECT_EQ(mon_rows()->Count(), 3);
    // a, already monitored and down, is not restarted.
    EXPECT_EQ(a->mon.last_alive, 0);
    for (size_t i = 1; i < 3; ++i) {
        _DSONEINFO* added = list.Record(list.monitor_list[i]);
        EXPECT_EQ(added->mon.monitoring_on, 1);
        EXPECT_EQ(wait_reads(added, 1).front(), kKernel);
    }
    boxes.clear();
    form->m_mon_com->Execute();
    // A second load adds no duplicates and still reports completion.
    EXPECT_EQ(list.monitor_list.size(), 3u);
    EXPECT_EQ(boxes.back(), "Load Configured COM Port completed.");
    // The Port Monitor takes the same units with their port rows.
    form->m_monp_com->Execute();
    EXPECT_EQ(list.port_monitor_list.size(), 2u);
    // Units .2 and .3 are added to the Port Monitor: two rows for the default hwid and one for
    // 0x527A make three.
    EXPECT_EQ(monp_rows()->Count(), 3);
}

// Add Target that adds nothing (the record table is full) and Load Configured COM Port
// whose units are all there already leave a running poll alone: no poll at once, the
// period kept, no unit started again.
TEST_F(MonitorWindow, AddingNothingWhilePollingRunsKeepsItsPace)
{
    // A list with room for only one record, so Add Target cannot add a unit.
    TDsList full(1);
    // The window goes before its list, whatever the test's end, and Add Target opens next
    // time with "Select From List" again, as the other tests expect.
    struct Closer {
        std::function<void()> close;
        ~Closer() { close(); }
    } closer{[&] {
        // Cancelling with "Select From List" checked leaves Add Target in that mode for later
        // tests.
        SetModalHook([](TForm* f) {
            auto* add = dynamic_cast<Tm_addds_form*>(f);
            if (add) add->m_select->SetChecked(true);
            FindOwned<TButton>(f, "m_cancel")->Click();
        });
        if (form) form->m_mon_add->Execute();
        delete form;
        form = nullptr;
        // The list is shut down and detached before its destruction at the end of the test.
        full.Shutdown();
        full.DetachAll();
    }};
    full.AddMonitorDevice(unit_info("10.9.1.1", 1));
    full.AddPortMonitorDevice(unit_info("10.9.1.1", 1));
    ASSERT_EQ(full.RecordCount(), 1);
    _DSONEINFO* u = full.Record(0);
    ASSERT_TRUE(fake::wait_for([&] { return fake::runs_of(u).size() >= 2; }));
    monitor_com_mapping().units = [] { return std::vector<DSINFO>{unit_info("10.9.1.1", 1)}; };
    form = new Tmain_form(nullptr, &full, &log);
    polling = new TMonitorPolling(form, &mon);
    form->Show();
    Application->ProcessMessages();
    // Both periods are 7 s, so a running timer's interval is 7000 ms.
    admin_settings.monitor_period = admin_settings.port_monitor_period = 7;
    form->m_mon_go->Execute();
    form->m_monp_go->Execute();
    for (bool ports : {false, true}) {
        for (bool com : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ports " << ports << " com " << com);
            TTimer* timer = ports ? form->m_monport_timer : form->m_mon_timer;
            // A tick first replaces the 500 ms first interval with the period, so that the check
            // after the add has a value to keep.
            if (ports)
                polling->m_monport_timerTimer();
            else
                polling->m_mon_timerTimer();
            ASSERT_EQ(timer->Interval(), 7000u);
            ASSERT_TRUE(fake::wait_for([&] { return full.dispatcher()->lists_empty(); }));
            fake::reset();
            // The unit is marked lost so that a restart would show as a changed state.
            set_alive(u, false, false, false);
            const size_t lines = logged().size();
            boxes.clear();
            if (com) {
                (ports ? form->m_monp_com : form->m_mon_com)->Execute();
                EXPECT_EQ(boxes, std::vector<std::string>{"Load Configured COM Port completed."});
            } else {
                SetModalHook([](TForm* f) {
                    auto* add = dynamic_cast<Tm_addds_form*>(f);
                    ASSERT_TRUE(add);
                    // The address is typed in, but the full table accepts no new record.
                    add->m_input->SetChecked(true);
                    add->m_ip->SetText("10.9.1.7");
                    add->m_ok->Click();
                });
                (ports ? form->m_monp_add : form->m_mon_add)->Execute();
                EXPECT_EQ(full.RecordCount(), 1);
            }
            EXPECT_EQ((ports ? full.port_monitor_list : full.monitor_list).size(), 1u);
            EXPECT_TRUE(timer->Enabled());
            EXPECT_EQ(timer->Interval(), 7000u);
            ASSERT_TRUE(fake::wait_for([&] { return full.dispatcher()->lists_empty(); }));
            // No reads: nothing was polled at once after an add that added nothing.
            EXPECT_TRUE(reads_of(u).empty());
            EXPECT_EQ(ports ? u->mon.last_port_alive[0] : u->mon.last_alive, 0);
            EXPECT_EQ(logged().size(), lines);
        }
    }
}

TEST_F(MonitorWindow, ComNumberCellsAndOrderFromTheAppliedMapping)
{
    // Ports are 0-based, and a cell shows com_index plus one. For .1, ports 0 and 1 map to 2 and 3
    // and show "3,4,". For .2, only port 1 is enabled, at 7, and shows "8,". An unmapped unit
    // shows "---".
    monitor_com_mapping().port = [](uint32_t ip, int port) {
        AppliedComPort com;
        if (ip == inet_addr("10.9.1.2")) {
            com.unit_mapped = true;
            com.enabled = port == 1;
            com.com_index = uint16_t(6 + port);
        } else if (ip == inet_addr("10.9.1.1")) {
            com.unit_mapped = true;
            com.enabled = true;
            com.com_index = uint16_t(2 + port);
        }
        return com;
    };
    add_monitored("10.9.1.1", 1);
    add_monitored("10.9.1.2", 2);
    add_monitored("10.9.1.3", 3);
    open_window();
    // Item 5 comes first, so SubItems(0) is the COM cell and SubItems(1) the IP address.
    admin_settings.monitor_items = {5, 1};
    polling->build_monitor_columns();
    polling->refresh_monitor_list();
    auto cells = [&](int sub) {
        std::vector<std::string> out;
        for (int i = 0; i < mon_rows()->Count(); ++i) out.push_back(mon_rows()->Item(i)->SubItems()->Strings(sub));
        return out;
    };
    EXPECT_EQ(cells(0), (std::vector<std::string>{"3,4,", "8,", "---"}));
    form->mon_sort = 1;
    // Sorting on the COM column puts the unmapped unit first, then 3 before 8.
    form->toggle_sort_column(form->m_mon_view->Columns()->Items(1), form->m_mon_view);
    EXPECT_EQ(cells(1), (std::vector<std::string>{"10.9.1.3", "10.9.1.1", "10.9.1.2"}));
}

TEST_F(MonitorWindow, MonitorLogClearKeepsTheLogUnlessSaved)
{
    open_window();
    // Opening the window points the monitor log at its view and enables it.
    EXPECT_EQ(mon.View(), form->m_monmsg_view);
    EXPECT_TRUE(mon.Enabled());
    mon.PostMonitorEvent("QL-SD-2E-2SER (10.9.1.1) is lost connection.", 0);
    log.AddMessage(1011, 0, 0, 0);
    form->m_msg_timerTimer();
    // The message timer puts the posted event into the view, and the sheet caption counts it.
    EXPECT_EQ(form->m_monmsg_sheet->Caption(), "Monitor Log - 1");
    // Idle processing runs the actions' updates, which enable Clear once the log has an entry.
    Application->DoIdle();
    EXPECT_TRUE(form->m_monmsg_clear->Enabled());
    // Yes, then the save is cancelled, or fails: both logs stay.
    box_answer = IDYES;
    SetModalHook([](TForm* f) { FindOwned<TButton>(f, "m_cancelbtn")->Click(); });
    form->m_monmsg_clear->Execute();
    form->m_msg_clear->Execute();
    EXPECT_EQ(mon.Count(), 1);
    EXPECT_EQ(form->m_monmsg_view->Items()->Count(), 1);
    EXPECT_EQ(log.Count(), 1);
    SetFileDialogHook([this](TOpenDialog& d, bool) {
        // A file in a directory that does not exist, so the save fails after the dialog.
        d.FileName = dir_.path() + "\\missing\\events.txt";
        return true;
    });
    SetModalHook([](TForm* f) {
        FindOwned<TButton>(f, "Button1")->Click();
        FindOwned<TButton>(f, "m_okbtn")->Click();
    });
    boxes.clear();
    form->m_monmsg_clear->Execute();
    form->m_msg_clear->Execute();
    EXPECT_EQ(mon.Count(), 1);
    EXPECT_EQ(log.Count(), 1);
    // Each of the two Clears reports its own failed save and keeps its log.
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Save Log to File Failed."), 2);
    // No: cleared without a save.
    box_answer = IDNO;
    form->m_monmsg_clear->Execute();
    EXPECT_EQ(mon.Count(), 0);
    EXPECT_EQ(form->m_monmsg_view->Items()->Count(), 0);
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_monmsg_sheet->Caption(), "Monitor Log - 0");
    Application->DoIdle();
    // With the log empty, Save is disabled.
    EXPECT_FALSE(form->m_monmsg_save->Enabled());
}

// Windows 9x has MoveFileEx only as a stub that fails; a save there must do without it.
int move_ex_calls = 0;
int plain_moves = 0;
// Fails as not implemented, like the stub the comment above describes, and counts each call.
BOOL WINAPI move_ex_stub_of_9x(LPCSTR, LPCSTR, DWORD)
{
    ++move_ex_calls;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
// Counts each plain move and then really moves the file, so the save completes.
BOOL WINAPI counted_move(LPCSTR from, LPCSTR to)
{
    ++plain_moves;
    return MoveFileA(from, to);
}

TEST_F(MonitorWindow, OnWindows9xBothLogsSaveOverAnOlderFileAndClearAfterTheSave)
{
    struct Windows9x {
        // Saves the current OS kind, switches to Windows 9x and installs both move functions. The
        // destructor restores the default file calls and the saved kind.
        Windows9x() : kind(get_os_kind())
        {
            set_os_kind(OS_WIN9X);
            file_calls().move_file_ex = &move_ex_stub_of_9x;
            file_calls().move_file = &counted_move;
            move_ex_calls = plain_moves = 0;
        }
        ~Windows9x()
        {
            file_calls() = FileCalls{};
            set_os_kind(kind);
        }
        int kind;
    } nine_x;
    open_window();
    mon.PostMonitorEvent("QL-SD-2E-2SER (10.9.1.1) is lost connection.", 0);
    log.AddMessage(1011, 0, 0, 0);
    form->m_msg_timerTimer();
    Application->DoIdle();
    // Yes answers both the question whether to replace an existing file and the question whether
    // to save before Clear.
    box_answer = IDYES;  // replace the older file; save before Clear
    SetModalHook([](TForm* f) {
        FindOwned<TButton>(f, "Button1")->Click();
        FindOwned<TButton>(f, "m_okbtn")->Click();
    });
    struct Log {
        const char* name;
        TAction* save;
        TAction* clear;
        std::function<int()> count;
        const char* text;
    };
    const Log logs[] = {
        {"monitor", form->m_monmsg_save, form->m_monmsg_clear, [this] { return mon.Count(); },
         "\tQL-SD-2E-2SER (10.9.1.1) is lost connection.\r\n"},
        {"message", form->m_msg_save, form->m_msg_clear, [this] { return log.Count(); }, "\tMonitor Started. \r\n"},
    };
    for (const Log& l : logs) {
        SCOPED_TRACE(l.name);
        const std::string file = dir_.path() + "\\" + l.name + ".txt";
        const std::string saved = dir_.path() + "\\" + l.name + "-saved.txt";
        // Both targets already exist with older content, so each save must replace a file.
        for (const std::string& name : {file, saved}) std::ofstream(name, std::ios::binary) << "older log\r\n";
        // Save, then Clear with its question answered Yes.
        const std::pair<TAction*, std::string> steps[] = {{l.save, saved}, {l.clear, file}};
        for (const auto& step : steps) {
            const std::string name = step.second;
            SetFileDialogHook([name](TOpenDialog& d, bool) {
                d.FileName = name;
                return true;
            });
            boxes.clear();
            step.first->Execute();
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Log Saved OK."), 1) << name;
            std::ifstream in(name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A saved log starts with row number 1 and a tab.
            EXPECT_EQ(text.rfind("1\t", 0), 0u) << text;
            EXPECT_NE(text.find(l.text), std::string::npos) << text;
        }
        // After Clear's save succeeded, the log is empty.
        EXPECT_EQ(l.count(), 0);
    }
    // Every save took the Windows 9x way.
    EXPECT_EQ(move_ex_calls, 0);
    EXPECT_GT(plain_moves, 0);
}

TEST_F(MonitorWindow, CloseCutsTheLogOffFromTheEngine)
{
    _DSONEINFO* u = add_monitored("10.9.1.1", 1);
    open_window();
    mon.PostMonitorEvent("before", 0);
    // Closing the window disables the monitor log and empties it, dropping the event posted just
    // before.
    close();
    EXPECT_FALSE(mon.Enabled());
    EXPECT_EQ(mon.Count(), 0);
    // Even a log enabled again hears nothing from a late worker.
    mon.SetEnabled(true);
    u->online = 0;
    // An engine report arriving after close is not recorded, even with the log enabled again.
    engine_reports().alive_change(u, 0, 3, 0);
    EXPECT_EQ(mon.Count(), 0);
}

}  // namespace
