// The job engine with a stand-in executor: hand-over pace and order, the same-address rule,
// merging, cancelling, the restart wait, liveness and shut-down.
#include "fake_executor.h"

#include <executor.h>
#include <model_table.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

DSINFO identity(const char* ip, uint8_t mac_last)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x529A);
    d.contact_ip = d.reported_ip = inet_addr(ip);
    const uint8_t mac[6] = {0x02, 0x77, 0, 0, 9, mac_last};
    std::memcpy(d.mac, mac, 6);
    return d;
}

class Engine : public fake::EngineTest {
protected:
    _DSONEINFO* add(const char* ip, uint8_t mac_last, const fake::Plan& plan = {})
    {
        int index = -1;
        EXPECT_TRUE(list->AddOrUpdateDevice(identity(ip, mac_last), index));
        _DSONEINFO* r = list->Record(index);
        fake::plan(r, plan);
        // The record's own Attach and SetCallback jobs come first.
        EXPECT_TRUE(fake::wait_for([&] { return fake::runs_of(r).size() >= 2; }));
        return r;
    }
    static bool all_done(const std::vector<_CMDOBJ*>& jobs)
    {
        return std::all_of(jobs.begin(), jobs.end(), [](_CMDOBJ* j) { return j->is_done(); });
    }
};

TEST_F(Engine, JobsOfOneUnitRunInOrderAtMostOneHandOverPerCycle)
{
    _DSONEINFO* a = add("10.9.0.1", 1);
    _DSONEINFO* b = add("10.9.0.2", 2);
    std::vector<_CMDOBJ*> jobs;
    for (uint32_t i = 0; i < 30; ++i) {
        jobs.push_back(list->PostRecordCommand(a, CMD_GetName, i, 1, false));
        jobs.push_back(list->PostRecordCommand(b, CMD_GetName, i, 1, false));
    }
    ASSERT_TRUE(fake::wait_for([&] { return all_done(jobs); }));
    const auto ra = fake::runs_of(a);
    ASSERT_EQ(ra.size(), 32u);
    for (size_t i = 3; i < ra.size(); ++i) EXPECT_LE(ra[i - 1].end, ra[i].start);
    // 60 hand-overs need at least 60 cycles of 10 ms (timer granularity allowed for).
    const auto all = fake::runs();
    DWORD first = ~0u, last = 0;
    for (const auto& r : all)
        if (r.code == CMD_GetName) first = std::min(first, r.start), last = std::max(last, r.start);
    EXPECT_GE(last - first, 59u * 10u - 60u);
    for (size_t i = 1; i < jobs.size(); ++i) EXPECT_EQ(jobs[i]->id, jobs[i - 1]->id + 1);
    for (_CMDOBJ* j : jobs) j->release();
}

TEST_F(Engine, TwoRecordsWithOneAddressAndTwoMacsNeverRunAtOnce)
{
    fake::Plan slow;
    slow.duration_ms = 40;
    _DSONEINFO* a = add("10.9.0.7", 1, slow);
    _DSONEINFO* b = add("10.9.0.7", 2, slow);
    _DSONEINFO* other = add("10.9.0.8", 3, slow);
    std::vector<_CMDOBJ*> jobs;
    for (int i = 0; i < 6; ++i)
        for (_DSONEINFO* r : {a, b, other}) jobs.push_back(list->PostRecordCommand(r, CMD_GetName, uint32_t(i), 1, false));
    ASSERT_TRUE(fake::wait_for([&] { return all_done(jobs); }));
    const auto ra = fake::runs_of(a), rb = fake::runs_of(b), ro = fake::runs_of(other);
    for (const auto& x : ra)
        for (const auto& y : rb) {
            if (x.code != CMD_GetName || y.code != CMD_GetName) continue;
            EXPECT_TRUE(x.end <= y.start || y.end <= x.start)
                << "a " << x.start << "-" << x.end << " b " << y.start << "-" << y.end;
        }
    // A blocked job holds back the jobs behind it for that cycle; all of them run in the end.
    EXPECT_EQ(std::count_if(ro.begin(), ro.end(), [](const fake::Run& x) { return x.code == CMD_GetName; }), 6);
    for (_CMDOBJ* j : jobs) j->release();
}

