// The batch progress dialogs on real windows, with a stand-in executor.
#include "fake_executor.h"

#include <batch_dialogs.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Message {
    int id;
    _DSONEINFO* unit;
};

class Batch : public fake::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Only the message id and the unit are kept. The other two arguments are dropped, so the
        // tests can check how many failure reports came and which record each one named.
        engine_reports().message = [this](int id, _DSONEINFO* unit, uint32_t, int32_t) {
            messages.push_back({id, unit});
        };
        // Any message box counts as a test failure. The hook still answers IDOK so the dialog
        // carries on, and the test reports every box instead of hanging.
        SetMessageBoxHook([](const TMessageBoxRequest& r) {
            ADD_FAILURE() << "unexpected message box: " << r.Text;
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The individual tests set the modal hook, and their lambdas capture the test's locals.
        // Clearing it here keeps such a lambda from running against a later test's dialog.
        SetModalHook(nullptr);
        SetMessageBoxHook(nullptr);
        EngineTest::TearDown();
    }
    // A unit in the Configuration list; returns its master index.
    int add(uint8_t n, const fake::Plan& plan = {})
    {
        // The plan set here decides how this record's jobs behave in the engine: their results,
        // which code is held until fake::gate_open, and how long each run takes.
        const int index = fake::add_unit(*list, n, 0x527A);
        fake::plan(list->Record(index), plan);
        return index;
    }
    // Leaves out every CMD_Attach and CMD_LibSetProc run and keeps the rest in run order. The
    // comparisons can then list only the other codes.
    std::vector<uint32_t> codes_run(int index)
    {
        std::vector<uint32_t> out;
        for (const auto& run : fake::runs_of(list->Record(index)))
            if (run.code != CMD_Attach && run.code != CMD_LibSetProc) out.push_back(run.code);
        return out;
    }
    std::vector<Message> messages;
};

// The step text is "done / total , percent%", with the percent rounded down. For example, 1 of 3
// gives 33, not 33.3, and 3 of 12 gives 25.
TEST(BatchTexts, StepLabelAndStatusTexts)
{
    const struct {
        int done, total;
        const char* text;
    } steps[] = {{3, 12, "3 / 12 , 25%"}, {0, 5, "0 / 5 , 0%"}, {1, 3, "1 / 3 , 33%"}, {12, 12, "12 / 12 , 100%"}};
    for (const auto& s : steps) EXPECT_EQ(Tm_load_stat::step_text(s.done, s.total), s.text);

    // Only the listed negative results have a text. Both -1 and -5 map to an empty string.
    const struct {
        int32_t result;
        const char* text;
    } results[] = {{-2, "Timeout Error"},   {-3, "Connection Fail"},   {-4, "User Break"}, {-6, "Open File Error"},
                   {-7, "File Length Error"}, {-9, "File Format Error"}, {-1, ""},           {-5, ""}};
    for (const auto& r : results) EXPECT_EQ(Tm_status_form::result_text(r.result), r.text) << r.result;

    // Code 0 reads "Waiting". For the other codes, phase 20 reads "Transmit" and phase 40 reads
    // "Write Flash", each with its percent, and any other phase (7 here) reads "Processing..".
    // Code 0x80000006 adds "(web)" after the percent.
    const struct {
        int32_t code, phase, percent;
        const char* text;
    } progress[] = {{0, 0, 0, "Waiting"},
                    {int32_t(0x80000005), 20, 37, "Transmit - 37%"},
                    {int32_t(0x80000005), 40, 90, "Write Flash - 90%"},
                    {int32_t(0x80000005), 7, 0, "Processing.."},
                    {int32_t(0x80000006), 20, 5, "Transmit - 5%(web)"}};
    for (const auto& p : progress) EXPECT_EQ(Tm_status_form::progress_text(p.code, p.phase, p.percent), p.text);
}

