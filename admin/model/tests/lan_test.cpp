// The device model, executor and search against the fake units of the test LAN, through
// the client library, with real windows.
#include "fake_executor.h"

#include <batch_dialogs.h>
#include <executor.h>
#include <search.h>

#include <fakeunit_client.h>
#include <text_store.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const char kModel1[] = "gen=1 apid=0x80005201 hwid=0x527A";
const char kModel2[] = "gen=1 apid=0x80005201 hwid=0x529A";

class Lan : public ::testing::Test {
protected:
    void SetUp() override
    {
        units.reset();
        dsc_SetSearchOpt(300, 2);
        set_job_executor(nullptr);
        list = std::make_unique<TDsList>();
        engine_reports().message = [this](int id, _DSONEINFO*, uint32_t value, int32_t) {
            messages.push_back({id, value});
        };
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return IDOK;
        });
        host = new TForm(nullptr);
        view = new TListView(host);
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
        engine_reports() = EngineReports{};
        dsc_SetSearchOpt(1000, 5);
    }
    static DSINFO addressed(int n)
    {
        DSINFO d{};
        d.contact_ip = d.reported_ip = fakeunit::unit_ip(n);
        d.local_ip = inet_addr("10.77.0.1");
        d.flags = DSINFO_DIRECTED;
        return d;
    }
    _DSONEINFO* add_ready(const DSINFO& d)
    {
        int index = -1;
        list->AddOrUpdateDevice(d, index);
        _DSONEINFO* r = list->Record(index);
        // Its Attach and SetCallback jobs: wait for a job posted after them.
        _CMDOBJ* marker = list->PostRecordCommand(r, CMD_StopMonitor, 0, 0, false);
        EXPECT_TRUE(fake::wait_for([&] { return marker->is_done(); }));
        marker->release();
        return r;
    }
    int32_t run(_DSONEINFO* r, uint32_t code, uint32_t argument = 0)
    {
        _CMDOBJ* job = list->PostRecordCommand(r, code, argument, 1, false);
        EXPECT_TRUE(fake::wait_for([&] { return job->is_done(); }, 30000));
        const int32_t result = job->result.load();
        job->release();
        return result;
    }
    std::vector<fakeunit::LoggedDatagram> requests_to(int n)
    {
        std::vector<fakeunit::LoggedDatagram> out;
        for (auto& d : units.log())
            if (d.unit == n) out.push_back(d);
        return out;
    }
    std::vector<std::string> view_column(int sub)
    {
        std::vector<std::string> out;
        for (int i = 0; i < view->Items()->Count(); ++i) out.push_back(view->Items()->Item(i)->SubItems()->Strings(sub));
        return out;
    }
    // Answers the address dialog with `text`.
    void answer_address(const std::string& text)
    {
        SetModalHook([text](TForm* form) {
            if (auto* dialog = dynamic_cast<Taddip_form*>(form)) {
                dialog->m_newip->SetText(text);
                dialog->m_btn_ok->Click();
            }
        });
    }

    // Unit n (first generation, password "secret") ready and logged in; the log is
    // cleared behind the login.
    _DSONEINFO* logged_in(int n, const std::string& settings = "")
    {
        units.enable(n, std::string(kModel1) + " password=secret " + settings);
        _DSONEINFO* r = add_ready(addressed(n));
        const std::string password = "secret";
        _CMDOBJ* job = list->PostRecordCommand(r, CMD_Login, 0, 0, false, &password);
        EXPECT_TRUE(fake::wait_for([&] { return job->is_done(); }, 30000));
        EXPECT_EQ(job->result.load(), 1);
        job->release();
        units.clear_log();
        return r;
    }
    // The session requests unit n received, in order.
    std::vector<std::vector<uint8_t>> session_requests(int n)
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& d : requests_to(n))
            if (d.port == 4900) out.push_back(d.data);
        return out;
    }

    struct Msg {
        int id;
        uint32_t value;
    };
    fakeunit::Client units;
    std::unique_ptr<TDsList> list;
    std::vector<Msg> messages;
    std::vector<std::string> boxes;
    TForm* host = nullptr;
    TListView* view = nullptr;
};

