/*
 * Turns a unit's stored settings and monitor readings into Port Monitor cell texts, and builds two
 * texts for the COM Mapping view. format_port_monitor_cell picks a formatter by item. The
 * connection items scan the stored connection table and match entries to a port in one of two
 * ways. Units with a nonzero capability word give each entry's serial port, and the entry's port
 * number is compared. For other units the entry's TCP or UDP port numbers are compared with those
 * in the port's settings. Nothing here talks to a unit. Each per-port formatter returns empty text
 * for a port outside 0..DS_PORTS-1, before it indexes any per-port array.
 */
#include <winsock2.h>

#include "port_cells.h"

#include "model_table.h"
#include "shared_helpers.h"
#include "text_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Operating mode codes of a serial port.
enum : uint32_t {
    MODE_PAIR_SLAVE = 0,
    MODE_PAIR_MASTER = 1,
    MODE_REAL_COM = 2,
    MODE_REVERSE_TELNET = 8,
    MODE_TCP_SERVER = 10,
    MODE_ETHERNET_MODEM = 12,
    MODE_TCP_CLIENT = 13,
    MODE_UDP = 14,
    MODE_PPP = 15,
    MODE_RFC2217 = 20,
};

enum : uint8_t { PROTOCOL_UDP = 0, PROTOCOL_TCP = 1, STATE_ESTABLISHED = 4 };
enum : uint16_t { PPP_LINK_UP = 309 };

// A Real COM port p takes its data connection on this port + p.
const uint16_t REAL_COM_FIRST_DATA_PORT = 950;

// Tag String texts.
enum {
    TEXT_COM = 51,
    TEXT_DISABLED = 55,
    TEXT_HI_PERFORMANCE = 60,
    TEXT_CLASSICAL = 61,
    TEXT_ENABLE = 62,
    TEXT_DISABLE = 63,
    TEXT_ALIVE = 70,
    TEXT_NOT_ALIVE = 71,
    TEXT_FIFO = 90,
    TEXT_FAST_FLUSH = 91,
};

bool valid_port(int p) { return p >= 0 && p < DS_PORTS; }

// A unit fills its text fields as it likes: a field may use every byte without a NUL.
template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    // strnlen stops at N, so a field that fills every byte with no NUL gives N characters and the
    // read does not go past the array.
    return std::string(field, strnlen(field, N));
}

// A host text as an address; 0xFFFFFFFF (no dotted address) matches no connection.
uint32_t host_address(const char (&host)[40]) { return parse_ip(field_text(host), true); }

bool same_host(uint32_t remote, const char (&host)[40])
{
    const uint32_t a = host_address(host);
    // The 0xFFFFFFFF check stops a host text that does not parse from matching a remote address of
    // 0xFFFFFFFF.
    return a != 0xFFFFFFFFu && remote == a;
}

// An address a peer can have: a listener's or a broadcast entry's remote side is neither.
bool is_peer_address(uint32_t a) { return a != 0 && a != 0xFFFFFFFFu; }

int stored_connection_count(const DsMonitorAreas& m)
{
    const int table_size = int(sizeof m.connections / sizeof m.connections[0]);
    // connection_count comes from the unit, so it is clamped to the table's size before any loop
    // indexes connections. A negative count gives 0, and a count above the table size gives the
    // table size.
    return std::clamp(int(m.connection_count), 0, table_size);
}

// Units with any capability answer the connection table whose entries name their serial port.
bool has_port_numbers(const _DSONEINFO& r) { return r.cfg.firmware.capability != 0; }

uint16_t ppp_link_state(const PPPSTATUS& s)
{
    uint16_t v;
    // memcpy reads the first two bytes of the raw status in host byte order, with no alignment
    // needs on data.
    std::memcpy(&v, s.data, sizeof v);
    return v;
}

uint32_t ppp_peer(const PPPSTATUS& s)
{
    uint32_t v;
    // The peer address is the four bytes at offset 8 of the same raw status.
    std::memcpy(&v, s.data + 8, sizeof v);
    return v;
}

std::string ppp_link_state_text(uint16_t state)
{
    // The checks run in rising order, so each range starts just above the one before. For example,
    // 5 gives "LCP Negotiating", 150 gives "Negotiating", 305 gives "IPCP Negotiating", and any
    // value above 309 also gives "Negotiating".
    if (state == 0) return "Close";
    if (state == 1) return "Wait DCD";
    if (state <= 9) return "LCP Negotiating";
    if (state <= 99) return "Negotiating";
    if (state <= 109) return "Auth Negotiating";
    if (state == 110) return "Auth Fail";
    if (state <= 299) return "Negotiating";
    if (state <= 308) return "IPCP Negotiating";
    if (state == PPP_LINK_UP) return "Connected";
    return "Negotiating";
}

