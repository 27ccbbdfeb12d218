// The Configuration function's other operations, run from the main window's commands
// against the fake units of the test LAN. The dialogs are real and answered the way an
// operator would; every job the workers run is recorded.
#include "frame_fixture.h"

#include "../../model/tests/fake_executor.h"
#include "../../model/tests/job_recorder.h"
#include "../../model/tests/outside_recorder.h"

#include <add_target.h>
#include <batch_dialogs.h>
#include <cfg_form.h>
#include <configure.h>
#include <device_ops.h>
#include <engine.h>
#include <executor.h>
#include <file_bytes.h>
#include <model_table.h>
#include <opmode_form.h>
#include <search.h>
#include <select_file.h>
#include <shared_helpers.h>
#include <small_editors.h>

#include <fakeunit_client.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace {

const char kTwoPorts[] = "gen=1 apid=0x80005201 hwid=0x529A ports=2";

class OpsLan : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        units.reset();
        dsc_SetSearchOpt(300, 2);
        recorder = std::make_unique<JobRecorder>();
        Tdsthread::set_restart_wait_ms(200);
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            icons.push_back(r.Icon());
            if (r.Buttons() == MB_YESNO) return IDYES;
            return r.Buttons() == MB_OKCANCEL ? question_answer : IDOK;
        });
        file = dir_.path() + "\\unit.txt";
        open();
    }
    void TearDown() override
    {
        SetModalHook(nullptr);
        FrameTest::TearDown();
        set_model_rows(nullptr, 0);
        recorder.reset();
        Tdsthread::set_restart_wait_ms(0);
        engine_reports() = EngineReports{};
        dsc_SetSearchOpt(1000, 5);
    }

    // Enables the units and finds them with the Broadcast Search command.
    void search(const std::vector<std::pair<int, std::string>>& enabled)
    {
        for (const auto& [n, settings] : enabled) units.enable(n, settings);
        SetModalHook(nullptr);
        form->m_addsvr_action->Execute();
        ASSERT_EQ(view()->Items()->Count(), int(enabled.size()));
        clear_runs();
        units.clear_log();
    }
    TListView* view() { return form->m_mag_view; }
    void select(std::initializer_list<int> chosen)
    {
        view()->ClearSelection();
        for (int i = 0; i < view()->Items()->Count(); ++i)
            for (int n : chosen)
                if (view()->Items()->Item(i)->SubItems()->Strings(2) == fakeunit::unit_ip_text(n))
                    view()->Items()->Item(i)->SetSelected(true);
    }
    // The fake unit numbers in the view's order.
    std::vector<int> view_order()
    {
        std::vector<int> out;
        for (int i = 0; i < view()->Items()->Count(); ++i)
            for (int n = 1; n <= 8; ++n)
                if (view()->Items()->Item(i)->SubItems()->Strings(2) == fakeunit::unit_ip_text(n)) out.push_back(n);
        return out;
    }
    _DSONEINFO* unit(int n)
    {
        for (int32_t index : list.device_list)
            if (_DSONEINFO* r = list.Record(index); r && r->ip() == fakeunit::unit_ip(n)) return r;
        return nullptr;
    }
    // Runs a command with `answer` playing the operator on each dialog it opens; the file
    // dialog gets `file`, and the batch dialogs run by themselves.
    void run(TAction* command, std::function<void(TForm*)> answer = nullptr)
    {
        shown.clear();
        SetModalHook([this, answer](TForm* f) {
            shown.push_back(f->Name);
            if (auto* ask = dynamic_cast<Taskfirmfile_form*>(f)) {
                ask->file_name = file;
                ask->SetModalResult(mrOk);
                return;
            }
            if (dynamic_cast<Tm_load_stat*>(f)) return;
            if (answer) answer(f);
        });
        command->Execute();
        SetModalHook(nullptr);
    }
    void clear_runs()
    {
        recorder->clear();
        boxes.clear();
        icons.clear();
    }
    std::vector<uint32_t> codes_of(_DSONEINFO* r) { return recorder->codes_of(r); }
    size_t run_count() { return recorder->runs().size(); }
    std::vector<uint32_t> arguments_of(_DSONEINFO* r, uint32_t code) { return recorder->arguments_of(r, code); }
    bool ran_code(_DSONEINFO* r, uint32_t code) { return recorder->ran_code(r, code); }
    int count_messages(int id, _DSONEINFO* r) { return recorder->count_messages(id, r); }
    // The session requests that reached unit n (port 4900), by their command code.
    std::vector<std::vector<uint8_t>> session_requests(int n, int code = -1)
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& d : units.log())
            if (d.unit == n && d.port == 4900 && !d.data.empty() && (code < 0 || d.data[0] == code))
                out.push_back(d.data);
        return out;
    }
    std::string info(int n, const std::string& key)
    {
        const std::string line = units.command("info " + std::to_string(n)).at(0);
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size() + 2;
        return line.substr(from, line.find(' ', from) - from);
    }
    static std::string error_text(int id) { return get_error_text(id); }
    void export_one_of_two_ppp_units();

    fakeunit::Client units;
    std::unique_ptr<JobRecorder> recorder;
    std::vector<UINT> icons;
    std::vector<std::string> shown;
    std::string file;
    int question_answer = IDOK;
};

// ---- the commands' enabled states ------------------------------------------------------------------

