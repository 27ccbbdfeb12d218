// The NT form of the store: one key per unit with 16-entry value arrays.
#include "com_port_lines.h"
#include "com_seams.h"
#include "com_store.h"

#include <ds_list.h>
#include <model_table.h>
#include <tavrex/com_mapping.h>

#include <cstring>

namespace ns = tavrex::ntstore;

const char nt_parameters_key[] = "SYSTEM\\CurrentControlSet\\Services\\Pelvin\\Parameters";

const char* const nt_driver_only_values[3] = {ns::joiner_write_block_mode.a, ns::joiner_read_block_mode.a,
                                              ns::joiner_ignore_rxtx_clear.a};

namespace {

// Every array value holds kPorts entries, whatever the model's port count.
constexpr int kPorts = COM_UNIT_PORTS;
// Caps both the number of unit keys written and the Server numbers probed when reading.
constexpr int kMaxServers = int(ns::max_servers);

// Little-endian, as a REG_DWORD is stored.
StoreValue dword_value(const char* name, uint32_t v)
{
    return {name, REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}

// One byte per port, stored as REG_BINARY; each picked value is cut to 8 bits.
template <class Pick>
StoreValue byte_array(const char* name, const ComPortRecord (&ports)[kPorts], Pick pick)
{
    StoreValue v{name, REG_BINARY, std::vector<uint8_t>(kPorts)};
    for (int i = 0; i < kPorts; ++i) v.data[size_t(i)] = uint8_t(pick(ports[i]));
    return v;
}

// Four little-endian bytes per port: 16 ports give 64 bytes, and port 2's value sits at bytes 8 to
// 11.
template <class Pick>
StoreValue dword_array(const char* name, const ComPortRecord (&ports)[kPorts], Pick pick)
{
    StoreValue v{name, REG_BINARY, std::vector<uint8_t>(kPorts * 4)};
    for (int i = 0; i < kPorts; ++i) {
        const uint32_t x = uint32_t(pick(ports[i]));
        for (int b = 0; b < 4; ++b) v.data[size_t(i * 4 + b)] = uint8_t(x >> (8 * b));
    }
    return v;
}

// The top byte is widened to unsigned before the shift, so bit 31 is set without a signed shift.
// Example: the bytes 88 13 00 00 give 5000.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Requires the REG_DWORD type and exactly four bytes.
bool get_dword(const StoreLookup& get, const char* name, uint32_t* out)
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!get(name, &type, &data) || type != REG_DWORD || data.size() != 4) return false;
    *out = le32(data.data());
    return true;
}

// Checks the size only, not the value type.
bool get_array(const StoreLookup& get, const char* name, size_t size, std::vector<uint8_t>* data)
{
    DWORD type = 0;
    return get(name, &type, data) && data->size() == size;
}

}  // namespace

std::vector<StoreValue> nt_unit_values(const _SVRCOMINFO& u)
{
    // The records are copied into a zeroed array, so the entries at and beyond port_count are
    // written as zeros.
    ComPortRecord ports[kPorts];
    std::memset(ports, 0, sizeof ports);
    for (int p = 0; p < u.port_count && p < kPorts; ++p) ports[p] = u.ports[p];
    return {
        dword_value(ns::apid.a, com_apid(u)),
        dword_value(ns::hwid.a, com_hwid(u)),
        dword_value(ns::ip_address.a, com_host_ip(u)),
        byte_array(ns::port_flag.a, ports, [](const ComPortRecord& p) { return p.PortFlag; }),
        byte_array(ns::comno.a, ports, [](const ComPortRecord& p) { return com_store_byte(p.com_index); }),
        byte_array(ns::transmission_mode.a, ports, [](const ComPortRecord& p) { return p.TransmissionMode; }),
        byte_array(ns::fifo.a, ports, [](const ComPortRecord& p) { return p.FIFO; }),
        byte_array(ns::fast_flush.a, ports, [](const ComPortRecord& p) { return p.FastFlush; }),
        dword_array(ns::net_timeout.a, ports, [](const ComPortRecord& p) { return p.NetTimeOut; }),
        byte_array(ns::joiner_mode.a, ports, [](const ComPortRecord& p) { return p.JoinerMode; }),
        byte_array(ns::joiner_major.a, ports, [](const ComPortRecord& p) { return com_store_byte(p.com_index); }),
        dword_array(ns::joiner_minor.a, ports, [](const ComPortRecord& p) { return p.JoinerPortMinorNumber; }),
        byte_array(ns::joiner_signal_status.a, ports,
                   [](const ComPortRecord& p) { return (p.joiner_flags & JOIN_SIGNAL) ? 1 : 0; }),
        byte_array(ns::joiner_enable_read.a, ports,
                   [](const ComPortRecord& p) { return (p.joiner_flags & JOIN_READ) ? 1 : 0; }),
        byte_array(ns::joiner_enable_write.a, ports,
                   [](const ComPortRecord& p) { return (p.joiner_flags & JOIN_WRITE) ? 1 : 0; }),
    };
}