// Mode 1 runs the units side by side. Unit a has 3 jobs, b has 1+4 and c has 1+3, so the total is
// 12. The transfers of b and c are held, so only a's three can finish: 3/12 gives "25%" and a bar
// at 25.
TEST_F(Batch, ParallelBatchShowsDoneOfTotalThenSucceeds)
{
    fake::Plan held;
    held.transfer_code = CMD_UpgradeFile;
    const int a = add(1), b = add(2, held), c = add(3, held);
    Tm_load_stat batch(nullptr, list.get(), 1);
    for (int i : {a, b, c}) batch.add_device_group(i);
    for (int k = 0; k < 3; ++k) batch.add_job(a, CMD_GetName, 1, uint32_t(k), true);
    batch.add_job(b, CMD_UpgradeFile, 0, 0, true);
    for (int k = 0; k < 4; ++k) batch.add_job(b, CMD_GetTime, 1, uint32_t(k), true);
    batch.add_job(c, CMD_UpgradeFile, 0, 0, true);
    for (int k = 0; k < 3; ++k) batch.add_job(c, CMD_GetTime, 1, uint32_t(k), true);
    // Unit 4 was never given a device group, so add_job refuses the job and it is not counted in
    // the 12.
    EXPECT_FALSE(batch.add_job(add(4), CMD_GetName, 1, 0, true));  // no group

    bool seen = false;
    // The hook runs while the dialog is modal. It waits for the held state, checks that Cancel is
    // hidden during a parallel run, and only then releases the held transfers so the batch can
    // end.
    SetModalHook([&](TForm*) {
        seen = fake::wait_for([&] {
            return batch.m_step->Caption() == "3 / 12 , 25%" && batch.m_load_step->Position() == 25;
        });
        EXPECT_FALSE(batch.m_cancel->Visible());
        fake::gate_open = true;
    });
    EXPECT_EQ(batch.ShowModal(), BATCH_OK);
    EXPECT_TRUE(seen) << batch.m_step->Caption();
    EXPECT_EQ(batch.m_step->Caption(), "12 / 12 , 100%");
    EXPECT_EQ(batch.device_result(a), 1);
    // An index that is not in the batch has result -1.
    EXPECT_EQ(batch.device_result(99), -1);
    EXPECT_TRUE(messages.empty());
}

// Unit b's GetName times out, and its GetTime would be held for ever because the gate is never
// opened here. The failure has to cancel b's remaining jobs, and a must still run all three of its
// jobs.
TEST_F(Batch, ParallelFailureEndsWithOneAndCancelsOnlyThatUnit)
{
    fake::Plan failing;
    failing.results[CMD_GetName] = DSC_ERR_TIMEOUT;
    failing.transfer_code = CMD_GetTime;  // would run until cancelled
    const int a = add(1), b = add(2, failing);
    Tm_load_stat batch(nullptr, list.get(), 1);
    for (int i : {a, b}) {
        batch.add_device_group(i);
        batch.add_job(i, CMD_GetName, 1, 0, true);
        batch.add_job(i, CMD_GetTime, 1, 0, true);
        batch.add_job(i, CMD_GetDNS, 1, 0, true);
    }
    EXPECT_EQ(batch.ShowModal(), BATCH_FAILED);
    // Cancelled jobs count as done, so the caption still reaches 6 / 6 even though b's later jobs
    // never ran.
    EXPECT_EQ(batch.m_step->Caption(), "6 / 6 , 100%");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 1018);
    EXPECT_EQ(messages[0].unit, list->Record(b));
    EXPECT_EQ(batch.device_result(a), 1);
    // The unit's recorded result is DSC_ERR_CANCELLED rather than the timeout from its GetName.
    EXPECT_EQ(batch.device_result(b), DSC_ERR_CANCELLED);
    EXPECT_EQ(codes_run(a), (std::vector<uint32_t>{CMD_GetName, CMD_GetTime, CMD_GetDNS}));
}

