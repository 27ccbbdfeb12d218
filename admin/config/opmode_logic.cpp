/*
 * Decides which operating modes a unit offers, maps mode codes and flag words to list rows, and
 * copies one serial port's mode settings to other ports of a DsConfigAreas copy. copy_opmode_port
 * duplicates the mode code, both packing records and the records of the source's mode, moving each
 * nonzero port number by the distance between ports. opmode_spread_fits checks beforehand that
 * these moves stay within 65535 for the unit's record form. Since spread wraps silently, the check
 * must come before the copy.
 */
#include "opmode_logic.h"

#include <shared_helpers.h>

#include <cstring>

// Codes 2, 10, 13 and 14 are offered to every unit, the others only when a feature bit or
// capability flag is set; unknown codes give false.
bool opmode_offered(int code, const UnitBits& b)
{
    const bool ext = (b.capability & CAP_EXTENDED) != 0;
    switch (code) {
    case 2:
    case 10:
    case 13:
    case 14: return true;
    case 0:
    case 1: return (b.features & 0x100) || ext;
    case 7:
    case 8: return ext;
    case 12: return (b.features & 0x200) != 0;
    case 15: return (b.capability & CAP_PPP) != 0;
    case 20: return (b.capability & CAP_PPP) || (b.features & FEATURE_RFC2217);
    default: return false;
    }
}

int opmode_row_of_code(int code)
{
    // Searches only the first 11 rows of op_mode_table, and the first row with the code wins.
    for (int i = 0; i < 11; ++i)
        if (op_mode_table[i].code == code) return i;
    return -1;
}

int connection_control_item(uint16_t c)
{
    auto all = [c](uint16_t bits) { return (c & bits) == bits; };
    // The tests run in order, so a word matching several pairs takes the earlier item: 0x13
    // contains 0x11 and gives 0, while 0x12 gives 1. Words matching no pair fall back to 0.
    if (c == 0 || all(0x11)) return 0;
    if (all(0x12) || c == 1) return 1;
    if (all(0x22)) return 2;
    if (all(0x44)) return 3;
    if (all(0x14)) return 4;
    if (all(0x88)) return 5;
    if (all(0x18)) return 6;
    return 0;
}

int legacy_connection_control_item(uint16_t code) { return code == 1 ? 1 : 0; }

int delimiter_process_item(uint8_t flags)
{
    // The lowest of the bits 0x10 to 0x80 decides, so 0x30 gives 0. Flags with none of them set
    // also give 0.
    if (flags & 0x10) return 0;
    if (flags & 0x20) return 1;
    if (flags & 0x40) return 2;
    if (flags & 0x80) return 3;
    return 0;
}

bool refuses_multicast_ranges(uint32_t apid)
{
    return apid == 0x80005201u || apid == 0x80015100u || apid == 0x80015200u || apid == 0x80015400u;
}

// Eight items for the four ids above, four for any other id.
int max_connection_items(uint32_t apid) { return refuses_multicast_ranges(apid) ? 8 : 4; }

namespace {

// A port number moved by `step`; 0 stays 0. Past 65535 it wraps as 16-bit arithmetic
// does, which opmode_spread_fits refuses beforehand.
uint16_t spread(uint16_t port, int step) { return port == 0 ? 0 : uint16_t(port + step); }
// The sum is taken in 32 bits, so 65500 + 40 = 65540 is seen as too large instead of wrapping. The
// step is assumed non-negative.
bool spread_fits(uint32_t port, int step) { return port == 0 || port + uint32_t(step) <= 65535; }

template <class T>
void copy_entry(T& to, const T& from)
{
    // A byte copy of the whole record; callers then overwrite its port fields with moved values.
    std::memcpy(&to, &from, sizeof to);
}

}  // namespace

