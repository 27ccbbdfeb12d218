/*
 * Builds, in code, a dialog that picks units either by ticking rows of the list held by list_ or
 * by typing an IP address and choosing a model, then adds them according to mode. Mode 0 goes
 * through the add_com callbacks, mode 1 through the monitor or port-monitor lists, and any other
 * mode sets the one log device. Control Tags pair each control with a radio button: m_change_click
 * enables the group whose Tag is the clicked button's Tag minus 2. The model and the input choice
 * are saved on close to file statics and restored by FormShow. test returns bits that m_okClick
 * turns into error messages.
 */
#include "add_target.h"

#include "form_texts.h"
#include "shared_helpers.h"
#include "text_store.h"

#include <ds_list.h>
#include <model_table.h>
#include <search.h>

#include <winsock2.h>

#include <set>

namespace {
// Remembered from one opening to the next.
int last_model = 0;
bool last_input = false;

const int target_columns[] = {10, 11, 12, 13};
}  // namespace

Tm_addds_form::Tm_addds_form(TComponent* owner, TDsList* list) : TForm(owner), list_(list)
{
    Name = "m_addds_form";
    SetCaption("Add Ombri");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    HelpContext = 1001;
    // The list holds its columns' default widths beside a vertical scroll bar.
    SetClientSize(550, 380);
    m_group = new TGroupBox(this);
    m_group->Name = "m_group";
    m_group->SetBounds(8, 4, 534, 330);
    m_group->SetParent(this);
    // Every grouped control takes its name, Tag, bounds and parent here; an empty caption is left
    // unset. Tag 1 marks the list group and Tag 2 the manual group.
    auto control = [this](TControl* c, const char* name, const char* caption, long tag, int l, int t, int w, int h) {
        c->Name = name;
        c->Tag = tag;
        if (*caption) c->SetCaption(caption);
        c->SetBounds(l, t, w, h);
        c->SetParent(m_group);
    };
    m_select = new TRadioButton(this);
    control(m_select, "m_select", "Select From List", 3, 12, 16, 200, 20);
    m_rescan = new TButton(this);
    control(m_rescan, "m_rescan", "Rescan", 1, 440, 40, 80, 25);
    m_selectall = new TButton(this);
    control(m_selectall, "m_selectall", "Select All", 1, 440, 72, 80, 25);
    m_clearall = new TButton(this);
    control(m_clearall, "m_clearall", "Clear All", 1, 440, 104, 80, 25);
    m_dslist = new TListView(this);
    m_dslist->GridLines = true;
    m_dslist->SetCheckboxes(true);
    control(m_dslist, "m_dslist", "", 1, 28, 40, 404, 190);
    m_input = new TRadioButton(this);
    control(m_input, "m_input", "Input Manually", 4, 12, 240, 200, 20);
    m_ip_label = new TLabel(this);
    control(m_ip_label, "m_ip_label", "IP Address", 2, 28, 268, 80, 18);
    m_ip = new TEdit(this);
    m_ip->SetMaxLength(15);
    control(m_ip, "m_ip", "", 2, 110, 264, 140, 22);
    m_model_label = new TLabel(this);
    control(m_model_label, "m_model_label", "Model", 2, 28, 298, 80, 18);
    m_model = new TComboBox(this);
    // A drop-down list allows no typed text, so ItemIndex is always a model row or -1.
    m_model->Style = csDropDownList;
    control(m_model, "m_model", "", 2, 110, 294, 140, 200);
    m_ports_label = new TLabel(this);
    control(m_ports_label, "m_ports_label", "Ports", 2, 262, 298, 40, 18);
    m_port = new TLabel(this);
    control(m_port, "m_port", "", 2, 306, 298, 100, 18);
    m_ok = new TButton(this);
    m_ok->Name = "m_ok";
    m_ok->SetCaption("OK");
    m_ok->Default = true;
    // ModalResult closes the dialog after OnClick unless m_okClick resets it to mrNone.
    m_ok->ModalResult = mrOk;
    m_ok->SetBounds(193, 344, 75, 26);
    m_ok->SetParent(this);
    m_cancel = new TButton(this);
    m_cancel->Name = "m_cancel";
    m_cancel->SetCaption("Cancel");
    m_cancel->Cancel = true;
    m_cancel->ModalResult = mrCancel;
    m_cancel->SetBounds(282, 344, 75, 26);
    m_cancel->SetParent(this);

    m_select->OnClick = [this](TObject*) { m_change_click(m_select); };
    m_input->OnClick = [this](TObject*) { m_change_click(m_input); };
    m_model->OnChange = [this](TObject*) { show_ports(); };
    // Only the search: the Configuration list and its view are not this dialog's business.
    m_rescan->OnClick = [this](TObject*) {
        run_search_dialog(this, *list_, 0xFFFFFFFF, false);
        // The list is refilled so the units found by the search appear.
        fill_target_list();
    };
    m_selectall->OnClick = [this](TObject*) {
        for (int i = 0; i < m_dslist->Items()->Count(); ++i) m_dslist->Items()->Item(i)->SetChecked(true);
    };
    m_clearall->OnClick = [this](TObject*) {
        for (int i = 0; i < m_dslist->Items()->Count(); ++i) m_dslist->Items()->Item(i)->SetChecked(false);
    };
    m_dslist->OnChanging = [this](TObject*, TListItem* item, TItemChange change, TItemStates before,
                                  TItemStates after, bool& allow) {
        // Log Management takes one unit: its marks are exclusive. A selection or the focus
        // moving is no mark and passes.
        if (mode != 2 || change != ctState || exclusive_busy_ || !item || !((before ^ after) & isChecked)) return;
        // SetChecked raises OnChanging again; the flag lets those nested calls pass untouched.
        exclusive_busy_ = true;
        for (int i = 0; i < m_dslist->Items()->Count(); ++i) m_dslist->Items()->Item(i)->SetChecked(false);
        // All rows are cleared first, then the item takes its new state, so unchecking leaves no
        // row checked.
        item->SetChecked((after & isChecked) != 0);
        exclusive_busy_ = false;
        // The change has already been made by hand, so the list's own change is refused.
        allow = false;
    };
    m_ok->OnClick = [this](TObject*) { m_okClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    OnClose = [this](TObject*, TCloseAction&) {
        // -1 is stored as 0 so that FormShow always restores a valid row.
        last_model = m_model->ItemIndex() < 0 ? 0 : m_model->ItemIndex();
        last_input = m_input->Checked();
    };
    localize_form(this);
}

void Tm_addds_form::show_ports()
{
    const int i = m_model->ItemIndex();
    // Only rows 0 to 4 are read from model_table; any other index shows 0 ports.
    const uint32_t ports = i >= 0 && i < 5 ? model_table[i].port_count : 0;
    m_port->SetCaption(std::to_string(ports) + " Port(s)");
}

// The order matters: the models are added before the saved index is set, show_ports reads that
// index, and m_change_click is called directly so the enabled controls follow the restored choice.
void Tm_addds_form::FormShow()
{
    m_dslist->Columns()->Clear();
    setup_list_columns(target_columns, 4, m_dslist);
    m_model->Items()->Clear();
    for (const ModelRow& row : model_table) m_model->Items()->Add(row.name);
    m_model->SetItemIndex(last_model);
    show_ports();
    fill_target_list();
    if (last_input)
        m_input->SetChecked(true);
    else
        m_select->SetChecked(true);
    m_change_click(last_input ? m_input : m_select);
}

// Mode 0 delegates to can_add_com when it is set and otherwise gives 0; mode 1 gives 1 for a unit
// that is already monitored; other modes always give 0.
int Tm_addds_form::test(const DSINFO& d)
{
    if (mode == 0) return can_add_com ? can_add_com(d) : 0;
    if (mode == 1) return (port_flag ? list_->IsPortMonitored(d) : list_->IsMonitored(d)) ? 1 : 0;
    return 0;
}

void Tm_addds_form::add(const DSINFO& d, uint16_t capability)
{
    if (mode == 0) {
        // can_add_com is checked again here, so a unit it refuses is not added even when add is
        // called directly.
        if (add_com && (!can_add_com || can_add_com(d) == 0)) add_com(d, capability);
    } else if (mode == 1) {
        if (port_flag)
            list_->AddPortMonitorDevice(d);
        else
            list_->AddMonitorDevice(d);
    } else {
        list_->SetLogDevice(d);
    }
}

// Each row stores the record index, not a pointer, and m_okClick looks the record up again.
// Records with an all-zero MAC are skipped, and the numbering counts only the rows shown.
void Tm_addds_form::fill_target_list()
{
    TListItems* rows = m_dslist->Items();
    rows->BeginUpdate();
    rows->Clear();
    std::set<uint32_t> seen;
    bool duplicate = false;
    int number = 0;
    for (int index = 0; index < list_->RecordCount(); ++index) {
        _DSONEINFO* unit = list_->Record(index);
        if (!unit) continue;
        const DSINFO d = unit->get_identity();
        static const uint8_t zero[6] = {};
        if (std::memcmp(d.mac, zero, 6) == 0) continue;
        TListItem* item = rows->Add();
        item->SetCaption(std::to_string(++number));
        item->Data = reinterpret_cast<void*>(static_cast<intptr_t>(index));
        item->SubItems()->Add(format_model_name(ntohl(d.APID), ntohs(d.HWID)));
        item->SubItems()->Add(format_mac(d.mac));
        item->SubItems()->Add(format_ip(d.contact_ip, true));
        // In mode 2 nothing starts ticked; otherwise a row starts ticked when test finds it can
        // still be added.
        item->SetChecked(mode != 2 && test(d) == 0);
        if (!seen.insert(d.contact_ip).second) duplicate = true;
    }
    rows->EndUpdate();
    // The warning comes once, after the list is drawn, however many addresses repeat.
    if (duplicate) MessageDlg(get_error_text(231), mtWarning, mbOK);
}

void Tm_addds_form::m_change_click(TRadioButton* clicked)
{
    // Select (Tag 3) enables the Tag 1 list controls, and Input (Tag 4) the Tag 2 manual controls;
    // the other group takes the opposite state.
    const long enabled_tag = clicked->Tag - 2;
    for (TControl* c : {static_cast<TControl*>(m_rescan), static_cast<TControl*>(m_selectall),
                        static_cast<TControl*>(m_clearall), static_cast<TControl*>(m_dslist),
                        static_cast<TControl*>(m_ip_label), static_cast<TControl*>(m_ip),
                        static_cast<TControl*>(m_model_label), static_cast<TControl*>(m_model),
                        static_cast<TControl*>(m_ports_label), static_cast<TControl*>(m_port)}) {
        c->SetEnabled(c->Tag == enabled_tag ? clicked->Checked() : !clicked->Checked());
    }
    // SetFocus needs a window handle, which may not exist yet while the form is being shown.
    if (m_ip->Enabled() && m_ip->HandleAllocated()) m_ip->SetFocus();
}

void Tm_addds_form::m_okClick()
{
    int r = 0;
    auto refuse = [this](int id) {
        // mrNone keeps the dialog open after the error.
        SetModalResult(mrNone);
        MessageDlg(get_error_text(id), mtError, mbOK);
    };
    if (m_input->Checked()) {
        const uint32_t ip = inet_addr(m_ip->Text().c_str());
        // An address that is_valid_host_ip rejects refuses the dialog with error 204.
        if (!is_valid_host_ip(ip)) return refuse(204);
        const int row = m_model->ItemIndex() < 0 ? 0 : m_model->ItemIndex();
        DSINFO d{};
        d.contact_ip = ip;
        d.APID = htonl(model_table[row].apid);
        d.HWID = htons(model_table[row].hwid);
        d.flags = 1;
        r = test(d);
        if (r == 0) add(d, 3);
    } else {
        std::vector<DSINFO> chosen;
        std::vector<uint16_t> caps;
        std::set<uint32_t> ips;
        for (int i = 0; i < m_dslist->Items()->Count(); ++i) {
            TListItem* item = m_dslist->Items()->Item(i);
            if (!item->Checked()) continue;
            _DSONEINFO* unit = list_->Record(static_cast<int>(reinterpret_cast<intptr_t>(item->Data)));
            if (!unit) continue;
            const DSINFO d = unit->get_identity();
            // A repeated address among the ticked rows refuses everything before any unit is
            // added.
            if (!ips.insert(d.contact_ip).second) return refuse(220);
            chosen.push_back(d);
            caps.push_back(unit->cfg.firmware.capability);
        }
        if (chosen.empty()) return refuse(208);
        // Every unit is tested first and the results are ORed, so either all are added or none
        // are.
        for (const DSINFO& d : chosen) r |= test(d);
        if (r == 0)
            for (size_t i = 0; i < chosen.size(); ++i) add(chosen[i], caps[i]);
    }
    // Bit 1 is checked first, so only one message is shown even when both bits are set.
    if (r & 1) return refuse(200);
    if (r & 2) return refuse(205);
}
