/*
 * Quorlink: the records that the read calls fill and the IP address report.
 *
 * All records are packed, little-endian (the order in which the PC holds
 * numbers), with IPv4 addresses in network byte order, and have fixed sizes
 * that callers allocate. Per-port records come one per port; a read with
 * port 0 fills one entry per port the unit reports (at most 16).
 *
 * Byte order on the wire, one decision per field family (the fake units in
 * testing/fakeunit follow the same table):
 *
 *   family                                         | on the wire
 *   -----------------------------------------------+------------------------------------
 *   IPv4 addresses, netmasks, gateways, DNS        | network order, copied byte for byte
 *   header lengths, sequences, session lengths     | big-endian
 *   first-generation counts and page indexes that  | little-endian ("raw")
 *     the protocol marks raw (entry counts at 20,  |
 *     Netstat page at 22, on/off, interface and    |
 *     entry parameters)                            |
 *   first-generation single 16-bit values at 20    | big-endian, widened into an int
 *     (watchdog, debug, AP status, environment,    |
 *     console) and the four ALERTINFO masks        |
 *   first-generation single 32-bit numbers at 20   | big-endian
 *     (time-zone offset and zone, system up-time)  |
 *   record blocks and per-port entries that are    | the record's own layout below
 *     copied (KERNELINFO, TIMEINFO, FSINFO, the    |   (little-endian), so the copy is
 *     per-port tables, IPLOCATIONINFO port and     |   the identity
 *     period, APINFO words, ACLLIST)               |
 *   second-generation header numbers (length,      | big-endian
 *     sequence, serial word in the header)         |
 *   second-generation port index                   | little-endian
 *   second-generation information block numbers    | big-endian (serial word at 6,
 *                                                  |   firmware version at 16)
 *   serial word and tick inside MD5 inputs         | as stated per input: serial word in
 *                                                  |   memory order, tick LE or BE
 *   HWID, APID, MAC, token                         | as stored, byte for byte
 *   IP address report values                       | copied as the datagram carries them
 */
#ifndef QUORLINK_RECORDS_H
#define QUORLINK_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
#define QL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 1)

typedef struct FSINFO {
  uint32_t first_word;
  char name[32];
  uint32_t id1;
  uint32_t id2;
  uint32_t size;
} FSINFO;

typedef struct KERNELINFO {
  uint32_t firmware_version;
  uint32_t second_word;
  uint32_t serial_number;
  uint16_t flags;
  uint16_t capability;
} KERNELINFO;

typedef struct AUDIOINFO {
  char data[44]; /* NUL-terminated file name, then the rest as the unit sends it */
} AUDIOINFO;

typedef struct APINFO {
  char name[40];
  uint32_t word1;
  uint16_t word2;
  uint8_t bytes[4];
  uint8_t zero[2];
  uint32_t word3;
} APINFO;

typedef struct TIMEINFO {
  uint16_t year_since_1900;
  uint16_t month; /* 0 = January */
  uint16_t passed_through;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
} TIMEINFO;

typedef struct NETSTATENTRY {
  uint32_t remote_ip;
  uint32_t second_ip;
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t protocol;
  uint8_t state;
  uint8_t serial_port;
  uint8_t zero;
} NETSTATENTRY;

typedef struct IFCONFIGENTRY {
  uint16_t word[2];
  uint32_t dword[3];
} IFCONFIGENTRY;

typedef struct IPLOCATIONINFO {
  char server[40];
  uint16_t udp_port;
  uint16_t period;
} IPLOCATIONINFO;

typedef struct SNMPINFO {
  uint32_t flags;
  char community[40];
  char contact[40];
  char location[40];
  char trap_server[40];
} SNMPINFO;

typedef struct MAILALERTINFO {
  char server[40];
  uint32_t needs_login;
  char from[64];
  char to[4][64];
} MAILALERTINFO;

typedef struct SERIALIOCTL {
  uint32_t baud;
  uint8_t line;
  uint8_t flow;
  uint8_t spare[2];
} SERIALIOCTL;

typedef struct SERIALCOUNT {
  uint32_t counter[4];
} SERIALCOUNT;

typedef struct REDUNDANTCOMSTATUS {
  uint32_t word[20];
} REDUNDANTCOMSTATUS;

typedef struct DATAPACKING {
  uint8_t flags;
  uint8_t delimiter1;
  uint8_t delimiter2;
  uint8_t spare;
  uint32_t force_time;
} DATAPACKING;

