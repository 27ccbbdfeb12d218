/*
 * The Operating Mode dialog for one serial port of a unit record, with every control built in
 * code. Each of the eleven modes has its own tab, and a tab's controls carry that tab's name
 * suffix and are looked up by name. The caller sets `edit_record`, `port_index`, `select_count`,
 * `selected_ports` and `read_only`, then shows the form. FormShow fills the list and the controls
 * from the record's extended (`_ex`) or legacy areas, picked by the unit's capability bit. OK
 * stages every shown field into a copy of the record and writes the copy back only when all of
 * them pass. PPP user-table edits stay in `users_` until then.
 */
#include "opmode_form.h"

#include "cfg_logic.h"
#include "cfg_tables.h"
#include "field_checks.h"
#include "form_build.h"
#include "opmode_logic.h"
#include "small_editors.h"

#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Name suffix of each tab's controls, indexed by tab number. The Disable tab (10) has no controls
// of its own. The index order must match `sheet_names`, `sheet_captions` and the `tab` numbers in
// `op_mode_table`.
const char* const suffixes[11] = {"_drv", "_rfc", "_svr", "_cli", "_udp", "_slave", "_master", "_modem", "_rtelnet",
                                  "_ppp", ""};
// tab_sheet finds a sheet by these names, so a sheet's Name must stay equal to its entry here.
const char* const sheet_names[11] = {"m_driver",    "m_rfc",       "m_tcp_svr",  "m_tcp_client", "m_udp",   "m_pair_slave",
                                     "m_pair_master", "m_eth_modem", "m_rtelnet", "m_ppp",        "m_disable"};
const char* const sheet_captions[11] = {"Real COM",          "RFC 2217",       "TCP Server", "TCP Client",
                                        "UDP",               "Pair Conn. Slave", "Pair Conn. Master",
                                        "Ethernet Modem",    "Reverse Telnet", "PPP/Dial-in", "Disable"};
const int user_columns[] = {10, 44};
// Tabs 0 to 4, the only ones with a Data Packing group. m_pack_len_Change and stage treat only
// those tab numbers as having one.
const char* const packing_suffixes[5] = {"_drv", "_rfc", "_svr", "_cli", "_udp"};

// Masks to the low byte and writes two upper-case digits, for example 13 → "0D". This fits the
// two-character delimiter edits.
std::string hex2(unsigned v)
{
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

// A control that takes part in a check: enabled and shown, and so is its group box.
bool active(const TControl* c)
{
    // Only a direct parent that is a group box is checked, which covers the client and UDP
    // destination rows. Controls hidden for legacy units fail this test, so stage leaves their
    // stored values alone.
    if (!c || !c->Enabled() || !c->Visible()) return false;
    if (auto* group = dynamic_cast<const TGroupBox*>(c->Parent())) return group->Enabled() && group->Visible();
    return true;
}

}  // namespace

// Gives -1 when no row of the table has this code.
int Tm_opmode_form::tab_of_code(int code)
{
    const int row = opmode_row_of_code(code);
    return row >= 0 ? op_mode_table[row].tab : -1;
}

// A tab outside 0 to 10 gets the empty suffix, the same as the Disable tab.
const char* Tm_opmode_form::tab_suffix(int tab) { return tab >= 0 && tab < 11 ? suffixes[tab] : ""; }

// ---- construction ------------------------------------------------------------------------

Tm_opmode_form::Tm_opmode_form(TComponent* owner) : TForm(owner)
{
    Name = "m_opmode_form";
    SetCaption("Operating Mode");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(560, 480);
    m_port_grp = place<TGroupBox>(this, this, "m_port_grp", 8, 8, 544, 52, "Port 1");
    place<TLabel>(this, m_port_grp, "m_opmode_label", 12, 23, 110, 16, "Operating Mode");
    m_opmode_box = place_list(this, m_port_grp, "m_opmode_box", 130, 20, 220);
    m_opmode_box->OnChange = [this](TObject*) { m_opmode_boxChange(); };
    // The tabs are built before FormCreate and localize_form run, because both reach controls by
    // name.
    m_mode_set = place<TPageControl>(this, this, "m_mode_set", 8, 66, 544, 372);
    build_tabs();
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 392, 446);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    FormCreate();
    localize_form(this);
}

void Tm_opmode_form::build_packing(TTabSheet* sheet, const std::string& s)
{
    // Every control name gets the tab suffix, so each of the five packing tabs has its own copies.
    TGroupBox* g = place<TGroupBox>(this, sheet, "m_pack_grp" + s, 8, 8, 262, 166, "Data Packing");
    place<TCheckBox>(this, g, "m_del1" + s, 12, 22, 92, 18, "Delimiter 1");
    place_edit(this, g, "m_delch1" + s, 108, 20, 30, 2);
    place<TLabel>(this, g, "m_hex1" + s, 144, 23, 100, 16, "(0-ff, Hex)");
    place<TCheckBox>(this, g, "m_del2" + s, 12, 48, 92, 18, "Delimiter 2");
    place_edit(this, g, "m_delch2" + s, 108, 46, 30, 2);
    place<TLabel>(this, g, "m_hex2" + s, 144, 49, 100, 16, "(0-ff, Hex)");
    place<TLabel>(this, g, "m_process_label" + s, 12, 77, 100, 16, "Delimiter Process");
    TComboBox* process = place_list(this, g, "m_del_process" + s, 116, 74, 134);
    (void)process;
    place<TLabel>(this, g, "m_force_label" + s, 12, 105, 100, 16, "Force Tx Timeout");
    // Five characters hold 65535, and the four of the packing length hold 1024.
    place_edit(this, g, "m_force_tx" + s, 116, 102, 56, 5);
    place<TLabel>(this, g, "m_force_unit" + s, 178, 105, 80, 16, "(0-65535 ms)");
    place<TLabel>(this, g, "m_pack_label" + s, 12, 133, 100, 16, "Packing Length");
    TEdit* length = place_edit(this, g, "m_pack_len" + s, 116, 130, 56, 4);
    // A new packing length re-runs the rule that enables the delimiter controls.
    length->OnChange = [this](TObject*) { m_pack_len_Change(); };
    place<TLabel>(this, g, "m_pack_unit" + s, 178, 133, 80, 16, "(0-1024 bytes)");
}

