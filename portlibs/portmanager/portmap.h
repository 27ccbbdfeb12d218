// The COM port map: local COM numbers of the sibling virtual serial drivers' ports,
// read from their registry parameters once at load.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portmanager {

struct PortMapEntry {
  uint32_t ip;  // network byte order
  uint32_t command_port;
  uint32_t data_port;
  uint32_t type;  // device type or HWID; 0 where the layout has neither
  uint32_t apid;
  uint32_t com;  // the COM number
};

constexpr size_t kMapCapacity = 8192;
constexpr uint32_t kFirstDataPort = 950;
constexpr uint32_t kFirstCommandPort = 966;

class PortMap {
 public:
  bool full() const { return entries_.size() >= kMapCapacity; }
  // Appends while there is room; false when full.
  bool add(const PortMapEntry& e);
  const std::vector<PortMapEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // The first entry with this COM number: 1 with address and serial port, else 0.
  int find_com(uint32_t com, uint32_t* ip, uint32_t* port) const;

 private:
  std::vector<PortMapEntry> entries_;
};

// A present device of the Ports setup class: its hardware IDs (a list of strings) and
// its device registry key, which the reader closes.
struct PresentPort {
  std::wstring hardware_ids;
  HKEY key;
};
// Lists the present Ports-class devices; false when the class query fails.
using PresentPortsSource = bool (*)(std::vector<PresentPort>* out);
bool setupapi_present_ports(std::vector<PresentPort>* out);

// The readers, one per registry layout.
void sio_map_9x_devicetype(PortMap& map);
void sio_map_9x_apid(PortMap& map);
void sio_map_9x_ports(PortMap& map);
void sio_map_nt_servers(PortMap& map);
void sio_map_nt_servers_apid(PortMap& map);
void sio_map_nt_ports(PortMap& map);
void sio_map_class_keys(PortMap& map);
void sio_map_setupapi_ports(PortMap& map, PresentPortsSource source);

enum class WindowsFamily { k9x, kNtBefore5, kNt5OrLater };
WindowsFamily windows_family_of(DWORD platform_id, DWORD major_version);
WindowsFamily current_windows_family();

// Runs the readers of that family in their order.
void build_port_map(PortMap& map, WindowsFamily family, PresentPortsSource source);

}  // namespace portmanager
