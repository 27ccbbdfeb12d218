// Configure: its read and write lists (recorded), its checks, and the whole action with
// the stand-in executor and a stand-in for the Configuration dialog.
#include "fake_executor.h"

#include <batch_dialogs.h>
#include <configure.h>
#include <search.h>
#include <text_store.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

struct Job {
    int index;
    uint32_t code;
    uint32_t selector;
    uint32_t argument;
    // Holds the job's text, if any. std::nullopt means no text was passed, which is not the same
    // as an empty one.
    std::optional<std::string> text;
};

// Records, in order, what the queue functions hand to a ConfigJobSink. Nothing is run, so the
// lists can be checked exactly.
class Recorder : public ConfigJobSink {
public:
    void add_device_group(int index) override { groups.push_back(index); }
    void add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, const std::string* text) override
    {
        // A null text pointer becomes std::nullopt. Any other pointer is copied, so an empty
        // string stays an empty string.
        jobs.push_back({index, code, selector, argument, text ? std::optional<std::string>(*text) : std::nullopt});
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const Job& j : jobs) out.push_back(j.code);
        return out;
    }
    // The jobs between the login and the closing five.
    std::vector<Job> set_jobs() const { return std::vector<Job>(jobs.begin() + 1, jobs.end() - 5); }
    std::vector<int> groups;
    std::vector<Job> jobs;
};

std::unique_ptr<_DSONEINFO> unit(int ports = 2, uint16_t capability = CAP_EXTENDED)
{
    auto r = std::make_unique<_DSONEINFO>();
    // APID and HWID are stored in network order through htonl and htons. The tests that compare
    // models set them the same way.
    r->identity.APID = htonl(0x80005201);
    r->identity.HWID = htons(0x529A);
    r->identity.contact_ip = r->identity.reported_ip = inet_addr("10.9.1.1");
    r->port_count = ports;
    r->cfg.firmware.capability = capability;
    return r;
}

// A template made from the unit, as the dialog's copy starts.
std::unique_ptr<_DSONEINFO> copy_of(_DSONEINFO& u)
{
    auto t = std::make_unique<_DSONEINFO>();
    // The copy is taken with copy_data_from, the same call whose locking is tested further down.
    t->copy_data_from(u);
    return t;
}

const uint32_t kClosing[] = {CMD_SaveAndRestart, CMD_Logout, CMD_Detach, CMD_Attach, CMD_LibSetProc};

// A two-port unit with CAP_PPP gets 38 read jobs, all in group 7 and none with a text. The two PPP
// reads are enclosed in their own Login and Logout, and the TCP client read appears once per port.
TEST(ConfigureLists, ReadListOfATwoPortPppUnit)
{
    auto u = unit(2, CAP_EXTENDED | CAP_PPP);
    Recorder rec;
    queue_read_commands(rec, 7, *u);
    const std::vector<uint32_t> expected = {
        CMD_Login, CMD_GetPPPConfig_Ex, CMD_GetPPPAuthTable_Ex, CMD_Logout, CMD_GetKernelInfo, CMD_GetName,
        CMD_GetTime, CMD_GetTimeServer, CMD_GetTimeZone, CMD_GetConsole, CMD_GetNetmask, CMD_GetGateway,
        CMD_GetIPConfig, CMD_GetDNS, CMD_GetSNMP, CMD_GetMailAlert, CMD_GetIPFilter, CMD_GetSerialIOCtl,
        CMD_GetSerialFIFO, CMD_GetSerialInterface, CMD_GetSerialPortName, CMD_GetOpMode, CMD_GetDataPacking,
        CMD_GetInactivityTime, CMD_GetTCPAliveTime, CMD_GetDriverMode, CMD_GetTCPServerMode, CMD_GetTCPClientMode,
        CMD_GetTCPClientMode, CMD_GetUDPMode, CMD_GetConnection, CMD_GetEmodem, CMD_GetRTelnet, CMD_GetAlert,
        CMD_GetPortAlert, CMD_GetIPLocation, CMD_GetSysUpTime, CMD_GetLCMResetProtect};
    EXPECT_EQ(rec.codes(), expected);
    EXPECT_EQ(rec.jobs.size(), 38u);
    EXPECT_EQ(rec.groups, std::vector<int>({7}));
    for (const Job& j : rec.jobs) {
        EXPECT_EQ(j.index, 7);
        EXPECT_FALSE(j.text);
    }
    // Index 1 is CMD_GetPPPConfig_Ex. Indexes 27 and 28 are the two CMD_GetTCPClientMode reads,
    // for port 1 and port 2. Index 34 is CMD_GetPortAlert.
    EXPECT_EQ(rec.jobs[1].selector, 1u);   // PPP settings
    EXPECT_EQ(rec.jobs[27].argument, 1u);  // TCP client, port 1
    EXPECT_EQ(rec.jobs[28].argument, 2u);
    EXPECT_EQ(rec.jobs[34].selector, 1u);  // port alerts

    // With one port and capability 0, the count is 38 − 4 − 1 = 33. The Login, the two PPP reads
    // and the Logout go, and so does one TCP client read. The list then starts at GetKernelInfo.
    auto plain = unit(1, 0);
    Recorder short_list;
    queue_read_commands(short_list, 0, *plain);
    EXPECT_EQ(short_list.jobs.front().code, uint32_t(CMD_GetKernelInfo));
    EXPECT_EQ(short_list.jobs.size(), 38u - 4 - 1);  // no PPP reads, one TCP client read
}

