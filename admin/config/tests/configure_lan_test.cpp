// Configure end to end against the fake units of the test LAN: a broadcast search fills
// the Configuration view, Configure reads the selected units, the Configuration dialog
// (or a stand-in that edits the copy) picks the groups, and the write lists run through
// the executor and the client library. Every job the workers run is recorded.
#include "../../model/tests/fake_executor.h"
#include "../../model/tests/job_recorder.h"

#include <batch_dialogs.h>
#include <cfg_form.h>
#include <configure.h>
#include <executor.h>
#include <opmode_form.h>
#include <search.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <fakeunit_client.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

const char kTwoPorts[] = "gen=1 apid=0x80005201 hwid=0x529A ports=2";

using Ran = RanJob;

class ConfigureLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        units.reset();
        dsc_SetSearchOpt(300, 2);
        recorder = std::make_unique<JobRecorder>();
        Tdsthread::set_restart_wait_ms(200);
        list = std::make_unique<TDsList>();
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return r.Buttons() == MB_YESNO ? IDYES : IDOK;
        });
        host = new TForm(nullptr);
        view = new TListView(host);
        view->SetMultiSelect(true);
        view->SetParent(host);
    }
    void TearDown() override
    {
        SetModalHook(nullptr);
        SetMessageBoxHook(nullptr);
        list->Shutdown();
        list->DetachAll();
        list.reset();
        delete host;
        recorder.reset();
        Tdsthread::set_restart_wait_ms(0);
        engine_reports() = EngineReports{};
        dsc_SetSearchOpt(1000, 5);
    }
    // Enables the units, searches them as the operator would and selects the rows of `chosen`.
    void search(const std::vector<std::pair<int, std::string>>& enabled)
    {
        for (const auto& [n, settings] : enabled) units.enable(n, settings);
        SetModalHook(nullptr);
        broadcast_search(host, *list, view);
        ASSERT_EQ(view->Items()->Count(), int(enabled.size()));
        units.clear_log();
    }
    void select(std::initializer_list<int> chosen)
    {
        view->ClearSelection();
        for (int i = 0; i < view->Items()->Count(); ++i)
            for (int n : chosen)
                if (view->Items()->Item(i)->SubItems()->Strings(2) == fakeunit::unit_ip_text(n))
                    view->Items()->Item(i)->SetSelected(true);
    }
    _DSONEINFO* unit(int n)
    {
        for (int32_t index : list->device_list)
            if (_DSONEINFO* r = list->Record(index); r && r->ip() == fakeunit::unit_ip(n)) return r;
        return nullptr;
    }
    void clear_runs()
    {
        recorder->clear();
        boxes.clear();
    }
    std::vector<Ran> runs_of(_DSONEINFO* r) { return recorder->runs_of(r); }
    // The write jobs of the unit: what ran after its last read.
    std::vector<Ran> writes_of(_DSONEINFO* r)
    {
        std::vector<Ran> all = runs_of(r);
        size_t first = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (!(all[i].code & 0x80000000u) && all[i].code != CMD_Attach && all[i].code != CMD_LibSetProc &&
                all[i].code != CMD_Detach)
                first = i + 1;
        return std::vector<Ran>(all.begin() + long(first), all.end());
    }
    static std::vector<uint32_t> codes(const std::vector<Ran>& runs)
    {
        std::vector<uint32_t> out;
        for (const Ran& r : runs) out.push_back(r.code);
        return out;
    }
    // The session requests of unit n with the given command code.
    std::vector<std::vector<uint8_t>> session_requests(int n, uint8_t code)
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& d : units.log())
            if (d.unit == n && d.port == 4900 && !d.data.empty() && d.data[0] == code) out.push_back(d.data);
        return out;
    }
    // A stand-in for the dialog: `change` edits the copy, then the tags are returned.
    ConfigureEditor editor(std::vector<int32_t> tags, std::function<void(_DSONEINFO&)> change = nullptr)
    {
        return [tags, change](TComponent*, TDsList&, _DSONEINFO& copy, int, int, ConfigureEdit& out) {
            if (change) change(copy);
            out.tags = tags;
            return true;
        };
    }
    int count_messages(int id, _DSONEINFO* r) { return recorder->count_messages(id, r); }

    fakeunit::Client units;
    std::unique_ptr<TDsList> list;
    std::unique_ptr<JobRecorder> recorder;
    std::vector<std::string> boxes;
    TForm* host = nullptr;
    TListView* view = nullptr;
};

