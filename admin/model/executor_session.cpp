// The session jobs: writes and actions with their values from the job template, the
// transfers with the long time-out, and the session reads into the record.
#include "executor_jobs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// A text field of the template as a NUL-terminated copy (the fields may be full).
template <size_t N>
std::string text_of(const char (&field)[N])
{
    // strnlen stops at N. A field that fills all N bytes with no NUL still yields a bounded string
    // of N characters, and a shorter one stops at its first NUL.
    return std::string(field, strnlen(field, N));
}

// A record of the packed areas, copied out (scalars are read by value).
template <typename T>
T value_of(const T& field)
{
    T v;
    // memcpy reads the packed field byte by byte into an aligned local, so a misaligned field is
    // never accessed through a typed pointer.
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// A file name argument; null when the job has none (the export refuses it).
const char* file_of(const JobContext& c) { return c.job.has_text ? c.job.text.c_str() : nullptr; }

// A per-port write: `write(slot, port, entry)`; a port beyond the last one sends nothing.
template <typename Write>
int32_t write_port(JobContext& c, Write write, bool needs_port = false)
{
    int port = 0, entry = 0;
    // The port check matches read_ports: a refused port sends nothing, clears `talked`, and
    // reports DSC_ERR_BADARG.
    if (!job_port(c.job, port, entry, needs_port)) {
        c.talked = false;
        return DSC_ERR_BADARG;
    }
    // The write gets both the port number for the unit and the entry index into the template's
    // per-port areas. For port 0 the index is the first entry.
    return write(c.record.slot, port, entry);
}

// The setters take their values from the job template's configuration areas; the record itself
// changes only through reads.
const DsConfigAreas& values(const JobContext& c) { return c.job_template.cfg; }

// ---- actions and transfers ----

int32_t save_and_restart(JobContext& c) { return dsc_SaveAndRestart(c.record.slot); }

int32_t upgrade(JobContext& c)
{
    // Each transfer sets its own time-out on the slot before it starts, so it never runs with a
    // time-out left behind by a different kind of transfer.
    dsc_LibSetUpgTimeout(c.record.slot, c.record.upgrade_timeout);
    return dsc_Upgrade(c.record.slot, file_of(c));
}

int32_t upgrade_file(JobContext& c)
{
    // A plain file upgrade uses only the file time-out.
    dsc_LibSetUpgTimeout(c.record.slot, c.record.file_upgrade_timeout);
    return dsc_UpgradeFile(c.record.slot, file_of(c));
}

int32_t upgrade_file_ex(JobContext& c)
{
    // The extended file upgrade uses the sum of both time-outs; for example, values of 60 and 30
    // give 90.
    dsc_LibSetUpgTimeout(c.record.slot, c.record.upgrade_timeout + c.record.file_upgrade_timeout);
    return dsc_UpgradeFile_Ex(c.record.slot, file_of(c), 1);
}

int32_t upgrade_web_kernel(JobContext& c)
{
    _DSONEINFO& r = c.record;
    r.lock.Enter();
    // The file-system information is copied out under the lock. The library then gets a stable
    // local copy while the lock is released for the long transfer.
    const FSINFO fs = value_of(r.cfg.fs_info);
    r.lock.Leave();
    dsc_LibSetUpgTimeout(r.slot, r.upgrade_timeout + r.file_upgrade_timeout);
    return dsc_Upgrade_WebKernel(r.slot, file_of(c), &fs);
}

// The unit's event log into the record's event buffer (64-byte events). The unit may
// announce more than the buffer holds: the count covers what the buffer got. The job holds
// the buffer for the whole download: the user-interface thread may release it meanwhile
// (another Log Management unit, or the close), and then the count is not this buffer's.
int32_t recv_log(JobContext& c)
{
    _DSONEINFO& r = c.record;
    r.lock.Enter();
    // Copying the shared_ptr under the lock keeps the buffer alive for the whole download, even if
    // the record's pointer is reset or replaced meanwhile.
    const std::shared_ptr<uint8_t[]> buffer = r.event_buffer;
    r.lock.Leave();
    // Without a buffer nothing is sent. `talked` is cleared and DSC_ERR_BADARG is returned.
    if (!buffer) {
        c.talked = false;
        return DSC_ERR_BADARG;
    }
    uint32_t length = 0;
    const int result = dsc_RecvLog(r.slot, buffer.get(), EVENT_BUFFER_SIZE, &length);
    r.lock.Enter();
    // The count is stored only if the record still holds this same buffer. The length is clamped
    // to the buffer size before dividing: 1000 bytes gives 15 events, and the remaining 40 bytes
    // are dropped.
    if (result == DSC_OK && r.event_buffer == buffer)
        r.event_count = int32_t(std::min<uint32_t>(length, EVENT_BUFFER_SIZE) / 64);
    r.lock.Leave();
    return result;
}

int32_t clear_log(JobContext& c) { return dsc_ClearLog(c.record.slot); }

// ---- unit settings ----

int32_t set_name(JobContext& c) { return dsc_SetName(c.record.slot, text_of(values(c).name).c_str()); }

int32_t set_password(JobContext& c)
{
    // The password comes from the template's own field, not from its configuration areas.
    return dsc_SetPassword(c.record.slot, text_of(c.job_template.password).c_str());
}

int32_t set_console(JobContext& c) { return dsc_SetConsole(c.record.slot, int(values(c).console)); }

int32_t set_time(JobContext& c)
{
    const TIMEINFO time = value_of(values(c).time);
    return dsc_SetTime(c.record.slot, &time);
}

int32_t set_time_server(JobContext& c)
{
    return dsc_SetTimeServer(c.record.slot, text_of(values(c).time_server).c_str());
}

int32_t set_time_zone(JobContext& c)
{
    return dsc_SetTimeZone(c.record.slot, values(c).time_zone_value, values(c).time_zone_index);
}

int32_t set_ip(JobContext& c)
{
    // A nonzero argument is the address to set; an argument of 0 falls back to the template's
    // contact address.
    const uint32_t address = c.job.argument != 0 ? c.job.argument : c.job_template.identity.contact_ip;
    return dsc_SetIP(c.record.slot, 255, address);
}

// Only entry 0 of the template's 256-entry table goes out, with interface 255, in both the netmask
// and gateway setters.
int32_t set_netmask(JobContext& c) { return dsc_SetNetmask(c.record.slot, 255, values(c).netmask[0]); }
int32_t set_gateway(JobContext& c) { return dsc_SetGateway(c.record.slot, 255, values(c).gateway[0]); }

int32_t set_ip_config(JobContext& c)
{
    // Entry 0 of the IP configuration table is sent as an int for interface 255.
    return dsc_SetIPConfig(c.record.slot, 255, int(values(c).ip_config[0]));
}

int32_t set_ip_location(JobContext& c)
{
    // Only the first IP location entry is copied out of the packed table and sent.
    const IPLOCATIONINFO location = value_of(values(c).ip_location[0]);
    return dsc_SetIPLocation(c.record.slot, 255, &location);
}

int32_t set_dns(JobContext& c)
{
    return dsc_SetDNS(c.record.slot, 255, values(c).dns1, values(c).dns2);
}

int32_t set_snmp(JobContext& c)
{
    const SNMPINFO snmp = value_of(values(c).snmp);
    return dsc_SetSNMP(c.record.slot, &snmp);
}

int32_t set_mail_alert(JobContext& c)
{
    const MAILALERTINFO mail = value_of(values(c).mail_alert);
    return dsc_SetMailAlert(c.record.slot, &mail);
}

int32_t set_ip_filter(JobContext& c)
{
    IPFILTERENTRY table[16];
    // The table is copied from the packed template into an aligned local array before its address
    // is passed to the library.
    std::memcpy(table, values(c).ip_filter, sizeof table);
    return dsc_SetIPFilter(c.record.slot, values(c).ip_filter_on, table);
}

int32_t set_alert(JobContext& c)
{
    const ALERTINFO alert = value_of(values(c).alert);
    return dsc_SetAlert(c.record.slot, &alert);
}

int32_t set_reset_protect(JobContext& c)
{
    return dsc_SetLCMResetProtect(c.record.slot, values(c).reset_protection);
}

// ---- port settings ----

// The rate goes out as its position in the baud table.
int32_t set_serial_ioctl(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        // An all-ports write (port 0) sends the values of the first entry.
        const SERIALIOCTL serial = value_of(values(c).serial[e]);
        // The rate is converted to its position in baud_table; a rate not found there goes out as
        // 18.
        return dsc_SetSerialIOCtl(s, p, baud_index(serial.baud), serial.line, serial.flow);
    });
}

