// The connectionless reads and Locate. A read fills a local copy of the record's area
// (taken under the record lock, so that entries the unit does not report keep their
// values), calls the client library without any lock, and copies the answer in under
// the record lock: the user-interface thread never sees a half-written area and never
// waits for the network.
#include "executor_jobs.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

// Copies `n` bytes under the record lock.
void copy_locked(_DSONEINFO& r, void* to, const void* from, size_t n)
{
    // The lock is held only for the copy itself. None of this file's callers hold it while the
    // client library runs, so the user-interface thread never waits on the network here.
    r.lock.Enter();
    std::memcpy(to, from, n);
    r.lock.Leave();
}

// The bytes of an area of the record (the areas are packed: they are copied, never
// referenced as typed fields).
#define AREA(part, field) \
    [](_DSONEINFO& r) { return reinterpret_cast<uint8_t*>(&r.part) + offsetof(decltype(r.part), field); }

// A read of one area of the record, a T; `area(record)` gives its bytes, `fetch(slot,
// &local)` reads.
template <typename T, typename Area, typename Fetch>
int32_t read_area(JobContext& c, Area area, Fetch fetch)
{
    _DSONEINFO& r = c.record;
    T local;
    // Seeding the local copy with the stored bytes means that any part the unit's answer leaves
    // untouched is copied back unchanged, rather than being replaced with garbage.
    copy_locked(r, &local, area(r), sizeof local);
    // The fetch runs with no lock held; `r.slot` is the unit's client-library slot.
    const int result = fetch(r.slot, &local);
    // On failure the record keeps its old bytes. The result code goes back to the caller either
    // way, so the worker can record it.
    if (result == DSC_OK) copy_locked(r, area(r), &local, sizeof local);
    return result;
}

// A per-port read: `area(record)` gives the bytes of the record's 16 entries, each a T;
// the port's entry, or every entry for port 0, takes the answer.
template <typename T, typename Area, typename Fetch>
int32_t read_ports(JobContext& c, Area area, Fetch fetch, bool needs_port = false)
{
    int port = 0, entry = 0;
    // When job_port refuses the port, nothing is sent. Clearing `talked` keeps this result from
    // being used to judge whether the unit is online.
    if (!job_port(c.job, port, entry, needs_port)) {
        c.talked = false;
        return DSC_ERR_BADARG;
    }
    _DSONEINFO& r = c.record;
    T local[DS_PORTS];
    // Port 0 moves the whole 16-entry area, and any other port moves only its own entry. For
    // example, with an entry of 2 and an 8-byte T, `stored` points 16 bytes into the area and 8
    // bytes go each way.
    const int first = port == 0 ? 0 : entry;
    const size_t size = port == 0 ? sizeof local : sizeof(T);
    uint8_t* stored = area(r) + first * sizeof(T);
    copy_locked(r, &local[first], stored, size);
    // The library gets a pointer to `local[first]`. For port 0 this is index 0, so the answer
    // fills every entry of the local array.
    const int result = fetch(r.slot, port, &local[first]);
    if (result == DSC_OK) copy_locked(r, stored, &local[first], size);
    return result;
}

// The extended reads that a unit without capability 0x100 does not have: nothing is
// sent and the read counts as done.
template <typename Read>
int32_t capable_only(JobContext& c, Read read)
{
    // The skipped read reports DSC_OK so the job counts as done. `talked` is cleared so the skip
    // is not taken as an answer from the unit.
    if (!job_unit_capable(c.record)) {
        c.talked = false;
        return DSC_OK;
    }
    return read(c);
}

// The job's argument is passed on unchanged, converted to int.
int32_t locate(JobContext& c) { return dsc_Locate(c.record.slot, int(c.job.argument)); }

int32_t get_audio_info(JobContext& c)
{
    return read_area<AUDIOINFO>(c, AREA(cfg, audio_info),
                     [](int s, AUDIOINFO* v) { return dsc_GetAudioInfo(s, v); });
}

