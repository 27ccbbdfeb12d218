// Export and Import of a device configuration file.
#include "device_ops.h"

#include "batch_dialogs.h"
#include "configure.h"
#include "ops_common.h"
#include "search.h"

#include <cfg_form.h>
#include <device_file.h>
#include <select_file.h>
#include <text_store.h>

#include <algorithm>
#include <memory>

void export_unit_configuration(TComponent* owner, TDsList& list, TListView* view)
{
    const std::vector<int> positions = selected_positions(view);
    if (positions.empty() || ops::refuse_several(view)) return;
    const int index = list.GetDeviceIndex(positions[0]);
    _DSONEINFO* unit = list.Record(index);
    if (!unit || ops::refuse_locked(list, view, {unit})) return;
    std::string file;
    if (!ask_file(owner, SELECT_CFG | SELECT_SAVE, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, file)) return;

    int result = BATCH_FAILED;
    {
        Tm_load_stat batch(owner, &list, 1);
        LoadStatSink sink(batch);
        queue_read_commands(sink, index, *unit);
        for (uint32_t code : {CMD_Login, CMD_RetriveMailAcount, CMD_Logout}) sink.add_job(index, code, 0, 0, nullptr);
        result = batch.ShowModal();
    }
    if (!ops::batch_succeeded(result, 224)) return;
    try {
        export_configuration(list, positions[0], file);
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
        return;
    }
    ops::show_information(106);
}

namespace {

// The Configuration dialog in its import mode on the copy, with the file's groups ticked.
bool edit_import(TComponent* owner, TDsList& list, _DSONEINFO& copy, const std::vector<int>& indexes,
                 const std::vector<int32_t>& tags, const DeviceFileFacts& facts, ConfigureEdit& out)
{
    Tm_cfg_form form(owner, &list);
    form.edit_record = &copy;
    form.device_index = indexes[0];
    // The real count: several units are asked to confirm (112) and keep their addresses.
    form.select_count = int(indexes.size());
    form.modify_tags.clear();
    form.cfg_mode = CFG_MODE_IMPORT;
    if (facts.mail_password) form.secrets.mail_account = SecretSource::file;
    if (facts.password) form.secrets.password = SecretSource::file;
    std::vector<int32_t> ticked = tags;
    if (indexes.size() > 1) ticked.erase(std::remove(ticked.begin(), ticked.end(), 4), ticked.end());
    form.preselect_groups(ticked);
    if (form.ShowModal() != mrOk) return false;
    out.tags = form.modify_tags;
    out.secrets = form.secrets;
    return true;
}


}  // namespace

void import_unit_configuration(TComponent* owner, TDsList& list, TListView* view)
{
    const std::vector<int> indexes = selected_units(list, view);
    if (indexes.empty()) return;
    const std::vector<_DSONEINFO*> units = ops::records_of(list, indexes);
    if (units.size() != indexes.size()) return;
    if (ops::refuse_locked(list, view, units)) return;
    // One template goes to every unit, and each unit's capability picks the record forms it
    // is written in: the units must agree in both, as Configure's do.
    if (differ_in_model_or_forms(units)) {
        ops::show_error(222);
        return;
    }
    {
        Tm_load_stat batch(owner, &list, 1);
        LoadStatSink sink(batch);
        for (size_t i = 0; i < indexes.size(); ++i) queue_read_commands(sink, indexes[i], *units[i]);
        if (!ops::batch_succeeded(batch.ShowModal(), 224)) return;
    }

    auto copy = std::make_unique<_DSONEINFO>();
    copy->copy_data_from(*units.back());
    std::string file;
    if (!ask_file(owner, SELECT_CFG, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, file)) return;
    std::vector<int32_t> tags;
    DeviceFileFacts facts;
    int read = import_configuration(list, copy.get(), file, tags, &facts);
    // Every selected unit must take the file, not only the one whose record it was read into.
    for (size_t i = 0; read == CFG_IMPORT_OK && i < units.size(); ++i)
        read = check_device_file_code(facts.check_code, units[i]->cfg.firmware.capability);
    // The load read the capabilities afresh; a unit whose forms changed since the search
    // must not take the template either.
    if (read == CFG_IMPORT_OK && differ_in_model_or_forms(units)) {
        ops::show_error(222);
        return;
    }
    switch (read) {
    case CFG_IMPORT_OK: break;
    case CFG_IMPORT_MODEL: ops::show_error(223); return;
    case CFG_IMPORT_FIRMWARE: ops::show_error(233); return;
    default: ops::show_error(202); return;
    }

    ConfigureEdit edit;
    if (!edit_import(owner, list, *copy, indexes, tags, facts, edit)) return;
    // Nothing ticked: nothing to send, and no unit is restarted for it.
    if (edit.tags.empty()) return;
    edit.secrets.own_records_unit = indexes.back();
    const int outcome = apply_configuration(owner, list, indexes, std::move(copy), edit);
    if (!ops::batch_succeeded(outcome, 227)) return;
    fill_device_view(list, view);
    ops::show_information(107);
}