bool parse_nt_unit(const StoreLookup& get, _SVRCOMINFO& u, std::vector<uint16_t>* stored)
{
    uint32_t apid = 0, hwid = 0, ip = 0;
    // An HWID above 16 bits fails before it is narrowed.
    if (!get_dword(get, ns::apid.a, &apid) || !get_dword(get, ns::hwid.a, &hwid) || hwid > 0xFFFF) return false;
    if (find_model(apid, uint16_t(hwid)) < 0) return false;
    if (!get_dword(get, ns::ip_address.a, &ip)) return false;
    // The identity is set before the required arrays are checked, so a false return can leave the
    // record partly filled. read_servers_nt zeroes it again.
    set_com_identity(u, apid, uint16_t(hwid), ip);
    u.port_count = int32_t(get_model_port_count(apid, uint16_t(hwid)));
    if (u.port_count > kPorts) u.port_count = kPorts;
    const int n = u.port_count;

    std::vector<uint8_t> a;
    // PortFlag and the COM numbers are required; all values after the joiner defaults are
    // optional.
    if (!get_array(get, ns::port_flag.a, kPorts, &a)) return false;
    for (int p = 0; p < n; ++p) u.ports[p].PortFlag = a[size_t(p)] ? 1 : 0;
    if (!get_array(get, ns::comno.a, kPorts, &a)) return false;
    for (int p = 0; p < n; ++p) {
        u.ports[p].com_index = com_index_from_byte(a[size_t(p)]);
        u.ports[p].stored = 1;
        // COM indexes are collected as soon as they are read, so a unit that fails later still
        // reports them.
        if (u.ports[p].PortFlag && stored) stored->push_back(u.ports[p].com_index);
    }
    struct Bytes {
        const char* name;
        uint8_t ComPortRecord::*field;
    };
    // TransmissionMode, FIFO and FastFlush are required arrays too. Any one missing fails the
    // unit.
    for (const Bytes& b : {Bytes{ns::transmission_mode.a, &ComPortRecord::TransmissionMode},
                           Bytes{ns::fifo.a, &ComPortRecord::FIFO}, Bytes{ns::fast_flush.a, &ComPortRecord::FastFlush}}) {
        if (!get_array(get, b.name, kPorts, &a)) return false;
        for (int p = 0; p < n; ++p) u.ports[p].*b.field = a[size_t(p)];
    }
    // The grouping fields are reset first, so a missing optional array leaves these defaults.
    for (int p = 0; p < n; ++p) {
        u.ports[p].JoinerMode = 0;
        u.ports[p].JoinerPortMinorNumber = 0;
        u.ports[p].joiner_flags = JOIN_DEFAULT;
    }
    // The driver takes any non-zero JoinerMode byte as membership; so does this reader.
    if (get_array(get, ns::joiner_mode.a, kPorts, &a))
        for (int p = 0; p < n; ++p) u.ports[p].JoinerMode = a[size_t(p)] ? 1 : 0;
    // For grouped ports the joiner major byte replaces the COM index read above.
    if (get_array(get, ns::joiner_major.a, kPorts, &a))
        for (int p = 0; p < n; ++p)
            if (u.ports[p].JoinerMode) u.ports[p].com_index = com_index_from_byte(a[size_t(p)]);
    // The minor number is kept only for grouped ports and is 0 for the rest.
    if (get_array(get, ns::joiner_minor.a, kPorts * 4, &a))
        for (int p = 0; p < n; ++p)
            u.ports[p].JoinerPortMinorNumber = u.ports[p].JoinerMode ? int32_t(le32(&a[size_t(p) * 4])) : 0;
    const struct {
        const char* name;
        int32_t flag;
    } flags[] = {{ns::joiner_signal_status.a, JOIN_SIGNAL}, {ns::joiner_enable_read.a, JOIN_READ},
                 {ns::joiner_enable_write.a, JOIN_WRITE}};
    // For each flag array present, a byte of exactly 1 sets the flag and any other byte clears it.
    // An absent array keeps the JOIN_DEFAULT bits.
    for (const auto& f : flags)
        if (get_array(get, f.name, kPorts, &a))
            for (int p = 0; p < n; ++p)
                u.ports[p].joiner_flags = a[size_t(p)] == 1 ? (u.ports[p].joiner_flags | f.flag)
                                                            : (u.ports[p].joiner_flags & ~f.flag);
    // All or nothing: without the array every port gets 5000. A stored value is cut to 16 bits, so
    // 70000 reads as 4464.
    const bool timeouts = get_array(get, ns::net_timeout.a, kPorts * 4, &a);
    for (int p = 0; p < n; ++p) u.ports[p].NetTimeOut = timeouts ? uint16_t(le32(&a[size_t(p) * 4])) : 5000;
    return true;
}

