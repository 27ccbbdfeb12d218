/*
 * Writes units to an INI-style text: a Summary section with the unit count, then Server1 to
 * ServerN with model ids, address, and a port line and a grouping line per port. It also reads
 * such a text back into checked records and adds the acceptable ones to the device list. Parsing
 * checks every number against a range and marks the whole unit bad on any failure rather than
 * dropping single ports. import_com_units then skips bad units, units already present and units
 * whose numbers are foreign. It stops when numbers run out and reports each case in
 * ComImportResult.
 */
#include "com_settings_file.h"

#include <cfg_file.h>
#include <ds_list.h>
#include <model_table.h>

#include <cstdio>
#include <cstring>

namespace {

const char summary_section[] = "Summary";
const char total_key[] = "Total_Server";
const char server_section[] = "Server";
const char apid_key[] = "APID";
const char hwid_key[] = "HWID";
const char ip_key[] = "IP";
const char port_key[] = "Port";
const char grouping_key[] = "Grouping_Status";

// Caps how many Server sections are read.
constexpr int kMaxUnits = 512;

// The comma-separated values of a line; false unless every one is a decimal number that fits.
bool decimal_fields(const std::string& line, std::vector<long long>& out)
{
    out.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = line.find(',', at);
        std::string f = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t b = 0, e = f.size();
        while (b < e && f[b] == ' ') ++b;
        while (e > b && f[e - 1] == ' ') --e;
        f = f.substr(b, e - b);
        size_t i = 0;
        bool negative = false;
        if (i < f.size() && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
        // An empty field, as in "1,,2", fails. At most ten digits keep v well inside long long.
        // For example, " -12 " reads as -12.
        if (i >= f.size() || f.size() - i > 10) return false;
        long long v = 0;
        for (; i < f.size(); ++i) {
            if (f[i] < '0' || f[i] > '9') return false;
            v = v * 10 + (f[i] - '0');
        }
        out.push_back(negative ? -v : v);
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

bool within(long long v, long long low, long long high) { return v >= low && v <= high; }

}  // namespace

std::string format_com_port_line(const ComPortRecord& p)
{
    char buf[160];
    // The COM number is written 1-based, in the field order that parse_com_port_line reads.
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", int(p.PortFlag), int(com_number(p.com_index)),
                  int(p.FIFO), int(p.FastFlush), int(p.TransmissionMode), int(p.baud), int(p.parity), int(p.data_bits),
                  int(p.stop_bits), int(p.flow), int(p.NetTimeOut));
    return buf;
}

bool parse_com_port_line(const std::string& line, int max_com, ComPortRecord& p)
{
    std::vector<long long> v;
    if (!decimal_fields(line, v)) return false;
    long long flag, com, fifo, flush = 0, tx, baud, parity, data, stop, flow, timeout = 5000;
    // There are three layouts: 11 fields; 10 fields with no time-out, which gets 5000; and 9
    // fields with no FastFlush, which gets 0. For example, "1,5,1,0,0,0,3,0,0" gives COM5, FIFO 1,
    // baud 0, data_bits 3 and time-out 5000. The 9-field branch resets the grouping values even if
    // the range checks below then fail.
    if (v.size() == 11 || v.size() == 10) {
        flag = v[0], com = v[1], fifo = v[2], flush = v[3], tx = v[4], baud = v[5], parity = v[6], data = v[7],
        stop = v[8], flow = v[9];
        if (v.size() == 11) timeout = v[10];
    } else if (v.size() == 9) {
        flag = v[0], com = v[1], fifo = v[2], tx = v[3], baud = v[4], parity = v[5], data = v[6], stop = v[7],
        flow = v[8];
        p.JoinerMode = 0;
        p.joiner_flags = JOIN_DEFAULT;
    } else {
        return false;
    }
    // Checked before the ranges, because COM number 0 would fail them.
    bool all_zero = true;
    for (long long x : v) all_zero = all_zero && x == 0;
    if (all_zero) {
        // An empty port: every field of the line 0, the grouping values left as they are.
        ComPortRecord empty;
        std::memset(&empty, 0, sizeof empty);
        empty.JoinerMode = p.JoinerMode;
        empty.JoinerPortMinorNumber = p.JoinerPortMinorNumber;
        empty.joiner_flags = p.joiner_flags;
        p = empty;
        return true;
    }
    // An unmapped port may carry no time-out (an empty port read from an older file).
    const bool timeout_ok = within(timeout, 500, 20000) || (flag == 0 && timeout == 0);
    if (!within(com, 1, max_com) || !within(fifo, 0, 1) || !within(flush, 0, 1) || !within(tx, 0, 1) ||
        !within(baud, 0, COM_BAUD_COUNT - 1) || !within(parity, 0, 4) || !within(data, 0, 3) || !within(stop, 0, 2) ||
        !within(flow, 0, 2) || !timeout_ok)
        return false;
    p.PortFlag = flag != 0 ? 1 : 0;
    // Index is COM number minus one: COM5 is stored as index 4.
    p.com_index = uint16_t(com - 1);
    p.FIFO = uint8_t(fifo);
    p.FastFlush = uint8_t(flush);
    p.TransmissionMode = uint8_t(tx);
    p.baud = int32_t(baud);
    p.parity = int32_t(parity);
    p.data_bits = int32_t(data);
    p.stop_bits = int32_t(stop);
    p.flow = int32_t(flow);
    p.NetTimeOut = uint16_t(timeout);
    return true;
}

bool parse_grouping_status(const std::string& line, ComPortRecord& p)
{
    std::vector<long long> v;
    if (!decimal_fields(line, v) || v.size() != 3) return false;
    // The first value may be any number; only the other two are range-checked.
    if (!within(v[1], 0, 255) || !within(v[2], 0, JOIN_READ | JOIN_WRITE | JOIN_SIGNAL)) return false;
    // Any non-zero mode is membership, as the driver reads it.
    p.JoinerMode = v[0] != 0 ? 1 : 0;
    p.JoinerPortMinorNumber = int32_t(v[1]);
    p.joiner_flags = int32_t(v[2]);
    return true;
}

std::string export_com_settings(const std::vector<const _SVRCOMINFO*>& units)
{
    TCfgFile file("");
    file.WriteInteger(summary_section, total_key, int(units.size()));
    for (size_t i = 0; i < units.size(); ++i) {
        const _SVRCOMINFO& u = *units[i];
        // Sections and port keys are numbered from 1, as parse_com_settings reads them.
        const std::string section = server_section + std::to_string(i + 1);
        file.WriteHex(section, apid_key, com_apid(u));
        file.WriteHex(section, hwid_key, com_hwid(u));
        file.WriteIp(section, ip_key, u.identity.contact_ip);
        for (int j = 0; j < u.port_count && j < COM_UNIT_PORTS; ++j) {
            const ComPortRecord& p = u.ports[j];
            file.WriteString(section, port_key + std::to_string(j + 1), format_com_port_line(p));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d,%d,%d", int(p.JoinerMode), int(p.JoinerPortMinorNumber),
                          int(p.joiner_flags));
            file.WriteString(section, grouping_key + std::to_string(j + 1), buf);
        }
    }
    return file.Text();
}

