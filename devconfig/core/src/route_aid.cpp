#include <devconfig/route_aid.h>

#include <devconfig/localnet.h>
#include <devconfig/netos.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace devconfig {
namespace {

std::mutex arp_lock;
std::mutex route_lock;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Reads one of the IP Helper tables: ask for the size with an empty buffer, then
// read into a buffer of that size. False on any other answer or a failed read.
template <typename Table, typename Read>
bool read_table(Read read, std::vector<unsigned char>& buffer) {
  ULONG size = 0;
  DWORD rc = read(nullptr, &size);
  if (rc == NO_ERROR && size == 0) {
    buffer.assign(sizeof(Table), 0);  // an empty table
    return true;
  }
  if (rc != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  buffer.assign(size, 0);
  return read(reinterpret_cast<Table*>(buffer.data()), &size) == NO_ERROR;
}

bool read_addr_table(std::vector<unsigned char>& buffer) {
  return read_table<MIB_IPADDRTABLE>(
      [](MIB_IPADDRTABLE* t, ULONG* size) { return netos().GetIpAddrTable(t, size, FALSE); }, buffer);
}

struct interface_info {
  uint32_t index = 0;
  uint32_t mask = 0;
};

// The interface that carries a local address.
bool find_interface(uint32_t local, interface_info& out) {
  std::vector<unsigned char> buffer;
  if (!read_addr_table(buffer)) return false;
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwAddr == local) {
      out.index = table->table[i].dwIndex;
      out.mask = table->table[i].dwMask;
      return true;
    }
  }
  return false;
}

MIB_IPNETROW arp_row(uint32_t if_index, uint32_t unit, const uint8_t* mac) {
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof row);
  row.dwIndex = if_index;
  row.dwPhysAddrLen = 6;
  std::memcpy(row.bPhysAddr, mac, 6);
  row.dwAddr = unit;
  row.dwType = MIB_IPNET_TYPE_STATIC;
  return row;
}

MIB_IPFORWARDROW host_route_row(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t if_index) {
  MIB_IPFORWARDROW row;
  std::memset(&row, 0, sizeof row);
  row.dwForwardDest = destination;
  row.dwForwardMask = mask;
  row.dwForwardPolicy = 0;
  row.dwForwardNextHop = next_hop;
  row.dwForwardIfIndex = if_index;
  row.dwForwardType = MIB_IPROUTE_TYPE_DIRECT;
  row.dwForwardProto = MIB_IPPROTO_NETMGMT;
  row.dwForwardAge = 100;
  row.dwForwardNextHopAS = 0;
  row.dwForwardMetric1 = 276;
  return row;
}

bool set_or_create(MIB_IPNETROW& row) {
  return netos().SetIpNetEntry(&row) == NO_ERROR || netos().CreateIpNetEntry(&row) == NO_ERROR;
}

bool set_or_create(MIB_IPFORWARDROW& row) {
  return netos().SetIpForwardEntry(&row) == NO_ERROR || netos().CreateIpForwardEntry(&row) == NO_ERROR;
}

bool arp_entry_exists(uint32_t if_index, uint32_t unit) {
  std::vector<unsigned char> buffer;
  if (!read_table<MIB_IPNETTABLE>(
          [](MIB_IPNETTABLE* t, ULONG* size) { return netos().GetIpNetTable(t, size, FALSE); }, buffer))
    return true;  // unknown: treat as present, so nothing of the PC's is replaced
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& r = table->table[i];
    if (r.dwIndex == if_index && r.dwAddr == unit && r.dwType != MIB_IPNET_TYPE_INVALID) return true;
  }
  return false;
}

bool read_route_table(std::vector<unsigned char>& buffer) {
  return read_table<MIB_IPFORWARDTABLE>(
      [](MIB_IPFORWARDTABLE* t, ULONG* size) { return netos().GetIpForwardTable(t, size, TRUE); }, buffer);
}

bool host_route_exists(uint32_t destination) {
  std::vector<unsigned char> buffer;
  if (!read_route_table(buffer)) return true;  // unknown: leave the table alone
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& r = table->table[i];
    if (r.dwForwardDest == destination && r.dwForwardMask == kAllOnes) return true;
  }
  return false;
}

bool is_own_address(uint32_t address) {
  for (uint32_t a : local_addrs())
    if (a == address) return true;
  std::vector<unsigned char> buffer;
  if (!read_addr_table(buffer)) return false;
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (table->table[i].dwAddr == address) return true;
  return false;
}

}  // namespace