// ---- the registry edge ---------------------------------------------------------------------------

namespace {

std::string unit_key_path(int k) { return std::string(nt_parameters_key) + "\\Server" + std::to_string(k); }

// Whether the open unit key holds a different unit than `u` (a key with no identity counts as
// a different one).
bool holds_other_unit(const ComRegKey& key, const _SVRCOMINFO& u)
{
    uint32_t apid = 0, hwid = 0, ip = 0;
    if (key.QueryDword(ns::apid.a, &apid) != ERROR_SUCCESS || key.QueryDword(ns::hwid.a, &hwid) != ERROR_SUCCESS ||
        key.QueryDword(ns::ip_address.a, &ip) != ERROR_SUCCESS)
        return true;
    return apid != com_apid(u) || hwid != com_hwid(u) || ip != com_host_ip(u);
}

}  // namespace

int write_servers_nt(const _SVRCOMINFO* table, int count)
{
    // The count is clamped to 0 to kMaxServers before anything is written.
    if (count > kMaxServers) count = kMaxServers;
    if (count < 0) count = 0;
    ComRegKey params;
    if (params.Create(nt_parameters_key) != ERROR_SUCCESS) return 0;
    // ok records each failure, but the write goes on with the remaining keys.
    bool ok = params.SetDword(ns::servers.a, uint32_t(count)) == ERROR_SUCCESS;
    uint32_t recovery = 0;
    // SessionRecovery is written as 1 only when it is missing; an existing value is left.
    if (params.QueryDword(ns::session_recovery.a, &recovery) != ERROR_SUCCESS) params.SetDword(ns::session_recovery.a, 1);
    // The unit keys beyond the count that exist now (a name the probe of "Server%d" would open).
    std::vector<int> beyond;
    std::string name;
    for (DWORD i = 0; params.SubKey(i, &name) == ERROR_SUCCESS; ++i) {
        // Accepts "Server" in any case followed by one to three digits without a leading zero.
        if (name.size() < 7 || name.size() > 9 || _strnicmp(name.c_str(), "Server", 6) != 0 || name[6] == '0') continue;
        int k = 0;
        // A non-digit sets k to -1, which ends the scan and fails the test below.
        for (size_t c = 6; c < name.size() && k >= 0; ++c) k = name[c] >= '0' && name[c] <= '9' ? k * 10 + (name[c] - '0') : -1;
        // Keys are collected first and deleted after the walk, because deleting during enumeration
        // would shift the indexes.
        if (k > count && k <= kMaxServers) beyond.push_back(k);
    }
    // Unit keys above kMaxServers are left alone.
    for (int k : beyond) delete_key_with_subkeys(unit_key_path(k));
    uint32_t enabled = 0;
    for (int k = 1; k <= count; ++k) {
        const std::string path = unit_key_path(k);
        ComRegKey key;
        // An existing key is overwritten in place, not recreated, so the driver's own values stay
        // while the key keeps the same unit.
        const bool existed = key.Open(path, KEY_ALL_ACCESS) == ERROR_SUCCESS;
        const _SVRCOMINFO& u = table[k - 1];
        // When key k now holds another unit, the driver-only values are dropped so the new unit
        // does not inherit them.
        if (existed && holds_other_unit(key, u)) {
            for (const char* driver_value : nt_driver_only_values) key.DeleteValue(driver_value);
        }
        if (existed || key.Create(path) == ERROR_SUCCESS) {
            for (const StoreValue& v : nt_unit_values(u))
                if (key.Set(v.name, v.type, v.data) != ERROR_SUCCESS) ok = false;
            key.Close();
        } else {
            ok = false;
        }
        // Line settings are written for enabled ports even when the unit key write failed.
        for (int p = 0; p < u.port_count && p < kPorts; ++p) {
            if (!u.ports[p].PortFlag) continue;
            // Ports counts enabled ports only.
            ++enabled;
            write_port_line_settings(u, p);
        }
    }
    if (params.SetDword(ns::ports.a, enabled) != ERROR_SUCCESS) ok = false;
    return ok ? 1 : 0;
}

