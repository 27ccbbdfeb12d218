#include <devconfig/route_aid.h>

#include <devconfig/localnet.h>
#include <devconfig/netos.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace devconfig {
namespace {

// The ARP lock and the route lock cover the set, create and delete calls only.
std::mutex arp_lock;
std::mutex route_lock;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// How old a shared view of a table may be before it is read again: a second, or ten
// times what its last read took when that is longer, so that reading a large table
// on a slow platform never takes more than a tenth of the time.
constexpr DWORD kViewMaxAgeMs = 1000;
constexpr DWORD kViewReadShare = 10;
// How long an exchange waits for another unit's exchange with the same address
// (two units on one factory address) before it goes ahead without the ARP entry.
constexpr DWORD kOtherUnitWaitMs = 30000;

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

bool read_route_table(std::vector<unsigned char>& buffer) {
  return read_table<MIB_IPFORWARDTABLE>(
      [](MIB_IPFORWARDTABLE* t, ULONG* size) { return netos().GetIpForwardTable(t, size, TRUE); }, buffer);
}

bool read_arp_table(std::vector<unsigned char>& buffer) {
  return read_table<MIB_IPNETTABLE>(
      [](MIB_IPNETTABLE* t, ULONG* size) { return netos().GetIpNetTable(t, size, FALSE); }, buffer);
}

struct interface_info {
  uint32_t index = 0;
  uint32_t mask = 0;
};

// The interface that carries a local address.
bool find_interface(uint32_t local, interface_info& out) {
  std::vector<unsigned char> buffer;
  if (!read_addr_table(buffer)) return false;
  auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwAddr == local) {
      out.index = table->table[i].dwIndex;
      out.mask = table->table[i].dwMask;
      return true;
    }
  }
  return false;
}

bool refused_form(uint32_t address) {
  const uint8_t first = static_cast<uint8_t>(address & 0xFF);  // network byte order
  if (address == 0 || address == kAllOnes) return true;
  if (first == 127) return true;  // loopback
  return first >= 224;            // multicast and reserved
}

bool is_listed_address(uint32_t address) {
  for (uint32_t a : local_addrs())
    if (a == address) return true;
  return false;
}

bool is_own_address(uint32_t address) {
  if (is_listed_address(address)) return true;
  std::vector<unsigned char> buffer;
  if (!read_addr_table(buffer)) return false;
  auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (table->table[i].dwAddr == address) return true;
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

// ---------------------------------------------------------------------------
// Shared views of the address, ARP and route tables.
//
// Every exchange with a unit found by broadcast must know whether the system
// already has an ARP entry or a host route for the unit. A whole-table read per
// exchange costs time in proportion to the table, which holds about one row per
// unit found, so a batch over n units would cost n squared. Instead one view per
// table is read at most once a second (less often when reading it takes long),
// without any lock held, and the library
// applies its own changes to the view as it makes them (also the changes made
// while a read was under way, which that read may have missed). What the aid
// added or replaced is kept in its own record (the holds), never read back from
// the system.

// ARP rows are keyed by interface and address, host routes by destination, local
// addresses by address.
using ArpKey = std::pair<DWORD, uint32_t>;

template <typename Key, typename Row>
struct TableView {
  // A change of the library's own: the row as it now stands, or absent.
  struct Change {
    uint64_t generation = 0;
    bool present = false;
    Row row{};
  };

  std::map<Key, Row> rows;
  std::map<Key, Change> changes;  // since the last installed read began
  unsigned os = ~0u;              // netos_generation() of the system it was read from
  bool valid = false;
  bool reading = false;
  DWORD read_at = 0;
  DWORD read_took = 0;
  uint64_t generation = 0;  // counts the library's own changes
  uint64_t epoch = 0;       // a change that could not be noted bumps it: reads under way are dropped

  void note(const Key& key, bool present, const Row& row) noexcept {
    ++generation;
    try {
      Change& c = changes[key];
      c.generation = generation;
      c.present = present;
      c.row = row;
      if (present) rows[key] = row;
      else rows.erase(key);
    } catch (const std::bad_alloc&) {
      // Out of memory: forget the view, so that the next exchange reads the table.
      valid = false;
      ++epoch;
      rows.clear();
      changes.clear();
    }
  }

  const Row* find(const Key& key) const {
    auto it = rows.find(key);
    return it == rows.end() ? nullptr : &it->second;
  }
};

struct ArpHold {
  int count = 0;
  bool ready = false;  // the entry is in place (or left alone) for the holders
  uint8_t mac[6] = {};
  bool added = false;
  bool replaced = false;
  MIB_IPNETROW previous{};
};

struct RouteHold {
  int count = 0;
  bool ready = false;
  bool added = false;
  MIB_IPFORWARDROW ours{};
};

// The aid's state, guarded by state_lock. The state lock is held only to look at
// and change these maps, never during a system call.
std::mutex state_lock;
std::condition_variable state_changed;
TableView<ArpKey, MIB_IPNETROW> arp_view;
TableView<uint32_t, MIB_IPFORWARDROW> route_view;
TableView<uint32_t, MIB_IPADDRROW> addr_view;
std::map<ArpKey, ArpHold> arp_holds;
std::map<uint32_t, RouteHold> route_holds;

void fill_rows(TableView<ArpKey, MIB_IPNETROW>& view, const std::vector<unsigned char>& buffer) {
  auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& r = table->table[i];
    if (r.dwType == MIB_IPNET_TYPE_INVALID) continue;
    view.rows.emplace(ArpKey(r.dwIndex, r.dwAddr), r);
  }
}