TEST_F(OpsLan, CommandsNeedASelectedUnitWhereTheyWorkOnOne)
{
    search({{1, kTwoPorts}});
    TAction* on_selection[] = {form->m_locate_action,  form->m_unlock_action,  form->m_export_action,
                               form->m_import_action,  form->m_upgrade_action, form->m_upgrad_web,
                               form->m_assignip_action, form->m_webconsole_action};
    view()->ClearSelection();
    for (TAction* a : on_selection) {
        a->Update();
        EXPECT_FALSE(a->Enabled()) << a->Name;
    }
    for (TAction* a : {form->m_upgrade_kernel, form->m_log_conn}) {
        a->Update();
        EXPECT_TRUE(a->Enabled()) << a->Name;
    }
    form->m_log_clear->Update();
    EXPECT_FALSE(form->m_log_clear->Enabled());
    form->m_upload_audio->Update();
    EXPECT_FALSE(form->m_upload_audio->Enabled());
    // Nothing selected: the commands do nothing at all, even the one that stays enabled.
    run(form->m_locate_action);
    run(form->m_upgrade_kernel);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(shown.empty());

    select({1});
    for (TAction* a : on_selection) {
        a->Update();
        EXPECT_TRUE(a->Enabled()) << a->Name;
    }
    form->m_upload_audio->Update();
    EXPECT_FALSE(form->m_upload_audio->Enabled());  // the model has no audio
}

// ---- Locate -----------------------------------------------------------------------------------------

TEST_F(OpsLan, LocateShowsTheUnitUntilStopAndTakesOneUnit)
{
    search({{1, kTwoPorts}, {2, kTwoPorts}});
    select({1, 2});
    run(form->m_locate_action);
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(221)});
    EXPECT_TRUE(codes_of(unit(1)).empty());
    EXPECT_TRUE(codes_of(unit(2)).empty());

    select({2});
    clear_runs();
    std::map<std::string, std::string> seen;
    run(form->m_locate_action, [&](TForm* f) {
        auto* locate = dynamic_cast<Tlocate_form*>(f);
        ASSERT_NE(locate, nullptr) << f->Name;
        seen["caption"] = locate->Caption();
        seen["model"] = locate->m_model->Caption();
        seen["ip"] = locate->m_ip->Caption();
        seen["mac"] = locate->m_mac->Caption();
        seen["serial"] = locate->m_serial->Caption();
        seen["locating"] = info(2, "locate");
        locate->m_stop->Click();
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(shown, (std::vector<std::string>{"m_load_stat", "locate_form", "m_load_stat"}));
    EXPECT_EQ(seen["caption"], "Locate Ombri");
    EXPECT_EQ(seen["model"], "QL-SD-2E-2SER");
    EXPECT_EQ(seen["ip"], fakeunit::unit_ip_text(2));
    EXPECT_EQ(seen["mac"], "02:77:00:00:01:02");
    EXPECT_EQ(seen["serial"], std::to_string(unit(2)->cfg.firmware.serial_number));
    EXPECT_EQ(seen["locating"], "1");
    EXPECT_EQ(info(2, "locate"), "0");
    EXPECT_EQ(arguments_of(unit(2), CMD_Locate), (std::vector<uint32_t>{1, 0}));

    // A unit that does not answer: 217.
    units.set(2, "silent=1");
    clear_runs();
    select({2});
    run(form->m_locate_action, [](TForm* f) { ADD_FAILURE() << f->Name << " opened"; });
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(217)});
}

// ---- Unlock -------------------------------------------------------------------------------------------

TEST_F(OpsLan, UnlockLogsInEachUnitWithTheTypedPassword)
{
    const std::string locked = std::string(kTwoPorts) + " fwflags=0x5 password=pw";
    search({{1, locked}, {2, locked}});
    select({1, 2});
    auto type = [](const char* password) {
        return [password](TForm* f) {
            auto* prompt = dynamic_cast<Tm_pass_form*>(f);
            ASSERT_NE(prompt, nullptr) << f->Name;
            prompt->m_pass->SetText(password);
            prompt->m_okbtn->Click();
        };
    };
    // A wrong password stops at the first unit: neither is unlocked.
    run(form->m_unlock_action, type("wrong"));
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(203)});
    for (int n : {1, 2}) {
        EXPECT_EQ(count_messages(1004, unit(n)), 1) << n;
        EXPECT_FALSE(unit(n)->has(DSF_UNLOCKED)) << n;
    }
    EXPECT_EQ(codes_of(unit(view_order()[0])), std::vector<uint32_t>{CMD_Login});

    clear_runs();
    select({1, 2});
    run(form->m_unlock_action, type("pw"));
    EXPECT_EQ(boxes, std::vector<std::string>{get_misc_text(109)});
    for (int n : {1, 2}) {
        EXPECT_EQ(count_messages(1005, unit(n)), 1) << n;
        EXPECT_TRUE(unit(n)->has(DSF_UNLOCKED)) << n;
        EXPECT_EQ(codes_of(unit(n)), (std::vector<uint32_t>{CMD_Login, CMD_Logout})) << n;
    }

    // Cancel sends nothing.
    clear_runs();
    select({1, 2});
    run(form->m_unlock_action, [](TForm* f) { f->SetModalResult(mrCancel); });
    EXPECT_EQ(run_count(), 0u);
    EXPECT_TRUE(boxes.empty());
}

// ---- Export and Import ----------------------------------------------------------------------------

// The fake units report to a server by name, which the dialog refuses while its group is
// ticked: the operator unticks it.
void untick_report(Tm_cfg_form* cfg)
{
    cfg->m_chg_iploc->SetChecked(false);
    cfg->m_chg_Click(cfg->m_chg_iploc);
}

// The Configuration dialog of an import: the address group is left alone and OK pressed.
void accept_import(TForm* f)
{
    auto* cfg = dynamic_cast<Tm_cfg_form*>(f);
    ASSERT_NE(cfg, nullptr) << f->Name;
    cfg->m_chg_ip->SetChecked(false);
    cfg->m_chg_Click(cfg->m_chg_ip);
    untick_report(cfg);
    cfg->m_okbtn->Click();
    if (cfg->ModalResult() != mrOk) {
        ADD_FAILURE() << "the Configuration dialog refused its OK";
        cfg->m_cancelbtn->Click();
    }
}

