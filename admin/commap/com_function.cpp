/*
 * Drives the COM mapping page of the main window. The constructor wires the list view's events and
 * the page's actions to this object and gives the form three callbacks (load, changed, apply),
 * which the destructor clears. Each list item carries its row index in Data: row_of reads it back,
 * and unit_of_row maps that row through com_rows to an edited unit, giving null when the row or
 * unit is out of range. Commands change the edited units in place and redraw through
 * refresh_com_view. Apply goes through run_com_apply and reports its result, and Restore reloads
 * both lists from the store.
 */
#include "com_function.h"

#include "com_apply.h"
#include "com_messages.h"
#include "com_settings_file.h"
#include "com_store.h"
#include "com_store_9x.h"
#include "com_view_texts.h"
#include "comport_form.h"

#include <add_target.h>
#include <ds_list.h>
#include <file_bytes.h>
#include <main_form.h>
#include <select_file.h>
#include <shared_helpers.h>
#include <switches.h>
#include <text_store.h>

#include <tavrex/com_mapping.h>

#include <cstdio>
#include <cstring>

namespace {
const TColor com_new_colour = TColor(0xFF0000);  // blue: not applied yet
}  // namespace

Tcom_mapping::Tcom_mapping(Tmain_form* form, TDsList* list) : form_(form), list_(list)
{
    Tmain_form* f = form_;
    // com_log is shared with the apply code; the destructor clears it only while it still points
    // at this form's log.
    com_log = f->log();
    TListView* v = f->m_com_view;
    v->HelpContext = 1007;
    v->SetCheckboxes(true);
    v->OnCustomDrawItem = [this](TObject*, TListItem* item, TCustomDrawState, bool&) { m_com_viewCustomDrawItem(item); };
    v->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) { m_com_viewCompare(a, b, d, r); };
    v->OnColumnClick = [f, v](TObject*, TListColumn* c) {
        f->com_sort = c->Index();
        f->toggle_sort_column(c, v);
    };
    v->OnDblClick = [f](TObject*) { f->m_com_set->Execute(); };
    // The check marks show whether a port is mapped; only Enable and Disable change that, so
    // a click on a mark is refused.
    v->OnChanging = [this](TObject*, TListItem* item, TItemChange, TItemStates old_state, TItemStates new_state,
                           bool& allow) {
        // Only changes of the check state are judged; any other item change passes untouched.
        if (!item || !((old_state ^ new_state) & isChecked)) return;
        const int row = row_of(item);
        const _SVRCOMINFO* u = unit_of_row(row);
        if (!u) return;
        // The change is allowed only when the new mark equals the port's PortFlag. So SetChecked
        // from refresh_com_view and from Disable (which clears PortFlag first) passes, while a
        // user's click is refused.
        allow = ((new_state & isChecked) != 0) == (u->ports[list_->com_rows[size_t(row)]->port].PortFlag != 0);
    };

    f->m_com_add->OnExecute = [this](TObject*) { m_com_addExecute(); };
    f->m_com_del->OnExecute = [this](TObject*) { m_com_delExecute(); };
    f->m_com_enable->OnExecute = [this](TObject*) { m_com_enableExecute(); };
    f->m_com_disable->OnExecute = [this](TObject*) { m_com_disableExecute(); };
    f->m_com_set->OnExecute = [this](TObject*) { m_com_setExecute(); };
    f->m_com_apply->OnExecute = [this](TObject*) { m_com_applyExecute(); };
    f->m_com_restore->OnExecute = [this](TObject*) { m_com_restoreExecute(); };
    f->m_com_export->OnExecute = [this](TObject*) { m_com_exportExecute(); };
    f->m_com_import->OnExecute = [this](TObject*) { m_com_importExecute(); };
    f->m_com_active->OnExecute = [this](TObject*) { m_com_activeExecute(); };
    // Delete and Set are visible only on the COM page and enabled only with a selection; Enable
    // and Disable get only the selection rule.
    for (TAction* a : {f->m_com_del, f->m_com_set})
        a->OnUpdate = [f, a](TObject*) {
            a->SetVisible(f->current_function() == FUNC_COM);
            a->SetEnabled(f->m_com_view->SelCount() > 0);
        };
    for (TAction* a : {f->m_com_enable, f->m_com_disable})
        a->OnUpdate = [f, a](TObject*) { a->SetEnabled(f->m_com_view->SelCount() > 0); };

    f->com_load = [this] { init_com_mapping(); };
    f->com_changed = [this] { return com_changed(); };
    f->com_apply = [this] { m_com_apply_func(); };
}