TEST(ConfigureLists, OnlyTheTimeGroupOfAnUnchangedUnit)
{
    auto u = unit();
    auto t = copy_of(*u);
    Recorder rec;
    // Tag 2 sends the time zone and the time even though the copy is unchanged. The write list
    // still ends with the five closing jobs.
    queue_write_commands(rec, 3, *t, {2}, *u, {});
    EXPECT_EQ(rec.codes(), std::vector<uint32_t>({CMD_Login, CMD_SetTimeZone, CMD_SetTime, CMD_SaveAndRestart,
                                                  CMD_Logout, CMD_Detach, CMD_Attach, CMD_LibSetProc}));
    const Job& attach = rec.jobs[6];
    // The address did not change, so the attach carries 0 and no text.
    EXPECT_EQ(attach.argument, 0u);
    EXPECT_FALSE(attach.text);  // no text at all, not an empty one
}

TEST(ConfigureLists, PortArraysGiveOneJobForAllPortsOrOnePerChangedPort)
{
    // Both template ports equal and differing from the unit give one job with argument 0.
    // Otherwise each changed port gets its own job with its port number. With no change there is
    // no job. For example, T = [1,2] and U = [1,3] give {2}.
    struct Case {
        uint8_t t[2], u[2];
        std::vector<uint32_t> arguments;
    } cases[] = {
        {{1, 2}, {1, 3}, {2}},     // T=[a,b], U=[a,c]
        {{2, 2}, {1, 1}, {0}},     // T=[b,b], U=[a,a]
        {{2, 3}, {1, 1}, {1, 2}},  // T=[b,c], U=[a,a]
        {{1, 1}, {1, 1}, {}},
    };
    for (const Case& c : cases) {
        auto u = unit();
        auto t = copy_of(*u);
        for (int p = 0; p < 2; ++p) {
            t->cfg.interface_type[p] = c.t[p];
            u->cfg.interface_type[p] = c.u[p];
        }
        Recorder rec;
        queue_write_commands(rec, 0, *t, {7}, *u, {});
        std::vector<uint32_t> arguments;
        for (const Job& j : rec.set_jobs()) {
            EXPECT_EQ(j.code, uint32_t(CMD_SetSerialInterface));
            arguments.push_back(j.argument);
        }
        EXPECT_EQ(arguments, c.arguments) << int(c.t[0]) << int(c.t[1]) << "/" << int(c.u[0]) << int(c.u[1]);
    }
}

TEST(ConfigureLists, NewAddressGoesIntoSetIpAndTheClosingAttach)
{
    auto u = unit();
    auto t = copy_of(*u);
    t->identity.contact_ip = inet_addr("10.9.1.77");
    Recorder rec;
    // With tags 1 and 4 and only the contact address changed, the only set job is SetIP. The
    // attach is the second-to-last job, and it also gets the new address.
    queue_write_commands(rec, 0, *t, {1, 4}, *u, {});
    ASSERT_EQ(rec.set_jobs().size(), 1u);
    EXPECT_EQ(rec.set_jobs()[0].code, uint32_t(CMD_SetIP));
    EXPECT_EQ(rec.set_jobs()[0].argument, inet_addr("10.9.1.77"));
    EXPECT_EQ(rec.jobs[rec.jobs.size() - 2].code, uint32_t(CMD_Attach));
    EXPECT_EQ(rec.jobs[rec.jobs.size() - 2].argument, inet_addr("10.9.1.77"));
}

