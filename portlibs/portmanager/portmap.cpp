/*
 * Builds the table from local COM numbers to a unit's address and TCP ports by reading the
 * registry layouts that match the running Windows family. build_port_map calls the readers in a
 * fixed order, and each reader adds entries through PortMap::add until the map is full, so earlier
 * layouts fill the map first. Key wraps one open registry key and accepts a value only when its
 * type and size match. Addresses are byte-swapped from the registry's number, and find_com returns
 * the first entry with the COM number asked for.
 */
#include "portmap.h"

#include <cstdio>
#include <cwchar>

#include "model_table.h"

namespace portmanager {

namespace {

// An open registry key, closed on scope exit.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY k) : key_(k) {}
  // A key that fails to open is left null, so operator bool is false and callers skip it.
  Key(HKEY parent, const wchar_t* path) {
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  // Only a REG_DWORD of exactly 4 bytes is accepted.
  bool dword(const wchar_t* name, uint32_t* out) const {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_DWORD || size != sizeof value) return false;
    *out = value;
    return true;
  }
  bool has(const wchar_t* name) const {
    // Checks only that the value exists, whatever its type.
    return RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // A binary value of exactly n bytes.
  bool binary(const wchar_t* name, uint8_t* out, DWORD n) const {
    DWORD type = 0, size = n;
    if (RegQueryValueExW(key_, name, nullptr, &type, out, &size) != ERROR_SUCCESS) return false;
    return type == REG_BINARY && size == n;
  }
  // A text value of at most max_bytes bytes (terminator included).
  bool text(const wchar_t* name, std::wstring* out, DWORD max_bytes) const {
    wchar_t buf[64] = {};
    // The size is capped at 63 wide characters, so buf's last character stays 0; for example,
    // max_bytes 20 reads at most 10 characters.
    DWORD type = 0, size = max_bytes < sizeof buf ? max_bytes : sizeof buf - sizeof(wchar_t);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_SZ) return false;
    // Cuts at the first NUL within the returned bytes, so the string never includes its
    // terminator.
    out->assign(buf, wcsnlen(buf, size / sizeof(wchar_t)));
    return true;
  }
  // The name of subkey i in enumeration order; false past the last.
  bool subkey(DWORD i, std::wstring* name) const {
    wchar_t buf[256];
    DWORD len = 256;
    // A name longer than the buffer fails like the end of the list, which ends the caller's loop.
    if (RegEnumKeyExW(key_, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
    name->assign(buf, len);
    return true;
  }

 private:
  HKEY key_ = nullptr;
};

// The registry holds the address as a number; the map keeps network byte order.
uint32_t address_of(uint32_t value) {
  // Reverses the four bytes: 0x0A0B0C0D becomes 0x0D0C0B0A.
  return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}

std::wstring format(const wchar_t* fmt, const wchar_t* path, int k) {
  wchar_t buf[512];
  swprintf(buf, 512, fmt, path, k);
  return buf;
}

const wchar_t* const k9xDeviceTypeKeys[] = {
    L"Software\\IVRA\\Fendra\\Parameters", L"Software\\IVRA\\Ombri\\Parameters",
    L"Software\\IVRA\\Strelvan\\Parameters", L"Software\\IVRA\\Halvo\\Parameters"};
const wchar_t* const k9xApidKey = L"Software\\IVRA\\Kintro\\Parameters";
const wchar_t* const k9xPortsKey = L"Software\\IVRA\\Sarvel\\Parameters";
const wchar_t* const kNtServerKeys[] = {
    L"SYSTEM\\CurrentControlSet\\Services\\Halvo\\Parameters", L"SYSTEM\\CurrentControlSet\\Services\\Fendra\\Parameters",
    L"SYSTEM\\CurrentControlSet\\Services\\Ombri\\Parameters", L"SYSTEM\\CurrentControlSet\\Services\\Torwen\\Parameters"};
const wchar_t* const kNtApidKey = L"SYSTEM\\CurrentControlSet\\Services\\Kintro\\Parameters";
const wchar_t* const kNtPortsKey = L"SYSTEM\\CurrentControlSet\\Services\\Sarvel\\Parameters";
const wchar_t* const kMultiportClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{50906CB8-BA12-11D1-BF5D-0000F805F530}";
const wchar_t kPortHardwareId[] = L"ZEMTIK2Port";

// Per-unit keys of the Windows 9x layouts; false when a port subkey is missing, which
// ends the reader.
bool read_9x_unit(PortMap& map, const Key& unit, bool with_apid) {
  // A unit lacking its address or identities is skipped with true, so the remaining units are
  // still read.
  uint32_t ip, type, apid = 0;
  if (!unit.dword(L"IPAddress", &ip)) return true;
  if (with_apid) {
    if (!unit.dword(L"APID", &apid) || !unit.dword(L"HWID", &type)) return true;
  } else if (!unit.dword(L"DeviceType", &type)) {
    return true;
  }
  // The APID layout looks up both identities; the DeviceType layout uses only the low 16 bits of
  // the type, with APID 0.
  uint32_t n = with_apid ? model_port_count(apid, type) : model_port_count(0, type & 0xFFFF);
  for (uint32_t i = 0; i < n; ++i) {
    wchar_t name[16];
    // Port subkeys are numbered from 0: Port0000, Port0001 and so on.
    swprintf(name, 16, L"Port%04d", static_cast<int>(i));
    Key port(unit.get(), name);
    // A missing port subkey returns false, which ends reading for this layout and for the layouts
    // after it in the same reader.
    if (!port) return false;
    uint32_t flag = 0, com = 0;
    // Ports whose PortFlag is missing or 0, or that have no COM value, are skipped without ending
    // the loop.
    if (!port.dword(L"PortFlag", &flag) || flag == 0 || !port.dword(L"COM", &com)) continue;
    // Port i uses command port kFirstCommandPort + i and data port kFirstDataPort + i; a full map
    // returns false.
    if (!map.add({address_of(ip), kFirstCommandPort + i, kFirstDataPort + i, type, apid, com})) return false;
  }
  return true;
}

bool read_9x_units(PortMap& map, const wchar_t* path, bool with_apid) {
  Key params(HKEY_LOCAL_MACHINE, path);
  // Without a Servers value nothing is read; every subkey is then tried as a unit.
  if (!params || !params.has(L"Servers")) return true;
  std::wstring name;
  for (DWORD i = 0; params.subkey(i, &name); ++i) {
    Key unit(params.get(), name.c_str());
    if (unit && !read_9x_unit(map, unit, with_apid)) return false;
  }
  return true;
}

// A port key with explicit TCP ports (the per-port layouts and the Ports-class devices).
void read_port_key(PortMap& map, const Key& port) {
  // All four values are needed; entries from these keys carry type and APID 0.
  uint32_t ip, com, command, data;
  if (!port.dword(L"IPAddress", &ip) || !port.dword(L"COMNO", &com) || !port.dword(L"CommandPort", &command) ||
      !port.dword(L"DataPort", &data))
    return;
  map.add({address_of(ip), command, data, 0, 0, com});
}

void read_nt_servers(PortMap& map, const wchar_t* path, bool with_apid) {
  Key params(HKEY_LOCAL_MACHINE, path);
  uint32_t servers = 0;
  if (!params || !params.dword(L"Servers", &servers)) return;
  // Servers gives the count N, and Server1 to ServerN are opened under the same path; missing ones
  // are skipped.
  for (uint32_t k = 1; k <= servers && !map.full(); ++k) {
    Key server(HKEY_LOCAL_MACHINE, format(L"%ls\\Server%d", path, static_cast<int>(k)).c_str());
    if (!server) continue;
    uint32_t ip, type = 0, apid = 0;
    uint8_t flags[16], coms[16];
    // Both arrays must be exactly 16 bytes, one per port, so a COM number here fits in a byte.
    if (!server.dword(L"IPAddress", &ip) || !server.binary(L"PortFlag", flags, 16) || !server.binary(L"COMNO", coms, 16))
      continue;
    // Without APID, a DeviceType means APID 0; when it is missing, or in the APID layout, both
    // HWID and APID are required.
    if (!with_apid && server.dword(L"DeviceType", &type)) {
      apid = 0;
    } else if (!server.dword(L"HWID", &type) || !server.dword(L"APID", &apid)) {
      continue;
    }
    uint32_t n = model_port_count(apid, with_apid ? type : type & 0xFFFF);
    // The flag arrays hold 16 ports, so the model's count is capped there.
    if (n > 16) n = 16;
    for (uint32_t j = 0; j < n; ++j) {
      if (flags[j] == 0) continue;
      // A full map ends only this path; the remaining readers still run, but their adds fail.
      if (!map.add({address_of(ip), kFirstCommandPort + j, kFirstDataPort + j, type, apid, coms[j]})) return;
    }
  }
}

}  // namespace

bool PortMap::add(const PortMapEntry& e) {
  if (full()) return false;
  entries_.push_back(e);
  return true;
}

// Returns 1 for the first entry with that COM, writing the address and the 1-based port recovered
// from its data port (kFirstDataPort + 2 gives 3); returns 0 and leaves the outputs untouched when
// none matches.
int PortMap::find_com(uint32_t com, uint32_t* ip, uint32_t* port) const {
  for (const PortMapEntry& e : entries_) {
    if (e.com != com) continue;
    *ip = e.ip;
    *port = e.data_port - (kFirstDataPort - 1);
    return 1;
  }
  return 0;
}

void sio_map_9x_devicetype(PortMap& map) {
  // Stops at the first path whose reader returns false.
  for (const wchar_t* path : k9xDeviceTypeKeys)
    if (!read_9x_units(map, path, false)) return;
}

void sio_map_9x_apid(PortMap& map) { read_9x_units(map, k9xApidKey, true); }

void sio_map_9x_ports(PortMap& map) {
  Key params(HKEY_LOCAL_MACHINE, k9xPortsKey);
  // Each subkey is a per-port key with explicit TCP ports.
  if (!params || !params.has(L"Ports")) return;
  std::wstring name;
  for (DWORD i = 0; params.subkey(i, &name) && !map.full(); ++i) {
    Key port(params.get(), name.c_str());
    if (port) read_port_key(map, port);
  }
}

void sio_map_nt_servers(PortMap& map) {
  for (const wchar_t* path : kNtServerKeys) read_nt_servers(map, path, false);
}

void sio_map_nt_servers_apid(PortMap& map) { read_nt_servers(map, kNtApidKey, true); }

void sio_map_nt_ports(PortMap& map) {
  Key params(HKEY_LOCAL_MACHINE, kNtPortsKey);
  uint32_t ports = 0;
  // Port keys here are numbered from 1: Port0001 to PortN.
  if (!params || !params.dword(L"Ports", &ports)) return;
  for (uint32_t k = 1; k <= ports && !map.full(); ++k) {
    Key port(HKEY_LOCAL_MACHINE, format(L"%ls\\Port%04d", kNtPortsKey, static_cast<int>(k)).c_str());
    if (port) read_port_key(map, port);
  }
}

void sio_map_class_keys(PortMap& map) {
  Key cls(HKEY_LOCAL_MACHINE, kMultiportClassKey);
  if (!cls) return;
  std::wstring instance;
  for (DWORD i = 0; cls.subkey(i, &instance) && !map.full(); ++i) {
    Key params(cls.get(), (instance + L"\\Parameters").c_str());
    uint32_t type, ip;
    // Instances without DeviceType or IPAddress are skipped.
    if (!params || !params.dword(L"DeviceType", &type) || !params.dword(L"IPAddress", &ip)) continue;
    std::wstring port_name;
    for (DWORD m = 0; params.subkey(m, &port_name); ++m) {
      Key port(params.get(), port_name.c_str());
      std::wstring text;
      if (!port || !port.text(L"PortName", &text, 20)) continue;
      if (text.size() < 4) continue;
      // Skips the first three characters and parses the rest, so "COM12" gives 12; text that is
      // not a number there gives 0.
      uint32_t com = static_cast<uint32_t>(wcstoul(text.c_str() + 3, nullptr, 10));
      // The TCP ports come from the subkey's position in the enumeration, not from its name.
      if (!map.add({address_of(ip), kFirstCommandPort + m, kFirstDataPort + m, type, 0, com})) return;
    }
  }
}

void sio_map_setupapi_ports(PortMap& map, PresentPortsSource source) {
  std::vector<PresentPort> ports;
  // A null source, or a source that fails, adds nothing.
  if (source == nullptr || !source(&ports)) return;
  for (PresentPort& p : ports) {
    // The Key takes over p.key and closes it at the end of each iteration, whether or not the port
    // is used.
    Key key(p.key);
    // Only the first string of the list counts.
    const wchar_t* first = p.hardware_ids.c_str();
    // A substring match on the hardware ID, so any ID containing it qualifies.
    if (key && wcsstr(first, kPortHardwareId) != nullptr && !map.full()) read_port_key(map, key);
  }
}

WindowsFamily windows_family_of(DWORD platform_id, DWORD major_version) {
  if (platform_id == VER_PLATFORM_WIN32_WINDOWS) return WindowsFamily::k9x;
  // Any platform other than 9x is NT and is split at major version 5.
  return major_version < 5 ? WindowsFamily::kNtBefore5 : WindowsFamily::kNt5OrLater;
}

WindowsFamily current_windows_family() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExW(&v);
  return windows_family_of(v.dwPlatformId, v.dwMajorVersion);
}

// The order decides which entries fit when the map fills, and since find_com takes the first
// match, which layout wins when two of them give the same COM number.
void build_port_map(PortMap& map, WindowsFamily family, PresentPortsSource source) {
  switch (family) {
    case WindowsFamily::k9x:
      sio_map_9x_devicetype(map);
      sio_map_9x_apid(map);
      sio_map_9x_ports(map);
      break;
    case WindowsFamily::kNtBefore5:
      sio_map_nt_servers(map);
      sio_map_nt_servers_apid(map);
      sio_map_nt_ports(map);
      break;
    case WindowsFamily::kNt5OrLater:
      sio_map_class_keys(map);
      sio_map_nt_servers(map);
      sio_map_nt_servers_apid(map);
      sio_map_setupapi_ports(map, source);
      break;
  }
}

}  // namespace portmanager