Tcom_mapping::~Tcom_mapping()
{
    if (form_) {
        if (com_log == form_->log()) com_log = nullptr;
        form_->com_load = nullptr;
        form_->com_changed = nullptr;
        form_->com_apply = nullptr;
    }
}

TListView* Tcom_mapping::view() const { return form_->m_com_view; }

// Data holds a row index stored as a pointer-sized integer by refresh_com_view, not a pointer.
int Tcom_mapping::row_of(TListItem* item) const { return int(reinterpret_cast<intptr_t>(item->Data)); }

_SVRCOMINFO* Tcom_mapping::unit_of_row(int row) const
{
    if (row < 0 || size_t(row) >= list_->com_rows.size()) return nullptr;
    const int unit = list_->com_rows[size_t(row)]->unit;
    if (unit < 0 || size_t(unit) >= list_->com_edited.size()) return nullptr;
    return list_->com_edited[size_t(unit)].get();
}

// ---- loading and the view ----------------------------------------------------------------------

void Tcom_mapping::free_com_tables() { tables.free(); }

void Tcom_mapping::load_com_mapping()
{
    load_com_lists(*list_, tables);
    refresh_com_view();
}

void Tcom_mapping::refresh_com_view()
{
    TListItems* items = view()->Items();
    items->BeginUpdate();
    items->Clear();
    std::string texts[COM_VIEW_COLUMNS];
    // Rows whose unit index is out of range are skipped, so the view can hold fewer items than
    // com_rows.
    for (const _SVRPORTLIST* row : list_->com_rows) {
        const _SVRCOMINFO* u = unit_of_row(row->row);
        if (!u) continue;
        com_row_texts(*u, row->port, row->row, texts);
        TListItem* item = items->Add();
        item->SetCaption(texts[0]);
        for (int c = 1; c < COM_VIEW_COLUMNS; ++c) item->SubItems()->Add(texts[c]);
        item->Data = reinterpret_cast<void*>(intptr_t(row->row));
        item->SetChecked(u->ports[row->port].PortFlag != 0);
    }
    items->EndUpdate();
    // The stored sort column com_sort is handed back after the rebuild.
    form_->set_sort_column(view(), form_->com_sort, 1);
}

void Tcom_mapping::m_com_viewCustomDrawItem(TListItem* item)
{
    const int row = row_of(item);
    const _SVRCOMINFO* u = unit_of_row(row);
    // A port whose stored field is 0 is drawn blue as not yet applied; other rows, and rows
    // without a unit, are black.
    const bool fresh = u && u->ports[list_->com_rows[size_t(row)]->port].stored == 0;
    view()->Canvas()->Font()->SetColor(fresh ? com_new_colour : clBlack);
}

