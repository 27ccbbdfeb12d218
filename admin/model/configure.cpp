/*
 * Builds and runs the Configure batches: a read batch that loads every selected unit's settings,
 * and a write batch that sends the fields of an edited template that differ from each unit.
 * queue_read_commands and queue_write_commands only add jobs through a ConfigJobSink; LoadStatSink
 * forwards them into a parallel Tm_load_stat dialog, which runs them when shown. configure_units
 * checks the selection, runs the load, lets the editor change a copy of the first unit, then hands
 * that copy to apply_configuration. The load must come first, since the copy and every comparison
 * use the records it filled.
 */
#include <winsock2.h>

#include "configure.h"

#include "batch_dialogs.h"
#include "model_table.h"
#include "search.h"

#include <text_store.h>

#include <cstring>

namespace {

// Text fields compared within their first `n` characters.
template <size_t N>
bool text_differs(const char (&a)[N], const char (&b)[N], size_t n)
{
    // strncmp stops at the first NUL, so bytes after a terminator never count: "bench\0xy" and
    // "bench\0zz" compare equal.
    return std::strncmp(a, b, n) != 0;
}

template <class T>
bool differs(const T& a, const T& b)
{
    // Byte-for-byte over the whole object: any differing byte counts as a change.
    return std::memcmp(&a, &b, sizeof a) != 0;
}

// DSINFO holds APID and HWID in wire order; they are turned to host order before the model table
// lookup.
uint32_t features_of(const DSINFO& d) { return get_model_features(ntohl(d.APID), ntohs(d.HWID)); }

// A unit reporting more than DS_PORTS ports is treated as having DS_PORTS.
int ports_of(const _DSONEINFO& unit) { return unit.port_count < DS_PORTS ? unit.port_count : DS_PORTS; }

// The settings jobs of one port's operating mode. `ppp_users`, `modem_record`: the
// template's PPP user table, its Ethernet-modem record may go to this unit.
void queue_mode_jobs(ConfigJobSink& sink, int index, uint32_t mode, uint32_t port, bool ppp_users, bool modem_record)
{
    // Every mode job carries the 1-based port as its argument, selector 0 and no text.
    auto add = [&](uint32_t code) { sink.add_job(index, code, 0, port, nullptr); };
    // Modes not listed queue nothing. The PPP user table is unit-wide (argument 0), so it is
    // queued once for each port in mode 15.
    switch (mode) {
    case 0:
    case 1: add(CMD_SetConnection); break;
    case 2: add(CMD_SetDriverMode); break;
    case 8: add(CMD_SetRTelnet); break;
    case 10:
    case 20: add(CMD_SetTCPSvrMode); break;
    case 12:
        add(CMD_SetConnection);
        if (modem_record) add(CMD_SetEmodem);
        break;
    case 13: add(CMD_SetTCPCliMode); break;
    case 14: add(CMD_SetUDPMode); break;
    case 15:
        add(CMD_SetPPPConfig_Ex);
        if (ppp_users) sink.add_job(index, CMD_SetPPPAuthTable_Ex, 0, 0, nullptr);
        break;
    default: break;
    }
}

// Whether the mail account of the template may go to this unit.
bool mail_account_for(const ConfigSecrets& s, int index)
{
    // Typed or file accounts may go to every unit; an account read from a unit goes back only to
    // that same unit.
    switch (s.mail_account) {
    case SecretSource::typed:
    case SecretSource::file: return true;
    case SecretSource::read: return s.mail_account_unit == index;
    default: return false;
    }
}

}  // namespace

// Both buffers hold port_count entries of `width` bytes. When every template entry equals entry 0,
// the first differing port queues a single job with argument 0 and the scan ends; otherwise each
// differing port gets its own job. Example with 4 ports and a uniform template differing from the
// unit at ports 2 and 3: one job, argument 0. With a non-uniform template differing at p=1 and
// p=3: jobs with arguments 2 and 4. With one port the template is always uniform.
void queue_changed_ports(ConfigJobSink& sink, const void* tmpl_ports, const void* unit_ports, int index,
                         int port_count, uint32_t code, size_t width)
{
    const auto* t = static_cast<const uint8_t*>(tmpl_ports);
    const auto* u = static_cast<const uint8_t*>(unit_ports);
    bool all_equal = true;
    for (int p = 1; p < port_count; ++p)
        if (std::memcmp(t + size_t(p) * width, t, width) != 0) all_equal = false;
    for (int p = 0; p < port_count; ++p) {
        if (std::memcmp(t + size_t(p) * width, u + size_t(p) * width, width) == 0) continue;
        if (all_equal) {
            sink.add_job(index, code, 0, 0, nullptr);
            return;
        }
        sink.add_job(index, code, 0, uint32_t(p + 1), nullptr);
    }
}