// A unit's failed job keeps that unit's later skip-after-failure jobs (all but Logout and
// Detach) from it, decided where its jobs run. The failing job is held until the jobs behind
// it have reached the worker, or only while they still wait for the dispatcher, so nothing
// can come between its end and the next job. The other unit goes to the end. A job posted
// without skip-after-failure may still be cancelled by the dialog's tick, which sees the
// failure whenever the user-interface thread comes to it: it may run or not.
TEST_F(Batch, ParallelFailureKeepsTheUnitsLaterJobsFromIt)
{
    struct Job {
        uint32_t code;
        bool skip;
    };
    const struct Case {
        const char* what;
        std::vector<Job> jobs;  // of the failing unit, whose SetName is refused
        std::vector<uint32_t> ran;
        uint32_t may_run;  // a job that the tick may cancel before it runs (0: none)
    } cases[] = {
        {"refused write",
         {{CMD_Login, true}, {CMD_SetName, true}, {CMD_SaveAndRestart, true}, {CMD_Logout, true},
          {CMD_Detach, true}, {CMD_Attach, true}},
         {CMD_Login, CMD_SetName, CMD_Logout, CMD_Detach},
         0},
        {"a job posted to run after a failure",
         {{CMD_Login, true}, {CMD_SetName, true}, {CMD_GetName, false}, {CMD_SaveAndRestart, true}},
         {CMD_Login, CMD_SetName},
         CMD_GetName},
        {"a failed job that itself would not be skipped",
         {{CMD_Login, true}, {CMD_SetName, false}, {CMD_SaveAndRestart, true}, {CMD_Logout, true}},
         {CMD_Login, CMD_SetName, CMD_Logout},
         0},
    };
    // The second unit's jobs all carry skip-after-failure. Because its own jobs never fail, it
    // must run the whole list in every case.
    const std::vector<uint32_t> full = {CMD_Login,  CMD_SetName, CMD_SaveAndRestart,
                                        CMD_Logout, CMD_Detach,  CMD_Attach};
    // Unit a's SetName is both held and refused. It ends with DSC_ERR_FAIL only after the hook
    // sets fake::gate_open.
    fake::Plan refusing;
    refusing.results[CMD_SetName] = DSC_ERR_FAIL;
    refusing.transfer_code = CMD_SetName;  // held until the gate opens, then refused
    const int a = add(1), b = add(2);
    // Waits for the four housekeeping runs (two per unit) to end, so that none of them lands in a
    // round's recorded runs after fake::reset().
    ASSERT_TRUE(fake::wait_for([&] { return fake::runs().size() == 4; }));  // their housekeeping
    // Cuts the restart wait to 1 ms for the 24 batches below. The destructor sets it back to 0
    // when the scope ends, even when an ASSERT returns early.
    struct ShortRestart {
        ShortRestart() { Tdsthread::set_restart_wait_ms(1); }
        ~ShortRestart() { Tdsthread::set_restart_wait_ms(0); }
    } short_restart;
    auto codes = [](const std::vector<fake::Run>& runs) {
        std::vector<uint32_t> out;
        for (const auto& run : runs) out.push_back(run.code);
        return out;
    };
    // There are 3 cases × 2 hand-over variants × 4 rounds. The rounds repeat each setup because
    // the order in which the threads meet varies from run to run.
    for (const Case& c : cases) {
        for (bool all_handed_over : {true, false}) {
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(std::string(c.what) + (all_handed_over ? ", handed over" : ", waiting") + ", round " +
                             std::to_string(round));
                // Each round starts from fake::reset() and applies a's plan again afterwards, with
                // the messages of earlier rounds cleared.
                fake::reset();
                fake::plan(list->Record(a), refusing);
                messages.clear();
                Tm_load_stat batch(nullptr, list.get(), 1);
                batch.add_device_group(a);
                for (const Job& j : c.jobs) batch.add_job(a, j.code, 0, 0, j.skip);
                batch.add_device_group(b);
                for (uint32_t code : full) batch.add_job(b, code, 0, 0, true);
                // In the "handed over" variant, the gate opens only once the dispatcher has no job
                // left waiting. In the other variant it opens at once, while jobs may still be
                // waiting. Both variants must give the same runs.
                SetModalHook([&](TForm*) {
                    if (all_handed_over) {
                        EXPECT_TRUE(fake::wait_for([&] { return list->dispatcher()->waiting_length() == 0; }));
                    }
                    fake::gate_open = true;
                });
                EXPECT_EQ(batch.ShowModal(), BATCH_FAILED);
                // Skipped and cancelled jobs still count. In the first case that is 6 + 6 = 12,
                // which gives "12 / 12 , 100%".
                const int total = int(c.jobs.size() + full.size());
                EXPECT_EQ(batch.m_step->Caption(), Tm_load_stat::step_text(total, total));
                std::vector<uint32_t> ran = codes(fake::runs_of(list->Record(a)));
                // When may_run is 0, the condition below is false and ran is compared as it is. If
                // the optional job did run, it must sit at index 2, right after Login and SetName,
                // and it is removed before the comparison.
                const auto optional = std::find(ran.begin(), ran.end(), c.may_run);
                if (c.may_run && optional != ran.end()) {
                    EXPECT_EQ(optional - ran.begin(), 2) << "runs only after the failed job";
                    ran.erase(optional);
                }
                EXPECT_EQ(ran, c.ran);
                EXPECT_EQ(codes(fake::runs_of(list->Record(b))), full);
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].id, 1018);
                EXPECT_EQ(messages[0].unit, list->Record(a));
            }
        }
    }
}