TEST_F(Lan, BroadcastListsTheUnitsOfKnownModelsAndLogsTheCount)
{
    units.enable(1, kModel1);
    units.enable(2, kModel2);
    units.enable(3, "gen=1 apid=0x01020304 hwid=0x0A0B");  // a model the administrator does not know
    std::vector<std::vector<std::string>> rows;
    SetModalHook([&](TForm* form) {
        auto* search = dynamic_cast<Tenum_form*>(form);
        if (!search) return;
        EXPECT_TRUE(fake::wait_for([&] { return search->m_enum_list->Items()->Count() == 2; }));
        for (int i = 0; i < search->m_enum_list->Items()->Count(); ++i) {
            TListItem* item = search->m_enum_list->Items()->Item(i);
            rows.push_back({item->Caption(), item->SubItems()->Strings(0), item->SubItems()->Strings(2)});
        }
        EXPECT_EQ(search->m_enum_msg->Caption().rfind("Found 2 Tavrex(s), remain timeout = ", 0), 0u)
            << search->m_enum_msg->Caption();
    });
    broadcast_search(host, *list, view);
    ASSERT_EQ(rows.size(), 2u);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a[2] < b[2]; });
    std::vector<std::string> numbers = {rows[0][0], rows[1][0]};
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rows[0][1], "QL-SD-2E-1SER");
    EXPECT_EQ(rows[0][2], fakeunit::unit_ip_text(1));
    EXPECT_EQ(rows[1][1], "QL-SD-2E-2SER");
    EXPECT_EQ(rows[1][2], fakeunit::unit_ip_text(2));

    bool logged = false;
    for (const Msg& m : messages) {
        logged |= m.id == 1003 && m.value == 2;
        EXPECT_NE(m.id, 1018) << "the follow-up reads succeed";
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(list->device_list.size(), 2u);
    // The follow-up batch read each unit's firmware information and name into its record.
    for (int32_t index : list->device_list) {
        _DSONEINFO* r = list->Record(index);
        const std::string name(r->cfg.name, strnlen(r->cfg.name, sizeof r->cfg.name));
        EXPECT_TRUE(name == "unit-1" || name == "unit-2") << name;
        EXPECT_NE(r->cfg.firmware.serial_number, 0u);
    }
    EXPECT_EQ(view->Items()->Count(), 2);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Lan, StopEndsTheSearchSoonAndKeepsWhatWasFound)
{
    dsc_SetSearchOpt(300, 30);  // on its own the search would go on for some 9 s
    units.enable(1, kModel1);
    units.enable(2, kModel2);
    DWORD stopped = 0, closed = 0;
    SetModalHook([&](TForm* form) {
        auto* search = dynamic_cast<Tenum_form*>(form);
        if (!search) return;
        EXPECT_TRUE(fake::wait_for([&] { return search->m_enum_list->Items()->Count() == 2; }));
        stopped = GetTickCount();
        search->m_stop_enum->Click();
        auto own = search->OnClose;
        search->OnClose = [&closed, own](TObject* sender, TCloseAction& action) {
            closed = GetTickCount();
            own(sender, action);
        };
    });
    broadcast_search(host, *list, view);
    ASSERT_NE(closed, 0u);
    EXPECT_LT(closed - stopped, 2000u);
    EXPECT_EQ(list->device_list.size(), 2u);
    EXPECT_EQ(view->Items()->Count(), 2);
}

