#pragma once
// The unit record: everything the administrator knows about one unit.
//
// The configuration and monitoring areas are packed records of fixed size built from the
// client library's own records, so a read can copy the library's answer in as it comes and
// a record can be copied whole (the job template, the Configuration dialog's copy). The
// session fields that several threads share are atomics; the record lock guards the
// identity and the monitoring areas.

#include <quorlink.h>
#include <quorlink_records.h>

#include <ui.h>

#include <atomic>
#include <cstdint>
#include <memory>

class Tdsthread;

enum { DS_PORTS = 16 };

// flags of a unit record
enum : uint16_t {
    DSF_ADDED_BY_IP = 0x01,   // shown as "Fixed", kept over broadcast searches
    DSF_UNLOCKED = 0x02,      // the right password is known
    DSF_ATTACH_FAILED = 0x04,
    DSF_LOGIN_FAILED = 0x08,
    DSF_ATTACHED = 0x10,      // a client-library slot is held
    DSF_LOGGED_IN = 0x20,
    DSF_IDENTITY_STALE = 0x40 // refresh the identity before the next job
};

// firmware information: flags bit 0 = password protected; capability 0x100 = extended forms
enum : uint16_t { KERNEL_PROTECTED = 0x0001 };
enum : uint16_t { CAP_EXTENDED = 0x0100, CAP_PPP = 0x0400 };

#pragma pack(push, 1)

struct DsConfigAreas {
    uint32_t console;
    TIMEINFO time;
    char time_server[40];
    int32_t time_zone_value;
    int32_t time_zone_index;
    uint32_t dns1, dns2;
    SNMPINFO snmp;
    MAILALERTINFO mail_alert;
    char mail_user[16];
    char mail_password[16];
    char port_names[DS_PORTS][16];
    SERIALIOCTL serial[DS_PORTS];
    uint8_t fifo[DS_PORTS];
    uint8_t interface_type[DS_PORTS];
    IPFILTERENTRY ip_filter[16];
    int32_t ip_filter_on;
    uint32_t op_mode[DS_PORTS];
    DATAPACKING data_packing[DS_PORTS];
    uint16_t inactivity_time[DS_PORTS];
    uint16_t tcp_alive_time[DS_PORTS];
    uint8_t driver_mode[DS_PORTS];
    TCPSERVERMODE tcp_server[DS_PORTS];
    TCPCLIENTMODE tcp_client[DS_PORTS];
    UDPMODE udp[DS_PORTS];
    CONNECTIONMODE connection[DS_PORTS];
    EMODEMMODE emodem[DS_PORTS];
    RTELNETMODE rtelnet[DS_PORTS];
    DRIVERMODE_EX driver_mode_ex[DS_PORTS];
    TCPSERVERMODE_EX tcp_server_ex[DS_PORTS];
    TCPCLIENTMODE_EX tcp_client_ex[DS_PORTS];
    DATAPACKING_EX data_packing_ex[DS_PORTS];
    PPPCONFIG_EX ppp_config_ex[DS_PORTS];
    PPPAUTHTABLE_EX ppp_users;
    int32_t ppp_user_count;
    PORTALERT port_alert[DS_PORTS];
    ALERTINFO alert;
    uint32_t up_time;
    uint8_t reset_protection;
    KERNELINFO firmware;
    char name[40];
    uint32_t netmask[256];
    uint32_t gateway[256];
    int32_t interface_count;
    IFCONFIGENTRY interfaces[256];
    IPLOCATIONINFO ip_location[256];
    uint32_t ip_config[256];
    FSINFO fs_info;
    AUDIOINFO audio_info;
};

struct DsMonitorAreas {
    int32_t connection_count;
    NETSTATENTRY connections[256];
    PPPSTATUS ppp_status[DS_PORTS];
    uint8_t current_fifo[DS_PORTS];
    uint8_t current_interface[DS_PORTS];
    uint8_t line_status[DS_PORTS];
    SERIALCOUNT data_count[DS_PORTS];
    SERIALCOUNT previous_data_count[DS_PORTS];
    SERIALCOUNT baseline_data_count[DS_PORTS];
    float average_tx[DS_PORTS], average_rx[DS_PORTS];
    float interval_tx[DS_PORTS], interval_rx[DS_PORTS];
    uint32_t tx_since_start[DS_PORTS], rx_since_start[DS_PORTS];
    uint32_t last_monitor_poll, previous_monitor_poll, monitor_start;
    uint32_t last_sample, previous_sample, port_monitor_start;
    uint8_t monitoring_on;
    uint8_t port_monitoring_on;
    uint8_t last_alive;
    uint8_t last_port_alive[DS_PORTS];
    int32_t sample_count[DS_PORTS];
};

#pragma pack(pop)

static_assert(sizeof(DsConfigAreas) == 29977, "configuration areas");
static_assert(sizeof(DsMonitorAreas) == 5599, "monitoring areas");

class _DSONEINFO {
public:
    _DSONEINFO() = default;
    _DSONEINFO(const _DSONEINFO&) = delete;
    _DSONEINFO& operator=(const _DSONEINFO&) = delete;

    // ---- session and control
    std::atomic<uint16_t> flags{0};
    std::atomic<int32_t> last_result{0};
    std::atomic<int32_t> progress_code{0};
    std::atomic<int32_t> progress_phase{0};   // 0 waiting, 20 transmitting, 40 writing flash
    std::atomic<int32_t> progress_percent{0};
    std::atomic<uint8_t> abort{0};
    char password[16] = {};
    DSINFO identity = {};  // under `lock` once the record is shared
    int32_t slot = 0;

    // ---- configuration areas
    DsConfigAreas cfg = {};
    // 64 KB, the Log Management device only; the pointer and the count under `lock`. A
    // running RecvLog holds its own reference, so a release never frees it under the call.
    std::shared_ptr<uint8_t[]> event_buffer;
    int32_t event_count = 0;

    // ---- monitoring areas, under `lock`
    TCriticalSection lock;
    DsMonitorAreas mon = {};

    // ---- ownership and model
    Tdsthread* worker = nullptr;
    std::atomic<uint8_t> online{0};
    int32_t port_count = 0;
    int32_t upgrade_timeout = 0;
    int32_t file_upgrade_timeout = 0;

    bool has(uint16_t bit) const { return (flags.load(std::memory_order_acquire) & bit) != 0; }
    void set(uint16_t bit) { flags.fetch_or(bit, std::memory_order_acq_rel); }
    void clear(uint16_t bit) { flags.fetch_and(uint16_t(~bit), std::memory_order_acq_rel); }

    // The identity, read and written under the record lock.
    DSINFO get_identity();
    void set_identity(const DSINFO& d);
    uint32_t ip();  // contact IP

    // Copies the data of another record (password, identity, areas, model values); the
    // locks, atomics of the running engine and the worker stay this record's own.
    void copy_data_from(_DSONEINFO& other);
};

enum { EVENT_BUFFER_SIZE = 65536 };