void fill_rows(TableView<uint32_t, MIB_IPFORWARDROW>& view, const std::vector<unsigned char>& buffer) {
  auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& r = table->table[i];
    if (r.dwForwardMask == kAllOnes) view.rows.emplace(r.dwForwardDest, r);
  }
}

void fill_rows(TableView<uint32_t, MIB_IPADDRROW>& view, const std::vector<unsigned char>& buffer) {
  auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) view.rows.emplace(table->table[i].dwAddr, table->table[i]);
}

bool read_into(TableView<ArpKey, MIB_IPNETROW>&, std::vector<unsigned char>& buffer) { return read_arp_table(buffer); }
bool read_into(TableView<uint32_t, MIB_IPADDRROW>&, std::vector<unsigned char>& buffer) {
  return read_addr_table(buffer);
}
bool read_into(TableView<uint32_t, MIB_IPFORWARDROW>&, std::vector<unsigned char>& buffer) {
  return read_route_table(buffer);
}

// Makes the view current enough to answer: reads the table when the view is older
// than its age limit and no other thread is reading it (a thread that finds a read under
// way answers from the older view; only the very first read is waited for). The
// state lock is held on entry and on return, not during the read. False when the
// table cannot be read and no view exists. May throw std::bad_alloc, with the view
// left as it was.
template <typename View>
bool ensure_view(View& view, std::unique_lock<std::mutex>& state) {
  for (;;) {
    if (view.os != netos_generation()) {  // another system installed (tests): start afresh
      view.os = netos_generation();
      view.valid = false;
      view.rows.clear();
      view.changes.clear();
      ++view.epoch;
    }
    const DWORD max_age = view.read_took > kViewMaxAgeMs / kViewReadShare ? view.read_took * kViewReadShare
                                                                           : kViewMaxAgeMs;
    if (view.valid && netos().TickCount() - view.read_at < max_age) return true;
    if (view.reading) {
      if (view.valid) return true;
      state_changed.wait(state);
      continue;
    }
    view.reading = true;
    const uint64_t since = view.generation, epoch = view.epoch;
    state.unlock();
    std::vector<unsigned char> buffer;
    bool ok = false;
    const DWORD started = netos().TickCount();
    try {
      ok = read_into(view, buffer);
    } catch (const std::bad_alloc&) {
      state.lock();
      view.reading = false;
      state_changed.notify_all();
      throw;
    }
    state.lock();
    view.read_took = netos().TickCount() - started;
    view.reading = false;
    state_changed.notify_all();
    if (view.epoch != epoch || view.os != netos_generation()) continue;
    if (!ok) {
      if (!view.valid) return false;
      view.read_at = netos().TickCount();  // keep the older view; try again in a second
      return true;
    }
    View fresh;
    fill_rows(fresh, buffer);  // may throw: the old view stays
    for (const auto& kv : view.changes) {
      if (kv.second.generation <= since) continue;  // the read saw it
      if (kv.second.present) fresh.rows[kv.first] = kv.second.row;
      else fresh.rows.erase(kv.first);
    }
    for (auto it = view.changes.begin(); it != view.changes.end();) {
      if (it->second.generation <= since) it = view.changes.erase(it);
      else ++it;
    }
    view.rows.swap(fresh.rows);
    view.valid = true;
    view.read_at = netos().TickCount();
    return true;
  }
}