void Tcom_mapping::m_com_viewCompare(TListItem* a, TListItem* b, long direction, int& r)
{
    const int ra = row_of(a), rb = row_of(b);
    const _SVRCOMINFO* ua = unit_of_row(ra);
    const _SVRCOMINFO* ub = unit_of_row(rb);
    const int col = form_->com_sort;
    if (!ua || !ub) {
        r = ra - rb;
    } else {
        const _SVRPORTLIST& pa = *list_->com_rows[size_t(ra)];
        const _SVRPORTLIST& pb = *list_->com_rows[size_t(rb)];
        const ComPortRecord& ca = ua->ports[pa.port];
        const ComPortRecord& cb = ub->ports[pb.port];
        switch (col) {
        case 0: r = ra - rb; break;
        // Host addresses are compared with > and never give 0, so equal addresses give -1.
        case 2: r = com_host_ip(*ua) > com_host_ip(*ub) ? 1 : -1; break;
        case 3: r = pa.port - pb.port; break;
        // Unmapped ports count as COM index 0 and sort first: a mapped index 5 against an unmapped
        // port gives 5 - 0 = 5.
        case 4: r = (ca.PortFlag ? int(ca.com_index) : 0) - (cb.PortFlag ? int(cb.com_index) : 0); break;
        default: {
            const std::string sa = col == 0 ? a->Caption() : a->SubItems()->Strings(col - 1);
            const std::string sb = col == 0 ? b->Caption() : b->SubItems()->Strings(col - 1);
            // CompareStringA returns 1, 2 or 3 for less, equal or greater; subtracting 2 maps
            // these to -1, 0 and 1.
            r = CompareStringA(LOCALE_USER_DEFAULT, 0, sa.c_str(), -1, sb.c_str(), -1) - 2;
        }
        }
    }
    if (direction != 1) r = -r;
}

// ---- commands -----------------------------------------------------------------------------------

void Tcom_mapping::m_com_addExecute()
{
    Tm_addds_form* dialog = new Tm_addds_form(form_, list_);
    dialog->mode = 0;
    dialog->port_flag = 0;
    dialog->can_add_com = [this](const DSINFO& d) { return list_->CanAddComServer(d); };
    dialog->add_com = [this](const DSINFO& d, uint16_t capability) { list_->AddComServer(d, capability); };
    const int result = dialog->ShowModal();
    delete dialog;
    if (result != mrCancel) refresh_com_view();
}

void Tcom_mapping::m_com_delExecute()
{
    TListItems* items = view()->Items();
    for (int i = 0; i < items->Count(); ++i)
        if (items->Item(i)->Selected()) list_->MarkComRowDeleted(row_of(items->Item(i)));
    list_->PurgeDeletedComServers();
    refresh_com_view();
}

void Tcom_mapping::m_com_enableExecute()
{
    TListItems* items = view()->Items();
    for (int i = 0; i < items->Count(); ++i) {
        if (!items->Item(i)->Selected()) continue;
        const int row = row_of(items->Item(i));
        _SVRCOMINFO* u = unit_of_row(row);
        if (!u) continue;
        ComPortRecord& port = u->ports[list_->com_rows[size_t(row)]->port];
        list_->MarkComAssigned(port.com_index);
        port.PortFlag = 1;
        // Only a joined port takes part in the signal-status rule below.
        if (port.JoinerMode != 1) continue;
        int enabled = 0;
        for (const auto& e : list_->com_edited)
            for (int p = 0; p < e->port_count; ++p)
                if (e->ports[p].PortFlag && e->ports[p].JoinerMode == 1 && e->ports[p].com_index == port.com_index)
                    ++enabled;
        // When this is the only enabled member of its group (counted by COM index across all
        // units), it takes the signal-status role. That role is first cleared from every port on
        // that number, enabled or not.
        if (enabled != 1) continue;
        for (const auto& e : list_->com_edited)
            for (int p = 0; p < e->port_count; ++p)
                if (e->ports[p].com_index == port.com_index) e->ports[p].joiner_flags &= ~JOIN_SIGNAL;
        port.joiner_flags |= JOIN_SIGNAL;
    }
    refresh_com_view();
}

