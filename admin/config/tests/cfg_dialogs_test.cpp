// The configuration dialogs on real windows: the Configuration dialog's checks and
// groups, its port pages, the Serial Settings, Port Alert and Operating Mode dialogs and
// the small editors. Side actions run on the stand-in executor.
#include "../../model/tests/fake_executor.h"

#include <batch_dialogs.h>
#include <cfg_form.h>
#include <cfg_logic.h>
#include <cfg_tables.h>
#include <model_table.h>
#include <opmode_form.h>
#include <port_form.h>
#include <small_editors.h>
#include <switches.h>
#include <text_store.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24; }

// A two-port unit of a known model with plausible settings.
std::unique_ptr<_DSONEINFO> record(int ports = 2, uint16_t capability = CAP_EXTENDED, uint32_t apid = 0x80005201,
                                   uint16_t hwid = 0x529A)
{
    auto r = std::make_unique<_DSONEINFO>();
    // Identity fields are kept in network byte order, hence htonl and htons.
    r->identity.APID = htonl(apid);
    r->identity.HWID = htons(hwid);
    r->identity.contact_ip = r->identity.reported_ip = ip(10, 9, 1, 1);
    r->port_count = ports;
    DsConfigAreas& c = r->cfg;
    c.firmware.capability = capability;
    c.firmware.firmware_version = 0x01020300;
    c.netmask[0] = ip(255, 255, 0, 0);
    c.gateway[0] = ip(10, 9, 0, 254);
    c.time = TIMEINFO{126, 0, 4, 1, 3, 4, 5, 0};
    c.time_zone_index = 50;  // (GMT+08:00) Taipei
    c.time_zone_value = 28800;
    c.ip_location[0].udp_port = 4002;
    c.ip_location[0].period = 30;
    for (int p = 0; p < ports; ++p) {
        c.serial[p].baud = 9600;
        c.serial[p].line = 0x03;
        c.op_mode[p] = 10;
        c.tcp_server[p].data_port = c.tcp_server_ex[p].data_port = uint16_t(4001 + p);
        c.tcp_server[p].command_port = c.tcp_server_ex[p].command_port = uint16_t(966 + p);
        c.tcp_server_ex[p].max_connections = 1;
        c.udp[p].local_port = uint32_t(4001 + p);
        // 0xFFFFFFFF is a UDP range address of none, so every range row of every port starts
        // empty.
        for (int i = 0; i < 4; ++i) c.udp[p].range[i] = {0xFFFFFFFFu, 0xFFFFFFFFu, 4001};
    }
    return r;
}

// The set jobs of one unit's write list, as Configure queues them from the dialog's copy.
class SetJobs : public ConfigJobSink {
public:
    void add_device_group(int) override {}
    // Only the command code is kept; group calls and the other arguments are dropped, so has()
    // answers whether a command is queued at all.
    void add_job(int, uint32_t code, uint32_t, uint32_t, const std::string*) override { codes.push_back(code); }
    bool has(uint32_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
    std::vector<uint32_t> codes;
};

SetJobs write_list(const Tm_cfg_form& f, int index, const _DSONEINFO& unit)
{
    SetJobs jobs;
    // Builds unit `index`'s write list from the dialog's copy, its ticked tags and its secret
    // sources, set against `unit` as that unit's current data.
    queue_write_commands(jobs, index, *f.edit_record, f.modify_tags, unit, f.secrets);
    return jobs;
}

// Message boxes are answered and recorded; `answer` decides Yes/No questions.
class Dialogs : public fake::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            // Only Yes/No questions read `answer`; every other box is answered OK.
            return r.Buttons() == MB_YESNO ? answer : IDOK;
        });
    }
    void TearDown() override
    {
        // Hooks and model rows are cleared so that one test's overrides do not reach the next.
        SetModalHook(nullptr);
        SetMessageBoxHook(nullptr);
        set_model_rows(nullptr, 0);
        EngineTest::TearDown();
    }
    // A Configuration dialog on `r`, shown as FormShow fills it (the window stays hidden).
    std::unique_ptr<Tm_cfg_form> cfg_dialog(_DSONEINFO& r, int count = 1, int index = -1)
    {
        // The window is never shown; FormShow is called directly to fill it.
        auto f = std::make_unique<Tm_cfg_form>(nullptr, list.get());
        f->edit_record = &r;
        f->select_count = count;
        f->device_index = index;
        f->FormShow();
        return f;
    }
    // Presses OK; true when the dialog closes.
    static bool ok(Tm_cfg_form& f)
    {
        // The modal result is reset first, so an mrOk left by an earlier press cannot pass for
        // this one.
        f.SetModalResult(mrNone);
        f.m_okbtn->Click();
        return f.ModalResult() == mrOk;
    }
    static bool ok(Tm_opmode_form& f)
    {
        f.SetModalResult(mrNone);
        f.m_okbtn->Click();
        return f.ModalResult() == mrOk;
    }
    static void choose_mode(Tm_opmode_form& f, const char* name)
    {
        f.m_opmode_box->SetItemIndex(f.m_opmode_box->Items()->IndexOf(name));
        f.m_opmode_boxChange();
    }
    std::vector<std::string> take_boxes()
    {
        std::vector<std::string> b;
        // Swapping empties `boxes`, so each check sees only the messages since the last call.
        b.swap(boxes);
        return b;
    }
    std::vector<std::string> boxes;
    int answer = IDYES;
};

// ---- Configuration dialog -----------------------------------------------------------------

TEST_F(Dialogs, NetworkPageChecksAndTheValuesItStores)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    // The time zone list holds 63 entries.
    EXPECT_EQ(f->m_tm_zone->Items()->Count(), 63);
    struct Case {
        const char* netmask;
        const char* dns1;
        int error;
        uint32_t stored_mask;
    } cases[] = {
        {"", "", 0, 0xFFFFFFFFu},
        {"255.255.255.255", "10.9.0.53", 0, 0xFFFFFFFFu},
        {"0.0.0.0", "", 234, 0},
        {"255.255.0.255", "", 234, 0},
        {"255.255.255.0", "10.9.0.0", 236, 0},
    };
    for (const Case& c : cases) {
        f->m_netmask->SetText(c.netmask);
        f->m_dns1->SetText(c.dns1);
        // Every case presses OK on the same dialog. A refused case leaves the stored values as the
        // previous accepted case set them.
        const bool closed = ok(*f);
        EXPECT_EQ(closed, c.error == 0) << c.netmask;
        if (c.error) {
            EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(c.error)})) << c.netmask;
        } else {
            EXPECT_TRUE(take_boxes().empty());
            EXPECT_EQ(r->cfg.netmask[0], c.stored_mask) << c.netmask;
        }
    }
    f->m_dns1->SetText("");
    f->m_gateway->SetText("");
    f->m_netmask->SetText("");
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.dns1, 0u);                   // no server
    EXPECT_EQ(r->cfg.gateway[0], 0xFFFFFFFFu);    // shown empty again
    auto again = cfg_dialog(*r);
    EXPECT_EQ(again->m_gateway->Text(), "");
    EXPECT_EQ(again->m_netmask->Text(), "");
}