// Waits until the hold of key is gone or ready and owned as wanted. Returns the
// hold to join, or null when the key is free. Sets *gave_up after the bounded wait.
template <typename Holds, typename Same>
typename Holds::mapped_type* wait_for_hold(Holds& holds, const typename Holds::key_type& key,
                                           std::unique_lock<std::mutex>& state, Same same, bool* gave_up) {
  *gave_up = false;
  const DWORD start = GetTickCount();
  for (;;) {
    auto it = holds.find(key);
    if (it == holds.end()) return nullptr;
    if (it->second.ready && same(it->second)) return &it->second;
    const DWORD waited = GetTickCount() - start;
    if (waited >= kOtherUnitWaitMs) {
      *gave_up = true;
      return nullptr;
    }
    const DWORD left = kOtherUnitWaitMs - waited;
    state_changed.wait_for(state, std::chrono::milliseconds(left < 100 ? left : 100));
  }
}

}  // namespace

bool refused_destination(uint32_t address) { return refused_form(address) || is_own_address(address); }

int set_ip_net_entry(uint32_t unit, const uint8_t* mac, uint32_t local) {
  if (!mac || refused_destination(unit)) return 0;
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  MIB_IPNETROW row = arp_row(itf.index, unit, mac);
  bool ok;
  {
    std::lock_guard<std::mutex> hold(arp_lock);
    ok = set_or_create(row);
  }
  if (ok) {
    std::lock_guard<std::mutex> state(state_lock);
    arp_view.note(ArpKey(itf.index, unit), true, row);
  }
  return ok ? 1 : 0;
}

int delete_ip_net_entry(uint32_t unit, uint32_t local, const uint8_t* mac) {
  if (!mac || refused_destination(unit)) return 0;
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  MIB_IPNETROW row = arp_row(itf.index, unit, mac);
  bool ok;
  {
    std::lock_guard<std::mutex> hold(arp_lock);
    ok = netos().DeleteIpNetEntry(&row) == NO_ERROR;
  }
  if (ok) {
    std::lock_guard<std::mutex> state(state_lock);
    arp_view.note(ArpKey(itf.index, unit), false, row);
  }
  return ok ? 1 : 0;
}

int set_ip_forward_entry(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local) {
  if (refused_destination(destination)) return 0;
  if (next_hop == 0 || next_hop == kAllOnes) return 0;
  if ((destination & mask) != destination) return 0;
  if (local == kAllOnes) return 0;
  interface_info itf;
  if (!find_interface(local, itf)) return 0;
  if ((next_hop & itf.mask) != (local & itf.mask)) return 0;  // next hop off the interface's subnet
  MIB_IPFORWARDROW row = host_route_row(destination, mask, next_hop, itf.index);
  bool ok;
  {
    std::lock_guard<std::mutex> hold(route_lock);
    ok = set_or_create(row);
  }
  if (ok && mask == kAllOnes) {
    std::lock_guard<std::mutex> state(state_lock);
    route_view.note(destination, true, row);
  }
  return ok ? 1 : 0;
}