// Extended packing as a unit holds it (delimiter process, CR, LF, 500 ms, 512 bytes), in
// place of the fake units' made-up entries.
const std::string kRealPacking = " entries=77:100d0af401000200000000000000";

TEST_F(OpsLan, ExportFromOneUnitImportIntoAnother)
{
    // LCM protection off, reset protection on: the two bits a unit keeps there.
    search({{1, kTwoPorts + kRealPacking + " lcm=2"}, {2, kTwoPorts + kRealPacking}});
    select({1});
    run(form->m_export_action);
    EXPECT_EQ(boxes, std::vector<std::string>{get_misc_text(106)});
    EXPECT_TRUE(ran_code(unit(1), CMD_RetriveMailAcount));
    std::string text;
    ASSERT_TRUE(read_file_bytes(file, &text));
    EXPECT_NE(text.find("CheckCode=cfg2\r\n"), std::string::npos);
    EXPECT_NE(text.find("User Name=unit-user\r\n"), std::string::npos);
    EXPECT_EQ(text.find("unit-mail"), std::string::npos);
    EXPECT_EQ(text.find("Password="), std::string::npos);

    // B's reset protection as A's, then another one.
    for (const char* lcm : {"2", "1"}) {
        units.set(2, std::string("lcm=") + lcm);
        clear_runs();
        select({2});
        run(form->m_import_action, accept_import);
        EXPECT_EQ(boxes.back(), get_misc_text(107)) << lcm;
        _DSONEINFO* b = unit(2);
        EXPECT_FALSE(ran_code(b, CMD_SetPassword)) << lcm;
        EXPECT_FALSE(ran_code(b, CMD_SetMailAcount)) << lcm;
        EXPECT_FALSE(ran_code(b, CMD_SetIP)) << lcm;
        EXPECT_TRUE(ran_code(b, CMD_SetName)) << lcm;  // "unit-1" goes to B
        EXPECT_EQ(ran_code(b, CMD_SetLCMResetProtect), std::string(lcm) == "1") << lcm;
        EXPECT_EQ(count_messages(1006, b), 1) << lcm;
        EXPECT_TRUE(codes_of(unit(1)).empty()) << lcm;
    }
}

TEST_F(OpsLan, ImportRefusesFilesThatDoNotSuit)
{
    const std::string modes = "[Operating Mode]\r\nPort1=10\r\n\r\n";
    const struct {
        const char* what;
        const char* unit;
        std::string text;
        int box;  // 0: the Configuration dialog opens
    } cases[] = {
        {"IA unit, cfg2", "cap=0x200", "CheckCode=cfg2\r\n", 223},
        {"legacy unit, cfg2", "cap=0", "CheckCode=cfg2\r\n", 233},
        {"capital letters", "cap=0x100", "CheckCode=CFG2\r\n", 223},
        {"no check code", "cap=0x100", "Code=cfg2\r\n", 202},
        {"port x", "cap=0x100",
         "CheckCode=cfg2\r\n\r\n" + modes + "[Operating Mode Option 1]\r\nPort1=0,7,1,x,966,0,0\r\n", 202},
        {"other HWID", "cap=0x100", "CheckCode=cfg2\r\n\r\n[Basic Information (not changeable)]\r\nHWID=0x527A\r\n", 223},
        {"no APID or HWID", "cap=0x100", "CheckCode=cfg2\r\n", 0},
    };
    search({{1, kTwoPorts}});
    select({1});
    for (const auto& c : cases) {
        units.set(1, c.unit);
        write_file_bytes(file, "[QL-SD-2E-xSER Configuration File]\r\n" + c.text);
        clear_runs();
        units.clear_log();
        bool dialog = false;
        run(form->m_import_action, [&](TForm* f) {
            dialog = dynamic_cast<Tm_cfg_form*>(f) != nullptr;
            f->SetModalResult(mrCancel);
        });
        if (c.box)
            EXPECT_EQ(boxes, std::vector<std::string>{error_text(c.box)}) << c.what;
        else
            EXPECT_TRUE(boxes.empty()) << c.what;
        EXPECT_EQ(dialog, c.box == 0) << c.what;
        // The unit was read, and nothing else reached it.
        EXPECT_TRUE(ran_code(unit(1), CMD_GetKernelInfo)) << c.what;
        EXPECT_FALSE(ran_code(unit(1), CMD_Login)) << c.what;
        EXPECT_TRUE(session_requests(1).empty()) << c.what;
    }
}

// With several units the file must suit every one of them, and the dialog knows how many.
TEST_F(OpsLan, ImportIntoSeveralUnits)
{
    search({{1, kTwoPorts + kRealPacking}, {2, kTwoPorts + kRealPacking}});
    select({1});
    run(form->m_export_action);
    ASSERT_EQ(boxes, std::vector<std::string>{get_misc_text(106)});

    // The first unit in view order turns out to be a legacy unit when Import reads it.
    const int legacy = view_order()[0];
    units.set(legacy, "cap=0");
    select({1, 2});
    clear_runs();
    run(form->m_import_action, [](TForm* f) { ADD_FAILURE() << f->Name << " opened"; });
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(233)});
    units.set(legacy, "cap=0x100");
    // Its record keeps the legacy capability, which refuses the pair (222), until a search
    // reads it again.
    search({{1, kTwoPorts + kRealPacking}, {2, kTwoPorts + kRealPacking}});
    select({1, 2});

    // Both units get the file's passwords; nobody gets the file's address.
    std::string text;
    ASSERT_TRUE(read_file_bytes(file, &text));
    text += "[Password]\r\nPassword=frompw\r\n";
    text.insert(text.find("From Address="), "Password=frommail\r\n");
    write_file_bytes(file, text);
    clear_runs();
    int count = 0;
    bool ip_ticked = true, ip_enabled = true;
    run(form->m_import_action, [&](TForm* f) {
        auto* cfg = dynamic_cast<Tm_cfg_form*>(f);
        ASSERT_NE(cfg, nullptr) << f->Name;
        count = cfg->select_count;
        ip_ticked = cfg->m_chg_ip->Checked();
        ip_enabled = cfg->m_chg_ip->Enabled();
        untick_report(cfg);
        cfg->m_okbtn->Click();
        if (cfg->ModalResult() != mrOk) {
            ADD_FAILURE() << "the Configuration dialog refused its OK";
            cfg->m_cancelbtn->Click();
        }
    });
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(ip_ticked);
    EXPECT_FALSE(ip_enabled);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(112), get_misc_text(107)}));
    for (int n : {1, 2}) {
        EXPECT_FALSE(ran_code(unit(n), CMD_SetIP)) << n;
        EXPECT_TRUE(ran_code(unit(n), CMD_SetPassword)) << n;
        EXPECT_TRUE(ran_code(unit(n), CMD_SetMailAcount)) << n;
        EXPECT_EQ(count_messages(1006, unit(n)), 1) << n;
    }
}