TEST_F(Dialogs, ReportPortAndPeriodAreCheckedOnlyWithTheirGroupTicked)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    // Both values are invalid, but the report group is unticked, so they are neither checked nor
    // stored.
    f->m_iploc_port->SetText("0");
    f->m_iploc_period->SetText("100");
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.ip_location[0].udp_port, 4002);  // neither checked nor stored
    EXPECT_TRUE(take_boxes().empty());

    f->m_chg_iploc->SetChecked(true);
    // Port 0 is refused with 228, and the dialog switches to the page that holds the field.
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(228)}));
    EXPECT_EQ(f->m_cfg_page->ActivePageIndex(), CFG_PAGE_IPLOC);
    f->m_iploc_port->SetText("4100");
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(229)}));
    // 99 passes where 100 was refused with 229.
    f->m_iploc_period->SetText("99");
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.ip_location[0].udp_port, 4100);
    EXPECT_EQ(r->cfg.ip_location[0].period, 99);
}

TEST_F(Dialogs, PasswordMismatchShowsThePasswordPageAndHoldsItThere)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    f->m_newpass->SetText("abc");
    f->m_newpass2->SetText("abd");
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(209)}));
    EXPECT_EQ(f->m_cfg_page->ActivePageIndex(), CFG_PAGE_PASSWORD);
    bool allow = true;
    // Leaving the page is refused while the mismatch stands, and the message repeats.
    f->m_cfg_pageChanging(allow);
    EXPECT_FALSE(allow);
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(209)}));
}

// A group unticked after a refused OK is not returned by the next OK.
TEST_F(Dialogs, FailedOkDoesNotKeepAGroupUntickedAfterIt)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    f->m_chg_network->SetChecked(true);
    f->m_chg_iploc->SetChecked(true);
    f->m_iploc_port->SetText("0");
    EXPECT_FALSE(ok(*f));
    // Tags 5 (network) and 15 (report) were ticked when the refused OK ran.
    EXPECT_EQ(f->modify_tags, std::vector<int32_t>({5, 15}));
    f->m_chg_network->SetChecked(false);
    f->m_iploc_port->SetText("4002");
    ASSERT_TRUE(ok(*f));
    // The list is rebuilt on each OK, so the unticked network group no longer appears.
    EXPECT_EQ(f->modify_tags, std::vector<int32_t>({15}));
    take_boxes();

    // Ticked groups come in the form's order: the network group before the address group.
    auto g = cfg_dialog(*r);
    for (TCheckBox* b : {g->m_chg_pass, g->m_chg_ip, g->m_chg_svrname, g->m_chg_network}) b->SetChecked(true);
    g->m_newpass->SetText("x");
    g->m_newpass2->SetText("x");
    ASSERT_TRUE(ok(*g));
    // Ticked as password, address, server name and network, yet the tags come back 1, 5, 4, 16.
    EXPECT_EQ(g->modify_tags, std::vector<int32_t>({1, 5, 4, 16}));
}

TEST_F(Dialogs, GroupBoxesFollowTheirModifyBoxWithTheirColours)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    EXPECT_FALSE(f->GroupBox4->Enabled());
    EXPECT_EQ(f->m_netmask->Color(), clBtnFace);
    f->m_chg_network->SetChecked(true);
    EXPECT_TRUE(f->GroupBox4->Enabled());
    EXPECT_EQ(f->m_netmask->Color(), clWindow);
    // The port lists stay usable; "Settings" goes with the box, "View Settings" against it.
    EXPECT_TRUE(f->m_ser_grp->Enabled());
    EXPECT_FALSE(f->m_port_set->Enabled());
    EXPECT_TRUE(f->m_port_view->Enabled());
    f->m_chg_serial->SetChecked(true);
    EXPECT_TRUE(f->m_port_set->Enabled());
    EXPECT_FALSE(f->m_port_view->Enabled());
    EXPECT_TRUE(f->m_serlist->MultiSelect());

    // preselect_groups ticks each group once.
    f->preselect_groups({9, 9, 15});
    EXPECT_TRUE(f->m_chg_ipfilter->Checked());
    EXPECT_TRUE(f->GroupBox10->Enabled());
    EXPECT_EQ(f->modify_tags, std::vector<int32_t>({9, 15}));
}

TEST_F(Dialogs, TimeZoneChangeMovesTheClockAndComesBack)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    // Stored index 50 shows as item 49: the item is the stored index minus one, as item 21 storing
    // 22 shows below.
    ASSERT_EQ(f->m_tm_zone->ItemIndex(), 49);
    EXPECT_EQ(f->m_tm_zone->Text(), "(GMT+08:00) Taipei");
    const SYSTEMTIME before = f->m_time->DateTime();
    EXPECT_EQ(before.wHour, 3);
    // Moving from GMT+8 to GMT turns 03:00 on 1 January 2026 into 19:00 on 31 December 2025,
    // crossing the year.
    f->m_tm_zone->SetItemIndex(21);
    f->m_tm_zoneChange();
    EXPECT_EQ(f->m_tm_zone->Text(), "(GMT) Casablanca, Monrovia");
    EXPECT_EQ(r->cfg.time_zone_index, 22);
    EXPECT_EQ(f->m_time->DateTime().wHour, 19);
    EXPECT_EQ(f->m_date->DateTime().wDay, 31);
    EXPECT_EQ(f->m_date->DateTime().wYear, 2025);
    // Returning to item 49 restores the first clock exactly.
    f->m_tm_zone->SetItemIndex(49);
    f->m_tm_zoneChange();
    EXPECT_EQ(f->m_time->DateTime().wHour, 3);
    EXPECT_EQ(f->m_date->DateTime().wDay, 1);
    EXPECT_EQ(f->m_date->DateTime().wYear, 2026);
    ASSERT_TRUE(ok(*f));
    // 8 hours is 8 × 3600 = 28800 seconds.
    EXPECT_EQ(r->cfg.time_zone_value, 28800);
}

TEST_F(Dialogs, SeveralUnitsShowNoInformationCannotTakeOneAddressAndAskFirst)
{
    auto r = record();
    auto f = cfg_dialog(*r, 2);
    // With two units selected, the information fields show tag 87 and "----", and the address
    // group cannot be ticked.
    EXPECT_EQ(f->m_info->Caption(), get_tag_text(87));
    EXPECT_EQ(f->m_model->Caption(), "----");
    EXPECT_EQ(f->m_firmware->Caption(), "----");
    EXPECT_FALSE(f->m_chg_ip->Enabled());
    // A No to misc question 112 keeps the dialog open; Yes closes it.
    answer = IDNO;
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_misc_text(112)}));
    answer = IDYES;
    EXPECT_TRUE(ok(*f));

    auto one = cfg_dialog(*r);
    // Firmware 0x01020300 shows as "Ver 1.2.3".
    EXPECT_EQ(one->m_firmware->Caption(), "Ver 1.2.3");
    EXPECT_TRUE(one->m_chg_ip->Enabled());
}

