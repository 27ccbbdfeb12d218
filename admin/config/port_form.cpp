/*
 * Two dialogs edit one serial port of a unit's configuration copy in place: Serial Settings covers
 * rate, line settings, flow control, FIFO, interface and alias, and Port Alert covers the port's
 * mail, trap and relay event bits. The caller sets `edit_record` and `port_index` before showing.
 * FormShow fills the boxes from the copy through the serial_logic conversions and remembers the
 * offered rate and interface lists. OK writes the boxes back through those same lists, so it must
 * follow a FormShow. Both dialogs do nothing when the record is missing or the port index lies
 * outside 0..DS_PORTS-1.
 */
#include "port_form.h"

#include "cfg_logic.h"
#include "cfg_tables.h"
#include "form_build.h"
#include "serial_logic.h"

#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <cstring>

// ---- "Serial Settings" ------------------------------------------------------------------------

Tm_port_form::Tm_port_form(TComponent* owner) : TForm(owner)
{
    Name = "m_port_form";
    SetCaption("Serial Settings");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(372, 330);
    m_grp = place<TGroupBox>(this, this, "m_grp", 8, 8, 356, 278, "Port 1");
    const char* captions[] = {"Port Alias", "Baud Rate", "Parity", "Data Bits", "Stop Bits", "Flow Control",
                              "FIFO", "Interface"};
    // Each label sits 3 pixels below the top of its row, and these tops match the tops given to
    // the alias edit and the seven lists below, so caption i labels the i-th control.
    const int rows[] = {22, 72, 98, 124, 150, 176, 202, 228};
    for (int i = 0; i < 8; ++i)
        place<TLabel>(this, m_grp, std::string("m_label") + std::to_string(i + 1), 14, rows[i] + 3, 110, 16,
                      captions[i]);
    // The 15 matches the length FormShow shows and OK stores for the alias.
    m_portname = place_edit(this, m_grp, "m_portname", 130, 22, 150, 15);
    m_apply_all =
        place<TCheckBox>(this, m_grp, "m_apply_all", 14, 48, 330, 18, "Apply port alias to all selected ports.");
    m_baud_box = place_list(this, m_grp, "m_baud_box", 130, 72, 150);
    m_parity_box = place_list(this, m_grp, "m_parity_box", 130, 98, 150);
    m_databits_box = place_list(this, m_grp, "m_databits_box", 130, 124, 150);
    m_stopbits_box = place_list(this, m_grp, "m_stopbits_box", 130, 150, 150);
    m_flowctl_box = place_list(this, m_grp, "m_flowctl_box", 130, 176, 150);
    m_fifo_box = place_list(this, m_grp, "m_fifo_box", 130, 202, 150);
    m_interface_box = place_list(this, m_grp, "m_interface_box", 130, 228, 150);
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 116, 296);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    // The fixed lists are filled before localize_form runs. The baud and interface lists depend on
    // the unit, so FormShow fills them on each show instead.
    FormCreate();
    localize_form(this);
}

void Tm_port_form::FormCreate()
{
    // Item order carries the code: an item's index is the parity table index, stop bit item or
    // flow code that the serial_logic conversions read and write.
    for (const char* t : parity_names) m_parity_box->Items()->Add(t);
    for (int bits = 5; bits <= 8; ++bits) m_databits_box->Items()->Add(std::to_string(bits));
    for (const char* t : stop_bit_names) m_stopbits_box->Items()->Add(t);
    for (const char* t : flow_control_names) m_flowctl_box->Items()->Add(t);
    // Items 0 and 1 stand for FIFO codes 0 and 1. code_item(…, 2) leaves any other stored code
    // unselected, and OK then keeps that code.
    m_fifo_box->Items()->Add(get_tag_text(63));
    m_fifo_box->Items()->Add(get_tag_text(62));
}