TEST_F(Engine, IdenticalWaitingPostAndForgetJobsAreMerged)
{
    // A running job of another record with the same address keeps these waiting.
    fake::Plan held;
    held.transfer_code = CMD_UpgradeFile;
    _DSONEINFO* blocker = add("10.9.0.9", 1, held);
    _DSONEINFO* r = add("10.9.0.9", 2);
    _CMDOBJ* running = list->PostRecordCommand(blocker, CMD_UpgradeFile, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return blocker->progress_phase.load() == 20; }));

    _CMDOBJ* first = list->PostRecordCommand(r, CMD_GetName, 0, 1, true);
    EXPECT_EQ(list->PostRecordCommand(r, CMD_GetName, 0, 1, true), first);
    const std::string text = "file.rom";
    _CMDOBJ* with_text = list->PostRecordCommand(r, CMD_GetName, 0, 1, true, &text);
    EXPECT_NE(with_text, first);
    const struct {
        uint32_t code, argument, selector;
    } differ[] = {{CMD_GetKernelInfo, 0, 1}, {CMD_GetName, 1, 1}, {CMD_GetName, 0, 2}};
    for (const auto& d : differ)
        EXPECT_NE(list->PostRecordCommand(r, d.code, d.argument, d.selector, true), first);
    // Owned jobs are never merged, and a post-and-forget job does not join an owned one.
    _CMDOBJ* owned1 = list->PostRecordCommand(r, CMD_GetTime, 0, 1, false);
    _CMDOBJ* owned2 = list->PostRecordCommand(r, CMD_GetTime, 0, 1, false);
    EXPECT_NE(owned1, owned2);
    EXPECT_NE(list->PostRecordCommand(r, CMD_GetTime, 0, 1, true), owned1);

    fake::gate_open = true;
    ASSERT_TRUE(fake::wait_for([&] { return owned1->is_done() && owned2->is_done() && running->is_done(); }));
    size_t get_name_runs = 0;
    for (const auto& run : fake::runs_of(r)) get_name_runs += run.code == CMD_GetName;
    EXPECT_EQ(get_name_runs, 4u);  // first (posted twice), with_text, and the two that differ in argument/selector
    for (_CMDOBJ* j : {owned1, owned2, running}) j->release();
}

TEST_F(Engine, CancelKeepsLogoutAndDetachWhetherWaitingOrQueued)
{
    fake::Plan plan;
    plan.transfer_code = CMD_UpgradeFile;
    _DSONEINFO* r = add("10.9.0.10", 1, plan);
    _CMDOBJ* transfer = list->PostRecordCommand(r, CMD_UpgradeFile, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return r->progress_phase.load() == 20; }));
    const uint32_t codes[] = {CMD_GetName, CMD_Logout, CMD_GetTime, CMD_Detach, CMD_Attach, CMD_GetName, CMD_Logout};
    std::vector<_CMDOBJ*> jobs;
    for (uint32_t code : codes) jobs.push_back(list->PostRecordCommand(r, code, 0, 1, false));
    // Some are handed over, some still wait: both kinds are cancelled alike.
    Sleep(35);
    list->CancelDeviceJobs(r);
    ASSERT_TRUE(fake::wait_for([&] { return transfer->is_done() && all_done(jobs); }));
    EXPECT_EQ(transfer->result.load(), DSC_ERR_CANCELLED);  // the running call, through the callback
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i]->result.load(), survives_cancel(codes[i]) ? 1 : DSC_ERR_CANCELLED);
    }
    std::vector<uint32_t> ran;
    for (const auto& run : fake::runs_of(r)) ran.push_back(run.code);
    EXPECT_EQ(ran, (std::vector<uint32_t>{CMD_Attach, CMD_LibSetProc, CMD_UpgradeFile, CMD_Logout, CMD_Detach,
                                          CMD_Logout}));
    transfer->release();
    for (_CMDOBJ* j : jobs) j->release();
}