// Mode 0 runs one unit at a time. Unit a's Login is refused, so GetName, which carries
// skip-after-failure, is dropped for both units. Logout and Detach are posted without that flag
// and must still run on both.
TEST_F(Batch, SequentialFailureDropsSkippedJobsOfEveryUnitButRunsLogoutAndDetach)
{
    fake::Plan refusing;
    refusing.results[CMD_Login] = DSC_ERR_FAIL;
    // The other unit's login ends only once the failure has been seen, so that its next job
    // is still waiting then, however the threads are scheduled.
    fake::Plan held;
    held.transfer_code = CMD_Login;
    // Replaces the fixture's handler so that report 1017 (a's failure) also opens the gate. Unit
    // b's held Login then ends only after the failure has been reported.
    engine_reports().message = [this](int id, _DSONEINFO* unit, uint32_t, int32_t) {
        messages.push_back({id, unit});
        if (id == 1017) fake::gate_open = true;
    };
    const int a = add(1, refusing), b = add(2, held);
    Tm_load_stat batch(nullptr, list.get(), 0);
    for (int i : {a, b}) {
        batch.add_device_group(i);
        batch.add_job(i, CMD_Login, 0, 0, true);
        batch.add_job(i, CMD_GetName, 1, 0, true);
        batch.add_job(i, CMD_Logout, 0, 0, false);
        batch.add_job(i, CMD_Detach, 0, 0, false);
    }
    EXPECT_EQ(batch.ShowModal(), BATCH_FAILED);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 1017);
    EXPECT_EQ(messages[0].unit, list->Record(a));
    const std::vector<uint32_t> expected = {CMD_Login, CMD_Logout, CMD_Detach};
    // Logout and Detach may still be running after ShowModal returns, so the test waits for at
    // least three codes per unit before comparing.
    ASSERT_TRUE(fake::wait_for([&] { return codes_run(a).size() >= 3 && codes_run(b).size() >= 3; }));
    EXPECT_EQ(codes_run(a), expected);
    EXPECT_EQ(codes_run(b), expected);
}