// A unit's own export, with the values its entries happen to hold, imports back into it;
// the file carries no password, so nothing is asked about one.
TEST_F(OpsLan, ExportThenImportOfTheSameUnit)
{
    search({{1, kTwoPorts}});
    select({1});
    run(form->m_export_action);
    ASSERT_EQ(boxes, std::vector<std::string>{get_misc_text(106)});
    clear_runs();
    run(form->m_import_action, accept_import);
    EXPECT_EQ(boxes, std::vector<std::string>{get_misc_text(107)});
    EXPECT_TRUE(ran_code(unit(1), CMD_SaveAndRestart));
    EXPECT_FALSE(ran_code(unit(1), CMD_SetPassword));
}

// One template cannot serve units whose capability picks other record forms: 222, and
// nothing written to either unit. Known at the search, nothing is read either.
TEST_F(OpsLan, ImportIntoUnitsOfDifferentCapability)
{
    write_file_bytes(file, "[QL-SD-2E-xSER Configuration File]\r\nCheckCode=cfg1\r\n");
    const struct {
        const char* what;
        const char* at_search;  // unit 2's capability when the units are found
        const char* at_import;  // and when Import reads it
    } cases[] = {
        {"legacy", " cap=0", " cap=0"},
        {"PPP", " cap=0x500", " cap=0x500"},
        {"PPP since the search", " cap=0x100", " cap=0x500"},
    };
    for (const auto& c : cases) {
        search({{1, kTwoPorts + std::string(" cap=0x100")}, {2, kTwoPorts + std::string(c.at_search)}});
        units.set(2, c.at_import);
        select({1, 2});
        clear_runs();
        units.clear_log();
        run(form->m_import_action, [&](TForm* f) {
            ADD_FAILURE() << c.what << ": " << f->Name << " opened";
            f->SetModalResult(mrCancel);
        });
        EXPECT_EQ(boxes, std::vector<std::string>{error_text(222)}) << c.what;
        const bool known = std::string(c.at_search) == c.at_import;
        for (int n : {1, 2}) {
            EXPECT_TRUE(session_requests(n).empty()) << c.what << " " << n;
            EXPECT_FALSE(ran_code(unit(n), CMD_Login)) << c.what << " " << n;
            if (known) {
                EXPECT_TRUE(codes_of(unit(n)).empty()) << c.what << " " << n;
            }
        }
    }
}

// Two PPP units (one Ethernet-modem port each) with user tables of one and three users; the
// first one's configuration exported into `file`.
void OpsLan::export_one_of_two_ppp_units()
{
    const std::string ppp = kTwoPorts + kRealPacking + " cap=0x500 modes=15,12";
    search({{1, ppp + " ppp_users=1"}, {2, ppp + " ppp_users=3"}});
    select({1});
    run(form->m_export_action);
    ASSERT_EQ(boxes, std::vector<std::string>{get_misc_text(106)});
}

// The file carries neither the PPP user table nor the Ethernet-modem record: each unit
// keeps its own, and only the unit whose record the dialog showed gets its own back.
TEST_F(OpsLan, ImportKeepsEachUnitsPppUsersAndModemRecord)
{
    ASSERT_NO_FATAL_FAILURE(export_one_of_two_ppp_units());
    select({1, 2});
    clear_runs();
    run(form->m_import_action, accept_import);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(112), get_misc_text(107)}));
    // The load read each unit's own table.
    ASSERT_NE(unit(1)->cfg.ppp_user_count, unit(2)->cfg.ppp_user_count);
    // The dialog's copy is that of the last unit in view order.
    const int own = view_order().back(), other = view_order().front();
    for (int n : {own, other}) {
        EXPECT_EQ(arguments_of(unit(n), CMD_SetPPPConfig_Ex), std::vector<uint32_t>{1}) << n;
        EXPECT_EQ(arguments_of(unit(n), CMD_SetConnection), std::vector<uint32_t>{2}) << n;
    }
    EXPECT_FALSE(ran_code(unit(other), CMD_SetPPPAuthTable_Ex));
    EXPECT_FALSE(ran_code(unit(other), CMD_SetEmodem));
    EXPECT_TRUE(ran_code(unit(own), CMD_SetPPPAuthTable_Ex));
    EXPECT_TRUE(ran_code(unit(own), CMD_SetEmodem));
    EXPECT_EQ(list.job_template.cfg.ppp_user_count, unit(own)->cfg.ppp_user_count);
    EXPECT_EQ(std::memcmp(&list.job_template.cfg.ppp_users, &unit(own)->cfg.ppp_users, sizeof(PPPAUTHTABLE_EX)), 0);
}