int32_t get_name(JobContext& c)
{
    return read_area<char[40]>(c, AREA(cfg, name),
                     [](int s, char (*v)[40]) { return dsc_GetName(s, *v); });
}

int32_t get_fs_info(JobContext& c)
{
    return read_area<FSINFO>(c, AREA(cfg, fs_info),
                     [](int s, FSINFO* v) { return dsc_GetFsInfo(s, v); });
}

// The connection table. Units with any capability answer the newer form.
int32_t get_netstat(JobContext& c)
{
    _DSONEINFO& r = c.record;
    struct Table {
        int32_t count;
        NETSTATENTRY entries[256];
    } local;
    // Any nonzero capability word picks the extended call. This is a wider test than
    // job_unit_capable, which looks only at capability 0x100.
    const bool newer = r.cfg.firmware.capability != 0;
    // Only the entries are seeded from the record. The count starts at 0 and is stored only from a
    // successful answer.
    copy_locked(r, local.entries, r.mon.connections, sizeof local.entries);
    local.count = 0;
    // 256 is passed as the capacity, matching the size of `local.entries`.
    const int result = newer ? dsc_GetNetstat_ex(r.slot, 256, &local.count, local.entries)
                             : dsc_GetNetstat(r.slot, 256, &local.count, local.entries);
    if (result == DSC_OK) {
        // The count and the entries are stored under one lock, so a reader never sees a count that
        // belongs to other entries.
        r.lock.Enter();
        r.mon.connection_count = local.count;
        std::memcpy(r.mon.connections, local.entries, sizeof local.entries);
        r.lock.Leave();
    }
    return result;
}

// The firmware information. A unit that is not password protected needs no password:
// the unlocked flag and the stored password go.
int32_t get_kernel_info(JobContext& c)
{
    _DSONEINFO& r = c.record;
    const int result = read_area<KERNELINFO>(c, AREA(cfg, firmware),
                                 [](int s, KERNELINFO* v) { return dsc_GetKernelInfo(s, v); });
    // The protected bit tested here is the one just copied in by read_area, so it reflects this
    // answer. A failed read leaves the unlocked flag and the stored password as they were.
    if (result == DSC_OK && (r.cfg.firmware.flags & KERNEL_PROTECTED) == 0) {
        r.clear(DSF_UNLOCKED);
        std::memset(r.password, 0, sizeof r.password);
    }
    return result;
}

int32_t get_console(JobContext& c)
{
    // The area holds a uint32_t while the library takes an int*. The cast hands it the same four
    // bytes.
    return read_area<uint32_t>(c, AREA(cfg, console),
                     [](int s, uint32_t* v) { return dsc_GetConsole(s, reinterpret_cast<int*>(v)); });
}

int32_t get_time(JobContext& c)
{
    return read_area<TIMEINFO>(c, AREA(cfg, time),
                     [](int s, TIMEINFO* v) { return dsc_GetTime(s, v); });
}

int32_t get_time_server(JobContext& c)
{
    return read_area<char[40]>(c, AREA(cfg, time_server),
                     [](int s, char (*v)[40]) { return dsc_GetTimeServer(s, *v); });
}

int32_t get_time_zone(JobContext& c)
{
    _DSONEINFO& r = c.record;
    int value = 0, index = 0;
    // Nothing is seeded here: both values come only from the unit, and the record changes only on
    // success.
    const int result = dsc_GetTimeZone(r.slot, &value, &index);
    if (result == DSC_OK) {
        r.lock.Enter();
        r.cfg.time_zone_value = value;
        // An index of 0 from the unit is stored as 23. Any other index is stored as reported.
        r.cfg.time_zone_index = index == 0 ? 23 : index;
        r.lock.Leave();
    }
    return result;
}

