// The Windows 9x form of the store and the port refresh.
#include "com_database.h"
#include "com_port_lines.h"
#include "com_seams.h"
#include "com_store.h"
#include "com_store_9x.h"

#include <ds_list.h>
#include <model_table.h>

#include <cstdio>
#include <cstring>

const char w9x_parameters_key[] = "SoftWare\\Kemu\\Pelvin\\Parameters";
const char w9x_driver_key[] = "SoftWare\\Kemu\\Pelvin";
const char w9x_enum_root[] = "Enum\\Root";
const char w9x_class_root[] = "System\\CurrentControlSet\\Services\\Class";
const char w9x_ports_class_guid[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";
// The first 26 bytes of a DCB: length 28, 9600 baud, flags 0x3311, limits 10 and 10, 8 data
// bits, no parity, one stop bit, XON 0x11, XOFF 0x13.
const unsigned char w9x_default_dcb[26] = {0x1C, 0x00, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x11, 0x33, 0x00, 0x00, 0x00,
                                           0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x11, 0x13, 0x00, 0x00, 0x00};
const char thovak_library[] = "Thovak32.dll";

namespace {

// Unit keys are named Server1 to Server512. The server_numbers table has kMaxServers + 1 slots so
// that number n indexes slot n directly; slot 0 is never used.
constexpr int kMaxServers = 512;
// Device nodes and class keys are both numbered 0 to 1023 and named with four digits by number4.
constexpr int kNumbers = 1024;  // device and class numbers

// Zero-pads to four digits: 3 gives "0003". Node, class and port key names all take this form, and
// number_of reads it back with four_digits set.
std::string number4(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return buf;
}
// name is a unit subkey name such as "Server3".
std::string unit_key_path(const std::string& name) { return std::string(w9x_parameters_key) + "\\" + name; }
// Unit "Server3", port 0 gives the parameters key followed by \Server3\Port0000.
std::string port_key_path(const std::string& unit_key, int port)
{
    return unit_key_path(unit_key) + "\\Port" + number4(port);
}
// Registry key names are case-insensitive. So the link "Ports\0003" that delete_port_devices joins
// to the enum root opens the node created here under "ports\0003".
std::string node_path(int device) { return std::string(w9x_enum_root) + "\\ports\\" + number4(device); }
std::string class_path(int number) { return std::string(w9x_class_root) + "\\Ports\\" + number4(number); }
// "Ports\0003": a device node below Enum\Root, or a class key below the class root.
std::string link_text(int number) { return "Ports\\" + number4(number); }

// Any failure to open the key for reading counts as the key being absent.
bool key_exists(const std::string& path)
{
    ComRegKey k;
    return k.Open(path, KEY_READ) == ERROR_SUCCESS;
}

// The numbers taken below a key, read once at the start of a store write and kept up to date
// by the write itself, so that finding the lowest free number is no registry walk of its own.
// Outside a write every search asks the registry.
struct TakenNumbers {
    // Indexed by number; true means a key of that number exists below the parent.
    std::vector<bool> taken;
    bool loaded = false;
};
// Shared by free_number, add_server_9x and every note call. They are loaded only while a
// NumberScope is alive.
TakenNumbers device_numbers, class_numbers, server_numbers;

// The number a subkey name gives: `prefix` (any case) and exactly four digits, or (for unit
// keys) a decimal number without leading zeros; -1 for any other name.
int number_of(const std::string& name, const char* prefix, bool four_digits)
{
    // Example: "Server12" with prefix "Server" and four_digits false gives 12. "0003" with prefix
    // "" and four_digits true gives 3. "Server012", "Server0" and a bare "Server" give -1.
    const size_t n = std::strlen(prefix);
    // Allows one to four characters after the prefix, so v is at most 9999 and cannot overflow.
    if (name.size() <= n || name.size() > n + 4) return -1;
    for (size_t i = 0; i < n; ++i)
        if ((name[i] | 0x20) != (prefix[i] | 0x20)) return -1;
    // Four-digit names must have exactly four characters after the prefix. Other names are
    // rejected when they start with '0'.
    if (four_digits ? name.size() != n + 4 : name[n] == '0') return -1;
    int v = 0;
    for (size_t i = n; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

// loaded is set before the parent is opened. If the parent is missing, an all-free table is still
// used, and no registry probes happen later.
void load_taken(TakenNumbers& t, const std::string& parent, const char* prefix, bool four_digits, int size)
{
    t.taken.assign(size_t(size), false);
    t.loaded = true;
    ComRegKey key;
    if (key.Open(parent, KEY_READ) != ERROR_SUCCESS) return;
    std::string name;
    for (DWORD i = 0; key.SubKey(i, &name) == ERROR_SUCCESS; ++i) {
        const int v = number_of(name, prefix, four_digits);
        // Numbers outside the table are ignored, for example Server600 when size is 513.
        if (v >= 0 && v < size) t.taken[size_t(v)] = true;
    }
}

// Does nothing outside a NumberScope, when the registry is the only record. Out-of-range numbers,
// including the -1 from link_number, are ignored.
void note(TakenNumbers& t, int number, bool taken)
{
    if (t.loaded && number >= 0 && size_t(number) < t.taken.size()) t.taken[size_t(number)] = taken;
}

// The number a link "Ports\0003" names, or -1.
int link_number(const std::string& link)
{
    // Takes the text after the last backslash: "Ports\0003" gives "0003", then 3. A link without a
    // backslash gives -1.
    const size_t cut = link.rfind('\\');
    return cut == std::string::npos ? -1 : number_of(link.substr(cut + 1), "", true);
}

// The lowest number whose key does not exist, or -1 when all 1024 do.
int free_number(const char* root)
{
    // The roots are compared by pointer, so the caller must pass the w9x_enum_root array itself.
    // Any other root uses the class table.
    TakenNumbers& t = root == w9x_enum_root ? device_numbers : class_numbers;
    if (t.loaded) {
        for (int n = 0; n < kNumbers; ++n)
            if (!t.taken[size_t(n)]) return n;
        return -1;
    }
    // Without a loaded table, this probes up to 1024 keys one by one, stopping at the first
    // missing one.
    const std::string base = std::string(root) + "\\Ports\\";
    for (int n = 0; n < kNumbers; ++n)
        if (!key_exists(base + number4(n))) return n;
    return -1;
}

// Holds the numbers of the three kinds for the length of one store write.
class NumberScope {
public:
    // Loads all three tables once per store write. A missing parent leaves that table all free.
    NumberScope()
    {
        load_taken(device_numbers, std::string(w9x_enum_root) + "\\ports", "", true, kNumbers);
        load_taken(class_numbers, std::string(w9x_class_root) + "\\Ports", "", true, kNumbers);
        load_taken(server_numbers, w9x_parameters_key, "Server", false, kMaxServers + 1);
    }
    // Resets every table to unloaded, so calls outside a write go back to asking the registry.
    ~NumberScope()
    {
        for (TakenNumbers* t : {&device_numbers, &class_numbers, &server_numbers}) *t = TakenNumbers{};
    }
    // Copying is deleted because only one scope may load and reset the shared tables.
    NumberScope(const NumberScope&) = delete;
    NumberScope& operator=(const NumberScope&) = delete;
};

// REG_SZ data carries its terminating NUL, so "COM3" becomes five bytes.
StoreValue sz(const char* name, const std::string& text)
{
    StoreValue v{name, REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    v.data.push_back(0);
    return v;
}
// Little-endian, as a REG_DWORD is stored: 0x12345678 gives the bytes 78 56 34 12.
StoreValue dword(const char* name, uint32_t x)
{
    return {name, REG_DWORD, {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}};
}
StoreValue binary(const char* name, std::vector<uint8_t> data) { return {name, REG_BINARY, std::move(data)}; }

// Writes values in order; the first failure ends the key.
bool write_values(const ComRegKey& key, const std::vector<StoreValue>& values)
{
    for (const StoreValue& v : values)
        if (key.Set(v.name, v.type, v.data) != ERROR_SUCCESS) return false;
    return true;
}

}  // namespace

// ---- value lists --------------------------------------------------------------------------------

std::vector<StoreValue> w9x_node_values(int class_number)
{
    // The Driver value links the node to its class key "Ports\NNNN" below the class root.
    // delete_port_devices reads it back to find that key.
    return {sz("Class", "ports"),           sz("Driver", link_text(class_number)),
            sz("Mfg", "Kemu"),              sz("HardwareID", "IVPELVIN"),
            sz("ClassGUID", w9x_ports_class_guid), binary("ConfigFlags", {0, 0, 0, 0}),
            binary("Capabilities", {0x14, 0, 0, 0})};
}

// Both names carry com_number(com_index). The description and friendly name are the same text.
std::vector<StoreValue> w9x_node_names(uint16_t com_index)
{
    const std::string com = "COM" + std::to_string(com_number(com_index));
    const std::string desc = "Device Server (" + com + ")";
    return {sz("DeviceDesc", desc), sz("PortName", com), sz("FriendlyName", desc)};
}

std::vector<StoreValue> w9x_class_values()
{
    return {sz("Enumerator", "serenum.vxd"),
            sz("ConfigDialog", "serialui.dll"),
            binary("DCB", std::vector<uint8_t>(w9x_default_dcb, w9x_default_dcb + sizeof w9x_default_dcb)),
            sz("DevLoader", "*vcomm"),
            sz("DriverDesc", "Pelvin"),
            sz("InfPath", "IVPELVIN.INF"),
            sz("InfSection", "Pelvin"),
            sz("PortDriver", "Pelvin.vxd"),
            binary("PortSubClass", {1}),
            sz("MatchingDeviceId", "IVPELVIN"),
            sz("ProviderName", "")};
}

// COM holds com_number(com_index). read_ports_9x turns it back into an index with (COM + 255) &
// 0xFF.
std::vector<StoreValue> w9x_port_values(const ComPortRecord& p)
{
    return {dword("COM", com_number(p.com_index)), dword("PortFlag", p.PortFlag), dword("Transmission", p.TransmissionMode),
            dword("FIFO", p.FIFO),                 dword("FastFlush", p.FastFlush), dword("NetTimeOut", p.NetTimeOut)};
}

// ---- devices ------------------------------------------------------------------------------------

namespace {

// The device number is noted as taken only after its node was created, so a failed create leaves
// it free. Values are written best-effort.
void create_device_node_9x(int device, int class_number)
{
    ComRegKey node;
    if (node.Create(node_path(device)) != ERROR_SUCCESS) return;
    note(device_numbers, device, true);
    write_values(node, w9x_node_values(class_number));
}

// Same rule as for nodes: the class number is noted only once the key exists.
void create_class_key_9x(int class_number)
{
    ComRegKey key;
    if (key.Create(class_path(class_number)) != ERROR_SUCCESS) return;
    note(class_numbers, class_number, true);
    write_values(key, w9x_class_values());
}

// Opens an existing node only. A missing node is not created here, so its names stay unwritten.
void write_device_names_9x(const std::string& node, uint16_t com_index)
{
    ComRegKey key;
    if (key.Open(node, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    write_values(key, w9x_node_names(com_index));
}

// Gives a port the devices of a mapped port: the lowest free device and class numbers, its
// link, the node and the class key. False when either number range is used up.
bool create_port_devices(const ComRegKey& port_key)
{
    // Both numbers are picked before anything is written, so a used-up range leaves the port's old
    // link unchanged. The two numbers are independent: device 3 and class 7 give PortDriver
    // "Ports\0003" and a node Driver of "Ports\0007".
    const int device = free_number(w9x_enum_root);
    const int number = free_number(w9x_class_root);
    if (device < 0 || number < 0) return false;
    port_key.SetString("PortDriver", link_text(device));
    create_device_node_9x(device, number);
    create_class_key_9x(number);
    return true;
}

// Deletes the node a port links to and the class key the node names. Only a port that the
// store holds as mapped owns its node: a port created disabled took no number, so its link
// may name another port's node.
void delete_port_devices(const ComRegKey& port_key)
{
    uint32_t flag = 0;
    // PortFlag must read exactly 1. A missing flag, or any other value, leaves the devices alone.
    if (port_key.QueryDword("PortFlag", &flag) != ERROR_SUCCESS || flag != 1) return;
    std::string link, driver;
    if (port_key.QueryString("PortDriver", &link) != ERROR_SUCCESS) return;
    const std::string node = std::string(w9x_enum_root) + "\\" + link;
    {
        ComRegKey n;
        // The node handle is closed at the end of this block, before the node is deleted below.
        if (n.Open(node, KEY_READ) != ERROR_SUCCESS || n.QueryString("Driver", &driver) != ERROR_SUCCESS) return;
    }
    // The class key goes first, because only the node's Driver value records its number. Each
    // number is freed in the table only when its delete reported success.
    if (delete_key_with_subkeys(std::string(w9x_class_root) + "\\" + driver)) note(class_numbers, link_number(driver), false);
    if (delete_key_with_subkeys(node)) note(device_numbers, link_number(link), false);
}

// Devices for the port keys of a newly added unit. Every port key gets a PortDriver link, but the
// numbers are claimed only for enabled ports.
void create_port_devices_9x(const _SVRCOMINFO& u, const std::string& key_name)
{
    for (int p = 0; p < u.port_count; ++p) {
        const int device = free_number(w9x_enum_root);
        const int number = free_number(w9x_class_root);
        // When either range is used up, the remaining ports get no key here.
        // write_server_values_9x creates them later without a link.
        if (device < 0 || number < 0) return;
        ComRegKey port;
        // If the port key cannot be created, the port is skipped; its numbers were not claimed, so
        // the next port can take them.
        if (port.Create(port_key_path(key_name, p)) != ERROR_SUCCESS) continue;
        port.SetString("PortDriver", link_text(device));
        // A disabled port keeps the link but claims no number, so the next port may get the same
        // link.
        if (!u.ports[p].PortFlag) continue;
        create_device_node_9x(device, number);
        create_class_key_9x(number);
    }
}

// The halves of the device changes of a kept unit: ports that the new mapping disables lose
// their devices before anything is added, ports it enables get theirs afterwards.
void drop_disabled_port_devices_9x(const _SVRCOMINFO& u, const std::string& key_name)
{
    for (int p = 0; p < u.port_count; ++p) {
        ComRegKey port;
        uint32_t flag = 0;
        // Ports whose key or stored PortFlag is missing are left alone.
        if (port.Open(port_key_path(key_name, p), KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
        if (port.QueryDword("PortFlag", &flag) != ERROR_SUCCESS) continue;
        if (flag != 0 && !u.ports[p].PortFlag) delete_port_devices(port);
    }
}

// Runs before write_server_values_9x for the same reason: it reads the old stored flag. A port
// stored disabled gets fresh numbers, and its existing link is overwritten.
void add_enabled_port_devices_9x(const _SVRCOMINFO& u, const std::string& key_name)
{
    for (int p = 0; p < u.port_count; ++p) {
        ComRegKey port;
        uint32_t flag = 0;
        if (port.Open(port_key_path(key_name, p), KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
        if (port.QueryDword("PortFlag", &flag) != ERROR_SUCCESS) continue;
        if (flag == 0 && u.ports[p].PortFlag) create_port_devices(port);
    }
}

// same_com_unit decides identity. The first match wins.
const _SVRCOMINFO* find_unit(const _SVRCOMINFO* table, int count, const _SVRCOMINFO& u)
{
    for (int i = 0; i < count; ++i)
        if (same_com_unit(table[i], u)) return &table[i];
    return nullptr;
}

}  // namespace

// ---- units --------------------------------------------------------------------------------------

bool find_server_key_9x(const _SVRCOMINFO& u, std::string* name)
{
    // Walks the unit keys in registry enumeration order and returns the first one whose APID, HWID
    // (low 16 bits only) and IPAddress match. Keys missing any of the three are skipped, and ports
    // are not compared.
    ComRegKey params;
    if (params.Open(w9x_parameters_key, KEY_READ) != ERROR_SUCCESS) return false;
    std::string sub;
    for (DWORD i = 0; params.SubKey(i, &sub) == ERROR_SUCCESS; ++i) {
        ComRegKey key;
        uint32_t apid = 0, hwid = 0, ip = 0;
        if (key.Open(unit_key_path(sub), KEY_READ) != ERROR_SUCCESS) continue;
        if (key.QueryDword("APID", &apid) != ERROR_SUCCESS || key.QueryDword("HWID", &hwid) != ERROR_SUCCESS ||
            key.QueryDword("IPAddress", &ip) != ERROR_SUCCESS)
            continue;
        if (apid == com_apid(u) && (hwid & 0xFFFF) == com_hwid(u) && ip == com_host_ip(u)) {
            *name = sub;
            return true;
        }
    }
    return false;
}

// The port count comes from the model of the stored APID and HWID, read as 0 when the key or a
// value is missing, and is capped at COM_UNIT_PORTS. Port keys beyond that count are not visited
// here.
void remove_port_devices_9x(const std::string& key_name)
{
    ComRegKey key;
    uint32_t apid = 0, hwid = 0;
    if (key.Open(unit_key_path(key_name), KEY_READ) == ERROR_SUCCESS) {
        if (key.QueryDword("APID", &apid) != ERROR_SUCCESS) apid = 0;
        if (key.QueryDword("HWID", &hwid) != ERROR_SUCCESS) hwid = 0;
    }
    // Closed before the port subkeys below it are deleted.
    key.Close();
    const int ports = int(get_model_port_count(apid, uint16_t(hwid)));
    for (int p = 0; p < ports && p < COM_UNIT_PORTS; ++p) {
        const std::string path = port_key_path(key_name, p);
        {
            ComRegKey port;
            if (port.Open(path, KEY_READ) != ERROR_SUCCESS) continue;
            // The port key is closed at the end of this block, before its path is deleted.
            delete_port_devices(port);
        }
        delete_key_with_subkeys(path);
    }
}

// The identity values are written only if the unit key already opens. Port keys are created or
// opened.
void write_server_values_9x(const _SVRCOMINFO& u, const std::string& key_name)
{
    {
        ComRegKey key;
        if (key.Open(unit_key_path(key_name), KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            key.SetDword("APID", com_apid(u));
            key.SetDword("HWID", com_hwid(u));
            key.SetDword("IPAddress", com_host_ip(u));
        }
    }
    for (int p = 0; p < u.port_count; ++p) {
        ComRegKey port;
        if (port.Create(port_key_path(key_name, p)) != ERROR_SUCCESS) continue;
        write_values(port, w9x_port_values(u.ports[p]));
        // Port values, including the new PortFlag, are written first. Only enabled ports then get
        // their node names refreshed, through the link, to the current COM number, and get their
        // line settings written.
        if (!u.ports[p].PortFlag) continue;
        std::string link;
        if (port.QueryString("PortDriver", &link) == ERROR_SUCCESS)
            write_device_names_9x(std::string(w9x_enum_root) + "\\" + link, u.ports[p].com_index);
        write_port_line_settings(u, p);
    }
}

// Writes one value per port, disabled ports included. Both the name and the data are "COMn".
void serialcomm_add(const _SVRCOMINFO& u)
{
    ComRegKey key;
    if (key.Create(serialcomm_key) != ERROR_SUCCESS) return;
    for (int p = 0; p < u.port_count; ++p) {
        const std::string com = "COM" + std::to_string(com_number(u.ports[p].com_index));
        key.SetString(com, com);
    }
}

// Deletes by the record's COM numbers, so it must get the record as it was last written;
// write_servers_9x passes the old one.
void serialcomm_remove(const _SVRCOMINFO& u)
{
    ComRegKey key;
    if (key.Open(serialcomm_key, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    for (int p = 0; p < u.port_count; ++p) key.DeleteValue("COM" + std::to_string(com_number(u.ports[p].com_index)));
}

// Takes the lowest free ServerN from 1 upward. Returns 0 when the parameters key does not open or
// all 512 numbers are used.
int add_server_9x(const _SVRCOMINFO& u)
{
    ComRegKey params;
    if (params.Open(w9x_parameters_key, KEY_ALL_ACCESS) != ERROR_SUCCESS) return 0;
    std::string name;
    for (int n = 1; n <= kMaxServers && name.empty(); ++n) {
        const std::string candidate = "Server" + std::to_string(n);
        // Inside a store write the table is consulted; outside one, each candidate is probed in
        // the registry.
        if (server_numbers.loaded ? bool(server_numbers.taken[size_t(n)]) : key_exists(unit_key_path(candidate)))
            continue;
        ComRegKey created;
        // A number whose key cannot be made is passed over.
        note(server_numbers, n, true);
        if (created.Create(unit_key_path(candidate)) == ERROR_SUCCESS) name = candidate;
    }
    if (name.empty()) return 0;
    // Devices must come first. They write the PortDriver links, which write_server_values_9x reads
    // to name the nodes.
    create_port_devices_9x(u, name);
    write_server_values_9x(u, name);
    serialcomm_add(u);
    return 1;
}

// The devices go before the unit key, because they are found only through the port keys' links.
int remove_server_9x(const _SVRCOMINFO& u)
{
    std::string name;
    if (!find_server_key_9x(u, &name)) return 0;
    remove_port_devices_9x(name);
    // The Server number is freed in the table only when the key delete succeeded.
    if (delete_key_with_subkeys(unit_key_path(name))) note(server_numbers, number_of(name, "Server", false), false);
    serialcomm_remove(u);
    return 1;
}

// Negative counts are treated as empty tables.
int write_servers_9x(const _SVRCOMINFO* new_table, int new_count, const _SVRCOMINFO* old_table, int old_count)
{
    if (new_count < 0) new_count = 0;
    if (old_count < 0) old_count = 0;
    {
        ComRegKey params;
        // Created up front so unit keys can be made below it. The result is ignored; the create at
        // the end decides the return value.
        params.Create(w9x_parameters_key);
    }
    // One scope spans the whole write, so every number search sees the changes made so far.
    const NumberScope numbers;
    // Every removal runs before any addition: a SERIALCOMM value or a device number that a
    // removal frees may be the very one an addition takes.
    for (int i = 0; i < old_count; ++i)
        if (!find_unit(new_table, new_count, old_table[i])) remove_server_9x(old_table[i]);
    // Indexed like new_table. An entry stays empty for a new unit, or for a kept unit whose key
    // was not found.
    std::vector<std::string> kept_keys(static_cast<size_t>(new_count));
    for (int i = 0; i < new_count; ++i) {
        const _SVRCOMINFO* old = find_unit(old_table, old_count, new_table[i]);
        if (!old) continue;
        // A kept unit's SERIALCOMM values are removed under its old COM numbers and re-added at
        // the addition step under the new ones, so a renumbered port loses its old value.
        serialcomm_remove(*old);
        if (find_server_key_9x(new_table[i], &kept_keys[size_t(i)]))
            drop_disabled_port_devices_9x(new_table[i], kept_keys[size_t(i)]);
    }
    // Counts every port of every unit, disabled ones included: units of 4 and 8 ports give 12.
    uint32_t ports = 0;
    for (int i = 0; i < new_count; ++i) {
        const _SVRCOMINFO& u = new_table[i];
        ports += uint32_t(u.port_count);
        if (!find_unit(old_table, old_count, u)) {
            // The result is ignored; a unit that finds no free Server number is simply not stored.
            add_server_9x(u);
            continue;
        }
        serialcomm_add(u);
        const std::string& key = kept_keys[size_t(i)];
        // A kept unit whose key was not found gets its SERIALCOMM values but no key or devices.
        if (key.empty()) continue;
        add_enabled_port_devices_9x(u, key);
        write_server_values_9x(u, key);
    }
    ComRegKey params;
    if (params.Create(w9x_parameters_key) != ERROR_SUCCESS) return -1;
    params.SetDword("Servers", uint32_t(new_count));
    params.SetDword("Ports", ports);
    // An existing SessionRecovery value is kept; a missing one becomes 1. The function returns 1
    // whatever failed before.
    uint32_t recovery = 1;
    if (params.QueryDword("SessionRecovery", &recovery) != ERROR_SUCCESS) recovery = 1;
    params.SetDword("SessionRecovery", recovery);
    return 1;
}

// ---- reading ------------------------------------------------------------------------------------

namespace {

// The caller has zeroed the record, so ports after the first missing port key stay zeroed.
void read_ports_9x(_SVRCOMINFO& u, const std::string& key_name, TDsList* marks)
{
    for (int p = 0; p < u.port_count; ++p) {
        ComRegKey key;
        if (key.Open(port_key_path(key_name, p), KEY_READ) != ERROR_SUCCESS) return;
        ComPortRecord& port = u.ports[p];
        uint32_t flag = 0, com = 0, tx = 0, fifo = 0, flush = 0, timeout = 0;
        if (key.QueryDword("PortFlag", &flag) != ERROR_SUCCESS || key.QueryDword("COM", &com) != ERROR_SUCCESS ||
            key.QueryDword("Transmission", &tx) != ERROR_SUCCESS || key.QueryDword("FIFO", &fifo) != ERROR_SUCCESS ||
            key.QueryDword("FastFlush", &flush) != ERROR_SUCCESS) {
            // A port key without its values stays an empty, unmapped port.
            std::memset(&port, 0, sizeof port);
            continue;
        }
        port.PortFlag = flag ? 1 : 0;
        // Example: a stored COM of 3 gives index 2, 1 gives 0, and 256 gives 255.
        port.com_index = uint16_t((com + 255) & 0xFF);
        port.stored = 1;
        // Only enabled ports mark their COM numbers.
        if (port.PortFlag && marks) marks->MarkComStored(port.com_index);
        port.TransmissionMode = uint8_t(tx);
        port.FIFO = uint8_t(fifo);
        port.FastFlush = uint8_t(flush);
        // A missing NetTimeOut reads as 5000. A stored value is cut to 16 bits.
        port.NetTimeOut = key.QueryDword("NetTimeOut", &timeout) == ERROR_SUCCESS ? uint16_t(timeout) : 5000;
        // This form stores no grouping values, so every port gets the default grouping flags.
        port.joiner_flags = JOIN_DEFAULT;
        key.Close();
        read_port_line_settings(u, p);
    }
}

}  // namespace

// Returns 0 when the parameters key does not open, where the NT reader returns -1.
int read_servers_9x(_SVRCOMINFO* table, int capacity, TDsList* marks)
{
    ComRegKey params;
    if (params.Open(w9x_parameters_key, KEY_READ) != ERROR_SUCCESS) return 0;
    uint32_t servers = 0;
    if (params.QueryDword("Servers", &servers) != ERROR_SUCCESS) servers = 0;
    // Reads at most min(Servers, capacity) units. A negative capacity gives 0, and a missing
    // Servers value reads nothing.
    const int limit = int(servers < uint32_t(capacity) ? servers : uint32_t(capacity < 0 ? 0 : capacity));
    int read = 0;
    std::string sub;
    // Subkeys are walked in enumeration order. The walk stops once the limit is reached, even if
    // more unit keys exist.
    for (DWORD i = 0; read < limit && params.SubKey(i, &sub) == ERROR_SUCCESS; ++i) {
        ComRegKey key;
        if (key.Open(unit_key_path(sub), KEY_READ) != ERROR_SUCCESS) continue;
        uint32_t apid = 0, hwid = 0, ip = 0;
        if (key.QueryDword("APID", &apid) != ERROR_SUCCESS || key.QueryDword("HWID", &hwid) != ERROR_SUCCESS ||
            key.QueryDword("IPAddress", &ip) != ERROR_SUCCESS || hwid > 0xFFFF)
            continue;
        const uint32_t ports = get_model_port_count(apid, uint16_t(hwid));
        // Unknown models and models with no ports are skipped without taking a table slot.
        if (find_model(apid, uint16_t(hwid)) < 0 || ports == 0) continue;
        key.Close();
        _SVRCOMINFO& u = table[read];
        std::memset(&u, 0, sizeof u);
        set_com_identity(u, apid, uint16_t(hwid), ip);
        // Ports above COM_UNIT_PORTS are not read.
        u.port_count = int32_t(ports < uint32_t(COM_UNIT_PORTS) ? ports : uint32_t(COM_UNIT_PORTS));
        read_ports_9x(u, sub, marks);
        ++read;
    }
    return read;
}

// ---- "/remove" and the refresh ---------------------------------------------------------------------

void remove_all_mappings_9x()
{
    ComRegKey params;
    // Returns at once when the parameters key does not open; the driver tree is then left as it
    // is.
    if (params.Open(w9x_parameters_key, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    // A subkey that cannot be deleted is stepped over, so the walk ends after each subkey has
    // been tried once.
    DWORD skipped = 0;
    std::string sub;
    // A successful delete moves the next subkey into the same index, so the index grows only past
    // keys that stayed.
    while (params.SubKey(skipped, &sub) == ERROR_SUCCESS) {
        remove_port_devices_9x(sub);
        if (!delete_key_with_subkeys(unit_key_path(sub))) ++skipped;
    }
    params.Close();
    // The driver key holds the parameters key, so this removes whatever stayed above as well.
    delete_key_with_subkeys(w9x_driver_key);
}

bool refresh_ports_9x()
{
    // Loaded and freed on every call through com_library.
    HMODULE library = com_library.load(thovak_library);
    if (!library) return false;
    using FreshPortFn = DWORD(WINAPI*)();
    auto fresh = reinterpret_cast<FreshPortFn>(reinterpret_cast<void*>(com_library.find(library, "FreshPort")));
    // FreshPort is called with no arguments, and its return value is ignored.
    if (fresh) fresh();
    com_library.free(library);
    return fresh != nullptr;
}