// A monitor's read joins the same read still waiting or running, whichever monitor posted
// it, so a unit that answers slowly never piles up reads; other posters' jobs stay apart.
TEST_F(Engine, MonitorReadsJoinTheSameReadWaitingOrRunning)
{
    fake::Plan slow;
    slow.transfer_code = CMD_GetKernelInfo;  // runs until the gate opens
    _DSONEINFO* r = add("10.9.0.20", 1, slow);
    const int64_t first = list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR);
    ASSERT_TRUE(fake::wait_for([&] { return r->progress_phase.load() == 20; }));
    EXPECT_EQ(list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_PORT_MONITOR), first);
    const int64_t op_mode = list->PostMonitorCommand(r, CMD_GetOpMode, 0, JOB_OWNER_PORT_MONITOR);
    EXPECT_NE(op_mode, first);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR), first);
        EXPECT_EQ(list->PostMonitorCommand(r, CMD_GetOpMode, 0, JOB_OWNER_PORT_MONITOR), op_mode);
        Sleep(30);  // the op mode read goes to the busy worker's queue meanwhile
    }
    EXPECT_NE(list->PostMonitorCommand(r, CMD_GetTCPClientMode, 2, JOB_OWNER_PORT_MONITOR),
              list->PostMonitorCommand(r, CMD_GetTCPClientMode, 1, JOB_OWNER_PORT_MONITOR));
    // Another poster's identical read is a job of its own, and does not take a monitor's.
    _CMDOBJ* plain = list->PostRecordCommand(r, CMD_GetOpMode, 0, 0, true);
    EXPECT_NE(int64_t(plain->id), op_mode);
    fake::gate_open = true;
    ASSERT_TRUE(fake::wait_for([&] { return list->dispatcher()->lists_empty(); }));
    std::map<uint32_t, int> ran;
    for (const auto& run : fake::runs_of(r)) ++ran[run.code];
    EXPECT_EQ(ran[CMD_GetKernelInfo], 1);
    EXPECT_EQ(ran[CMD_GetOpMode], 2);
    EXPECT_EQ(ran[CMD_GetTCPClientMode], 2);
}

// A tick for a unit that does not answer cancels the monitor's reads first. A read that is
// running goes on all the same, and counts as running until it ends; one that has not run
// yet is taken up again. Either way the next tick's read joins it instead of queueing a copy.
TEST_F(Engine, CancelledMonitorReadsStillCountUntilTheyEnd)
{
    fake::Plan held;
    held.transfer_code = CMD_UpgradeFile;
    _DSONEINFO* blocker = add("10.9.0.22", 1, held);
    fake::Plan slow;
    slow.transfer_code = CMD_GetKernelInfo;
    _DSONEINFO* r = add("10.9.0.23", 2, slow);
    _DSONEINFO* held_back = add("10.9.0.22", 3);  // waits while the blocker's upgrade runs
    const int64_t running = list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR);
    ASSERT_TRUE(fake::wait_for([&] { return r->progress_phase.load() == 20; }));
    const int64_t queued = list->PostMonitorCommand(r, CMD_GetName, 0, JOB_OWNER_MONITOR);
    _CMDOBJ* upgrade = list->PostRecordCommand(blocker, CMD_UpgradeFile, 0, 0, false);
    ASSERT_TRUE(fake::wait_for(
        [&] { return blocker->progress_phase.load() == 20 && list->dispatcher()->waiting_length() == 0; }));
    const int64_t waiting = list->PostMonitorCommand(held_back, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR);
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        for (_DSONEINFO* u : {r, held_back}) list->CancelMonitorJobs(u, JOB_OWNER_MONITOR);
        EXPECT_EQ(list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR), running);
        EXPECT_EQ(list->PostMonitorCommand(r, CMD_GetName, 0, JOB_OWNER_MONITOR), queued);
        EXPECT_EQ(list->PostMonitorCommand(held_back, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR), waiting);
    }
    EXPECT_EQ(list->dispatcher()->waiting_length(), 1u);
    fake::gate_open = true;
    ASSERT_TRUE(fake::wait_for([&] { return upgrade->is_done(); }));
    upgrade->release();
    ASSERT_TRUE(fake::wait_for([&] { return list->dispatcher()->lists_empty(); }));
    auto reads = [](_DSONEINFO* u) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (const auto& run : fake::runs_of(u))
            if (run.code != CMD_Attach && run.code != CMD_LibSetProc) out.push_back({run.code, run.result});
        return out;
    };
    using Reads = std::vector<std::pair<uint32_t, int32_t>>;
    EXPECT_EQ(reads(r), (Reads{{CMD_GetKernelInfo, 1}, {CMD_GetName, 1}}));
    EXPECT_EQ(reads(held_back), (Reads{{CMD_GetKernelInfo, 1}}));
}