void Tm_opmode_form::build_timeouts(TTabSheet* sheet, const std::string& s, bool alive, bool inactivity, int top)
{
    // Right of the packing group where there is one, else at the tab's left.
    const bool right = FindComponent("m_pack_grp" + s) != nullptr;
    const int x = right ? 280 : 8, edit_x = x + 132;
    if (alive) {
        place<TLabel>(this, sheet, "m_alive_label" + s, x, top + 3, 130, 16, "TCP Alive Check Timeout");
        place_edit(this, sheet, "m_tcp_alive" + s, edit_x, top, 44, 2);
        place<TLabel>(this, sheet, "m_alive_unit" + s, edit_x + 50, top + 3, 70, 16, "(0-99 min)");
        // When both edits are shown, the inactivity edit sits one row under the alive-check edit.
        top += 26;
    }
    if (inactivity) {
        place<TLabel>(this, sheet, "m_inact_label" + s, x, top + 3, 130, 16, "Inactivity Timeout");
        place_edit(this, sheet, "m_inact" + s, edit_x, top, 44, 5);
        place<TLabel>(this, sheet, "m_inact_unit" + s, edit_x + 50, top + 3, 74, 16, "(0-65535 ms)");
    }
}

void Tm_opmode_form::build_tabs()
{
    // Addresses of the sheet fields, so the loop can fill the fields. The order is the tab order
    // of `sheet_names`.
    TTabSheet** sheets[11] = {&m_driver, &m_rfc,       &m_tcp_svr,  &m_tcp_client, &m_udp,    &m_pair_slave,
                              &m_pair_master, &m_eth_modem, &m_rtelnet, &m_ppp,        &m_disable};
    for (int t = 0; t < 11; ++t) {
        TTabSheet* s = new TTabSheet(this);
        s->Name = sheet_names[t];
        s->SetCaption(sheet_captions[t]);
        s->SetPageControl(m_mode_set);
        *sheets[t] = s;
    }
    for (int t = 0; t < 5; ++t) build_packing(*sheets[t], packing_suffixes[t]);
    // The label sits at `x` and the edit 132 pixels to its right. The returned edit lets the
    // caller hook an event to it.
    auto field = [this](TTabSheet* sheet, const std::string& name, const char* caption, int x, int top, int width,
                        int length) {
        place<TLabel>(this, sheet, name + "_label", x, top + 3, 130, 16, caption);
        return place_edit(this, sheet, name, x + 132, top, width, length);
    };
    auto list = [this](TTabSheet* sheet, const std::string& name, const char* caption, int x, int top, int width) {
        place<TLabel>(this, sheet, name + "_label", x, top + 3, 130, 16, caption);
        return place_list(this, sheet, name, x + 132, top, width);
    };

    // Real COM
    list(m_driver, "m_maxc_drv", "Max. Connection", 280, 8, 60)->OnChange = [this](TObject*) { m_maxc_drvChange(); };
    place<TCheckBox>(this, m_driver, "m_drv_crl_drv", 280, 36, 250, 18, "Allow Driver Control");
    place<TCheckBox>(this, m_driver, "m_ignore_jam_drv", 280, 60, 250, 18, "Ignore Jammed IP");
    build_timeouts(m_driver, "_drv", true, false, 88);
    // RFC 2217
    field(m_rfc, "m_rfc_local_port", "Local TCP Port", 280, 8, 60, 5);
    build_timeouts(m_rfc, "_rfc", true, false, 36);
    // TCP Server
    field(m_tcp_svr, "m_svr_local_port", "Local TCP Port", 280, 8, 60, 5);
    field(m_tcp_svr, "m_svr_cmd_port", "Command Port", 280, 34, 60, 5);
    list(m_tcp_svr, "m_maxc_svr", "Max. Connection", 280, 60, 60)->OnChange = [this](TObject*) { m_maxc_svrChange(); };
    place<TCheckBox>(this, m_tcp_svr, "m_drv_crl_svr", 280, 88, 250, 18, "Allow Driver Control");
    place<TCheckBox>(this, m_tcp_svr, "m_ignore_jam_svr", 280, 112, 250, 18, "Ignore Jammed IP");
    build_timeouts(m_tcp_svr, "_svr", true, true, 138);
    // FormShow shows this note only when several ports are selected.
    m_svr_autoport = place<TLabel>(this, m_tcp_svr, "m_svr_autoport", 8, 182, 520, 16,
                                   "Local listen port will be enumerated automatically.");
    m_svr_autoport->Font()->SetColor(clRed);
    // TCP Client
    place<TLabel>(this, m_tcp_client, "m_cli_conn_label", 280, 11, 240, 16, "Connection Control");
    place_list(this, m_tcp_client, "m_cli_conn", 280, 30, 248)->OnChange = [this](TObject*) { m_cli_connChange(); };
    place<TCheckBox>(this, m_tcp_client, "m_ignore_jam_cli", 280, 58, 250, 18, "Ignore Jammed IP");
    build_timeouts(m_tcp_client, "_cli", true, true, 84);
    TGroupBox* destinations = place<TGroupBox>(this, m_tcp_client, "m_cli_grp", 8, 180, 520, 150, "Destination");
    place<TLabel>(this, destinations, "m_cli_ip_label", 40, 18, 200, 16, "Destination IP Address");
    place<TLabel>(this, destinations, "m_cli_port_label", 300, 18, 70, 16, "Port");
    place<TLabel>(this, destinations, "m_cli_local_label", 380, 18, 80, 16, "Local Port");
    // Rows are named m_cli_ipN, m_cli_portN and m_cli_portN_local for N from 1 to 4. Update and
    // stage rebuild the same names.
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        const int top = 38 + 26 * (i - 1);
        place<TLabel>(this, destinations, "m_cli_row" + n, 14, top + 3, 20, 16, n);
        place_edit(this, destinations, "m_cli_ip" + n, 40, top, 250, 39);
        place_edit(this, destinations, "m_cli_port" + n, 300, top, 60, 5);
        place_edit(this, destinations, "m_cli_port" + n + "_local", 380, top, 60, 5);
    }
    // UDP
    field(m_udp, "m_udp_local_port", "Local Listen Port", 280, 8, 60, 5);
    m_udp_autoport = place<TLabel>(this, m_udp, "m_udp_autoport", 8, 182, 520, 16,
                                   "Local listen port will be enumerated automatically.");
    m_udp_autoport->Font()->SetColor(clRed);
    TGroupBox* ranges = place<TGroupBox>(this, m_udp, "m_udp_grp", 8, 200, 520, 136, "Destination");
    place<TLabel>(this, ranges, "m_udp_begin_label", 40, 18, 150, 16, "Begin Address");
    place<TLabel>(this, ranges, "m_udp_end_label", 200, 18, 150, 16, "End Address");
    place<TLabel>(this, ranges, "m_udp_port_label", 360, 18, 70, 16, "Port");
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        const int top = 36 + 24 * (i - 1);
        place<TLabel>(this, ranges, "m_udp_row" + n, 14, top + 3, 20, 16, n);
        place_edit(this, ranges, "m_udp_ip" + n + "1", 40, top, 150, 15);
        place_edit(this, ranges, "m_udp_ip" + n + "2", 200, top, 150, 15);
        place_edit(this, ranges, "m_udp_p" + n, 360, top, 60, 5);
    }
    // Pair connections, Ethernet modem, reverse telnet
    field(m_pair_slave, "m_slave_local_port", "Local TCP Port", 8, 8, 60, 5);
    build_timeouts(m_pair_slave, "_slave", true, false, 34);
    field(m_pair_master, "m_pair_ip", "Destination IP Address", 8, 8, 250, 39);
    field(m_pair_master, "m_pair_port", "Destination Port", 8, 34, 60, 5);
    build_timeouts(m_pair_master, "_master", true, false, 60);
    field(m_eth_modem, "m_modem_port", "Local TCP Port", 8, 8, 60, 5);
    build_timeouts(m_eth_modem, "_modem", true, false, 34);
    field(m_rtelnet, "m_rtelnet_local", "Local TCP Port", 8, 8, 60, 5);
    list(m_rtelnet, "m_rtelnet_crlf", "Map <CR-LF>", 8, 34, 100);
    build_timeouts(m_rtelnet, "_rtelnet", true, true, 60);
    // PPP/Dial-in with its user table
    m_ppp_page = place<TPageControl>(this, m_ppp, "m_ppp_page", 4, 4, 528, 336);
    TTabSheet* dial = new TTabSheet(this);
    dial->Name = "m_ppp_dial";
    dial->SetCaption("PPP/Dial-in");
    dial->SetPageControl(m_ppp_page);
    TTabSheet* users = new TTabSheet(this);
    users->Name = "m_ppp_users";
    users->SetCaption("PPP User Table");
    users->SetPageControl(m_ppp_page);
    list(dial, "m_ppp_flag", "TCP/IP Compression", 8, 8, 80);
    list(dial, "m_ppp_auth", "Incoming PAP Check", 8, 34, 80);
    field(dial, "m_ppp_local", "Local IP Address", 8, 60, 130, 15);
    field(dial, "m_ppp_remote", "Remote IP Address", 8, 86, 130, 15);
    field(dial, "m_ppp_netmask", "Netmask", 8, 112, 130, 15);
    field(dial, "m_ppp_initstr", "Modem Initial String", 8, 138, 130, 15);
    build_timeouts(dial, "_ppp", false, true, 164);
    TLabel* warning = place<TLabel>(this, dial, "m_ppp_warning", 8, 198, 500, 16,
                                    "Warning: PPP Mode can not be used with RS-422/485 interface");
    warning->Font()->SetColor(clRed);
    m_chg_authtbl = place<TCheckBox>(this, users, "m_chg_authtbl", 8, 8, 80, 18, "Modify");
    m_chg_authtbl->Tag = 17;
    m_chg_authtbl->OnClick = [this](TObject*) { m_chg_authtblClick(); };
    place<TLabel>(this, users, "m_authtbl_note", 100, 9, 400, 16, "This PPP User Table is for all ports.");
    m_authtbl_list = place_view(this, users, "m_authtbl_list", 8, 32, 508, 240, false);
    m_authtbl_list->OnDblClick = [this](TObject*) { m_authtbl_listDblClick(); };
    m_authtbl_set = place<TButton>(this, users, "m_authtbl_set", 8, 280, 90, 25, "Setting");
    m_authtbl_set->OnClick = [this](TObject*) { m_authtbl_setClick(); };
}

