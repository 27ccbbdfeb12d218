#pragma once
// The administrator's user settings, kept under the current user's registry key and read
// into one record when the main window is shown, written back when it closes.

#include <cstdint>
#include <string>
#include <vector>

class TDsList;

struct AdminSettings {
    std::vector<uint32_t> monitor_items;       // Monitor column kinds 0-5
    std::vector<uint32_t> port_monitor_items;  // Port Monitor column kinds 0-16
    int32_t report_period = 500;               // ms
    int32_t report_port = 4002;                // 1-65535
    std::string sound_file;
    uint8_t log_monitor_events = 1;
    uint8_t log_port_monitor_events = 1;
    uint8_t IsMonEventWindow = 0;
    uint8_t IsMonMusic = 0;
    uint8_t IsSaveMonList = 0;
    uint8_t IsSaveMonPortList = 0;
    int32_t monitor_period = 3;       // s
    int32_t port_monitor_period = 3;  // s
    std::vector<uint32_t> monitor_default_items;
    std::vector<uint32_t> port_monitor_default_items;
};

extern AdminSettings admin_settings;

// Defaults and accepted ranges of the stored values.
constexpr int32_t kDefaultReportPort = 4002;
constexpr int32_t kDefaultMonPeriod = 3;
constexpr int32_t kMinMonPeriod = 1, kMaxMonPeriod = 99;
constexpr uint32_t kMonitorItemKinds = 6, kPortMonitorItemKinds = 17;

// Fills admin_settings from the registry and, when enabled, adds the saved units to the
// Monitor and Port Monitor lists of `list`.
void load_settings(TDsList* list);
// Writes admin_settings and, when enabled, the unit lists. Throws ERegistryException when
// a write fails.
void save_settings(TDsList* list);
// The settings key under HKEY_CURRENT_USER (program text 401).
std::string settings_key();
