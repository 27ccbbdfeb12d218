/*
 * Builds a tabbed device configuration dialog in code, fills it from one device record, and on OK
 * checks the fields and writes them back into that record. Each "Modify" check box and the group
 * it controls share a Tag from 1 to 16, set in FormCreate. m_chg_Click uses that tag to enable or
 * grey the group, and m_okbtnClick collects the ticked tags as the groups to apply. The
 * constructor builds every control and then runs FormCreate. The caller must set edit_record,
 * device_index, select_count and cfg_mode before showing the form, because FormShow fills
 * everything from edit_record. edit_configuration runs this sequence for the Configure step and
 * hands back the tags and the password source.
 */
#include <winsock2.h>

#include "cfg_form.h"

#include "cfg_logic.h"
#include "cfg_tables.h"
#include "field_checks.h"
#include "form_build.h"
#include "opmode_logic.h"

#include <form_texts.h>
#include <model_table.h>
#include <port_cells.h>
#include <shared_helpers.h>
#include <switches.h>
#include <text_store.h>

#include <algorithm>
#include <cstring>
#include <memory>

std::string chosen_audio_file;

namespace {

// One entry per column of the matching list view: the caption column plus two sub-items, or three
// for the port-event list. FormCreate passes each array with that count.
const int serial_columns[] = {25, 26, 27};
const int ipfilter_columns[] = {10, 13, 28};
const int opmode_columns[] = {25, 26, 16};
const int palert_columns[] = {25, 26, 29, 30};

// A name shorter than the prefix compares unequal and gives false. Position 0 is always within the
// string, so compare does not throw.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

// ---- construction ------------------------------------------------------------------------

Tm_cfg_form::Tm_cfg_form(TComponent* owner, TDsList* list) : TForm(owner), list_(list)
{
    Name = "m_cfg_form";
    SetCaption("Configuration");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(818, 470);

    // The value labels sit 18 pixels below their captions, with 52 pixels per pair.
    m_info = place<TGroupBox>(this, this, "m_info", 8, 8, 172, 412, "Information");
    const char* info_captions[] = {"Model", "MAC Address", "Serial No.", "Firmware Version", "System Uptime"};
    TLabel** info_values[] = {&m_model, &m_mac, &m_serial_no, &m_firmware, &m_uptime};
    const char* info_names[] = {"m_model", "m_mac", "m_serial_no", "m_firmware", "m_uptime"};
    for (int i = 0; i < 5; ++i) {
        TLabel* caption = place<TLabel>(this, m_info, std::string("m_info_caption") + std::to_string(i + 1), 12,
                                        24 + 52 * i, 150, 16, info_captions[i]);
        // The uptime caption is kept so that FormShow can hide it together with the value on units
        // without the extended capability.
        if (i == 4) m_uptime_label = caption;
        *info_values[i] = place<TLabel>(this, m_info, info_names[i], 20, 42 + 52 * i, 146, 16);
    }

    m_cfg_page = place<TPageControl>(this, this, "m_cfg_page", 188, 8, 622, 412);
    // Each tab is owned by the form and appears on its page control in the order of these calls.
    auto sheet = [this](TPageControl* pages, const char* name, const char* caption) {
        TTabSheet* s = new TTabSheet(this);
        s->Name = name;
        s->SetCaption(caption);
        s->SetPageControl(pages);
        return s;
    };
    m_basic_tab = sheet(m_cfg_page, "m_basic_tab", "Basic");
    m_net_tab = sheet(m_cfg_page, "m_net_tab", "Network");
    TabSheet4 = sheet(m_cfg_page, "TabSheet4", "Serial");
    m_opmode_tab = sheet(m_cfg_page, "m_opmode_tab", "Operating Mode");
    m_ipfilter_tab = sheet(m_cfg_page, "m_ipfilter_tab", "Accessible IPs");
    TabSheet2 = sheet(m_cfg_page, "TabSheet2", "Auto Warning");
    m_iploc_tab = sheet(m_cfg_page, "m_iploc_tab", "IP Address Report");
    TabSheet9 = sheet(m_cfg_page, "TabSheet9", "Password");
    // The four warning tabs sit on a second page control inside the Auto Warning tab, so FormShow
    // resets the active page of both controls.
    m_warning_page = place<TPageControl>(this, TabSheet2, "m_warning_page", 4, 4, 606, 372);
    m_mail_tab = sheet(m_warning_page, "m_mail_tab", "E-Mail and SNMP Trap Settings");
    m_audioset_tab = sheet(m_warning_page, "m_audioset_tab", "Audio Setting");
    m_event_tab = sheet(m_warning_page, "m_event_tab", "Event");
    m_portevent_tab = sheet(m_warning_page, "m_portevent_tab", "Port Event");

    // All groups and Modify boxes must exist before FormCreate tags and disables them.
    build_basic_page();
    build_network_page();
    build_port_pages();
    build_warning_pages();
    build_iploc_and_password_pages();

    m_cfg_tip = place<TLabel>(this, this, "m_cfg_tip", 8, 436, 530, 16);
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 650, 432);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    m_cfg_page->OnChanging = [this](TObject*, bool& allow) { m_cfg_pageChanging(allow); };
    OnShow = [this](TObject*) { FormShow(); };

    // FormCreate runs before the caller has set edit_record. It only tags and greys controls, and
    // the filling waits for FormShow.
    FormCreate();
    localize_form(this);
}

// The box is placed on the page, not inside the group, so disabling the group never disables its
// own Modify box. m_chg_Click finds the group among the box's siblings by matching Tag.
TCheckBox* Tm_cfg_form::modify_box(TWinControl* page, const std::string& name, TGroupBox* group)
{
    // Beside the group's top right corner.
    TCheckBox* box =
        place<TCheckBox>(this, page, name, group->Left() + group->Width() + 8, group->Top() + 6, 80, 17, "Modify");
    box->OnClick = [this, box](TObject*) { m_chg_Click(box); };
    return box;
}