// The time group alone, ticked in the Configuration dialog, of an unchanged unit.
TEST_F(ConfigureLan, OnlyTheTimeGroupWritesTheZoneAndTheTimeThenRestarts)
{
    search({{1, kTwoPorts}});
    select({1});
    SetModalHook([](TForm* form) {
        if (auto* f = dynamic_cast<Tm_cfg_form*>(form)) {
            f->m_chg_time->SetChecked(true);
            f->m_okbtn->Click();
            if (f->ModalResult() != mrOk) {
                ADD_FAILURE() << "Configuration refused its OK";
                f->m_cancelbtn->Click();
            }
        }
    });
    configure_units(host, *list, view, &edit_configuration);
    EXPECT_EQ(boxes, std::vector<std::string>({get_misc_text(116)}));
    const std::vector<Ran> writes = writes_of(unit(1));
    EXPECT_EQ(codes(writes), std::vector<uint32_t>({CMD_Login, CMD_SetTimeZone, CMD_SetTime, CMD_SaveAndRestart,
                                                    CMD_Logout, CMD_Detach, CMD_Attach, CMD_LibSetProc}));
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_FALSE(writes[6].text);
    EXPECT_EQ(writes[6].argument, 0u);
    for (const Ran& r : writes) EXPECT_EQ(r.result, DSC_OK) << std::hex << r.code;
    EXPECT_EQ(session_requests(1, 0x1C).size(), 1u);  // the zone and the time reached the unit
    EXPECT_EQ(session_requests(1, 0x1A).size(), 1u);
    EXPECT_EQ(session_requests(1, 0x02).size(), 1u);
    EXPECT_EQ(count_messages(1006, unit(1)), 1);
}

TEST_F(ConfigureLan, InterfacesOfATwoPortUnit)
{
    search({{1, kTwoPorts}});
    select({1});
    // The unit reads interface 16 on port 1 and 32 on port 2.
    struct Case {
        uint8_t t[2];
        std::vector<uint32_t> arguments;
    } cases[] = {
        {{16, 1}, {2}},     // T=[a,b], U=[a,c]
        {{1, 1}, {0}},      // T=[b,b], U=[a,a']: one job for every port
        {{1, 2}, {1, 2}},   // T=[b,c]
    };
    for (const Case& c : cases) {
        clear_runs();
        select({1});  // the view was filled again by the last run
        configure_units(host, *list, view, editor({7}, [&](_DSONEINFO& copy) {
                            copy.cfg.interface_type[0] = c.t[0];
                            copy.cfg.interface_type[1] = c.t[1];
                        }));
        std::vector<uint32_t> arguments;
        for (const Ran& r : writes_of(unit(1)))
            if (r.code == CMD_SetSerialInterface) arguments.push_back(r.argument);
        EXPECT_EQ(arguments, c.arguments) << int(c.t[0]) << "," << int(c.t[1]);
        EXPECT_EQ(boxes, std::vector<std::string>({get_misc_text(116)}));
    }
}

TEST_F(ConfigureLan, NewAddressGoesIntoSetIpAndTheClosingAttach)
{
    search({{1, kTwoPorts}});
    select({1});
    const uint32_t moved = inet_addr("10.77.9.9");
    configure_units(host, *list, view, editor({4}, [&](_DSONEINFO& copy) {
                        copy.identity.contact_ip = copy.identity.reported_ip = moved;
                    }));
    const std::vector<Ran> writes = writes_of(unit(1) ? unit(1) : list->Record(list->device_list[0]));
    ASSERT_GE(writes.size(), 7u);
    EXPECT_EQ(writes[1].code, uint32_t(CMD_SetIP));
    EXPECT_EQ(writes[1].argument, moved);
    EXPECT_EQ(writes[writes.size() - 2].code, uint32_t(CMD_Attach));
    EXPECT_EQ(writes[writes.size() - 2].argument, moved);
    _DSONEINFO* r = list->Record(list->device_list[0]);
    EXPECT_EQ(r->ip(), moved);
    EXPECT_EQ(view->Items()->Item(0)->SubItems()->Strings(2), "10.77.9.9");
    const auto set_ip = session_requests(1, 0x21);
    ASSERT_EQ(set_ip.size(), 1u);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&moved);
    EXPECT_NE(std::search(set_ip[0].begin(), set_ip[0].end(), a, a + 4), set_ip[0].end());
}