// The per-interface tables read with interface 255.
int32_t get_netmask(JobContext& c)
{
    // Interface 255 fills the whole 256-entry table in one call. The same pattern is used by the
    // gateway, IP configuration and IP location reads below.
    return read_area<uint32_t[256]>(c, AREA(cfg, netmask),
                     [](int s, uint32_t (*v)[256]) { return dsc_GetNetmask(s, 255, *v); });
}

int32_t get_gateway(JobContext& c)
{
    return read_area<uint32_t[256]>(c, AREA(cfg, gateway),
                     [](int s, uint32_t (*v)[256]) { return dsc_GetGateway(s, 255, *v); });
}

int32_t get_ip_config(JobContext& c)
{
    return read_area<uint32_t[256]>(c, AREA(cfg, ip_config),
                     [](int s, uint32_t (*v)[256]) { return dsc_GetIPConfig(s, 255, reinterpret_cast<int*>(*v)); });
}

int32_t get_ip_location(JobContext& c)
{
    return read_area<IPLOCATIONINFO[256]>(c, AREA(cfg, ip_location),
                     [](int s, IPLOCATIONINFO (*v)[256]) { return dsc_GetIPLocation(s, 255, *v); });
}

int32_t get_if_config(JobContext& c)
{
    _DSONEINFO& r = c.record;
    struct Table {
        int32_t count;
        IFCONFIGENTRY entries[256];
    } local;
    // The table is seeded and stored exactly as in get_netstat: entries first, count only from a
    // successful answer, and both written under one lock.
    copy_locked(r, local.entries, r.cfg.interfaces, sizeof local.entries);
    local.count = 0;
    const int result = dsc_GetIfConfig(r.slot, 256, &local.count, local.entries);
    if (result == DSC_OK) {
        r.lock.Enter();
        r.cfg.interface_count = local.count;
        std::memcpy(r.cfg.interfaces, local.entries, sizeof local.entries);
        r.lock.Leave();
    }
    return result;
}

int32_t get_dns(JobContext& c)
{
    _DSONEINFO& r = c.record;
    uint32_t first = 0, second = 0;
    // Interface 255 is used as in the other network reads. Both servers are stored together only
    // on success.
    const int result = dsc_GetDNS(r.slot, 255, &first, &second);
    if (result == DSC_OK) {
        r.lock.Enter();
        r.cfg.dns1 = first;
        r.cfg.dns2 = second;
        r.lock.Leave();
    }
    return result;
}

int32_t get_snmp(JobContext& c)
{
    return read_area<SNMPINFO>(c, AREA(cfg, snmp),
                     [](int s, SNMPINFO* v) { return dsc_GetSNMP(s, v); });
}

int32_t get_mail_alert(JobContext& c)
{
    return read_area<MAILALERTINFO>(c, AREA(cfg, mail_alert),
                     [](int s, MAILALERTINFO* v) { return dsc_GetMailAlert(s, v); });
}

// ---- serial ports ----

int32_t get_serial_ioctl(JobContext& c)
{
    // The job's selector is captured by value, so the fetch passes it to the library unchanged.
    const int selector = int(c.job.selector);
    return read_ports<SERIALIOCTL>(c, AREA(cfg, serial),
                      [selector](int s, int p, SERIALIOCTL* v) { return dsc_GetSerialIOCtl(s, p, selector, v); });
}

// FIFO and interface: selector 1 reads the settings, any other the current state.
int32_t get_serial_fifo(JobContext& c)
{
    const int selector = int(c.job.selector);
    auto fetch = [selector](int s, int p, uint8_t* v) { return dsc_GetSerialFIFO(s, p, selector, v); };
    // Both forms share one fetch and differ only in the area they fill. An answer for the current
    // state therefore never overwrites the configured settings.
    if (selector == 1) return read_ports<uint8_t>(c, AREA(cfg, fifo), fetch);
    return read_ports<uint8_t>(c, AREA(mon, current_fifo), fetch);
}