void Tm_cfg_form::build_basic_page()
{
    TTabSheet* p = m_basic_tab;
    GroupBox2 = place<TGroupBox>(this, p, "GroupBox2", 8, 8, 500, 56, "Server Name");
    m_svrname = place_edit(this, GroupBox2, "m_svrname", 16, 22, 300, 39);
    m_chg_svrname = modify_box(p, "m_chg_svrname", GroupBox2);

    GroupBox3 = place<TGroupBox>(this, p, "GroupBox3", 8, 72, 500, 120, "Time");
    place<TLabel>(this, GroupBox3, "m_zone_label", 16, 25, 100, 16, "Time Zone");
    m_tm_zone = place_list(this, GroupBox3, "m_tm_zone", 120, 22, 352);
    m_tm_zone->DropDownCount = 16;
    // The list order is the table order: store_settings stores item index i as time_zone_index i +
    // 1 and takes time_zone_offsets[i] as the offset.
    for (const char* zone : time_zone_names) m_tm_zone->Items()->Add(zone);
    m_tm_zone->OnChange = [this](TObject*) { m_tm_zoneChange(); };
    place<TLabel>(this, GroupBox3, "m_time_label", 16, 55, 100, 16, "Local Time");
    m_date = new TDateTimePicker(this);
    m_date->Name = "m_date";
    m_date->Kind = dtkDate;
    m_date->SetBounds(120, 52, 120, 21);
    m_date->SetParent(GroupBox3);
    m_time = new TDateTimePicker(this);
    m_time->Name = "m_time";
    m_time->Kind = dtkTime;
    m_time->SetBounds(250, 52, 100, 21);
    m_time->SetParent(GroupBox3);
    place<TLabel>(this, GroupBox3, "m_tmserver_label", 16, 85, 100, 16, "Time Server");
    m_tmserver = place_edit(this, GroupBox3, "m_tmserver", 120, 82, 250, 39);
    m_chg_time = modify_box(p, "m_chg_time", GroupBox3);

    GroupBox7 = place<TGroupBox>(this, p, "GroupBox7", 8, 200, 500, 100, "Console");
    m_web_console = place<TCheckBox>(this, GroupBox7, "m_web_console", 16, 22, 250, 18, "Enable Web Console");
    m_telnet_console = place<TCheckBox>(this, GroupBox7, "m_telnet_console", 16, 46, 250, 18, "Enable Telnet Console");
    m_serial_console = place<TCheckBox>(this, GroupBox7, "m_serial_console", 16, 70, 250, 18, "Enable Serial Console");
    m_chg_console = modify_box(p, "m_chg_console", GroupBox7);
}

void Tm_cfg_form::build_network_page()
{
    TTabSheet* p = m_net_tab;
    // The network group's box comes before the address group's in the form's order, so its
    // tag comes first among the ticked groups.
    GroupBox4 = place<TGroupBox>(this, p, "GroupBox4", 8, 66, 500, 158, "Network Settings");
    const char* captions[] = {"Netmask", "Gateway", "IP Configuration", "DNS Server 1", "DNS Server 2"};
    for (int i = 0; i < 5; ++i)
        place<TLabel>(this, GroupBox4, std::string("m_net_label") + std::to_string(i + 1), 16, 25 + 26 * i, 120, 16,
                      captions[i]);
    m_netmask = place_edit(this, GroupBox4, "m_netmask", 140, 22, 150, 15);
    m_gateway = place_edit(this, GroupBox4, "m_gateway", 140, 48, 150, 15);
    m_ipcfg = place_list(this, GroupBox4, "m_ipcfg", 140, 74, 150);
    m_dns1 = place_edit(this, GroupBox4, "m_dns1", 140, 100, 150, 15);
    m_dns2 = place_edit(this, GroupBox4, "m_dns2", 140, 126, 150, 15);
    m_chg_network = modify_box(p, "m_chg_network", GroupBox4);

    GroupBox16 = place<TGroupBox>(this, p, "GroupBox16", 8, 8, 500, 52, "IP Address");
    place<TLabel>(this, GroupBox16, "m_ip_label", 16, 23, 120, 16, "IP Address");
    m_ip = place_edit(this, GroupBox16, "m_ip", 140, 20, 150, 15);
    m_chg_ip = modify_box(p, "m_chg_ip", GroupBox16);

    GroupBox5 = place<TGroupBox>(this, p, "GroupBox5", 8, 232, 500, 132, "SNMP");
    m_snmp_enable = place<TCheckBox>(this, GroupBox5, "m_snmp_enable", 16, 20, 200, 18, "Enable SNMP ");
    const char* snmp_captions[] = {"Community", "Contact", "Location"};
    for (int i = 0; i < 3; ++i)
        place<TLabel>(this, GroupBox5, std::string("m_snmp_label") + std::to_string(i + 1), 16, 47 + 26 * i, 120, 16,
                      snmp_captions[i]);
    m_community = place_edit(this, GroupBox5, "m_community", 140, 44, 250, 31);
    m_contact = place_edit(this, GroupBox5, "m_contact", 140, 70, 250, 39);
    m_location = place_edit(this, GroupBox5, "m_location", 140, 96, 250, 39);
    m_chg_snmp = modify_box(p, "m_chg_snmp", GroupBox5);
}

void Tm_cfg_form::build_port_pages()
{
    m_ser_grp = place<TGroupBox>(this, TabSheet4, "m_ser_grp", 8, 8, 500, 356, "Serial Settings");
    // The Settings button, the View Settings button and a double click all go to m_port_setClick.
    // m_chg_Click enables only one of the two buttons, depending on the Modify tick.
    m_serlist = place_view(this, m_ser_grp, "m_serlist", 12, 22, 460, 288, false);
    m_port_set = place<TButton>(this, m_ser_grp, "m_port_set", 12, 318, 100, 25, "Settings");
    m_port_view = place<TButton>(this, m_ser_grp, "m_port_view", 122, 318, 100, 25, "View Settings");
    m_chg_serial = modify_box(TabSheet4, "m_chg_serial", m_ser_grp);
    m_port_set->OnClick = [this](TObject*) { m_port_setClick(); };
    m_port_view->OnClick = [this](TObject*) { m_port_setClick(); };
    m_serlist->OnDblClick = [this](TObject*) { m_port_setClick(); };

    m_opmode_grp = place<TGroupBox>(this, m_opmode_tab, "m_opmode_grp", 8, 8, 500, 356, "Operating Mode");
    m_opmode_list = place_view(this, m_opmode_grp, "m_opmode_list", 12, 22, 460, 288, false);
    m_opmode_set = place<TButton>(this, m_opmode_grp, "m_opmode_set", 12, 318, 100, 25, "Settings");
    m_opmode_view = place<TButton>(this, m_opmode_grp, "m_opmode_view", 122, 318, 100, 25, "View Settings");
    m_chg_opmode = modify_box(m_opmode_tab, "m_chg_opmode", m_opmode_grp);
    m_opmode_set->OnClick = [this](TObject*) { m_opmode_setClick(); };
    m_opmode_view->OnClick = [this](TObject*) { m_opmode_setClick(); };
    m_opmode_list->OnDblClick = [this](TObject*) { m_opmode_setClick(); };

    GroupBox10 = place<TGroupBox>(this, m_ipfilter_tab, "GroupBox10", 8, 8, 500, 356, "Accessible IP Settings");
    m_sec_enable = place<TCheckBox>(this, GroupBox10, "m_sec_enable", 12, 22, 200, 18, "Enable");
    m_ipfilter_list = place_view(this, GroupBox10, "m_ipfilter_list", 12, 46, 460, 264, false);
    // Each row's check mark mirrors ip_filter[i].active; fill_ipfilter_rules sets it and
    // store_settings reads it back.
    m_ipfilter_list->SetCheckboxes(true);
    m_ipfilter_set = place<TButton>(this, GroupBox10, "m_ipfilter_set", 12, 318, 100, 25, "Setting");
    m_chg_ipfilter = modify_box(m_ipfilter_tab, "m_chg_ipfilter", GroupBox10);
    m_ipfilter_set->OnClick = [this](TObject*) { m_ipfilter_setClick(); };
    m_ipfilter_list->OnDblClick = [this](TObject*) { m_ipfilter_setClick(); };
}