TEST_F(ConfigureLan, ThreeUnitsGetOnlyWhatDiffersAndALockedOneStopsEverything)
{
    search({{1, std::string(kTwoPorts) + " name=lab"},
            {2, std::string(kTwoPorts) + " name=lab"},
            {3, std::string(kTwoPorts) + " name=other"},
            {4, std::string(kTwoPorts) + " fwflags=0x5"}});
    select({1, 2, 3});
    // The copy is of the first selected row, whichever unit that is.
    configure_units(host, *list, view, editor({1}, [](_DSONEINFO& copy) { std::strcpy(copy.cfg.name, "lab"); }));
    EXPECT_EQ(boxes, std::vector<std::string>({get_misc_text(116)}));
    for (int n : {1, 2}) {
        const auto w = codes(writes_of(unit(n)));
        EXPECT_EQ(std::count(w.begin(), w.end(), uint32_t(CMD_SetName)), 0) << n;
    }
    const auto third = codes(writes_of(unit(3)));
    EXPECT_EQ(std::count(third.begin(), third.end(), uint32_t(CMD_SetName)), 1);
    EXPECT_EQ(session_requests(3, 0x10).size(), 1u);
    EXPECT_TRUE(session_requests(1, 0x10).empty());

    clear_runs();
    select({1, 4});
    ASSERT_TRUE(fake::wait_for([&] { return list->dispatcher()->lists_empty(); }));
    const uint32_t handed = list->dispatcher()->handed_over();
    configure_units(host, *list, view, editor({1}));
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(211)}));
    EXPECT_EQ(list->dispatcher()->handed_over(), handed);
    EXPECT_TRUE(runs_of(unit(1)).empty());
}

// Unit 1 fails its save-and-restart: 227; unit 2 goes to the end; unit 1's next job
// attaches it again with the progress callback (which sees the read).
TEST_F(ConfigureLan, OneOfTwoFailingTheRestartGives227AndKeepsTheCallback)
{
    search({{1, std::string(kTwoPorts) + " fail_code=2"}, {2, kTwoPorts}});
    select({1, 2});
    configure_units(host, *list, view, editor({1}, [](_DSONEINFO& copy) { std::strcpy(copy.cfg.name, "renamed"); }));
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(227)}));
    EXPECT_EQ(codes(writes_of(unit(2))).back(), uint32_t(CMD_LibSetProc));
    EXPECT_EQ(count_messages(1006, unit(2)), 1);
    EXPECT_EQ(count_messages(1006, unit(1)), 0);
    const auto first = codes(writes_of(unit(1)));
    EXPECT_EQ(std::count(first.begin(), first.end(), uint32_t(CMD_SetName)), 1);
    EXPECT_NE(std::find(first.begin(), first.end(), uint32_t(CMD_Detach)), first.end());

    // The batch cancels the failed unit's attach and callback jobs when its poll sees the
    // failure; a detach puts the unit where that cancel leaves it, whenever it came.
    _DSONEINFO* r = unit(1);
    _CMDOBJ* detach = list->PostRecordCommand(r, CMD_Detach, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return detach->is_done(); }, 30000));
    detach->release();
    EXPECT_FALSE(r->has(DSF_ATTACHED));
    _CMDOBJ* job = list->PostRecordCommand(r, CMD_GetName, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }, 30000));
    EXPECT_EQ(job->result.load(), DSC_OK);
    job->release();
    EXPECT_TRUE(r->has(DSF_ATTACHED));
    EXPECT_EQ(r->progress_code.load(), int32_t(CMD_GetName));
}

// A unit that refuses a write is neither saved nor restarted, however soon after the
// refusal its worker takes the next job; its Logout and Detach still run. Repeated: the
// refusal and the next job are a millisecond apart.
TEST_F(ConfigureLan, ARefusedWriteIsNeverFollowedBySaveAndRestart)
{
    search({{1, std::string(kTwoPorts) + " fail_code=0x10"}});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        clear_runs();
        units.clear_log();
        select({1});
        configure_units(host, *list, view,
                        editor({1}, [](_DSONEINFO& copy) { std::strcpy(copy.cfg.name, "renamed"); }));
        EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(227)}));
        EXPECT_EQ(codes(writes_of(unit(1))), (std::vector<uint32_t>{CMD_Login, CMD_SetName, CMD_Logout, CMD_Detach}));
        EXPECT_EQ(session_requests(1, 0x10).size(), 1u);  // the refused write reached it
        EXPECT_TRUE(session_requests(1, 0x02).empty());   // the restart never did
        EXPECT_EQ(count_messages(1018, unit(1)), 1);
        EXPECT_EQ(count_messages(1006, unit(1)), 0);
    }
}