// The user names of an extended PPP user table request as the unit received it: the count
// at byte 4, then 32-byte entries from byte 12, each name first.
std::vector<std::string> sent_user_names(const std::vector<uint8_t>& request)
{
    std::vector<std::string> names;
    for (size_t i = 0; request.size() >= 12 + 32 * 16 && i < request[4] && i < 16; ++i) {
        const char* name = reinterpret_cast<const char*>(&request[12 + 32 * i]);
        names.emplace_back(name, strnlen(name, 16));
    }
    return names;
}

// A PPP user table the operator edited in the Operating Mode dialog is no longer any
// unit's own: every selected unit gets it. The Ethernet-modem record, which no dialog
// edits, still goes only to the unit whose record the dialog showed.
TEST_F(OpsLan, ImportSendsAnEditedPppUserTableToEveryUnit)
{
    ASSERT_NO_FATAL_FAILURE(export_one_of_two_ppp_units());
    select({1, 2});
    clear_runs();
    units.clear_log();
    bool edited = false;
    run(form->m_import_action, [&](TForm* f) {
        if (auto* user = dynamic_cast<Tm_authtbl_form*>(f)) {
            user->m_authtbl_name->SetText("dialer");
            user->m_authtbl_pass->SetText("secret");
            user->m_okbtn->Click();
            return;
        }
        if (auto* mode = dynamic_cast<Tm_opmode_form*>(f)) {
            mode->m_chg_authtbl->SetChecked(true);
            mode->m_chg_authtblClick();
            mode->m_authtbl_list->Items()->Item(1)->SetSelected(true);
            mode->m_authtbl_set->Click();
            mode->m_okbtn->Click();
            edited = mode->ModalResult() == mrOk;
            if (!edited) mode->m_cancelbtn->Click();
            return;
        }
        auto* cfg = dynamic_cast<Tm_cfg_form*>(f);
        ASSERT_NE(cfg, nullptr) << f->Name;
        ASSERT_TRUE(cfg->m_opmode_set->Enabled());
        cfg->m_opmode_list->Items()->Item(0)->SetSelected(true);
        cfg->m_opmode_set->Click();
        accept_import(f);
    });
    ASSERT_TRUE(edited);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(112), get_misc_text(107)}));
    ASSERT_NE(unit(1)->cfg.ppp_user_count, unit(2)->cfg.ppp_user_count);
    const int own = view_order().back(), other = view_order().front();
    // The copy's table is the own unit's with the operator's entry.
    EXPECT_STREQ(list.job_template.cfg.ppp_users.entry[1].user, "dialer");
    EXPECT_STREQ(list.job_template.cfg.ppp_users.entry[1].password, "secret");
    std::vector<std::string> expected = {"user1", "dialer"};
    if (unit(own)->cfg.ppp_user_count == 3) expected.push_back("user3");
    for (int n : {own, other}) {
        EXPECT_EQ(arguments_of(unit(n), CMD_SetPPPAuthTable_Ex), std::vector<uint32_t>{0}) << n;
        const auto requests = session_requests(n, 0x77);
        ASSERT_EQ(requests.size(), 1u) << n;
        EXPECT_EQ(sent_user_names(requests[0]), expected) << n;
        EXPECT_EQ(count_messages(1006, unit(n)), 1) << n;
    }
    EXPECT_TRUE(ran_code(unit(own), CMD_SetEmodem));
    EXPECT_FALSE(session_requests(own, 0x4B).empty());
    EXPECT_FALSE(ran_code(unit(other), CMD_SetEmodem));
    EXPECT_TRUE(session_requests(other, 0x4B).empty());
}

// Every "Modify" box unticked: nothing is sent and nothing shown, as in Configure.
TEST_F(OpsLan, ImportWithEveryGroupUntickedSendsNothing)
{
    search({{1, kTwoPorts + kRealPacking}});
    select({1});
    run(form->m_export_action);
    ASSERT_EQ(boxes, std::vector<std::string>{get_misc_text(106)});
    clear_runs();
    units.clear_log();
    run(form->m_import_action, [](TForm* f) {
        auto* cfg = dynamic_cast<Tm_cfg_form*>(f);
        ASSERT_NE(cfg, nullptr) << f->Name;
        for (TCheckBox* box : {cfg->m_chg_svrname, cfg->m_chg_time, cfg->m_chg_console, cfg->m_chg_ip,
                               cfg->m_chg_network, cfg->m_chg_snmp, cfg->m_chg_serial, cfg->m_chg_opmode,
                               cfg->m_chg_ipfilter, cfg->m_chg_mail, cfg->m_chg_mailpass, cfg->m_chg_trap,
                               cfg->m_chg_alert, cfg->m_chg_portalert, cfg->m_chg_iploc, cfg->m_chg_pass}) {
            box->SetChecked(false);
            cfg->m_chg_Click(box);
        }
        cfg->m_okbtn->Click();
        EXPECT_EQ(cfg->ModalResult(), mrOk);
        EXPECT_TRUE(cfg->modify_tags.empty());
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(session_requests(1).empty());
    EXPECT_FALSE(ran_code(unit(1), CMD_Login));
    EXPECT_FALSE(ran_code(unit(1), CMD_Attach));
    EXPECT_EQ(count_messages(1006, unit(1)), 0);
}

// ---- upgrades ---------------------------------------------------------------------------------------

TEST_F(OpsLan, UpgradesTakeOneModelAndLogOnlyTheUnitsThatTookTheFile)
{
    const ModelRow rows[] = {model_table[0], model_table[1], {0x80015100, 0x1234, 0x748, 2, "Other", 40000, 20000}};
    set_model_rows(rows, 3);
    search({{1, kTwoPorts}, {2, kTwoPorts}, {3, "gen=1 apid=0x80015100 hwid=0x1234 ports=2"}});
    select({1, 3});
    run(form->m_upgrade_action);
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(222)});
    EXPECT_TRUE(shown.empty());  // no file dialog
    EXPECT_EQ(run_count(), 0u);

    write_file_bytes(file, std::string(3000, 'k'));
    units.set(1, "final=1");
    units.set(2, "final=254");
    select({1, 2});
    clear_runs();
    std::vector<std::string> rows_seen;
    run(form->m_upgrade_kernel, [&](TForm* f) {
        auto* status = dynamic_cast<Tm_status_form*>(f);
        ASSERT_NE(status, nullptr) << f->Name;
        EXPECT_TRUE(fake::wait_for([&] { return status->m_cancel->Caption() == "Close"; }));
        for (int i = 0; i < status->m_dslist->Items()->Count(); ++i)
            rows_seen.push_back(status->m_dslist->Items()->Item(i)->SubItems()->Strings(3));
        status->m_cancel->Click();
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"askfirmfile_form", "m_status_form"}));
    std::vector<std::string> expected;
    for (int n : view_order())
        if (n != 3) expected.push_back(n == 1 ? "OK" : "File Length Error");
    EXPECT_EQ(rows_seen, expected);

    for (int n : {1, 2}) {
        EXPECT_EQ(codes_of(unit(n)), (std::vector<uint32_t>{CMD_Login, CMD_GetFsInfo, CMD_Upgrade, CMD_Logout})) << n;
        EXPECT_EQ(info(n, "up_bytes"), "3000") << n;
    }
    EXPECT_EQ(count_messages(1007, unit(1)), 1);
    EXPECT_EQ(count_messages(1007, unit(2)), 0);
}