// The tags are given as 13, 8, 1, yet the jobs come in the list's own order, with the name last.
// The data packing job carries argument 2 because only port 2's flags changed. Port 1 (op_mode 13,
// unchanged) still gets its TCP client job beside port 2's PPP pair.
TEST(ConfigureLists, TagsInListOrderAndTheModeJobsOfEveryPort)
{
    auto u = unit(2, 0);  // legacy records
    auto t = copy_of(*u);
    std::strcpy(t->cfg.name, "new name");
    t->cfg.data_packing[1].flags = 1;
    t->cfg.op_mode[0] = 13;
    t->cfg.op_mode[1] = 15;
    u->cfg.op_mode[0] = 13;
    u->cfg.op_mode[1] = 13;
    t->cfg.alert.mail = 0x10;
    Recorder rec;
    queue_write_commands(rec, 0, *t, {13, 8, 1}, *u, {});
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const Job& j : rec.set_jobs()) got.push_back({j.code, j.argument});
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {CMD_SetAlert, 0},           {CMD_SetDataPacking, 2},     {CMD_SetOPMode, 2},
        {CMD_SetTCPCliMode, 1},      {CMD_SetPPPConfig_Ex, 2},    {CMD_SetPPPAuthTable_Ex, 0},
        {CMD_SetName, 0},
    };
    EXPECT_EQ(got, expected);

    // On an extended unit the extended packing records are compared.
    auto ux = unit(2, CAP_EXTENDED);
    auto tx = copy_of(*ux);
    // On a CAP_EXTENDED unit, a change to data_packing[0] alone must produce no SetDataPacking.
    tx->cfg.data_packing[0].flags = 1;  // the plain record is not what goes out
    Recorder none;
    queue_write_commands(none, 0, *tx, {8}, *ux, {});
    for (const Job& j : none.set_jobs()) EXPECT_NE(j.code, uint32_t(CMD_SetDataPacking));
}

// Tag 16 ticked for the protection bits only does not touch the password; a typed
// password goes out and into the attach; a confirmed removal sends the empty one.
TEST(ConfigureLists, PasswordGoesOutOnlyWhenTypedFromAFileOrRemoved)
{
    auto u = unit();
    std::strcpy(u->password, "old");
    auto t = copy_of(*u);
    // The edits start empty. reset_protection = 1 makes SetLCMResetProtect appear in every case
    // below, whatever happens to the password.
    std::memset(t->password, 0, sizeof t->password);  // the dialog's empty edits
    t->cfg.reset_protection = 1;

    struct Case {
        SecretSource source;
        const char* typed;
        bool set_password;
        std::optional<std::string> attach_text;
    } cases[] = {
        {SecretSource::none, "", false, std::nullopt},
        {SecretSource::typed, "new", true, std::string("new")},
        {SecretSource::file, "filed", true, std::string("filed")},
        {SecretSource::typed, "old", false, std::nullopt},  // the unit has it already
        {SecretSource::remove, "", true, std::string()},
    };
    for (const Case& c : cases) {
        // The password buffer is cleared before each case, so a shorter typed value leaves nothing
        // behind from the one before.
        std::memset(t->password, 0, sizeof t->password);
        std::strcpy(t->password, c.typed);
        ConfigSecrets s;
        s.password = c.source;
        Recorder rec;
        queue_write_commands(rec, 0, *t, {16}, *u, s);
        std::vector<uint32_t> set;
        for (const Job& j : rec.set_jobs()) set.push_back(j.code);
        std::vector<uint32_t> expected;
        if (c.set_password) expected.push_back(CMD_SetPassword);
        expected.push_back(CMD_SetLCMResetProtect);
        EXPECT_EQ(set, expected) << c.typed;
        // The attach is the second-to-last job, since CMD_LibSetProc is last. Its text is the
        // password that was sent, an empty string for a removal, and absent otherwise.
        EXPECT_EQ(rec.jobs[rec.jobs.size() - 2].text, c.attach_text) << c.typed;
    }
}