void Tm_cfg_form::build_warning_pages()
{
    TTabSheet* p = m_mail_tab;
    GroupBox11 = place<TGroupBox>(this, p, "GroupBox11", 6, 6, 490, 180, "E-Mail Settings");
    const char* captions[] = {"Mail Server", "From Address", "To Address 1", "To Address 2", "To Address 3",
                              "To Address 4"};
    for (int i = 0; i < 6; ++i)
        place<TLabel>(this, GroupBox11, std::string("m_mail_label") + std::to_string(i + 1), 14, 25 + 25 * i, 110, 16,
                      captions[i]);
    m_mailserver = place_edit(this, GroupBox11, "m_mailserver", 130, 22, 250, 39);
    m_from = place_edit(this, GroupBox11, "m_from", 130, 47, 330, 63);
    for (int i = 0; i < 4; ++i)
        m_to[i] = place_edit(this, GroupBox11, std::string("m_to") + std::to_string(i + 1), 130, 72 + 25 * i, 330, 63);
    m_chg_mail = modify_box(p, "m_chg_mail", GroupBox11);

    GroupBox6 = place<TGroupBox>(this, p, "GroupBox6", 6, 194, 490, 54, "Mail Server Login");
    m_authmail = place<TCheckBox>(this, GroupBox6, "m_authmail", 14, 24, 240, 18, "Mail Server Authentication");
    m_authmail->OnClick = [this](TObject*) { m_authmailClick(); };
    m_mailpass_set = place<TButton>(this, GroupBox6, "m_mailpass_set", 270, 20, 90, 25, "Setup");
    m_mailpass_set->OnClick = [this](TObject*) { m_mailpass_setClick(); };
    m_chg_mailpass = modify_box(p, "m_chg_mailpass", GroupBox6);

    GroupBox17 = place<TGroupBox>(this, p, "GroupBox17", 6, 256, 490, 54, "SNMP Trap Server");
    place<TLabel>(this, GroupBox17, "m_trap_label", 14, 25, 110, 16, "Trap Server");
    m_trapserver = place_edit(this, GroupBox17, "m_trapserver", 130, 22, 250, 39);
    m_chg_trap = modify_box(p, "m_chg_trap", GroupBox17);

    TTabSheet* a = m_audioset_tab;
    place<TLabel>(this, a, "m_installed_label", 14, 16, 120, 16, "Installed File:");
    m_file_name = place<TLabel>(this, a, "m_file_name", 140, 16, 330, 16);
    place<TLabel>(this, a, "m_chosen_label", 14, 48, 120, 16, "Audio File:");
    m_audio_file = place<TLabel>(this, a, "m_audio_file", 140, 48, 245, 16);
    m_audio_browse = place<TButton>(this, a, "m_audio_browse", 392, 43, 80, 25, "Browse");
    m_audio_browse->OnClick = [this](TObject*) { m_audio_browseClick(); };
    place<TLabel>(this, a, "m_size_label", 14, 80, 120, 16, "File Size:");
    m_audio_size = place<TLabel>(this, a, "m_audio_size", 140, 80, 330, 16);
    m_audio_error = place<TLabel>(this, a, "m_audio_error", 14, 108, 456, 16,
                                  "File size error. The file size is up to 511k bytes.");
    m_audio_error->Font()->SetColor(clRed);
    m_audio_error->SetVisible(false);
    m_upload = place<TButton>(this, a, "m_upload", 14, 136, 80, 25, "Upload");
    m_upload->SetEnabled(false);
    m_upload->OnClick = [this](TObject*) { m_uploadClick(); };

    GroupBox12 = place<TGroupBox>(this, m_event_tab, "GroupBox12", 6, 6, 490, 300, "Event");
    m_mail_caption = place<TLabel>(this, GroupBox12, "m_mail_caption", 246, 20, 60, 16, "Mail");
    m_trap_caption = place<TLabel>(this, GroupBox12, "m_trap_caption", 316, 20, 60, 16, "Trap");
    m_relay_caption = place<TLabel>(this, GroupBox12, "m_relay_caption", 386, 20, 60, 16, "Relay");
    // Slot 0 of these arrays stays null because the rows use indices 1 to 8. Boxes a row does not
    // have also stay null, and fill_event_page skips them.
    for (int i = 0; i < 9; ++i) {
        m_mail[i] = m_trap[i] = m_dout[i] = nullptr;
        m_row[i] = nullptr;
        m_row_caption[i] = nullptr;
    }
    for (int i = 1; i <= 8; ++i) {
        const EventRow& row = event_rows[i - 1];
        const int top = 40 + 31 * (i - 1);
        const std::string n = std::to_string(i);
        m_row_caption[i] = place<TLabel>(this, GroupBox12, "m_row_caption" + n, 14, top + 5, 210, 16, row.caption);
        m_row[i] = place<TPanel>(this, GroupBox12, "m_row" + n, 236, top, 228, 26);
        m_row[i]->SetBevelOuter(bvNone);
        // Each event box carries its event bit in Tag. fill_event_page tests that bit against the
        // record's masks, and store_settings ORs it back in.
        auto box = [&](const char* prefix, int left) {
            TCheckBox* b = place<TCheckBox>(this, m_row[i], prefix + n, left, 4, 20, 18);
            b->Tag = row.bit;
            return b;
        };
        if (row.mail) m_mail[i] = box("m_mail", 14);
        if (row.trap) m_trap[i] = box("m_trap", 84);
        if (row.relay) m_dout[i] = box("m_dout", 154);
    }
    m_chg_alert = modify_box(m_event_tab, "m_chg_alert", GroupBox12);

    GroupBox13 = place<TGroupBox>(this, m_portevent_tab, "GroupBox13", 6, 6, 490, 300, "Port Event");
    m_palert_list = place_view(this, GroupBox13, "m_palert_list", 12, 22, 450, 236, true);
    m_palert_set = place<TButton>(this, GroupBox13, "m_palert_set", 12, 266, 100, 25, "Setting");
    m_chg_portalert = modify_box(m_portevent_tab, "m_chg_portalert", GroupBox13);
    m_palert_set->OnClick = [this](TObject*) { m_palert_setClick(); };
    m_palert_list->OnDblClick = [this](TObject*) { m_palert_setClick(); };
}

