/*
 * Checks the texts that the port monitor cell formatters build from one unit record. Covered are
 * serial settings, line signals, PPP link states, connection status and remote peers taken from
 * the connection table, counters, identity cells, the COM-number cell and the COM-mapping texts.
 * Each fixture test gets a fresh heap record and an emptied text store, so the built-in words
 * apply unless the test writes its own with write_text. The helpers fill connection-table entries
 * and PPP status bytes in the layout the formatters read. expect_ports checks the status and peers
 * of a list of ports together.
 */
#include <winsock2.h>

#include "port_cells.h"
#include "text_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Packs four octets with the first in the lowest byte, so on a little-endian Windows host the
// bytes lie in memory as a,b,c,d, like an address in network order; e.g. ip(10,0,0,5) is
// 0x0500000A.
uint32_t ip(int a, int b, int c, int d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

// Protocol and state codes as the table entries store them.
enum : uint8_t { UDP = 0, TCP = 1 };
enum : uint8_t { LISTENING = 1, ESTABLISHED = 4 };

// Clears the whole field, then copies at most N bytes, so a text as long as the field is left with
// no terminating NUL, as some unit records have.
template <std::size_t N>
void set_text(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// A unit record on the heap, with the built-in texts.
class PortCells : public ::testing::Test {
protected:
    // Emptying the store drops any words an earlier test wrote; make_unique value-initialises the
    // record, so every mode, count and table starts at zero and unset ports read as mode 0.
    void SetUp() override
    {
        free_text_store();
        unit_ = std::make_unique<_DSONEINFO>();
    }
    void TearDown() override { free_text_store(); }

    _DSONEINFO& r() { return *unit_; }

    // Appends at connection_count and then raises it; the entry is reset first so fields not
    // passed stay zero. serial_port 0 suits the plain table; tests with a non-zero capability pass
    // the 1-based serial port.
    void add_entry(uint32_t remote, uint16_t remote_port, uint16_t local_port, uint8_t protocol,
                   uint8_t state, uint8_t serial_port = 0)
    {
        NETSTATENTRY& e = r().mon.connections[r().mon.connection_count++];
        e = NETSTATENTRY{};
        e.remote_ip = remote;
        e.remote_port = remote_port;
        e.local_port = local_port;
        e.protocol = protocol;
        e.state = state;
        e.serial_port = serial_port;
    }

    // Mode 15 makes port p a PPP port; the 16-bit link state goes to byte 0 and the peer address
    // to byte 8 of that port's PPP status data, both in host byte order.
    void set_ppp(int p, uint16_t link_state, uint32_t peer)
    {
        r().cfg.op_mode[p] = 15;
        std::memcpy(r().mon.ppp_status[p].data, &link_state, sizeof link_state);
        std::memcpy(r().mon.ppp_status[p].data + 8, &peer, sizeof peer);
    }

    // Goes through the item dispatcher, so each test also checks that an item reaches its
    // formatter; a default AppliedComPort serves items that do not use it.
    std::string cell(int p, int item, const AppliedComPort& com = AppliedComPort())
    {
        return format_port_monitor_cell(r(), p, item, com);
    }

private:
    std::unique_ptr<_DSONEINFO> unit_;
};

struct PortExpect {
    int port;
    const char* status;
    const char* peers;
};

// Streams the port index so that a failure names its row.
void expect_ports(_DSONEINFO& r, const PortExpect* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const PortExpect& x = rows[i];
        EXPECT_EQ(format_port_conn_status(r, x.port), x.status) << "port index " << x.port;
        EXPECT_EQ(format_port_remote_peers(r, x.port), x.peers) << "port index " << x.port;
    }
}

// The line byte is read as fields: the low two bits give 5 to 8 data bits, bit 2 a second stop bit
// (1.5 for 5 data bits), and bits 3 to 5 the parity; e.g. 0x1A is 0x18 plus 2, giving E and 7.
// Flow codes 0 to 3 name a method.
TEST_F(PortCells, SerialTextByLineByteAndFlow)
{
    struct Case {
        uint32_t baud;
        uint8_t line;
        uint8_t flow;
        const char* text;
    } cases[] = {
        {9600, 0x03, 0, "9600,N,8,1,No flowctrl"},
        {19200, 0x0B, 1, "19200,O,8,1,RTS/CTS"},
        {38400, 0x1A, 2, "38400,E,7,1,XON/XOFF"},
        {57600, 0x29, 3, "57600,M,6,1,DTR/DSR"},
        {115200, 0x3B, 0, "115200,S,8,1,No flowctrl"},  // parity bits 0x38
        {4800, 0x13, 0, "4800,8,1,No flowctrl"},        // 0x10, 0x20 and 0x30 name no parity
        {4800, 0x23, 0, "4800,8,1,No flowctrl"},
        {4800, 0x33, 0, "4800,8,1,No flowctrl"},
        {300, 0x04, 0, "300,N,5,1.5,No flowctrl"},      // two stop bits of 5 data bits
        {300, 0x05, 0, "300,N,6,2,No flowctrl"},
        {300, 0x07, 0, "300,N,8,2,No flowctrl"},
        {9600, 0x03, 4, "9600,N,8,1,"},                 // unknown flow codes add nothing
        {9600, 0x03, 255, "9600,N,8,1,"},
    };
    // Port 2 is used so that a formatter that reads port 0 cannot pass by accident; both paths
    // must give the same text.
    for (const Case& c : cases) {
        r().cfg.serial[2].baud = c.baud;
        r().cfg.serial[2].line = c.line;
        r().cfg.serial[2].flow = c.flow;
        EXPECT_EQ(format_port_serial(r(), 2), c.text) << "line " << int(c.line) << " flow " << int(c.flow);
        EXPECT_EQ(cell(2, PMI_SERIAL), c.text);
    }
}

// From the cases, bit 0 is RTS, bit 1 DTR, bit 4 CTS, bit 5 DSR and bit 7 DCD; a set bit prints
// its name in capitals and a clear one in lower case, e.g. 0x23 sets bits 0, 1 and 5.
TEST_F(PortCells, LineStatusSignals)
{
    struct Case {
        uint8_t bits;
        const char* text;
    } cases[] = {
        {0x23, "RTS,DTR,cts,DSR,dcd"},
        {0x00, "rts,dtr,cts,dsr,dcd"},
        {0xB3, "RTS,DTR,CTS,DSR,DCD"},
        {0x4C, "rts,dtr,cts,dsr,dcd"},  // bits that name no signal
    };
    for (const Case& c : cases) {
        r().mon.line_status[1] = c.bits;
        EXPECT_EQ(format_port_line_status(r(), 1), c.text) << int(c.bits);
        EXPECT_EQ(cell(1, PMI_LINE_STATUS), c.text);
    }
}

// The ranges: 0 Close, 1 Wait DCD, 2 to 9 LCP, 100 to 109 Auth, 110 Auth Fail, 300 to 308 IPCP,
// 309 Connected, and every other value the generic Negotiating.
TEST_F(PortCells, PppLinkStatesAndPeer)
{
    struct Case {
        uint16_t state;
        const char* text;
    } cases[] = {
        {0, "Close"},          {1, "Wait DCD"},          {2, "LCP Negotiating"},
        {5, "LCP Negotiating"}, {9, "LCP Negotiating"},  {10, "Negotiating"},
        {99, "Negotiating"},   {100, "Auth Negotiating"}, {109, "Auth Negotiating"},
        {110, "Auth Fail"},    {111, "Negotiating"},      {299, "Negotiating"},
        {300, "IPCP Negotiating"}, {308, "IPCP Negotiating"}, {309, "Connected"},
        {310, "Negotiating"},  {65535, "Negotiating"},
    };
    // A PPP port takes nothing from the connection table.
    add_entry(ip(10, 0, 0, 5), 2000, 0, TCP, ESTABLISHED);
    for (const Case& c : cases) {
        // The peer is shown only in state 309, bracketed and without a port.
        set_ppp(3, c.state, ip(10, 1, 1, 2));
        EXPECT_EQ(format_port_conn_status(r(), 3), c.text) << c.state;
        EXPECT_EQ(format_port_remote_peers(r(), 3), c.state == 309 ? "[10.1.1.2]" : "") << c.state;
    }
}

// Capability 0: the plain table, whose entries are told apart by the ports of each mode.
TEST_F(PortCells, PlainTableByModeSettings)
{
    // With capability 0 the entries name no serial port: Real COM ports match local port 950 plus
    // their index, server modes their data or local port, and client modes their destinations.
    DsConfigAreas& c = r().cfg;
    c.op_mode[0] = 2;  // Real COM
    // Two established entries for one port are both listed, in table order.
    add_entry(ip(192, 168, 1, 5), 1042, 950, TCP, ESTABLISHED);
    add_entry(ip(192, 168, 1, 6), 1043, 950, TCP, ESTABLISHED);
    c.op_mode[1] = 2;
    add_entry(0, 0, 951, TCP, LISTENING);

    c.op_mode[2] = 10;  // TCP Server
    c.tcp_server[2].data_port = 4002;
    add_entry(ip(10, 0, 0, 2), 3000, 4002, TCP, ESTABLISHED);
    c.op_mode[3] = 20;  // RFC 2217, its data port only listening
    c.tcp_server[3].data_port = 4003;
    add_entry(0, 0, 4003, TCP, LISTENING);

    c.op_mode[4] = 13;  // TCP Client: destination 2 is 10.0.0.9:4001
    set_text(c.tcp_client[4].host[1], "10.0.0.9");
    c.tcp_client[4].dest_port[1] = 4001;
    add_entry(ip(10, 0, 0, 9), 4001, 1500, TCP, ESTABLISHED);
    // The all-ones remote on port 4005 matches only the destination port of the name entry, which
    // is not an address, so port 5 stays Connecting.
    c.op_mode[5] = 13;  // the same host on another port, and a host that is no address
    set_text(c.tcp_client[5].host[0], "10.0.0.9");
    c.tcp_client[5].dest_port[0] = 4002;
    set_text(c.tcp_client[5].host[1], "unit.example");
    c.tcp_client[5].dest_port[1] = 4005;
    add_entry(0xFFFFFFFFu, 4005, 1501, TCP, ESTABLISHED);

    c.op_mode[6] = 0;  // Pair Conn. Slave
    c.connection[6].local_port = 4006;
    add_entry(ip(10, 0, 0, 6), 1000, 4006, TCP, ESTABLISHED);
    c.op_mode[7] = 12;  // Ethernet Modem, nothing connected
    c.connection[7].local_port = 4007;

    c.op_mode[8] = 1;  // Pair Conn. Master: the status wants the host, the peers the port alone
    set_text(c.connection[8].host, "10.0.0.8");
    c.connection[8].dest_port = 4008;
    add_entry(ip(10, 0, 0, 18), 4008, 1502, TCP, ESTABLISHED);

    c.op_mode[9] = 8;  // Reverse Telnet; its peers are TCP entries only
    c.rtelnet[9].local_port = 4009;
    add_entry(ip(10, 0, 0, 19), 1503, 4009, TCP, ESTABLISHED);
    add_entry(ip(10, 0, 0, 29), 1504, 4009, UDP, ESTABLISHED);

    // The listener (remote 0) and the broadcast remote are left out, and the peer shows no port.
    c.op_mode[10] = 14;  // UDP: shown without the port; no listener, no broadcast
    c.udp[10].local_port = 4010;
    add_entry(0, 0, 4010, UDP, 0);
    add_entry(0xFFFFFFFFu, 4010, 4010, UDP, 0);
    add_entry(ip(10, 0, 0, 20), 5000, 4010, UDP, 0);

    c.op_mode[11] = 7;  // Disable: nothing, though an entry carries its Real COM port
    add_entry(ip(10, 0, 0, 21), 1505, 950 + 11, TCP, ESTABLISHED);
    c.op_mode[12] = 99;  // unknown mode

    const PortExpect rows[] = {
        {0, "Connected", "[192.168.1.5:1042][192.168.1.6:1043]"},
        {1, "Listen", ""},
        {2, "Connected", "[10.0.0.2:3000]"},
        {3, "Listen", ""},
        {4, "Connected", "[10.0.0.9:4001]"},
        {5, "Connecting", ""},
        {6, "Connected", "[10.0.0.6:1000]"},
        {7, "Listen", ""},
        {8, "Connecting", "[10.0.0.18:4008]"},
        {9, "Connected", "[10.0.0.19:1503]"},
        {10, "Data Transfer", "[10.0.0.20]"},
        {11, "", ""},
        {12, "", ""},
    };
    // Every row checks both formatters, so a port can fail in either one alone.
    expect_ports(r(), rows, std::size(rows));
    EXPECT_EQ(cell(0, PMI_CONN_STATUS), "Connected");
    EXPECT_EQ(cell(0, PMI_REMOTE_IP), "[192.168.1.5:1042][192.168.1.6:1043]");
}

// Destination 2 is index 1 of the host and port arrays; Connected needs both the remote address
// and the remote port to match it.
TEST_F(PortCells, TcpClientConnectedOnlyToItsDestination)
{
    DsConfigAreas& c = r().cfg;
    c.op_mode[0] = 13;
    set_text(c.tcp_client[0].host[1], "10.0.0.9");
    c.tcp_client[0].dest_port[1] = 4001;
    struct Case {
        uint32_t remote;
        uint16_t port;
        const char* status;
    } cases[] = {
        {ip(10, 0, 0, 9), 4001, "Connected"},
        {ip(10, 0, 0, 9), 4002, "Connecting"},
        {ip(10, 0, 0, 8), 4001, "Connecting"},
    };
    for (const Case& k : cases) {
        // The count is reset so each case sees only its own entry.
        r().mon.connection_count = 0;
        add_entry(k.remote, k.port, 1500, TCP, ESTABLISHED);
        EXPECT_EQ(format_port_conn_status(r(), 0), k.status) << k.port;
    }
}

// A unit may fill a text field to its last byte: the text ends with the field.
TEST_F(PortCells, UnitTextsReadWithinTheirFields)
{
    DsConfigAreas& c = r().cfg;
    c.op_mode[0] = 13;
    // "0...010.0.0.7" fills all 40 bytes; the next host follows without a NUL between.
    std::memset(c.tcp_client[0].host[0], '0', 32);
    std::memcpy(c.tcp_client[0].host[0] + 32, "10.0.0.7", 8);
    set_text(c.tcp_client[0].host[1], "7");
    c.tcp_client[0].dest_port[0] = 4000;
    add_entry(ip(10, 0, 0, 7), 4000, 1500, TCP, ESTABLISHED);
    EXPECT_EQ(format_port_conn_status(r(), 0), "Connected");

    // The name fills its field, so the server-name cell must end after 40 bytes.
    std::memset(c.name, 'N', sizeof c.name);
    c.netmask[0] = ip(255, 255, 255, 0);
    EXPECT_EQ(cell(0, PMI_SERVER_NAME), std::string(40, 'N'));

    // An alias of 16 bytes with no NUL must not take in the next port's "Next".
    std::memset(c.port_names[2], 'A', sizeof c.port_names[2]);
    set_text(c.port_names[3], "Next");
    EXPECT_EQ(cell(2, PMI_ALIAS), std::string(16, 'A'));
    EXPECT_EQ(cell(3, PMI_ALIAS), "Next");
}

// A non-zero capability: the table names the serial port of each entry, and only that counts.
TEST_F(PortCells, ExtendedTableBySerialPortNumber)
{
    // With a non-zero capability, an entry belongs to the port whose 1-based number is in
    // serial_port, whatever its local port: the established entry at 950 counts for index 1, not
    // index 0.
    DsConfigAreas& c = r().cfg;
    c.firmware.capability = 0x0001;
    c.op_mode[0] = 2;
    c.op_mode[1] = 2;
    add_entry(ip(192, 168, 1, 5), 1042, 950, TCP, ESTABLISHED, 2);  // port 1's Real COM port, on port 2
    add_entry(0, 0, 950, TCP, LISTENING, 1);

    c.op_mode[2] = 14;  // UDP: entries need not be established, but listeners have no peer
    add_entry(0, 0, 4010, UDP, 0, 3);
    add_entry(0xFFFFFFFFu, 4010, 4010, UDP, 0, 3);
    add_entry(ip(10, 0, 0, 7), 5000, 4010, UDP, 0, 3);

    c.op_mode[3] = 10;
    add_entry(ip(10, 0, 0, 2), 3000, 4002, TCP, ESTABLISHED, 4);
    add_entry(ip(10, 0, 0, 3), 3001, 4002, TCP, ESTABLISHED, 4);
    // Only established TCP entries count for a TCP server, so this third client is left out.
    add_entry(ip(10, 0, 0, 4), 3002, 4002, TCP, 6, 4);  // closing

    c.op_mode[4] = 7;
    add_entry(ip(10, 0, 0, 5), 3003, 4005, TCP, ESTABLISHED, 5);

    const PortExpect rows[] = {
        {0, "Listen", ""},
        {1, "Connected", "[192.168.1.5:1042]"},
        {2, "Data Transfer", "[10.0.0.7:5000]"},
        {3, "Connected", "[10.0.0.2:3000][10.0.0.3:3001]"},
        {4, "", ""},
    };
    expect_ports(r(), rows, std::size(rows));
}

// Counts above the table's size, and negative ones, must not let the formatters read the entry
// planted just past the array; port 0 then shows what Real COM shows with no established entry.
TEST_F(PortCells, StoredConnectionCountIsBounded)
{
    r().cfg.op_mode[0] = 2;
    // What follows the table in the record would read as port 1's established connection.
    NETSTATENTRY beyond{};
    beyond.remote_ip = ip(10, 0, 0, 1);
    beyond.remote_port = 1000;
    beyond.local_port = 950;
    beyond.protocol = TCP;
    beyond.state = ESTABLISHED;
    std::memcpy(reinterpret_cast<char*>(r().mon.connections) + sizeof r().mon.connections, &beyond,
                sizeof beyond);
    for (int32_t count : {257, 100000, -1}) {
        r().mon.connection_count = count;
        EXPECT_EQ(format_port_conn_status(r(), 0), "Listen") << count;
        EXPECT_EQ(format_port_remote_peers(r(), 0), "") << count;
    }
}

// Indexes -1 and DS_PORTS lie outside the per-port arrays; every item, even the COM number with a
// live mapping, must give an empty text, as must an item index of PMI_ITEM_COUNT.
TEST_F(PortCells, PortIndexOutsideTheRecordGivesEmptyCells)
{
    r().cfg.op_mode[0] = 14;
    for (int p : {-1, int(DS_PORTS)}) {
        for (int item = 0; item < PMI_ITEM_COUNT; ++item)
            EXPECT_EQ(cell(p, item, AppliedComPort{true, true, 2}), "") << "port " << p << " item " << item;
    }
    EXPECT_EQ(cell(0, PMI_ITEM_COUNT), "");
}

// counter[2] and counter[3] feed the after-connection cell; the 32-bit maximum prints unsigned,
// and rates drop their fraction, so 12.9 gives 12 and 0.4 gives 0.
TEST_F(PortCells, CounterCells)
{
    DsMonitorAreas& m = r().mon;
    m.data_count[1].counter[2] = 123;
    m.data_count[1].counter[3] = 456;
    m.tx_since_start[1] = 4294967295u;
    m.rx_since_start[1] = 0;
    m.average_tx[1] = 12.9f;
    m.average_rx[1] = 0.4f;
    m.interval_tx[1] = 12.9f;
    m.interval_rx[1] = 0.4f;
    EXPECT_EQ(cell(1, PMI_TX_RX_AFTER_CONN), "123/456");
    EXPECT_EQ(cell(1, PMI_TX_RX_AFTER_MON), "4294967295/0");
    EXPECT_EQ(cell(1, PMI_TX_RX_THROUGHPUT), "12/0");
    EXPECT_EQ(cell(1, PMI_TX_RX_INTERVAL_THROUGHPUT), "12/0");

    // A rate no integer holds is bounded, not converted at random.
    m.average_tx[1] = std::nanf("");
    m.average_rx[1] = 1e30f;
    // NaN becomes 0, and 1e30 is clamped to the largest signed 64-bit value.
    EXPECT_EQ(cell(1, PMI_TX_RX_THROUGHPUT), "0/9223372036854775807");
}

// Only the number before the slash is compared, and as an integer; an empty cell counts as 0, and
// values past the signed 64-bit maximum are clamped to it, so the last two texts compare equal.
TEST_F(PortCells, TxRxColumnsSortNumerically)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"9/100", "10/0", -1},  // as texts "9" would sort after "10"
        {"10/0", "9/100", 1},
        {"12/3", "12/4", 0},    // the Rx value does not count
        {"", "0/0", 0},
        {"4294967295/0", "4294967294/9", 1},
        {"9223372036854775807/0", "99999999999999999999/0", 0},
    };
    for (const Case& c : cases) {
        const int v = compare_tx_rx_cells(c.a, c.b);
        EXPECT_EQ((v > 0) - (v < 0), c.sign) << c.a << " vs " << c.b;
    }
    // The four Tx/Rx items form one contiguous range, and is_tx_rx_item must hold for exactly
    // those.
    for (int item = 0; item < PMI_ITEM_COUNT; ++item)
        EXPECT_EQ(is_tx_rx_item(item), item >= PMI_TX_RX_AFTER_CONN && item <= PMI_TX_RX_INTERVAL_THROUGHPUT)
            << item;
}