// Each transfer command runs its own jobs with the chosen file and asks for its own kind
// of file; only the upgrades log "Firmware Updated".
TEST_F(OpsLan, EachTransferCommandRunsItsJobs)
{
    // A model with audio output, so that Upload Audio is enabled.
    const ModelRow rows[] = {{0x80005201, 0x529A, 0x748 | 0x20, 2, "QL-SD-2E-2SER", 40000, 20000}};
    set_model_rows(rows, 1);
    // The unit's file-system record starts with a zero byte: it takes both sections.
    search({{1, kTwoPorts + std::string(" fsinfo=00")}});
    // A firmware file: its head names a web section (type 2) and a kernel section (type 1),
    // uploaded in that order.
    std::string firmware(96, '\0');
    firmware.replace(0, 4, "*FRM");
    const uint32_t table[8] = {2, 96, 300, 0, 1, 396, 2000, 0};
    std::memcpy(&firmware[64], table, sizeof table);
    firmware += std::string(300, 'f') + std::string(2000, 'k');
    const struct {
        TAction* command;
        std::string content;
        uint8_t file_mode;
        std::vector<uint32_t> codes;
        int logged;
    } cases[] = {
        {form->m_upgrade_action, firmware, SELECT_FIRMWARE,
         {CMD_Login, CMD_GetFsInfo, CMD_Upgrade_WebKernel, CMD_Logout}, 1},
        {form->m_upgrad_web, std::string(2000, 'w'), SELECT_FIRMWARE,
         {CMD_Login, CMD_GetFsInfo, CMD_UpgradeFile, CMD_Logout}, 1},
        {form->m_upload_audio, std::string(2000, 'a'), SELECT_WAV, {CMD_Login, CMD_UpgradeFile_Ex, CMD_Logout}, 0},
    };
    for (const auto& c : cases) {
        write_file_bytes(file, c.content);
        clear_runs();
        select({1});
        c.command->Update();
        EXPECT_TRUE(c.command->Enabled()) << c.command->Name;
        uint8_t mode = 0;
        shown.clear();
        SetModalHook([&](TForm* f) {
            shown.push_back(f->Name);
            if (auto* ask = dynamic_cast<Taskfirmfile_form*>(f)) {
                mode = ask->mode;
                ask->file_name = file;
                ask->SetModalResult(mrOk);
            } else if (auto* status = dynamic_cast<Tm_status_form*>(f)) {
                EXPECT_TRUE(fake::wait_for([&] { return status->m_cancel->Caption() == "Close"; }));
                status->m_cancel->Click();
            }
        });
        c.command->Execute();
        SetModalHook(nullptr);
        EXPECT_EQ(shown, (std::vector<std::string>{"askfirmfile_form", "m_status_form"})) << c.command->Name;
        EXPECT_EQ(mode, c.file_mode) << c.command->Name;
        EXPECT_EQ(codes_of(unit(1)), c.codes) << c.command->Name;
        EXPECT_EQ(info(1, "up_bytes"), "2000") << c.command->Name;
        EXPECT_EQ(count_messages(1007, unit(1)), c.logged) << c.command->Name;
    }
}

// ---- Assign IP Address ------------------------------------------------------------------------------

TEST_F(OpsLan, AssignIpDialogFillsInSequenceAndRefusesBadRows)
{
    search({{1, kTwoPorts}, {2, kTwoPorts}, {3, kTwoPorts}});
    select({1, 2, 3});
    std::vector<std::string> filled;
    run(form->m_assignip_action, [&](TForm* f) {
        auto* assign = dynamic_cast<Tm_assign_ip*>(f);
        ASSERT_NE(assign, nullptr) << f->Name;
        assign->m_ip_mac->SetCells(2, 1, "10.77.9.254");
        assign->m_assign_go->Click();
        for (int row = 1; row <= 3; ++row) filled.push_back(assign->m_ip_mac->Cells(2, row));
        assign->m_okbtn->Click();  // row 2 ends in .255
        EXPECT_EQ(assign->ModalResult(), mrNone);
        assign->m_ip_mac->SetCells(2, 2, "10.77.9.254");
        assign->m_ip_mac->SetCells(2, 3, "10.77.9.3");
        assign->m_okbtn->Click();  // rows 1 and 2 alike
        EXPECT_EQ(assign->ModalResult(), mrNone);
        assign->m_cancelbtn->Click();
    });
    EXPECT_EQ(filled, (std::vector<std::string>{"10.77.9.254", "10.77.9.255", "10.77.9.0"}));
    EXPECT_EQ(boxes, (std::vector<std::string>{error_text(204), error_text(231)}));
    EXPECT_EQ(run_count(), 0u);
}