void Tm_cfg_form::build_iploc_and_password_pages()
{
    GroupBox8 = place<TGroupBox>(this, m_iploc_tab, "GroupBox8", 8, 8, 500, 108, "IP Address Report");
    place<TLabel>(this, GroupBox8, "m_iploc_label1", 16, 25, 120, 16, "Server");
    place<TLabel>(this, GroupBox8, "m_iploc_label2", 16, 51, 120, 16, "UDP Port");
    place<TLabel>(this, GroupBox8, "m_iploc_label3", 16, 77, 120, 16, "Period");
    m_iploc_server = place_edit(this, GroupBox8, "m_iploc_server", 140, 22, 250, 39);
    m_iploc_port = place_edit(this, GroupBox8, "m_iploc_port", 140, 48, 80, 5);
    m_iploc_period = place_edit(this, GroupBox8, "m_iploc_period", 140, 74, 80, 2);
    place<TLabel>(this, GroupBox8, "m_period_unit", 228, 77, 120, 16, "(0-99 min)");
    m_chg_iploc = modify_box(m_iploc_tab, "m_chg_iploc", GroupBox8);

    GroupBox9 = place<TGroupBox>(this, TabSheet9, "GroupBox9", 8, 8, 500, 136, "Password");
    place<TLabel>(this, GroupBox9, "m_newpass_label", 16, 25, 130, 16, "New Password");
    place<TLabel>(this, GroupBox9, "m_newpass2_label", 16, 51, 130, 16, "Confirm Password");
    m_newpass = place_edit(this, GroupBox9, "m_newpass", 150, 22, 150, 15, '*');
    m_newpass2 = place_edit(this, GroupBox9, "m_newpass2", 150, 48, 150, 15, '*');
    m_lcm_protect = place<TCheckBox>(this, GroupBox9, "m_lcm_protect", 16, 80, 250, 18, "LCM Password Protect");
    m_reset_protect = place<TCheckBox>(this, GroupBox9, "m_reset_protect", 16, 104, 250, 18, "Reset Button Protect");
    m_chg_pass = modify_box(TabSheet9, "m_chg_pass", GroupBox9);
}

// ---- create, show ----------------------------------------------------------------------------

void Tm_cfg_form::FormCreate()
{
    // The two arrays pair each Modify box with its group by position. Tag i + 1 links them, and
    // these numbers are the tags handed back to the caller.
    TCheckBox* boxes[] = {m_chg_svrname, m_chg_time,    m_chg_console, m_chg_ip,     m_chg_network, m_chg_snmp,
                          m_chg_serial,  m_chg_opmode,  m_chg_ipfilter, m_chg_mail,  m_chg_mailpass, m_chg_trap,
                          m_chg_alert,   m_chg_portalert, m_chg_iploc,  m_chg_pass};
    TGroupBox* groups[] = {GroupBox2, GroupBox3, GroupBox7,  GroupBox16, GroupBox4,  GroupBox5,  m_ser_grp, m_opmode_grp,
                           GroupBox10, GroupBox11, GroupBox6, GroupBox17, GroupBox12, GroupBox13, GroupBox8, GroupBox9};
    for (int i = 0; i < 16; ++i) {
        boxes[i]->Tag = i + 1;
        groups[i]->Tag = i + 1;
    }
    // Items are added in table order, so list index i stands for ip_config_table[i] in both
    // fill_network_page and store_settings.
    for (const IpConfigRow& row : ip_config_table) m_ipcfg->Items()->Add(row.name);
    setup_list_columns(serial_columns, 3, m_serlist);
    setup_list_columns(ipfilter_columns, 3, m_ipfilter_list);
    setup_list_columns(opmode_columns, 3, m_opmode_list);
    setup_list_columns(palert_columns, 4, m_palert_list);
    // Every tagged group is disabled and every tagged box is unticked. This includes the event
    // boxes, whose Tag is their event bit, and FormShow refills them. m_chg_Click then greys the
    // contents of each matching group.
    for (int i = 0; i < ComponentCount(); ++i) {
        if (auto* g = dynamic_cast<TGroupBox*>(Components(i)); g && g->Tag != 0) g->SetEnabled(false);
        if (auto* b = dynamic_cast<TCheckBox*>(Components(i)); b && b->Tag != 0) {
            b->SetChecked(false);
            m_chg_Click(b);
        }
    }
    modify_tags.clear();
    mail_account_loaded = 0;
}

_DSONEINFO* Tm_cfg_form::device() const { return list_ ? list_->Record(device_index) : nullptr; }

// Clamps the record's count to 0..DS_PORTS, so a count of -1 gives 0. The port lists index
// port_names[p] only below this bound.
int Tm_cfg_form::port_count() const
{
    const int n = edit_record ? edit_record->port_count : 0;
    return n < 0 ? 0 : n > DS_PORTS ? DS_PORTS : n;
}

