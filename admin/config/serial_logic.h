#pragma once
// The conversions of the Serial Settings dialog: which baud rates a unit is offered, how a
// port's line byte shows in the parity, data bits and stop bits boxes and goes back, and
// which interfaces a port offers. A box with nothing selected keeps the stored value.

#include "cfg_logic.h"

#include <cstdint>
#include <vector>

// The rates a unit is offered: from 50 to 230400 (a legacy unit, or capability 0x800),
// from 110 to 230400 (model feature 0x1000), every rate to 921600 (capability 0x1 and
// 0x2), else from 50 to 230400.
std::vector<uint32_t> offered_baud_rates(const UnitBits& bits);
// The item of a rate in the offered list, -1 when it is not offered.
int baud_item(const std::vector<uint32_t>& offered, uint32_t rate);

// Items of the parity (0-4), data bits (0-3 for 5-8) and stop bits ("1", "1.5", "2")
// boxes; -1 selects nothing.
struct LineItems {
    int parity = -1;
    int data_bits = -1;
    int stop_bits = -1;
};
LineItems line_items_of(uint8_t line);
// The line byte from the chosen items; a box with nothing chosen keeps its part of
// `stored`. The bits above the parity (6 and 7) are cleared.
uint8_t line_byte_of(const LineItems& items, uint8_t stored);

// The interface codes a port offers, in list order, by the model's interface kind (1, 2,
// 4 or 8); kind 4 offers RS-232 alone on the first port.
std::vector<uint8_t> offered_interfaces(int kind, int port_index);
// The item to select for the stored code: the only item where one is offered, else the
// code's item, -1 when it is not offered.
int interface_item(const std::vector<uint8_t>& offered, uint8_t code);

// A list choice of a small stored code (flow control 0-3, FIFO 0-1): the item, or -1 when
// the code is out of range; back to the code, keeping `stored` when nothing is chosen.
int code_item(uint8_t code, int count);
uint8_t code_of_item(int item, uint8_t stored);
