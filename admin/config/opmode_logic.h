#pragma once
// What the Operating Mode dialog decides without a window: which modes a unit is offered,
// how stored codes show as list items, and how one port's settings are copied to the
// other selected ports with their port numbers spread.

#include "cfg_logic.h"

#include <cstdint>
#include <vector>

// Whether the unit is offered the mode (`op_mode_table` code).
bool opmode_offered(int code, const UnitBits& bits);
// The row of `op_mode_table` of a code, -1 for none.
int opmode_row_of_code(int code);

// The connection control item (extended form) that a stored code shows.
int connection_control_item(uint16_t code);
// The item of a legacy connection control code (0 when none matches).
int legacy_connection_control_item(uint16_t code);
// The delimiter process item of the extended packing flags.
int delimiter_process_item(uint8_t flags);
// Max. connection items: 8 for the two-Ethernet models, else 4.
int max_connection_items(uint32_t apid);
// The units whose UDP ranges must not reach multicast addresses.
bool refuses_multicast_ranges(uint32_t apid);

// Copies port `from`'s operating mode, both packing records and the settings of its mode
// to port `to` (a later port), adding the port distance to the copied local, command and
// listen ports (four times the distance to the extended TCP client local ports); a port of
// 0 ("none") stays 0. The Pair Conn. Master host of `to` stays.
void copy_opmode_port(DsConfigAreas& cfg, int from, int to);

// Which spread port would pass 65535, when port `from`'s settings are copied to each of
// `ports` (0-based, `from` among them or not): false when one would. Only the record form
// the unit uses (the extended one with capability 0x100) counts.
bool opmode_spread_fits(const DsConfigAreas& cfg, int from, const std::vector<int>& ports);
