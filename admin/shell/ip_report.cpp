/*
 * Holds the IP Location Settings dialog, which edits the local UDP listen port, and the main
 * window's IP Address Report commands. Start opens a listener with dsc_IPLocationStart and enables
 * the timer. Each tick polls one report, merges it into list_->ip_reports and shows it in
 * m_iploc_view. The view's rows find their list entries through the position kept in Data. Stop
 * disables the timer before closing the socket so no poll runs on a closed one.
 */
#include "ip_report.h"

#include "date_time.h"
#include "form_texts.h"
#include "main_form.h"
#include "settings.h"
#include "shared_helpers.h"
#include "text_store.h"

#include <ds_list.h>
#include <model_table.h>

#include <winsock2.h>

#include <cstring>

// port starts as the caller's value and is read back by the caller after an OK.
Tm_iploc_form::Tm_iploc_form(TComponent* owner, uint16_t initial) : TForm(owner), port(initial)
{
    Name = "m_iploc_form";
    SetCaption("IP Location Settings");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    HelpContext = 1008;
    SetClientSize(280, 110);
    m_group = new TGroupBox(this);
    m_group->Name = "m_group";
    m_group->SetBounds(8, 4, 264, 62);
    m_group->SetParent(this);
    m_port_label = new TLabel(this);
    m_port_label->Name = "m_port_label";
    m_port_label->SetCaption("Local UDP Listen Port");
    m_port_label->SetBounds(10, 24, 130, 18);
    m_port_label->SetParent(m_group);
    m_iploc_port = new TEdit(this);
    m_iploc_port->Name = "m_iploc_port";
    m_iploc_port->SetMaxLength(5);
    m_iploc_port->SetBounds(148, 20, 100, 22);
    m_iploc_port->SetParent(m_group);
    // The polling period is fixed; its field stays hidden.
    m_period_label = new TLabel(this);
    m_period_label->Name = "m_period_label";
    m_period_label->SetCaption("Polling Period");
    m_period_label->SetVisible(false);
    m_period_label->SetEnabled(false);
    m_period_label->SetParent(m_group);
    m_iploc_period = new TEdit(this);
    m_iploc_period->Name = "m_iploc_period";
    m_iploc_period->SetVisible(false);
    m_iploc_period->SetEnabled(false);
    m_iploc_period->SetParent(m_group);
    m_period_note = new TLabel(this);
    m_period_note->Name = "m_period_note";
    m_period_note->SetCaption("(1-65535 ms)");
    m_period_note->SetVisible(false);
    m_period_note->SetEnabled(false);
    m_period_note->SetParent(m_group);
    m_okbtn = new TButton(this);
    m_okbtn->Name = "m_okbtn";
    m_okbtn->SetCaption("OK");
    m_okbtn->Default = true;
    m_okbtn->ModalResult = mrOk;
    m_okbtn->SetBounds(56, 76, 75, 26);
    m_okbtn->SetParent(this);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    m_cancelbtn = new TButton(this);
    m_cancelbtn->Name = "m_cancelbtn";
    m_cancelbtn->SetCaption("Cancel");
    m_cancelbtn->Cancel = true;
    m_cancelbtn->ModalResult = mrCancel;
    m_cancelbtn->SetBounds(146, 76, 75, 26);
    m_cancelbtn->SetParent(this);
    // The edit is filled when the form shows, so the text reflects port as it is then.
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
}

void Tm_iploc_form::FormShow()
{
    m_iploc_port->SetText(std::to_string(port));
}

void Tm_iploc_form::m_okbtnClick()
{
    // When the port field or its group is hidden or disabled, OK closes without validating and
    // port keeps its value.
    if (!(m_iploc_port->Enabled() && m_iploc_port->Visible() && m_group->Enabled() && m_group->Visible()))
        return;
    const int32_t v = read_decimal(m_iploc_port->Text());
    // The negative test comes before the unsigned cast, so a negative result cannot wrap into
    // range. For example, "70000" fails the range test and keeps the dialog open.
    if (v < 0 || !in_range(static_cast<uint32_t>(v), 1, 65535)) {
        // mrNone cancels the button's mrOk, so the dialog stays open for a correction.
        SetModalResult(mrNone);
        MessageDlg(get_error_text(228), mtError, mbOK);
        if (m_iploc_port->HandleAllocated()) m_iploc_port->SetFocus();
        return;
    }
    port = static_cast<uint16_t>(v);
}