void Tm_opmode_form::FormCreate()
{
    // Item index 0 or 1 stands for the stored value 0 or 1, as Update and stage read these two
    // boxes.
    for (const char* t : no_yes_items) {
        role<TComboBox>("m_ppp_flag", "")->Items()->Add(t);
        role<TComboBox>("m_ppp_auth", "")->Items()->Add(t);
    }
    // Passes the two values of `user_columns` to set up the user table's columns.
    setup_list_columns(user_columns, 2, m_authtbl_list);
    // Runs the Modify rule once, so the table and its Setting button begin disabled while the box
    // is unticked.
    m_chg_authtblClick();
    m_ppp_page->SetActivePageIndex(0);
    TTabSheet* sheets[11] = {m_driver,      m_rfc,       m_tcp_svr, m_tcp_client, m_udp,   m_pair_slave,
                             m_pair_master, m_eth_modem, m_rtelnet, m_ppp,        m_disable};
    // Fixes each sheet's page index to its tab number, which m_pack_len_Change and stage read back
    // through ActivePageIndex.
    for (int t = 0; t < 11; ++t) sheets[t]->SetPageIndex(t);
}

TTabSheet* Tm_opmode_form::tab_sheet(int tab) const
{
    return tab >= 0 && tab < 11 ? FindOwned<TTabSheet>(this, sheet_names[tab]) : nullptr;
}