void Tm_port_form::FormShow()
{
    // A show without a record or with an out-of-range port leaves every box as it was.
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    const UnitBits bits = unit_bits_of(*edit_record);
    const int p = port_index;
    // Rebuilt on every show, so a changed capability in the record changes the list. OK indexes
    // this vector, not the box texts.
    rates_ = offered_baud_rates(bits);
    m_baud_box->Items()->Clear();
    for (uint32_t rate : rates_) m_baud_box->Items()->Add(std::to_string(rate));
    // Shown once per show, before the boxes are filled, and only when several ports are selected
    // and the unit has feature bit 0x4.
    if (select_count > 1 && (bits.features & 0x4)) MessageDlg(get_misc_text(210), mtWarning, mbOK);
    m_grp->SetCaption(format_port_selection(select_count, port_index));
    const DsConfigAreas& c = edit_record->cfg;
    m_portname->SetText(field_text(c.port_names[p]).substr(0, 15));
    const SERIALIOCTL serial = c.serial[p];
    // A stored rate the unit is not offered selects nothing, and OK then keeps that rate.
    m_baud_box->SetItemIndex(baud_item(rates_, serial.baud));
    const LineItems line = line_items_of(serial.line);
    m_parity_box->SetItemIndex(line.parity);
    m_databits_box->SetItemIndex(line.data_bits);
    m_stopbits_box->SetItemIndex(line.stop_bits);
    // Flow codes 0-3 select their item. A stored 7 selects nothing and survives OK.
    m_flowctl_box->SetItemIndex(code_item(serial.flow, 4));
    m_fifo_box->SetItemIndex(code_item(c.fifo[p], 2));
    interfaces_ = offered_interfaces(bits.interface_kind(), p);
    m_interface_box->Items()->Clear();
    for (uint8_t code : interfaces_) m_interface_box->Items()->Add(get_tag_text(interface_text_ids[code]));
    // When only one interface is offered it is selected whatever code is stored, so OK writes that
    // offered code back.
    m_interface_box->SetItemIndex(interface_item(interfaces_, c.interface_type[p]));
    // The OK button lies outside `m_grp` and stays enabled. Every non-label control inside the
    // group is disabled, including the alias edit and the apply box.
    if (read_only) {
        for (int i = 0; i < m_grp->ControlCount(); ++i)
            if (!dynamic_cast<TLabel*>(m_grp->Controls(i))) m_grp->Controls(i)->SetEnabled(false);
    }
}

void Tm_port_form::m_okbtnClick()
{
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    DsConfigAreas& c = edit_record->cfg;
    const int p = port_index;
    store_text(c.port_names[p], m_portname->Text(), 15);
    // The whole stored record is copied and changed field by field, so any part not shown here
    // goes back unchanged.
    SERIALIOCTL serial = c.serial[p];
    const int rate = m_baud_box->ItemIndex();
    // A box with nothing chosen keeps what was stored.
    if (rate >= 0 && size_t(rate) < rates_.size()) serial.baud = rates_[size_t(rate)];
    // Example: parity item 2, data bits item 0 and stop bits item 1 give 0x18 | 0x00 | 0x04 =
    // 0x1C.
    serial.line = line_byte_of({m_parity_box->ItemIndex(), m_databits_box->ItemIndex(), m_stopbits_box->ItemIndex()},
                               serial.line);
    serial.flow = code_of_item(m_flowctl_box->ItemIndex(), serial.flow);
    c.serial[p] = serial;
    c.fifo[p] = code_of_item(m_fifo_box->ItemIndex(), c.fifo[p]);
    const int item = m_interface_box->ItemIndex();
    // An unselected or out-of-range item keeps the stored interface code.
    if (item >= 0 && size_t(item) < interfaces_.size()) c.interface_type[p] = interfaces_[size_t(item)];
    SetModalResult(mrOk);
}

// ---- "Port Alert" ------------------------------------------------------------------------------

namespace {

// The byte of the port's alert record that a box stands for, by its name; null for none.
uint8_t* alert_byte(PORTALERT& a, const std::string& name)
{
    // Only the prefix counts, so the row digit at the end of the name is left for alert_bit.
    // "m_ev" is checked last and is the only name that reaches `first`.
    if (name.compare(0, 6, "m_mail") == 0) return &a.mail;
    if (name.compare(0, 6, "m_trap") == 0) return &a.trap;
    if (name.compare(0, 6, "m_dout") == 0) return &a.relay;
    if (name.compare(0, 4, "m_ev") == 0) return &a.first;
    return nullptr;
}

// Digit 2 at the end of a box's name stands for "DCD Changed" (0x1), any other for
// "DSR Changed" (0x2).
uint8_t alert_bit(const std::string& name) { return !name.empty() && name.back() == '2' ? 0x1 : 0x2; }

}  // namespace