int delete_ip_forward_entry(uint32_t destination) {
  // Only host routes (/32) to an acceptable destination: a delete by destination
  // alone could take the default route or a subnet route with it.
  if (refused_destination(destination)) return 0;
  std::vector<unsigned char> buffer;
  if (!read_route_table(buffer)) return 0;
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  int deleted = 0;
  {
    std::lock_guard<std::mutex> hold(route_lock);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      MIB_IPFORWARDROW row = table->table[i];
      if (row.dwForwardDest != destination || row.dwForwardMask != kAllOnes) continue;
      if (netos().DeleteIpForwardEntry(&row) != NO_ERROR) break;
      ++deleted;
    }
  }
  if (deleted) {
    std::lock_guard<std::mutex> state(state_lock);
    route_view.note(destination, false, MIB_IPFORWARDROW{});
  }
  return deleted ? 1 : 0;
}

ExchangeAid::ExchangeAid(const DSINFO& unit) {
  if (unit.flags & DSINFO_DIRECTED) return;  // reachable by its address
  const uint32_t contact = unit.contact_ip;
  if (refused_form(contact) || is_listed_address(contact)) return;
  interface_info itf;
  {
    std::unique_lock<std::mutex> state(state_lock);
    if (!ensure_view(addr_view, state) || addr_view.find(contact)) return;  // unreadable, or the PC's own
    const MIB_IPADDRROW* local = addr_view.find(unit.local_ip);
    if (!local) return;
    itf.index = local->dwIndex;
    itf.mask = local->dwMask;
  }
  // The unit may answer from an address outside the interface's subnet (a factory
  // default): that is the case the aid is for, so the subnet is not checked.
  unit_ = contact;
  local_ = unit.local_ip;
  if_index_ = itf.index;
  std::memcpy(mac_, unit.mac, 6);
  static const uint8_t kZeroMac[6] = {};
  // A zero MAC (a record not yet filled by the unit) would make the unit unreachable.
  if (std::memcmp(mac_, kZeroMac, 6) != 0) hold_arp();
  try {
    hold_route();
  } catch (...) {
    release_arp();
    throw;
  }
}

ExchangeAid::~ExchangeAid() {
  release_route();
  release_arp();
}

void ExchangeAid::hold_arp() {
  const ArpKey key(if_index_, unit_);
  std::unique_lock<std::mutex> state(state_lock);
  bool gave_up = false;
  ArpHold* joined = wait_for_hold(
      arp_holds, key, state, [&](const ArpHold& h) { return std::memcmp(h.mac, mac_, 6) == 0; }, &gave_up);
  if (gave_up) return;  // another unit on this address keeps it: no entry of ours
  if (joined) {
    ++joined->count;
    holds_arp_ = true;
    return;
  }
  ArpHold& hold = arp_holds[key];  // may throw: nothing changed yet
  hold.count = 1;
  std::memcpy(hold.mac, mac_, 6);
  bool known = false;
  MIB_IPNETROW existing{};
  bool exists = false;
  try {
    known = ensure_view(arp_view, state);
    if (const MIB_IPNETROW* r = known ? arp_view.find(key) : nullptr) {
      exists = true;
      existing = *r;
    }
  } catch (...) {
    arp_holds.erase(key);
    state_changed.notify_all();
    throw;
  }
  // Unknown (the table cannot be read): leave it, so that nothing of the PC's is replaced.
  // An entry with the unit's MAC stays as it is; one with another MAC is replaced for
  // the exchange and put back afterwards.
  const bool same = exists && existing.dwPhysAddrLen == 6 && std::memcmp(existing.bPhysAddr, mac_, 6) == 0;
  if (known && !same) {
    MIB_IPNETROW row = arp_row(if_index_, unit_, mac_);
    state.unlock();
    bool ok;
    {
      std::lock_guard<std::mutex> hold_calls(arp_lock);
      ok = set_or_create(row);
    }
    state.lock();
    if (ok) {
      hold.added = !exists;
      hold.replaced = exists;
      hold.previous = existing;
      arp_view.note(key, true, row);
    }
  }
  hold.ready = true;
  holds_arp_ = true;
  state_changed.notify_all();
}