// The close box of "Searching" acts as Stop: the dialog stays until its search thread has
// ended, and what was found is kept. Escape does nothing (no Cancel button).
TEST_F(Lan, ClosingSearchingStopsTheSearchAndWaitsForItsThread)
{
    dsc_SetSearchOpt(300, 30);  // on its own the search would go on for some 9 s
    units.enable(1, kModel1);
    SetModalHook([&](TForm* form) {
        auto* search = dynamic_cast<Tenum_form*>(form);
        if (!search) return;
        EXPECT_TRUE(fake::wait_for([&] { return search->m_enum_list->Items()->Count() == 1; }));
        PostMessageA(search->m_enum_list->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        Application->ProcessMessages();
        EXPECT_EQ(search->ModalResult(), mrNone) << "Escape";
        PostMessageA(search->Handle(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(run_search_dialog(host, *list, 0xFFFFFFFF, false), 1);
    EXPECT_TRUE(list->SearchFinished()) << "the search thread outlived its dialog";
    EXPECT_EQ(list->GetSearchResult(0).contact_ip, fakeunit::unit_ip(1));
}

// A search started while an earlier one still runs stops that one first: the new search
// gets only its own finds.
TEST_F(Lan, ANewSearchStartsCleanWhileAnOldOneStillRuns)
{
    dsc_SetSearchOpt(300, 30);
    units.enable(1, kModel1);
    list->StartSearch(0xFFFFFFFF, false);
    ASSERT_TRUE(fake::wait_for([&] { return list->SearchResultCount() == 1; }));
    dsc_SetSearchOpt(300, 2);  // read by the next search only
    units.enable(2, kModel2);  // only the old broadcast would find it
    units.enable(3, kModel1);
    list->StartSearch(fakeunit::unit_ip(3), false);
    ASSERT_TRUE(fake::wait_for([&] { return list->SearchFinished(); }, 30000));
    ASSERT_EQ(list->SearchResultCount(), 1);
    EXPECT_EQ(list->GetSearchResult(0).contact_ip, fakeunit::unit_ip(3));
}

// The search and batch dialogs open centred on the screen, and the address dialog's edit
// is the window under its own rectangle (drawn and reachable, not covered by its group).
// The innermost visible window of `top` at a screen point, walking down its children: what a
// click there would reach were no other program's window in front.
HWND child_window_at(HWND top, POINT screen)
{
    HWND at = top;
    for (;;) {
        POINT p = screen;
        ScreenToClient(at, &p);
        HWND child = ChildWindowFromPointEx(at, p, CWP_SKIPINVISIBLE);
        if (!child || child == at) return at;
        at = child;
    }
}

TEST_F(Lan, SearchAndBatchDialogsOpenCentred)
{
    const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    std::vector<std::string> seen;
    SetModalHook([&](TForm* form) {
        seen.push_back(form->ClassName());
        RECT r;
        GetWindowRect(form->Handle(), &r);
        EXPECT_LE(std::abs((r.left + r.right) / 2 - cx), 2) << form->ClassName();
        EXPECT_LE(std::abs((r.top + r.bottom) / 2 - cy), 2) << form->ClassName();
        if (auto* address = dynamic_cast<Taddip_form*>(form)) {
            GetWindowRect(address->m_newip->Handle(), &r);
            const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            // Within the dialog's own windows: another test's window on the shared display
            // may lie over the screen's middle.
            EXPECT_EQ(child_window_at(form->Handle(), middle), address->m_newip->Handle());
            EXPECT_EQ(GetFocus(), address->m_newip->Handle());
            address->m_btn_cancel->Click();
        } else if (!dynamic_cast<Tm_load_stat*>(form)) {
            PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
        }
    });
    Taddip_form(host).ShowModal();
    run_search_dialog(host, *list, fakeunit::unit_ip(9), false);
    Tm_load_stat(host, list.get(), 1).ShowModal();  // empty: over at once
    Tm_status_form(host, list.get()).ShowModal();
    EXPECT_EQ(seen, (std::vector<std::string>{"Taddip_form", "Tenum_form", "Tm_load_stat", "Tm_status_form"}));
}

TEST_F(Lan, TwoRowsWithOneAddressWarnOnce)
{
    const std::string shared = "form=long contact=" + fakeunit::unit_ip_text(1);
    units.enable(1, kModel1);
    units.enable(2, std::string(kModel1) + " " + shared);
    units.enable(3, std::string(kModel2) + " " + shared);
    broadcast_search(host, *list, view);
    EXPECT_EQ(list->device_list.size(), 3u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], get_error_text(231));
    const std::vector<std::string> ips(3, fakeunit::unit_ip_text(1));
    EXPECT_EQ(view_column(2), ips);
}

TEST_F(Lan, DirectedSearchUsesTheCheckedAddressAndBroadcastKeepsFixedRows)
{
    units.enable(3, kModel1);
    // Leading zeros: the address checked is the one searched (not an octal reading).
    answer_address("010.077.001.003");  // unit 3 is 10.77.1.3
    directed_search(host, *list, view);
    ASSERT_EQ(list->device_list.size(), 1u) << (boxes.empty() ? "" : boxes[0]);
    EXPECT_EQ(view_column(2), (std::vector<std::string>{fakeunit::unit_ip_text(3)}));
    EXPECT_EQ(view_column(4), (std::vector<std::string>{"Fixed"}));
    EXPECT_TRUE(boxes.empty());
    bool counted = false;
    for (const Msg& m : messages) counted |= m.id == 1003;
    EXPECT_FALSE(counted);

    // A broadcast that does not find it keeps its row.
    units.disable(3);
    units.enable(1, kModel1);
    broadcast_search(host, *list, view);
    auto ips = view_column(2);
    std::sort(ips.begin(), ips.end());
    EXPECT_EQ(ips, (std::vector<std::string>{fakeunit::unit_ip_text(1), fakeunit::unit_ip_text(3)}));
    for (int i = 0; i < view->Items()->Count(); ++i) {
        const bool fixed = view->Items()->Item(i)->SubItems()->Strings(2) == fakeunit::unit_ip_text(3);
        EXPECT_EQ(view->Items()->Item(i)->SubItems()->Strings(4), fixed ? "Fixed" : "");
    }
    // Found by a broadcast, it loses the mark, and keeps its row.
    const int row_of_3 = list->device_list[0];
    units.enable(3, kModel1);
    broadcast_search(host, *list, view);
    EXPECT_EQ(list->device_list.size(), 2u);
    EXPECT_NE(std::find(list->device_list.begin(), list->device_list.end(), row_of_3), list->device_list.end());
    EXPECT_EQ(view_column(4), (std::vector<std::string>{"", ""}));
}

TEST_F(Lan, DirectedSearchThatFindsNothingSays226AndChangesNothing)
{
    answer_address("10.77.1.9");  // no unit answers there
    directed_search(host, *list, view);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], get_error_text(226));
    EXPECT_TRUE(list->device_list.empty());
    // An invalid address is refused in the dialog, which stays open.
    SetModalHook([](TForm* form) {
        auto* dialog = dynamic_cast<Taddip_form*>(form);
        if (!dialog) return;
        dialog->m_newip->SetText("10.77.0.255");
        dialog->m_btn_ok->Click();
        EXPECT_EQ(dialog->ModalResult(), mrNone);
        dialog->m_btn_cancel->Click();
    });
    boxes.clear();
    directed_search(host, *list, view);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(204)}));
}

