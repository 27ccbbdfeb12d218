/*
 * Keeps admin_settings in step with a registry-backed ini file under settings_key(), with every
 * section and entry name taken from built-in texts by number. load_settings reads each value with
 * a default and, for numbers, a range check. Then, when a list is given and the matching flag is
 * set, it adds the stored units back and restores their per-port check marks. save_settings writes
 * the same values and, for each enabled unit list, every unit's identity and one mark byte per
 * port. Item lists and unit lists are both stored as a count entry plus sections or entries
 * numbered from 1.
 */
#include "settings.h"

#include "builtin_texts.h"
#include "text_store.h"

#include <ds_list.h>

#include <ui.h>

#include <memory>

AdminSettings admin_settings;

namespace {

// Used when no positive count is stored; each kind is below kMonitorItemKinds (6), and for the
// port list below kPortMonitorItemKinds (17).
const std::vector<uint32_t> monitor_defaults = {0, 2, 1, 3};
const std::vector<uint32_t> port_monitor_defaults = {0, 2, 1, 3, 4, 5};

// Registry names are built-in texts, never translated.
std::string name(int id) { return builtin_string(id); }
// Numbered from 1, so item 3 is text 311 followed by "3".
std::string item_name(int i) { return name(311) + std::to_string(i); }
std::string report_section() { return get_tag_text(86); }
// Each stored unit gets its own subsection, the list's text, a backslash, then the numbered item
// name.
std::string unit_section(int list_id, int i) { return name(list_id) + "\\" + item_name(i); }

int32_t read_ranged(TRegistryIniFile& reg, const std::string& section, const std::string& ident,
                    int32_t def, int32_t low, int32_t high)
{
    const int32_t v = reg.ReadInteger(section, ident, def);
    // A value out of range falls back to the default rather than being clamped: a stored port of
    // 70000 gives kDefaultReportPort.
    return v < low || v > high ? def : v;
}

std::vector<uint32_t> read_items(TRegistryIniFile& reg, const std::string& section, uint32_t kinds,
                                 const std::vector<uint32_t>& defaults)
{
    const int n = reg.ReadInteger(section, name(310), 0);
    // Only a missing, zero or negative count brings back the defaults.
    if (n < 1) return defaults;
    std::vector<uint32_t> items;
    for (int i = 1; i <= n; ++i) {
        const int v = reg.ReadInteger(section, item_name(i), -1);
        // Missing entries read as -1 and are dropped, as are kinds at or above `kinds`, so a
        // positive count whose entries are all invalid yields an empty list, not the defaults.
        if (v >= 0 && static_cast<uint32_t>(v) < kinds) items.push_back(static_cast<uint32_t>(v));
    }
    return items;
}

void write_items(TRegistryIniFile& reg, const std::string& section, uint32_t kinds,
                 const std::vector<uint32_t>& items)
{
    int k = 0;
    // Accepted kinds are renumbered without gaps: {0, 9, 2} with 6 kinds writes item 1 = 0, item 2
    // = 2 and a count of 2.
    for (uint32_t v : items)
        if (v < kinds) reg.WriteInteger(section, item_name(++k), static_cast<int>(v));
    reg.WriteInteger(section, name(310), k);
}

DSINFO read_unit(TRegistryIniFile& reg, const std::string& section)
{
    DSINFO d{};
    // Missing entries read as 0, which the callers take as "no unit".
    d.APID = static_cast<uint32_t>(reg.ReadInteger(section, name(321), 0));
    d.HWID = static_cast<uint16_t>(reg.ReadInteger(section, name(322), 0));
    d.contact_ip = static_cast<uint32_t>(reg.ReadInteger(section, name(323), 0));
    return d;
}

void write_unit(TRegistryIniFile& reg, const std::string& section, _DSONEINFO* unit)
{
    const DSINFO d = unit->get_identity();
    reg.WriteInteger(section, name(321), static_cast<int>(d.APID));
    reg.WriteInteger(section, name(322), d.HWID);
    reg.WriteInteger(section, name(323), static_cast<int>(d.contact_ip));
}

}  // namespace

std::string settings_key() { return get_program_text(401); }