bool Tm_opmode_form::extended() const
{
    // Needs a record. The capability bit decides whether every fill and every store uses the `_ex`
    // areas or the legacy ones.
    return edit_record && (edit_record->cfg.firmware.capability & CAP_EXTENDED) != 0;
}

// ---- show and fill ---------------------------------------------------------------------------

void Tm_opmode_form::FormShow()
{
    // Without a record or with a port out of range, the form keeps whatever it showed before.
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    const UnitBits bits = unit_bits_of(*edit_record);
    const DsConfigAreas& c = edit_record->cfg;
    const int p = port_index;
    const bool ext = extended();

    m_opmode_box->Items()->Clear();
    for (const OpModeRow& row : op_mode_table)
        if (opmode_offered(row.code, bits)) m_opmode_box->Items()->Add(row.name);
    m_opmode_box->SetItemIndex(0);
    const int row = opmode_row_of_code(int(c.op_mode[p]));
    if (row >= 0) {
        const int item = m_opmode_box->Items()->IndexOf(op_mode_table[row].name);
        if (item >= 0) m_opmode_box->SetItemIndex(item);
    }

    TComboBox* conn = role<TComboBox>("m_cli_conn", "");
    conn->Items()->Clear();
    if (ext) {
        for (const CodeText& item : connection_control_items) conn->Items()->Add(item.text);
        conn->SetItemIndex(connection_control_item(c.tcp_client_ex[p].control));
        // The client's inactivity edit is used only with the third connection-control item, the
        // same rule as m_cli_connChange.
        role<TEdit>("m_inact", "_cli")->SetEnabled(conn->ItemIndex() == 2);
        TComboBox* crlf = role<TComboBox>("m_rtelnet_crlf", "");
        crlf->Items()->Clear();
        for (const char* t : crlf_items) crlf->Items()->Add(t);
        // A stored value of 3 or more leaves the box empty, and stage then keeps the stored value.
        crlf->SetItemIndex(c.rtelnet[p].crlf < 3 ? c.rtelnet[p].crlf : -1);
    } else {
        for (const CodeText& item : legacy_connection_control_items) conn->Items()->Add(item.text);
        conn->SetItemIndex(legacy_connection_control_item(c.tcp_client[p].control));
    }
    role<TComboBox>("m_ppp_flag", "")->SetItemIndex(c.ppp_config_ex[p].tcpip_compression & 1);
    role<TComboBox>("m_ppp_auth", "")->SetItemIndex(c.ppp_config_ex[p].pap_check < 2 ? c.ppp_config_ex[p].pap_check : -1);
    // The table is edited on this copy. OK writes it back only when a row was changed.
    users_ = c.ppp_users;
    users_edited_ = false;
    fill_users();

    TComboBox* maxc_drv = role<TComboBox>("m_maxc_drv", "");
    TComboBox* maxc_svr = role<TComboBox>("m_maxc_svr", "");
    for (TComboBox* box : {maxc_drv, maxc_svr}) {
        box->Items()->Clear();
        // One item per connection count from 1 up, so item index = count − 1.
        for (int i = 1; i <= max_connection_items(bits.apid); ++i) box->Items()->Add(std::to_string(i));
    }
    auto select = [](TComboBox* box, int connections) {
        // For example, a count of 4 selects index 3. A count of 0, or one beyond the list, leaves
        // the box empty.
        box->SetItemIndex(connections >= 1 && connections <= box->Items()->Count() ? connections - 1 : -1);
    };
    if (ext) {
        select(maxc_drv, c.driver_mode_ex[p].max_connections);
        select(maxc_svr, c.tcp_server_ex[p].max_connections);
        // Called directly, so the two check boxes follow the counts just selected.
        m_maxc_drvChange();
        m_maxc_svrChange();
    } else {
        select(maxc_drv, c.driver_mode[p]);
        select(maxc_svr, int(c.tcp_server[p].max_connections));
        // What the legacy records cannot hold.
        for (const char* s : {"_drv", "_svr"})
            for (const char* name : {"m_drv_crl", "m_ignore_jam", "m_del_process", "m_pack_len", "m_pack_label",
                                     "m_process_label", "m_pack_unit"})
                if (TControl* control = role<TControl>(name, s)) control->SetVisible(false);
        for (const char* name : {"m_ignore_jam_cli", "m_del_process_cli", "m_pack_len_cli", "m_pack_label_cli",
                                 "m_process_label_cli", "m_pack_unit_cli", "m_cli_local_label", "m_del_process_udp",
                                 "m_pack_len_udp", "m_pack_label_udp", "m_process_label_udp", "m_pack_unit_udp"})
            role<TControl>(name, "")->SetVisible(false);
        for (int i = 1; i <= 4; ++i) role<TControl>("m_cli_port" + std::to_string(i) + "_local", "")->SetVisible(false);
    }
    // The delimiter-process items must exist before Update (through fill_packing) selects one of
    // them.
    for (const char* s : packing_suffixes) {
        TComboBox* process = role<TComboBox>("m_del_process", s);
        process->Items()->Clear();
        for (const CodeText& item : delimiter_process_items) process->Items()->Add(item.text);
    }
    // Shows the stored mode's tab before Update fills the fields and runs the packing rule for the
    // active tab.
    m_opmode_boxChange();
    Update();
    m_port_grp->SetCaption(format_port_selection(select_count, port_index));
    // Runs after every enable rule. m_pack_len_Change returns early when read-only, so it cannot
    // enable these controls again.
    if (read_only) {
        for (int i = 0; i < ComponentCount(); ++i) {
            TComponent* k = Components(i);
            if (dynamic_cast<TEdit*>(k) || dynamic_cast<TComboBox*>(k) || dynamic_cast<TCheckBox*>(k))
                static_cast<TControl*>(k)->SetEnabled(false);
        }
    }
    m_svr_autoport->SetVisible(select_count > 1);
    m_udp_autoport->SetVisible(select_count > 1);
}