TEST_F(Lan, AUnitAddedByAddressIsAttachedByItsFirstJobAndLearnsItsMacOnTheNext)
{
    units.enable(4, kModel2);
    _DSONEINFO* r = add_ready(addressed(4));
    EXPECT_TRUE(r->has(DSF_ATTACHED));
    EXPECT_TRUE(r->has(DSF_IDENTITY_STALE));
    EXPECT_TRUE(requests_to(4).empty());  // housekeeping sends nothing
    EXPECT_EQ(r->online.load(), 0);       // and says nothing about liveness
    const uint8_t zero[6] = {};
    EXPECT_EQ(std::memcmp(r->get_identity().mac, zero, 6), 0);

    EXPECT_EQ(run(r, CMD_GetKernelInfo), 1);
    uint8_t mac[6];
    fakeunit::unit_mac(4, mac);
    EXPECT_EQ(std::memcmp(r->get_identity().mac, mac, 6), 0);
    EXPECT_EQ(ntohs(r->get_identity().HWID), 0x529A);
    EXPECT_FALSE(r->has(DSF_IDENTITY_STALE));
    EXPECT_EQ(requests_to(4).size(), 2u);  // the identity refresh, then the read itself
    EXPECT_NE(r->cfg.firmware.serial_number, 0u);
    EXPECT_EQ(r->online.load(), 1);
}

TEST_F(Lan, ExtendedOnlyReadsOfAPlainUnitSendNothing)
{
    units.enable(6, kModel1);
    _DSONEINFO* r = add_ready(addressed(6));
    EXPECT_EQ(run(r, CMD_GetName), 1);  // the identity refresh
    units.clear_log();
    r->online.store(0);
    for (uint32_t code : {CMD_GetRTelnet, CMD_GetSysUpTime, CMD_GetLCMResetProtect}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(run(r, code), 1);
    }
    EXPECT_TRUE(requests_to(6).empty());
    EXPECT_EQ(r->online.load(), 0);
}

TEST_F(Lan, ADeadUnitIsNotMadeAliveByHousekeepingAndGoesOfflineOnATimeout)
{
    units.enable(7, "silent=1");
    _DSONEINFO* r = add_ready(addressed(7));
    EXPECT_EQ(r->online.load(), 0);
    ASSERT_EQ(dsc_LibSetTimeout(r->slot, 200, 1), 1);
    r->online.store(1);
    EXPECT_EQ(run(r, CMD_GetName), DSC_ERR_TIMEOUT);
    EXPECT_EQ(r->online.load(), 0);
    EXPECT_TRUE(r->has(DSF_IDENTITY_STALE));  // the next job tries again
    EXPECT_EQ(run(r, CMD_Detach), 1);
    EXPECT_FALSE(r->has(DSF_ATTACHED));
}

TEST_F(Lan, TwoRecordsWithOneAddressNeverTalkToItAtOnce)
{
    units.enable(5, "silent=1");
    DSINFO first = addressed(5), second = addressed(5);
    fakeunit::unit_mac(5, first.mac);
    std::memcpy(second.mac, first.mac, 6);
    second.mac[5] ^= 0x55;
    _DSONEINFO* a = add_ready(first);
    _DSONEINFO* b = add_ready(second);
    ASSERT_NE(a, b);
    for (_DSONEINFO* r : {a, b}) {
        ASSERT_EQ(dsc_LibSetTimeout(r->slot, 250, 2), 1);
        r->set(DSF_IDENTITY_STALE);  // every job asks the unit first
    }
    units.clear_log();
    std::vector<_CMDOBJ*> jobs;
    for (int i = 0; i < 3; ++i)
        for (_DSONEINFO* r : {a, b}) jobs.push_back(list->PostRecordCommand(r, CMD_GetName, uint32_t(i), 1, false));
    ASSERT_TRUE(fake::wait_for([&] {
        return std::all_of(jobs.begin(), jobs.end(), [](_CMDOBJ* j) { return j->is_done(); });
    }));
    const auto sent = requests_to(5);
    ASSERT_EQ(sent.size(), 12u);  // 6 jobs x 2 tries
    // One exchange at a time: pairs from one socket, and a full time-out between any two.
    for (size_t i = 0; i + 1 < sent.size(); i += 2) EXPECT_EQ(sent[i].source_port, sent[i + 1].source_port);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].t_ms - sent[i - 1].t_ms, 200) << i;
    for (_CMDOBJ* j : jobs) {
        EXPECT_EQ(j->result.load(), DSC_ERR_TIMEOUT);
        j->release();
    }
}

