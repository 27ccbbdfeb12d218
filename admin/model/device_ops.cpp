// Unlock, the upgrades and the audio upload, Assign IP Address and the web console.
#include "device_ops.h"

#include "batch_dialogs.h"
#include "configure.h"
#include "ops_common.h"
#include "outside_calls.h"
#include "search.h"

#include <select_file.h>
#include <shared_helpers.h>
#include <small_editors.h>
#include <text_store.h>

#include <memory>

std::vector<int> selected_positions(TListView* view)
{
    std::vector<int> out;
    if (!view) return out;
    for (int i = 0; i < view->Items()->Count(); ++i) {
        TListItem* item = view->Items()->Item(i);
        if (item->Selected()) out.push_back(int(reinterpret_cast<intptr_t>(item->Data)));
    }
    return out;
}

// ---- Unlock ----------------------------------------------------------------------------------

void unlock_units(TComponent* owner, TDsList& list, TListView* view)
{
    const std::vector<int> indexes = selected_units(list, view);
    if (indexes.empty()) return;
    std::string password;
    {
        Tm_pass_form prompt(owner);
        if (prompt.ShowModal() != mrOk) return;
        password = prompt.m_pass->Text();
    }
    // One unit after the other: a wrong password stops the rest.
    Tm_load_stat batch(owner, &list, 0);
    for (int index : indexes) {
        batch.add_device_group(index);
        batch.add_job(index, CMD_Login, 0, 0, true, password);
        batch.add_job(index, CMD_Logout, 0, 0, true);
    }
    const int result = batch.ShowModal();
    for (int index : indexes)
        ops::post_message(batch.device_result(index) == DSC_OK ? 1005 : 1004, list.Record(index));
    if (result == BATCH_OK)
        ops::show_information(109);
    else
        ops::batch_succeeded(result, 203);
    fill_device_view(list, view);
}

// ---- upgrades and the audio upload ---------------------------------------------------------

namespace {

struct TransferRow {
    uint8_t file_mode;
    uint32_t codes[4];
    int count;
    int transfer;  // which code takes the file name
    int message;   // per unit that took the file; 0 for none
};

const TransferRow& transfer_row(Transfer kind)
{
    static const TransferRow rows[] = {
        {SELECT_FIRMWARE, {CMD_Login, CMD_GetFsInfo, CMD_Upgrade_WebKernel, CMD_Logout}, 4, 2, 1007},
        {SELECT_FIRMWARE, {CMD_Login, CMD_GetFsInfo, CMD_Upgrade, CMD_Logout}, 4, 2, 1007},
        {SELECT_FIRMWARE, {CMD_Login, CMD_GetFsInfo, CMD_UpgradeFile, CMD_Logout}, 4, 2, 1007},
        {SELECT_WAV, {CMD_Login, CMD_UpgradeFile_Ex, CMD_Logout, 0}, 3, 1, 0},
    };
    return rows[int(kind)];
}

}  // namespace

void upgrade_units(TComponent* owner, TDsList& list, TListView* view, Transfer kind)
{
    const std::vector<int> positions = selected_positions(view);
    std::vector<_DSONEINFO*> units;
    for (int position : positions)
        if (_DSONEINFO* r = list.GetDevice(position)) units.push_back(r);
    // Upgrade Kernel stays enabled without a selection: then there is nothing to ask for.
    if (units.empty() || units.size() != positions.size()) return;
    // Unit by unit in view order, the first that fails ends it.
    for (size_t i = 0; i < units.size(); ++i) {
        if (ops::refuse_locked(list, view, {units[i]})) return;
        if (ops::refuse_other_model({units[0], units[i]})) return;
    }
    const TransferRow& row = transfer_row(kind);
    std::string file;
    if (!ask_file(owner, row.file_mode, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, file)) return;

    Tm_status_form status(owner, &list);
    for (int position : positions) {
        const int index = list.GetDeviceIndex(position);
        _CMDOBJ* jobs[4] = {};
        for (int j = 0; j < row.count; ++j)
            jobs[j] = list.PostCommand(index, row.codes[j], 0, 0, false, j == row.transfer ? &file : nullptr);
        status.add_device_row(position, jobs, row.count);
    }
    status.ShowModal();
    // Only the units whose every job ended well took the file.
    if (!row.message) return;
    for (size_t i = 0; i < units.size(); ++i)
        if (status.row_succeeded(i)) ops::post_message(row.message, units[i]);
}

