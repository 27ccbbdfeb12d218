#pragma once
// The registry store of the COM mapping that the virtual serial driver (and on the NT family
// the port joiner driver) reads: the NT form below, the Windows 9x form in com_store_9x.h, and
// the choice between them by the Windows family.

#include <com_records.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDsList;

// One registry value as bytes.
struct StoreValue {
    std::string name;
    DWORD type;
    std::vector<uint8_t> data;
    bool operator==(const StoreValue& o) const { return name == o.name && type == o.type && data == o.data; }
};

// Gives a value of the key being read: true with its type and bytes, false when missing.
using StoreLookup = std::function<bool(const char* name, DWORD* type, std::vector<uint8_t>* data)>;

// ---- NT form: SYSTEM\CurrentControlSet\Services\Pelvin\Parameters\Server<k>

extern const char nt_parameters_key[];

// The 15 values of a unit key in the order they are written; all 16 port entries, those at
// or beyond the port count from a zero port record.
std::vector<StoreValue> nt_unit_values(const _SVRCOMINFO& unit);
// Fills a zeroed record from a unit key. False when a required value is missing or of the
// wrong size, or the model is unknown (the key is skipped). `stored` receives the COM
// indexes of the enabled ports as soon as the COM numbers are read.
bool parse_nt_unit(const StoreLookup& get, _SVRCOMINFO& unit, std::vector<uint16_t>* stored);
// The values only the port joiner driver writes; they go when a unit key passes to another unit.
extern const char* const nt_driver_only_values[3];

// 1 written, 0 when the parameters key or any unit key could not be written.
int write_servers_nt(const _SVRCOMINFO* table, int count);
// The number of units read into table (at most capacity), or -1 when the store cannot be
// opened. Enabled ports mark their COM numbers stored in `marks` when given.
int read_servers_nt(_SVRCOMINFO* table, int capacity, TDsList* marks);

// ---- by the Windows family
int read_com_mappings(_SVRCOMINFO* table, int capacity, TDsList* marks);
// 1 written; 0 (NT) or -1 (Windows 9x) when not.
int write_com_mappings(const _SVRCOMINFO* new_table, int new_count, const _SVRCOMINFO* old_table, int old_count);