void queue_read_commands(ConfigJobSink& sink, int index, _DSONEINFO& unit)
{
    // The unit's group is opened before any of its jobs is added.
    sink.add_device_group(index);
    auto add = [&](uint32_t code, uint32_t selector = 0, uint32_t argument = 0) {
        sink.add_job(index, code, selector, argument, nullptr);
    };
    const uint16_t capability = unit.cfg.firmware.capability;
    const uint32_t features = features_of(unit.get_identity());
    // The PPP reads are wrapped in Login and Logout; other reads are queued without a login.
    if (capability & CAP_PPP) {
        add(CMD_Login);
        add(CMD_GetPPPConfig_Ex, 1);
        add(CMD_GetPPPAuthTable_Ex);
        add(CMD_Logout);
    }
    for (uint32_t code : {CMD_GetKernelInfo, CMD_GetName, CMD_GetTime, CMD_GetTimeServer, CMD_GetTimeZone,
                          CMD_GetConsole, CMD_GetNetmask, CMD_GetGateway, CMD_GetIPConfig, CMD_GetDNS, CMD_GetSNMP,
                          CMD_GetMailAlert, CMD_GetIPFilter})
        add(code);
    for (uint32_t code : {CMD_GetSerialIOCtl, CMD_GetSerialFIFO, CMD_GetSerialInterface, CMD_GetSerialPortName,
                          CMD_GetOpMode, CMD_GetDataPacking, CMD_GetInactivityTime, CMD_GetTCPAliveTime,
                          CMD_GetDriverMode, CMD_GetTCPServerMode})
        add(code, 1);
    // TCP client mode is read once per port, with the 1-based port as argument.
    for (int p = 1; p <= ports_of(unit); ++p) add(CMD_GetTCPClientMode, 1, uint32_t(p));
    add(CMD_GetUDPMode, 1);
    // Either the unit's capability bits or the model table can call for the connection read.
    if ((capability | features) & MODEL_CONNECTION) add(CMD_GetConnection, 1);
    if (features & MODEL_EMODEM) add(CMD_GetEmodem, 1);
    if (features & MODEL_AUDIO) add(CMD_GetAudioInfo);
    add(CMD_GetRTelnet, 1);
    add(CMD_GetAlert);
    add(CMD_GetPortAlert, 1);
    add(CMD_GetIPLocation);
    add(CMD_GetSysUpTime);
    add(CMD_GetLCMResetProtect);
}

