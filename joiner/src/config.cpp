// The mapping store: reading the joined ports and their members at load, refreshing the
// members' settings at every open, and moving the signal-status mark after a failover.
#include "joiner.h"

namespace ns = tavrex::ntstore;

namespace {

// Reads the server keys under the service's Parameters key and turns each port marked as a joined
// member into a member slot of its joined port. One RtlQueryRegistryValues table built from
// kFields fills a ServerPortRecord: its callback copies each value to that field's offset. The
// load, the refresh and the move each query a leading part of that table. ScanServers walks
// Server1 to ServerN and hands each key that has the joiner-mode value to a visitor, reusing one
// record buffer. The load may create ports through the worker; the refresh only updates slots
// already in use; the move rewrites the signal-status value in two keys.
constexpr int kPorts = tavrex::ntstore::ports_per_server;
// Size of every path buffer BuildPath allocates: 512 bytes, or 256 WCHARs including the
// terminator.
constexpr ULONG kPathBytes = 512;

// The values of one server key while it is processed.
struct ServerPortRecord {
  // The apid, hwid and ip_address fields hold one value for the whole server key; each array holds
  // one entry per port of that key, indexed by the zero-based port index.
  ULONG apid;
  UCHAR comno[kPorts];
  UCHAR fast_flush[kPorts];
  UCHAR fifo[kPorts];
  ULONG hwid;
  ULONG ip_address;
  UCHAR joiner_mode[kPorts];
  UCHAR signal_status[kPorts];
  UCHAR major[kPorts];
  LONG minor[kPorts];
  ULONG net_timeout[kPorts];
  UCHAR port_flag[kPorts];
  UCHAR transmission_mode[kPorts];
  UCHAR enable_read[kPorts];
  UCHAR enable_write[kPorts];
  ULONG write_block_mode[kPorts];
  ULONG read_block_mode[kPorts];
  UCHAR ignore_rxtx_clear[kPorts];
};

// Ties a stored value name to where its bytes go in ServerPortRecord; size caps how many bytes the
// callback copies.
struct ValueField {
  const WCHAR* name;
  ULONG offset;
  ULONG size;
};

// Builds one ValueField from a name constant's wide string and the member's offset and size.
#define FIELD(value, member) \
  { value.w, static_cast<ULONG>(__builtin_offsetof(ServerPortRecord, member)), sizeof(ServerPortRecord::member) }

// In the order of the queries: the load reads the first 15, the move the first 17, the
// refresh all 18.
const ValueField kFields[] = {
    FIELD(ns::apid, apid),
    FIELD(ns::comno, comno),
    FIELD(ns::fast_flush, fast_flush),
    FIELD(ns::fifo, fifo),
    FIELD(ns::hwid, hwid),
    FIELD(ns::ip_address, ip_address),
    FIELD(ns::joiner_mode, joiner_mode),
    FIELD(ns::joiner_signal_status, signal_status),
    FIELD(ns::joiner_major, major),
    FIELD(ns::joiner_minor, minor),
    FIELD(ns::net_timeout, net_timeout),
    FIELD(ns::port_flag, port_flag),
    FIELD(ns::transmission_mode, transmission_mode),
    FIELD(ns::joiner_enable_read, enable_read),
    FIELD(ns::joiner_enable_write, enable_write),
    FIELD(ns::joiner_write_block_mode, write_block_mode),
    FIELD(ns::joiner_read_block_mode, read_block_mode),
    FIELD(ns::joiner_ignore_rxtx_clear, ignore_rxtx_clear),
};
#undef FIELD

// Each count is a prefix length of kFields; ReadServerKey zeroes the record first, so the load
// leaves both block modes and ignore_rxtx_clear at 0, and the move leaves ignore_rxtx_clear at 0.
constexpr int kLoadValues = 15;
constexpr int kMoveValues = 17;
constexpr int kRefreshValues = 18;

// Exact, case-sensitive comparison of two zero-terminated wide strings; a null on either side
// never matches.
bool SameName(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Query routine for every server value: it finds the field by value name and copies min(length,
// field size) bytes into the record passed as EntryContext. A shorter stored value fills only the
// start of the field; for example, 8 bytes of net_timeout set just its first two ULONGs and leave
// the rest 0. A name not in kFields returns an error, which ends the whole query.
NTSTATUS NTAPI JoinerStoreServerValue(PWSTR name, ULONG, PVOID data, ULONG length, PVOID, PVOID entry) {
  for (const ValueField& field : kFields) {
    if (!SameName(name, field.name)) continue;
    ULONG n = length < field.size ? length : field.size;
    RtlCopyMemory(static_cast<UCHAR*>(entry) + field.offset, data, n);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

// Takes only a REG_DWORD of at least 4 bytes; any other type leaves the target untouched and still
// reports success, so ReadServerCount then sees 0.
NTSTATUS NTAPI JoinerStoreDword(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entry) {
  if (type == REG_DWORD && length >= sizeof(ULONG)) RtlCopyMemory(entry, data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// Carries the name being looked for and whether the query routine was called with it.
struct NameProbe {
  const WCHAR* name;
  bool found;
};

// Sets found only for the matching name, and always reports success so the query goes on.
NTSTATUS NTAPI JoinerMatchValueName(PWSTR name, ULONG, PVOID, ULONG, PVOID, PVOID entry) {
  NameProbe* probe = static_cast<NameProbe*>(entry);
  if (SameName(name, probe->name)) probe->found = true;
  return STATUS_SUCCESS;
}

// Paths are absolute, and with RTL_REGISTRY_OPTIONAL a missing key is not an error.
constexpr ULONG kQueryFlags = RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL;

// True only when the query succeeds and the routine was actually called with this name; with the
// entry REQUIRED, a missing value fails the query.
bool JoinerValueExists(const WCHAR* path, const WCHAR* name) {
  NameProbe probe = {name, false};
  // The second entry stays zero and ends the table.
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  table[0].QueryRoutine = JoinerMatchValueName;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &probe;
  NTSTATUS status = RtlQueryRegistryValues(kQueryFlags, path, table, nullptr, nullptr);
  return NT_SUCCESS(status) && probe.found;
}

// The service key path followed by "\Parameters" and, for key > 0, "\Server<key>".
WCHAR* BuildPath(LONG key) {
  WCHAR* path = static_cast<WCHAR*>(JoinerAlloc(kPathBytes));
  if (!path) return nullptr;
  const UNICODE_STRING& base = g_joiner->registry_path;
  ULONG at = 0;
  // Text stops 16 WCHARs short of the 256, which leaves room for the at most 10 digits of a ULONG
  // key and the terminating zero; those are written without the limit check.
  const ULONG limit = kPathBytes / sizeof(WCHAR) - 16;
  // Stops at the string's Length, at the limit, or at an embedded zero, whichever comes first.
  for (ULONG i = 0; i < base.Length / sizeof(WCHAR) && at < limit && base.Buffer[i]; ++i) path[at++] = base.Buffer[i];
  for (const WCHAR* p = ns::parameters_subkey.w; *p && at < limit; ++p) path[at++] = *p;
  if (key > 0) {
    for (const WCHAR* p = ns::server_subkey_prefix.w; *p && at < limit; ++p) path[at++] = *p;
    WCHAR digits[12];
    int count = 0;
    // Digits come out least significant first: key 12 gives '2' then '1', and the while loop
    // writes them back in reverse, as "12".
    for (ULONG v = static_cast<ULONG>(key); v && count < 12; v /= 10) digits[count++] = static_cast<WCHAR>(L'0' + v % 10);
    while (count) path[at++] = digits[--count];
  }
  // The caller owns the buffer and frees it with JoinerFree.
  path[at] = 0;
  return path;
}

// Number of server keys, bounded by what the store format allows.
ULONG ReadServerCount() {
  // An empty path, as left when the lower driver returned none at start, means no server keys are
  // read.
  if (g_joiner->registry_path.Length == 0) return 0;
  WCHAR* path = BuildPath(0);
  if (!path) return 0;
  // Stays 0 when the value is missing or is not a DWORD.
  ULONG servers = 0;
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  table[0].QueryRoutine = JoinerStoreDword;
  table[0].Name = const_cast<PWSTR>(ns::servers.w);
  table[0].EntryContext = &servers;
  NTSTATUS status = RtlQueryRegistryValues(kQueryFlags, path, table, nullptr, nullptr);
  JoinerFree(path);
  if (!NT_SUCCESS(status)) return 0;
  return servers < ns::max_servers ? servers : ns::max_servers;
}

// Zeroes the record, then queries the first `values` names of kFields, each REQUIRED, so one
// missing value fails the whole read; the visitors treat that as skipping the key. The table has
// room for all 18 entries plus the zero terminator.
NTSTATUS ReadServerKey(const WCHAR* path, int values, ServerPortRecord* record) {
  RtlZeroMemory(record, sizeof(*record));
  RTL_QUERY_REGISTRY_TABLE table[kRefreshValues + 1];
  RtlZeroMemory(table, sizeof(table));
  for (int v = 0; v < values; ++v) {
    table[v].QueryRoutine = JoinerStoreServerValue;
    table[v].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    table[v].Name = const_cast<PWSTR>(kFields[v].name);
    table[v].EntryContext = record;
  }
  return RtlQueryRegistryValues(kQueryFlags, path, table, nullptr, nullptr);
}

// Port j takes part only when its port flag, its joiner mode and its joined COM number (major) are
// all nonzero.
bool IsJoinedMember(const ServerPortRecord& r, int j) { return r.port_flag[j] && r.joiner_mode[j] && r.major[j]; }

// The store keeps COM numbers as one byte, COM256 as 0.
ULONG ComNumber(UCHAR stored) { return stored ? stored : 256; }

// Copies port j's settings into a mapping record; port_number is one-based (j = 0 gives 1). With
// normalise_enables, any nonzero enable byte becomes 1 (7 gives 1); the load copies the raw byte.
void FillMapping(const ServerPortRecord& r, int j, PortMappingRecord* m, bool normalise_enables) {
  m->ip_address = r.ip_address;
  m->port_number = static_cast<ULONG>(j + 1);
  m->com_number = ComNumber(r.comno[j]);
  m->transmission_mode = r.transmission_mode[j];
  m->fifo = r.fifo[j];
  m->apid = r.apid;
  m->hwid = r.hwid;
  m->joined_com_number = r.major[j];
  m->read_enable = normalise_enables ? (r.enable_read[j] ? 1 : 0) : r.enable_read[j];
  m->write_enable = normalise_enables ? (r.enable_write[j] ? 1 : 0) : r.enable_write[j];
}

// Visits every server key that has "JoinerMode" and whose values can be read. A key that
// lacks a value is skipped; only a lack of memory ends the scan early.
template <typename Visit>
NTSTATUS ScanServers(Visit visit) {
  ULONG servers = ReadServerCount();
  if (servers == 0) return STATUS_SUCCESS;
  // One record is reused for every key; each visitor refills it through ReadServerKey.
  ServerPortRecord* record = static_cast<ServerPortRecord*>(JoinerAlloc(sizeof(ServerPortRecord)));
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS result = STATUS_SUCCESS;
  for (ULONG i = 1; i <= servers; ++i) {
    WCHAR* key = BuildPath(static_cast<LONG>(i));
    if (!key) {
      result = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    if (JoinerValueExists(key, ns::joiner_mode.w)) {
      bool stop = false;
      NTSTATUS status = visit(key, static_cast<LONG>(i), record, &stop);
      // Only a lack of memory from the visitor is passed on and ends the scan; every other status
      // is dropped.
      if (status == STATUS_INSUFFICIENT_RESOURCES) {
        result = status;
        stop = true;
      }
      // A visitor sets stop to end the scan after this key, as the move does once it finds its
      // member.
      if (stop) {
        JoinerFree(key);
        break;
      }
    }
    JoinerFree(key);
  }
  JoinerFree(record);
  return result;
}

// Writes a REG_BINARY of kPorts entries, each value_per_port, only when the value is missing, so
// stored settings are never overwritten. An element size of 1 writes bytes (the value cut to a
// UCHAR); any other size writes ULONGs, so net_timeout gets kPorts entries of 5000.
void WriteDefault(const WCHAR* key, const WCHAR* name, ULONG value_per_port, ULONG element_size) {
  if (JoinerValueExists(key, name)) return;
  ULONG data[kPorts];
  UCHAR bytes[kPorts];
  for (int j = 0; j < kPorts; ++j) {
    data[j] = value_per_port;
    bytes[j] = static_cast<UCHAR>(value_per_port);
  }
  if (element_size == 1)
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_BINARY, bytes, sizeof(bytes));
  else
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_BINARY, data, sizeof(data));
}

}  // namespace

NTSTATUS JoinerLoadConfiguration() {
  // Holding worker_lock keeps admin add and remove from interleaving with the load and its worker
  // requests.
  KeWaitForSingleObject(&g_joiner->worker_lock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = ScanServers([](const WCHAR* key, LONG, ServerPortRecord* r, bool*) {
    NTSTATUS read = ReadServerKey(key, kLoadValues, r);
    // A lack of memory ends the scan; any other read failure skips just this key.
    if (!NT_SUCCESS(read)) return read == STATUS_INSUFFICIENT_RESOURCES ? read : STATUS_SUCCESS;
    for (int j = 0; j < kPorts; ++j) {
      if (!IsJoinedMember(*r, j)) continue;
      LONG n = r->major[j];
      JoinedPort* port = JoinerPort(n);
      // A port not made yet is made on the worker thread (operation 1 creates).
      if (!port->device) JoinerRequestWorker(n, 1);
      LONG m = r->minor[j];
      // Skipped when the port could not be made, when minor falls outside the slots, or when the
      // slot is already taken, in which case the first key to claim it wins.
      if (!port->device || m < 0 || m >= kMaxSlots || port->slots[m].used) continue;
      MemberSlot* slot = &port->slots[m];
      KIRQL irql = JoinerLock(&port->lock);
      FillMapping(*r, j, &slot->record, false);
      slot->used = 1;
      // A set signal-status byte makes this slot the only marked one; a later key with its byte
      // set takes the mark over.
      if (r->signal_status[j]) {
        for (int s = 0; s < kMaxSlots; ++s) port->slots[s].signal_status = 0;
        slot->signal_status = 1;
      }
      JoinerUnlock(&port->lock, irql);
      // A member that cannot be attached or given its thread is left out, as if absent.
      if (!JoinerAttachMember(n, m, tavrex::IOCTL_JOINER_ATTACH_MEMBER)) {
        JoinerClearSlot(n, m);
      } else if (!JoinerStartMember(n, m)) {
        JoinerAttachMember(n, m, tavrex::IOCTL_JOINER_DETACH_MEMBER);
        JoinerClearSlot(n, m);
      }
    }
    return STATUS_SUCCESS;
  });
  // A port whose members could all not be attached goes again.
  for (LONG n = 1; n <= kMaxPorts; ++n)
    if (JoinerPort(n)->device && JoinerCountMembers(n) == 0) JoinerRequestWorker(n, 0);
  KeReleaseMutex(&g_joiner->worker_lock, FALSE);
  return status;
}

NTSTATUS JoinerRefreshConfiguration(LONG opening_port) {
  // Four values that older keys may lack get defaults first, so the 18-value REQUIRED read below
  // finds them; refresh never creates ports or attaches members, and only updates slots already in
  // use.
  return ScanServers([opening_port](const WCHAR* key, LONG i, ServerPortRecord* r, bool*) {
    WriteDefault(key, ns::joiner_ignore_rxtx_clear.w, 0, 1);
    WriteDefault(key, ns::joiner_write_block_mode.w, 1, 4);
    WriteDefault(key, ns::joiner_read_block_mode.w, 2, 4);
    WriteDefault(key, ns::net_timeout.w, 5000, 4);
    NTSTATUS read = ReadServerKey(key, kRefreshValues, r);
    if (!NT_SUCCESS(read)) return read == STATUS_INSUFFICIENT_RESOURCES ? read : STATUS_SUCCESS;
    for (int j = 0; j < kPorts; ++j) {
      if (!IsJoinedMember(*r, j)) continue;
      LONG n = r->major[j];
      JoinedPort* port = JoinerPort(n);
      LONG m = r->minor[j];
      // Unlike the load, a used slot is not skipped here: it is the slot whose settings are
      // refreshed.
      if (!port->device || m < 0 || m >= kMaxSlots) continue;
      KIRQL irql = JoinerLock(&port->lock);
      MemberSlot* slot = &port->slots[m];
      if (slot->used) {
        FillMapping(*r, j, &slot->record, true);
        // Another port that is open keeps its settings until its own next open.
        if (n == opening_port || !port->open) {
          slot->write_block_mode = r->write_block_mode[j];
          slot->read_block_mode = r->read_block_mode[j];
          slot->ignore_purge_clear = r->ignore_rxtx_clear[j];
          // The marked member's server key i and port index j are kept so a later move can clear
          // the mark in the store.
          if (r->signal_status[j]) {
            for (int s = 0; s < kMaxSlots; ++s) port->slots[s].signal_status = 0;
            slot->signal_status = 1;
            port->signal_index = m;
            slot->server_key = i;
            slot->port_index = j;
          }
        }
      }
      JoinerUnlock(&port->lock, irql);
    }
    return STATUS_SUCCESS;
  });
}

// Clears the signal-status byte at the old key and port index, then finds the server key whose
// member matches the new slot's record, sets its byte, and stores that key and port index in the
// slot.
NTSTATUS JoinerMoveSignalStatusPort(LONG n, LONG new_slot, LONG old_server_key, LONG old_port_index) {
  if (old_server_key < 1 || old_port_index < 0 || old_port_index >= kPorts) return STATUS_INVALID_PARAMETER;
  // Clear the old mark first; when it cannot be read the store stays as it is.
  ServerPortRecord* record = static_cast<ServerPortRecord*>(JoinerAlloc(sizeof(ServerPortRecord)));
  WCHAR* old_key = BuildPath(old_server_key);
  if (!record || !old_key) {
    JoinerFree(record);
    JoinerFree(old_key);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A missing signal-status value gives STATUS_OBJECT_NAME_NOT_FOUND and leaves the store
  // untouched.
  if (!JoinerValueExists(old_key, ns::joiner_signal_status.w)) {
    JoinerFree(record);
    JoinerFree(old_key);
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  table[0].QueryRoutine = JoinerStoreServerValue;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(ns::joiner_signal_status.w);
  table[0].EntryContext = record;
  NTSTATUS status = RtlQueryRegistryValues(kQueryFlags, old_key, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    JoinerFree(old_key);
    JoinerFree(record);
    return status;
  }
  // Only this port's byte is cleared; the rest of the array is written back as read.
  record->signal_status[old_port_index] = 0;
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, old_key, ns::joiner_signal_status.w, REG_BINARY,
                        record->signal_status, sizeof(record->signal_status));
  JoinerFree(old_key);
  JoinerFree(record);

  JoinedPort* port = JoinerPort(n);
  KIRQL irql = JoinerLock(&port->lock);
  // Copying the record under the lock lets the scan compare without holding a spin lock across
  // registry calls.
  PortMappingRecord wanted = port->slots[new_slot].record;
  JoinerUnlock(&port->lock, irql);
  return ScanServers([&](const WCHAR* key, LONG i, ServerPortRecord* r, bool* stop) {
    NTSTATUS read = ReadServerKey(key, kMoveValues, r);
    if (!NT_SUCCESS(read)) return read == STATUS_INSUFFICIENT_RESOURCES ? read : STATUS_SUCCESS;
    for (int j = 0; j < kPorts; ++j) {
      if (!IsJoinedMember(*r, j)) continue;
      // A member is matched by joined port, address, COM number, apid and hwid; the enable flags
      // and port number play no part.
      if (static_cast<ULONG>(r->major[j]) != wanted.joined_com_number || r->ip_address != wanted.ip_address ||
          ComNumber(r->comno[j]) != wanted.com_number || r->apid != wanted.apid || r->hwid != wanted.hwid)
        continue;
      // Writes the whole signal-status array of this key back with only this byte changed.
      r->signal_status[j] = 1;
      RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, ns::joiner_signal_status.w, REG_BINARY, r->signal_status,
                            sizeof(r->signal_status));
      KIRQL lock = JoinerLock(&port->lock);
      port->slots[new_slot].server_key = i;
      port->slots[new_slot].port_index = j;
      JoinerUnlock(&port->lock, lock);
      *stop = true;
      return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
  });
}