// Whether the mode looks for its connections in the table.
bool mode_has_connections(uint32_t mode)
{
    switch (mode) {
    case MODE_PAIR_SLAVE:
    case MODE_PAIR_MASTER:
    case MODE_REAL_COM:
    case MODE_REVERSE_TELNET:
    case MODE_TCP_SERVER:
    case MODE_ETHERNET_MODEM:
    case MODE_TCP_CLIENT:
    case MODE_RFC2217:
        return true;
    default:
        return false;
    }
}

// Whether an established entry of the plain table (which does not name the serial port) is
// port p's connection, told by the port numbers of the port's settings. Units that answer
// this table have capability 0, so the settings are the plain records. The peer list takes
// TCP entries only, and for a pair master the destination port alone.
bool plain_entry_is_port(const _DSONEINFO& r, int p, const NETSTATENTRY& e, bool peers)
{
    // Only established entries count, whether for the status cell or for the peer list.
    if (e.state != STATE_ESTABLISHED) return false;
    if (peers && e.protocol != PROTOCOL_TCP) return false;
    const DsConfigAreas& c = r.cfg;
    switch (c.op_mode[p]) {
    case MODE_REAL_COM:
        // Real COM data ports follow the port index: port p = 2 matches local port 952.
        return e.local_port == REAL_COM_FIRST_DATA_PORT + p;
    case MODE_TCP_SERVER:
    case MODE_RFC2217:
        return e.local_port == c.tcp_server[p].data_port;
    case MODE_TCP_CLIENT:
        // A TCP client has four destinations. The entry matches if its remote port and remote
        // address equal any of them.
        for (int i = 0; i < 4; ++i) {
            const TCPCLIENTMODE& t = c.tcp_client[p];
            if (e.remote_port == t.dest_port[i] && same_host(e.remote_ip, t.host[i])) return true;
        }
        return false;
    case MODE_PAIR_SLAVE:
    case MODE_ETHERNET_MODEM:
        return e.local_port == c.connection[p].local_port;
    case MODE_PAIR_MASTER:
        // For the peer list, the host is not compared, so any TCP entry to the destination port
        // counts as this port's peer.
        return e.remote_port == c.connection[p].dest_port &&
               (peers || same_host(e.remote_ip, c.connection[p].host));
    case MODE_REVERSE_TELNET:
        return e.local_port == c.rtelnet[p].local_port;
    default:
        return false;
    }
}

std::string peer_text(uint32_t address, uint16_t port)
{
    return "[" + format_ip(address, true) + ":" + std::to_string(port) + "]";
}

// A rate in bytes per second, truncated toward zero; a value no integer holds is bounded.
long long truncated_rate(float rate)
{
    const double v = rate;
    if (std::isnan(v)) return 0;
    // The float is widened to double first. Out-of-range values are clamped before the cast,
    // because casting such a value to long long is undefined.
    if (v >= 9223372036854775807.0) return 9223372036854775807LL;
    if (v <= -9223372036854775807.0) return -9223372036854775807LL;
    return static_cast<long long>(v);
}

std::string pair_text(long long tx, long long rx) { return std::to_string(tx) + "/" + std::to_string(rx); }

// The leading number of a cell, bounded; no digits count as 0.
long long leading_number(std::string_view s)
{
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    unsigned long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned digit = unsigned(s[i] - '0');
        // The overflow test runs before the multiply: once v * 10 + digit would pass the long long
        // maximum, v sticks at that maximum. "120/45" gives 120, "-7" gives -7, and "" or "-"
        // gives 0.
        v = v > (9223372036854775807ULL - digit) / 10 ? 9223372036854775807ULL : v * 10 + digit;
    }
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

}  // namespace

// ---- Port Monitor cells ----------------------------------------------------------------