// APID and HWID are stored in network order, hence htonl and htons; the MAC prints as upper-case
// hex pairs joined by colons, and the port cell is 1-based, so index 2 shows "3".
TEST_F(PortCells, IdentityModeAndAliveCells)
{
    DSINFO& d = r().identity;
    d.APID = htonl(0x80005201);
    d.HWID = htons(0x527A);
    d.contact_ip = ip(192, 168, 1, 20);
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x01, 0x02, 0xAB};
    std::memcpy(d.mac, mac, sizeof mac);
    r().cfg.op_mode[2] = 13;
    r().cfg.op_mode[3] = 99;
    r().mon.last_port_alive[2] = 1;
    set_text(r().cfg.name, "Hall A");

    EXPECT_EQ(cell(2, PMI_MODEL), "QL-SD-2E-1SER");
    EXPECT_EQ(cell(2, PMI_IP_ADDRESS), "192.168.1.20");
    EXPECT_EQ(cell(2, PMI_MAC_ADDRESS), "00:90:E8:01:02:AB");
    EXPECT_EQ(cell(2, PMI_PORT), "3");
    EXPECT_EQ(cell(2, PMI_OP_MODE), "TCP Client Mode");
    EXPECT_EQ(cell(3, PMI_OP_MODE), "Unknown mode");
    EXPECT_EQ(cell(2, PMI_ALIVE), "Alive");
    EXPECT_EQ(cell(3, PMI_ALIVE), "Not Alive");
    EXPECT_EQ(cell(3, PMI_SERVER_NAME), "Hall A");
}