typedef struct TCPSERVERMODE {
  uint16_t command_port;
  uint16_t data_port;
  uint32_t max_connections;
} TCPSERVERMODE;

typedef struct TCPCLIENTMODE {
  char host[4][40];
  uint16_t dest_port[4];
  uint16_t control;
  uint8_t spare[2];
} TCPCLIENTMODE;

typedef struct UDPRANGE {
  uint32_t first_ip;
  uint32_t last_ip;
  uint32_t port; /* 16-bit value, upper half zero */
} UDPRANGE;

typedef struct UDPMODE {
  UDPRANGE range[4];
  uint32_t local_port;
} UDPMODE;

typedef struct IPFILTERENTRY {
  uint32_t active;
  uint32_t ip;
  uint32_t netmask;
} IPFILTERENTRY;

typedef struct ALERTINFO {
  uint16_t first;
  uint16_t mail;
  uint16_t trap;
  uint16_t relay;
} ALERTINFO;

typedef struct PORTALERT {
  uint8_t first;
  uint8_t mail;
  uint8_t trap;
  uint8_t relay;
} PORTALERT;

typedef struct MONITOROLDENTRY {
  uint8_t state;
  uint8_t rest[93];
} MONITOROLDENTRY;

typedef struct CONNECTIONMODE {
  uint16_t local_port;
  uint16_t dest_port;
  char host[40];
} CONNECTIONMODE;

typedef struct EMODEMMODE {
  uint8_t data[40];
} EMODEMMODE;

typedef struct RTELNETMODE {
  uint16_t local_port;
  uint8_t crlf;
  uint8_t spare[5];
} RTELNETMODE;

typedef struct DATAPACKING_EX {
  uint8_t flags;
  uint8_t delimiter1;
  uint8_t delimiter2;
  uint16_t force_time;
  uint16_t packing_length;
  uint8_t spare[5];
} DATAPACKING_EX;

typedef struct DRIVERMODE_EX {
  uint8_t max_connections;
  uint8_t driver_control;
  uint8_t ignore_jammed_ip;
  uint8_t spare[5];
} DRIVERMODE_EX;

typedef struct TCPSERVERMODE_EX {
  uint16_t command_port;
  uint16_t data_port;
  uint8_t max_connections;
  uint8_t driver_control;
  uint8_t ignore_jammed_ip;
  uint8_t spare[5];
} TCPSERVERMODE_EX;

typedef struct TCPCLIENTMODE_EX {
  char host[4][40];
  uint16_t dest_port[4];
  uint16_t local_port[4];
  uint16_t control;
  uint8_t further;
  uint8_t spare[5];
} TCPCLIENTMODE_EX;

typedef struct PPPSTATUS {
  uint8_t data[12];
} PPPSTATUS;

typedef struct PPPSTATISTIC {
  uint32_t counter[4];
} PPPSTATISTIC;

typedef struct ACLRULE {
  uint32_t ip;
  uint32_t netmask;
  uint16_t active;
} ACLRULE;

typedef struct ACLLIST {
  uint16_t header[3]; /* the third is the number of rules that count */
  ACLRULE rule[40];
} ACLLIST;