int32_t set_serial_fifo(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) { return dsc_SetSerialFIFO(s, p, values(c).fifo[e]); });
}

int32_t set_serial_interface(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) { return dsc_SetSerialInterface(s, p, values(c).interface_type[e]); });
}

int32_t set_serial_port_name(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        return dsc_SetSerialPortName(s, p, text_of(values(c).port_names[e]).c_str());
    });
}

int32_t set_op_mode(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) { return dsc_SetOPMode(s, p, int(values(c).op_mode[e])); });
}

int32_t set_data_packing(JobContext& c)
{
    // The capability is checked once, outside the lambda, and then selects both the template area
    // and the call.
    const bool extended = job_unit_capable(c.record);
    return write_port(c, [&](int s, int p, int e) {
        if (extended) {
            const DATAPACKING_EX packing = value_of(values(c).data_packing_ex[e]);
            return dsc_SetDataPacking_Ex(s, p, &packing);
        }
        const DATAPACKING packing = value_of(values(c).data_packing[e]);
        return dsc_SetDataPacking(s, p, &packing);
    });
}

int32_t set_inactivity_time(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        return dsc_SetInactivityTime(s, p, values(c).inactivity_time[e]);
    });
}

int32_t set_tcp_alive(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) { return dsc_SetTCPAlive(s, p, values(c).tcp_alive_time[e]); });
}