// A monitor cancels only the jobs that it alone asked for: no abort flag, so a running
// upgrade goes on, and the unit's other queued jobs run.
TEST_F(Engine, MonitorCancelTakesOnlyItsOwnJobs)
{
    fake::Plan plan;
    plan.transfer_code = CMD_UpgradeFile;
    _DSONEINFO* r = add("10.9.0.21", 1, plan);
    _CMDOBJ* upgrade = list->PostRecordCommand(r, CMD_UpgradeFile, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return r->progress_phase.load() == 20; }));
    std::vector<_CMDOBJ*> batch;
    for (uint32_t port = 1; port <= 3; ++port) batch.push_back(list->PostRecordCommand(r, CMD_SetName, port, 0, false));
    list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_MONITOR);
    list->PostMonitorCommand(r, CMD_GetKernelInfo, 0, JOB_OWNER_PORT_MONITOR);
    list->PostMonitorCommand(r, CMD_GetName, 0, JOB_OWNER_MONITOR);
    list->PostMonitorCommand(r, CMD_GetOpMode, 0, JOB_OWNER_PORT_MONITOR);
    Sleep(35);  // some are handed over, some still wait
    list->CancelMonitorJobs(r, JOB_OWNER_MONITOR);
    EXPECT_EQ(r->abort.load(), 0);
    list->CancelMonitorJobs(r, JOB_OWNER_PORT_MONITOR);
    list->PostMonitorCommand(r, CMD_GetLCMResetProtect, 0, JOB_OWNER_MONITOR);  // posted after: runs
    list->CancelMonitorJobs(r, JOB_OWNER_PORT_MONITOR);
    fake::gate_open = true;
    ASSERT_TRUE(fake::wait_for([&] {
        const auto runs = fake::runs_of(r);
        return upgrade->is_done() && all_done(batch) && !runs.empty() && runs.back().code == CMD_GetLCMResetProtect;
    }));
    EXPECT_EQ(upgrade->result.load(), 1);
    for (_CMDOBJ* j : batch) EXPECT_EQ(j->result.load(), 1);
    std::vector<uint32_t> ran;
    for (const auto& run : fake::runs_of(r)) ran.push_back(run.code);
    EXPECT_EQ(ran, (std::vector<uint32_t>{CMD_Attach, CMD_LibSetProc, CMD_UpgradeFile, CMD_SetName, CMD_SetName,
                                          CMD_SetName, CMD_GetLCMResetProtect}));
    upgrade->release();
    for (_CMDOBJ* j : batch) j->release();
}

TEST_F(Engine, RestartWaitHoldsTheUnitButNotTheQueueOrTheDispatcher)
{
    _DSONEINFO* r = add("10.9.0.11", 1);
    _DSONEINFO* other = add("10.9.0.12", 2);
    for (uint32_t code : {uint32_t(CMD_SaveAndRestart), uint32_t(CMD_Upgrade)}) {
        SCOPED_TRACE(code);
        _CMDOBJ* restart = list->PostRecordCommand(r, code, 0, 0, false);
        _CMDOBJ* next = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
        ASSERT_TRUE(fake::wait_for([&] { return restart->is_done(); }));
        const DWORD restarted = GetTickCount();
        // Meanwhile the dispatcher, the other unit and this unit's queue lock stay available.
        DWORD worst_call = 0, worst_other = 0;
        for (int i = 0; i < 20 && !next->is_done(); ++i) {
            DWORD t0 = GetTickCount();
            _CMDOBJ* quick = list->PostRecordCommand(other, CMD_GetTime, uint32_t(i), 1, false);
            (void)r->worker->queue_empty();  // takes the restarting worker's queue lock
            worst_call = std::max(worst_call, GetTickCount() - t0);
            EXPECT_TRUE(fake::wait_for([&] { return quick->is_done(); }, 3000));
            worst_other = std::max(worst_other, GetTickCount() - t0);
            quick->release();
            Sleep(100);
        }
        EXPECT_LT(worst_other, 2000u);
        EXPECT_LT(worst_call, 1000u);
        ASSERT_TRUE(fake::wait_for([&] { return next->is_done(); }));
        DWORD next_start = 0;
        for (const auto& run : fake::runs_of(r))
            if (run.code == CMD_GetName) next_start = run.start;
        EXPECT_GE(next_start - restarted, Tdsthread::kRestartWaitMs - 100);
        EXPECT_EQ(next->result.load(), 1);
        restart->release();
        next->release();
    }
    // A failed restart has no wait.
    fake::Plan failing;
    failing.results[CMD_SaveAndRestart] = -2;
    fake::plan(r, failing);
    _CMDOBJ* restart = list->PostRecordCommand(r, CMD_SaveAndRestart, 0, 0, false);
    _CMDOBJ* next = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
    ASSERT_TRUE(fake::wait_for([&] { return next->is_done(); }));
    EXPECT_LT(GetTickCount() - fake::runs_of(r).back().start, 3000u);
    restart->release();
    next->release();
}