TEST_F(Lan, AUnitFoundAtANewAddressKeepsItsRecordAndRow)
{
    units.enable(8, kModel1);
    DSINFO d = addressed(8);
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x527A);
    fakeunit::unit_mac(8, d.mac);
    _DSONEINFO* r = add_ready(d);
    list->device_list.push_back(0);
    const int old_slot = r->slot;
    (void)old_slot;

    DSINFO moved = d;
    moved.contact_ip = moved.reported_ip = fakeunit::unit_ip(9);
    list->AddSearchResults(&moved, 1);
    EXPECT_EQ(list->RecordCount(), 1);
    EXPECT_EQ(list->MergeSearchResults(0), 1);
    EXPECT_EQ(list->device_list[0], 0);
    // Detached and attached anew with the new address.
    _CMDOBJ* marker = list->PostRecordCommand(r, CMD_StopMonitor, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return marker->is_done(); }));
    marker->release();
    EXPECT_TRUE(r->has(DSF_ATTACHED));
    EXPECT_EQ(r->get_identity().contact_ip, fakeunit::unit_ip(9));
    units.enable(9, kModel1);
    r->set(DSF_IDENTITY_STALE);
    // The slot talks to the new address; unit 9 answers with its own MAC, which is refused.
    EXPECT_EQ(run(r, CMD_GetName), DSC_ERR_FAIL);
    EXPECT_EQ(requests_to(9).size(), 1u);
}

TEST_F(Lan, AttachTakesANewAddressAndAPasswordFromItsOwnCopies)
{
    _DSONEINFO* r = add_ready(addressed(10));
    const struct {
        const char* password;
        bool is_protected;
    } table[] = {{"secret", true}, {"", false}, {"a-password-longer-than-15", true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.password);
        EXPECT_EQ(run(r, CMD_Detach), 1);
        r->clear(DSF_UNLOCKED);
        auto text = std::make_unique<std::string>(row.password);
        _CMDOBJ* job = list->PostRecordCommand(r, CMD_Attach, fakeunit::unit_ip(11), 0, false, text.get());
        text.reset();  // the job keeps its own copy
        ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }));
        EXPECT_EQ(job->result.load(), 1);
        job->release();
        EXPECT_TRUE(r->has(DSF_ATTACHED));
        EXPECT_EQ(r->get_identity().contact_ip, fakeunit::unit_ip(11));
        EXPECT_EQ(std::string(r->password), std::string(row.password).substr(0, 15));
        EXPECT_EQ((r->cfg.firmware.flags & KERNEL_PROTECTED) != 0, row.is_protected);
        EXPECT_EQ(r->has(DSF_UNLOCKED), row.is_protected);
    }
    // Already attached: nothing changes.
    const std::string other = "other";
    _CMDOBJ* job = list->PostRecordCommand(r, CMD_Attach, fakeunit::unit_ip(12), 0, false, &other);
    ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }));
    EXPECT_EQ(job->result.load(), 1);
    job->release();
    EXPECT_EQ(r->get_identity().contact_ip, fakeunit::unit_ip(11));
}

TEST_F(Lan, LoginKeepsTheFlagsAndThePasswordAndLogoutAlwaysClearsTheSession)
{
    units.enable(13, std::string(kModel1) + " password=secret");
    _DSONEINFO* r = add_ready(addressed(13));
    auto login = [&](const char* text) {
        const std::string copy = text ? text : "";
        _CMDOBJ* job = list->PostRecordCommand(r, CMD_Login, 0, 0, false, text ? &copy : nullptr);
        EXPECT_TRUE(fake::wait_for([&] { return job->is_done(); }, 30000));
        const int32_t result = job->result.load();
        job->release();
        return result;
    };
    const struct {
        const char* step;
        const char* text;  // null: the stored password
        bool ok, logged_in, login_failed, unlocked;
        const char* stored;
    } table[] = {
        {"wrong password", "wrong", false, false, true, false, ""},
        {"right password", "secret", true, true, false, true, "secret"},
        {"already logged in", "wrong", true, true, false, true, "secret"},
        {"logout", nullptr, true, false, false, true, "secret"},
        {"stored password", nullptr, true, true, false, true, "secret"},
        {"logout", nullptr, true, false, false, true, "secret"},
        {"password changed on the unit", nullptr, false, false, true, false, "secret"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.step);
        if (std::string(row.step) == "password changed on the unit") units.set(13, "password=changed");
        const int32_t result = std::string(row.step) == "logout" ? run(r, CMD_Logout) : login(row.text);
        EXPECT_EQ(result == 1, row.ok) << result;
        EXPECT_EQ(r->has(DSF_LOGGED_IN), row.logged_in);
        EXPECT_EQ(r->has(DSF_LOGIN_FAILED), row.login_failed);
        EXPECT_EQ(r->has(DSF_UNLOCKED), row.unlocked);
        EXPECT_EQ(std::string(r->password), row.stored);
    }
    EXPECT_NE(r->cfg.firmware.flags & KERNEL_PROTECTED, 0);

    // Logout clears the session flags even when the unit does not answer.
    units.enable(7, "silent=1");
    _DSONEINFO* dead = add_ready(addressed(7));
    ASSERT_EQ(dsc_LibSetTimeout(dead->slot, 200, 1), 1);
    dead->set(DSF_LOGGED_IN | DSF_LOGIN_FAILED);
    dead->clear(DSF_IDENTITY_STALE);
    run(dead, CMD_Logout);
    EXPECT_FALSE(dead->has(DSF_LOGGED_IN));
    EXPECT_FALSE(dead->has(DSF_LOGIN_FAILED));
}