// The password goes out only when typed or carried by the imported file; both edits
// emptied with the group ticked ask whether to remove it.
TEST_F(Dialogs, PasswordGroupSaysWhereThePasswordComesFrom)
{
    const SecretSource none = SecretSource::none, typed = SecretSource::typed, file = SecretSource::file,
                       remove = SecretSource::remove;
    struct Case {
        int mode;
        const char* own;    // the copy's password: the unit's own, or the one the file carried
        bool from_file;     // the imported file carries it
        bool ticked;
        const char* typed;  // null: left as shown
        int answer;
        SecretSource source;
        bool asked;
    } cases[] = {
        {CFG_MODE_CONFIGURE, "", false, false, "", IDYES, none, false},
        {CFG_MODE_CONFIGURE, "", false, true, "pw", IDYES, typed, false},
        {CFG_MODE_CONFIGURE, "", false, true, "", IDYES, remove, true},
        {CFG_MODE_CONFIGURE, "", false, true, "", IDNO, none, true},
        // A file without a password: what is shown is the unit's own (or nothing), and is
        // neither sent nor asked about, even when the operator empties it.
        {CFG_MODE_IMPORT, "", false, true, nullptr, IDYES, none, false},
        {CFG_MODE_IMPORT, "own", false, true, nullptr, IDYES, none, false},
        {CFG_MODE_IMPORT, "own", false, true, "", IDYES, none, false},
        {CFG_MODE_IMPORT, "own", false, true, "pw", IDYES, typed, false},
        // The file's password goes out as shown; emptied, it is a removal to confirm.
        {CFG_MODE_IMPORT, "filepw", true, true, nullptr, IDYES, file, false},
        {CFG_MODE_IMPORT, "filepw", true, true, "", IDYES, remove, true},
        {CFG_MODE_IMPORT, "filepw", true, true, "pw", IDYES, typed, false},
    };
    // Each case builds a fresh record and dialog, because FormShow reads the mode and the password
    // source.
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.mode) + " own '" + c.own + "' typed " + (c.typed ? c.typed : "-");
        auto r = record();
        std::strcpy(r->password, c.own);
        auto f = std::make_unique<Tm_cfg_form>(nullptr, list.get());
        f->edit_record = r.get();
        f->cfg_mode = c.mode;
        if (c.from_file) f->secrets.password = SecretSource::file;
        f->FormShow();
        // An import shows the copy's password; configure always starts with empty edits.
        EXPECT_EQ(f->m_newpass->Text(), c.mode == CFG_MODE_IMPORT ? c.own : "") << what;
        f->m_chg_pass->SetChecked(c.ticked);
        if (c.typed) {
            f->m_newpass->SetText(c.typed);
            f->m_newpass2->SetText(c.typed);
        }
        answer = c.answer;
        ASSERT_TRUE(ok(*f)) << what;
        EXPECT_EQ(f->secrets.password, c.source) << what;
        EXPECT_EQ(take_boxes().size(), c.asked ? 1u : 0u) << what;
        // The record ends with the typed password, or with its own when nothing was typed.
        EXPECT_STREQ(r->password, c.typed ? c.typed : c.own) << what;
    }
}

TEST_F(Dialogs, EventBoxesAndHiddenBitsGoBackAsRead)
{
    auto r = record();
    r->cfg.alert.mail = 0x81;  // bit 0x80: a box this unit does not show
    r->cfg.alert.relay = 0x20;
    auto f = cfg_dialog(*r);
    // Box i stands for bit 1 << (i - 1): m_mail[1] for 0x01, m_trap[2] for 0x02, m_mail[8] for
    // 0x80.
    EXPECT_TRUE(f->m_mail[1]->Checked());
    EXPECT_FALSE(f->m_mail[8]->Visible());  // no capability 0x200
    f->m_trap[2]->SetChecked(true);
    ASSERT_TRUE(ok(*f));
    // 0x81 survives although box 8 is hidden, the relay byte is unchanged, and `first` stays 0.
    EXPECT_EQ(r->cfg.alert.mail, 0x81);
    EXPECT_EQ(r->cfg.alert.trap, 0x02);
    EXPECT_EQ(r->cfg.alert.relay, 0x20);
    EXPECT_EQ(r->cfg.alert.first, 0);
}

// ---- port pages ------------------------------------------------------------------------------

TEST_F(Dialogs, SerialSettingsOfPort1GoToTheOtherSelectedPortWithFifoAndInterface)
{
    auto r = record(3);
    auto f = cfg_dialog(*r);
    f->m_chg_serial->SetChecked(true);
    // Ports 0 and 2 of three are selected; port 1 checks that an unselected port keeps its
    // settings.
    f->m_serlist->Items()->Item(0)->SetSelected(true);
    f->m_serlist->Items()->Item(2)->SetSelected(true);
    SetModalHook([](TForm* form) {
        auto* p = dynamic_cast<Tm_port_form*>(form);
        ASSERT_NE(p, nullptr);
        // The caption gives the selection count and the first selected port, one-based.
        EXPECT_EQ(p->m_grp->Caption(), "2 " + get_dialog_text(602) + " 1");
        p->m_baud_box->SetItemIndex(p->m_baud_box->Items()->IndexOf("38400"));
        p->m_fifo_box->SetItemIndex(1);
        // For this model, interface item 2 stands for code 2, as the stored value below shows.
        p->m_interface_box->SetItemIndex(2);
        p->m_portname->SetText("alias");
        p->m_okbtn->Click();
    });
    f->m_port_setClick();
    EXPECT_EQ(r->cfg.serial[2].baud, 38400u);
    EXPECT_EQ(r->cfg.fifo[2], 1);
    EXPECT_EQ(r->cfg.interface_type[2], 2);
    EXPECT_STREQ(r->cfg.port_names[0], "alias");
    EXPECT_STREQ(r->cfg.port_names[2], "");  // "Apply port alias" not ticked
    EXPECT_EQ(r->cfg.serial[1].baud, 9600u);
    // The row text is built from 38400 and the unchanged line byte 0x03: no parity, 8 data bits, 1
    // stop bit.
    EXPECT_EQ(f->m_serlist->Items()->Item(2)->SubItems()->Strings(1), "38400,N,8,1,No flowctrl");
}