// Tests shorten the restart wait; the unit still gets no job before it has passed.
TEST_F(Engine, TheRestartWaitCanBeShortened)
{
    _DSONEINFO* r = add("10.9.0.13", 3);
    Tdsthread::set_restart_wait_ms(500);
    EXPECT_EQ(Tdsthread::restart_wait_ms(), 500u);
    _CMDOBJ* restart = list->PostRecordCommand(r, CMD_SaveAndRestart, 0, 0, false);
    _CMDOBJ* next = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
    ASSERT_TRUE(fake::wait_for([&] { return next->is_done(); }));
    Tdsthread::set_restart_wait_ms(0);
    EXPECT_EQ(Tdsthread::restart_wait_ms(), Tdsthread::kRestartWaitMs);
    const auto runs = fake::runs_of(r);
    ASSERT_GE(runs.size(), 2u);
    const DWORD gap = runs.back().start - runs[runs.size() - 2].end;
    EXPECT_GE(gap, 490u);
    // The default wait would still hold the unit at this point.
    EXPECT_LT(gap, Tdsthread::kRestartWaitMs);
    restart->release();
    next->release();
}

TEST_F(Engine, OnlyJobsThatTalkToTheUnitChangeItsOnlineState)
{
    const struct {
        bool talks;
        int32_t result;
        uint8_t before, after;
    } table[] = {
        {true, 1, 0, 1},  {true, -2, 1, 0}, {true, -3, 1, 0}, {true, -5, 1, 1},
        {true, -5, 0, 0}, {false, 1, 0, 0}, {false, -2, 1, 1},
    };
    _DSONEINFO* r = add("10.9.0.13", 1);
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.talks << " " << row.result << " " << int(row.before));
        fake::Plan p;
        p.talks = row.talks;
        p.results[CMD_GetName] = row.result;
        fake::plan(r, p);
        r->online.store(row.before);
        _CMDOBJ* job = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
        ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }));
        EXPECT_EQ(r->online.load(), row.after);
        EXPECT_EQ(r->last_result.load(), row.result);
        job->release();
    }
}

TEST_F(Engine, MonitoredUnitsReportEachAliveChangeOnce)
{
    struct Report {
        int port_event, kind, port;
    };
    std::vector<Report> reports;
    std::mutex m;
    engine_reports().alive_change = [&](_DSONEINFO*, int e, int k, int p) {
        std::lock_guard<std::mutex> hold(m);
        reports.push_back({e, k, p});
    };
    _DSONEINFO* r = add("10.9.0.14", 1);  // a two-port model
    ASSERT_EQ(r->port_count, 2);
    fake::Plan p;
    p.results[CMD_GetName] = -2;
    fake::plan(r, p);
    // The stand-in does not run the monitor codes: start monitoring as they would.
    TDsList::StartMonitoring(r);
    TDsList::StartPortMonitoring(r);
    r->online.store(1);
    std::vector<_CMDOBJ*> jobs = {list->PostRecordCommand(r, CMD_GetName, 0, 1, false),
                                  list->PostRecordCommand(r, CMD_GetName, 0, 2, false)};
    ASSERT_TRUE(fake::wait_for([&] { return all_done(jobs); }));
    std::lock_guard<std::mutex> hold(m);
    ASSERT_EQ(reports.size(), 3u);  // both ports, then the unit; the second failure changes nothing
    EXPECT_EQ(reports[0].port_event, 1);
    EXPECT_EQ(reports[0].kind, 5);
    EXPECT_EQ(reports[0].port, 0);
    EXPECT_EQ(reports[1].port, 1);
    EXPECT_EQ(reports[2].port_event, 0);
    EXPECT_EQ(reports[2].kind, 3);
    for (_CMDOBJ* j : jobs) j->release();
}