void Tcom_mapping::m_com_disableExecute()
{
    TListItems* items = view()->Items();
    const _SVRCOMINFO* signal_unit = nullptr;
    int signal_port = -1;
    for (int i = 0; i < items->Count(); ++i) {
        TListItem* item = items->Item(i);
        if (!item->Selected()) continue;
        const int row = row_of(item);
        _SVRCOMINFO* u = unit_of_row(row);
        if (!u) continue;
        ComPortRecord& port = u->ports[list_->com_rows[size_t(row)]->port];
        port.PortFlag = 0;
        // Columns 4 to 6 of the item are rewritten at once for the disabled port, without a full
        // refresh.
        item->SubItems()->SetStrings(3, get_tag_text(55));
        item->SubItems()->SetStrings(4, "---");
        item->SubItems()->SetStrings(5, "---");
        item->SetChecked(false);
        // When the disabled port held the signal-status role, the group rules choose a new holder,
        // and the last enabled member found holding it on that COM number is remembered for the
        // warning.
        if (port.joiner_flags & JOIN_SIGNAL) {
            // The port stays a member with its own roles; only the signal-status role moves.
            port.joiner_flags &= ~JOIN_SIGNAL;
            recompute_group_signal_ports(*list_);
            for (const auto& e : list_->com_edited)
                for (int p = 0; p < e->port_count; ++p) {
                    const ComPortRecord& o = e->ports[p];
                    if (o.PortFlag && o.JoinerMode == 1 && o.com_index == port.com_index && (o.joiner_flags & JOIN_SIGNAL)) {
                        signal_unit = e.get();
                        signal_port = p;
                    }
                }
        }
        list_->UnmarkComAssigned(port.com_index);
    }
    // One warning (text 254) names only the last new signal port found across the whole selection,
    // with its port counted from 1 and its unit's contact address.
    if (signal_unit) {
        const std::string format = get_error_text(254);
        const std::string ip = format_ip(signal_unit->identity.contact_ip, true);
        // The 32 characters beyond the format and the address leave room for the port number and
        // the terminator.
        std::vector<char> text(format.size() + ip.size() + 32);
        std::snprintf(text.data(), text.size(), format.c_str(), signal_port + 1, ip.c_str());
        MessageDlg(text.data(), mtWarning, mbOK);
    }
}

void Tcom_mapping::m_com_setExecute()
{
    TListView* v = view();
    if (v->SelCount() == 0) return;
    Tm_comport_form* dialog = new Tm_comport_form(form_, list_);
    std::vector<int> selection;
    int lines = 0;
    TListItems* items = v->Items();
    for (int i = 0; i < items->Count(); ++i) {
        TListItem* item = items->Item(i);
        if (!item->Selected()) continue;
        const int row = row_of(item);
        const _SVRCOMINFO* u = unit_of_row(row);
        if (!u) continue;
        // A disabled port cannot be set: when it is the only selection, message 207 is shown; in a
        // larger selection it is only deselected.
        if (!u->ports[list_->com_rows[size_t(row)]->port].PortFlag) {
            if (v->SelCount() == 1) {
                show_com_error(207, mtInformation);
                delete dialog;
                return;
            }
            item->SetSelected(false);
            continue;
        }
        ++lines;
        selection.push_back(row);
    }
    if (selection.empty()) {
        delete dialog;
        return;
    }
    dialog->set_selection(selection, lines);
    if (dialog->ShowModal() != mrOk) {
        // The dialog marks grouped numbers in the shared table while it runs.
        dialog->restore_com_table();
        delete dialog;
        return;
    }
    // After OK the assigned-number marks are cleared and marked again from the edited list.
    dialog->apply_result();
    delete dialog;
    refresh_com_view();
    list_->ClearAssignedComMarks();
    list_->MarkAssignedComNumbers();
}

void Tcom_mapping::m_com_applyExecute()
{
    // Outside Windows 9x, ApplyComMapping in ask-open mode decides first; when it returns false,
    // Apply is not run and Restore is offered instead (question 102).
    if (!ask_com_misc_yes_cancel(101)) return;
    if (get_os_kind() == OS_WIN9X) {
        m_com_apply_func();
        return;
    }
    if (list_->ApplyComMapping(COM_APPLY_ASK_OPEN))
        m_com_apply_func();
    else
        m_com_restoreExecute();
}