TEST_F(Dialogs, SerialDialogShowsAndStoresTheLineByteAndKeepsWhatNoBoxShows)
{
    auto r = record();
    r->cfg.serial[0] = SERIALIOCTL{9600, 0x1B, 7, {0, 0}};
    r->cfg.fifo[0] = 5;
    Tm_port_form f(nullptr);
    f.edit_record = r.get();
    f.FormShow();
    EXPECT_EQ(f.m_parity_box->Text(), "Even");
    EXPECT_EQ(f.m_databits_box->Text(), "8");
    EXPECT_EQ(f.m_stopbits_box->Text(), "1");
    // Out-of-range flow and FIFO codes select nothing, and OK must keep them.
    EXPECT_EQ(f.m_flowctl_box->ItemIndex(), -1);
    EXPECT_EQ(f.m_fifo_box->ItemIndex(), -1);
    // Capability CAP_EXTENDED alone lets the rate list end at 230400.
    EXPECT_EQ(f.m_baud_box->Items()->Strings(f.m_baud_box->Items()->Count() - 1), "230400");
    f.m_databits_box->SetItemIndex(0);
    f.m_stopbits_box->SetItemIndex(1);
    f.m_okbtnClick();
    // Parity item 2 (0x18) is kept, data item 0 and the stop flag give 0x1C.
    EXPECT_EQ(r->cfg.serial[0].line & 0x07, 0x04);
    EXPECT_EQ(r->cfg.serial[0].line & 0x38, 0x18);
    EXPECT_EQ(r->cfg.serial[0].flow, 7);  // nothing chosen: the stored flow stays
    EXPECT_EQ(r->cfg.fifo[0], 5);
    f.FormShow();
    // The stop flag with 5 data bits reads as "1.5", not the "2" that was never chosen.
    EXPECT_EQ(f.m_stopbits_box->Text(), "1.5");

    // Capability bits 0x1 and 0x2 together extend the list to 921600.
    r->cfg.firmware.capability = CAP_EXTENDED | 0x3;
    f.FormShow();
    EXPECT_EQ(f.m_baud_box->Items()->Strings(f.m_baud_box->Items()->Count() - 1), "921600");
}

TEST_F(Dialogs, SerialDialogOfAModelThatStartsAt110StoresTheRateShown)
{
    // The model row carries feature 0x1000, so the list starts at 110. The record has capability
    // 0, the legacy record form.
    static const ModelRow rows[] = {{0x80009999, 0x1111, 0x1000 | 0x8, 1, "TEST-110", 1000, 1000}};
    set_model_rows(rows, 1);
    auto r = record(1, 0, 0x80009999, 0x1111);
    Tm_port_form f(nullptr);
    f.edit_record = r.get();
    f.FormShow();
    EXPECT_EQ(f.m_baud_box->Items()->Strings(0), "110");
    f.m_baud_box->SetItemIndex(0);
    f.m_okbtnClick();
    EXPECT_EQ(r->cfg.serial[0].baud, 110u);
}

TEST_F(Dialogs, PortAlertBitsAndRelayBitsThatAreNotShown)
{
    auto r = record();
    r->cfg.firmware.flags = FW_NO_AUDIO;
    // Relay bits 0x3 must come back as read whether or not this unit shows the relay boxes.
    r->cfg.port_alert[0].relay = 0x3;
    Tm_portalert_form f(nullptr);
    f.edit_record = r.get();
    f.FormShow();
    f.m_mail1->SetChecked(true);  // DSR Changed
    f.m_trap2->SetChecked(true);  // DCD Changed
    f.m_okbtnClick();
    // m_mail1 sets mail 0x02 (DSR) and m_trap2 sets trap 0x01 (DCD).
    EXPECT_EQ(r->cfg.port_alert[0].mail, 0x02);
    EXPECT_EQ(r->cfg.port_alert[0].trap, 0x01);
    EXPECT_EQ(r->cfg.port_alert[0].relay, 0x3);
    EXPECT_EQ(r->cfg.port_alert[0].first, 0);
}

TEST_F(Dialogs, AccessibleIpRuleWithoutNetmaskIsOneHost)
{
    auto r = record();
    auto f = cfg_dialog(*r);
    // Row index 2 shows as rule 3 in the editor's caption.
    f->m_ipfilter_list->Items()->Item(2)->SetSelected(true);
    int round = 0;
    SetModalHook([&](TForm* form) {
        auto* e = dynamic_cast<Tm_ipfilterform*>(form);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_rule->Caption(), get_tag_text(81) + " 3");
        // The counter makes the refused first attempt run only on the first call of the hook.
        if (round++ == 0) {
            e->m_ip->SetText("10.9.1.50");
            e->m_netmask->SetText("255.0.255.0");
            e->BitBtn1->Click();  // refused, stays
            EXPECT_EQ(e->ModalResult(), mrNone);
            e->m_netmask->SetText("");
        }
        e->BitBtn1->Click();
    });
    f->m_ipfilter_setClick();
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(234)}));
    EXPECT_EQ(r->cfg.ip_filter[2].ip, ip(10, 9, 1, 50));
    EXPECT_EQ(r->cfg.ip_filter[2].netmask, 0xFFFFFFFFu);
    EXPECT_EQ(f->m_ipfilter_list->Items()->Item(2)->SubItems()->Strings(1), "255.255.255.255");
}

// The rule editor's OK refreshes the edited row's texts only: ticks made since the dialog
// opened stay, and go out with the rules.
TEST_F(Dialogs, EditingARuleKeepsTheTicksOfEveryRow)
{
    auto r = record();
    // Rule 2 starts active, so the dialog shows it ticked.
    r->cfg.ip_filter[2] = IPFILTERENTRY{1, ip(10, 9, 3, 0), ip(255, 255, 255, 0)};
    _DSONEINFO unit;
    unit.copy_data_from(*r);
    auto f = cfg_dialog(*r);
    f->m_chg_ipfilter->SetChecked(true);
    TListItems* rows = f->m_ipfilter_list->Items();
    ASSERT_TRUE(rows->Item(2)->Checked());
    rows->Item(0)->SetChecked(true);   // newly ticked, the rule being edited
    rows->Item(1)->SetChecked(true);   // newly ticked, another rule
    rows->Item(2)->SetChecked(false);  // unticked since the dialog opened
    // Only row 0 is selected, so it is the rule the editor changes.
    for (int i = 0; i < 16; ++i) rows->Item(i)->SetSelected(i == 0);
    SetModalHook([](TForm* form) {
        auto* e = dynamic_cast<Tm_ipfilterform*>(form);
        ASSERT_NE(e, nullptr);
        e->m_ip->SetText("10.9.1.60");
        e->m_netmask->SetText("");
        e->BitBtn1->Click();
    });
    f->m_ipfilter_setClick();
    EXPECT_TRUE(rows->Item(0)->Checked());
    EXPECT_TRUE(rows->Item(1)->Checked());
    EXPECT_FALSE(rows->Item(2)->Checked());
    EXPECT_EQ(rows->Item(0)->SubItems()->Strings(0), "10.9.1.60");
    EXPECT_EQ(rows->Item(0)->SubItems()->Strings(1), "255.255.255.255");
    // Row 2's texts stay as loaded, and so does its tick.
    EXPECT_EQ(rows->Item(2)->SubItems()->Strings(0), "10.9.3.0");

    ASSERT_TRUE(ok(*f));
    // The ticks go out with the rules: rows 0 and 1 become active, row 2 inactive. The change
    // against `unit` queues SetIPFilter.
    EXPECT_EQ(r->cfg.ip_filter[0].active, 1u);
    EXPECT_EQ(r->cfg.ip_filter[0].ip, ip(10, 9, 1, 60));
    EXPECT_EQ(r->cfg.ip_filter[1].active, 1u);
    EXPECT_EQ(r->cfg.ip_filter[2].active, 0u);
    EXPECT_TRUE(write_list(*f, 0, unit).has(CMD_SetIPFilter));
}