void queue_write_commands(ConfigJobSink& sink, int index, const _DSONEINFO& tmpl, const std::vector<int32_t>& tags,
                          const _DSONEINFO& unit, const ConfigSecrets& secrets)
{
    // The queue is always Login, the jobs of the ticked tags in the order given, then
    // SaveAndRestart, Logout, Detach, Attach and LibSetProc. A tag listed twice queues its jobs
    // twice.
    sink.add_device_group(index);
    auto add = [&](uint32_t code, uint32_t argument = 0) { sink.add_job(index, code, 0, argument, nullptr); };
    const DsConfigAreas& t = tmpl.cfg;
    const DsConfigAreas& u = unit.cfg;
    const int n = ports_of(unit);
    const bool extended = (u.firmware.capability & CAP_EXTENDED) != 0;
    auto ports = [&](const auto& t_array, const auto& u_array, uint32_t code) {
        queue_changed_ports(sink, &t_array, &u_array, index, n, code, sizeof t_array[0]);
    };
    uint32_t new_ip = 0;
    bool new_password = false;
    // A negative own_records_unit puts no limit on the template's PPP user table and modem record;
    // otherwise only that unit takes them, and other units get the user table only when it was
    // edited.
    const bool own_records = secrets.own_records_unit < 0 || secrets.own_records_unit == index;

    add(CMD_Login);
    for (int32_t tag : tags) {
        switch (tag) {
        case 1:
            if (text_differs(t.name, u.name, 39)) add(CMD_SetName);
            break;
        case 2:
            add(CMD_SetTimeZone);
            add(CMD_SetTime);
            if (text_differs(t.time_server, u.time_server, 39)) add(CMD_SetTimeServer);
            break;
        case 3:
            if (t.console != u.console) add(CMD_SetConsole);
            break;
        case 4:
            // Addresses are compared in network order; new_ip stays 0 unless tag 4 changes it and
            // then goes to the closing Attach as its argument.
            if (tmpl.identity.contact_ip != unit.identity.contact_ip) {
                new_ip = tmpl.identity.contact_ip;
                add(CMD_SetIP, new_ip);
            }
            break;
        case 5:
            // Only the first entry of the netmask, gateway and IP configuration arrays is
            // compared.
            if (t.netmask[0] != u.netmask[0]) add(CMD_SetNetmask);
            if (t.gateway[0] != u.gateway[0]) add(CMD_SetGateway);
            if (t.ip_config[0] != u.ip_config[0]) add(CMD_SetIPConfig);
            if (t.dns1 != u.dns1 || t.dns2 != u.dns2) add(CMD_SetDNS);
            break;
        case 6:
        // Tags 6 and 12 share one job, so with both ticked and SNMP changed it is queued twice.
        case 12:
            if (differs(t.snmp, u.snmp)) add(CMD_SetSNMP);
            break;
        case 7:
            ports(t.serial, u.serial, CMD_SetSerialIOCtl);
            ports(t.fifo, u.fifo, CMD_SetSerialFIFO);
            ports(t.port_names, u.port_names, CMD_SetSerialPortName);
            ports(t.interface_type, u.interface_type, CMD_SetSerialInterface);
            break;
        case 8:
            if (extended)
                ports(t.data_packing_ex, u.data_packing_ex, CMD_SetDataPacking);
            else
                ports(t.data_packing, u.data_packing, CMD_SetDataPacking);
            ports(t.inactivity_time, u.inactivity_time, CMD_SetInactivityTime);
            ports(t.tcp_alive_time, u.tcp_alive_time, CMD_SetTCPAlive);
            ports(t.op_mode, u.op_mode, CMD_SetOPMode);
            // Mode jobs go to every port from the template's mode, whether or not the mode
            // changed.
            for (int p = 0; p < n; ++p)
                queue_mode_jobs(sink, index, t.op_mode[p], uint32_t(p + 1), own_records || secrets.ppp_users_edited,
                                own_records);
            break;
        case 9:
            if (t.ip_filter_on != u.ip_filter_on || differs(t.ip_filter, u.ip_filter)) add(CMD_SetIPFilter);
            break;
        case 11:
            if (mail_account_for(secrets, index)) add(CMD_SetMailAcount);
            // Tag 11 sends the account and then also the mail alert check of tag 10.
            [[fallthrough]];
        case 10:
            if (differs(t.mail_alert, u.mail_alert)) add(CMD_SetMailAlert);
            break;
        case 13:
            if (differs(t.alert, u.alert)) add(CMD_SetAlert);
            break;
        case 14:
            ports(t.port_alert, u.port_alert, CMD_SetPortAlert);
            break;
        case 15:
            if (differs(t.ip_location[0], u.ip_location[0])) add(CMD_SetIPLocation);
            break;
        case 16:
            // The password is sent only when typed or taken from a file, and only if its first 15
            // characters differ; new_password makes the Attach carry it.
            if (secrets.password != SecretSource::none && secrets.password != SecretSource::read &&
                text_differs(tmpl.password, unit.password, 15)) {
                add(CMD_SetPassword);
                new_password = true;
            }
            // Reset protection is written only on units with the extended record forms.
            if (extended && t.reset_protection != u.reset_protection) add(CMD_SetLCMResetProtect);
            break;
        default:
            break;
        }
    }
    add(CMD_SaveAndRestart);
    add(CMD_Logout);
    add(CMD_Detach);
    // strnlen bounds the text at 15 characters, so the field needs no terminator. LoadStatSink
    // copies the text, so this local may go out of scope.
    const std::string password(tmpl.password, strnlen(tmpl.password, 15));
    sink.add_job(index, CMD_Attach, 0, new_ip, new_password ? &password : nullptr);
    add(CMD_LibSetProc);
}

bool differ_in_model_or_forms(const std::vector<_DSONEINFO*>& units)
{
    // Fewer than two units never differ.
    if (units.size() < 2) return false;
    const DSINFO first = units[0]->get_identity();
    // Only the CAP_EXTENDED and CAP_PPP bits pick the record forms; other capability bits may
    // differ freely.
    const uint16_t bits = units[0]->cfg.firmware.capability & (CAP_EXTENDED | CAP_PPP);
    for (size_t i = 1; i < units.size(); ++i) {
        const DSINFO d = units[i]->get_identity();
        if (d.APID != first.APID || d.HWID != first.HWID) return true;
        if ((units[i]->cfg.firmware.capability & (CAP_EXTENDED | CAP_PPP)) != bits) return true;
    }
    return false;
}

int check_configure_selection(const std::vector<_DSONEINFO*>& units)
{
    // The result is an error text id: 211 when a protected unit is not unlocked, checked first;
    // then 222 for mixed models or forms; 0 when the selection is accepted.
    for (_DSONEINFO* r : units)
        if ((r->cfg.firmware.flags & KERNEL_PROTECTED) && !r->has(DSF_UNLOCKED)) return 211;
    return differ_in_model_or_forms(units) ? 222 : 0;
}