void Tm_opmode_form::m_opmode_boxChange()
{
    // Each row is matched by text, so the list items must equal the table's names. Every other tab
    // is hidden and the chosen one becomes active.
    const std::string chosen = m_opmode_box->Text();
    for (const OpModeRow& row : op_mode_table) {
        TTabSheet* sheet = tab_sheet(row.tab);
        const bool on = chosen == row.name;
        sheet->SetTabVisible(on);
        if (on) m_mode_set->SetActivePage(sheet);
    }
    // The packing rule applies to the tab that just became active.
    m_pack_len_Change();
}

void Tm_opmode_form::fill_packing(const std::string& s)
{
    const DsConfigAreas& c = edit_record->cfg;
    const int p = port_index;
    uint8_t flags, d1, d2;
    uint32_t force;
    // Only the extended record has a packing length and a delimiter-process setting. The legacy
    // form fills just the flags, delimiters and timeout.
    if (extended()) {
        const DATAPACKING_EX x = c.data_packing_ex[p];
        flags = x.flags;
        d1 = x.delimiter1;
        d2 = x.delimiter2;
        force = x.force_time;
        role<TEdit>("m_pack_len", s)->SetText(std::to_string(x.packing_length));
        role<TComboBox>("m_del_process", s)->SetItemIndex(delimiter_process_item(flags));
    } else {
        const DATAPACKING x = c.data_packing[p];
        flags = x.flags;
        d1 = x.delimiter1;
        d2 = x.delimiter2;
        force = x.force_time;
    }
    // Bits 1 and 2 of the flags tick delimiters 1 and 2, so flags 3 ticks both.
    role<TCheckBox>("m_del1", s)->SetChecked((flags & 1) != 0);
    role<TCheckBox>("m_del2", s)->SetChecked((flags & 2) != 0);
    role<TEdit>("m_delch1", s)->SetText(hex2(d1));
    role<TEdit>("m_delch2", s)->SetText(hex2(d2));
    role<TEdit>("m_force_tx", s)->SetText(std::to_string(force));
}

void Tm_opmode_form::fill_users()
{
    m_authtbl_list->Items()->Clear();
    // All 16 rows are always listed. The second column, for the password, stays blank.
    for (int i = 0; i < 16; ++i) {
        TListItem* item = m_authtbl_list->Items()->Add();
        item->SetCaption(std::to_string(i + 1));
        item->SubItems()->Add(field_text(users_.entry[i].user));
        item->SubItems()->Add("");
    }
}

void Tm_opmode_form::Update()
{
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    const DsConfigAreas& c = edit_record->cfg;
    const int p = port_index;
    for (const char* s : packing_suffixes) fill_packing(s);
    // The alive-check and inactivity times are one value per port, shown on every tab that has the
    // edit. The `if` skips tabs without it, and the Disable tab (10) is never visited.
    for (int t = 0; t < 10; ++t) {
        if (TEdit* e = role<TEdit>("m_tcp_alive", suffixes[t])) e->SetText(std::to_string(c.tcp_alive_time[p]));
        if (TEdit* e = role<TEdit>("m_inact", suffixes[t])) e->SetText(std::to_string(c.inactivity_time[p]));
    }
    auto text = [this](const char* name, const std::string& value) { role<TEdit>(name, "")->SetText(value); };
    auto number = [&](const char* name, unsigned value) { text(name, std::to_string(value)); };
    if (extended()) {
        role<TCheckBox>("m_drv_crl_drv", "")->SetChecked(c.driver_mode_ex[p].driver_control != 0);
        role<TCheckBox>("m_ignore_jam_drv", "")->SetChecked(c.driver_mode_ex[p].ignore_jammed_ip != 0);
        // The RFC 2217 and TCP Server tabs show the same stored data port.
        number("m_rfc_local_port", c.tcp_server_ex[p].data_port);
        number("m_svr_local_port", c.tcp_server_ex[p].data_port);
        number("m_svr_cmd_port", c.tcp_server_ex[p].command_port);
        role<TCheckBox>("m_drv_crl_svr", "")->SetChecked(c.tcp_server_ex[p].driver_control != 0);
        role<TCheckBox>("m_ignore_jam_svr", "")->SetChecked(c.tcp_server_ex[p].ignore_jammed_ip != 0);
        const TCPCLIENTMODE_EX cli = c.tcp_client_ex[p];
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i + 1);
            role<TEdit>("m_cli_ip" + n, "")->SetText(field_text(cli.host[i]));
            role<TEdit>("m_cli_port" + n, "")->SetText(std::to_string(cli.dest_port[i]));
            role<TEdit>("m_cli_port" + n + "_local", "")->SetText(std::to_string(cli.local_port[i]));
        }
        role<TCheckBox>("m_ignore_jam_cli", "")->SetChecked(cli.further != 0);
        number("m_rtelnet_local", c.rtelnet[p].local_port);
    } else {
        // A legacy unit's RFC 2217 port lives in the record it reads and writes.
        number("m_rfc_local_port", c.tcp_server[p].data_port);
        number("m_svr_local_port", c.tcp_server[p].data_port);
        number("m_svr_cmd_port", c.tcp_server[p].command_port);
        const TCPCLIENTMODE cli = c.tcp_client[p];
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i + 1);
            role<TEdit>("m_cli_ip" + n, "")->SetText(field_text(cli.host[i]));
            role<TEdit>("m_cli_port" + n, "")->SetText(std::to_string(cli.dest_port[i]));
        }
    }
    const UDPMODE udp = c.udp[p];
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        role<TEdit>("m_udp_ip" + n + "1", "")->SetText(format_ip(udp.range[i].first_ip, true));
        role<TEdit>("m_udp_ip" + n + "2", "")->SetText(format_ip(udp.range[i].last_ip, true));
        role<TEdit>("m_udp_p" + n, "")->SetText(std::to_string(udp.range[i].port & 0xFFFF));
    }
    number("m_udp_local_port", udp.local_port);
    // The Pair Slave and Ethernet Modem tabs share one stored local port.
    number("m_slave_local_port", c.connection[p].local_port);
    number("m_modem_port", c.connection[p].local_port);
    text("m_pair_ip", field_text(c.connection[p].host));
    number("m_pair_port", c.connection[p].dest_port);
    const PPPCONFIG_EX ppp = c.ppp_config_ex[p];
    text("m_ppp_local", format_ip(ppp.source_ip, true));
    text("m_ppp_remote", format_ip(ppp.destination_ip, true));
    text("m_ppp_netmask", format_ip(ppp.netmask, true));
    text("m_ppp_initstr", field_text(ppp.modem_init));
    m_pack_len_Change();
}