// ---- Operating Mode ---------------------------------------------------------------------------

class OpMode : public Dialogs {
protected:
    std::unique_ptr<Tm_opmode_form> open(_DSONEINFO& r, int port = 0)
    {
        // Each open uses a new form with only `port` selected, so no spread takes place.
        auto f = std::make_unique<Tm_opmode_form>(nullptr);
        f->edit_record = &r;
        f->port_index = port;
        f->selected_ports = {port};
        f->FormShow();
        return f;
    }
};

TEST_F(OpMode, OfferedModesByUnit)
{
    auto basic = record(1, 0, 0x80000312, 0x0001);  // no known model
    // Stored code 7 on a unit with no model row and capability 0.
    basic->cfg.op_mode[0] = 7;
    auto f = open(*basic);
    std::vector<std::string> offered;
    for (int i = 0; i < f->m_opmode_box->Items()->Count(); ++i) offered.push_back(f->m_opmode_box->Items()->Strings(i));
    EXPECT_EQ(offered, std::vector<std::string>({"Real COM Mode", "TCP Server Mode", "TCP Client Mode", "UDP Mode"}));
    EXPECT_EQ(f->m_opmode_box->Text(), "Real COM Mode");
    EXPECT_EQ(f->m_mode_set->ActivePage(), f->m_driver);
    // Legacy records have no packing length field.
    EXPECT_FALSE(f->role<TControl>("m_pack_len", "_drv")->Visible());  // legacy records
}

TEST_F(OpMode, DelimitersAndPackingLengthInTheExtendedForm)
{
    auto r = record();
    auto f = open(*r);
    ASSERT_EQ(f->m_opmode_box->Text(), "TCP Server Mode");
    struct Case {
        const char* delimiter;
        const char* length;
        int error;
    } cases[] = {
        {"00", "0", 0}, {"0", "0", 0}, {"G1", "0", 255}, {"", "10", 255}, {"0d", "1025", 229},
        {"0d", "12a", 229}, {"0d", "1024", 0},
    };
    for (const Case& c : cases) {
        f->role<TEdit>("m_delch1", "_svr")->SetText(c.delimiter);
        f->role<TEdit>("m_pack_len", "_svr")->SetText(c.length);
        EXPECT_EQ(ok(*f), c.error == 0) << c.delimiter << " " << c.length;
        if (c.error) {
            EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(c.error)})) << c.delimiter;
        } else {
            EXPECT_TRUE(take_boxes().empty()) << c.delimiter;
        }
    }
    // These values come from the last case, the only one after 1025 that passed.
    EXPECT_EQ(r->cfg.data_packing_ex[0].packing_length, 1024);
    EXPECT_EQ(r->cfg.data_packing_ex[0].delimiter1, 0x0D);
    // A packing length disables the delimiters, whose check still applies.
    EXPECT_FALSE(f->role<TControl>("m_delch1", "_svr")->Enabled());
}

TEST_F(OpMode, LegacyFormTakesAnyDelimiterAndKeepsRfc2217InItsOwnRecord)
{
    // Capability CAP_PPP without CAP_EXTENDED gives the legacy form. "G1" passes there and is
    // stored as 0.
    auto r = record(2, CAP_PPP);  // legacy records, RFC 2217 offered
    auto f = open(*r);
    f->role<TEdit>("m_delch1", "_svr")->SetText("G1");
    EXPECT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.data_packing[0].delimiter1, 0);

    // Code 20 opens the RFC 2217 page, which edits the legacy TCP server record.
    r->cfg.op_mode[0] = 20;
    r->cfg.tcp_server[0].data_port = 5000;
    r->cfg.tcp_server_ex[0].data_port = 777;
    auto g = open(*r);
    EXPECT_EQ(g->m_mode_set->ActivePage(), g->m_rfc);
    EXPECT_EQ(g->role<TEdit>("m_rfc_local_port", "")->Text(), "5000");
    g->role<TEdit>("m_rfc_local_port", "")->SetText("6000");
    ASSERT_TRUE(ok(*g));
    EXPECT_EQ(r->cfg.tcp_server[0].data_port, 6000);  // what SetTCPSvrMode sends this unit
    EXPECT_EQ(r->cfg.tcp_server_ex[0].data_port, 777);
}

// A refused OK stores nothing: Cancel after it leaves the copy as it was.
TEST_F(OpMode, RefusedUdpRowsLeaveTheCopyUnchanged)
{
    auto r = record();
    r->cfg.op_mode[0] = 14;
    // Snapshot of the copy, compared byte by byte after each refusal.
    const DsConfigAreas before = r->cfg;
    auto f = open(*r);
    ASSERT_EQ(f->m_mode_set->ActivePage(), f->m_udp);
    f->role<TEdit>("m_udp_local_port", "")->SetText("5001");
    f->role<TEdit>("m_udp_ip11", "")->SetText("224.1.1.1");
    f->role<TEdit>("m_udp_ip12", "")->SetText("224.1.1.9");
    EXPECT_FALSE(ok(*f));
    // A multicast range on this model is refused with misc text 229.
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_misc_text(229)}));
    EXPECT_EQ(std::memcmp(&before, &r->cfg, sizeof before), 0);

    f->role<TEdit>("m_udp_ip11", "")->SetText("10.9.2.1");
    f->role<TEdit>("m_udp_ip12", "")->SetText("10.9.2");  // mistyped, not "none"
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(229)}));
    EXPECT_EQ(std::memcmp(&before, &r->cfg, sizeof before), 0);

    f->role<TEdit>("m_udp_ip12", "")->SetText("");  // empty still means none
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.udp[0].range[0].first_ip, ip(10, 9, 2, 1));
    EXPECT_EQ(r->cfg.udp[0].range[0].last_ip, 0xFFFFFFFFu);
    EXPECT_EQ(r->cfg.udp[0].local_port, 5001u);
}

TEST_F(OpMode, EmptyMaxConnectionKeepsTheStoredCount)
{
    auto r = record();
    r->cfg.tcp_server_ex[0].max_connections = 3;
    auto f = open(*r);
    // Shows the stored 3. Clearing the selection must not store an item of -1.
    EXPECT_EQ(f->role<TComboBox>("m_maxc_svr", "")->Text(), "3");
    f->role<TComboBox>("m_maxc_svr", "")->SetItemIndex(-1);
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.tcp_server_ex[0].max_connections, 3);
}