// ---- Assign IP Address -----------------------------------------------------------------------

namespace {

// A second-generation unit signs its writes with the serial word that the kernel
// information read leaves in its slot; after a re-attach (the end of a Configure) the slot
// has none, so the read goes first.
class KernelInfoFirst : public ConfigJobSink {
public:
    KernelInfoFirst(ConfigJobSink& inner, bool second_generation) : inner_(inner), gen2_(second_generation) {}
    void add_device_group(int index) override
    {
        inner_.add_device_group(index);
        if (gen2_) inner_.add_job(index, CMD_GetKernelInfo, 0, 0, nullptr);
    }
    void add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, const std::string* text) override
    {
        inner_.add_job(index, code, selector, argument, text);
    }

private:
    ConfigJobSink& inner_;
    bool gen2_;
};


}  // namespace

void assign_unit_addresses(TComponent* owner, TDsList& list, TListView* view)
{
    const std::vector<int> indexes = selected_units(list, view);
    if (indexes.empty()) return;
    const std::vector<_DSONEINFO*> units = ops::records_of(list, indexes);
    if (ops::refuse_locked(list, view, units)) return;
    std::vector<uint32_t> addresses;
    {
        Tm_assign_ip dialog(owner, &list, view);
        if (dialog.ShowModal() != mrOk) return;
        for (size_t row = 1; row <= indexes.size(); ++row)
            addresses.push_back(parse_ip(dialog.m_ip_mac->Cells(2, int(row)), true));
    }

    const std::vector<int32_t> tags = {4};
    Tm_load_stat batch(owner, &list, 1);
    LoadStatSink sink(batch);
    auto own = std::make_unique<_DSONEINFO>();
    for (size_t i = 0; i < indexes.size(); ++i) {
        // The address jobs carry the new address as their argument, so the next unit's copy
        // in the template changes nothing of this one's.
        list.job_template.copy_data_from(*units[i]);
        DSINFO d = list.job_template.get_identity();
        d.contact_ip = addresses[i];
        list.job_template.set_identity(d);
        own->copy_data_from(*units[i]);
        KernelInfoFirst first(sink, (own->identity.flags & DSINFO_GEN2) != 0);
        queue_write_commands(first, indexes[i], list.job_template, tags, *own, ConfigSecrets{});
    }
    const int result = batch.ShowModal();
    for (size_t i = 0; i < indexes.size(); ++i)
        if (ops::group_succeeded(batch, indexes[i])) ops::post_message(1008, units[i]);
    if (ops::batch_succeeded(result, 227)) fill_device_view(list, view);
}

// ---- web console ------------------------------------------------------------------------------

void open_web_console(TDsList& list, TListView* view)
{
    if (ops::refuse_several(view)) return;
    const std::vector<int> positions = selected_positions(view);
    if (positions.empty()) return;
    _DSONEINFO* unit = list.GetDevice(positions[0]);
    if (!unit) return;
    const DSINFO d = unit->get_identity();
    OutsideCalls& calls = outside_calls();
    // A unit found by broadcast may sit on another subnet: the ARP entry and the host route
    // make it reachable through the interface that heard it. They stay in place.
    if (!unit->has(DSF_ADDED_BY_IP)) {
        calls.set_ip_net_entry(d.contact_ip, d.mac, d.local_ip);
        calls.set_ip_forward_entry(d.contact_ip, 0xFFFFFFFFu, d.local_ip, d.local_ip, 1);
    }
    const std::string url = "http://" + format_ip(d.contact_ip, false);
    calls.shell_execute(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
