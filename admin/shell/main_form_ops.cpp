// The main window's Configuration and Log Management commands beyond the searches and
// Configure. Their update handlers set the enabled state; the function's rule then sets
// what is visible.
#include "main_form.h"

#include "add_target.h"

#include <device_ops.h>
#include <ds_list.h>
#include <model_table.h>

#include <winsock2.h>

void Tmain_form::build_device_operations()
{
    // Shared by the update handlers below, so each enabled state follows the current selection in
    // the Configuration view whenever the actions are updated.
    auto selected = [this] { return m_mag_view->SelCount() > 0; };
    // Wraps an operation so that, after it returns, the Configuration view is sorted again on
    // mag_sort in its current direction, keeping the order after the operation changes its rows.
    auto on = [this](TAction* a, std::function<void()> run) {
        a->OnExecute = [this, run](TObject*) {
            run();
            resort_view(m_mag_view, mag_sort);
        };
    };
    on(m_locate_action, [this] { locate_unit(this, *list_, m_mag_view); });
    on(m_unlock_action, [this] { unlock_units(this, *list_, m_mag_view); });
    on(m_export_action, [this] { export_unit_configuration(this, *list_, m_mag_view); });
    on(m_import_action, [this] { import_unit_configuration(this, *list_, m_mag_view); });
    on(m_upgrade_action, [this] { upgrade_units(this, *list_, m_mag_view, Transfer::firmware); });
    on(m_upgrade_kernel, [this] { upgrade_units(this, *list_, m_mag_view, Transfer::kernel); });
    on(m_upgrad_web, [this] { upgrade_units(this, *list_, m_mag_view, Transfer::web); });
    on(m_upload_audio, [this] { upgrade_units(this, *list_, m_mag_view, Transfer::audio); });
    on(m_assignip_action, [this] { assign_unit_addresses(this, *list_, m_mag_view); });
    // Opening the web console changes no rows, so it goes without the wrapper and without the
    // re-sort.
    m_webconsole_action->OnExecute = [this](TObject*) { open_web_console(*list_, m_mag_view); };

    // These two set their own visibility as well: they are shown only while the Configuration
    // function is current, and enabled only with a selection.
    for (TAction* a : {m_locate_action, m_webconsole_action})
        a->OnUpdate = [this, a, selected](TObject*) {
            a->SetEnabled(selected());
            a->SetVisible(current_ == FUNC_CONFIG);
        };
    // Enabled with any selection, whatever the units are.
    for (TAction* a : {m_unlock_action, m_upgrade_action, m_upgrad_web, m_assignip_action})
        a->OnUpdate = [a, selected](TObject*) { a->SetEnabled(selected()); };
    // Export and Import answer for each other.
    m_export_action->OnUpdate = [this, selected](TObject*) {
        m_export_action->SetEnabled(selected());
        m_import_action->SetEnabled(selected());
    };
    m_import_action->OnUpdate = [this, selected](TObject*) {
        m_import_action->SetEnabled(selected());
        m_export_action->SetEnabled(selected());
    };
    // The kernel upgrade is enabled even with nothing selected.
    m_upgrade_kernel->OnUpdate = [this](TObject*) { m_upgrade_kernel->SetEnabled(true); };
    m_upload_audio->OnUpdate = [this](TObject*) {
        // Only the first selected unit is checked; with nothing selected, or no device at that
        // position, unit is null and the action is disabled.
        const std::vector<int> positions = selected_positions(m_mag_view);
        _DSONEINFO* unit = positions.empty() ? nullptr : list_->GetDevice(positions[0]);
        const DSINFO d = unit ? unit->get_identity() : DSINFO{};
        // APID and HWID are held in network byte order and are turned into host order before the
        // model lookup; the action needs the MODEL_AUDIO feature bit.
        m_upload_audio->SetEnabled(unit && (get_model_features(ntohl(d.APID), ntohs(d.HWID)) & MODEL_AUDIO));
    };
    m_mag_view->OnCustomDrawItem = [](TObject*, TListItem*, TCustomDrawState, bool&) {};

    // Opens the add dialog in mode 2; anything but OK loads nothing, while OK loads the unit log
    // and re-sorts the log view on log_sort.
    m_log_conn->OnExecute = [this](TObject*) {
        Tm_addds_form form(this, list_);
        form.mode = 2;
        if (form.ShowModal() != mrOk) return;
        load_unit_log(this, *list_, m_log_view);
        resort_view(m_log_view, log_sort);
    };
    m_log_conn->OnUpdate = [this](TObject*) { m_log_conn->SetEnabled(true); };
    m_log_clear->OnExecute = [this](TObject*) {
        clear_unit_log(this, *list_, m_log_view);
        resort_view(m_log_view, log_sort);
    };
    // Clearing is offered only while at least one log device is listed.
    m_log_clear->OnUpdate = [this](TObject*) { m_log_clear->SetEnabled(!list_->log_device_list.empty()); };
}