void Tm_cfg_form::FormShow()
{
    // Does nothing when the caller set no record.
    if (!edit_record) return;
    const UnitBits bits = unit_bits_of(*edit_record);
    // The lists are rebuilt on every show: 16 address-filter rows, matching the 16 ip_filter
    // entries read below, and one opmode and port-event row per port. Each row gets blank
    // sub-items so that the fills can set them by index.
    m_ipfilter_list->Items()->Clear();
    m_cfg_page->SetActivePageIndex(0);
    m_warning_page->SetActivePageIndex(0);
    if (bits.firmware_flags & FW_NO_AUDIO) show_advanced_tab = 0;

    for (int i = 1; i <= 16; ++i) {
        TListItem* item = m_ipfilter_list->Items()->Add();
        item->SetCaption(std::to_string(i));
        item->SubItems()->Add("");
        item->SubItems()->Add("");
    }
    const int n = port_count();
    m_opmode_list->Items()->Clear();
    m_palert_list->Items()->Clear();
    for (int i = 1; i <= n; ++i) {
        TListItem* item = m_opmode_list->Items()->Add();
        item->SetCaption(std::to_string(i));
        item->SubItems()->Add("");
        item->SubItems()->Add("");
        item = m_palert_list->Items()->Add();
        item->SetCaption(std::to_string(i));
        for (int k = 0; k < 3; ++k) item->SubItems()->Add("");
    }
    const int kind = bits.interface_kind();
    m_portevent_tab->SetTabVisible(kind != 2 && kind != 4);
    m_audioset_tab->SetTabVisible((bits.features & FEATURE_AUDIO) && !(bits.firmware_flags & FW_NO_AUDIO));

    // The fills run after the rows exist, because the list fills only write rows that are already
    // there.
    show_device_info();
    fill_basic_page();
    fill_network_page();
    fill_snmp_page();
    fill_mail_page();
    fill_ipfilter_page();
    fill_opmode_list();
    fill_port_alert_list();
    fill_event_page();
    fill_iploc_page();

    const bool extended = (bits.capability & CAP_EXTENDED) != 0;
    m_uptime->SetVisible(extended);
    m_uptime_label->SetVisible(extended);
    m_reset_protect->SetVisible(extended);
    m_lcm_protect->SetVisible(extended && (bits.features & FEATURE_LCM));
    if (extended) {
        // Bit 0x1 of reset_protection is the LCM protection and bit 0x2 the reset button.
        // store_settings packs them the same way.
        m_lcm_protect->SetChecked((edit_record->cfg.reset_protection & 0x1) != 0);
        m_reset_protect->SetChecked((edit_record->cfg.reset_protection & 0x2) != 0);
    }

    m_cfg_tip->SetCaption(get_tag_text(88));
    // On import, the record's password is shown in both edits and remembered. store_settings can
    // then tell an untouched imported password from a typed one.
    if (cfg_mode == CFG_MODE_IMPORT) {
        const std::string imported = field_text(edit_record->password);
        m_newpass->SetText(imported);
        m_newpass2->SetText(imported);
        m_cfg_tip->SetCaption(get_tag_text(89));
        typed_password_at_show_ = imported;
        password_from_file_ = secrets.password == SecretSource::file;
    } else {
        m_newpass->SetText("");
        m_newpass2->SetText("");
        typed_password_at_show_.clear();
        password_from_file_ = false;
    }
    // One address for several units would give them all the same one.
    if (select_count > 1) {
        m_chg_ip->SetChecked(false);
        m_chg_ip->SetEnabled(false);
    }
    // The serial list is cleared and rebuilt here from port_count.
    fill_serial_list();
}

// For each tag not yet in modify_tags, records it, enables the group with that tag and ticks its
// Modify box. Skipping known tags keeps modify_tags free of duplicates.
void Tm_cfg_form::preselect_groups(const std::vector<int32_t>& tags)
{
    for (int32_t tag : tags) {
        if (std::find(modify_tags.begin(), modify_tags.end(), tag) != modify_tags.end()) continue;
        modify_tags.push_back(tag);
        for (int i = 0; i < ComponentCount(); ++i) {
            TComponent* c = Components(i);
            if (c->Tag != tag) continue;
            if (auto* g = dynamic_cast<TGroupBox*>(c)) g->SetEnabled(true);
            // The name test matters because event boxes carry event bits in Tag, and an event bit
            // can equal a group tag. Those boxes are left as they are.
            if (auto* b = dynamic_cast<TCheckBox*>(c); b && starts_with(b->Name, "m_chg")) {
                b->SetChecked(true);
                m_chg_Click(b);
            }
        }
    }
}

// ---- "Modify" --------------------------------------------------------------------------------

void Tm_cfg_form::m_chg_Click(TCheckBox* box)
{
    // The box's parent is the tab page, and the group with the same tag is one of its siblings.
    if (TWinControl* parent = box->Parent()) {
        for (int i = 0; i < parent->ControlCount(); ++i) {
            auto* group = dynamic_cast<TGroupBox*>(parent->Controls(i));
            if (!group || group->Tag != box->Tag) continue;
            const bool on = box->Checked();
            group->SetEnabled(on);
            for (int k = 0; k < group->ControlCount(); ++k) {
                TControl* c = group->Controls(k);
                // Edits, combo boxes, list views and pickers are only recoloured. Every other
                // child of the group is enabled or disabled with the tick.
                if (dynamic_cast<TEdit*>(c) || dynamic_cast<TComboBox*>(c) || dynamic_cast<TListView*>(c) ||
                    dynamic_cast<TDateTimePicker*>(c))
                    c->SetColor(on ? clWindow : clBtnFace);
                else
                    c->SetEnabled(on);
            }
        }
    }
    // The two port lists stay usable, to view a port's settings.
    for (TGroupBox* g : {m_ser_grp, m_opmode_grp}) g->SetEnabled(true);
    m_serlist->SetColor(clWindow);
    m_opmode_list->SetColor(clWindow);
    // Several ports can be selected only while the group is ticked, and only one of Settings and
    // View Settings is enabled at a time.
    m_serlist->SetMultiSelect(m_chg_serial->Checked());
    m_opmode_list->SetMultiSelect(m_chg_opmode->Checked());
    m_port_set->SetEnabled(m_chg_serial->Checked());
    m_port_view->SetEnabled(!m_chg_serial->Checked());
    m_opmode_set->SetEnabled(m_chg_opmode->Checked());
    m_opmode_view->SetEnabled(!m_chg_opmode->Checked());
    // This comes last and so overrides what the group loop set for this button: the mail password
    // Setup follows the authentication tick alone.
    m_mailpass_set->SetEnabled(m_authmail->Checked());
}

void Tm_cfg_form::m_authmailClick() { m_mailpass_set->SetEnabled(m_authmail->Checked()); }

// ---- fills -----------------------------------------------------------------------------------

void Tm_cfg_form::show_device_info()
{
    const _DSONEINFO& r = *edit_record;
    // With several units selected, no single unit's details apply, so every field shows "----".
    if (select_count > 1) {
        m_info->SetCaption(get_tag_text(87));
        for (TLabel* l : {m_model, m_mac, m_serial_no, m_firmware, m_uptime}) l->SetCaption("----");
        return;
    }
    const UnitBits bits = unit_bits_of(r);
    m_model->SetCaption(format_model_name(bits.apid, bits.hwid));
    m_mac->SetCaption(format_mac(r.identity.mac));
    m_serial_no->SetCaption(std::to_string(r.cfg.firmware.serial_number));
    m_firmware->SetCaption(firmware_version_text(r.cfg.firmware.firmware_version));
    m_uptime->SetCaption((bits.capability & CAP_EXTENDED) ? uptime_text(r.cfg.up_time) : "----");
}

