// Apply benchmark (run it with tools/netns-run.sh, not from ctest; it writes the registry and
// win.ini of the runner's throw-away Wine prefix):
//   com_apply_bench.exe [rounds]
// Applies units of two mapped ports each, from an empty store, through the joiner driver's
// test build (the bridge), and compares the time with a floor measured in the same run: the
// same registry values, win.ini lines and COM database updates written directly with the
// registry and profile calls. NT family at 32 and 256 ports; Windows 9x (the family switched
// in the process) at 32 and 256 ports, where the store also holds the device nodes and class
// keys of the mapped ports.
#include <bridge.h>
#include <com_apply.h>
#include <com_database.h>
#include <com_port_lines.h>
#include <com_seams.h>
#include <com_store.h>
#include <com_store_9x.h>

#include <ds_list.h>
#include <engine.h>
#include <shared_helpers.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

void set_binary(HKEY key, const char* name, const void* data, DWORD size)
{
    // The result of the write is not checked.
    RegSetValueExA(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

// Everything a round leaves behind goes; the COM database starts empty.
void clean()
{
    // Clears everything an apply or a floor round writes, so every timed run starts from the same
    // empty state: the driver's key, the 9x driver, device-node and class keys, the COM database,
    // the serial map and the Ports section of win.ini.
    delete_key_with_subkeys("SYSTEM\\CurrentControlSet\\Services\\Pelvin");
    delete_key_with_subkeys(w9x_driver_key);
    delete_key_with_subkeys(std::string(w9x_enum_root) + "\\ports");
    delete_key_with_subkeys(std::string(w9x_class_root) + "\\Ports");
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, comdb_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) ==
        ERROR_SUCCESS) {
        // 32 zero bytes give 256 bits, one per COM index, all free.
        const std::vector<uint8_t> zero(32, 0);
        set_binary(h, comdb_value, zero.data(), DWORD(zero.size()));
        RegCloseKey(h);
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm_key, 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
        // Only COM2 through COM256 are deleted. Any other value in the serial map stays.
        for (int n = 2; n <= 256; ++n) RegDeleteValueA(h, ("COM" + std::to_string(n)).c_str());
        RegCloseKey(h);
    }
    // The double zero is an empty list of keys, so the whole Ports section is replaced by an empty
    // one.
    WriteProfileSectionA("Ports", "\0");
}

// Makes ports / 2 units, each with two ports, so an odd count drops one port. For 32 ports: 16
// units. Unit 0 gets COM indexes 0 and 1, unit 1 gets 2 and 3, and so on. The third identity value
// differs per unit, starting at 0x0A4D0001.
std::vector<_SVRCOMINFO> make_units(int ports)
{
    std::vector<_SVRCOMINFO> units(size_t(ports / 2));
    for (size_t i = 0; i < units.size(); ++i) {
        _SVRCOMINFO& u = units[i];
        // The record is zeroed before filling, so fields not set here are zero in every unit.
        std::memset(&u, 0, sizeof u);
        set_com_identity(u, 0x80005201, 0x529A, 0x0A4D0000u + uint32_t(i) + 1);
        u.port_count = 2;
        for (int p = 0; p < 2; ++p) u.ports[p] = default_com_port(uint16_t(2 * i + size_t(p)));
    }
    return units;
}

// The product's apply run on a freshly loaded (empty) mapping with the units added.
double apply_once(const std::vector<_SVRCOMINFO>& units, bool* ok)
{
    clean();
    // The bridge restarts and its recorded requests are cleared, so each round sees only its own
    // requests.
    commap_bridge::restart();
    bridge_kernel::clear_requests();
    TDsList list(0);
    ComStoreTables tables;
    // After clean() the store is empty, so the mapping starts with no units.
    load_com_lists(list, tables);
    for (const _SVRCOMINFO& u : units) {
        auto record = std::make_unique<_SVRCOMINFO>(u);
        list.com_edited.push_back(std::move(record));
        // Each record stays owned by com_edited, and its rows get the record's index, the current
        // size minus one.
        list.AddComRows(*list.com_edited.back(), int(list.com_edited.size()) - 1);
    }
    // Only run_com_apply is timed. Loading and adding the units are left out.
    const double t0 = clock_ms();
    const ComApplyRun run = run_com_apply(list, tables);
    const double t = clock_ms() - t0;
    *ok = !run.duplicate && !run.failed && run.written == 1 && list.com_applied.size() == units.size();
    list.Shutdown();
    return t;
}