int32_t get_serial_interface(JobContext& c)
{
    const int selector = int(c.job.selector);
    auto fetch = [selector](int s, int p, uint8_t* v) { return dsc_GetSerialInterface(s, p, selector, v); };
    // The same split applies here: selector 1 fills the configured interface type, and any other
    // selector fills the monitored current one.
    if (selector == 1) return read_ports<uint8_t>(c, AREA(cfg, interface_type), fetch);
    return read_ports<uint8_t>(c, AREA(mon, current_interface), fetch);
}

int32_t get_serial_line_status(JobContext& c)
{
    return read_ports<uint8_t>(c, AREA(mon, line_status),
                      [](int s, int p, uint8_t* v) { return dsc_GetSerialLineStatus(s, p, v); });
}

// Data counts; with port monitoring on, the throughput statistics follow each read.
int32_t get_serial_data_count(JobContext& c)
{
    _DSONEINFO& r = c.record;
    const int result = read_ports<SERIALCOUNT>(c, AREA(mon, data_count),
                                  [](int s, int p, SERIALCOUNT* v) { return dsc_GetSerialDataCount(s, p, v); });
    // The statistics are updated only after a successful read, with the record lock held as
    // update_throughput requires. GetTickCount supplies the sample tick.
    if (result == DSC_OK) {
        r.lock.Enter();
        // The raw argument goes on unchanged: 0 means every port and 1..16 means one port, the
        // same port set that the read just filled.
        if (r.mon.port_monitoring_on) update_throughput(r, c.job.argument, GetTickCount());
        r.lock.Leave();
    }
    return result;
}

int32_t get_serial_port_name(JobContext& c)
{
    return read_ports<char[16]>(c, AREA(cfg, port_names),
                      [](int s, int p, char (*v)[16]) { return dsc_GetSerialPortName(s, p, v); });
}

int32_t get_op_mode(JobContext& c)
{
    // The library writes through an int32_t pointer into the same four bytes of the uint32_t
    // entry.
    return read_ports<uint32_t>(c, AREA(cfg, op_mode),
                      [](int s, int p, uint32_t* v) { return dsc_GetOpMode(s, p, reinterpret_cast<int32_t*>(v)); });
}

int32_t get_data_packing(JobContext& c)
{
    // The capability picks both the call and the area. The plain and extended areas are separate,
    // so each keeps whatever its own form last read.
    if (job_unit_capable(c.record))
        return read_ports<DATAPACKING_EX>(c, AREA(cfg, data_packing_ex),
                          [](int s, int p, DATAPACKING_EX* v) { return dsc_GetDataPacking_Ex(s, p, v); });
    return read_ports<DATAPACKING>(c, AREA(cfg, data_packing),
                      [](int s, int p, DATAPACKING* v) { return dsc_GetDataPacking(s, p, v); });
}

int32_t get_inactivity_time(JobContext& c)
{
    return read_ports<uint16_t>(c, AREA(cfg, inactivity_time),
                      [](int s, int p, uint16_t* v) { return dsc_GetInactivityTime(s, p, v); });
}

int32_t get_tcp_alive_time(JobContext& c)
{
    return read_ports<uint16_t>(c, AREA(cfg, tcp_alive_time),
                      [](int s, int p, uint16_t* v) { return dsc_GetTCPAliveTime(s, p, v); });
}

int32_t get_driver_mode(JobContext& c)
{
    if (job_unit_capable(c.record))
        return read_ports<DRIVERMODE_EX>(c, AREA(cfg, driver_mode_ex),
                          [](int s, int p, DRIVERMODE_EX* v) { return dsc_GetDriverMode_Ex(s, p, v); });
    return read_ports<uint8_t>(c, AREA(cfg, driver_mode),
                      [](int s, int p, uint8_t* v) { return dsc_GetDriverMode(s, p, v); });
}