// Each run takes 30 ms. The loop starts at i = 3, so it checks runs 2, 3 and 4: each of them must
// start no earlier than the one before it ended.
TEST_F(Batch, SequentialBatchRunsEachUnitsJobsInTurnAndAnEmptyBatchEndsAtOnce)
{
    fake::Plan slow;
    slow.duration_ms = 30;
    const int a = add(1, slow);
    {
        Tm_load_stat batch(nullptr, list.get(), 0);
        batch.add_device_group(a);
        for (uint32_t code : {CMD_GetName, CMD_GetTime, CMD_GetDNS}) batch.add_job(a, code, 1, 0, true);
        EXPECT_EQ(batch.ShowModal(), BATCH_OK);
        const auto runs = fake::runs_of(list->Record(a));
        ASSERT_EQ(runs.size(), 5u);
        for (size_t i = 3; i < runs.size(); ++i) EXPECT_LE(runs[i - 1].end, runs[i].start);
    }
    // A group with no jobs ends the dialog by itself with BATCH_OK in both modes. No hook is there
    // to close it.
    for (int mode : {0, 1}) {
        Tm_load_stat empty(nullptr, list.get(), mode);
        empty.add_device_group(a);
        EXPECT_EQ(empty.ShowModal(), BATCH_OK);
    }
}