void copy_opmode_port(DsConfigAreas& c, int from, int to)
{
    if (from == to) return;
    // The port distance: copying from port 1 to port 3 gives 2, so a local port of 4001 becomes
    // 4003.
    const int d = to - from;
    c.op_mode[to] = c.op_mode[from];
    copy_entry(c.data_packing[to], c.data_packing[from]);
    copy_entry(c.data_packing_ex[to], c.data_packing_ex[from]);
    // Only the records of the source's mode are copied. The target's records for other modes keep
    // their values.
    switch (c.op_mode[from]) {
    case 0:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.connection[to].local_port = spread(c.connection[from].local_port, d);
        break;
    case 1:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.connection[to].dest_port = c.connection[from].dest_port;
        break;
    case 2:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.driver_mode[to] = c.driver_mode[from];
        copy_entry(c.driver_mode_ex[to], c.driver_mode_ex[from]);
        break;
    case 8:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.inactivity_time[to] = c.inactivity_time[from];
        copy_entry(c.rtelnet[to], c.rtelnet[from]);
        c.rtelnet[to].local_port = spread(c.rtelnet[from].local_port, d);
        break;
    case 10:
    case 20:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.inactivity_time[to] = c.inactivity_time[from];
        copy_entry(c.tcp_server[to], c.tcp_server[from]);
        c.tcp_server[to].command_port = spread(c.tcp_server[from].command_port, d);
        c.tcp_server[to].data_port = spread(c.tcp_server[from].data_port, d);
        copy_entry(c.tcp_server_ex[to], c.tcp_server_ex[from]);
        c.tcp_server_ex[to].command_port = spread(c.tcp_server_ex[from].command_port, d);
        c.tcp_server_ex[to].data_port = spread(c.tcp_server_ex[from].data_port, d);
        break;
    case 12:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.connection[to].local_port = spread(c.connection[from].local_port, d);
        copy_entry(c.emodem[to], c.emodem[from]);
        break;
    case 13:
        c.tcp_alive_time[to] = c.tcp_alive_time[from];
        c.inactivity_time[to] = c.inactivity_time[from];
        copy_entry(c.tcp_client[to], c.tcp_client[from]);
        copy_entry(c.tcp_client_ex[to], c.tcp_client_ex[from]);
        // Client local ports move by four per serial port, one per connection: from port 0 to port
        // 2, 5000 becomes 5008.
        for (int i = 0; i < 4; ++i) c.tcp_client_ex[to].local_port[i] = spread(c.tcp_client_ex[from].local_port[i], 4 * d);
        break;
    case 14:
        copy_entry(c.udp[to], c.udp[from]);
        // Only the low 16 bits hold the port and are moved; the high half is kept as it is.
        c.udp[to].local_port = (c.udp[from].local_port & 0xFFFF0000u) | spread(uint16_t(c.udp[from].local_port), d);
        break;
    case 15:
        c.inactivity_time[to] = c.inactivity_time[from];
        copy_entry(c.ppp_config_ex[to], c.ppp_config_ex[from]);
        break;
    default:
        break;
    }
}

bool opmode_spread_fits(const DsConfigAreas& c, int from, const std::vector<int>& ports)
{
    // The copy spreads both record forms, but only the unit's own form is shown and sent: a
    // stale port in the other one, which no field can mend, must not refuse the OK.
    const bool extended = (c.firmware.capability & CAP_EXTENDED) != 0;
    for (int to : ports) {
        const int d = to - from;
        // Only ports after the source are checked, because only positive steps can pass 65535.
        if (d <= 0) continue;
        bool fits = true;
        switch (c.op_mode[from]) {
        case 0:
        case 12: fits = spread_fits(c.connection[from].local_port, d); break;
        case 8: fits = spread_fits(c.rtelnet[from].local_port, d); break;
        case 10:
        case 20:
            fits = extended ? spread_fits(c.tcp_server_ex[from].command_port, d) &&
                                  spread_fits(c.tcp_server_ex[from].data_port, d)
                            : spread_fits(c.tcp_server[from].command_port, d) &&
                                  spread_fits(c.tcp_server[from].data_port, d);
            break;
        case 13:
            // The legacy client record has no local ports.
            for (int i = 0; extended && i < 4; ++i)
                fits = fits && spread_fits(c.tcp_client_ex[from].local_port[i], 4 * d);
            break;
        // Only the low 16 bits are checked, matching the move in copy_opmode_port.
        case 14: fits = spread_fits(c.udp[from].local_port & 0xFFFF, d); break;
        default: break;
        }
        // The first target port that does not fit refuses the whole list.
        if (!fits) return false;
    }
    return true;
}