int32_t get_tcp_server_mode(JobContext& c)
{
    if (job_unit_capable(c.record))
        return read_ports<TCPSERVERMODE_EX>(c, AREA(cfg, tcp_server_ex),
                          [](int s, int p, TCPSERVERMODE_EX* v) { return dsc_GetTCPServerMode_Ex(s, p, v); });
    return read_ports<TCPSERVERMODE>(c, AREA(cfg, tcp_server),
                      [](int s, int p, TCPSERVERMODE* v) { return dsc_GetTCPServerMode(s, p, v); });
}

// One port's client settings: the argument must name a port.
int32_t get_tcp_client_mode(JobContext& c)
{
    // Passing `true` for needs_port makes an argument of 0 fail with DSC_ERR_BADARG, with nothing
    // sent and `talked` cleared.
    if (job_unit_capable(c.record))
        return read_ports<TCPCLIENTMODE_EX>(c, AREA(cfg, tcp_client_ex),
            [](int s, int p, TCPCLIENTMODE_EX* v) { return dsc_GetTCPClientMode_Ex(s, p, v); }, true);
    return read_ports<TCPCLIENTMODE>(c, AREA(cfg, tcp_client),
        [](int s, int p, TCPCLIENTMODE* v) { return dsc_GetTCPClientMode(s, p, v); }, true);
}

int32_t get_udp_mode(JobContext& c)
{
    return read_ports<UDPMODE>(c, AREA(cfg, udp),
                      [](int s, int p, UDPMODE* v) { return dsc_GetUDPMode(s, p, v); });
}

int32_t get_connection(JobContext& c)
{
    return read_ports<CONNECTIONMODE>(c, AREA(cfg, connection),
                      [](int s, int p, CONNECTIONMODE* v) { return dsc_GetConnection(s, p, v); });
}

int32_t get_emodem(JobContext& c)
{
    return read_ports<EMODEMMODE>(c, AREA(cfg, emodem),
                      [](int s, int p, EMODEMMODE* v) { return dsc_GetEmodem(s, p, v); });
}

int32_t get_rtelnet(JobContext& c)
{
    // On a unit without the capability, the record's rtelnet entries keep their values, because no
    // read happens.
    return capable_only(c, [](JobContext& x) {
        return read_ports<RTELNETMODE>(x, AREA(cfg, rtelnet),
                          [](int s, int p, RTELNETMODE* v) { return dsc_GetRTelnet(s, p, v); });
    });
}

int32_t get_ip_filter(JobContext& c)
{
    _DSONEINFO& r = c.record;
    struct Filter {
        int32_t on;
        IPFILTERENTRY table[16];
    } local;
    // The on flag and the table are seeded under a single lock so they match each other. Note that
    // the job's argument, not a port check, goes to the library.
    r.lock.Enter();
    local.on = r.cfg.ip_filter_on;
    std::memcpy(local.table, r.cfg.ip_filter, sizeof local.table);
    r.lock.Leave();
    const int result = dsc_GetIPFilter(r.slot, int(c.job.argument), &local.on, local.table);
    if (result == DSC_OK) {
        r.lock.Enter();
        r.cfg.ip_filter_on = local.on;
        std::memcpy(r.cfg.ip_filter, local.table, sizeof local.table);
        r.lock.Leave();
    }
    return result;
}

int32_t get_alert(JobContext& c)
{
    return read_area<ALERTINFO>(c, AREA(cfg, alert),
                     [](int s, ALERTINFO* v) { return dsc_GetAlert(s, v); });
}

int32_t get_port_alert(JobContext& c)
{
    return read_ports<PORTALERT>(c, AREA(cfg, port_alert),
                      [](int s, int p, PORTALERT* v) { return dsc_GetPortAlert(s, p, v); });
}

int32_t get_up_time(JobContext& c)
{
    // The system up time is read only from capable units; for others the stored value stays as it
    // was.
    return capable_only(c, [](JobContext& x) {
        return read_area<uint32_t>(x, AREA(cfg, up_time),
                         [](int s, uint32_t* v) { return dsc_GetSysUpTime(s, v); });
    });
}