// A read mail account goes back to the unit it came from only; a typed one to all.
TEST(ConfigureLists, MailAccountOnlyWhereItIsKnown)
{
    auto u = unit();
    auto t = copy_of(*u);
    struct Case {
        SecretSource source;
        int unit_index;
        bool account;
    } cases[] = {
        {SecretSource::none, 0, false},  {SecretSource::read, 0, true},  {SecretSource::read, 1, false},
        {SecretSource::typed, 1, true}, {SecretSource::file, 1, true},
    };
    for (const Case& c : cases) {
        ConfigSecrets s;
        s.mail_account = c.source;
        // The read account is tied to unit 0. A read source then gives a job for index 0 only,
        // while typed and file sources give one for any index.
        s.mail_account_unit = 0;
        Recorder rec;
        queue_write_commands(rec, c.unit_index, *t, {11}, *u, s);
        EXPECT_EQ(rec.set_jobs().size(), c.account ? 1u : 0u) << int(c.source) << " unit " << c.unit_index;
    }
    // With the account source left at its default, a set server still yields exactly one job,
    // CMD_SetMailAlert.
    std::strcpy(t->cfg.mail_alert.server, "mail.test");
    Recorder alert;
    queue_write_commands(alert, 0, *t, {11}, *u, {});
    ASSERT_EQ(alert.set_jobs().size(), 1u);
    EXPECT_EQ(alert.set_jobs()[0].code, uint32_t(CMD_SetMailAlert));
}

// What an imported file does not carry (the PPP user table, the Ethernet-modem record)
// comes from the template's own unit and goes to that unit only; Configure's edited
// records go to every unit. A PPP user table the operator edited goes to every unit in
// both; the Ethernet-modem record, which no dialog edits, keeps the rule.
TEST(ConfigureLists, OwnRecordsGoOnlyToTheirUnit)
{
    auto u = unit();
    auto t = copy_of(*u);
    t->cfg.op_mode[0] = 15;  // PPP
    t->cfg.op_mode[1] = 12;  // Ethernet modem
    // own_records_unit −1 sends both records to every unit. A unit number sends them only to that
    // unit. ppp_users_edited restores the PPP table for all units but never the modem record.
    // CMD_SetOPMode is filtered out, so only these records are compared.
    struct Case {
        int own_records_unit;
        int unit_index;
        bool ppp_users_edited;
        bool ppp_users;
        bool modem_record;
    } cases[] = {
        {-1, 3, false, true, true},  {3, 3, false, true, true}, {3, 4, false, false, false},
        {-1, 3, true, true, true},   {3, 3, true, true, true},  {3, 4, true, true, false},
    };
    for (const Case& c : cases) {
        ConfigSecrets s;
        s.own_records_unit = c.own_records_unit;
        s.ppp_users_edited = c.ppp_users_edited;
        Recorder rec;
        queue_write_commands(rec, c.unit_index, *t, {8}, *u, s);
        std::vector<std::pair<uint32_t, uint32_t>> modes;
        for (const Job& j : rec.set_jobs())
            if (j.code != CMD_SetOPMode) modes.push_back({j.code, j.argument});
        std::vector<std::pair<uint32_t, uint32_t>> expected = {{CMD_SetPPPConfig_Ex, 1}};
        if (c.ppp_users) expected.push_back({CMD_SetPPPAuthTable_Ex, 0});
        expected.push_back({CMD_SetConnection, 2});
        if (c.modem_record) expected.push_back({CMD_SetEmodem, 2});
        EXPECT_EQ(modes, expected) << c.own_records_unit << " unit " << c.unit_index << " edited "
                                   << c.ppp_users_edited;
    }
}

TEST(ConfigureChecks, LockedUnitsAndDifferentModels)
{
    auto a = unit(), b = unit();
    // Code 211 comes from a unit with KERNEL_PROTECTED set. Once DSF_UNLOCKED is set, the same
    // unit passes again.
    EXPECT_EQ(check_configure_selection({a.get(), b.get()}), 0);
    b->cfg.firmware.flags = KERNEL_PROTECTED;
    EXPECT_EQ(check_configure_selection({a.get(), b.get()}), 211);
    b->set(DSF_UNLOCKED);
    EXPECT_EQ(check_configure_selection({a.get(), b.get()}), 0);

    struct Case {
        uint32_t apid;
        uint16_t hwid;
        uint16_t capability;
    } differing[] = {
        {0x80005202, 0x529A, CAP_EXTENDED},
        {0x80005201, 0x527A, CAP_EXTENDED},
        {0x80005201, 0x529A, 0},
        {0x80005201, 0x529A, CAP_EXTENDED | CAP_PPP},
    };
    // Each variant differs from a in one field: APID, HWID, or whether CAP_EXTENDED or CAP_PPP is
    // set. Each must give 222 beside a, but 0 when it is the only unit selected.
    for (const Case& c : differing) {
        auto other = unit(2, c.capability);
        other->identity.APID = htonl(c.apid);
        other->identity.HWID = htons(c.hwid);
        EXPECT_EQ(check_configure_selection({a.get(), other.get()}), 222) << std::hex << c.apid << " " << c.hwid;
        EXPECT_EQ(check_configure_selection({other.get()}), 0);
    }
    // A unit whose capability has 0x3 added still passes beside a.
    auto other_bits = unit(2, CAP_EXTENDED | 0x3);
    EXPECT_EQ(check_configure_selection({a.get(), other_bits.get()}), 0);
}