// ---- enable rules ------------------------------------------------------------------------------

void Tm_opmode_form::m_pack_len_Change()
{
    // Only tabs 0 to 4 have packing controls. A read-only form leaves every control disabled.
    const int tab = m_mode_set->ActivePageIndex();
    if (tab < 0 || tab > 4 || read_only) return;
    const std::string s = suffixes[tab];
    const TEdit* length = role<TEdit>("m_pack_len", s);
    // A packing length other than 0 turns the delimiters off. An empty or non-numeric text counts
    // as 0, so "512" disables them and "" enables them.
    const bool delimiters = !length || decimal_or_zero(length->Text()) == 0;
    for (const char* name : {"m_del1", "m_del2", "m_delch1", "m_delch2", "m_del_process"})
        role<TControl>(name, s)->SetEnabled(delimiters);
}

void Tm_opmode_form::m_maxc_drvChange()
{
    // Item 0 is one connection. Driver control and the jammed-IP option are enabled only for more
    // than one.
    const bool several = role<TComboBox>("m_maxc_drv", "")->ItemIndex() != 0;
    role<TCheckBox>("m_drv_crl_drv", "")->SetEnabled(several);
    role<TCheckBox>("m_ignore_jam_drv", "")->SetEnabled(several);
}

void Tm_opmode_form::m_maxc_svrChange()
{
    const bool several = role<TComboBox>("m_maxc_svr", "")->ItemIndex() != 0;
    role<TCheckBox>("m_drv_crl_svr", "")->SetEnabled(several);
    role<TCheckBox>("m_ignore_jam_svr", "")->SetEnabled(several);
}

void Tm_opmode_form::m_cli_connChange()
{
    role<TEdit>("m_inact", "_cli")->SetEnabled(role<TComboBox>("m_cli_conn", "")->ItemIndex() == 2);
}

// ---- PPP user table ----------------------------------------------------------------------------

void Tm_opmode_form::m_chg_authtblClick()
{
    m_authtbl_list->SetEnabled(m_chg_authtbl->Checked());
    m_authtbl_set->SetEnabled(m_chg_authtbl->Checked());
}

void Tm_opmode_form::m_authtbl_setClick() { m_authtbl_listDblClick(); }

void Tm_opmode_form::m_authtbl_listDblClick()
{
    // Acts only while Modify is ticked, whether from a double-click or the Setting button.
    TListItem* row = m_authtbl_list->Selected();
    if (!row || !edit_record || !m_chg_authtbl->Checked()) return;
    const int i = row->Index();
    if (i < 0 || i >= 16) return;
    PPPAUTHENTRY_EX& entry = users_.entry[i];
    Tm_authtbl_form* form = ppp_user_form();
    form->m_authtbl_gb->SetCaption("User " + std::to_string(i + 1));
    form->m_authtbl_name->SetText(field_text(entry.user));
    form->m_authtbl_pass->SetText(field_text(entry.password));
    if (form->ShowModal() != mrOk) return;
    // Name and password are each stored in at most 15 characters.
    store_text(entry.user, form->m_authtbl_name->Text(), 15);
    store_text(entry.password, form->m_authtbl_pass->Text(), 15);
    // Marks the table so OK copies it into the record. Only the name column shows the change.
    users_edited_ = true;
    row->SubItems()->SetStrings(0, field_text(entry.user));
}

// ---- OK ----------------------------------------------------------------------------------------