int32_t set_driver_mode(JobContext& c)
{
    const bool extended = job_unit_capable(c.record);
    return write_port(c, [&](int s, int p, int e) {
        if (extended) {
            const DRIVERMODE_EX mode = value_of(values(c).driver_mode_ex[e]);
            return dsc_SetDriverMode_Ex(s, p, &mode);
        }
        // The plain driver mode is a single byte, passed by pointer to a local copy.
        const uint8_t mode = values(c).driver_mode[e];
        return dsc_SetDriverMode(s, p, &mode);
    });
}

int32_t set_tcp_server_mode(JobContext& c)
{
    const bool extended = job_unit_capable(c.record);
    return write_port(c, [&](int s, int p, int e) {
        if (extended) {
            const TCPSERVERMODE_EX mode = value_of(values(c).tcp_server_ex[e]);
            return dsc_SetTCPSvrMode_Ex(s, p, &mode);
        }
        const TCPSERVERMODE mode = value_of(values(c).tcp_server[e]);
        return dsc_SetTCPSvrMode(s, p, &mode);
    });
}

// One port's client settings: the argument must name a port.
int32_t set_tcp_client_mode(JobContext& c)
{
    // This setter also passes needs_port, so an argument of 0 is refused before anything is sent.
    const bool extended = job_unit_capable(c.record);
    return write_port(
        c,
        [&](int s, int p, int e) {
            if (extended) {
                const TCPCLIENTMODE_EX mode = value_of(values(c).tcp_client_ex[e]);
                return dsc_SetTCPCliMode_Ex(s, p, &mode);
            }
            const TCPCLIENTMODE mode = value_of(values(c).tcp_client[e]);
            return dsc_SetTCPCliMode(s, p, &mode);
        },
        true);
}

int32_t set_udp_mode(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const UDPMODE mode = value_of(values(c).udp[e]);
        return dsc_SetUDPMode(s, p, &mode);
    });
}

int32_t set_connection(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const CONNECTIONMODE mode = value_of(values(c).connection[e]);
        return dsc_SetConnection(s, p, &mode);
    });
}

int32_t set_emodem(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const EMODEMMODE mode = value_of(values(c).emodem[e]);
        return dsc_SetEmodem(s, p, &mode);
    });
}