TEST_F(OpMode, ReadOnlySkipsThePortChecksButNotTheDelimiters)
{
    auto r = record();
    r->cfg.tcp_server_ex[0].data_port = 0;  // would be refused if checked
    r->cfg.data_packing_ex[0].delimiter1 = 0x0D;
    auto f = std::make_unique<Tm_opmode_form>(nullptr);
    f->edit_record = r.get();
    f->read_only = 1;
    f->FormShow();
    EXPECT_FALSE(f->m_opmode_box->Enabled());
    // Read-only OK passes the zero data port.
    EXPECT_TRUE(ok(*f));
    f->role<TEdit>("m_delch1", "_svr")->SetText("");
    // An empty delimiter is still refused with 255.
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(255)}));
}

// From the Configuration dialog's page: a 4-port record spreads the data port; a spread
// past 65535 is refused with 228 and the dialog stays open.
TEST_F(OpMode, SpreadingToTheSelectedPorts)
{
    auto r = record(4);
    auto f = cfg_dialog(*r);
    f->m_chg_opmode->SetChecked(true);
    for (int i = 0; i < 4; ++i) f->m_opmode_list->Items()->Item(i)->SetSelected(true);
    std::string first_port = "4001";
    bool refused = false;
    SetModalHook([&](TForm* form) {
        auto* o = dynamic_cast<Tm_opmode_form*>(form);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(o->m_svr_autoport->Visible());
        o->role<TEdit>("m_svr_local_port", "")->SetText(first_port);
        o->m_okbtn->Click();
        if (o->ModalResult() == mrNone) {
            refused = true;
            o->m_cancelbtn->Click();
        }
    });
    f->m_opmode_setClick();
    // 4001 on port 0 spreads as 4001 + p over the four ports.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(r->cfg.tcp_server_ex[p].data_port, 4001 + p);
    EXPECT_FALSE(refused);

    // 65533 + 3 = 65536 passes 65535 on the fourth port and is refused with 228. After Cancel,
    // port 0 keeps 4001.
    first_port = "65533";
    f->m_opmode_setClick();
    EXPECT_TRUE(refused);
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(228)}));
    EXPECT_EQ(r->cfg.tcp_server_ex[0].data_port, 4001);
}

TEST_F(OpMode, PppUserTableEditsTheUnitsOneTable)
{
    auto r = record(2, CAP_EXTENDED | CAP_PPP);
    r->cfg.op_mode[0] = 15;
    auto f = open(*r);
    ASSERT_EQ(f->m_mode_set->ActivePage(), f->m_ppp);
    // The table is disabled until its group box is ticked.
    EXPECT_FALSE(f->m_authtbl_list->Enabled());
    f->m_chg_authtbl->SetChecked(true);
    f->m_authtbl_list->Items()->Item(1)->SetSelected(true);
    SetModalHook([](TForm* form) {
        auto* u = dynamic_cast<Tm_authtbl_form*>(form);
        ASSERT_NE(u, nullptr);
        // Row 1 shows as "User 2".
        EXPECT_EQ(u->m_authtbl_gb->Caption(), "User 2");
        u->m_authtbl_name->SetText("dialer");
        u->m_authtbl_pass->SetText("secret");
        u->m_okbtn->Click();
    });
    f->m_authtbl_setClick();
    EXPECT_EQ(f->m_authtbl_list->Items()->Item(1)->SubItems()->Strings(0), "dialer");
    // The dialog stays with the application, hidden.
    EXPECT_EQ(ppp_user_form(), FindOwned<Tm_authtbl_form>(Application, "m_authtbl_form"));
    EXPECT_FALSE(ppp_user_form()->Visible());

    f->role<TEdit>("m_ppp_local", "")->SetText("10.0.0.0");
    EXPECT_FALSE(ok(*f));
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(238)}));
    f->role<TEdit>("m_ppp_local", "")->SetText("");
    ASSERT_TRUE(ok(*f));
    EXPECT_EQ(r->cfg.ppp_config_ex[0].source_ip, 0u);
    EXPECT_STREQ(r->cfg.ppp_users.entry[1].user, "dialer");
    EXPECT_STREQ(r->cfg.ppp_users.entry[1].password, "secret");
}

// User table edits wait for the dialog's OK like every other field: Cancel leaves the
// copy's table, which is the unit's own, for tag 8 to send. Only a taken edit makes it
// the operator's table, which an import sends to every unit, not only to its own.
TEST_F(OpMode, PppUserTableEditsWaitForOk)
{
    auto r = record(2, CAP_EXTENDED | CAP_PPP);
    r->cfg.op_mode[0] = 15;
    std::strcpy(r->cfg.ppp_users.entry[1].user, "own");
    _DSONEINFO unit;
    unit.copy_data_from(*r);
    auto f = cfg_dialog(*r);
    f->m_chg_opmode->SetChecked(true);
    f->m_opmode_list->Items()->Item(0)->SetSelected(true);
    bool take = false;
    SetModalHook([&](TForm* form) {
        if (auto* u = dynamic_cast<Tm_authtbl_form*>(form)) {
            u->m_authtbl_name->SetText("dialer");
            u->m_okbtn->Click();
            return;
        }
        auto* o = dynamic_cast<Tm_opmode_form*>(form);
        ASSERT_NE(o, nullptr);
        o->m_chg_authtbl->SetChecked(true);
        o->m_authtbl_list->Items()->Item(1)->SetSelected(true);
        o->m_authtbl_setClick();
        EXPECT_EQ(o->m_authtbl_list->Items()->Item(1)->SubItems()->Strings(0), "dialer");
        // While the Operating Mode dialog is open, an edit reaches only its list, not the copy.
        EXPECT_STREQ(r->cfg.ppp_users.entry[1].user, "own");
        (take ? o->m_okbtn : o->m_cancelbtn)->Click();
    });
    // Cancel leaves the copy's table as the unit's own.
    f->m_opmode_setClick();
    EXPECT_STREQ(r->cfg.ppp_users.entry[1].user, "own");
    ASSERT_TRUE(ok(*f));
    ASSERT_EQ(f->modify_tags, std::vector<int32_t>({8}));
    // Tag 8 sends the untouched table to its own unit, index 0.
    EXPECT_TRUE(write_list(*f, 0, unit).has(CMD_SetPPPAuthTable_Ex));
    EXPECT_EQ(std::memcmp(&r->cfg.ppp_users, &unit.cfg.ppp_users, sizeof unit.cfg.ppp_users), 0);
    f->secrets.own_records_unit = 0;  // as an import whose copy is unit 0's
    // Once the copy is marked as unit 0's own, the untouched table does not go to unit 1.
    EXPECT_FALSE(write_list(*f, 1, unit).has(CMD_SetPPPAuthTable_Ex));

    take = true;
    // OK takes the edit into the copy, and the table then goes to unit 1 as well.
    f->m_opmode_setClick();
    EXPECT_STREQ(r->cfg.ppp_users.entry[1].user, "dialer");
    ASSERT_TRUE(ok(*f));
    EXPECT_TRUE(write_list(*f, 1, unit).has(CMD_SetPPPAuthTable_Ex));
}