Tm_portalert_form::Tm_portalert_form(TComponent* owner) : TForm(owner)
{
    Name = "m_portalert_form";
    SetCaption("Port Alert");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(352, 150);
    m_grp = place<TGroupBox>(this, this, "m_grp", 8, 8, 336, 96, "Port 1");
    m_mail_label = place<TLabel>(this, m_grp, "m_mail_label", 150, 20, 50, 16, "Mail");
    m_trap_label = place<TLabel>(this, m_grp, "m_trap_label", 210, 20, 50, 16, "Trap");
    Label1 = place<TLabel>(this, m_grp, "Label1", 270, 20, 50, 16, "Relay");
    place<TLabel>(this, m_grp, "m_dsr_label", 14, 44, 130, 16, "DSR Changed");
    place<TLabel>(this, m_grp, "m_dcd_label", 14, 70, 130, 16, "DCD Changed");
    m_mail1 = place<TCheckBox>(this, m_grp, "m_mail1", 156, 42, 20, 18);
    m_trap1 = place<TCheckBox>(this, m_grp, "m_trap1", 216, 42, 20, 18);
    m_dout1 = place<TCheckBox>(this, m_grp, "m_dout1", 276, 42, 20, 18);
    m_mail2 = place<TCheckBox>(this, m_grp, "m_mail2", 156, 68, 20, 18);
    m_trap2 = place<TCheckBox>(this, m_grp, "m_trap2", 216, 68, 20, 18);
    m_dout2 = place<TCheckBox>(this, m_grp, "m_dout2", 276, 68, 20, 18);
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 96, 116);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
}

void Tm_portalert_form::FormShow()
{
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    const UnitBits bits = unit_bits_of(*edit_record);
    // Label1 is hidden without the relay capability. The audio feature without FW_NO_AUDIO shows
    // it again with tag text 93.
    if (!(bits.capability & CAP_RELAY)) Label1->SetVisible(false);
    if ((bits.features & FEATURE_AUDIO) && !(bits.firmware_flags & FW_NO_AUDIO)) {
        Label1->SetVisible(true);
        Label1->SetCaption(get_tag_text(93));
    }
    // A copy, so showing the dialog never changes the record.
    PORTALERT alert = edit_record->cfg.port_alert[port_index];
    for (TCheckBox* b : {m_mail1, m_trap1, m_dout1, m_mail2, m_trap2, m_dout2}) {
        // Each box is checked from its own bit: m_mail1 from mail bit 0x2, m_trap2 from trap bit
        // 0x1.
        if (uint8_t* byte = alert_byte(alert, b->Name)) b->SetChecked((*byte & alert_bit(b->Name)) != 0);
        // Relay boxes are hidden only when the unit has neither the relay capability nor the audio
        // feature. Hidden boxes still hold the bits read above.
        if (b->Name.compare(0, 6, "m_dout") == 0 && !(bits.capability & CAP_RELAY) && !(bits.features & FEATURE_AUDIO))
            b->SetVisible(false);
    }
    m_grp->SetCaption(format_port_selection(select_count, port_index));
}

void Tm_portalert_form::m_okbtnClick()
{
    if (!edit_record || port_index < 0 || port_index >= DS_PORTS) return;
    // Hidden boxes count like shown ones: the bits a unit does not show go back as read.
    PORTALERT alert{};
    // Built from zero, so each byte's bits other than 0x1 and 0x2, and the whole `first` byte,
    // come back as 0. For example, a stored mail 0x06 with both boxes left alone returns 0x02.
    for (TCheckBox* b : {m_mail1, m_trap1, m_dout1, m_mail2, m_trap2, m_dout2})
        if (uint8_t* byte = alert_byte(alert, b->Name); byte && b->Checked()) *byte |= alert_bit(b->Name);
    edit_record->cfg.port_alert[port_index] = alert;
    SetModalResult(mrOk);
}
