/*
 * Implements FakeNetOs, an in-memory version of the NetOs calls that the library uses once the
 * constructor registers it through set_netos. Tables are plain vectors filled by the add_ helpers.
 * The Get calls copy them out using the size-query pattern of the IP helper API, and the entry
 * calls edit them and log each change to calls through note. The table and entry calls hold the
 * recursive lock and an allocfail::Pause, so an armed allocation failure never fires inside the
 * fake. GetIpNetTable calls after_arp_read once its lock is released.
 */
#include "fake_netos.h"

#include "alloc_failure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The address is in network order, so its lowest byte is the first dotted number: 0x0501A8C0
// prints as 192.168.1.5.
std::string ip_text(uint32_t ip) {
  char s[16];
  std::snprintf(s, sizeof s, "%u.%u.%u.%u", ip & 255, (ip >> 8) & 255, (ip >> 16) & 255, ip >> 24);
  return s;
}

// inet_addr gives network order, matching ip_text.
uint32_t ip_of(const char* text) { return inet_addr(text); }

namespace {

std::string mac_text(const BYTE* m) {
  char s[18];
  std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return s;
}

std::string arp_text(const char* op, const MIB_IPNETROW& r) {
  return std::string(op) + " " + ip_text(r.dwAddr) + " if" + std::to_string(r.dwIndex) + " " + mac_text(r.bPhysAddr);
}

std::string route_text(const char* op, const MIB_IPFORWARDROW& r) {
  return std::string(op) + " " + ip_text(r.dwForwardDest) + "/" + ip_text(r.dwForwardMask) + " via " +
         ip_text(r.dwForwardNextHop) + " if" + std::to_string(r.dwForwardIfIndex);
}

template <typename Table, typename Row>
DWORD copy_table(const std::vector<Row>& rows, Table* t, ULONG* size) {
  // Asks room for the count plus one row more than held, so 3 rows need sizeof(DWORD) + 4 *
  // sizeof(Row). A null table or a smaller size only reports that need.
  const ULONG need = ULONG(sizeof(DWORD) + sizeof(Row) * (rows.size() + 1));
  if (!t || *size < need) {
    *size = need;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  t->dwNumEntries = DWORD(rows.size());
  std::copy(rows.begin(), rows.end(), t->table);
  return NO_ERROR;
}

// Routes match by destination, mask, next hop and interface; other fields such as the metric do
// not take part, so Set can replace them.
bool same_route(const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
  return a.dwForwardDest == b.dwForwardDest && a.dwForwardMask == b.dwForwardMask &&
         a.dwForwardNextHop == b.dwForwardNextHop && a.dwForwardIfIndex == b.dwForwardIfIndex;
}

}  // namespace

// Reports NT 6.1 by default and installs itself as the library's NetOs. The destructor sets the
// registration back to null.
FakeNetOs::FakeNetOs() {
  version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 1;
  devconfig::set_netos(this);
}

FakeNetOs::~FakeNetOs() { devconfig::set_netos(nullptr); }

void FakeNetOs::add_interface(const char* ip, const char* mask, DWORD index) {
  MIB_IPADDRROW r{};
  r.dwAddr = ip_of(ip);
  r.dwMask = ip_of(mask);
  r.dwIndex = index;
  addresses.push_back(r);
}

void FakeNetOs::add_route(const char* dest, const char* mask, const char* hop, DWORD index) {
  MIB_IPFORWARDROW r{};
  r.dwForwardDest = ip_of(dest);
  r.dwForwardMask = ip_of(mask);
  r.dwForwardNextHop = ip_of(hop);
  r.dwForwardIfIndex = index;
  routes.push_back(r);
}

// The MAC is zero except for its last byte, so a test tells entries apart by one number.
void FakeNetOs::add_arp(const char* ip, DWORD index, uint8_t last) {
  const uint8_t mac[6] = {0, 0, 0, 0, 0, last};
  add_arp(ip, index, mac);
}

void FakeNetOs::add_arp(const char* ip, DWORD index, const uint8_t mac[6], DWORD type) {
  MIB_IPNETROW r{};
  r.dwAddr = ip_of(ip);
  r.dwIndex = index;
  r.dwPhysAddrLen = 6;
  std::memcpy(r.bPhysAddr, mac, 6);
  r.dwType = type;
  arp.push_back(r);
}

// Returns a pointer into arp, which stays valid only until the vector next changes size.
const MIB_IPNETROW* FakeNetOs::arp_row(const char* ip, DWORD index) const {
  for (const MIB_IPNETROW& r : arp)
    if (r.dwAddr == ip_of(ip) && r.dwIndex == index) return &r;
  return nullptr;
}

// Returns the stored clock, which moves only when a test writes it.
DWORD FakeNetOs::TickCount() {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  return clock;
}

bool FakeNetOs::GetVersion(OSVERSIONINFOA& info) {
  info = version;
  return true;
}

bool FakeNetOs::ResolveHostName(std::vector<uint32_t>& out) {
  if (host_addresses.empty()) return false;
  out = host_addresses;
  return true;
}

DWORD FakeNetOs::GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
  // Adapters with their extra address strings in one block.
  size_t strings = 0;
  for (const auto& a : adapters) strings += a.size();
  // The size counts one adapter struct per adapter plus one IP_ADDR_STRING per address string; for
  // example, adapters with 2 and 1 strings count 2 adapters and 3 strings.
  const ULONG need = ULONG(sizeof(IP_ADAPTER_INFO) * adapters.size() + sizeof(IP_ADDR_STRING) * strings);
  // With no adapters, the call returns ERROR_NO_DATA before any size check, so size is not
  // written.
  if (adapters.empty()) return ERROR_NO_DATA;
  if (!info || *size < need) {
    *size = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, need);
  // Address strings after an adapter's first one are taken from the space right after the adapter
  // array and chained through Next.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    IP_ADAPTER_INFO& a = info[i];
    a.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    IP_ADDR_STRING* s = &a.IpAddressList;
    for (size_t j = 0; j < adapters[i].size(); ++j) {
      if (j > 0) {
        s->Next = extra;
        s = extra++;
      }
      std::snprintf(s->IpAddress.String, sizeof s->IpAddress.String, "%s", adapters[i][j].c_str());
    }
    if (adapters[i].empty()) std::snprintf(a.IpAddressList.IpAddress.String, 16, "0.0.0.0");
  }
  return NO_ERROR;
}