// "Processing" shows no Cancel button: Escape leaves it alone, and its close box aborts the
// batch (result 3, the jobs cancelled) instead of reporting success.
TEST_F(Batch, TheCloseBoxAbortsAndEscapeDoesNothing)
{
    fake::Plan held;
    // Nothing opens the gate in this test, so the transfer ends only when it is cancelled.
    held.transfer_code = CMD_UpgradeFile;  // runs until cancelled
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // A new unit number on each pass gives each mode a record of its own.
        const int a = add(uint8_t(1 + mode), held);
        Tm_load_stat batch(nullptr, list.get(), mode);
        batch.add_device_group(a);
        batch.add_job(a, CMD_UpgradeFile, 0, 0, true);
        batch.add_job(a, CMD_GetName, 1, 0, true);
        SetModalHook([&](TForm*) {
            // Phase 20 means the transfer is under way. Escape is then posted to a control and
            // processed. The modal result must stay mrNone before the close box is tried.
            EXPECT_TRUE(fake::wait_for([&] { return list->Record(a)->progress_phase.load() == 20; }));
            PostMessageA(batch.m_step->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
            Application->ProcessMessages();
            EXPECT_EQ(batch.ModalResult(), mrNone) << "Escape";
            PostMessageA(batch.Handle(), WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(batch.ShowModal(), BATCH_ABORTED);
        // Only the UpgradeFile ran, and it ended cancelled. GetName never started, and an abort
        // sends no failure report.
        ASSERT_TRUE(fake::wait_for([&] { return codes_run(a).size() == 1; }));
        const auto runs = fake::runs_of(list->Record(a));
        EXPECT_EQ(runs.back().code, CMD_UpgradeFile);
        EXPECT_EQ(runs.back().result, DSC_ERR_CANCELLED);
        EXPECT_TRUE(messages.empty());
    }
}

// A job that the engine refuses (no such unit) ends the batch as failed instead of
// counting as pending for ever.
TEST_F(Batch, AJobTheEngineRefusesFailsTheBatch)
{
    const int a = add(1);
    // No record exists at index 400, so the engine refuses the job posted for it.
    const int unknown = 400;  // no record
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        messages.clear();
        Tm_load_stat batch(nullptr, list.get(), mode);
        batch.add_device_group(unknown);
        batch.add_job(unknown, CMD_GetName, 1, 0, true);
        batch.add_device_group(a);
        batch.add_job(a, CMD_GetName, 1, 0, false);
        SetModalHook([&](TForm*) {
            // If the dialog has not ended within 10 s, this forces result 99. ShowModal then
            // returns and the EXPECT fails instead of the test hanging.
            if (!fake::wait_for([&] { return batch.ModalResult() != mrNone; }, 10000)) batch.SetModalResult(99);
        });
        EXPECT_EQ(batch.ShowModal(), BATCH_FAILED);
        // The refused job records DSC_ERR_BADARG. Unit a's job was posted without
        // skip-after-failure, so it still runs and records 1.
        EXPECT_EQ(batch.device_result(unknown), DSC_ERR_BADARG);
        EXPECT_EQ(batch.device_result(a), 1);
        ASSERT_EQ(messages.size(), 1u);
        // The failure report differs by mode: 1018 for the parallel batch and 1017 for the
        // sequential one.
        EXPECT_EQ(messages[0].id, mode ? 1018 : 1017);
    }
}

// Batch jobs may carry a text (a typed password); an absent text is not an empty one.
TEST_F(Batch, JobsCarryTheirTextAndAnAbsentTextStaysAbsent)
{
    const int a = add(1);
    // The unit's two housekeeping runs must be over before fake::reset(), so that the three runs
    // checked below are the batch's own.
    ASSERT_TRUE(fake::wait_for([&] { return fake::runs_of(list->Record(a)).size() == 2; }));  // housekeeping
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        fake::reset();
        Tm_load_stat batch(nullptr, list.get(), mode);
        batch.add_device_group(a);
        // The overload without a text posts no text at all. Passing std::string() posts an empty
        // one, and has_text tells the two apart.
        batch.add_job(a, CMD_Login, 0, 0, true);
        batch.add_job(a, CMD_Login, 0, 0, true, std::string());
        batch.add_job(a, CMD_Attach, 0, 0, false, std::string("new secret"));
        EXPECT_EQ(batch.ShowModal(), BATCH_OK);
        const auto runs = fake::runs_of(list->Record(a));
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_FALSE(runs[0].has_text);
        EXPECT_TRUE(runs[1].has_text);
        EXPECT_EQ(runs[1].text, "");
        EXPECT_TRUE(runs[2].has_text);
        EXPECT_EQ(runs[2].text, "new secret");
    }
}

// Jobs here go straight to PostCommand without skip-after-failure. Row p of the dialog follows the
// three jobs posted for units[p].
class StatusForm : public Batch {
protected:
    // Posts Login, UpgradeFile, Logout for each unit and hands them to a Status dialog.
    void fill(Tm_status_form& form, const std::vector<int>& units)
    {
        for (size_t p = 0; p < units.size(); ++p) {
            _CMDOBJ* jobs[3] = {list->PostCommand(units[p], CMD_Login, 0, 0, false),
                                list->PostCommand(units[p], CMD_UpgradeFile, 0, 0, false),
                                list->PostCommand(units[p], CMD_Logout, 0, 0, false)};
            form.add_device_row(int(p), jobs, 3);
        }
    }
    static std::string status(Tm_status_form& form, int row)
    {
        // Column 3 of a row's subitems holds the status text.
        return form.m_dslist->Items()->Item(row)->SubItems()->Strings(3);
    }
};

// Row 0 succeeds, row 1's Login times out, and row 2's UpgradeFile is held. The three rows must
// show OK, the error text and a transfer percent at the same time.
TEST_F(StatusForm, RowsShowProgressAndOutcomeAndTheButtonBecomesClose)
{
    fake::Plan failing, transfer;
    failing.results[CMD_Login] = DSC_ERR_TIMEOUT;
    transfer.transfer_code = CMD_UpgradeFile;
    const int a = add(1), b = add(2, failing), c = add(3, transfer);
    Tm_status_form form(nullptr, list.get());
    fill(form, {a, b, c});
    SetModalHook([&](TForm*) {
        EXPECT_EQ(form.m_dslist->Items()->Count(), 3);
        EXPECT_EQ(form.m_dslist->Items()->Item(1)->Caption(), "2");
        EXPECT_EQ(form.m_dslist->Items()->Item(2)->SubItems()->Strings(0), "QL-SD-2E-1SER");
        EXPECT_EQ(form.m_dslist->Items()->Item(2)->SubItems()->Strings(2), "10.9.1.3");
        EXPECT_TRUE(fake::wait_for([&] {
            return status(form, 0) == "OK" && status(form, 1) == "Timeout Error" &&
                   status(form, 2).rfind("Transmit - ", 0) == 0 && status(form, 2).find("%(web)") != std::string::npos;
        })) << status(form, 0) << "|" << status(form, 1) << "|" << status(form, 2);
        // The button reads "Cancel" while any row is still running. It turns into "Close" only
        // after the held row has ended too.
        EXPECT_EQ(form.m_cancel->Caption(), "Cancel");
        fake::gate_open = true;
        EXPECT_TRUE(fake::wait_for([&] { return status(form, 2) == "OK" && form.m_cancel->Caption() == "Close"; }));
        form.m_cancel->Click();
    });
    form.ShowModal();
    // The failed row's later jobs still ran.
    EXPECT_EQ(codes_run(b), (std::vector<uint32_t>{CMD_Login, CMD_UpgradeFile, CMD_Logout}));
}

TEST_F(StatusForm, ClosingMidTransferStopsItAndKeepsTheLogout)
{
    fake::Plan transfer;
    transfer.transfer_code = CMD_UpgradeFile;
    // The Cancel button and the close box do the same.
    for (bool close_box : {false, true}) {
        SCOPED_TRACE(close_box);
        const int a = add(uint8_t(close_box ? 2 : 1), transfer);
        Tm_status_form form(nullptr, list.get());
        fill(form, {a});
        SetModalHook([&](TForm*) {
            EXPECT_TRUE(fake::wait_for([&] { return status(form, 0).rfind("Transmit - ", 0) == 0; }));
            if (close_box)
                PostMessageA(form.Handle(), WM_CLOSE, 0, 0);
            else
                form.m_cancel->Click();
        });
        form.ShowModal();
        // The Logout can end after the dialog has closed, so the test waits for all three runs.
        ASSERT_TRUE(fake::wait_for([&] { return codes_run(a).size() == 3; }));
        const auto runs = fake::runs_of(list->Record(a));
        EXPECT_EQ(runs[runs.size() - 2].code, CMD_UpgradeFile);
        EXPECT_EQ(runs[runs.size() - 2].result, DSC_ERR_CANCELLED);
        EXPECT_EQ(runs.back().code, CMD_Logout);
        // The gate stays shut: the transfer ended by cancellation, not because it was released.
        EXPECT_FALSE(fake::gate_open);
    }
}

// Rows may carry different numbers of jobs: each row follows its own.
TEST_F(StatusForm, RowsWithDifferentJobCountsFollowTheirOwnJobs)
{
    fake::Plan failing, transfer;
    failing.results[CMD_Login] = DSC_ERR_TIMEOUT;
    transfer.transfer_code = CMD_UpgradeFile;
    // Row 0 holds three jobs and row 2 holds two, and each of them ends in the held transfer. Row
    // 1 has only the failing Login, so its error must show while the other rows are still
    // transmitting.
    const int a = add(1, transfer), b = add(2, failing), c = add(3, transfer);
    Tm_status_form form(nullptr, list.get());
    fill(form, {a});  // three jobs
    _CMDOBJ* one[1] = {list->PostCommand(b, CMD_Login, 0, 0, false)};
    form.add_device_row(1, one, 1);
    _CMDOBJ* two[2] = {list->PostCommand(c, CMD_Login, 0, 0, false), list->PostCommand(c, CMD_UpgradeFile, 0, 0, false)};
    form.add_device_row(2, two, 2);
    SetModalHook([&](TForm*) {
        EXPECT_TRUE(fake::wait_for([&] {
            return status(form, 0).rfind("Transmit - ", 0) == 0 && status(form, 1) == "Timeout Error" &&
                   status(form, 2).rfind("Transmit - ", 0) == 0;
        })) << status(form, 0) << "|" << status(form, 1) << "|" << status(form, 2);
        fake::gate_open = true;
        EXPECT_TRUE(fake::wait_for([&] {
            return status(form, 0) == "OK" && status(form, 2) == "OK" && form.m_cancel->Caption() == "Close";
        })) << status(form, 0) << "|" << status(form, 2);
        form.m_cancel->Click();
    });
    form.ShowModal();
}

}  // namespace