// A read writes the configuration areas under the record lock: a copy made while a read
// holds the lock gets what the read wrote, never a half-written area.
TEST(RecordCopy, TakesTheConfigurationAreasUnderTheSourcesLock)
{
    auto source = unit();
    std::strcpy(source->cfg.name, "before");
    _DSONEINFO copy;
    std::atomic<bool> started{false}, copied{false};
    // The lock is held before the copier starts. If copy_data_from did not wait, the 50 ms sleep
    // would let it copy "before", and the last check would fail.
    source->lock.Enter();
    std::thread copier([&] {
        started = true;
        copy.copy_data_from(*source);
        copied = true;
    });
    while (!started) Sleep(1);
    Sleep(50);  // room for a copy that would not wait
    std::strcpy(source->cfg.name, "written");
    source->lock.Leave();
    copier.join();
    EXPECT_TRUE(copied);
    EXPECT_STREQ(copy.cfg.name, "written");
}

// ---- the action, with the stand-in executor ------------------------------------------------

class ConfigureAction : public fake::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The actions run with a 200 ms restart wait. TearDown sets it back to 0 after the base
        // teardown.
        Tdsthread::set_restart_wait_ms(200);
        engine_reports().message = [this](int id, _DSONEINFO* unit, uint32_t, int32_t) {
            messages.push_back({id, unit});
        };
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return IDOK;
        });
        // The view is owned by host, so deleting host in TearDown frees the view as well.
        host = new TForm(nullptr);
        view = new TListView(host);
        view->SetMultiSelect(true);
        view->SetParent(host);
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        delete host;
        EngineTest::TearDown();
        Tdsthread::set_restart_wait_ms(0);
    }
    int add(uint8_t n, uint16_t capability = CAP_EXTENDED)
    {
        const int index = fake::add_unit(*list, n);
        list->Record(index)->cfg.firmware.capability = capability;
        return index;
    }
    // Fills the view from the list and selects every row. The actions work on the units selected
    // in the view.
    void select_all()
    {
        fill_device_view(*list, view);
        view->SelectAll();
    }
    std::vector<uint32_t> codes_run(int index)
    {
        std::vector<uint32_t> out;
        for (const auto& run : fake::runs_of(list->Record(index))) out.push_back(run.code);
        return out;
    }
    // An editor that ticks `tags` and changes the name.
    ConfigureEditor editor(std::vector<int32_t> tags)
    {
        // Counts its calls, keeps the index and count it was given, renames the copy and accepts
        // it with `tags`. An edit count of 0 proves that a check stopped the action before any
        // edit.
        return [this, tags](TComponent*, TDsList&, _DSONEINFO& copy, int index, int count, ConfigureEdit& out) {
            ++edits;
            edit_index = index;
            edit_count = count;
            std::strcpy(copy.cfg.name, "edited");
            out.tags = tags;
            return true;
        };
    }
    int count_messages(int id, _DSONEINFO* u)
    {
        int n = 0;
        // Counts the messages with this id for this record. The tests use it to see which units
        // were reported as changed.
        for (const auto& m : messages) n += m.first == id && m.second == u;
        return n;
    }
    TForm* host = nullptr;
    TListView* view = nullptr;
    std::vector<std::pair<int, _DSONEINFO*>> messages;
    std::vector<std::string> boxes;
    int edits = 0, edit_index = -1, edit_count = 0;
};

TEST_F(ConfigureAction, LockedUnitStopsEverythingWith211)
{
    const int a = add(1), b = add(2);
    list->Record(b)->cfg.firmware.flags = KERNEL_PROTECTED;
    select_all();
    // Waits until the dispatcher's lists are empty, so that housekeeping is no longer in flight.
    // The handed_over count read next then stays fixed unless Configure itself hands over a job.
    ASSERT_TRUE(fake::wait_for([&] { return list->dispatcher()->lists_empty(); }));
    const uint32_t handed = list->dispatcher()->handed_over();
    configure_units(host, *list, view, editor({1}));
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(211)}));
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(list->dispatcher()->handed_over(), handed);
    EXPECT_EQ(view->Items()->Count(), 2);  // filled again
    (void)a;
}