void Tm_cfg_form::fill_basic_page()
{
    const DsConfigAreas& c = edit_record->cfg;
    const UnitBits bits = unit_bits_of(*edit_record);
    m_svrname->SetText(field_text(c.name));
    // Console bits: 0x1 web, 0x2 telnet, 0x4 serial. store_settings packs the same bits.
    m_web_console->SetChecked((c.console & 0x1) != 0);
    m_telnet_console->SetChecked((c.console & 0x2) != 0);
    m_serial_console->SetChecked((c.console & 0x4) != 0);
    m_serial_console->SetVisible((bits.firmware_flags & FW_SERIAL_CONSOLE) != 0);
    // Units without a clock get no Modify box for time and a disabled time group. The return skips
    // the time fields, and store_settings skips them under the same test.
    if (bits.features & FEATURE_NO_TIME) {
        m_chg_time->SetVisible(false);
        GroupBox3->SetEnabled(false);
        return;
    }
    // A shift of 0 shows the device time as stored.
    const SYSTEMTIME t = shifted_device_time(c.time, 0);
    m_date->SetDateTime(t);
    m_time->SetDateTime(t);
    const int zone = c.time_zone_index;
    // The stored index is 1-based: index 1 selects the first zone, and 0 or any out-of-range value
    // leaves no selection.
    m_tm_zone->SetItemIndex(zone >= 1 && zone <= TIME_ZONE_COUNT ? zone - 1 : -1);
    m_tmserver->SetText(field_text(c.time_server));
}

void Tm_cfg_form::fill_network_page()
{
    const DsConfigAreas& c = edit_record->cfg;
    // The contact address is shown; store_settings writes the edited address to both contact_ip
    // and reported_ip.
    m_ip->SetText(format_ip(edit_record->identity.contact_ip, true));
    m_netmask->SetText(format_ip(c.netmask[0], true));
    m_gateway->SetText(format_ip(c.gateway[0], true));
    // Only the first four table rows are searched, and the last match wins. An unknown code leaves
    // no selection, and store_settings then keeps the unit's code.
    int item = -1;
    for (int i = 0; i < 4; ++i)
        if (ip_config_table[i].code == c.ip_config[0]) item = i;
    m_ipcfg->SetItemIndex(item);
    m_dns1->SetText(format_ip(c.dns1, true));
    m_dns2->SetText(format_ip(c.dns2, true));
}

void Tm_cfg_form::fill_snmp_page()
{
    const SNMPINFO& s = edit_record->cfg.snmp;
    // Shown as enabled only when bits 0x1 and 0x4 are both clear. On save, store_settings clears
    // 0x1 and 0x2 and sets 0x4 only when the box is unticked. For example, flags 0x1 show as
    // disabled, and saving with the box ticked gives flags 0.
    m_snmp_enable->SetChecked((s.flags & 0x5) == 0);
    // Cut to 31 characters, the length store_settings keeps for the community.
    m_community->SetText(field_text(s.community).substr(0, 31));
    m_contact->SetText(field_text(s.contact));
    m_location->SetText(field_text(s.location));
    m_trapserver->SetText(field_text(s.trap_server));
}

void Tm_cfg_form::fill_mail_page()
{
    const MAILALERTINFO& m = edit_record->cfg.mail_alert;
    m_mailserver->SetText(field_text(m.server));
    m_authmail->SetChecked(m.needs_login != 0);
    m_mailpass_set->SetEnabled(m.needs_login != 0);
    m_from->SetText(field_text(m.from));
    for (int i = 0; i < 4; ++i) m_to[i]->SetText(field_text(m.to[i]));
}

void Tm_cfg_form::fill_ipfilter_page()
{
    m_sec_enable->SetChecked(edit_record->cfg.ip_filter_on != 0);
    // The first row is selected so that the list has a current row from the start.
    if (m_ipfilter_list->Items()->Count() > 0) m_ipfilter_list->Items()->Item(0)->SetSelected(true);
    fill_ipfilter_rules();
}

void Tm_cfg_form::fill_ipfilter_rules()
{
    // Bounded both by the 16 filter entries and by the rows FormShow added.
    for (int i = 0; i < 16 && i < m_ipfilter_list->Items()->Count(); ++i) {
        const IPFILTERENTRY& e = edit_record->cfg.ip_filter[i];
        const RuleTexts texts = ipfilter_rule_texts(e);
        TListItem* item = m_ipfilter_list->Items()->Item(i);
        item->SubItems()->SetStrings(0, texts.address);
        item->SubItems()->SetStrings(1, texts.netmask);
        item->SetChecked(e.active != 0);
    }
}

void Tm_cfg_form::fill_opmode_list()
{
    const DsConfigAreas& c = edit_record->cfg;
    for (int p = 0; p < m_opmode_list->Items()->Count() && p < DS_PORTS; ++p) {
        TListItem* item = m_opmode_list->Items()->Item(p);
        item->SubItems()->SetStrings(0, field_text(c.port_names[p]));
        // An op_mode code with no table row leaves the cell empty.
        const int row = opmode_row_of_code(int(c.op_mode[p]));
        item->SubItems()->SetStrings(1, row >= 0 ? op_mode_table[row].name : "");
    }
}

void Tm_cfg_form::fill_port_alert_list()
{
    const DsConfigAreas& c = edit_record->cfg;
    const UnitBits bits = unit_bits_of(*edit_record);
    for (int p = 0; p < m_palert_list->Items()->Count() && p < DS_PORTS; ++p) {
        TListItem* item = m_palert_list->Items()->Item(p);
        item->SubItems()->SetStrings(0, field_text(c.port_names[p]));
        // Column 1 shows bit 0x2 of the port's alert value and column 2 shows bit 0x1.
        item->SubItems()->SetStrings(1, port_alert_cell(c.port_alert[p], 0x2, bits));
        item->SubItems()->SetStrings(2, port_alert_cell(c.port_alert[p], 0x1, bits));
    }
}