bool refused_destination(uint32_t address) {
  const uint8_t first = static_cast<uint8_t>(address & 0xFF);  // network byte order
  if (address == 0 || address == kAllOnes) return true;
  if (first == 127) return true;  // loopback
  if (first >= 224) return true;  // multicast and reserved
  return is_own_address(address);
}

int set_ip_net_entry(uint32_t unit, const uint8_t* mac, uint32_t local) {
  if (!mac || refused_destination(unit)) return 0;
  std::lock_guard<std::mutex> hold(arp_lock);
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  MIB_IPNETROW row = arp_row(itf.index, unit, mac);
  return set_or_create(row) ? 1 : 0;
}

int delete_ip_net_entry(uint32_t unit, uint32_t local, const uint8_t* mac) {
  if (!mac || refused_destination(unit)) return 0;
  std::lock_guard<std::mutex> hold(arp_lock);
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  MIB_IPNETROW row = arp_row(itf.index, unit, mac);
  return netos().DeleteIpNetEntry(&row) == NO_ERROR ? 1 : 0;
}

int set_ip_forward_entry(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local) {
  if (refused_destination(destination)) return 0;
  if (next_hop == 0 || next_hop == kAllOnes) return 0;
  if ((destination & mask) != destination) return 0;
  if (local == kAllOnes) return 0;
  std::lock_guard<std::mutex> hold(route_lock);
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  if ((next_hop & itf.mask) != (local & itf.mask)) return 0;  // next hop off the interface's subnet
  MIB_IPFORWARDROW row = host_route_row(destination, mask, next_hop, itf.index);
  return set_or_create(row) ? 1 : 0;
}

int delete_ip_forward_entry(uint32_t destination) {
  // Only host routes (/32) to an acceptable destination: a delete by destination
  // alone could take the default route or a subnet route with it.
  if (refused_destination(destination)) return 0;
  std::lock_guard<std::mutex> hold(route_lock);
  std::vector<unsigned char> buffer;
  if (!read_route_table(buffer)) return 0;
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  int deleted = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IPFORWARDROW row = table->table[i];
    if (row.dwForwardDest != destination || row.dwForwardMask != kAllOnes) continue;
    if (netos().DeleteIpForwardEntry(&row) != NO_ERROR) break;
    ++deleted;
  }
  return deleted ? 1 : 0;
}

ExchangeAid::ExchangeAid(const DSINFO& unit) {
  if (unit.flags & DSINFO_DIRECTED) return;  // reachable by its address
  const uint32_t contact = unit.contact_ip;
  if (refused_destination(contact)) return;
  interface_info itf;
  if (!find_interface(unit.local_ip, itf)) return;
  // Only a unit on the subnet of the interface that heard it gets an entry.
  if ((contact & itf.mask) != (unit.local_ip & itf.mask)) return;
  unit_ = contact;
  local_ = unit.local_ip;
  if_index_ = itf.index;
  std::memcpy(mac_, unit.mac, 6);
  {
    std::lock_guard<std::mutex> hold(arp_lock);
    // A zero MAC (a record not yet filled by the unit) would make the unit unreachable.
    static const uint8_t kZeroMac[6] = {};
    if (std::memcmp(mac_, kZeroMac, 6) != 0 && !arp_entry_exists(if_index_, unit_)) {
      MIB_IPNETROW row = arp_row(if_index_, unit_, mac_);
      added_arp_ = set_or_create(row);
    }
  }
  {
    std::lock_guard<std::mutex> hold(route_lock);
    if (!host_route_exists(unit_)) {
      MIB_IPFORWARDROW row = host_route_row(unit_, kAllOnes, local_, if_index_);
      added_route_ = set_or_create(row);
    }
  }
}

ExchangeAid::~ExchangeAid() {
  if (added_route_) {
    std::lock_guard<std::mutex> hold(route_lock);
    MIB_IPFORWARDROW row = host_route_row(unit_, kAllOnes, local_, if_index_);
    netos().DeleteIpForwardEntry(&row);
  }
  if (added_arp_) {
    std::lock_guard<std::mutex> hold(arp_lock);
    MIB_IPNETROW row = arp_row(if_index_, unit_, mac_);
    netos().DeleteIpNetEntry(&row);
  }
}

}  // namespace devconfig