bool Tm_opmode_form::stage(DsConfigAreas& c)
{
    // Every value goes into `c`, a copy made by m_okbtnClick. The first refused field shows its
    // error and ends the check.
    const int p = port_index;
    const bool ext = extended();
    const UnitBits bits = unit_bits_of(*edit_record);
    // Shows the error text, moves focus to the field when one is given, and returns false, so a
    // check can return its result.
    auto fail = [](int id, TWinControl* focus) {
        refuse(id);
        if (focus) focus->SetFocus();
        return false;
    };

    // Looks the chosen text up among the first 11 table rows. With no match, the stored mode
    // stays.
    const int row = [&] {
        for (int i = 0; i < 11; ++i)
            if (m_opmode_box->Text() == op_mode_table[i].name) return i;
        return -1;
    }();
    if (row >= 0) c.op_mode[p] = uint32_t(op_mode_table[row].code);
    // The active page is the chosen mode's tab, set by m_opmode_boxChange, so only that tab's
    // fields are read.
    const int tab = m_mode_set->ActivePageIndex();
    const std::string s = tab_suffix(tab);

    // Fields every tab of a mode may have, in the order of the tab's controls.
    uint32_t v = 0;
    // Both packing forms are built and their flags start at 0. The force timeout goes to both when
    // its edit is active.
    if (tab >= 0 && tab <= 4) {
        DATAPACKING_EX x = c.data_packing_ex[p];
        DATAPACKING legacy = c.data_packing[p];
        x.flags = 0;
        legacy.flags = 0;
        const uint8_t on = uint8_t((role<TCheckBox>("m_del1", s)->Checked() ? 1 : 0) |
                                   (role<TCheckBox>("m_del2", s)->Checked() ? 2 : 0));
        TEdit* force = role<TEdit>("m_force_tx", s);
        if (active(force)) {
            if (!read_bounded_number(force->Text(), 65535, v)) return fail(229, force);
            x.force_time = uint16_t(v);
            legacy.force_time = v;
        }
        if (ext) {
            x.flags = on;
            uint8_t d1 = 0, d2 = 0;
            // A refused delimiter gives error 255 and moves the focus nowhere.
            if (!read_delimiter(role<TEdit>("m_delch1", s)->Text(), d1) ||
                !read_delimiter(role<TEdit>("m_delch2", s)->Text(), d2))
                return fail(255, nullptr);
            x.delimiter1 = d1;
            x.delimiter2 = d2;
            TEdit* length = role<TEdit>("m_pack_len", s);
            if (active(length)) {
                if (!read_bounded_number(length->Text(), 1024, v)) return fail(229, length);
                x.packing_length = uint16_t(v);
            }
            const int process = role<TComboBox>("m_del_process", s)->ItemIndex();
            // The chosen process code is ORed into the flags next to the two delimiter bits.
            if (process >= 0) x.flags |= uint8_t(delimiter_process_items[process].code);
            c.data_packing_ex[p] = x;
        } else {
            legacy.flags = on;
            legacy.delimiter1 = read_hex_or_zero(role<TEdit>("m_delch1", s)->Text());
            legacy.delimiter2 = read_hex_or_zero(role<TEdit>("m_delch2", s)->Text());
            c.data_packing[p] = legacy;
        }
        // The other form's flags go to 0 with this one's set.
        if (ext) c.data_packing[p].flags = 0;
        else c.data_packing_ex[p].flags = 0;
    }
    // Alive check from 0 to 99 and inactivity from 0 to 65535, stored once for the port whichever
    // tab holds the edit.
    if (TEdit* alive = role<TEdit>("m_tcp_alive", s); active(alive)) {
        if (!read_bounded_number(alive->Text(), 99, v)) return fail(229, alive);
        c.tcp_alive_time[p] = uint16_t(v);
    }
    if (TEdit* inactivity = role<TEdit>("m_inact", s); active(inactivity)) {
        if (!read_bounded_number(inactivity->Text(), 65535, v)) return fail(229, inactivity);
        c.inactivity_time[p] = uint16_t(v);
    }

    // A port edit: checked only where it takes part; `min` 0 lets an empty text be 0.
    bool ok = true;
    // Once `ok` is false, later port checks do nothing, so only the first refused port shows an
    // error. Inactive edits are skipped.
    auto port = [&](const std::string& name, uint32_t min, auto store) {
        if (!ok) return;
        TEdit* e = role<TEdit>(name, "");
        if (!active(e)) return;
        uint32_t value = 0;
        if (!read_port(e->Text(), min, value)) {
            ok = fail(228, e);
            return;
        }
        store(uint16_t(value));
    };
    // The count stored is the item index + 1.
    auto maxc = [&](const char* name, auto store) {
        // An empty box keeps the stored count.
        const int item = role<TComboBox>(name, "")->ItemIndex();
        if (item >= 0) store(item + 1);
    };
    auto ticked = [this](const char* name) { return role<TCheckBox>(name, "")->Checked() ? 1 : 0; };
    switch (tab) {
    case 0:
        // Both the extended and the legacy count are written, whatever kind the unit is.
        maxc("m_maxc_drv", [&](int n) {
            c.driver_mode_ex[p].max_connections = uint8_t(n);
            c.driver_mode[p] = uint8_t(n);
        });
        if (ext) {
            c.driver_mode_ex[p].driver_control = uint8_t(ticked("m_drv_crl_drv"));
            c.driver_mode_ex[p].ignore_jammed_ip = uint8_t(ticked("m_ignore_jam_drv"));
        }
        break;
    case 1:
        // The RFC 2217 port is stored in the same data-port field as the TCP Server's.
        port("m_rfc_local_port", 1, [&](uint16_t n) {
            if (ext) c.tcp_server_ex[p].data_port = n;
            else c.tcp_server[p].data_port = n;
        });
        break;
    case 2:
        port("m_svr_local_port", 1, [&](uint16_t n) {
            if (ext) c.tcp_server_ex[p].data_port = n;
            else c.tcp_server[p].data_port = n;
        });
        port("m_svr_cmd_port", 1, [&](uint16_t n) {
            if (ext) c.tcp_server_ex[p].command_port = n;
            else c.tcp_server[p].command_port = n;
        });
        // Stops here, so a refused server port keeps the count and options from being stored.
        if (!ok) return false;
        maxc("m_maxc_svr", [&](int n) {
            if (ext) c.tcp_server_ex[p].max_connections = uint8_t(n);
            else c.tcp_server[p].max_connections = uint32_t(n);
        });
        if (ext) {
            c.tcp_server_ex[p].driver_control = uint8_t(ticked("m_drv_crl_svr"));
            c.tcp_server_ex[p].ignore_jammed_ip = uint8_t(ticked("m_ignore_jam_svr"));
        }
        break;
    case 3: {
        const int item = role<TComboBox>("m_cli_conn", "")->ItemIndex();
        if (ext) {
            TCPCLIENTMODE_EX& x = c.tcp_client_ex[p];
            if (item >= 0) x.control = connection_control_items[item].code;
            x.further = uint8_t(ticked("m_ignore_jam_cli"));
            // The loop ends after a refused port. The host text of that row has already been
            // stored in the copy.
            for (int i = 0; i < 4 && ok; ++i) {
                const std::string n = std::to_string(i + 1);
                store_text(x.host[i], role<TEdit>("m_cli_ip" + n, "")->Text(), 39);
                port("m_cli_port" + n, 1, [&](uint16_t value) { x.dest_port[i] = value; });
                // Only the first row's local port may be empty or 0. Rows 2 to 4 need 1 or more.
                port("m_cli_port" + n + "_local", i == 0 ? 0 : 1, [&](uint16_t value) { x.local_port[i] = value; });
            }
        } else {
            TCPCLIENTMODE& x = c.tcp_client[p];
            if (item >= 0) x.control = legacy_connection_control_items[item].code;
            for (int i = 0; i < 4 && ok; ++i) {
                const std::string n = std::to_string(i + 1);
                store_text(x.host[i], role<TEdit>("m_cli_ip" + n, "")->Text(), 39);
                port("m_cli_port" + n, 1, [&](uint16_t value) { x.dest_port[i] = value; });
            }
        }
        break;
    }
    case 4: {
        UDPMODE& u = c.udp[p];
        for (int i = 0; i < 4 && ok; ++i) {
            const std::string n = std::to_string(i + 1);
            for (int end = 1; end <= 2; ++end) {
                TEdit* e = role<TEdit>("m_udp_ip" + n + std::to_string(end), "");
                uint32_t address = 0;
                // A mistyped address is refused, not taken as "none".
                if (!read_udp_address(e->Text(), address)) return fail(229, e);
                (end == 1 ? u.range[i].first_ip : u.range[i].last_ip) = address;
            }
            TEdit* e = role<TEdit>("m_udp_p" + n, "");
            if (active(e)) {
                uint32_t value = 0;
                // An active port edit needs 1 or more, so an empty port refuses the row.
                if (!read_port(e->Text(), 1, value)) return fail(228, e);
                u.range[i].port = value;
            }
        }
        // On these models, a row whose two ends are both set must pass is_unicast_pair.
        if (refuses_multicast_ranges(bits.apid)) {
            for (int i = 0; i < 4; ++i) {
                // Only a row with both ends set is tested; an end that reads as none is
                // not set, however it was written.
                if (u.range[i].first_ip == 0xFFFFFFFFu || u.range[i].last_ip == 0xFFFFFFFFu) continue;
                const std::string n = std::to_string(i + 1);
                const std::string begin = role<TEdit>("m_udp_ip" + n + "1", "")->Text();
                const std::string end = role<TEdit>("m_udp_ip" + n + "2", "")->Text();
                if (is_unicast_pair(begin, end)) continue;
                // This error text comes from the misc table, not the error table that `refuse`
                // reads.
                MessageDlg(get_misc_text(229), mtError, mbOK);
                return false;
            }
        }
        port("m_udp_local_port", 1, [&](uint16_t value) { u.local_port = value; });
        break;
    }
    case 5: port("m_slave_local_port", 1, [&](uint16_t n) { c.connection[p].local_port = n; }); break;
    case 6:
        store_text(c.connection[p].host, role<TEdit>("m_pair_ip", "")->Text(), 39);
        port("m_pair_port", 1, [&](uint16_t n) { c.connection[p].dest_port = n; });
        break;
    case 7: port("m_modem_port", 1, [&](uint16_t n) { c.connection[p].local_port = n; }); break;
    case 8: {
        port("m_rtelnet_local", 1, [&](uint16_t n) { c.rtelnet[p].local_port = n; });
        const int crlf = role<TComboBox>("m_rtelnet_crlf", "")->ItemIndex();
        if (crlf >= 0) c.rtelnet[p].crlf = uint8_t(crlf);
        break;
    }
    case 9: {
        PPPCONFIG_EX& x = c.ppp_config_ex[p];
        // Only item 1 turns compression on; an empty box stores 0.
        x.tcpip_compression = role<TComboBox>("m_ppp_flag", "")->ItemIndex() == 1 ? 1 : 0;
        const int pap = role<TComboBox>("m_ppp_auth", "")->ItemIndex();
        if (pap >= 0) x.pap_check = uint8_t(pap);
        uint32_t address = 0;
        // Errors 238 (local) and 239 (remote) move the focus nowhere.
        if (!read_ppp_address(role<TEdit>("m_ppp_local", "")->Text(), address)) return fail(238, nullptr);
        x.source_ip = address;
        if (!read_ppp_address(role<TEdit>("m_ppp_remote", "")->Text(), address)) return fail(239, nullptr);
        x.destination_ip = address;
        // The netmask uses the non-strict parse and is stored without a netmask check.
        x.netmask = parse_ip(role<TEdit>("m_ppp_netmask", "")->Text(), false);
        store_text(x.modem_init, role<TEdit>("m_ppp_initstr", "")->Text(), 15);
        break;
    }
    default:
        break;
    }
    // Catches a port refused inside the switch after it has left the lambda.
    if (!ok) return false;
    // The ports the result is copied to get spread port numbers: none may pass 65535.
    if (!opmode_spread_fits(c, p, selected_ports)) {
        const char* focus_by_tab[11] = {nullptr,           "m_rfc_local_port", "m_svr_local_port", "m_cli_port1_local",
                                        "m_udp_local_port", "m_slave_local_port", nullptr,          "m_modem_port",
                                        "m_rtelnet_local", nullptr,             nullptr};
        return fail(228, tab >= 0 && tab < 11 && focus_by_tab[tab] ? role<TEdit>(focus_by_tab[tab], "") : nullptr);
    }
    return true;
}

void Tm_opmode_form::m_okbtnClick()
{
    // Keeps the dialog open unless every check passes. Only the last step sets mrOk.
    SetModalResult(mrNone);
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    // Every field is checked on a copy; the record takes it only when all passed.
    auto staged = std::make_unique<DsConfigAreas>(edit_record->cfg);
    if (!stage(*staged)) return;
    // A table that was never edited keeps the record's own table.
    if (users_edited_) staged->ppp_users = users_;
    edit_record->cfg = *staged;
    SetModalResult(mrOk);
}
