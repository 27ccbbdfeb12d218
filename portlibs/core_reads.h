// What the port libraries read from and do to an attached unit, on the client library
// core's command tables and session: TCP server mode, kernel information, connection
// table, port monitor record, and the port reset. Public results (1 on success).
#pragma once

#include <quorlink.h>
#include <quorlink_records.h>

#include <cstdint>

namespace portlibs {

constexpr int kSerialPorts = 16;

// True for an attached second-generation unit.
bool is_second_generation(int index);
// TCP server mode of all serial ports (code 71 with port 0) into 16 zeroed entries.
int read_tcp_server_mode(int index, TCPSERVERMODE out[kSerialPorts]);
// Kernel information: code 22, or on a second-generation unit the information request,
// whose serial word then goes into the slot's cache for authenticated requests.
int read_kernel_info(int index);
// Up to 256 entries of the connection table (code 29); *count gets their number.
int read_connections(int index, NETSTATENTRY out[256], int* count);
// The first byte of the port monitor record of one serial port (second generation).
int read_port_monitor(int index, int port, uint8_t* first_byte);
// Resets serial port 1..16, or the whole unit with 0, over the slot's open session.
int reset_port(int index, int port);

}  // namespace portlibs