std::vector<int> selected_units(TDsList& list, TListView* view)
{
    std::vector<int> out;
    if (!view) return out;
    for (int i = 0; i < view->Items()->Count(); ++i) {
        TListItem* item = view->Items()->Item(i);
        if (!item->Selected()) continue;
        // An item's Data holds its list position; positions without a master index are skipped.
        const int index = list.GetDeviceIndex(int(reinterpret_cast<intptr_t>(item->Data)));
        if (index >= 0) out.push_back(index);
    }
    return out;
}

void LoadStatSink::add_device_group(int index) { batch_.add_device_group(index); }

void LoadStatSink::add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, const std::string* text)
{
    // Every job is marked skip-after-failure, and the text is copied into the job.
    batch_.add_job(index, code, selector, argument, true, text ? std::optional<std::string>(*text) : std::nullopt);
}

namespace {

void post_message(int id, _DSONEINFO* unit)
{
    // With no message hook set, nothing is posted.
    if (engine_reports().message) engine_reports().message(id, unit, 0, 0);
}

}  // namespace

int apply_configuration(TComponent* owner, TDsList& list, const std::vector<int>& indexes,
                        std::unique_ptr<_DSONEINFO> edited, const ConfigureEdit& edit)
{
    // queue_write_commands compares each unit against list.job_template, so the edit is stored
    // there before any job is queued; the passed copy is freed once it is stored.
    list.job_template.copy_data_from(*edited);
    edited.reset();
    Tm_load_stat apply(owner, &list, 1);
    LoadStatSink sink(apply);
    {
        // Each unit is compared with a copy taken under its lock, while nothing of this
        // batch runs yet.
        auto own = std::make_unique<_DSONEINFO>();
        for (int index : indexes) {
            _DSONEINFO* unit = list.Record(index);
            // A record that is gone gets no group, so it posts no 1006 message below.
            if (!unit) continue;
            // One buffer is reused for every unit.
            own->copy_data_from(*unit);
            queue_write_commands(sink, index, list.job_template, edit.tags, *own, edit.secrets);
        }
    }
    const int outcome = apply.ShowModal();
    // The log tells which units took the configuration: those whose every job ran.
    for (int index : indexes) {
        const _SVRLIST* group = apply.find_device_group(index);
        if (group && !group->failed && group->jobs.empty()) post_message(1006, list.Record(index));
    }
    return outcome;
}

void configure_units(TComponent* owner, TDsList& list, TListView* view, const ConfigureEditor& edit)
{
    const std::vector<int> indexes = selected_units(list, view);
    if (indexes.empty()) return;
    std::vector<_DSONEINFO*> units;
    for (int index : indexes) units.push_back(list.Record(index));

    const int refused = check_configure_selection(units);
    if (refused) {
        MessageDlg(get_error_text(refused), mtError, mbOK);
        // Only for 211 is the view refilled before returning.
        if (refused == 211) fill_device_view(list, view);
        return;
    }

    {
        Tm_load_stat load(owner, &list, 1);
        LoadStatSink sink(load);
        for (size_t i = 0; i < indexes.size(); ++i) {
            // The unit's pending jobs are cancelled before its reads are queued.
            list.CancelDeviceJobs(units[i]);
            queue_read_commands(sink, indexes[i], *units[i]);
        }
        const int result = load.ShowModal();
        // Failure (224) and abort (225) both stop the command; the inner scope closes the load
        // dialog before the editor opens.
        if (result == BATCH_FAILED) {
            MessageDlg(get_error_text(224), mtError, mbOK);
            return;
        }
        if (result == BATCH_ABORTED) {
            MessageDlg(get_error_text(225), mtInformation, mbOK);
            return;
        }
    }

    auto copy = std::make_unique<_DSONEINFO>();
    // The editor works on a copy of the first selected unit and is told its index and the unit
    // count.
    copy->copy_data_from(*units[0]);
    ConfigureEdit result;
    if (!edit(owner, list, *copy, indexes[0], int(indexes.size()), result)) return;
    // Nothing ticked: the template is still kept, but no batch runs and no unit is restarted.
    if (result.tags.empty()) {
        list.job_template.copy_data_from(*copy);
        return;
    }
    const int outcome = apply_configuration(owner, list, indexes, std::move(copy), result);
    // Success refills the view; BATCH_FAILED shows 227, and any other outcome is reported as
    // aborted (225).
    if (outcome == BATCH_OK) {
        MessageDlg(get_misc_text(116), mtInformation, mbOK);
        fill_device_view(list, view);
    } else if (outcome == BATCH_FAILED) {
        MessageDlg(get_error_text(227), mtError, mbOK);
    } else {
        MessageDlg(get_error_text(225), mtInformation, mbOK);
    }
}