int32_t set_rtelnet(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const RTELNETMODE mode = value_of(values(c).rtelnet[e]);
        return dsc_SetRTelnet(s, p, &mode);
    });
}

int32_t set_port_alert(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const PORTALERT alert = value_of(values(c).port_alert[e]);
        return dsc_SetPortAlert(s, p, &alert);
    });
}

// ---- mail account and PPP ----

int32_t set_mail_account(JobContext& c)
{
    // text_of cuts each field at its first NUL or at its full size, whichever comes first.
    return dsc_SetMailAcount(c.record.slot, text_of(values(c).mail_user).c_str(),
                             text_of(values(c).mail_password).c_str());
}

// Read into local buffers, copied into the record under its lock.
int32_t retrieve_mail_account(JobContext& c)
{
    _DSONEINFO& r = c.record;
    // The buffers start zeroed, so any bytes the library does not write are stored as zeros when
    // the whole 16 bytes are copied in.
    char user[16] = {}, password[16] = {};
    const int result = dsc_RetriveMailAcount(r.slot, user, password);
    if (result == DSC_OK) {
        r.lock.Enter();
        std::memcpy(r.cfg.mail_user, user, sizeof user);
        std::memcpy(r.cfg.mail_password, password, sizeof password);
        r.lock.Leave();
    }
    return result;
}

int32_t set_ppp_config_ex(JobContext& c)
{
    return write_port(c, [&](int s, int p, int e) {
        const PPPCONFIG_EX config = value_of(values(c).ppp_config_ex[e]);
        return dsc_SetPPPConfig_Ex(s, p, &config);
    });
}

int32_t get_ppp_config_ex(JobContext& c)
{
    _DSONEINFO& r = c.record;
    // write_port is used here only for its port check and its port and entry values. The handler
    // itself is a read into the record, seeded and stored like read_ports.
    return write_port(c, [&](int s, int p, int e) {
        PPPCONFIG_EX local[DS_PORTS];
        // Port 0 moves all DS_PORTS entries, while a named port moves only its own entry.
        const size_t size = p == 0 ? sizeof local : sizeof local[0];
        r.lock.Enter();
        std::memcpy(&local[e], &r.cfg.ppp_config_ex[e], size);
        r.lock.Leave();
        const int result = dsc_GetPPPConfig_Ex(s, p, &local[e]);
        if (result == DSC_OK) {
            r.lock.Enter();
            std::memcpy(&r.cfg.ppp_config_ex[e], &local[e], size);
            r.lock.Leave();
        }
        return result;
    });
}

}  // namespace

int compact_ppp_users(PPPAUTHTABLE_EX& table)
{
    int used = 0;
    // All 16 rows are walked in order. `used` counts the users seen so far and is also the next
    // row to fill.
    for (int row = 0; row < 16; ++row) {
        const PPPAUTHENTRY_EX& from = table.entry[row];
        // A row whose name starts with NUL is not a user and is skipped.
        if (from.user[0] == 0) continue;
        // A user already at its place is left untouched. For example, users in rows 0, 2 and 5
        // give row 2→1 and 5→2, and the function returns 3. Rows 3..15 keep their old content,
        // including row 5's original user.
        if (row != used) {
            // The moved entry starts zeroed, and each copy stops one byte short of the field, so
            // both strings end in NUL. Any other fields of the entry end up zero rather than
            // copied.
            PPPAUTHENTRY_EX moved{};
            std::strncpy(moved.user, from.user, sizeof moved.user - 1);
            std::strncpy(moved.password, from.password, sizeof moved.password - 1);
            table.entry[used] = moved;
        }
        ++used;
    }
    return used;
}