TEST_F(Lan, ClosingWithAPeerThatNeverAnswersEndsWithinTheBound)
{
    units.enable(7, "silent=1");
    _DSONEINFO* r = add_ready(addressed(7));
    for (int i = 0; i < 4; ++i) list->PostRecordCommand(r, CMD_GetName, uint32_t(i), 1, true);
    list->PostRecordCommand(r, CMD_Logout, 0, 0, true);
    list->PostRecordCommand(r, CMD_Detach, 0, 0, true);
    ASSERT_TRUE(fake::wait_for([&] { return !requests_to(7).empty(); }));
    const DWORD start = GetTickCount();
    list->Shutdown();
    list->DetachAll();
    EXPECT_LE(GetTickCount() - start, 5100u + 5000u + 1000u);
}

// Set jobs take their values from the job template: the port's entry (the first for all
// ports), the baud rate as its index in the baud table, the new address from the argument
// or the template.
TEST_F(Lan, SetJobsSendTheTemplatesValues)
{
    _DSONEINFO* r = logged_in(14);
    _DSONEINFO& t = list->job_template;
    const struct {
        const char* what;
        uint32_t code, argument;
        std::function<void()> fill;
        std::vector<uint8_t> request;  // [code, 1, length BE, payload]
    } cases[] = {
        {"921600 as index 19", CMD_SetSerialIOCtl, 2, [&] { t.cfg.serial[1] = SERIALIOCTL{921600, 3, 1, {}}; },
         {0x31, 1, 0, 4, 2, 19, 3, 1}},
        {"a rate not in the table as 18", CMD_SetSerialIOCtl, 3, [&] { t.cfg.serial[2] = SERIALIOCTL{12345, 0x13, 0, {}}; },
         {0x31, 1, 0, 4, 3, 18, 0x13, 0}},
        {"all ports take the first entry", CMD_SetSerialIOCtl, 0, [&] { t.cfg.serial[0] = SERIALIOCTL{9600, 3, 2, {}}; },
         {0x31, 1, 0, 4, 0, 12, 3, 2}},
        {"FIFO", CMD_SetSerialFIFO, 5, [&] { t.cfg.fifo[4] = 1; }, {0x32, 1, 0, 2, 5, 1}},
        {"interface", CMD_SetSerialInterface, 1, [&] { t.cfg.interface_type[0] = 2; }, {0x34, 1, 0, 2, 1, 2}},
        {"address from the argument", CMD_SetIP, inet_addr("10.77.9.9"), [] {},
         {0x21, 1, 0, 6, 10, 77, 9, 9, 255, 0}},
        {"address from the template", CMD_SetIP, 0, [&] { t.identity.contact_ip = inet_addr("10.77.9.8"); },
         {0x21, 1, 0, 6, 10, 77, 9, 8, 255, 0}},
        {"netmask entry 0", CMD_SetNetmask, 0, [&] { t.cfg.netmask[0] = inet_addr("255.255.0.0"); },
         {0x22, 1, 0, 6, 255, 255, 0, 0, 255, 0}},
        {"reset protection", CMD_SetLCMResetProtect, 0, [&] { t.cfg.reset_protection = 1; }, {0x56, 1, 0, 4, 1, 0, 0, 0}},
        {"clear log", CMD_ClearLog, 0, [] {}, {0x54, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        units.clear_log();
        c.fill();
        EXPECT_EQ(run(r, c.code, c.argument), 1);
        const auto sent = session_requests(14);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_GE(sent[0].size(), c.request.size());
        EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + long(c.request.size())), c.request);
    }
}

// A port beyond the last one, or all ports where one port is needed, is refused before
// anything is sent, and says nothing about the unit's liveness.
TEST_F(Lan, PerPortJobsOutsideThePortsSendNothing)
{
    _DSONEINFO* r = logged_in(15);
    r->online.store(0);
    const struct {
        uint32_t code, argument;
    } cases[] = {{CMD_SetSerialIOCtl, 17}, {CMD_GetSerialIOCtl, 17}, {CMD_GetSerialDataCount, 99},
                 {CMD_GetTCPClientMode, 0}, {CMD_SetTCPCliMode, 0}, {CMD_GetPPPConfig_Ex, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(r, c.code, c.argument), DSC_ERR_BADARG);
    }
    EXPECT_TRUE(requests_to(15).empty());
    EXPECT_EQ(r->online.load(), 0);
}