// A record starts offline and its Attach and callback jobs exchange nothing with the unit;
// monitoring starts with the unit taken as alive. Only an exchange that the unit answers,
// or that fails on the network, may change what was reported.
TEST_F(Engine, OnlyAnAnsweredOrFailedExchangeChangesTheReportedState)
{
    std::vector<std::pair<int, int>> reports;  // port event, port
    std::mutex m;
    engine_reports().alive_change = [&](_DSONEINFO*, int e, int, int p) {
        std::lock_guard<std::mutex> hold(m);
        reports.push_back({e, p});
    };
    const std::vector<std::pair<int, int>> change = {{1, 0}, {1, 1}, {0, 0}};  // both ports, then the unit
    const struct {
        bool talks;
        int32_t result;
        bool events;  // the job reports both ports and the unit
        uint8_t alive_after;
    } steps[] = {
        {false, 1, false, 1},                // the callback job of a new record
        {false, DSC_ERR_TIMEOUT, false, 1},  // nothing was sent: nothing timed out
        {true, -5, false, 1},                // refused: online stays as it was (0)
        {true, 1, false, 1},
        {true, DSC_ERR_TIMEOUT, true, 0},
        {false, 1, false, 0},
        {true, -5, false, 0},
        {true, DSC_ERR_SOCKET, false, 0},
        {true, 1, true, 1},
    };
    _DSONEINFO* r = add("10.9.0.18", 1);  // a two-port model
    r->online.store(0);                   // as a new record is before its first exchange
    TDsList::StartMonitoring(r);
    TDsList::StartPortMonitoring(r);
    size_t expected = 0;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(i);
        fake::Plan p;
        p.talks = steps[i].talks;
        p.results[CMD_GetName] = steps[i].result;
        fake::plan(r, p);
        _CMDOBJ* job = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
        ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }));
        job->release();
        if (steps[i].events) expected += change.size();
        std::lock_guard<std::mutex> hold(m);
        ASSERT_EQ(reports.size(), expected);
        if (steps[i].events) {
            EXPECT_EQ((std::vector<std::pair<int, int>>(reports.end() - 3, reports.end())), change);
        }
        EXPECT_EQ(r->mon.last_alive, steps[i].alive_after);
        EXPECT_EQ(r->mon.last_port_alive[0], steps[i].alive_after);
        EXPECT_EQ(r->mon.last_port_alive[1], steps[i].alive_after);
    }
}

TEST_F(Engine, DiagnosticSwitchLogsFailedCommands)
{
    std::vector<std::pair<uint32_t, int32_t>> logged;
    engine_reports().message = [&](int id, _DSONEINFO*, uint32_t code, int32_t result) {
        if (id == 1002) logged.push_back({code, result});
    };
    _DSONEINFO* r = add("10.9.0.15", 1);
    fake::Plan p;
    p.results[CMD_GetName] = -2;
    p.results[CMD_GetTime] = -1;
    fake::plan(r, p);
    for (bool diagnostic : {false, true}) {
        set_engine_diagnostic(diagnostic);
        std::vector<_CMDOBJ*> jobs = {list->PostRecordCommand(r, CMD_GetName, 0, 1, false),
                                      list->PostRecordCommand(r, CMD_GetTime, 0, 1, false),
                                      list->PostRecordCommand(r, CMD_GetDNS, 0, 1, false)};
        ASSERT_TRUE(fake::wait_for([&] { return all_done(jobs); }));
        for (_CMDOBJ* j : jobs) j->release();
    }
    set_engine_diagnostic(false);
    EXPECT_EQ(logged, (std::vector<std::pair<uint32_t, int32_t>>{{CMD_GetName, -2}, {CMD_GetTime, -1}}));
}

TEST_F(Engine, ShutdownEndsWithinItsCapsAndKeepsARecordWhoseWorkerStillRuns)
{
    fake::Plan stuck;
    stuck.transfer_code = CMD_UpgradeFile;
    _DSONEINFO* r = add("10.9.0.16", 1, stuck);
    _DSONEINFO* idle = add("10.9.0.17", 2);
    // A call that ignores the cancel: the progress callback is never asked.
    fake::Plan deaf;
    deaf.duration_ms = 14000;
    fake::plan(r, deaf);
    _CMDOBJ* job = list->PostRecordCommand(r, CMD_GetName, 0, 1, true);
    _CMDOBJ* logout = list->PostRecordCommand(r, CMD_Logout, 0, 0, true);
    ASSERT_TRUE(fake::wait_for([&] { return fake::runs_of(r).size() >= 2; }));
    Sleep(100);
    EXPECT_FALSE(job->is_done());
    const DWORD start = GetTickCount();
    list->Shutdown();
    const DWORD took = GetTickCount() - start;
    EXPECT_LE(took, 5100u + 5000u + 1500u);
    EXPECT_EQ(idle->worker, nullptr);
    ASSERT_NE(r->worker, nullptr);  // still in its call
    list->DetachAll();              // must leave that record alone
    EXPECT_FALSE(r->worker->finished());
    // The call ends and the worker goes on with the queued Logout on its intact record.
    ASSERT_TRUE(fake::wait_for(
        [&] {
            const auto runs = fake::runs_of(r);
            return !runs.empty() && runs.back().code == CMD_Logout;
        },
        20000));
    r->worker->Terminate();
    ASSERT_TRUE(fake::wait_for([&] { return r->worker->finished(); }));
    delete r->worker;
    delete r;
    (void)logout;
}