namespace {

// The template's user table, compacted (a copy: the template is shared by the batch's
// jobs), then sent with the number of users.
int32_t set_ppp_users(JobContext& c)
{
    PPPAUTHTABLE_EX table = value_of(values(c).ppp_users);
    // The user count from the compaction tells the unit how many leading rows to take.
    const int users = compact_ppp_users(table);
    return dsc_SetPPPAuthTable_Ex(c.record.slot, users, &table);
}

int32_t get_ppp_users(JobContext& c)
{
    _DSONEINFO& r = c.record;
    PPPAUTHTABLE_EX table;
    int32_t users = 0;
    r.lock.Enter();
    // The table is seeded from the record, so rows the unit does not fill keep their stored
    // values.
    std::memcpy(&table, &r.cfg.ppp_users, sizeof table);
    r.lock.Leave();
    const int result = dsc_GetPPPAuthTable_Ex(r.slot, &users, &table);
    if (result == DSC_OK) {
        r.lock.Enter();
        // The table and the user count from the library are stored under one lock, only on
        // success.
        std::memcpy(&r.cfg.ppp_users, &table, sizeof table);
        r.cfg.ppp_user_count = users;
        r.lock.Leave();
    }
    return result;
}

}  // namespace

void add_session_jobs(JobEntries& e)
{
    // Every session row is marked as talking; write_port and recv_log clear `talked` when they
    // send nothing.
    e[CMD_SaveAndRestart] = {&save_and_restart, true};
    e[CMD_Upgrade] = {&upgrade, true};
    e[CMD_UpgradeFile] = {&upgrade_file, true};
    e[CMD_UpgradeFile_Ex] = {&upgrade_file_ex, true};
    e[CMD_Upgrade_WebKernel] = {&upgrade_web_kernel, true};
    e[CMD_RecvLog] = {&recv_log, true};
    e[CMD_ClearLog] = {&clear_log, true};
    e[CMD_SetName] = {&set_name, true};
    e[CMD_SetPassword] = {&set_password, true};
    e[CMD_SetConsole] = {&set_console, true};
    e[CMD_SetTime] = {&set_time, true};
    e[CMD_SetTimeServer] = {&set_time_server, true};
    e[CMD_SetTimeZone] = {&set_time_zone, true};
    e[CMD_SetIP] = {&set_ip, true};
    e[CMD_SetNetmask] = {&set_netmask, true};
    e[CMD_SetGateway] = {&set_gateway, true};
    e[CMD_SetIPConfig] = {&set_ip_config, true};
    e[CMD_SetIPLocation] = {&set_ip_location, true};
    e[CMD_SetDNS] = {&set_dns, true};
    e[CMD_SetSNMP] = {&set_snmp, true};
    e[CMD_SetMailAlert] = {&set_mail_alert, true};
    e[CMD_SetSerialIOCtl] = {&set_serial_ioctl, true};
    e[CMD_SetSerialFIFO] = {&set_serial_fifo, true};
    e[CMD_SetSerialInterface] = {&set_serial_interface, true};
    e[CMD_SetSerialPortName] = {&set_serial_port_name, true};
    e[CMD_SetOPMode] = {&set_op_mode, true};
    e[CMD_SetDataPacking] = {&set_data_packing, true};
    e[CMD_SetInactivityTime] = {&set_inactivity_time, true};
    e[CMD_SetTCPAlive] = {&set_tcp_alive, true};
    e[CMD_SetDriverMode] = {&set_driver_mode, true};
    e[CMD_SetTCPSvrMode] = {&set_tcp_server_mode, true};
    e[CMD_SetTCPCliMode] = {&set_tcp_client_mode, true};
    e[CMD_SetUDPMode] = {&set_udp_mode, true};
    e[CMD_SetConnection] = {&set_connection, true};
    e[CMD_SetEmodem] = {&set_emodem, true};
    e[CMD_SetRTelnet] = {&set_rtelnet, true};
    e[CMD_SetIPFilter] = {&set_ip_filter, true};
    e[CMD_SetAlert] = {&set_alert, true};
    e[CMD_SetPortAlert] = {&set_port_alert, true};
    e[CMD_SetLCMResetProtect] = {&set_reset_protect, true};
    e[CMD_SetMailAcount] = {&set_mail_account, true};
    e[CMD_RetriveMailAcount] = {&retrieve_mail_account, true};
    e[CMD_SetPPPConfig_Ex] = {&set_ppp_config_ex, true};
    e[CMD_GetPPPConfig_Ex] = {&get_ppp_config_ex, true};
    e[CMD_SetPPPAuthTable_Ex] = {&set_ppp_users, true};
    e[CMD_GetPPPAuthTable_Ex] = {&get_ppp_users, true};
}