// Reads land in their areas of the record; a port read leaves the other ports' entries.
TEST_F(Lan, ReadsFillTheirAreasOfTheRecord)
{
    _DSONEINFO* r = logged_in(16);
    std::memset(r->cfg.ppp_config_ex, 0x5a, sizeof r->cfg.ppp_config_ex);
    auto text = [](const char* field, size_t n) { return std::string(field, strnlen(field, n)); };
    const struct {
        const char* what;
        uint32_t code, argument;
        std::function<void()> check;
    } cases[] = {
        {"name", CMD_GetName, 0, [&] { EXPECT_EQ(text(r->cfg.name, 40), "unit-16"); }},
        {"time server", CMD_GetTimeServer, 0, [&] { EXPECT_EQ(text(r->cfg.time_server, 40), "time.test"); }},
        {"time zone", CMD_GetTimeZone, 0, [&] { EXPECT_EQ(r->cfg.time_zone_index, 17); }},
        {"mail account", CMD_RetriveMailAcount, 0,
         [&] {
             EXPECT_EQ(text(r->cfg.mail_user, 16), "unit-user");
             EXPECT_EQ(text(r->cfg.mail_password, 16), "unit-mail");
         }},
        {"PPP settings of port 2", CMD_GetPPPConfig_Ex, 2,
         [&] {
             EXPECT_EQ(r->cfg.ppp_config_ex[1].tcpip_compression, 2);
             EXPECT_EQ(text(r->cfg.ppp_config_ex[1].modem_init, 16), "init2");
             EXPECT_EQ(r->cfg.ppp_config_ex[0].tcpip_compression, 0x5a);
             EXPECT_EQ(r->cfg.ppp_config_ex[2].tcpip_compression, 0x5a);
         }},
        {"PPP users", CMD_GetPPPAuthTable_Ex, 0,
         [&] {
             EXPECT_EQ(r->cfg.ppp_user_count, 2);
             EXPECT_EQ(text(r->cfg.ppp_users.entry[0].user, 16), "user1");
             EXPECT_EQ(text(r->cfg.ppp_users.entry[1].password, 16), "pass2");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(r, c.code, c.argument), 1);
        c.check();
    }
    // The firmware information of a unit without password protection forgets the password.
    ASSERT_EQ(run(r, CMD_GetKernelInfo), 1);
    ASSERT_EQ(r->cfg.firmware.flags & KERNEL_PROTECTED, 0);
    EXPECT_FALSE(r->has(DSF_UNLOCKED));
    EXPECT_EQ(std::string(r->password), "");
}

// A unit with capability 0x100 is asked for the settings only it has.
TEST_F(Lan, ExtendedOnlyReadsOfACapableUnitAskIt)
{
    units.enable(17, kModel1);
    _DSONEINFO* r = add_ready(addressed(17));
    EXPECT_EQ(run(r, CMD_GetName), 1);  // the identity refresh
    r->cfg.firmware.capability = CAP_EXTENDED;
    for (uint32_t code : {CMD_GetRTelnet, CMD_GetSysUpTime, CMD_GetLCMResetProtect}) {
        SCOPED_TRACE(code);
        units.clear_log();
        r->online.store(0);
        EXPECT_EQ(run(r, code, 1), 1);
        EXPECT_EQ(requests_to(17).size(), 1u);
        EXPECT_EQ(r->online.load(), 1);
    }
    EXPECT_NE(r->cfg.up_time, 0u);
}

// After a successful SaveAndRestart the unit gets nothing for the restart wait, while
// the user-interface thread keeps its 100 ms timer going.
TEST_F(Lan, ARestartingUnitGetsNoRequestWhileTheUserInterfaceKeepsItsPace)
{
    _DSONEINFO* r = logged_in(18);
    std::vector<DWORD> ticks;
    TTimer timer(host);
    timer.SetInterval(100);
    timer.OnTimer = [&](TObject*) { ticks.push_back(GetTickCount()); };
    _CMDOBJ* restart = list->PostRecordCommand(r, CMD_SaveAndRestart, 0, 0, false);
    _CMDOBJ* next = list->PostRecordCommand(r, CMD_GetName, 0, 1, false);
    ASSERT_TRUE(fake::wait_for([&] { return next->is_done(); }, 30000));
    timer.SetEnabled(false);
    EXPECT_EQ(restart->result.load(), 1);
    EXPECT_EQ(next->result.load(), 1);
    restart->release();
    next->release();

    long long restart_at = -1, next_at = -1;
    for (const auto& d : requests_to(18)) {
        if (d.port == 4900 && !d.data.empty() && d.data[0] == 2) restart_at = d.t_ms;
        if (d.port != 4900 && restart_at >= 0 && next_at < 0) next_at = d.t_ms;
    }
    ASSERT_GE(restart_at, 0);
    ASSERT_GE(next_at, 0);
    EXPECT_GE(next_at - restart_at, Tdsthread::kRestartWaitMs - 10);

    ASSERT_GE(ticks.size(), 20u);
    DWORD worst = 0;
    for (size_t i = 1; i < ticks.size(); ++i) worst = std::max(worst, ticks[i] - ticks[i - 1]);
    EXPECT_LT(worst, 1000u) << "the user-interface thread did not wait for the unit";
}

// The event log comes into the record's event buffer; the count covers what the buffer
// holds even when the unit announces more. Without a buffer nothing is asked.
TEST_F(Lan, RecvLogFillsTheEventBuffer)
{
    _DSONEINFO* r = logged_in(19);
    EXPECT_EQ(run(r, CMD_RecvLog), DSC_ERR_BADARG);
    EXPECT_TRUE(requests_to(19).empty());
    r->event_buffer.reset(new uint8_t[EVENT_BUFFER_SIZE]());
    const struct {
        int announced;
        int32_t events;
    } cases[] = {{200, 3}, {64, 1}, {70000, EVENT_BUFFER_SIZE / 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        units.set(19, "download=" + std::to_string(c.announced));
        r->event_count = -1;
        EXPECT_EQ(run(r, CMD_RecvLog), 1);
        EXPECT_EQ(r->event_count, c.events);
        for (int i : {0, 1, 63, std::min(c.announced, int(EVENT_BUFFER_SIZE)) - 1}) {
            EXPECT_EQ(r->event_buffer[size_t(i)], uint8_t(7 * i + 3)) << i;
        }
    }
}

// The Log Management unit may change, or the program close, while its log still comes
// down: the download keeps its buffer until the job has ended, and its count does not land
// on a record whose buffer was released.
TEST_F(Lan, ReleasingTheLogDeviceDuringADownloadLeavesItsBufferToTheJob)
{
    _DSONEINFO* r = logged_in(21);
    list->SetLogDevice(r->get_identity());
    ASSERT_EQ(list->Record(list->log_device_list.front()), r);
    units.set(21, "download=65536 download_send=1024 download_ms=1500");
    _CMDOBJ* job = list->PostRecordCommand(r, CMD_RecvLog, 0, 0, false);
    ASSERT_TRUE(fake::wait_for([&] { return units.command("info 21").at(0).find("downloads=1") != std::string::npos; }));
    list->ReleaseLogDevice();
    // Fresh blocks of the buffer's size take whatever memory has just been freed.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.emplace_back(new uint8_t[EVENT_BUFFER_SIZE]);
        std::memset(blocks.back().get(), 0xEE, EVENT_BUFFER_SIZE);
    }
    ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }, 30000));
    EXPECT_EQ(job->result.load(), 1);
    job->release();
    for (const auto& block : blocks)
        EXPECT_TRUE(std::all_of(block.get(), block.get() + EVENT_BUFFER_SIZE, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(r->event_buffer, nullptr);
    EXPECT_EQ(r->event_count, 0);
}

// File transfers go out with the file name the job owns and wait as long as their time-out.
TEST_F(Lan, FileUploadsSendTheJobsFileAndWaitTheirTimeOut)
{
    _DSONEINFO* r = logged_in(20);
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string file = std::string(dir) + "exec_upload.bin";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 3000; ++i) std::fputc(i & 0xFF, f);
        std::fclose(f);
    }
    r->upgrade_timeout = 5000;
    r->file_upgrade_timeout = 5000;
    int uploads = 0;
    for (uint32_t code : {uint32_t(CMD_UpgradeFile), uint32_t(CMD_UpgradeFile_Ex)}) {
        SCOPED_TRACE(code);
        _CMDOBJ* job = list->PostRecordCommand(r, code, 0, 0, false, &file);
        ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }, 60000));
        EXPECT_EQ(job->result.load(), 1);
        job->release();
        ++uploads;
        const std::string info = units.command("info 20").at(0);
        EXPECT_NE(info.find("uploads=" + std::to_string(uploads)), std::string::npos) << info;
        EXPECT_NE(info.find("up_bytes=3000"), std::string::npos) << info;
    }
    // Without a file name the library refuses the job.
    EXPECT_EQ(run(r, CMD_UpgradeFile), DSC_ERR_BADARG);

    // The unit writes its flash for 3 s: the file upload's own time-out (2 s) is too
    // short, the extended upload waits for the sum of both time-outs (4 s).
    units.set(20, "flash_ms=3000");
    r->upgrade_timeout = 2000;
    r->file_upgrade_timeout = 2000;
    const struct {
        uint32_t code;
        int32_t result;
    } waits[] = {{CMD_UpgradeFile, DSC_ERR_TIMEOUT}, {CMD_UpgradeFile_Ex, 1}};
    for (const auto& w : waits) {
        SCOPED_TRACE(w.code);
        _CMDOBJ* job = list->PostRecordCommand(r, w.code, 0, 0, false, &file);
        ASSERT_TRUE(fake::wait_for([&] { return job->is_done(); }, 60000));
        EXPECT_EQ(job->result.load(), w.result);
        job->release();
        if (w.result != 1) {  // the failed transfer ended the session: a new one
            run(r, CMD_Logout);
            EXPECT_EQ(run(r, CMD_Login), 1);
        }
    }
    std::remove(file.c_str());
}

}  // namespace