TEST(Executor, BaudRatesMapOntoTheUnitsTable)
{
    const struct {
        uint32_t rate;
        int index;
    } table[] = {{50, 0}, {9600, 12}, {115200, 16}, {460800, 18}, {921600, 19}, {12345, 18}, {0, 18}, {230400, 17}};
    for (const auto& row : table) EXPECT_EQ(baud_index(row.rate), row.index) << row.rate;
}

}  // namespace

namespace {

TEST(Executor, ThroughputStatisticsFollowTheCountersAndTheirResets)
{
    _DSONEINFO r;
    r.port_count = 2;
    TDsList::StartPortMonitoring(&r);
    r.mon.port_monitor_start = r.mon.last_sample = r.mon.previous_sample = 1000;
    const struct {
        uint32_t now, argument, tx, rx;
        uint32_t tx_since, rx_since;
        float avg_tx, avg_rx, int_tx, int_rx;
    } table[] = {
        {1000, 1, 500, 100, 0, 0, 0, 0, 0, 0},             // first sample: the baseline
        {3000, 1, 2500, 300, 2000, 200, 1000, 100, 1000, 100},
        {4000, 1, 100, 400, 0, 300, 0, 100, 100, 100},     // Tx counter reset: new baseline
        {4000, 1, 100, 400, 0, 300, 0, 100, 0, 0},         // same tick: no interval
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.now);
        r.mon.data_count[0].counter[2] = row.tx;
        r.mon.data_count[0].counter[3] = row.rx;
        update_throughput(r, row.argument, row.now);
        EXPECT_EQ(r.mon.tx_since_start[0], row.tx_since);
        EXPECT_EQ(r.mon.rx_since_start[0], row.rx_since);
        EXPECT_FLOAT_EQ(r.mon.average_tx[0], row.avg_tx);
        EXPECT_FLOAT_EQ(r.mon.average_rx[0], row.avg_rx);
        EXPECT_FLOAT_EQ(r.mon.interval_tx[0], row.int_tx);
        EXPECT_FLOAT_EQ(r.mon.interval_rx[0], row.int_rx);
    }
    EXPECT_EQ(r.mon.sample_count[0], 4);
    EXPECT_EQ(r.mon.sample_count[1], 0);
    // Argument 0: every port of the model.
    update_throughput(r, 0, 5000);
    EXPECT_EQ(r.mon.sample_count[0], 5);
    EXPECT_EQ(r.mon.sample_count[1], 1);
    EXPECT_EQ(r.mon.sample_count[2], 0);
}

TEST(DeviceList, ModelsAndIpReports)
{
    const struct {
        uint32_t apid;
        uint16_t hwid;
        int row;
        const char* name;
        uint32_t ports, upgrade;
    } models[] = {{0x80005201, 0x527A, 0, "QL-SD-2E-1SER", 1, 40000},
                  {0x80005201, 0x529A, 1, "QL-SD-2E-2SER", 2, 40000},
                  {0x80005201, 0x1234, -1, "80005201,1234", 0, 0},
                  {0, 0, -1, "0,0", 0, 0}};
    for (const auto& m : models) {
        EXPECT_EQ(find_model(m.apid, m.hwid), m.row);
        EXPECT_EQ(format_model_name(m.apid, m.hwid), m.name);
        EXPECT_EQ(get_model_port_count(m.apid, m.hwid), m.ports);
        EXPECT_EQ(get_model_upgrade_timeout(m.apid, m.hwid), m.upgrade);
    }

    TDsList list;
    IPLREPORT a{}, b{};
    a.apid = 1;
    a.hwid = 2;
    a.mac[5] = 1;
    b = a;
    b.mac[5] = 2;
    int position = -1;
    EXPECT_TRUE(list.MergeIpReport(a, position));
    EXPECT_EQ(position, 0);
    const double first_date = list.GetIpReport(0)->last_date;
    EXPECT_GT(first_date, 40000.0);  // days since 1899: after 2009
    a.ip = 7;
    EXPECT_FALSE(list.MergeIpReport(a, position));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(list.GetIpReport(0)->count, 1);
    EXPECT_EQ(list.GetIpReport(0)->report.ip, 7u);
    EXPECT_EQ(list.GetIpReport(0)->previous_date, first_date);
    EXPECT_TRUE(list.MergeIpReport(b, position));
    EXPECT_EQ(position, 1);
    list.ClearIpReports();
    EXPECT_EQ(list.GetIpReport(0), nullptr);
    list.Shutdown();
    list.DetachAll();
}

}  // namespace