TEST_F(ConfigureAction, DifferentModelsGive222)
{
    add(1);
    add(2, CAP_EXTENDED | CAP_PPP);
    select_all();
    configure_units(host, *list, view, editor({1}));
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(222)}));
    EXPECT_EQ(edits, 0);
}

TEST_F(ConfigureAction, FailedLoadGives224AndNothingIsEdited)
{
    const int a = add(1);
    fake::Plan p;
    // A timeout on one read, CMD_GetSNMP, fails the load. The action must end with 224 before any
    // edit.
    p.results[CMD_GetSNMP] = DSC_ERR_TIMEOUT;
    fake::plan(list->Record(a), p);
    select_all();
    configure_units(host, *list, view, editor({1}));
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(224)}));
    EXPECT_EQ(edits, 0);
}

// Unit 1 fails its save-and-restart: 227; unit 2 runs to the end; only unit 2 is logged
// as changed, and only once its jobs are done.
TEST_F(ConfigureAction, OneUnitFailingTheRestartGives227AndLogsOnlyTheOther)
{
    const int a = add(1), b = add(2);
    fake::Plan p;
    p.results[CMD_SaveAndRestart] = DSC_ERR_FAIL;
    fake::plan(list->Record(a), p);
    select_all();
    // From the apply on, unit 1's exchanges take a while, so that the batch has seen its
    // failed restart before the jobs behind it would start, whatever the dispatcher's phase.
    const ConfigureEditor edit = editor({1});
    // The wrapper runs when the editor is called, after the loads. From then on, unit a's runs
    // take 150 ms while it keeps the refused restart, and then it hands over to the usual editor.
    configure_units(host, *list, view,
                    [&](TComponent* o, TDsList& l, _DSONEINFO& copy, int index, int count, ConfigureEdit& out) {
                        fake::Plan slow = p;
                        slow.duration_ms = 150;
                        fake::plan(list->Record(a), slow);
                        return edit(o, l, copy, index, count, out);
                    });
    EXPECT_EQ(edits, 1);
    // The editor is called once with index a and a count of 2. Its edit ends up in
    // list->job_template.
    EXPECT_EQ(edit_index, a);
    EXPECT_EQ(edit_count, 2);
    EXPECT_STREQ(list->job_template.cfg.name, "edited");
    EXPECT_EQ(boxes, std::vector<std::string>({get_error_text(227)}));
    // Only b gets report 1006, once its jobs are done. Unit a, whose restart failed, gets none.
    EXPECT_EQ(count_messages(1006, list->Record(a)), 0);
    EXPECT_EQ(count_messages(1006, list->Record(b)), 1);
    const auto ran_b = codes_run(b);
    EXPECT_EQ(ran_b.back(), uint32_t(CMD_LibSetProc));
    EXPECT_NE(std::find(ran_b.begin(), ran_b.end(), uint32_t(CMD_SetName)), ran_b.end());
    // Unit 1 keeps its logout and detach; its attach and callback jobs were cancelled.
    const auto ran_a = codes_run(a);
    // After the failed save-and-restart, a still runs Logout and Detach. Nothing runs after them.
    const std::vector<uint32_t> tail(ran_a.end() - 3, ran_a.end());
    EXPECT_EQ(tail, std::vector<uint32_t>({CMD_SaveAndRestart, CMD_Logout, CMD_Detach}));
}

TEST_F(ConfigureAction, SuccessShows116AndEmptyTagsSendNothing)
{
    const int a = add(1);
    select_all();
    // With no tags, no box appears, and none of the codes run on the unit has bit 0x80000000 set.
    configure_units(host, *list, view, editor({}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(edits, 1);
    for (uint32_t code : codes_run(a)) EXPECT_FALSE(code & 0x80000000u) << std::hex << code;

    // One ticked tag makes the second run end with misc text 116. Report 1006 then comes once for
    // the unit.
    configure_units(host, *list, view, editor({1}));
    EXPECT_EQ(boxes, std::vector<std::string>({get_misc_text(116)}));
    EXPECT_EQ(count_messages(1006, list->Record(a)), 1);
}

}  // namespace