typedef struct IPLREPORT {
  char name[40];
  uint32_t apid;
  uint16_t hwid;
  uint8_t mac[6];
  uint32_t value32;
  uint32_t ip;
  uint16_t value16;
  uint8_t spare[2];
} IPLREPORT;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(FSINFO) == 48, "FSINFO");
QL_STATIC_ASSERT(sizeof(KERNELINFO) == 16, "KERNELINFO");
QL_STATIC_ASSERT(sizeof(AUDIOINFO) == 44, "AUDIOINFO");
QL_STATIC_ASSERT(sizeof(APINFO) == 56, "APINFO");
QL_STATIC_ASSERT(sizeof(TIMEINFO) == 16, "TIMEINFO");
QL_STATIC_ASSERT(sizeof(NETSTATENTRY) == 16, "NETSTATENTRY");
QL_STATIC_ASSERT(sizeof(IFCONFIGENTRY) == 16, "IFCONFIGENTRY");
QL_STATIC_ASSERT(sizeof(IPLOCATIONINFO) == 44, "IPLOCATIONINFO");
QL_STATIC_ASSERT(sizeof(SNMPINFO) == 164, "SNMPINFO");
QL_STATIC_ASSERT(sizeof(MAILALERTINFO) == 364, "MAILALERTINFO");
QL_STATIC_ASSERT(sizeof(SERIALIOCTL) == 8, "SERIALIOCTL");
QL_STATIC_ASSERT(sizeof(SERIALCOUNT) == 16, "SERIALCOUNT");
QL_STATIC_ASSERT(sizeof(REDUNDANTCOMSTATUS) == 80, "REDUNDANTCOMSTATUS");
QL_STATIC_ASSERT(sizeof(DATAPACKING) == 8, "DATAPACKING");
QL_STATIC_ASSERT(sizeof(TCPSERVERMODE) == 8, "TCPSERVERMODE");
QL_STATIC_ASSERT(sizeof(TCPCLIENTMODE) == 172, "TCPCLIENTMODE");
QL_STATIC_ASSERT(sizeof(UDPMODE) == 52, "UDPMODE");
QL_STATIC_ASSERT(sizeof(IPFILTERENTRY) == 12, "IPFILTERENTRY");
QL_STATIC_ASSERT(sizeof(ALERTINFO) == 8, "ALERTINFO");
QL_STATIC_ASSERT(sizeof(PORTALERT) == 4, "PORTALERT");
QL_STATIC_ASSERT(sizeof(MONITOROLDENTRY) == 94, "MONITOROLDENTRY");
QL_STATIC_ASSERT(sizeof(CONNECTIONMODE) == 44, "CONNECTIONMODE");
QL_STATIC_ASSERT(sizeof(EMODEMMODE) == 40, "EMODEMMODE");
QL_STATIC_ASSERT(sizeof(RTELNETMODE) == 8, "RTELNETMODE");
QL_STATIC_ASSERT(sizeof(DATAPACKING_EX) == 12, "DATAPACKING_EX");
QL_STATIC_ASSERT(sizeof(DRIVERMODE_EX) == 8, "DRIVERMODE_EX");
QL_STATIC_ASSERT(sizeof(TCPSERVERMODE_EX) == 12, "TCPSERVERMODE_EX");
QL_STATIC_ASSERT(sizeof(TCPCLIENTMODE_EX) == 184, "TCPCLIENTMODE_EX");
QL_STATIC_ASSERT(sizeof(PPPSTATUS) == 12, "PPPSTATUS");
QL_STATIC_ASSERT(sizeof(PPPSTATISTIC) == 16, "PPPSTATISTIC");
QL_STATIC_ASSERT(sizeof(ACLLIST) == 406, "ACLLIST");
QL_STATIC_ASSERT(sizeof(IPLREPORT) == 64, "IPLREPORT");

/* ---- Records of the writes, actions and PPP calls ---- */
#pragma pack(push, 1)

typedef struct PPPCONFIG {
  uint8_t head[4];
  uint8_t block1[20];
  char password[20]; /* at most 19 characters, zero-padded; masked on the wire */
  uint32_t value[4];
  uint8_t pair[2];
  uint8_t spare[2];
  uint8_t tail[52];
} PPPCONFIG;

typedef struct PPPCONFIG_EX {
  uint8_t tcpip_compression;
  uint8_t pap_check;
  uint8_t spare[2]; /* zero on reading, sent as zero */
  uint32_t source_ip;
  uint32_t destination_ip;
  uint32_t netmask;
  char modem_init[16]; /* at most 15 characters */
  char text[8];
} PPPCONFIG_EX;

typedef struct PPPAUTHTABLE {
  char user[16][20];
  char password[16][20]; /* each at most 19 characters */
} PPPAUTHTABLE;

typedef struct PPPAUTHENTRY_EX {
  char user[16];
  char password[16]; /* at most 15 characters */
} PPPAUTHENTRY_EX;

typedef struct PPPAUTHTABLE_EX {
  PPPAUTHENTRY_EX entry[16];
} PPPAUTHTABLE_EX;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(PPPCONFIG) == 116, "PPPCONFIG");
QL_STATIC_ASSERT(sizeof(PPPCONFIG_EX) == 40, "PPPCONFIG_EX");
QL_STATIC_ASSERT(sizeof(PPPAUTHTABLE) == 640, "PPPAUTHTABLE");
QL_STATIC_ASSERT(sizeof(PPPAUTHTABLE_EX) == 512, "PPPAUTHTABLE_EX");
/* ---- end of the records of the writes, actions and PPP calls ---- */

#endif /* QUORLINK_RECORDS_H */