DWORD FakeNetOs::GetIpAddrTable(MIB_IPADDRTABLE* t, ULONG* size, BOOL) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  return copy_table(addresses, t, size);
}

DWORD FakeNetOs::GetIpNetTable(MIB_IPNETTABLE* t, ULONG* size, BOOL) {
  allocfail::Pause system_calls_do_not_throw;
  DWORD rc;
  // The callback is copied under the lock and called after the lock is released, so a callback
  // that blocks or calls back into the fake holds no lock. Size queries neither count as reads nor
  // run it.
  std::function<void()> then;
  {
    allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
    rc = copy_table(arp, t, size);
    if (rc == NO_ERROR) {
      ++arp_reads;
      then = after_arp_read;
    }
  }
  if (then) then();
  return rc;
}

DWORD FakeNetOs::GetIpForwardTable(MIB_IPFORWARDTABLE* t, ULONG* size, BOOL) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  const DWORD rc = copy_table(routes, t, size);
  // Only a successful copy counts as a read; size queries do not.
  if (rc == NO_ERROR) ++route_reads;
  return rc;
}

// Rows match by address and interface index. A missing row gives ERROR_NOT_FOUND and writes no
// note.
DWORD FakeNetOs::SetIpNetEntry(MIB_IPNETROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  for (auto& r : arp) {
    if (r.dwAddr == row->dwAddr && r.dwIndex == row->dwIndex) {
      r = *row;
      note(arp_text("arp=", *row));
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

// Appends even when a row for the same address and interface already exists.
DWORD FakeNetOs::CreateIpNetEntry(MIB_IPNETROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  arp.push_back(*row);
  note(arp_text("arp+", *row));
  return NO_ERROR;
}

// Removes only the first row matching address and interface.
DWORD FakeNetOs::DeleteIpNetEntry(MIB_IPNETROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  auto it = std::find_if(arp.begin(), arp.end(),
                         [&](const MIB_IPNETROW& r) { return r.dwAddr == row->dwAddr && r.dwIndex == row->dwIndex; });
  if (it == arp.end()) return ERROR_NOT_FOUND;
  arp.erase(it);
  note(arp_text("arp-", *row));
  return NO_ERROR;
}

DWORD FakeNetOs::SetIpForwardEntry(MIB_IPFORWARDROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  for (auto& r : routes) {
    if (same_route(r, *row)) {
      r = *row;
      note(route_text("route=", *row));
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

DWORD FakeNetOs::CreateIpForwardEntry(MIB_IPFORWARDROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  routes.push_back(*row);
  note(route_text("route+", *row));
  return NO_ERROR;
}

// Removes only the first route matching by same_route.
DWORD FakeNetOs::DeleteIpForwardEntry(MIB_IPFORWARDROW* row) {
  allocfail::Pause system_calls_do_not_throw;
  std::lock_guard<std::recursive_mutex> hold(lock);
  auto it = std::find_if(routes.begin(), routes.end(), [&](const MIB_IPFORWARDROW& r) { return same_route(r, *row); });
  if (it == routes.end()) return ERROR_NOT_FOUND;
  routes.erase(it);
  note(route_text("route-", *row));
  return NO_ERROR;
}