std::string format_port_conn_status(const _DSONEINFO& r, int p)
{
    if (!valid_port(p)) return std::string();
    const uint32_t mode = r.cfg.op_mode[p];
    // UDP and PPP are checked first because mode_has_connections is false for both, yet both have
    // a status to show.
    if (mode == MODE_UDP) return "Data Transfer";
    if (mode == MODE_PPP) return ppp_link_state_text(ppp_link_state(r.mon.ppp_status[p]));
    if (!mode_has_connections(mode)) return std::string();

    const bool numbered = has_port_numbers(r);
    const int count = stored_connection_count(r.mon);
    for (int i = 0; i < count; ++i) {
        const NETSTATENTRY& e = r.mon.connections[i];
        // Entries that name their port use the 1-based serial_port, so index p matches serial_port
        // p + 1.
        const bool mine = numbered ? e.state == STATE_ESTABLISHED && e.serial_port == p + 1
                                   : plain_entry_is_port(r, p, e, false);
        if (mine) return "Connected";
    }
    // No matching entry was found. Only the two modes that match on a destination show
    // "Connecting"; every other connection mode shows "Listen".
    return mode == MODE_TCP_CLIENT || mode == MODE_PAIR_MASTER ? "Connecting" : "Listen";
}

std::string format_port_remote_peers(const _DSONEINFO& r, int p)
{
    if (!valid_port(p)) return std::string();
    const uint32_t mode = r.cfg.op_mode[p];
    if (mode == MODE_PPP) {
        const PPPSTATUS& s = r.mon.ppp_status[p];
        if (ppp_link_state(s) != PPP_LINK_UP) return std::string();
        // A PPP peer is shown only while the link state is the link-up value; any other state
        // leaves the cell empty.
        return "[" + format_ip(ppp_peer(s), true) + "]";
    }
    // UDP is let through here even though mode_has_connections excludes it, so its peers can be
    // listed.
    if (mode != MODE_UDP && !mode_has_connections(mode)) return std::string();

    const bool numbered = has_port_numbers(r);
    const int count = stored_connection_count(r.mon);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const NETSTATENTRY& e = r.mon.connections[i];
        if (numbered) {
            // A UDP port's entries need not be established, but its listener has no peer.
            if (e.serial_port != p + 1 || !is_peer_address(e.remote_ip)) continue;
            if (mode != MODE_UDP && e.state != STATE_ESTABLISHED) continue;
            text += peer_text(e.remote_ip, e.remote_port);
        } else if (mode == MODE_UDP) {
            // Plain-table UDP entries are matched by the port's configured local port, and are
            // shown as an address with no port number.
            if (e.protocol == PROTOCOL_UDP && uint32_t(e.local_port) == r.cfg.udp[p].local_port &&
                is_peer_address(e.remote_ip))
                text += "[" + format_ip(e.remote_ip, true) + "]";
        } else if (plain_entry_is_port(r, p, e, true)) {
            text += peer_text(e.remote_ip, e.remote_port);
        }
    }
    return text;
}

std::string format_port_serial(const _DSONEINFO& r, int p)
{
    if (!valid_port(p)) return std::string();
    static const char* const parity_letters[8] = {"N,", "O,", "", "E,", "", "M,", "", "S,"};
    static const char* const flow_texts[4] = {"No flowctrl", "RTS/CTS", "XON/XOFF", "DTR/DSR"};
    const SERIALIOCTL& s = r.cfg.serial[p];
    const int data_bits = (s.line & 3) + 5;
    std::string text = std::to_string(s.baud) + ",";
    text += parity_letters[(s.line & 0x38) >> 3];
    text += std::to_string(data_bits) + ",";
    if ((s.line & 0x04) == 0)
        text += "1,";
    else
        text += data_bits == 5 ? "1.5," : "2,";
    // A flow value of 4 or more adds no flow text, and the text keeps its trailing comma.
    if (s.flow < 4) text += flow_texts[s.flow];
    return text;
}

std::string format_port_line_status(const _DSONEINFO& r, int p)
{
    if (!valid_port(p)) return std::string();
    struct Signal {
        uint8_t bit;
        const char* raised;
        const char* low;
    };
    static const Signal signals[] = {
        {0x02, "RTS,", "rts,"}, {0x01, "DTR,", "dtr,"}, {0x10, "CTS,", "cts,"},
        {0x20, "DSR,", "dsr,"}, {0x80, "DCD", "dcd"},
    };
    const uint8_t bits = r.mon.line_status[p];
    std::string text;
    // Signals always appear in the order RTS, DTR, CTS, DSR, DCD, upper case when the bit is set.
    // Bits 0x13 give "RTS,DTR,CTS,dsr,dcd".
    for (const Signal& s : signals) text += (bits & s.bit) ? s.raised : s.low;
    return text;
}

std::string format_port_com_number(const AppliedComPort& com)
{
    // The three states are checked in order: unit not in the applied mapping, port disabled, then
    // the COM number from com_index, which counts from 0 and is shown plus 1.
    if (!com.unit_mapped) return "---";
    if (!com.enabled) return get_tag_text(TEXT_DISABLED);
    return get_tag_text(TEXT_COM) + std::to_string(com.com_index + 1);
}