void Tcom_mapping::m_com_apply_func()
{
    const ComApplyRun run = run_com_apply(*list_, tables);
    // A duplicate number has already shown 201 and nothing was done, so the view is not redrawn.
    if (run.duplicate) return;
    refresh_com_view();
    if (!diagnostic_mode) {
        // Outside diagnostic mode, a refused run or one with nothing changed shows 206; in
        // diagnostic mode the run goes on to the check of the store write's result.
        if (run.refused || !run.changed) {
            show_com_error(206, mtInformation);
            return;
        }
        // Each refused port has been reported; the ports stay marked as not applied.
        if (run.failed) return;
    }
    // Only a store write result of 1 counts as written.
    if (run.written != 1) {
        show_com_error(206, mtInformation);
        return;
    }
    // On Windows 9x the ports are refreshed after the write; a failed refresh shows 214 instead of
    // the success message.
    if (get_os_kind() == OS_WIN9X && !refresh_ports_9x()) {
        show_com_error(214);
        return;
    }
    // Message 110 is shown when the list has no rows left, otherwise 117.
    show_com_misc(list_->com_rows.empty() ? 110 : 117);
}

void Tcom_mapping::m_com_restoreExecute()
{
    if (!ask_com_misc_yes_cancel(102)) return;
    load_com_mapping();
}

void Tcom_mapping::m_com_activeExecute()
{
    const ComApplyRun run = resend_com_mapping(*list_, tables);
    // A refused resend wrote nothing, so the view is left as it was; Windows 9x ports are
    // refreshed only when every request went through.
    if (!run.refused) refresh_com_view();
    if (run.sent && get_os_kind() == OS_WIN9X) refresh_ports_9x();
}

bool Tcom_mapping::com_changed() { return list_->ApplyComMapping(COM_APPLY_CHANGED); }

// ---- the COM settings file ---------------------------------------------------------------------

void Tcom_mapping::m_com_exportExecute()
{
    // With no units there is nothing to export, and nothing is shown.
    if (list_->com_edited.empty()) return;
    std::string name;
    if (!ask_file(form_, SELECT_COM | SELECT_SAVE, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, name)) return;
    std::vector<const _SVRCOMINFO*> units;
    for (const auto& u : list_->com_edited) units.push_back(u.get());
    // A file that cannot be written is reported and the program goes on: the edited list
    // is still to be applied or asked about at close, and an older file stays whole.
    try {
        replace_file_bytes(name, export_com_settings(units));
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
        return;
    }
    show_com_misc(104);
}

void Tcom_mapping::m_com_importExecute()
{
    std::string name;
    if (!ask_file(form_, SELECT_COM, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, name)) return;
    std::string text;  // a file gone since it was chosen reads as empty: no summary, 202
    try {
        read_file_bytes(name, &text);
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
        return;
    }
    const bool nt = get_os_kind() != OS_WIN9X;
    // The parser gets the highest COM number and whether the system is of the NT family.
    ComSettingsFile file = parse_com_settings(text, max_com_number(), nt);
    // A file without a summary is rejected with 202 before any unit is imported.
    if (!file.has_summary) {
        show_com_error(202);
        return;
    }
    const ComImportResult r = import_com_units(*list_, file);
    refresh_com_view();
    if (r.same_ip) show_com_error(200, mtWarning);
    if (r.no_numbers) show_com_error(205);
    if (r.bad_values) show_com_error(202);
    // A conflicting port is reported with text 201, the unit's address, and the port number after
    // tag 307.
    if (r.conflict_port) {
        const std::string port = get_tag_text(307);
        MessageDlg(get_error_text(201) + " " + format_ip(r.conflict_ip, true) + " " + port + std::to_string(r.conflict_port),
                   mtError, mbOK);
    }
    // Message 105 appears only when none of the four problems occurred; each problem was already
    // reported above.
    if (!r.same_ip && !r.no_numbers && !r.bad_values && !r.conflict_port) show_com_misc(105);
}