ComSettingsFile parse_com_settings(const std::string& text, int max_com, bool groups_allowed)
{
    ComSettingsFile out;
    TCfgFile file("");
    file.SetText(text);
    out.has_summary = file.SectionExists(summary_section);
    if (!out.has_summary) return out;
    // A missing total reads 0 and gives no units, while has_summary stays true. A negative total
    // becomes 0 and a larger one becomes 512.
    int total = file.ReadInteger(summary_section, total_key, 0);
    if (total < 0) total = 0;
    if (total > kMaxUnits) total = kMaxUnits;
    for (int i = 1; i <= total; ++i) {
        const std::string section = server_section + std::to_string(i);
        // Missing values read as 0, which skips the section below.
        const uint32_t apid = file.ReadHex(section, apid_key, 0);
        const uint32_t hwid = file.ReadHex(section, hwid_key, 0);
        const uint32_t ip = file.ReadIp(section, ip_key, 0);
        // A text that is no address reads as all ones: no unit there either.
        if (apid == 0 || hwid == 0 || ip == 0 || ip == 0xFFFFFFFFu) continue;
        ImportedUnit unit;
        unit.record = std::make_unique<_SVRCOMINFO>();
        _SVRCOMINFO& u = *unit.record;
        std::memset(&u, 0, sizeof u);
        u.identity.APID = htonl(apid);
        u.identity.HWID = htons(uint16_t(hwid));
        u.identity.contact_ip = ip;
        // A unit is bad when its hwid does not fit 16 bits or its model is unknown. A bad unit
        // keeps port_count 0, so none of its ports are read.
        unit.bad = hwid > 0xFFFF || find_model(apid, uint16_t(hwid)) < 0;
        if (!unit.bad) u.port_count = int32_t(get_model_port_count(apid, uint16_t(hwid)));
        if (u.port_count > COM_UNIT_PORTS) u.port_count = COM_UNIT_PORTS;
        for (int j = 0; j < u.port_count; ++j) {
            ComPortRecord& p = u.ports[j];
            p.joiner_flags = JOIN_DEFAULT;
            // A missing or empty port line leaves the port zeroed with JOIN_DEFAULT, so it reads
            // as unmapped.
            const std::string line = file.ReadString(section, port_key + std::to_string(j + 1), "");
            if (!line.empty() && !parse_com_port_line(line, max_com, p)) unit.bad = true;
            if (file.ValueExists(section, grouping_key + std::to_string(j + 1)) &&
                !parse_grouping_status(file.ReadString(section, grouping_key + std::to_string(j + 1), ""), p))
                unit.bad = true;
            // Grouping is cleared only after parsing, so a malformed grouping line still marks the
            // unit bad.
            if (!groups_allowed) {
                p.JoinerMode = 0;
                p.JoinerPortMinorNumber = 0;
                p.joiner_flags = JOIN_DEFAULT;
            }
            // The store names a group by its COM number's byte, and COM256's is 0, "no group".
            if (p.JoinerMode && p.com_index == 255) unit.bad = true;
            // Cleared on every imported port.
            p.stored = 0;
        }
        // Bad units are kept so that the import can report them.
        out.units.push_back(std::move(unit));
    }
    return out;
}

ComImportResult import_com_units(TDsList& list, ComSettingsFile& file)
{
    ComImportResult r;
    for (ImportedUnit& unit : file.units) {
        if (unit.bad) {
            r.bad_values = true;
            continue;
        }
        const _SVRCOMINFO& u = *unit.record;
        // A unit mapped already is dropped for its address before its numbers are looked at:
        // importing a file again adds nothing and says only that.
        if (list.CanAddComServer(u.identity) == 1) {
            r.same_ip = true;
            continue;
        }
        int foreign = -1;
        // Only the first unit with a foreign number is recorded; conflict_port is that port plus
        // one, so 0 means none.
        for (int p = 0; p < u.port_count && foreign < 0; ++p)
            if (u.ports[p].PortFlag && list.IsComForeign(u.ports[p].com_index)) foreign = p;
        if (foreign >= 0) {
            if (!r.conflict_port) {
                r.conflict_ip = u.identity.contact_ip;
                r.conflict_port = foreign + 1;
            }
            continue;
        }
        // Success moves the record out of unit.record. Running out of numbers stops the import,
        // and later units are not tried.
        if (list.AddComServerRecord(unit.record) == 2) {
            r.no_numbers = true;
            break;
        }
        ++r.added;
    }
    return r;
}
