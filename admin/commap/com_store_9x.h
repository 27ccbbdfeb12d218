#pragma once
// The Windows 9x form of the store: the driver's parameter tree with one key per unit and
// one subkey per port, a root device node and a Ports class key for every mapped port, the
// SERIALCOMM values of the units' ports, and the port refresh through Thovak32.dll. It is
// written as the difference between the last store read and the new mapping, so the device
// nodes of unchanged ports survive.

#include <com_records.h>

#include <string>

class TDsList;

extern const char w9x_parameters_key[];  // SoftWare\Kemu\Pelvin\Parameters
extern const char w9x_driver_key[];      // SoftWare\Kemu\Pelvin
extern const char w9x_enum_root[];       // Enum\Root
extern const char w9x_class_root[];      // System\CurrentControlSet\Services\Class
extern const char w9x_ports_class_guid[];
extern const unsigned char w9x_default_dcb[26];
extern const char thovak_library[];      // Thovak32.dll

// 1, or -1 when the parameters key cannot be created at the end.
int write_servers_9x(const _SVRCOMINFO* new_table, int new_count, const _SVRCOMINFO* old_table, int old_count);
// The number of units read (0 when the parameters key does not open).
int read_servers_9x(_SVRCOMINFO* table, int capacity, TDsList* marks);

int add_server_9x(const _SVRCOMINFO& unit);
int remove_server_9x(const _SVRCOMINFO& unit);
// The name ("Server3") of the unit key whose identity values are the record's.
bool find_server_key_9x(const _SVRCOMINFO& unit, std::string* name);
void remove_port_devices_9x(const std::string& key_name);
void write_server_values_9x(const _SVRCOMINFO& unit, const std::string& key_name);
void serialcomm_add(const _SVRCOMINFO& unit);
void serialcomm_remove(const _SVRCOMINFO& unit);

// "/remove": every unit key with its devices, then the driver's whole tree.
void remove_all_mappings_9x();
// Loads Thovak32.dll and calls FreshPort once; false when the library or the name is missing.
bool refresh_ports_9x();