// "0.0.0.0" in a UDP range is none, as an empty box is: stored as none, shown empty, and a
// row with it is not tested for multicast.
TEST_F(OpMode, ZeroAddressInAUdpRangeIsNone)
{
    // The empty box and two spellings of all zeros must all behave the same.
    for (const char* none : {"", "0.0.0.0", "000.0.00.0"}) {
        auto r = record();  // a model that refuses multicast ranges
        r->cfg.op_mode[0] = 14;
        auto f = open(*r);
        f->role<TEdit>("m_udp_ip11", "")->SetText("10.9.2.1");
        f->role<TEdit>("m_udp_ip12", "")->SetText(none);
        f->role<TEdit>("m_udp_ip21", "")->SetText(none);
        f->role<TEdit>("m_udp_ip22", "")->SetText("224.1.1.9");
        ASSERT_TRUE(ok(*f)) << none;
        EXPECT_TRUE(take_boxes().empty()) << none;
        const UDPMODE& u = r->cfg.udp[0];
        EXPECT_EQ(u.range[0].first_ip, ip(10, 9, 2, 1)) << none;
        EXPECT_EQ(u.range[0].last_ip, 0xFFFFFFFFu) << none;
        EXPECT_EQ(u.range[1].first_ip, 0xFFFFFFFFu) << none;
        EXPECT_EQ(u.range[1].last_ip, ip(224, 1, 1, 9)) << none;
        // Reopening shows a stored none as an empty box.
        EXPECT_EQ(open(*r)->role<TEdit>("m_udp_ip12", "")->Text(), "") << none;
    }
}

// The spread check looks at the TCP server record the unit uses: a stale port in the other
// one, which no field shows, refuses nothing.
TEST_F(OpMode, SpreadCheckLooksAtTheServerRecordTheUnitUses)
{
    // Each setting leaves a stale 65535 in the record the unit does not use.
    for (uint16_t capability : {uint16_t(CAP_EXTENDED), uint16_t(0)}) {
        auto r = record(4, capability);
        if (capability & CAP_EXTENDED)
            r->cfg.tcp_server[0].command_port = 65535;
        else
            r->cfg.tcp_server_ex[0].command_port = 65535;
        auto f = cfg_dialog(*r);
        f->m_chg_opmode->SetChecked(true);
        for (int i = 0; i < 4; ++i) f->m_opmode_list->Items()->Item(i)->SetSelected(true);
        bool refused = false;
        SetModalHook([&](TForm* form) {
            auto* o = dynamic_cast<Tm_opmode_form*>(form);
            ASSERT_NE(o, nullptr);
            // 5000 + 3 fits; the stale 65535 + 3 would not, had it been counted.
            o->role<TEdit>("m_svr_local_port", "")->SetText("5000");
            o->m_okbtn->Click();
            if (o->ModalResult() == mrNone) {
                refused = true;
                o->m_cancelbtn->Click();
            }
        });
        f->m_opmode_setClick();
        EXPECT_FALSE(refused) << capability;
        EXPECT_TRUE(take_boxes().empty()) << capability;
        for (int p = 0; p < 4; ++p) {
            const uint16_t data_port = capability & CAP_EXTENDED ? r->cfg.tcp_server_ex[p].data_port
                                                                 : r->cfg.tcp_server[p].data_port;
            EXPECT_EQ(data_port, 5000 + p) << capability << " port " << p;
        }
    }
}

// ---- side actions, on the stand-in executor -----------------------------------------------------

class SideActions : public Dialogs {
protected:
    int add(uint8_t n) { return fake::add_unit(*list, n); }
    std::vector<uint32_t> codes_run(int index)
    {
        std::vector<uint32_t> out;
        for (const auto& run : fake::runs_of(list->Record(index))) out.push_back(run.code);
        return out;
    }
    // The unit holds the account "unit-user" / "unit-pass", and its account reads time out
    // until the test plans otherwise.
    _DSONEINFO* with_unreadable_account(int index)
    {
        _DSONEINFO* unit = list->Record(index);
        std::strcpy(unit->cfg.mail_user, "unit-user");
        std::strcpy(unit->cfg.mail_password, "unit-pass");
        fake::Plan failing;
        // Every account read of this unit times out until a new plan is set.
        failing.results[CMD_RetriveMailAcount] = DSC_ERR_TIMEOUT;
        fake::plan(unit, failing);
        return unit;
    }
};

// A failed account read is not "loaded": the account goes out only once read or typed.
TEST_F(SideActions, MailAccountIsLoadedOnlyByAReadThatWorked)
{
    const int a = add(1);
    _DSONEINFO* unit = with_unreadable_account(a);
    auto r = record();
    auto f = cfg_dialog(*r, 1, a);
    std::string typed;
    SetModalHook([&](TForm* form) {
        if (auto* m = dynamic_cast<Tm_mailpass_form*>(form)) {
            EXPECT_NE(m->m_pass->Text(), "unit-pass");  // never shown
            if (!typed.empty()) m->m_pass->SetText(typed);
            m->m_okbtn->Click();
        }
    });
    f->m_mailpass_setClick();
    // A failed read is not loaded, sets no source and leaves the copy's password empty.
    EXPECT_EQ(f->mail_account_loaded, 0);
    EXPECT_EQ(f->secrets.mail_account, SecretSource::none);
    EXPECT_STREQ(r->cfg.mail_password, "");

    // An empty plan lets the reads succeed.
    fake::plan(unit, {});
    f->m_mailpass_setClick();
    EXPECT_EQ(f->mail_account_loaded, 1);
    EXPECT_EQ(f->secrets.mail_account, SecretSource::read);
    EXPECT_EQ(f->secrets.mail_account_unit, a);
    EXPECT_STREQ(r->cfg.mail_password, "unit-pass");  // OK without typing keeps it
    EXPECT_STREQ(r->cfg.mail_user, "unit-user");

    // The count of commands so far, to show that a third opening reads nothing.
    const size_t reads = codes_run(a).size();
    typed = "typed-pass";
    f->m_mailpass_setClick();
    EXPECT_EQ(codes_run(a).size(), reads);  // read once per dialog
    // Typing replaces the read account and marks it typed.
    EXPECT_EQ(f->secrets.mail_account, SecretSource::typed);
    EXPECT_STREQ(r->cfg.mail_password, "typed-pass");
}