std::string format_port_monitor_cell(const _DSONEINFO& r, int p, int item, const AppliedComPort& com)
{
    if (!valid_port(p)) return std::string();
    const DSINFO& d = r.identity;
    const DsMonitorAreas& m = r.mon;
    switch (item) {
    case PMI_MODEL:
        // APID and HWID are held in network order and are converted before the model lookup.
        return format_model_name(ntohl(d.APID), ntohs(d.HWID));
    case PMI_IP_ADDRESS:
        return format_ip(d.contact_ip, true);
    case PMI_MAC_ADDRESS:
        return format_mac(d.mac);
    case PMI_PORT:
        return std::to_string(p + 1);
    case PMI_OP_MODE:
        return op_mode_name(int(r.cfg.op_mode[p]));
    case PMI_ALIVE:
        return get_tag_text(m.last_port_alive[p] ? TEXT_ALIVE : TEXT_NOT_ALIVE);
    case PMI_CONN_STATUS:
        return format_port_conn_status(r, p);
    case PMI_REMOTE_IP:
        return format_port_remote_peers(r, p);
    case PMI_SERIAL:
        return format_port_serial(r, p);
    case PMI_LINE_STATUS:
        return format_port_line_status(r, p);
    case PMI_TX_RX_AFTER_CONN:
        // The after-connection pair uses counters 2 and 3 of the port's data count; the other
        // pairs use the monitor's own totals and rates.
        return pair_text(m.data_count[p].counter[2], m.data_count[p].counter[3]);
    case PMI_TX_RX_AFTER_MON:
        return pair_text(m.tx_since_start[p], m.rx_since_start[p]);
    case PMI_TX_RX_THROUGHPUT:
        return pair_text(truncated_rate(m.average_tx[p]), truncated_rate(m.average_rx[p]));
    case PMI_TX_RX_INTERVAL_THROUGHPUT:
        return pair_text(truncated_rate(m.interval_tx[p]), truncated_rate(m.interval_rx[p]));
    case PMI_COM_NUMBER:
        return format_port_com_number(com);
    case PMI_SERVER_NAME:
        return field_text(r.cfg.name);
    case PMI_ALIAS:
        return field_text(r.cfg.port_names[p]);
    default:
        return std::string();
    }
}

// The range test needs the four TX/RX item ids to be consecutive.
bool is_tx_rx_item(int item) { return item >= PMI_TX_RX_AFTER_CONN && item <= PMI_TX_RX_INTERVAL_THROUGHPUT; }

int compare_tx_rx_cells(std::string_view a, std::string_view b)
{
    const long long x = leading_number(a), y = leading_number(b);
    // Only each cell's leading number is compared, which is the TX part of "tx/rx", so "120/5" and
    // "120/900" compare equal.
    return x < y ? -1 : x > y ? 1 : 0;
}

// ---- COM Mapping view --------------------------------------------------------------------

std::string format_port_buffering(uint8_t transmission_mode, uint8_t fifo, uint8_t fast_flush)
{
    // The two flags read in opposite senses: a nonzero fifo shows the disable text, while a
    // nonzero fast_flush shows the enable text.
    return get_tag_text(transmission_mode ? TEXT_CLASSICAL : TEXT_HI_PERFORMANCE) + ", " +
           get_tag_text(TEXT_FIFO) + " " + get_tag_text(fifo ? TEXT_DISABLE : TEXT_ENABLE) + ", " +
           get_tag_text(TEXT_FAST_FLUSH) + " " + get_tag_text(fast_flush ? TEXT_ENABLE : TEXT_DISABLE);
}

std::string format_serial_params(int32_t baud, int32_t parity, int32_t data_bits, int32_t stop_bits,
                                 int32_t flow)
{
    auto in = [](int32_t index, int32_t size) { return index >= 0 && index < size; };
    std::string text;
    // Each index is range-checked on its own. An out-of-range field is left blank but its ", "
    // separator stays, so the text always has five fields.
    if (in(baud, COM_BAUD_COUNT)) text += std::to_string(com_baud_rates[baud]);
    text += ", ";
    if (in(parity, 5)) text += parity_names[parity];
    text += ", ";
    // The data-bits index 0..3 is shown as 5..8.
    if (in(data_bits, 4)) text += std::to_string(data_bits + 5);
    text += ", ";
    if (in(stop_bits, 3)) text += stop_bit_names[stop_bits];
    text += ", ";
    if (in(flow, 4)) text += flow_control_names[flow];
    return text;
}