int32_t get_reset_protect(JobContext& c)
{
    // The reset protection byte follows the same capable-only rule as the up time.
    return capable_only(c, [](JobContext& x) {
        return read_area<uint8_t>(x, AREA(cfg, reset_protection),
                         [](int s, uint8_t* v) { return dsc_GetLCMResetProtect(s, v); });
    });
}

int32_t get_ppp_status(JobContext& c)
{
    // The PPP status fills the monitoring area, not the configuration, using the same per-port
    // rules as the other port reads.
    return read_ports<PPPSTATUS>(c, AREA(mon, ppp_status),
                      [](int s, int p, PPPSTATUS* v) { return dsc_GetPPPStatus(s, p, v); });
}

}  // namespace

void add_read_jobs(JobEntries& e)
{
    // Every row here is marked as talking; handlers that send nothing clear `talked` themselves.
    // Assigning through operator[] replaces any earlier row for the same code.
    e[CMD_Locate] = {&locate, true};
    e[CMD_GetAudioInfo] = {&get_audio_info, true};
    e[CMD_GetName] = {&get_name, true};
    e[CMD_GetFsInfo] = {&get_fs_info, true};
    e[CMD_GetNetstat] = {&get_netstat, true};
    e[CMD_GetKernelInfo] = {&get_kernel_info, true};
    e[CMD_GetConsole] = {&get_console, true};
    e[CMD_GetTime] = {&get_time, true};
    e[CMD_GetTimeServer] = {&get_time_server, true};
    e[CMD_GetTimeZone] = {&get_time_zone, true};
    e[CMD_GetNetmask] = {&get_netmask, true};
    e[CMD_GetGateway] = {&get_gateway, true};
    e[CMD_GetIPConfig] = {&get_ip_config, true};
    e[CMD_GetIPLocation] = {&get_ip_location, true};
    e[CMD_GetIfConfig] = {&get_if_config, true};
    e[CMD_GetDNS] = {&get_dns, true};
    e[CMD_GetSNMP] = {&get_snmp, true};
    e[CMD_GetMailAlert] = {&get_mail_alert, true};
    e[CMD_GetSerialIOCtl] = {&get_serial_ioctl, true};
    e[CMD_GetSerialFIFO] = {&get_serial_fifo, true};
    e[CMD_GetSerialInterface] = {&get_serial_interface, true};
    e[CMD_GetSerialLineStatus] = {&get_serial_line_status, true};
    e[CMD_GetSerialDataCount] = {&get_serial_data_count, true};
    e[CMD_GetSerialPortName] = {&get_serial_port_name, true};
    e[CMD_GetOpMode] = {&get_op_mode, true};
    e[CMD_GetDataPacking] = {&get_data_packing, true};
    e[CMD_GetInactivityTime] = {&get_inactivity_time, true};
    e[CMD_GetTCPAliveTime] = {&get_tcp_alive_time, true};
    e[CMD_GetDriverMode] = {&get_driver_mode, true};
    e[CMD_GetTCPServerMode] = {&get_tcp_server_mode, true};
    e[CMD_GetTCPClientMode] = {&get_tcp_client_mode, true};
    e[CMD_GetUDPMode] = {&get_udp_mode, true};
    e[CMD_GetConnection] = {&get_connection, true};
    e[CMD_GetEmodem] = {&get_emodem, true};
    e[CMD_GetRTelnet] = {&get_rtelnet, true};
    e[CMD_GetIPFilter] = {&get_ip_filter, true};
    e[CMD_GetAlert] = {&get_alert, true};
    e[CMD_GetPortAlert] = {&get_port_alert, true};
    e[CMD_GetSysUpTime] = {&get_up_time, true};
    e[CMD_GetLCMResetProtect] = {&get_reset_protect, true};
    e[CMD_GetPPPStatus] = {&get_ppp_status, true};
}