TEST_F(OpsLan, AssignIpGivesEachUnitTheAddressOfItsRow)
{
    search({{1, kTwoPorts}, {2, kTwoPorts}});
    select({1, 2});
    // The records take their new addresses: keep them by the old ones.
    _DSONEINFO* const before[] = {nullptr, unit(1), unit(2)};
    uint8_t mac1[6];
    fakeunit::unit_mac(1, mac1);
    const std::string first_mac = format_mac(mac1);
    run(form->m_assignip_action, [&](TForm* f) {
        auto* assign = dynamic_cast<Tm_assign_ip*>(f);
        ASSERT_NE(assign, nullptr) << f->Name;
        for (int row = 1; row <= 2; ++row)
            assign->m_ip_mac->SetCells(2, row, assign->m_ip_mac->Cells(1, row) == first_mac ? "10.77.9.11" : "10.77.9.12");
        assign->m_okbtn->Click();
    });
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    const char* addresses[] = {"", "10.77.9.11", "10.77.9.12"};
    for (int n : {1, 2}) {
        const uint32_t a = inet_addr(addresses[n]);
        EXPECT_EQ(arguments_of(before[n], CMD_SetIP), std::vector<uint32_t>{a}) << n;
        EXPECT_EQ(arguments_of(before[n], CMD_Attach), std::vector<uint32_t>{a}) << n;
        EXPECT_EQ(before[n]->ip(), a) << n;
        // The address reached that very unit.
        const auto requests = session_requests(n, 0x21);
        ASSERT_EQ(requests.size(), 1u) << n;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a);
        EXPECT_NE(std::search(requests[0].begin(), requests[0].end(), bytes, bytes + 4), requests[0].end()) << n;
        EXPECT_EQ(count_messages(1008, before[n]), 1) << n;
    }
}

// A unit that refuses its new address gets no "IP Changed" line; the other one does.
TEST_F(OpsLan, AssignIpLogsOnlyTheUnitsThatTookTheirAddress)
{
    search({{1, kTwoPorts}, {2, kTwoPorts + std::string(" fail_code=0x21")}});
    select({1, 2});
    _DSONEINFO* const before[] = {nullptr, unit(1), unit(2)};
    run(form->m_assignip_action, [&](TForm* f) {
        auto* assign = dynamic_cast<Tm_assign_ip*>(f);
        ASSERT_NE(assign, nullptr) << f->Name;
        assign->m_ip_mac->SetCells(2, 1, "10.77.9.31");
        assign->m_assign_go->Click();
        assign->m_okbtn->Click();
    });
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(227)});
    EXPECT_TRUE(ran_code(before[2], CMD_SetIP));
    EXPECT_EQ(count_messages(1008, before[1]), 1);
    EXPECT_EQ(count_messages(1008, before[2]), 0);
}

// A unit that refuses its new address is neither saved nor restarted, however soon after
// the refusal its worker takes the next job; its Logout and Detach still run. Repeated: the
// refusal and the next job are a millisecond apart.
TEST_F(OpsLan, AssignIpRefusedIsNeverFollowedBySaveAndRestart)
{
    search({{1, kTwoPorts + std::string(" fail_code=0x21")}});
    _DSONEINFO* const record = unit(1);
    ASSERT_NE(record, nullptr);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        clear_runs();
        units.clear_log();
        select({1});
        run(form->m_assignip_action, [](TForm* f) {
            auto* assign = dynamic_cast<Tm_assign_ip*>(f);
            ASSERT_NE(assign, nullptr) << f->Name;
            assign->m_ip_mac->SetCells(2, 1, "10.77.9.31");
            assign->m_okbtn->Click();
        });
        EXPECT_EQ(boxes, std::vector<std::string>{error_text(227)});
        EXPECT_EQ(codes_of(record), (std::vector<uint32_t>{CMD_Login, CMD_SetIP, CMD_Logout, CMD_Detach}));
        EXPECT_EQ(session_requests(1, 0x21).size(), 1u);  // the refused address reached it
        EXPECT_TRUE(session_requests(1, 0x02).empty());   // the restart never did
        EXPECT_EQ(record->ip(), fakeunit::unit_ip(1));
        EXPECT_EQ(count_messages(1008, record), 0);
    }
}

// A second-generation unit signs its writes with the serial word of its kernel information,
// which the closing re-attach of a Configure or an Assign IP leaves unread: the second
// Assign IP in a row must still be taken.
TEST_F(OpsLan, AssignIpTwiceInARowOnASecondGenerationUnit)
{
    // Its search reply carries the token where a first-generation unit puts its APID.
    search({{1, "gen=2 token=0x80005201 hwid=0x529A"}});
    _DSONEINFO* const record = unit(1);
    ASSERT_NE(record, nullptr);
    for (int round = 1; round <= 2; ++round) {
        clear_runs();
        select({1});
        run(form->m_assignip_action, [](TForm* f) {
            auto* assign = dynamic_cast<Tm_assign_ip*>(f);
            ASSERT_NE(assign, nullptr) << f->Name;
            assign->m_ip_mac->SetCells(2, 1, fakeunit::unit_ip_text(1));
            assign->m_okbtn->Click();
        });
        EXPECT_TRUE(boxes.empty()) << round << ": " << boxes.front();
        const std::vector<uint32_t> codes = codes_of(record);
        ASSERT_FALSE(codes.empty()) << round;
        EXPECT_EQ(codes.front(), CMD_GetKernelInfo) << round;
        EXPECT_TRUE(ran_code(record, CMD_Attach)) << round;
        EXPECT_EQ(count_messages(1008, record), 1) << round;
    }
    EXPECT_EQ(info(1, "gen2_refused"), "");  // counted from the first refusal on
    EXPECT_EQ(info(1, "saved"), "2");
}

