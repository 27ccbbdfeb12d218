/*
 * Converts between a serial port's stored codes and the list items of the Serial Settings dialog.
 * Offered rates come from the zero-terminated `baud_table`, filtered to a range chosen from the
 * unit's bits. The line byte splits into parity (bits 3-5), data bits (bits 0-1) and a stop bit
 * flag (bit 2), and is rebuilt from the items with each unselected part taken from the stored
 * byte.
 */
#include "serial_logic.h"

#include <executor.h>

namespace {

// Parity item i is stored as parity_bits[i]. Stored values 0x10, 0x20 and 0x30 match no item, so
// the parity box shows nothing.
const uint8_t parity_bits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

// Checked first in offered_baud_rates, so these two APIDs below firmware version 2 get 50-230400
// whatever their capability bits.
bool legacy_unit(const UnitBits& b)
{
    return (b.apid == 0x80010312u || b.apid == 0x80000312u) && b.firmware_version < 2;
}

std::vector<uint32_t> rates_between(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> out;
    // Stops at the first zero entry and keeps table order.
    for (int i = 0; baud_table[i] != 0; ++i)
        if (baud_table[i] >= first && baud_table[i] <= last) out.push_back(baud_table[i]);
    return out;
}

}  // namespace

std::vector<uint32_t> offered_baud_rates(const UnitBits& b)
{
    if (legacy_unit(b) || (b.capability & CAP_LEGACY_BAUD)) return rates_between(50, 230400);
    if (b.features & FEATURE_FROM_110) return rates_between(110, 230400);
    if ((b.capability & CAP_BAUD_460) && (b.capability & CAP_BAUD_921)) return rates_between(50, 921600);
    return rates_between(50, 230400);
}

int baud_item(const std::vector<uint32_t>& offered, uint32_t rate)
{
    for (size_t i = 0; i < offered.size(); ++i)
        if (offered[i] == rate) return int(i);
    return -1;
}

LineItems line_items_of(uint8_t line)
{
    LineItems items;
    for (int i = 0; i < 5; ++i)
        if ((line & 0x38) == parity_bits[i]) items.parity = i;
    items.data_bits = line & 3;
    if (!(line & 0x04)) items.stop_bits = 0;
    else items.stop_bits = items.data_bits == 0 ? 1 : 2;
    return items;
}

uint8_t line_byte_of(const LineItems& items, uint8_t stored)
{
    uint8_t line = 0;
    line |= items.parity >= 0 && items.parity < 5 ? parity_bits[items.parity] : uint8_t(stored & 0x38);
    line |= items.data_bits >= 0 && items.data_bits < 4 ? uint8_t(items.data_bits) : uint8_t(stored & 0x03);
    // Items 1 and 2 both set only the flag, so "2" chosen with 5 data bits reads back as "1.5".
    if (items.stop_bits > 0) line |= 0x04;
    else if (items.stop_bits < 0) line |= uint8_t(stored & 0x04);
    return line;
}

std::vector<uint8_t> offered_interfaces(int kind, int port_index)
{
    switch (kind) {
    case 1: return {0};
    case 2: return {1, 2, 3};
    case 4: return port_index == 0 ? std::vector<uint8_t>{0} : std::vector<uint8_t>{1, 2, 3};
    case 8: return {0, 1, 2, 3};
    default: return {};
    }
}

int interface_item(const std::vector<uint8_t>& offered, uint8_t code)
{
    if (offered.size() == 1) return 0;
    for (size_t i = 0; i < offered.size(); ++i)
        if (offered[i] == code) return int(i);
    return -1;
}

int code_item(uint8_t code, int count) { return code < count ? int(code) : -1; }

uint8_t code_of_item(int item, uint8_t stored) { return item >= 0 ? uint8_t(item) : stored; }
