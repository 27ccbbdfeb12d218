#pragma once
// The mapping requests to the virtual serial driver's admin device "\\.\Pelvinadm" (the port
// joiner driver takes those of grouped ports on the way down), and "/remove".

#include <com_records.h>
#include <tavrex/com_mapping.h>

#include <cstdint>

enum DriverRequestKind { DRIVER_ADD = 1, DRIVER_REMOVE = 2, DRIVER_QUERY = 3 };

// The record of port `port` (from 0) of a unit.
tavrex::PortMappingRecord make_port_mapping_record(const _SVRCOMINFO& unit, int port);

// Opens the admin device, sends one request and closes it. Add and remove: true when the
// request succeeded. Query: true when the port is not open (a failed query counts as not
// open). Every kind gives false when the admin device cannot be opened.
bool driver_port_request(const _SVRCOMINFO& unit, int port, int kind);

// Stops and deletes the driver's service; a service that does not open is skipped.
void remove_driver_service();
// Deletes the service key with everything below it.
void delete_driver_service_key();
// "/remove": the whole mapping goes (store, claimed COM database bits, on NT the driver's
// service and key, on Windows 9x the tree and a port refresh). Shows nothing.
void remove_all_com_mappings();