// Of three units renamed at once, the middle one refuses its name: it is neither saved nor
// restarted, and the two others go to the end of their lists, each restarted once.
TEST_F(ConfigureLan, OneUnitRefusingAWriteLeavesTheOthersToFinish)
{
    search({{1, kTwoPorts}, {2, std::string(kTwoPorts) + " fail_code=0x10"}, {3, kTwoPorts}});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        clear_runs();
        units.clear_log();
        select({1, 2, 3});
        configure_units(host, *list, view, editor({1}, [round](_DSONEINFO& copy) {
                            std::snprintf(copy.cfg.name, sizeof copy.cfg.name, "renamed%d", round);
                        }));
        EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(227)}));
        for (int n : {1, 3}) {
            SCOPED_TRACE(n);
            const std::vector<uint32_t> w = codes(writes_of(unit(n)));
            ASSERT_FALSE(w.empty());
            EXPECT_EQ(w.back(), uint32_t(CMD_LibSetProc));
            for (const Ran& r : writes_of(unit(n))) EXPECT_EQ(r.result, DSC_OK) << std::hex << r.code;
            EXPECT_EQ(session_requests(n, 0x02).size(), 1u);
            EXPECT_EQ(count_messages(1006, unit(n)), 1);
            EXPECT_EQ(count_messages(1018, unit(n)), 0);
        }
        EXPECT_EQ(codes(writes_of(unit(2))), (std::vector<uint32_t>{CMD_Login, CMD_SetName, CMD_Logout, CMD_Detach}));
        EXPECT_TRUE(session_requests(2, 0x02).empty());
        EXPECT_EQ(count_messages(1018, unit(2)), 1);
        EXPECT_EQ(count_messages(1006, unit(2)), 0);
    }
}

// A unit with PPP but the legacy records: the load reads the PPP settings, and the RFC
// 2217 port typed in the Operating Mode dialog reaches the unit in the record it takes.
TEST_F(ConfigureLan, LegacyPppUnitGetsItsRfc2217PortInTheLegacyRecord)
{
    search({{1, std::string(kTwoPorts) + " cap=0x400 modes=20,10"}});
    select({1});
    SetModalHook([](TForm* form) {
        if (auto* f = dynamic_cast<Tm_cfg_form*>(form)) {
            f->m_chg_opmode->SetChecked(true);
            f->m_opmode_list->Items()->Item(0)->SetSelected(true);
            f->m_opmode_setClick();
            f->m_okbtn->Click();
            if (f->ModalResult() != mrOk) {
                ADD_FAILURE() << "Configuration refused its OK";
                f->m_cancelbtn->Click();
            }
        } else if (auto* o = dynamic_cast<Tm_opmode_form*>(form)) {
            EXPECT_EQ(o->m_mode_set->ActivePage(), o->m_rfc);
            o->role<TEdit>("m_rfc_local_port", "")->SetText("6000");
            // The fake unit's made-up timeouts are out of range.
            o->role<TEdit>("m_force_tx", "_rfc")->SetText("0");
            o->role<TEdit>("m_tcp_alive", "_rfc")->SetText("5");
            o->m_okbtn->Click();
            if (o->ModalResult() != mrOk) {
                ADD_FAILURE() << "Operating Mode refused its OK";
                o->m_cancelbtn->Click();
            }
        }
    });
    configure_units(host, *list, view, &edit_configuration);
    EXPECT_EQ(boxes, std::vector<std::string>({get_misc_text(116)}));
    _DSONEINFO* r = unit(1);
    const auto reads = codes(runs_of(r));
    EXPECT_NE(std::find(reads.begin(), reads.end(), uint32_t(CMD_GetPPPAuthTable_Ex)), reads.end());
    EXPECT_STREQ(r->cfg.ppp_users.entry[0].user, "user1");
    const auto requests = session_requests(1, 0x47);  // the legacy TCP server record
    ASSERT_FALSE(requests.empty());
    const uint8_t port[2] = {0x70, 0x17};            // 6000
    EXPECT_NE(std::search(requests[0].begin(), requests[0].end(), port, port + 2), requests[0].end());
    EXPECT_TRUE(session_requests(1, 0x4F).empty());  // never the extended one
}

TEST_F(ConfigureLan, SeveralUnitsMustShareTheModelAndCannotTakeOneAddress)
{
    search({{1, kTwoPorts}, {2, kTwoPorts}, {3, "gen=1 apid=0x80005201 hwid=0x527A ports=1"}});
    select({1, 3});
    configure_units(host, *list, view, &edit_configuration);
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(222)}));

    boxes.clear();
    select({1, 2});
    bool address_group = true;
    SetModalHook([&](TForm* form) {
        if (auto* f = dynamic_cast<Tm_cfg_form*>(form)) {
            address_group = f->m_chg_ip->Enabled();
            f->m_cancelbtn->Click();
        }
    });
    configure_units(host, *list, view, &edit_configuration);
    EXPECT_FALSE(address_group);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
