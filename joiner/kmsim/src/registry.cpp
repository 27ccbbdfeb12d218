// The registry: an in-memory tree the test controls, and the kernel's Rtl registry routines
// over it.
#include "internal.h"
#include <kmsim/os_sync.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace kmsim::detail;

// Type checking of queried values came with later kernels; the flag is honoured when a
// driver sets it.
#ifndef RTL_QUERY_REGISTRY_TYPECHECK
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
// DefaultType carries the expected type in its bits from this shift upward; the query routine
// masks those bits off to get the default value's own type.
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#endif

namespace {

// Values are kept in creation order and compared case-insensitively; subkeys are found by
// lower-cased name but keep their original spelling in name.
struct Key {
    std::wstring name;
    std::vector<std::pair<std::wstring, kmsim::RegValue>> values;  // in creation order
    std::map<std::wstring, std::unique_ptr<Key>> subkeys;          // lower-case name -> key
};

kmsim::os::Mutex g_registry_lock;
Key g_root;
// Set by registry::fail_writes and called with (path, value name) under g_registry_lock; it makes
// writes, deletes and key creation return STATUS_ACCESS_DENIED.
std::function<bool(const std::wstring&, const std::wstring&)> g_fail_writes;

// Empty parts are dropped, so "\\A\\\\B\\" yields A and B. A leading backslash or a doubled one
// left by resolve does no harm.
std::vector<std::wstring> split(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path) {
        if (c == L'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// create: 0 never, 1 only the last component, 2 every missing component.
Key* find_key_locked(const std::wstring& path, int create) {
    std::vector<std::wstring> parts = split(path);
    Key* key = &g_root;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto it = key->subkeys.find(lower(parts[i]));
        if (it == key->subkeys.end()) {
            if (create == 0 || (create == 1 && i + 1 != parts.size())) return nullptr;
            auto child = std::make_unique<Key>();
            child->name = parts[i];
            it = key->subkeys.emplace(lower(parts[i]), std::move(child)).first;
        }
        key = it->second.get();
    }
    return key;
}

// A linear, case-insensitive search; the pointer is valid only while the lock is held and values
// is not changed.
kmsim::RegValue* find_value_locked(Key* key, const std::wstring& name) {
    std::wstring low = lower(name);
    for (auto& entry : key->values)
        if (lower(entry.first) == low) return &entry.second;
    return nullptr;
}

// A value that already exists keeps its place and the spelling of its first name; only its type
// and bytes are replaced.
void set_value_locked(Key* key, const std::wstring& name, ULONG type, const void* data, size_t length) {
    kmsim::RegValue* value = find_value_locked(key, name);
    if (!value) {
        key->values.emplace_back(name, kmsim::RegValue());
        value = &key->values.back().second;
    }
    value->type = type;
    value->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

bool delete_value_locked(Key* key, const std::wstring& name) {
    std::wstring low = lower(name);
    for (size_t i = 0; i < key->values.size(); ++i)
        if (lower(key->values[i].first) == low) {
            key->values.erase(key->values.begin() + i);
            return true;
        }
    return false;
}

const wchar_t* const machine_path = L"\\Registry\\Machine";
const wchar_t* const services_path = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
const wchar_t* const control_path = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
const wchar_t* const devicemap_path = L"\\Registry\\Machine\\Hardware\\DeviceMap";
const wchar_t* const windows_nt_path = L"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t* const user_path = L"\\Registry\\User\\.Default";

// The OPTIONAL bit is ignored. For ABSOLUTE, a path must start with a backslash. For the other
// modes, the path is appended to a fixed root: SERVICES with "Foo\\Parameters" gives services_path
// plus "\\Foo\\Parameters". A RelativeTo value not handled here makes callers return
// STATUS_OBJECT_PATH_SYNTAX_BAD.
bool resolve(ULONG relative_to, PCWSTR path, std::wstring* full) {
    std::wstring rest = path ? std::wstring(path) : std::wstring();
    switch (relative_to & ~RTL_REGISTRY_OPTIONAL) {
    case RTL_REGISTRY_ABSOLUTE:
        *full = rest;
        return !rest.empty() && rest[0] == L'\\';
    case RTL_REGISTRY_SERVICES: *full = services_path; break;
    case RTL_REGISTRY_CONTROL: *full = control_path; break;
    case RTL_REGISTRY_WINDOWS_NT: *full = windows_nt_path; break;
    case RTL_REGISTRY_DEVICEMAP: *full = devicemap_path; break;
    case RTL_REGISTRY_USER: *full = user_path; break;
    default:
        violation("registry routine with RelativeTo %lu, which the layer does not model", (unsigned long)relative_to);
        return false;
    }
    if (!rest.empty()) *full += L"\\" + rest;
    return true;
}

// Values are copied out under the lock so that query routines run without g_registry_lock held and
// may call the registry routines themselves.
struct ValueCopy {
    std::wstring name;
    ULONG type;
    std::vector<uint8_t> data;
};

bool is_string_type(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Gives one value to a table entry: into its EntryContext (DIRECT) or to its query routine.
NTSTATUS deliver(PRTL_QUERY_REGISTRY_TABLE entry, const std::wstring& name, ULONG type, const void* data, ULONG length,
                 PVOID context) {
    // The expected type is read from DefaultType's high bits; a mismatch fails the whole query.
    if (entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
        ULONG expected = entry->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
        if (expected != type) return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
        // REG_SZ "ab\0" arrives as 6 bytes. The trailing NUL is dropped to give 4, a null Buffer
        // gets 6 bytes of paged pool, and Length becomes 4 with a terminator written. REG_MULTI_SZ
        // keeps all its NULs.
        if (is_string_type(type)) {
            auto* text = static_cast<PUNICODE_STRING>(entry->EntryContext);
            ULONG bytes = length;
            if (type != REG_MULTI_SZ)
                while (bytes >= sizeof(WCHAR) && static_cast<const WCHAR*>(data)[bytes / sizeof(WCHAR) - 1] == 0) bytes -= sizeof(WCHAR);
            if (!text->Buffer) {
                // Allocated through the unchecked path, so fault injection never fails it; the
                // driver owns the buffer.
                text->Buffer = static_cast<PWCH>(kernel_pool_alloc(PagedPool, bytes + sizeof(WCHAR), 0x51746C52));
                if (!text->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
                text->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
            }
            // A buffer the driver supplied must hold the characters; the terminator is written
            // only if there is room for it.
            if (text->MaximumLength < bytes) return STATUS_BUFFER_TOO_SMALL;
            memcpy(text->Buffer, data, bytes);
            text->Length = static_cast<USHORT>(bytes);
            if (text->MaximumLength >= bytes + sizeof(WCHAR)) text->Buffer[bytes / sizeof(WCHAR)] = 0;
            return STATUS_SUCCESS;
        }
        // Data of at most four bytes, such as a REG_DWORD, is copied over the start of
        // EntryContext with no size check.
        if (length <= sizeof(ULONG)) {
            memcpy(entry->EntryContext, data, length);
            return STATUS_SUCCESS;
        }
        // For larger data, the first LONG of EntryContext gives the buffer size. A negative size
        // takes the raw bytes. Otherwise length and type come first, so 16 bytes of data need a
        // size of at least 24.
        LONG size = *static_cast<LONG*>(entry->EntryContext);
        if (size < 0) {
            if (static_cast<ULONG>(-size) < length) return STATUS_BUFFER_TOO_SMALL;
            memcpy(entry->EntryContext, data, length);
        } else {
            if (static_cast<ULONG>(size) < length + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
            auto* out = static_cast<ULONG*>(entry->EntryContext);
            out[0] = length;
            out[1] = type;
            memcpy(out + 2, data, length);
        }
        return STATUS_SUCCESS;
    }
    // A non-DIRECT entry with no routine ignores its value.
    if (!entry->QueryRoutine) return STATUS_SUCCESS;
    std::vector<WCHAR> name_buffer(name.begin(), name.end());
    name_buffer.push_back(0);
    // Each string of a REG_MULTI_SZ goes to the routine as a REG_SZ with its terminator counted.
    // "a\0bc\0\0" gives "a" with 4 bytes, then "bc" with 6 bytes, and stops at the empty string.
    if (type == REG_MULTI_SZ && !(entry->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        const WCHAR* text = static_cast<const WCHAR*>(data);
        size_t count = length / sizeof(WCHAR);
        size_t start = 0;
        while (start < count && text[start]) {
            size_t end = start;
            while (end < count && text[end]) ++end;
            ULONG bytes = static_cast<ULONG>((end - start + (end < count ? 1 : 0)) * sizeof(WCHAR));
            NTSTATUS status = entry->QueryRoutine(name_buffer.data(), REG_SZ, const_cast<WCHAR*>(text + start), bytes,
                                                  context, entry->EntryContext);
            if (!NT_SUCCESS(status)) return status;
            start = end + 1;
        }
        return STATUS_SUCCESS;
    }
    return entry->QueryRoutine(name_buffer.data(), type, const_cast<void*>(data), length, context, entry->EntryContext);
}

// A snapshot of the key's values in creation order; it is empty when the key does not exist.
std::vector<ValueCopy> values_of(const std::wstring& path) {
    std::vector<ValueCopy> copies;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    Key* key = find_key_locked(path, 0);
    if (key)
        for (auto& entry : key->values) copies.push_back({entry.first, entry.second.type, entry.second.data});
    return copies;
}

}  // namespace

namespace kmsim::detail {

// Rebuilds the fixed roots so that every relative mode of resolve finds an existing key, and
// \\Registry\\Machine exists as a parent for absolute writes.
void reset_registry() {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    g_root.subkeys.clear();
    g_root.values.clear();
    g_fail_writes = nullptr;
    find_key_locked(services_path, 2);
    find_key_locked(control_path, 2);
    find_key_locked(devicemap_path, 2);
    find_key_locked(windows_nt_path, 2);
    find_key_locked(user_path, 2);
}

}  // namespace kmsim::detail

extern "C" {

// The table ends at the first entry with neither QueryRoutine nor Name. A SUBKEY or TOPKEY entry
// sets the key that later entries read, until the next such entry.
NTSTATUS NTAPI RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                      PVOID) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("RtlQueryRegistryValues above PASSIVE_LEVEL");
    std::wstring top;
    if (!resolve(RelativeTo, Path, &top)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The fault hook is asked before the key is looked up, so an injected failure is returned even
    // when the key is missing.
    if (fault_call_fails("RtlQueryRegistryValues", top)) return STATUS_INSUFFICIENT_RESOURCES;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
        if (!find_key_locked(top, 0)) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::wstring current = top;
    bool current_missing = false;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine || entry->Name; ++entry) {
        if (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) {
            current = top;
            current_missing = false;
            if ((entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) && entry->Name) {
                current = top + L"\\" + entry->Name;
                std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
                current_missing = find_key_locked(current, 0) == nullptr;
            }
            // A REQUIRED subkey that is missing stops the query; without REQUIRED, it only makes
            // the entries that follow skip.
            if (current_missing && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)) return STATUS_OBJECT_NAME_NOT_FOUND;
            // An entry without a routine only switches the current key; one with a routine also
            // receives every value of that key.
            if (!entry->QueryRoutine) continue;
            if (current_missing) continue;
            for (const ValueCopy& value : values_of(current)) {
                NTSTATUS status = deliver(entry, value.name, value.type, value.data.data(),
                                          static_cast<ULONG>(value.data.size()), Context);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        if (current_missing) {
            if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
            continue;
        }
        // A DIRECT entry needs a Name, since there would be no single value to store.
        if ((entry->Flags & RTL_QUERY_REGISTRY_DIRECT) && !entry->Name) return STATUS_INVALID_PARAMETER;
        if (!entry->Name) {
            // NOVALUE calls the routine once with no value instead of listing the key's values.
            if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
                NTSTATUS status = entry->QueryRoutine(nullptr, REG_NONE, nullptr, 0, Context, entry->EntryContext);
                if (!NT_SUCCESS(status)) return status;
                continue;
            }
            for (const ValueCopy& value : values_of(current)) {
                NTSTATUS status = deliver(entry, value.name, value.type, value.data.data(),
                                          static_cast<ULONG>(value.data.size()), Context);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        std::wstring name = entry->Name;
        // The value is copied under the lock and delivered after the lock is released, for the
        // same reason as values_of.
        std::optional<ValueCopy> found;
        {
            std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
            Key* key = find_key_locked(current, 0);
            kmsim::RegValue* value = key ? find_value_locked(key, name) : nullptr;
            if (value) found = ValueCopy{name, value->type, value->data};
        }
        NTSTATUS status;
        if (found) {
            status = deliver(entry, name, found->type, found->data.data(), static_cast<ULONG>(found->data.size()), Context);
        } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        } else {
            // A missing value without REQUIRED falls back to the default, with the type-check bits
            // masked off. REG_NONE means there is no default, and the entry is skipped.
            ULONG default_type = entry->DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
            if (default_type == REG_NONE) continue;
            ULONG length = entry->DefaultLength;
            // A string default with length 0 is measured with its terminator, so L"abc" gives 8
            // bytes.
            if (length == 0 && is_string_type(default_type) && entry->DefaultData)
                length = static_cast<ULONG>((wcslen(static_cast<const WCHAR*>(entry->DefaultData)) + 1) * sizeof(WCHAR));
            // The type check is turned off for the default, because the expected type applies to
            // stored values.
            RTL_QUERY_REGISTRY_TABLE plain = *entry;
            plain.Flags &= ~RTL_QUERY_REGISTRY_TYPECHECK;
            status = deliver(&plain, name, default_type, entry->DefaultData, length, Context);
        }
        if (!NT_SUCCESS(status)) return status;
        // DELETE removes only a value that was found and delivered without error. The key is
        // looked up again because the routine ran without the lock.
        if (found && (entry->Flags & RTL_QUERY_REGISTRY_DELETE)) {
            std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
            if (Key* key = find_key_locked(current, 0)) delete_value_locked(key, name);
        }
    }
    return STATUS_SUCCESS;
}

// The fault hook sees path and name joined with a backslash. The write predicate runs before any
// key is created, and only the last component of the path may be created.
NTSTATUS NTAPI RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                     ULONG ValueLength) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("RtlWriteRegistryValue above PASSIVE_LEVEL");
    std::wstring path;
    if (!resolve(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::wstring name = ValueName ? ValueName : L"";
    if (fault_call_fails("RtlWriteRegistryValue", path + L"\\" + name)) return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    if (g_fail_writes && g_fail_writes(path, name)) return STATUS_ACCESS_DENIED;
    Key* key = find_key_locked(path, 1);  // the key is created, its parent must exist
    if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
    set_value_locked(key, name, ValueType, ValueData, ValueLength);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("RtlDeleteRegistryValue above PASSIVE_LEVEL");
    std::wstring path;
    if (!resolve(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::wstring name = ValueName ? ValueName : L"";
    if (fault_call_fails("RtlDeleteRegistryValue", path + L"\\" + name)) return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    if (g_fail_writes && g_fail_writes(path, name)) return STATUS_ACCESS_DENIED;
    // Deleting a value that is not there reports STATUS_OBJECT_NAME_NOT_FOUND.
    Key* key = find_key_locked(path, 0);
    if (!key || !delete_value_locked(key, name)) return STATUS_OBJECT_NAME_NOT_FOUND;
    return STATUS_SUCCESS;
}

// Unlike the other routines, this one does not check the IRQL and does not ask the fault hook.
NTSTATUS NTAPI RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
    std::wstring path;
    if (!resolve(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    return find_key_locked(path, 0) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
    std::wstring path;
    if (!resolve(RelativeTo, Path, &path)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    // An empty value name tells the write predicate that a key is being created.
    if (g_fail_writes && g_fail_writes(path, L"")) return STATUS_ACCESS_DENIED;
    return find_key_locked(path, 1) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // extern "C"

namespace kmsim {

// Shorter data is zero-padded, so 2 stored bytes fill only the low bytes; longer data is cut to
// four bytes.
uint32_t RegValue::dword() const {
    uint32_t value = 0;
    memcpy(&value, data.data(), std::min<size_t>(data.size(), sizeof value));
    return value;
}

// Trailing NULs are removed, and an odd trailing byte is ignored.
std::wstring RegValue::string() const {
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

namespace registry {

const wchar_t* const machine = machine_path;
const wchar_t* const services = services_path;
const wchar_t* const devicemap = devicemap_path;

void create_key(const std::wstring& path) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    find_key_locked(path, 2);
}

bool key_exists(const std::wstring& path) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    return find_key_locked(path, 0) != nullptr;
}

// The whole subtree goes with the key; a missing key or parent, or an empty path, does nothing.
void delete_key(const std::wstring& path) {
    std::vector<std::wstring> parts = split(path);
    if (parts.empty()) return;
    std::wstring parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent += L"\\" + parts[i];
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    Key* key = find_key_locked(parent, 0);
    if (key) key->subkeys.erase(lower(parts.back()));
}

// Every missing component is created, so the key is never null here.
void set_value(const std::wstring& path, const std::wstring& name, ULONG type, const std::vector<uint8_t>& data) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    set_value_locked(find_key_locked(path, 2), name, type, data.data(), data.size());
}

void set_dword(const std::wstring& path, const std::wstring& name, uint32_t value) {
    std::vector<uint8_t> data(4);
    memcpy(data.data(), &value, 4);
    set_value(path, name, REG_DWORD, data);
}

void set_binary(const std::wstring& path, const std::wstring& name, const std::vector<uint8_t>& data) {
    set_value(path, name, REG_BINARY, data);
}

// The terminator is stored too, so L"ab" takes three wchar_t of data.
void set_string(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    std::vector<uint8_t> data((value.size() + 1) * sizeof(wchar_t));
    memcpy(data.data(), value.c_str(), data.size());
    set_value(path, name, REG_SZ, data);
}

// Returns a copy, so it stays valid after the lock is released.
std::optional<RegValue> value(const std::wstring& path, const std::wstring& name) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    Key* key = find_key_locked(path, 0);
    RegValue* found = key ? find_value_locked(key, name) : nullptr;
    if (!found) return std::nullopt;
    return *found;
}

void delete_value(const std::wstring& path, const std::wstring& name) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    if (Key* key = find_key_locked(path, 0)) delete_value_locked(key, name);
}

std::vector<std::wstring> value_names(const std::wstring& path) {
    std::vector<std::wstring> names;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    if (Key* key = find_key_locked(path, 0))
        for (auto& entry : key->values) names.push_back(entry.first);
    return names;
}

// Listed in the map's lower-case order but with each key's own spelling.
std::vector<std::wstring> subkeys(const std::wstring& path) {
    std::vector<std::wstring> names;
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    if (Key* key = find_key_locked(path, 0))
        for (auto& entry : key->subkeys) names.push_back(entry.second->name);
    return names;
}

// The predicate runs under g_registry_lock, so it must not call these registry functions itself.
void fail_writes(std::function<bool(const std::wstring&, const std::wstring&)> predicate) {
    std::lock_guard<kmsim::os::Mutex> lock(g_registry_lock);
    g_fail_writes = std::move(predicate);
}

}  // namespace registry
}  // namespace kmsim