// ---- Log Management -----------------------------------------------------------------------------

// Two 64-byte events: 17 Dec 2026 08:30:15 "IP address changed", and one of type 12 whose
// date (month 13) is none.
std::string two_events_hex()
{
    std::string hex;
    auto event = [&](const uint8_t head[8]) {
        char b[3];
        for (int i = 0; i < 64; ++i) {
            std::snprintf(b, sizeof b, "%02x", i < 8 ? head[i] : 0);
            hex += b;
        }
    };
    const uint8_t first[8] = {0xEA, 0x07, 12, 17, 8, 30, 15, 4};
    const uint8_t second[8] = {0xEA, 0x07, 13, 1, 25, 0, 0, 12};
    event(first);
    event(second);
    return hex;
}

TEST_F(OpsLan, LogConnectShowsTheUnitsEventsAndClearEmptiesThem)
{
    search({{1, kTwoPorts + std::string(" download_hex=") + two_events_hex()}});
    auto choose_unit_1 = [&](TForm* f) {
        auto* add = dynamic_cast<Tm_addds_form*>(f);
        ASSERT_NE(add, nullptr) << f->Name;
        EXPECT_EQ(add->mode, 2);
        for (int i = 0; i < add->m_dslist->Items()->Count(); ++i)
            if (add->m_dslist->Items()->Item(i)->SubItems()->Strings(2) == fakeunit::unit_ip_text(1))
                add->m_dslist->Items()->Item(i)->SetChecked(true);
        add->m_ok->Click();
    };
    run(form->m_log_conn, choose_unit_1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(codes_of(unit(1)), (std::vector<uint32_t>{CMD_Login, CMD_RecvLog, CMD_Logout}));
    TListView* log_view = form->m_log_view;
    ASSERT_EQ(log_view->Items()->Count(), 2);
    SYSTEMTIME day{2026, 12, 0, 17, 8, 30, 15, 0};
    char date[64], time[64];
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &day, nullptr, time, sizeof time);
    auto row = [&](int i) {
        TListItem* item = log_view->Items()->Item(i);
        std::vector<std::string> cells = {item->Caption()};
        for (int k = 0; k < 4; ++k) cells.push_back(item->SubItems()->Strings(k));
        return cells;
    };
    EXPECT_EQ(row(0), (std::vector<std::string>{"1", "4", date, time, "IP address changed"}));
    EXPECT_EQ(row(1), (std::vector<std::string>{"2", "12", "", "", "Unkown event"}));

    // Cancel at the question sends nothing.
    clear_runs();
    question_answer = IDCANCEL;
    run(form->m_log_clear);
    EXPECT_EQ(boxes, std::vector<std::string>{get_misc_text(108)});
    EXPECT_EQ(run_count(), 0u);
    EXPECT_EQ(log_view->Items()->Count(), 2);

    // A unit that refuses the clear: the failure is shown, the events stay.
    question_answer = IDOK;
    units.set(1, "fail_code=0x54");
    clear_runs();
    run(form->m_log_clear);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(108), error_text(219)}));
    EXPECT_EQ(log_view->Items()->Count(), 2);

    units.set(1, "fail_code=0");
    clear_runs();
    run(form->m_log_clear);
    EXPECT_EQ(codes_of(unit(1)), (std::vector<uint32_t>{CMD_Login, CMD_ClearLog, CMD_Logout}));
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(108), get_misc_text(113)}));
    EXPECT_EQ(log_view->Items()->Count(), 0);

    // A log that breaks off: 218, and the view stays as it was.
    units.set(1, "download_send=10");
    clear_runs();
    run(form->m_log_conn, choose_unit_1);
    EXPECT_EQ(boxes, std::vector<std::string>{error_text(218)});
    EXPECT_EQ(log_view->Items()->Count(), 0);
}

// ---- web console ----------------------------------------------------------------------------------

TEST_F(OpsLan, WebConsoleRoutesToABroadcastFoundUnitOnly)
{
    search({{1, kTwoPorts}});
    select({1});
    OutsideRecorder recorder;
    run(form->m_webconsole_action);
    const std::string ip = fakeunit::unit_ip_text(1);
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{
                                    "DoSetIpNetEntry " + ip + " 02:77:00:00:01:01 10.77.0.1",
                                    "DoSetIpForwardEntry " + ip + " 255.255.255.255 10.77.0.1 10.77.0.1 1",
                                    "ShellExecute open http://" + ip + " show=1",
                                }));

    // The same unit added by its address.
    units.enable(2, kTwoPorts);
    run(form->m_addip_action, [](TForm* f) {
        if (auto* address = dynamic_cast<Taddip_form*>(f)) {
            address->m_newip->SetText(fakeunit::unit_ip_text(2));
            address->m_btn_ok->Click();
        }
    });
    ASSERT_NE(unit(2), nullptr);
    ASSERT_TRUE(unit(2)->has(DSF_ADDED_BY_IP));
    OutsideRecorder by_address;
    select({2});
    run(form->m_webconsole_action);
    EXPECT_EQ(by_address.calls(),
              std::vector<std::string>{"ShellExecute open http://" + fakeunit::unit_ip_text(2) + " show=1"});
}

}  // namespace
