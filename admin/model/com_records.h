#pragma once
// The records of the COM mapping: one mapped unit (`_SVRCOMINFO`) with one entry per serial
// port (`ComPortRecord`), the baud table, and the one rule that turns a unit's identity as
// the unit sent it into the numbers that the store, the driver requests, the COM settings
// file and the model table use.

#include <quorlink.h>

#include <winsock2.h>

#include <cstdint>
#include <cstring>

enum { COM_UNIT_PORTS = 16, COM_BAUD_COUNT = 20, COM_BAUD_9600 = 12 };

// Joiner flags of a port.
enum : int32_t { JOIN_READ = 0x1, JOIN_WRITE = 0x2, JOIN_SIGNAL = 0x4, JOIN_DEFAULT = JOIN_READ | JOIN_WRITE };

struct ComPortRecord {
    uint16_t com_index;         // COM number - 1 (COM256 is 255)
    uint8_t PortFlag;           // 1 mapped
    uint8_t FIFO;               // 0 on, 1 off
    uint8_t TransmissionMode;   // 0 Hi-Performance, 1 Classical
    int32_t baud;               // index into com_baud_rates
    int32_t parity;             // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
    int32_t data_bits;          // 0..3 for 5..8
    int32_t stop_bits;          // 0 one, 1 one and a half, 2 two
    int32_t flow;               // 0 none, 1 RTS/CTS, 2 XON/XOFF
    uint8_t FastFlush;
    uint16_t NetTimeOut;        // ms
    uint8_t stored;             // read from the store (0: added or imported since the load)
    uint8_t JoinerMode;         // 1: member of a grouped COM number
    int32_t joiner_flags;       // JOIN_*; JOIN_DEFAULT when not grouped
    int32_t JoinerPortMinorNumber;
};

struct _SVRCOMINFO {
    DSINFO identity;            // as found or entered; see com_apid and friends
    int32_t port_count;         // of the model; 0 for an unknown model
    uint8_t deleted;            // Remove Target's mark
    uint32_t capability;        // kept with the record, read by nothing here
    ComPortRecord ports[COM_UNIT_PORTS];
};

extern const uint32_t com_baud_rates[COM_BAUD_COUNT];

// A port of a newly added unit: mapped, 9600 8N1, FIFO on, Hi-Performance, 5000 ms.
ComPortRecord default_com_port(uint16_t com_index);

// ---- the identity rule: DSINFO keeps APID and HWID in wire order and the address in network
// order; everything of the COM mapping outside the record speaks numbers.
inline uint32_t com_apid(const _SVRCOMINFO& u) { return ntohl(u.identity.APID); }
inline uint16_t com_hwid(const _SVRCOMINFO& u) { return ntohs(u.identity.HWID); }
// The address as a number with the first octet most significant (10.0.0.7 is 0x0A000007).
inline uint32_t com_host_ip(const _SVRCOMINFO& u) { return ntohl(u.identity.contact_ip); }
inline void set_com_identity(_SVRCOMINFO& u, uint32_t apid, uint16_t hwid, uint32_t host_ip)
{
    u.identity.APID = htonl(apid);
    u.identity.HWID = htons(hwid);
    u.identity.contact_ip = htonl(host_ip);
}
// Same unit for the mapping: same APID, HWID and address.
inline bool same_com_unit(const _SVRCOMINFO& a, const _SVRCOMINFO& b)
{
    return a.identity.APID == b.identity.APID && a.identity.HWID == b.identity.HWID &&
           a.identity.contact_ip == b.identity.contact_ip;
}

// ---- COM numbers: index (number - 1), number (1..256) and the store's byte (COM256 is 0)
inline uint32_t com_number(uint16_t index) { return uint32_t(index) + 1; }
inline uint8_t com_store_byte(uint16_t index) { return uint8_t((index + 1) & 0xFF); }
inline uint16_t com_index_from_byte(uint8_t b) { return uint16_t((b + 255) & 0xFF); }

inline bool port_in_use(const _SVRCOMINFO& u, int p) { return p < u.port_count && u.ports[p].PortFlag; }

// A port the driver did not follow in the last Apply: a copy of its unit and the port index.
struct ComPendingPort {
    _SVRCOMINFO unit;
    int port;
    // An addition only: its COM number's COM database bit belongs to the mapping already (a
    // kept port sent again, a group sent again whole), so it stays claimed while the driver
    // lacks the port, until no port of the mapping uses the number any more.
    bool bit_held = false;
};
