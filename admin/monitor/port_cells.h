#pragma once
// The texts of the Port Monitor cells, and the two texts of a mapped COM port that the COM
// Mapping view shows. Each is a pure function of values already stored: a cell shows the
// last value the monitor reads left in the unit record, even when the last read failed.
// Call the record routines with the record lock held (they read the identity and the
// monitoring areas).

#include "com_records.h"
#include "dsoneinfo.h"

#include <cstdint>
#include <string>
#include <string_view>

// The items of the Port Monitor item list, in item number order.
enum PortMonitorItem {
    PMI_MODEL = 0,
    PMI_IP_ADDRESS,
    PMI_MAC_ADDRESS,
    PMI_PORT,
    PMI_OP_MODE,
    PMI_ALIVE,
    PMI_CONN_STATUS,
    PMI_REMOTE_IP,
    PMI_SERIAL,
    PMI_LINE_STATUS,
    PMI_TX_RX_AFTER_CONN,
    PMI_TX_RX_AFTER_MON,
    PMI_TX_RX_THROUGHPUT,
    PMI_TX_RX_INTERVAL_THROUGHPUT,
    PMI_COM_NUMBER,
    PMI_SERVER_NAME,
    PMI_ALIAS,
    PMI_ITEM_COUNT
};

// One serial port as the applied COM mapping holds it. The COM mapping function fills it from
// the applied COM list (the unit found by its IP address); the default is a unit that is not
// mapped, which is what every unit shows until that list exists.
struct AppliedComPort {
    bool unit_mapped = false;  // the unit is in the applied COM list
    bool enabled = false;      // the port's PortFlag
    uint16_t com_index = 0;    // COM number - 1
};

// ---- Port Monitor cells (port index p from 0; a p outside the record's 16 ports gives "")

// "Listen", "Connecting" or "Connected" by the connection table, "Data Transfer" for UDP, the
// PPP link state for PPP/Dial-in, empty for Disable and unknown modes.
std::string format_port_conn_status(const _DSONEINFO& r, int p);
// The port's peers: "[address:port]" for each of its connections in table order, "[address]"
// for a UDP peer of the plain table and for a connected PPP link.
std::string format_port_remote_peers(const _DSONEINFO& r, int p);
// "9600,N,8,1,No flowctrl": baud rate, parity, data bits, stop bits, flow control.
std::string format_port_serial(const _DSONEINFO& r, int p);
// "RTS,DTR,cts,DSR,dcd": upper case for a raised signal.
std::string format_port_line_status(const _DSONEINFO& r, int p);
// "COM3", "(Disabled)", or "---" for a unit that is not mapped.
std::string format_port_com_number(const AppliedComPort& com);

// The text of one Port Monitor cell (an item number outside the list gives "").
std::string format_port_monitor_cell(const _DSONEINFO& r, int p, int item, const AppliedComPort& com);

// The four Tx/Rx items sort by their first (Tx) value, numerically.
bool is_tx_rx_item(int item);
// Compares two Tx/Rx cells by that value: negative, 0 or positive. A cell without a number
// counts as 0.
int compare_tx_rx_cells(std::string_view a, std::string_view b);

// ---- COM Mapping view (the fields of one port of the COM mapping)

// The rates of the COM mapping's baud index: com_baud_rates of com_records.h.

// "Hi-Performance, FIFO Enable, Fast Flush Disable".
std::string format_port_buffering(uint8_t transmission_mode, uint8_t fifo, uint8_t fast_flush);
// "9600, None, 8, 1, None" from the baud, parity, data bits, stop bits and flow control
// indexes; an index outside its table leaves its place empty.
std::string format_serial_params(int32_t baud, int32_t parity, int32_t data_bits, int32_t stop_bits,
                                 int32_t flow);