void Tm_cfg_form::fill_event_page()
{
    const ALERTINFO& a = edit_record->cfg.alert;
    const UnitBits bits = unit_bits_of(*edit_record);
    for (int i = 1; i <= 8; ++i) {
        if (m_mail[i]) m_mail[i]->SetChecked((a.mail & m_mail[i]->Tag) != 0);
        if (m_trap[i]) m_trap[i]->SetChecked((a.trap & m_trap[i]->Tag) != 0);
        if (m_dout[i]) m_dout[i]->SetChecked((a.relay & m_dout[i]->Tag) != 0);
    }
    m_file_name->SetCaption(field_text(edit_record->cfg.audio_info.data));
    auto show = [](std::initializer_list<TControl*> controls, bool visible) {
        for (TControl* c : controls)
            if (c) c->SetVisible(visible);
    };
    // The three feature steps run in order, and the audio step comes last. Anything it shows stays
    // shown even if the relay or one-link steps hid it. Null entries are skipped.
    if (!(bits.capability & CAP_RELAY))
        show({m_mail[6], m_mail[7], m_mail[8], m_trap[7], m_trap[8], m_dout[6], m_dout[7], m_dout[8], m_row_caption[7],
              m_row_caption[8], m_row_caption[6], m_relay_caption, m_row[6], m_row[7], m_row[8]},
             false);
    if (bits.features & FEATURE_ONE_LINK)
        show({m_mail[8], m_trap[8], m_dout[8], m_row_caption[8], m_row[8], m_mail[7], m_trap[7]}, false);
    if (bits.features & FEATURE_AUDIO) {
        show({m_row_caption[7], m_row_caption[8]}, true);
        m_relay_caption->SetCaption(get_tag_text(93));
        show({m_relay_caption, m_row[6], m_row[7], m_mail[7], m_mail[8], m_trap[7], m_trap[8], m_dout[7], m_dout[8]},
             true);
        // Without audio firmware, the relay column's boxes for rows 6 to 8 and its caption are
        // hidden again.
        if (bits.firmware_flags & FW_NO_AUDIO) show({m_dout[6], m_dout[7], m_dout[8], m_relay_caption}, false);
    }
}

void Tm_cfg_form::fill_iploc_page()
{
    const IPLOCATIONINFO& l = edit_record->cfg.ip_location[0];
    m_iploc_server->SetText(field_text(l.server));
    // A port of 0 shows an empty edit.
    m_iploc_port->SetText(l.udp_port ? std::to_string(l.udp_port) : "");
    m_iploc_period->SetText(std::to_string(l.period));
}

void Tm_cfg_form::fill_serial_list()
{
    // BeginUpdate and EndUpdate bracket the rebuild, so the list redraws once.
    m_serlist->Items()->BeginUpdate();
    m_serlist->Items()->Clear();
    for (int p = 0; p < port_count(); ++p) {
        TListItem* item = m_serlist->Items()->Add();
        item->SetCaption(std::to_string(p + 1));
        item->SubItems()->Add(field_text(edit_record->cfg.port_names[p]));
        item->SubItems()->Add(format_port_serial(*edit_record, p));
    }
    m_serlist->Items()->EndUpdate();
}

// ---- OK ----------------------------------------------------------------------------------------

void Tm_cfg_form::m_cfg_pageChanging(bool& allow)
{
    // Leaving the password tab is refused while the two password edits differ.
    if (m_cfg_page->ActivePageIndex() == CFG_PAGE_PASSWORD && m_newpass->Text() != m_newpass2->Text()) {
        refuse(209);
        allow = false;
    }
}

void Tm_cfg_form::m_okbtnClick()
{
    // The modal result is cleared first, so every early return below keeps the dialog open.
    SetModalResult(mrNone);
    if (m_newpass2->Text() != m_newpass->Text()) {
        m_cfg_page->SetActivePageIndex(CFG_PAGE_PASSWORD);
        refuse(209);
        return;
    }
    // With several units selected, the user must confirm before anything is applied.
    if (select_count > 1 && MessageDlg(get_misc_text(112), mtWarning, mbYesNo) != mrYes) return;
    // The groups ticked now, in the form's order: a group unticked after a refused OK is
    // not applied.
    modify_tags.clear();
    // Components run in creation order, and each Modify box's tag is taken at most once. Ticking
    // IP Address (tag 4) and Network Settings (tag 5) gives {5, 4}, because the network group's
    // box is created first.
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* b = dynamic_cast<TCheckBox*>(Components(i));
        if (b && b->Checked() && starts_with(b->Name, "m_chg") &&
            std::find(modify_tags.begin(), modify_tags.end(), int32_t(b->Tag)) == modify_tags.end())
            modify_tags.push_back(int32_t(b->Tag));
    }
    // When store_settings refuses a field, the result stays mrNone and the dialog stays open with
    // the refusal shown.
    if (store_settings()) SetModalResult(mrOk);
}