int read_servers_nt(_SVRCOMINFO* table, int capacity, TDsList* marks)
{
    ComRegKey params;
    // -1 only when the parameters key does not open. A missing Servers value reads as 0 units.
    if (params.Open(nt_parameters_key, KEY_READ) != ERROR_SUCCESS) return -1;
    uint32_t servers = 0;
    if (params.QueryDword(ns::servers.a, &servers) != ERROR_SUCCESS) servers = 0;
    params.Close();
    const int limit = int(servers < uint32_t(capacity) ? servers : uint32_t(capacity < 0 ? 0 : capacity));
    int read = 0;
    // Probes Server1 upward by number, so gaps are stepped over. Stops at the limit or at
    // kMaxServers.
    for (int k = 1; k <= kMaxServers && read < limit; ++k) {
        ComRegKey key;
        if (key.Open(unit_key_path(k), KEY_READ) != ERROR_SUCCESS) continue;
        // Parsing fills table[read] in place. A failed parse zeroes the record, and the next key
        // reuses the slot.
        _SVRCOMINFO& u = table[read];
        std::memset(&u, 0, sizeof u);
        std::vector<uint16_t> stored;
        const bool ok = parse_nt_unit(
            [&key](const char* name, DWORD* type, std::vector<uint8_t>* data) {
                return key.Query(name, type, data) == ERROR_SUCCESS;
            },
            u, &stored);
        key.Close();
        // COM numbers are marked even when the parse then fails.
        if (marks)
            for (uint16_t i : stored) marks->MarkComStored(i);
        if (!ok) {
            std::memset(&u, 0, sizeof u);
            continue;
        }
        // Line settings are read only for units that parsed.
        for (int p = 0; p < u.port_count; ++p) read_port_line_settings(u, p);
        ++read;
    }
    return read;
}