// An account typed after a failed read outlives a later read that works, and goes to every
// selected unit; a read account goes back only to the unit it came from.
TEST_F(SideActions, TypedMailAccountOutlivesALaterRead)
{
    const int a = add(1), b = add(2);
    _DSONEINFO* unit = with_unreadable_account(a);
    bool type = true;
    SetModalHook([&](TForm* form) {
        if (auto* m = dynamic_cast<Tm_mailpass_form*>(form)) {
            if (type) {
                m->m_user->SetText("typed-user");
                m->m_pass->SetText("typed-pass");
            }
            m->m_okbtn->Click();
        }
    });
    // The account each selected unit is sent, "" for none.
    auto sent = [&](Tm_cfg_form& f) {
        std::vector<std::string> out;
        for (int index : {a, b}) {
            const bool account = write_list(f, index, *list->Record(index)).has(CMD_SetMailAcount);
            out.push_back(account ? field_text(f.edit_record->cfg.mail_user) + "/" +
                                        field_text(f.edit_record->cfg.mail_password)
                                  : "");
        }
        return out;
    };

    auto r = record();
    auto f = cfg_dialog(*r, 2, a);
    f->m_mailpass_setClick();  // the read times out; the account is typed
    EXPECT_EQ(f->mail_account_loaded, 0);
    fake::plan(unit, {});
    type = false;
    const size_t before = codes_run(a).size();
    f->m_mailpass_setClick();  // the read works now
    EXPECT_GT(codes_run(a).size(), before);
    EXPECT_EQ(f->mail_account_loaded, 1);
    // The account typed earlier stays over the one just read.
    EXPECT_EQ(f->secrets.mail_account, SecretSource::typed);
    EXPECT_STREQ(r->cfg.mail_user, "typed-user");
    EXPECT_STREQ(r->cfg.mail_password, "typed-pass");
    f->m_chg_mailpass->SetChecked(true);
    ASSERT_TRUE(ok(*f));
    // A typed account goes to both selected units.
    EXPECT_EQ(sent(*f), std::vector<std::string>({"typed-user/typed-pass", "typed-user/typed-pass"}));

    // Read and not typed: the account goes back to its own unit only.
    auto r2 = record();
    auto g = cfg_dialog(*r2, 2, a);
    g->m_mailpass_setClick();
    EXPECT_EQ(g->secrets.mail_account, SecretSource::read);
    g->m_chg_mailpass->SetChecked(true);
    ASSERT_TRUE(ok(*g));
    // A read account goes back to unit `a` only; unit `b` gets none.
    EXPECT_EQ(sent(*g), std::vector<std::string>({"unit-user/unit-pass", ""}));
}

TEST_F(SideActions, AudioUploadGoesToTheDialogsUnit)
{
    const int a = add(1), b = add(2);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // A 12-byte file, whose size the dialog shows as "12 bytes".
    const std::string file = std::string(folder) + "chime.wav";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, "RIFF....WAVE", 12, &written, nullptr);
    CloseHandle(h);
    SetFileDialogHook([&](TOpenDialog& d, bool) {
        d.FileName = file;
        return true;
    });
    auto r = record();
    auto f = cfg_dialog(*r, 1, b);
    f->m_audio_browseClick();
    EXPECT_TRUE(f->m_upload->Enabled());
    EXPECT_EQ(f->m_audio_size->Caption(), "12 bytes");
    SetModalHook([&](TForm* form) {
        auto* s = dynamic_cast<Tm_status_form*>(form);
        ASSERT_NE(s, nullptr);
        // The upload has ended once the status form's button reads "Close".
        EXPECT_TRUE(fake::wait_for([&] { return s->m_cancel->Caption() == "Close"; }));
        s->m_cancel->Click();
    });
    f->m_uploadClick();
    const auto ran = codes_run(b);
    // The upgrade ran on unit `b`, the dialog's unit, and never on `a`.
    EXPECT_NE(std::find(ran.begin(), ran.end(), uint32_t(CMD_UpgradeFile_Ex)), ran.end());
    for (uint32_t code : codes_run(a)) EXPECT_NE(code, uint32_t(CMD_UpgradeFile_Ex));
    SetFileDialogHook(nullptr);
    DeleteFileA(file.c_str());
}

// ---- small editors --------------------------------------------------------------------------------

TEST_F(Dialogs, MailLoginPlaceholders)
{
    auto r = record();
    // The stored password equals placeholder 0, so the form shows placeholder 1. OK with it
    // untouched keeps the stored text and leaves `password_typed` false.
    std::strcpy(r->cfg.mail_password, "not changed 1");
    Tm_mailpass_form f(nullptr);
    f.edit_record = r.get();
    f.FormShow();
    EXPECT_EQ(f.m_pass->Text(), "not changed 2");
    f.m_okbtnClick();
    EXPECT_STREQ(r->cfg.mail_password, "not changed 1");
    EXPECT_FALSE(f.password_typed);
    f.FormShow();
    f.m_pass->SetText("other");
    f.m_okbtnClick();
    EXPECT_STREQ(r->cfg.mail_password, "other");
    EXPECT_TRUE(f.password_typed);
}

TEST_F(Dialogs, AssignIpFillsInSequenceAndRefusesAWrappedRow)
{
    TForm host(nullptr);
    TListView* view = new TListView(&host);
    view->SetMultiSelect(true);
    view->SetParent(&host);
    for (uint8_t n = 1; n <= 3; ++n) {
        DSINFO d{};
        d.APID = htonl(0x80005201);
        d.HWID = htons(0x529A);
        d.contact_ip = d.reported_ip = ip(10, 9, 3, n);
        d.mac[5] = n;
        int index = -1;
        list->AddOrUpdateDevice(d, index);
        list->device_list.push_back(index);
        TListItem* item = view->Items()->Add();
        // Each view item's Data holds n - 1, the unit's position in device_list.
        item->Data = reinterpret_cast<void*>(intptr_t(n - 1));
        item->SetSelected(true);
    }
    Tm_assign_ip f(nullptr, list.get(), view);
    f.FormShow();
    // Three units plus the header row.
    EXPECT_EQ(f.m_ip_mac->RowCount(), 4);
    EXPECT_EQ(f.m_ip_mac->Cells(2, 3), "10.9.3.3");
    // An empty row 1 is refused with 204, and row 2 keeps 10.9.3.2.
    f.m_ip_mac->SetCells(2, 1, "");
    f.m_assign_goClick();
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(204)}));
    EXPECT_EQ(f.m_ip_mac->Cells(2, 2), "10.9.3.2");
    f.m_ip_mac->SetCells(2, 1, "192.168.1.254");
    f.m_assign_goClick();
    // 254, 255, then a wrap to 0 without a carry into the third octet.
    EXPECT_EQ(f.m_ip_mac->Cells(2, 2), "192.168.1.255");
    EXPECT_EQ(f.m_ip_mac->Cells(2, 3), "192.168.1.0");
    // OK refuses the wrapped rows with 204 and stays open.
    f.m_okbtnClick();
    EXPECT_EQ(f.ModalResult(), mrNone);
    EXPECT_EQ(take_boxes(), std::vector<std::string>({get_error_text(204)}));
}

}  // namespace