bool Tm_cfg_form::store_settings()
{
    _DSONEINFO& r = *edit_record;
    DsConfigAreas& c = r.cfg;
    const UnitBits bits = unit_bits_of(r);

    // Every page is written into the record whatever its Modify tick, except the IP address report
    // further down. The ticked tags handed back with the record say which groups apply.
    store_text(c.name, m_svrname->Text(), 39);
    if (!(bits.features & FEATURE_NO_TIME)) {
        store_text(c.time_server, m_tmserver->Text(), 39);
        const int zone = m_tm_zone->ItemIndex();
        // The zone index goes back to 1-based. For example, list item 0 stores index 1 and offset
        // time_zone_offsets[0]; no selection stores 0 and offset 0.
        c.time_zone_index = zone >= 0 ? zone + 1 : 0;
        c.time_zone_value = zone >= 0 ? time_zone_offsets[zone] : 0;
        c.time = device_time_of(m_date->DateTime(), m_time->DateTime());
    }
    // The serial console bit is kept only when the firmware has a serial console.
    c.console = (m_web_console->Checked() ? 0x1u : 0u) | (m_telnet_console->Checked() ? 0x2u : 0u) |
                (m_serial_console->Checked() && (bits.firmware_flags & FW_SERIAL_CONSOLE) ? 0x4u : 0u);

    uint32_t address = 0;
    // The fields are checked in page order, and the first failure refuses with its own message and
    // stops.
    if (!read_host_address(m_ip->Text(), address)) {
        refuse(204);
        return false;
    }
    // The one address edit sets both the reported and the contact address.
    r.identity.reported_ip = r.identity.contact_ip = address;
    uint32_t v = 0;
    if (!read_netmask(m_netmask->Text(), 0xFFFFFFFFu, v)) {
        refuse(234);
        return false;
    }
    c.netmask[0] = v;
    // The gateway and the two DNS servers may be left empty. Each call receives a value
    // (0xFFFFFFFF for the gateway, 0 for DNS), and the result lands in v.
    if (!read_optional_host_address(m_gateway->Text(), 0xFFFFFFFFu, v)) {
        refuse(235);
        return false;
    }
    c.gateway[0] = v;
    // With no kind chosen (a code the list does not know) the unit's own code stays.
    if (m_ipcfg->ItemIndex() >= 0) c.ip_config[0] = ip_config_table[m_ipcfg->ItemIndex()].code;
    uint32_t dns1 = 0, dns2 = 0;
    if (!read_optional_host_address(m_dns1->Text(), 0, dns1)) {
        refuse(236);
        return false;
    }
    if (!read_optional_host_address(m_dns2->Text(), 0, dns2)) {
        refuse(237);
        return false;
    }
    c.dns1 = dns1;
    c.dns2 = dns2;

    // Bits 0x1 and 0x2 are always cleared and 0x4 follows the tick, so fill_snmp_page shows the
    // same state next time.
    c.snmp.flags &= ~0x3u;
    if (m_snmp_enable->Checked())
        c.snmp.flags &= ~0x4u;
    else
        c.snmp.flags |= 0x4u;
    store_text(c.snmp.community, m_community->Text(), 31);
    store_text(c.snmp.contact, m_contact->Text(), 39);
    store_text(c.snmp.location, m_location->Text(), 39);
    store_text(c.snmp.trap_server, m_trapserver->Text(), 39);

    store_text(c.mail_alert.server, m_mailserver->Text(), 39);
    c.mail_alert.needs_login = m_authmail->Checked() ? 1 : 0;
    store_text(c.mail_alert.from, m_from->Text(), 63);
    for (int i = 0; i < 4; ++i) store_text(c.mail_alert.to[i], m_to[i]->Text(), 63);

    c.ip_filter_on = m_sec_enable->Checked() ? 1 : 0;
    for (int i = 0; i < 16 && i < m_ipfilter_list->Items()->Count(); ++i)
        c.ip_filter[i].active = m_ipfilter_list->Items()->Item(i)->Checked() ? 1 : 0;

    // The alert block starts at zero and is rebuilt from every ticked box's Tag, so any mail, trap
    // or relay bit without a ticked box comes out cleared. Boxes with a zero Tag add nothing.
    ALERTINFO alert{};
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* b = dynamic_cast<TCheckBox*>(Components(i));
        if (!b || !b->Checked()) continue;
        const uint16_t bit = uint16_t(b->Tag);
        if (starts_with(b->Name, "m_mail")) alert.mail |= bit;
        else if (starts_with(b->Name, "m_ev")) alert.first |= bit;
        else if (starts_with(b->Name, "m_trap")) alert.trap |= bit;
        else if (starts_with(b->Name, "m_dout")) alert.relay |= bit;
    }
    c.alert = alert;

    // The IP address report is checked and written only when its group is ticked, so an unticked
    // group keeps the record's values.
    if (m_chg_iploc->Checked()) {
        IPLOCATIONINFO& l = c.ip_location[0];
        uint32_t server = 0, port = 0, period = 0;
        if (!read_optional_host_address(m_iploc_server->Text(), 0, server)) {
            refuse(204);
            return false;
        }
        // A bad port or period also switches to the IP address report tab and puts the focus on
        // that edit.
        if (!read_port(m_iploc_port->Text(), 1, port)) {
            refuse(228);
            m_cfg_page->SetActivePageIndex(CFG_PAGE_IPLOC);
            m_iploc_port->SetFocus();
            return false;
        }
        // The period accepts 0 to 99, as the "(0-99 min)" label beside the edit says.
        if (!read_bounded_number(m_iploc_period->Text(), 99, period)) {
            refuse(229);
            m_cfg_page->SetActivePageIndex(CFG_PAGE_IPLOC);
            m_iploc_period->SetFocus();
            return false;
        }
        store_text(l.server, m_iploc_server->Text(), 39);
        l.udp_port = uint16_t(port);
        l.period = uint16_t(period);
    }

    store_text(r.password, m_newpass->Text(), 15);
    // The protection bits are written only for units with the extended capability, where FormShow
    // showed the boxes.
    if (bits.capability & CAP_EXTENDED)
        c.reset_protection = uint8_t((m_lcm_protect->Checked() ? 0x1 : 0) | (m_reset_protect->Checked() ? 0x2 : 0));

    // A password goes out only when it was typed or the file carried it; both edits left
    // empty with the group ticked ask whether the password is to be removed. An import
    // whose file carries none shows the unit's own password (or nothing): that is neither
    // sent nor a reason to ask, since every file the export writes lacks it.
    secrets.password = SecretSource::none;
    if (m_chg_pass->Checked()) {
        const std::string typed = m_newpass->Text();
        const bool import = cfg_mode == CFG_MODE_IMPORT;
        // An imported password left untouched goes out only if the file carried it.
        if (import && typed == typed_password_at_show_)
            secrets.password = password_from_file_ ? SecretSource::file : SecretSource::none;
        else if (!typed.empty())
            secrets.password = SecretSource::typed;
        else if ((!import || password_from_file_) && MessageDlg(get_misc_text(120), mtConfirmation, mbYesNo) == mrYes)
            secrets.password = SecretSource::remove;
    }
    return true;
}

// ---- time zone -------------------------------------------------------------------------------

void Tm_cfg_form::m_tm_zoneChange()
{
    // Without a selection or a record there is nothing to shift.
    const int chosen = m_tm_zone->ItemIndex();
    if (chosen < 0 || !edit_record) return;
    DsConfigAreas& c = edit_record->cfg;
    // The displayed time moves by the difference between the new and the old zone offsets. For
    // example, going from offset 0 to offset 3600 gives d = 3600.
    const int32_t d = time_zone_offsets[chosen] - time_zone_offset_of_index(c.time_zone_index);
    const SYSTEMTIME t = shifted_device_time(c.time, d);
    m_date->SetDateTime(t);
    m_time->SetDateTime(t);
    // The new zone index and the shifted time go into the record at once, before OK.
    // time_zone_value is left for store_settings to set.
    c.time_zone_index = chosen + 1;
    c.time = device_time_of(m_date->DateTime(), m_time->DateTime());
}

// ---- the edit step of Configure -------------------------------------------------------------

bool edit_configuration(TComponent* owner, TDsList& list, _DSONEINFO& copy, int index, int count, ConfigureEdit& out)
{
    // The form edits the caller's copy in place. Zone changes and a refused OK can already have
    // written into it, so a false return does not mean the copy is unchanged.
    Tm_cfg_form form(owner, &list);
    form.edit_record = &copy;
    form.device_index = index;
    form.select_count = count;
    form.modify_tags.clear();
    // Configure mode makes FormShow start with empty password edits.
    form.cfg_mode = CFG_MODE_CONFIGURE;
    if (form.ShowModal() != mrOk) return false;
    // The tags and the password source reach the caller only when OK succeeded.
    out.tags = form.modify_tags;
    out.secrets = form.secrets;
    return true;
}