// By position, a false first field gives "---" whatever follows; with it true, the second field
// picks COM plus the third value plus one, or "(Disabled)".
TEST_F(PortCells, ComNumberCell)
{
    struct Case {
        AppliedComPort com;
        const char* text;
    } cases[] = {
        {AppliedComPort(), "---"},
        {AppliedComPort{false, true, 2}, "---"},
        {AppliedComPort{true, true, 2}, "COM3"},
        {AppliedComPort{true, true, 255}, "COM256"},
        {AppliedComPort{true, false, 2}, "(Disabled)"},
    };
    for (const Case& c : cases) EXPECT_EQ(cell(0, PMI_COM_NUMBER, c.com), c.text);

    // The words come from the text store.
    write_text("Tag String", "51", "KOM");
    write_text("Tag String", "55", "(aus)");
    write_text("Tag String", "70", "lebt");
    EXPECT_EQ(cell(0, PMI_COM_NUMBER, AppliedComPort{true, true, 2}), "KOM3");
    EXPECT_EQ(cell(0, PMI_COM_NUMBER, AppliedComPort{true, false, 2}), "(aus)");
    r().mon.last_port_alive[0] = 1;
    EXPECT_EQ(cell(0, PMI_ALIVE), "lebt");
}

// A plain test has no fixture, so it empties the store itself before and after.
TEST(ComMappingTexts, Buffering)
{
    free_text_store();
    EXPECT_EQ(format_port_buffering(0, 0, 0), "Hi-Performance, FIFO Enable, Fast Flush Disable");
    EXPECT_EQ(format_port_buffering(1, 1, 1), "Classical, FIFO Disable, Fast Flush Enable");
    // Tag string 90 replaces only the word "FIFO"; "Disable" keeps its built-in text.
    write_text("Tag String", "90", "Puffer");
    EXPECT_EQ(format_port_buffering(0, 1, 0), "Hi-Performance, Puffer Disable, Fast Flush Disable");
    free_text_store();
}

// Each argument is an index into its own table: baud 0 is 50, 12 is 9600, 16 is 115200 and 19 is
// 921600; data bits start at 5, and stop-bit indexes 0, 1 and 2 give 1, 1.5 and 2.
TEST(ComMappingTexts, SerialParameters)
{
    struct Case {
        int32_t baud, parity, data_bits, stop_bits, flow;
        const char* text;
    } cases[] = {
        {12, 0, 3, 0, 0, "9600, None, 8, 1, None"},
        {0, 1, 0, 1, 1, "50, Odd, 5, 1.5, RTS/CTS"},
        {19, 4, 2, 2, 3, "921600, Space, 7, 2, DTR/DSR"},
        {16, 2, 1, 0, 2, "115200, Even, 6, 1, XON/XOFF"},
        {20, 5, 4, 3, 4, ", , , , "},  // indexes past their tables leave their places empty
        {-1, -1, -1, -1, -1, ", , , , "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_serial_params(c.baud, c.parity, c.data_bits, c.stop_bits, c.flow), c.text) << c.text;
}

}  // namespace