// The same values written directly: NT form.
double floor_nt_once(const std::vector<_SVRCOMINFO>& units)
{
    clean();
    std::vector<std::vector<StoreValue>> values;
    std::vector<std::pair<std::string, std::string>> lines;
    for (const _SVRCOMINFO& u : units) {
        values.push_back(nt_unit_values(u));
        for (int p = 0; p < u.port_count; ++p)
            lines.push_back({port_line_key(u.ports[p].com_index), format_port_line(u.ports[p])});
    }
    const double t0 = clock_ms();
    HKEY params;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, nt_parameters_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &params, nullptr);
    DWORD v = DWORD(units.size());
    RegSetValueExA(params, "Servers", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    v = 1;
    RegSetValueExA(params, "SessionRecovery", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    for (size_t k = 0; k < values.size(); ++k) {
        HKEY key;
        // Unit keys are numbered from 1: Server1, Server2, and so on.
        RegCreateKeyExA(params, ("Server" + std::to_string(k + 1)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        for (const StoreValue& s : values[k])
            RegSetValueExA(key, s.name.c_str(), 0, s.type, s.data.data(), DWORD(s.data.size()));
        RegCloseKey(key);
    }
    // Ports is the count of win.ini lines, two per unit.
    v = DWORD(lines.size());
    RegSetValueExA(params, "Ports", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(params);
    for (const auto& l : lines) WriteProfileStringA("Ports", l.first.c_str(), l.second.c_str());
    HKEY db;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, comdb_key, 0, KEY_ALL_ACCESS, &db);
    for (const _SVRCOMINFO& u : units)
        for (int p = 0; p < u.port_count; ++p) {
            uint8_t bits[32];
            DWORD size = sizeof bits, type = 0;
            // The bitmap is read again for every port, a read-modify-write per port. size keeps
            // the length read back for the write.
            RegQueryValueExA(db, comdb_value, nullptr, &type, bits, &size);
            // For COM index 10: byte 10 / 8 = 1 gets bit 10 % 8 = 2, mask 0x04.
            bits[u.ports[p].com_index / 8] |= uint8_t(1u << (u.ports[p].com_index % 8));
            set_binary(db, comdb_value, bits, size);
        }
    RegCloseKey(db);
    return clock_ms() - t0;
}

void set_values(HKEY key, const std::vector<StoreValue>& values)
{
    for (const StoreValue& s : values) RegSetValueExA(key, s.name.c_str(), 0, s.type, s.data.data(), DWORD(s.data.size()));
}

// The REG_SZ data includes the terminating zero: "ports" is stored as 6 bytes.
StoreValue sz(const char* name, const std::string& text)
{
    StoreValue v{name, REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    v.data.push_back(0);
    return v;
}

// The same keys and values written directly: Windows 9x form, with the device and class
// numbers known beforehand.
double floor_9x_once(const std::vector<_SVRCOMINFO>& units)
{
    clean();
    const double t0 = clock_ms();
    HKEY params;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, w9x_parameters_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &params, nullptr);
    HKEY serialcomm;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, serialcomm_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &serialcomm, nullptr);
    // The device number runs on across all units, so each port's Port, device-node and class keys
    // get a name no other port has.
    int device = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        const _SVRCOMINFO& u = units[k];
        HKEY key;
        RegCreateKeyExA(params, ("Server" + std::to_string(k + 1)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        DWORD v = com_apid(u);
        RegSetValueExA(key, "APID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        v = com_hwid(u);
        RegSetValueExA(key, "HWID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        v = com_host_ip(u);
        RegSetValueExA(key, "IPAddress", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        for (int p = 0; p < u.port_count; ++p, ++device) {
            char number[8];
            // Four digits with leading zeros: device 7 gives "0007".
            std::snprintf(number, sizeof number, "%04d", device);
            const std::string com = "COM" + std::to_string(com_number(u.ports[p].com_index));
            HKEY port;
            RegCreateKeyExA(key, ("Port" + std::string(number)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &port,
                            nullptr);
            set_values(port, {sz("PortDriver", std::string("Ports\\") + number)});
            const ComPortRecord& r = u.ports[p];
            for (const auto& d : {std::make_pair("COM", com_number(r.com_index)), std::make_pair("PortFlag", uint32_t(r.PortFlag)),
                                  std::make_pair("Transmission", uint32_t(r.TransmissionMode)),
                                  std::make_pair("FIFO", uint32_t(r.FIFO)), std::make_pair("FastFlush", uint32_t(r.FastFlush)),
                                  std::make_pair("NetTimeOut", uint32_t(r.NetTimeOut))}) {
                DWORD x = d.second;
                RegSetValueExA(port, d.first, 0, REG_DWORD, reinterpret_cast<BYTE*>(&x), 4);
            }
            RegCloseKey(port);
            HKEY node;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(w9x_enum_root) + "\\ports\\" + number).c_str(), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &node, nullptr);
            const std::string desc = "Device Server (" + com + ")";
            const uint8_t zero4[4] = {}, caps[4] = {0x14, 0, 0, 0};
            set_values(node, {sz("Class", "ports"), sz("Driver", std::string("Ports\\") + number), sz("Mfg", "Kemu"),
                              sz("HardwareID", "IVPELVIN"), sz("ClassGUID", w9x_ports_class_guid)});
            set_binary(node, "ConfigFlags", zero4, 4);
            set_binary(node, "Capabilities", caps, 4);
            set_values(node, {sz("DeviceDesc", desc), sz("PortName", com), sz("FriendlyName", desc)});
            RegCloseKey(node);
            HKEY cls;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(w9x_class_root) + "\\Ports\\" + number).c_str(), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &cls, nullptr);
            const uint8_t sub = 1;
            set_values(cls, {sz("Enumerator", "serenum.vxd"), sz("ConfigDialog", "serialui.dll")});
            set_binary(cls, "DCB", w9x_default_dcb, sizeof w9x_default_dcb);
            set_values(cls, {sz("DevLoader", "*vcomm"), sz("DriverDesc", "Pelvin"), sz("InfPath", "IVPELVIN.INF"),
                             sz("InfSection", "Pelvin"), sz("PortDriver", "Pelvin.vxd")});
            set_binary(cls, "PortSubClass", &sub, 1);
            set_values(cls, {sz("MatchingDeviceId", "IVPELVIN"), sz("ProviderName", "")});
            RegCloseKey(cls);
            // The serial map value's name and data are both the COM name.
            set_values(serialcomm, {sz(com.c_str(), com)});
            WriteProfileStringA("Ports", port_line_key(r.com_index).c_str(), format_port_line(r).c_str());
        }
        RegCloseKey(key);
    }
    // The counts are written after the loop: Servers is the unit count, Ports the total number of
    // ports.
    DWORD v = DWORD(units.size());
    RegSetValueExA(params, "Servers", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    v = DWORD(device);
    RegSetValueExA(params, "Ports", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    v = 1;
    RegSetValueExA(params, "SessionRecovery", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(serialcomm);
    RegCloseKey(params);
    return clock_ms() - t0;
}

// Takes the vector by value so the sort leaves the caller's data alone. For an even count it picks
// the upper middle: with 4 times, index 2. An empty vector is never passed, since main keeps
// rounds at 1 or more.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Alternates an apply and a floor round, so slow spells of the machine affect both. The line shows
// the medians and their ratio, plus a note when any apply round failed its check.
bool row(const char* family, int ports, int rounds, const std::function<double(const std::vector<_SVRCOMINFO>&)>& floor)
{
    const std::vector<_SVRCOMINFO> units = make_units(ports);
    std::vector<double> applied, floors;
    bool all_ok = true;
    for (int r = 0; r < rounds; ++r) {
        bool ok = false;
        applied.push_back(apply_once(units, &ok));
        all_ok = all_ok && ok;
        floors.push_back(floor(units));
    }
    const double a = median(applied), f = median(floors);
    // The unit count is printed as ports / 2, matching make_units.
    std::printf("%-8s %5d ports %4d units   apply %9.1f ms   floor %9.1f ms   ratio %5.2f%s\n", family, ports,
                ports / 2, a, f, a / f, all_ok ? "" : "   (an apply failed)");
    return all_ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Three rounds by default. A non-numeric or zero argument becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Without the bridge no apply can run, so the run ends with 2 before anything is written.
    if (!commap_bridge::start()) {
        std::printf("the driver's test build did not start\n");
        return 2;
    }
    std::printf("median of %d rounds; apply = requests through the bridge, store, COM database, win.ini, reload\n",
                rounds);
    bool ok = true;
    // The OS family is switched in this process before each pair of rows, so apply takes the NT
    // store path, then the 9x path.
    set_os_kind(OS_NT5);
    // row() comes first in each expression, so every row runs even after an earlier failure.
    ok = row("NT", 32, rounds, floor_nt_once) && ok;
    ok = row("NT", 256, rounds, floor_nt_once) && ok;
    set_os_kind(OS_WIN9X);
    ok = row("Win9x", 32, rounds, floor_9x_once) && ok;
    ok = row("Win9x", 256, rounds, floor_9x_once) && ok;
    // The last clean() leaves the prefix's registry and win.ini empty.
    clean();
    // Problems the kernel layer recorded are printed, and any one of them makes the exit code 1.
    const std::vector<std::string> violations = commap_bridge::stop();
    for (const std::string& v : violations) std::printf("kernel layer: %s\n", v.c_str());
    return ok && violations.empty() ? 0 : 1;
}