void load_settings(TDsList* list)
{
    TRegistryIniFile reg(settings_key());
    AdminSettings& s = admin_settings;
    // Set on every load; the value save_settings writes here is not read back.
    s.report_period = 500;
    s.report_port = read_ranged(reg, report_section(), name(307), kDefaultReportPort, 1, 65535);

    const std::string mon = name(308), monp = name(309);
    s.monitor_items = read_items(reg, mon, kMonitorItemKinds, monitor_defaults);
    // The defaults are copied into the record beside the chosen lists.
    s.monitor_default_items = monitor_defaults;
    s.port_monitor_items = read_items(reg, monp, kPortMonitorItemKinds, port_monitor_defaults);
    s.port_monitor_default_items = port_monitor_defaults;

    s.sound_file = reg.ReadString(mon, name(315), "");
    // Both log flags are set to 1 on every load and never read from the registry.
    s.log_monitor_events = 1;
    s.log_port_monitor_events = 1;
    s.IsMonEventWindow = reg.ReadInteger(mon, name(313), 0) != 0;
    s.IsMonMusic = reg.ReadInteger(mon, name(314), 0) != 0;
    s.IsSaveMonList = reg.ReadInteger(mon, name(317), 0) != 0;
    // This flag lives in the port monitor section; the other three flags live in the monitor
    // section.
    s.IsSaveMonPortList = reg.ReadInteger(monp, name(318), 0) != 0;
    // Both periods use the same entry name in their own sections; anything outside 1 to 99 becomes
    // 3.
    s.monitor_period = read_ranged(reg, mon, name(316), kDefaultMonPeriod, kMinMonPeriod, kMaxMonPeriod);
    s.port_monitor_period =
        read_ranged(reg, monp, name(316), kDefaultMonPeriod, kMinMonPeriod, kMaxMonPeriod);

    // Without a list only the record is filled.
    if (!list) return;
    if (s.IsSaveMonList) {
        const int n = reg.ReadInteger(name(319), name(310), 0);
        for (int i = 1; i <= n; ++i) {
            const DSINFO d = read_unit(reg, unit_section(319, i));
            // A unit whose section is missing reads all zeros and is skipped, as is any record
            // with one zero field.
            if (d.APID && d.HWID && d.contact_ip) list->AddMonitorDevice(d);
        }
    }
    if (s.IsSaveMonPortList) {
        const int n = reg.ReadInteger(name(320), name(310), 0);
        for (int i = 1; i <= n; ++i) {
            const std::string section = unit_section(320, i);
            const DSINFO d = read_unit(reg, section);
            // A unit that is already port-monitored is skipped, so a unit stored twice is added
            // only once.
            if (!d.APID || !d.HWID || !d.contact_ip || list->IsPortMonitored(d)) continue;
            const std::vector<uint8_t> marks = reg.ReadBinaryData(section, name(324));
            // The loop below treats the rows from this index on as the ports that
            // AddPortMonitorDevice added for this unit.
            const size_t first_row = list->port_monitor_rows.size();
            list->AddPortMonitorDevice(d);
            for (size_t r = first_row; r < list->port_monitor_rows.size(); ++r) {
                _SVRPORTLIST* row = list->port_monitor_rows[r];
                const size_t port = static_cast<size_t>(row->port);
                // Marks are indexed by port number; a port past the end of the stored bytes keeps
                // the checked state the add gave it.
                if (port < marks.size()) row->checked = marks[port] != 0;
            }
        }
    }
}

void save_settings(TDsList* list)
{
    TRegistryIniFile reg(settings_key());
    const AdminSettings& s = admin_settings;
    reg.WriteInteger(report_section(), name(306), s.report_period);
    reg.WriteInteger(report_section(), name(307), s.report_port);
    const std::string mon = name(308), monp = name(309);
    write_items(reg, mon, kMonitorItemKinds, s.monitor_items);
    write_items(reg, monp, kPortMonitorItemKinds, s.port_monitor_items);
    reg.WriteString(mon, name(315), s.sound_file);
    // The flags are written as integers, and load treats any nonzero value as set.
    reg.WriteInteger(mon, name(313), s.IsMonEventWindow);
    reg.WriteInteger(mon, name(314), s.IsMonMusic);
    reg.WriteInteger(mon, name(317), s.IsSaveMonList);
    reg.WriteInteger(monp, name(318), s.IsSaveMonPortList);
    reg.WriteInteger(mon, name(316), s.monitor_period);
    reg.WriteInteger(monp, name(316), s.port_monitor_period);
    if (!list) return;
    if (s.IsSaveMonList) {
        // The count is the list size, but indexes whose Record is null write no section; on load
        // those missing sections read as zero ids and are skipped.
        reg.WriteInteger(name(319), name(310), static_cast<int>(list->monitor_list.size()));
        int i = 0;
        for (int32_t index : list->monitor_list)
            if (_DSONEINFO* unit = list->Record(index)) write_unit(reg, unit_section(319, ++i), unit);
    }
    if (s.IsSaveMonPortList) {
        reg.WriteInteger(name(320), name(310), static_cast<int>(list->port_monitor_list.size()));
        int i = 0;
        for (int32_t index : list->port_monitor_list) {
            _DSONEINFO* unit = list->Record(index);
            if (!unit) continue;
            const std::string section = unit_section(320, ++i);
            write_unit(reg, section, unit);
            std::vector<uint8_t> marks;
            // Rows of other units and removed rows are ignored.
            for (const _SVRPORTLIST* row : list->port_monitor_rows) {
                if (row->unit != index || row->removed) continue;
                const size_t port = static_cast<size_t>(row->port);
                // Gaps are filled with 1: rows for port 0 (checked) and port 3 (unchecked) give
                // {1, 1, 1, 0}.
                if (marks.size() <= port) marks.resize(port + 1, 1);
                marks[port] = row->checked ? 1 : 0;
            }
            // A unit with no rows stores an empty mark array.
            reg.WriteBinaryData(section, name(324), marks);
        }
    }
}