namespace {

TEST(DeviceList, AFullRecordTableTakesNoNewUnitButStillUpdatesKnownOnes)
{
    fake::reset();
    set_job_executor(&fake::executor);
    {
        TDsList list(3);
        for (uint8_t n = 1; n <= 3; ++n) {
            int index = -1;
            EXPECT_TRUE(list.AddOrUpdateDevice(identity("10.9.2.1", n), index));
            EXPECT_EQ(index, n - 1);
        }
        int index = 7;
        const DSINFO fresh = identity("10.9.2.1", 4);
        EXPECT_FALSE(list.AddOrUpdateDevice(fresh, index));
        EXPECT_EQ(index, -1);
        list.AddSearchResults(&fresh, 1);  // a flood of fresh MACs finds no room either
        EXPECT_EQ(list.SearchResultCount(), 0);
        EXPECT_EQ(list.RecordCount(), 3);
        DSINFO known = identity("10.9.2.1", 2);
        known.reported_ip = inet_addr("10.9.2.99");
        EXPECT_FALSE(list.AddOrUpdateDevice(known, index));
        EXPECT_EQ(index, 1);
        EXPECT_EQ(list.Record(1)->get_identity().reported_ip, known.reported_ip);
        list.Shutdown();
        list.DetachAll();
    }
    set_job_executor(nullptr);
}

}  // namespace

namespace {

TEST(DeviceList, ARecordCopyTakesTheDataButNotTheLockOrTheWorker)
{
    _DSONEINFO source, copy;
    source.set(DSF_ADDED_BY_IP | DSF_UNLOCKED);
    std::strcpy(source.password, "pw");
    source.set_identity(identity("10.9.3.1", 5));
    std::strcpy(source.cfg.name, "unit name");
    source.cfg.serial[1].baud = 921600;
    source.mon.line_status[3] = 7;
    source.port_count = 2;
    source.worker = reinterpret_cast<Tdsthread*>(&source);  // only compared
    copy.copy_data_from(source);
    EXPECT_EQ(copy.flags.load(), source.flags.load());
    EXPECT_STREQ(copy.password, "pw");
    EXPECT_EQ(copy.ip(), inet_addr("10.9.3.1"));
    EXPECT_STREQ(copy.cfg.name, "unit name");
    EXPECT_EQ(copy.cfg.serial[1].baud, 921600u);
    EXPECT_EQ(copy.mon.line_status[3], 7);
    EXPECT_EQ(copy.port_count, 2);
    EXPECT_EQ(copy.worker, nullptr);
}

// The users of a PPP user table move to the top in order; rows behind the last moved one
// keep their content; a moved text is always terminated.
TEST(PppUsers, CompactionMovesTheUsersUpAndCountsThem)
{
    const struct {
        const char* what;
        std::vector<int> rows;  // rows with a name
        int count;
    } cases[] = {{"none", {}, 0}, {"rows 2 and 5", {2, 5}, 2}, {"already at the top", {0, 1, 2}, 3},
                 {"every row", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16}, {"the last row", {15}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PPPAUTHTABLE_EX table{};
        for (int row : c.rows) {
            std::snprintf(table.entry[row].user, 16, "user%d", row);
            std::snprintf(table.entry[row].password, 16, "pass%d", row);
        }
        const PPPAUTHTABLE_EX before = table;
        EXPECT_EQ(compact_ppp_users(table), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(std::string(table.entry[i].user), "user" + std::to_string(c.rows[size_t(i)]));
            EXPECT_EQ(std::string(table.entry[i].password), "pass" + std::to_string(c.rows[size_t(i)]));
        }
        for (int i = c.count; i < 16; ++i) EXPECT_EQ(std::memcmp(&table.entry[i], &before.entry[i], 32), 0) << i;
    }
    // Full-width fields (no terminator) arrive terminated.
    PPPAUTHTABLE_EX table{};
    std::memset(table.entry[3].user, 'u', 16);
    std::memset(table.entry[3].password, 'p', 16);
    EXPECT_EQ(compact_ppp_users(table), 1);
    EXPECT_EQ(std::string(table.entry[0].user), std::string(15, 'u'));
    EXPECT_EQ(std::string(table.entry[0].password), std::string(15, 'p'));
}

}  // namespace