void ExchangeAid::release_arp() noexcept {
  if (!holds_arp_) return;
  holds_arp_ = false;
  const ArpKey key(if_index_, unit_);
  std::unique_lock<std::mutex> state(state_lock);
  auto it = arp_holds.find(key);
  if (it == arp_holds.end()) return;
  ArpHold& hold = it->second;
  if (--hold.count > 0) return;
  hold.ready = false;  // newcomers wait until the table is back as it was
  const bool added = hold.added, replaced = hold.replaced;
  MIB_IPNETROW previous = hold.previous;
  if (added || replaced) {
    MIB_IPNETROW row = arp_row(if_index_, unit_, mac_);
    state.unlock();
    bool ok;
    {
      std::lock_guard<std::mutex> hold_calls(arp_lock);
      if (added) ok = netos().DeleteIpNetEntry(&row) == NO_ERROR;
      else ok = set_or_create(previous);
    }
    state.lock();
    if (ok) arp_view.note(key, replaced, replaced ? previous : row);
    else arp_view.valid = false;  // unsure what the table holds now: read it next time
  }
  arp_holds.erase(key);
  state_changed.notify_all();
}

void ExchangeAid::hold_route() {
  const uint32_t key = unit_;
  std::unique_lock<std::mutex> state(state_lock);
  bool gave_up = false;
  RouteHold* joined = wait_for_hold(
      route_holds, key, state,
      [&](const RouteHold& h) { return !h.added || (h.ours.dwForwardIfIndex == if_index_ && h.ours.dwForwardNextHop == local_); },
      &gave_up);
  if (gave_up) return;
  if (joined) {
    ++joined->count;
    holds_route_ = true;
    return;
  }
  RouteHold& hold = route_holds[key];
  hold.count = 1;
  bool known = false, exists = false;
  try {
    known = ensure_view(route_view, state);
    exists = known && route_view.find(key) != nullptr;
  } catch (...) {
    route_holds.erase(key);
    state_changed.notify_all();
    throw;
  }
  // A host route to the unit that exists already stays as it is.
  if (known && !exists) {
    MIB_IPFORWARDROW row = host_route_row(unit_, kAllOnes, local_, if_index_);
    state.unlock();
    bool ok;
    {
      std::lock_guard<std::mutex> hold_calls(route_lock);
      ok = set_or_create(row);
    }
    state.lock();
    if (ok) {
      hold.added = true;
      hold.ours = row;
      route_view.note(key, true, row);
    }
  }
  hold.ready = true;
  holds_route_ = true;
  state_changed.notify_all();
}

void ExchangeAid::release_route() noexcept {
  if (!holds_route_) return;
  holds_route_ = false;
  std::unique_lock<std::mutex> state(state_lock);
  auto it = route_holds.find(unit_);
  if (it == route_holds.end()) return;
  RouteHold& hold = it->second;
  if (--hold.count > 0) return;
  hold.ready = false;
  if (hold.added) {
    MIB_IPFORWARDROW row = hold.ours;
    state.unlock();
    bool ok;
    {
      std::lock_guard<std::mutex> hold_calls(route_lock);
      ok = netos().DeleteIpForwardEntry(&row) == NO_ERROR;
    }
    state.lock();
    if (ok) route_view.note(unit_, false, row);
    else route_view.valid = false;
  }
  route_holds.erase(unit_);
  state_changed.notify_all();
}

}  // namespace devconfig