// ---- the main window's IP Address Report commands ---------------------------------------------

void Tmain_form::m_iploc_setExecute()
{
    Tm_iploc_form* form = new Tm_iploc_form(this, static_cast<uint16_t>(admin_settings.report_port));
    // The setting changes only on OK.
    if (form->ShowModal() == mrOk) admin_settings.report_port = form->port;
    delete form;
}

void Tmain_form::m_iploc_goExecute()
{
    m_iploc_timer->SetInterval(static_cast<unsigned>(admin_settings.report_period));
    uintptr_t socket = 0;
    // 1 is taken as success; only then are the socket stored and the timer started.
    if (dsc_IPLocationStart(&socket, 0, admin_settings.report_port) == 1) {
        iploc_socket = socket;
        iploc_start = date_time_now();
        m_iploc_timer->SetEnabled(true);
    } else {
        MessageDlg(get_error_text(252), mtError, mbOK);
    }
    // Refreshes the command states, which may depend on the listener running.
    m_actions->UpdateActions();
}

void Tmain_form::m_iploc_stopExecute()
{
    // The timer stops first so that no poll uses the socket after it is ended.
    m_iploc_timer->SetEnabled(false);
    dsc_IPLocationEnd(iploc_socket);
    iploc_socket = 0;
    m_actions->UpdateActions();
}

void Tmain_form::m_iploc_clearExecute()
{
    // The list and the view are cleared together, so no row keeps a Data position whose entry is
    // gone.
    list_->ClearIpReports();
    m_iploc_view->Items()->Clear();
}

void Tmain_form::m_iploc_timerTimer()
{
    // A fresh record for every poll: a field that the datagram does not carry stays empty
    // instead of keeping the previous report's value.
    IPLREPORT report;
    std::memset(&report, 0, sizeof report);
    if (dsc_IPLocationPoll(iploc_socket, &report) != 1) return;
    // The list is bounded: a report of a further unit is dropped once it is full.
    if (static_cast<int>(list_->ip_reports.size()) >= kMaxIpReports) {
        bool known = false;
        for (const _IPLINFO* e : list_->ip_reports)
            if (e->report.apid == report.apid && e->report.hwid == report.hwid &&
                std::memcmp(e->report.mac, report.mac, 6) == 0)
                known = true;
        if (!known) return;
    }
    int position = -1;
    // MergeIpReport tells whether the entry is new and sets its list position; a negative position
    // means there is nothing to show.
    const bool is_new = list_->MergeIpReport(report, position);
    if (position < 0) return;
    update_iploc_item(position, is_new);
    // The view is resorted after every change, which is why rows are found by Data and not by
    // index.
    resort_view(m_iploc_view, iploc_sort);
}

void Tmain_form::update_iploc_item(int position, bool is_new)
{
    _IPLINFO* e = list_->GetIpReport(position);
    if (!e) return;
    TListItems* rows = m_iploc_view->Items();
    TListItem* item = nullptr;
    if (is_new) {
        item = rows->Add();
        // Six empty sub-items make room for the six SetStrings columns below.
        for (int i = 0; i < 6; ++i) item->SubItems()->Add("");
        // The list position is kept in Data, because sorting moves rows away from their positions.
        item->Data = reinterpret_cast<void*>(static_cast<intptr_t>(position));
    } else {
        for (int i = 0; i < rows->Count() && !item; ++i)
            if (reinterpret_cast<intptr_t>(rows->Item(i)->Data) == position) item = rows->Item(i);
        if (!item) return;
    }
    // BeginUpdate and EndUpdate group the six changes into one redraw.
    rows->BeginUpdate();
    const IPLREPORT& r = e->report;
    item->SetCaption(std::to_string(position + 1));
    // apid and hwid arrive in network byte order and are turned to host order first.
    item->SubItems()->SetStrings(0, format_model_name(ntohl(r.apid), ntohs(r.hwid)));
    item->SubItems()->SetStrings(1, format_mac(r.mac));
    item->SubItems()->SetStrings(2, format_ip(r.ip, true));
    item->SubItems()->SetStrings(3, std::to_string(e->count + 1));
    // Date plus time gives one date-time value, of which only the time of day is shown.
    item->SubItems()->SetStrings(4, format_time_of_day(e->previous_date + e->previous_time));
    item->SubItems()->SetStrings(5, format_time_of_day(e->last_date + e->last_time));
    rows->EndUpdate();
}
