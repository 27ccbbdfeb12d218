/* Quorlink: the device configuration client library of the Tavrex suite.
 *
 * Flat interface of dsc_* functions with the standard Windows calling convention.
 * The shipped 32-bit DLL exports them under decorated names (_dsc_Attach@8); the
 * 64-bit test build exports the plain names. Results are 32-bit integers: 1 is
 * success, 2 and more a count where a function says so, negative values are the
 * DSC_ERR_* codes below.
 *
 * Records that cross this interface are packed, little-endian, with IPv4 addresses
 * in network byte order.
 *
 * Widths: a value that holds a pointer or a handle (the progress callback context,
 * and inside the library a slot's socket and the argument words of its commands)
 * is 32 bits in the shipped 32-bit library and pointer-sized in the 64-bit build;
 * DSC_CONTEXT is that type. Every other field keeps its width in both builds.
 */
#ifndef QUORLINK_H
#define QUORLINK_H

#include <stdint.h>

#include "quorlink_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUORLINK_STATIC)
#define QUORLINK_API
#else
#define QUORLINK_API __declspec(dllimport)
#endif
#define QUORLINK_CALL __stdcall

/* Public result codes, the same for every export. */
enum {
  DSC_OK = 1,
  DSC_ERR_FAIL = -1,        /* answer not acceptable, or any other failure */
  DSC_ERR_TIMEOUT = -2,     /* no answer within the time-outs and tries */
  DSC_ERR_SOCKET = -3,      /* socket error, or no local IPv4 address */
  DSC_ERR_CANCELLED = -4,   /* a callback returned 0 */
  DSC_ERR_BADARG = -5,      /* bad index, free slot, null pointer, value out of range */
  DSC_ERR_FILE = -6,        /* a file could not be opened */
  DSC_ERR_STATUS254 = -7,   /* session status 254 */
  DSC_ERR_REFUSED = -9,     /* session status 252 or 255; bad firmware file */
  DSC_ERR_TABLE_FULL = -10, /* no free slot */
  DSC_ERR_NO_MEMORY = -11,
  DSC_ERR_NO_SESSION = -12, /* first-generation unit without an open session */
  DSC_ERR_GEN2_STATUS6 = -13
};

enum { DSC_SLOT_COUNT = 512 };

/* DSINFO flags */
enum {
  DSINFO_DIRECTED = 0x0001, /* found by a directed search: reachable by its address */
  DSINFO_GEN2 = 0x0010      /* second-generation unit */
};

#pragma pack(push, 1)
/* One unit's identity. Ids and addresses are kept exactly as the unit's reply
 * carries them: APID and HWID in wire (big-endian) byte order, so ntohl(APID) and
 * ntohs(HWID) give their numeric values; addresses in network byte order. */
typedef struct DSINFO {
  uint32_t APID;        /* first generation: APID; second generation: the unit's token */
  uint16_t HWID;
  uint16_t flags;       /* DSINFO_DIRECTED, DSINFO_GEN2 */
  uint32_t reported_ip; /* the address the unit reports for itself */
  uint32_t contact_ip;  /* where unicast requests, sessions and the ARP aid go */
  uint32_t local_ip;    /* local address of the socket on which the reply arrived */
  uint8_t mac[6];
  uint8_t mac2[6];      /* second hardware address, zero when the reply has none */
  uint16_t reserved1;
  uint16_t second_id;   /* second generation: the unit's id from its search reply */
  uint16_t reserved2;
} DSINFO;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DSINFO) == 38, "DSINFO is 38 bytes");
#else
_Static_assert(sizeof(DSINFO) == 38, "DSINFO is 38 bytes");
#endif

typedef uintptr_t DSC_CONTEXT;

/* Polled during waits and transfers; returning 0 cancels (DSC_ERR_CANCELLED). */
typedef int(QUORLINK_CALL* progress_callback)(uint32_t code, uint32_t phase, uint32_t percent,
                                              DSC_CONTEXT context);
/* Called with each new unit of a search, and with NULL at the end of every quiet
 * round; returning 0 stops the search (DSC_ERR_CANCELLED). */
typedef int(QUORLINK_CALL* search_callback)(DSINFO* info);

/* Library frame */
QUORLINK_API int QUORLINK_CALL dsc_init(void);
QUORLINK_API void QUORLINK_CALL dsc_end(void);
QUORLINK_API int QUORLINK_CALL dsc_SetSearchOpt(int round_timeout_ms, int quiet_rounds);
QUORLINK_API int QUORLINK_CALL dsc_LibSetTimeout(int index, int reply_timeout_ms, int tries);
QUORLINK_API int QUORLINK_CALL dsc_LibSetProc(int index, progress_callback proc, DSC_CONTEXT context);
QUORLINK_API int QUORLINK_CALL dsc_LibSetUpgTimeout(int index, int timeout_ms);
QUORLINK_API int QUORLINK_CALL dsc_set_quorlink_password_old(int index, const char* password);
QUORLINK_API int QUORLINK_CALL dsc_Attach(const DSINFO* info, int* index);
QUORLINK_API int QUORLINK_CALL dsc_Detach(int index);
QUORLINK_API int QUORLINK_CALL dsc_GetDSINFO(int index, DSINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_UpdateDSINFO(int index, const DSINFO* info);

/* Search: target 0 or 0xFFFFFFFF broadcasts to every local network. */
QUORLINK_API int QUORLINK_CALL dsc_EnumSearch(uint32_t target, search_callback callback);
QUORLINK_API int QUORLINK_CALL dsc_EnumSearch_ex(uint32_t target, search_callback callback,
                                                 DSINFO* found, int capacity);

/* Static ARP entry and host route (addresses in network byte order). They return
 * 1 when they changed the system tables and 0 when there was nothing to do. */
QUORLINK_API int QUORLINK_CALL DoSetIpNetEntry(uint32_t unit_ip, const uint8_t* mac, uint32_t local_ip);
QUORLINK_API int QUORLINK_CALL DoDeleteIpNetEntry(uint32_t unit_ip, uint32_t local_ip, const uint8_t* mac);
QUORLINK_API int QUORLINK_CALL DoSetIpForwardEntry(uint32_t destination, uint32_t mask, uint32_t next_hop,
                                                   uint32_t local_ip, uint32_t unused);
QUORLINK_API int QUORLINK_CALL DoDeleteIpForwardEntry(uint32_t destination);

/* Session (TCP 4900 first generation, 4000 second generation) with the MD5
 * challenge login; the password has at most 16 characters. */
QUORLINK_API int QUORLINK_CALL dsc_Login(int index, const char* password);
QUORLINK_API int QUORLINK_CALL dsc_Logout(int index);

/* IP address reports: a UDP listener on a local address (0 = any, network order)
 * and port; Poll takes one waiting report without blocking (1 decoded, -1 nothing
 * or not a report, -3 socket error, -5 bad argument). The socket is a handle,
 * pointer-sized in the 64-bit build. */
QUORLINK_API int QUORLINK_CALL dsc_IPLocationStart(uintptr_t* socket, uint32_t local_ip, int port);
QUORLINK_API int QUORLINK_CALL dsc_IPLocationPoll(uintptr_t socket, IPLREPORT* report);
QUORLINK_API int QUORLINK_CALL dsc_IPLocationEnd(uintptr_t socket);

/* ---- Writes, actions, PPP and extended forms ----
 * A first-generation unit takes them over its session (dsc_Login first; without
 * one they give DSC_ERR_NO_SESSION and send nothing); a second-generation unit
 * takes the ones it has connectionless forms of without a session. Ports are
 * 0 (all) or 1..16; interfaces 0..256 (255 included). The dsc_Get* calls of
 * this block marked "session" need the session as the writes do. */
QUORLINK_API int QUORLINK_CALL dsc_SaveAndRestart(int index);
QUORLINK_API int QUORLINK_CALL dsc_Reset(int index, int port);
QUORLINK_API int QUORLINK_CALL dsc_SaveAndRestart_Ex(int index, int parameter, int action);
QUORLINK_API int QUORLINK_CALL dsc_SetName(int index, const char* name);
QUORLINK_API int QUORLINK_CALL dsc_SetPassword(int index, const char* password);
QUORLINK_API int QUORLINK_CALL dsc_SetWatchdog(int index, int value);
QUORLINK_API int QUORLINK_CALL dsc_SetDebug(int index, int value);
QUORLINK_API int QUORLINK_CALL dsc_SetConsole(int index, int access);
QUORLINK_API int QUORLINK_CALL dsc_SetTime(int index, const TIMEINFO* time);
QUORLINK_API int QUORLINK_CALL dsc_SetTimeServer(int index, const char* host);
QUORLINK_API int QUORLINK_CALL dsc_SetTimeZone(int index, int offset_seconds, int zone);
QUORLINK_API int QUORLINK_CALL dsc_SetPrivateKey(int index, const char* key);
QUORLINK_API int QUORLINK_CALL dsc_SetIP(int index, int interface_number, uint32_t address);
QUORLINK_API int QUORLINK_CALL dsc_SetACL_old(int index, const ACLLIST* list);
QUORLINK_API int QUORLINK_CALL dsc_SetNetmask(int index, int interface_number, uint32_t netmask);
QUORLINK_API int QUORLINK_CALL dsc_SetGateway(int index, int interface_number, uint32_t gateway);
QUORLINK_API int QUORLINK_CALL dsc_SetIPConfig(int index, int interface_number, int mode);
QUORLINK_API int QUORLINK_CALL dsc_SetIPLocation(int index, int interface_number, const IPLOCATIONINFO* location);
QUORLINK_API int QUORLINK_CALL dsc_SetDNS(int index, int entry, uint32_t first_server, uint32_t second_server);
QUORLINK_API int QUORLINK_CALL dsc_SetSNMP(int index, const SNMPINFO* snmp);
QUORLINK_API int QUORLINK_CALL dsc_SetMailAlert(int index, const MAILALERTINFO* mail);
QUORLINK_API int QUORLINK_CALL dsc_SetSerialIOCtl(int index, int port, int baud_index, int line, int flow);
QUORLINK_API int QUORLINK_CALL dsc_SetSerialFIFO(int index, int port, int value);
QUORLINK_API int QUORLINK_CALL dsc_SetSerialInterface(int index, int port, int value);
QUORLINK_API int QUORLINK_CALL dsc_SetSerialPortName(int index, int port, const char* alias);
QUORLINK_API int QUORLINK_CALL dsc_SetOPMode(int index, int port, int mode);
QUORLINK_API int QUORLINK_CALL dsc_SetDataPacking(int index, int port, const DATAPACKING* packing);
QUORLINK_API int QUORLINK_CALL dsc_SetInactivityTime(int index, int port, int time);
QUORLINK_API int QUORLINK_CALL dsc_SetTCPAlive(int index, int port, int time);
QUORLINK_API int QUORLINK_CALL dsc_SetDriverMode(int index, int port, const uint8_t* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetTCPSvrMode(int index, int port, const TCPSERVERMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetTCPCliMode(int index, int port, const TCPCLIENTMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetUDPMode(int index, int port, const UDPMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetIPFilter(int index, int filter_on, const IPFILTERENTRY* table16);
QUORLINK_API int QUORLINK_CALL dsc_SetAlert(int index, const ALERTINFO* alert);
QUORLINK_API int QUORLINK_CALL dsc_SetPortAlert(int index, int port, const PORTALERT* alert);
QUORLINK_API int QUORLINK_CALL dsc_SetMailAcount(int index, const char* user, const char* mail_password);
/* session; user and mail_password are 16-byte buffers */
QUORLINK_API int QUORLINK_CALL dsc_RetriveMailAcount(int index, char* user, char* mail_password);
QUORLINK_API int QUORLINK_CALL dsc_ClearLog(int index);
QUORLINK_API int QUORLINK_CALL dsc_RunOrStopUserAp(int index, int run);
QUORLINK_API int QUORLINK_CALL dsc_ClearUserAP(int index);
QUORLINK_API int QUORLINK_CALL dsc_SetPPPConfig(int index, int port, const PPPCONFIG* config);
/* session; port 0 fills one record per port (16 records of room) */
QUORLINK_API int QUORLINK_CALL dsc_GetPPPConfig(int index, int port, PPPCONFIG* config);
QUORLINK_API int QUORLINK_CALL dsc_SetPPPAuthTable(int index, int users, const PPPAUTHTABLE* table);
QUORLINK_API int QUORLINK_CALL dsc_GetPPPAuthTable(int index, int* users, PPPAUTHTABLE* table); /* session */
QUORLINK_API int QUORLINK_CALL dsc_SetPPPConfig_Ex(int index, int port, const PPPCONFIG_EX* config);
QUORLINK_API int QUORLINK_CALL dsc_GetPPPConfig_Ex(int index, int port, PPPCONFIG_EX* config); /* session */
QUORLINK_API int QUORLINK_CALL dsc_SetPPPAuthTable_Ex(int index, int users, const PPPAUTHTABLE_EX* table);
QUORLINK_API int QUORLINK_CALL dsc_GetPPPAuthTable_Ex(int index, int* users, PPPAUTHTABLE_EX* table); /* session */
QUORLINK_API int QUORLINK_CALL dsc_GetPPPStatus(int index, int port, PPPSTATUS* status);
QUORLINK_API int QUORLINK_CALL dsc_GetPPPStatistic(int index, int port, PPPSTATISTIC* statistic);
QUORLINK_API int QUORLINK_CALL dsc_GetConnection(int index, int port, CONNECTIONMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetEmodem(int index, int port, EMODEMMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetConnection(int index, int port, const CONNECTIONMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetEmodem(int index, int port, const EMODEMMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetRTelnet(int index, int port, const RTELNETMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetRTelnet(int index, int port, RTELNETMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetDataPacking_Ex(int index, int port, const DATAPACKING_EX* packing);
QUORLINK_API int QUORLINK_CALL dsc_GetDataPacking_Ex(int index, int port, DATAPACKING_EX* packing);
QUORLINK_API int QUORLINK_CALL dsc_SetDriverMode_Ex(int index, int port, const DRIVERMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetDriverMode_Ex(int index, int port, DRIVERMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetTCPSvrMode_Ex(int index, int port, const TCPSERVERMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetTCPServerMode_Ex(int index, int port, TCPSERVERMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetTCPCliMode_Ex(int index, int port, const TCPCLIENTMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetTCPClientMode_Ex(int index, int port, TCPCLIENTMODE_EX* mode);
QUORLINK_API int QUORLINK_CALL dsc_SetSysPerformance(int index, int value);
QUORLINK_API int QUORLINK_CALL dsc_GetSysPerformance(int index, uint8_t* value);
QUORLINK_API int QUORLINK_CALL dsc_SetLCMResetProtect(int index, int value);
QUORLINK_API int QUORLINK_CALL dsc_GetLCMResetProtect(int index, uint8_t* value);
QUORLINK_API int QUORLINK_CALL dsc_GetSysUpTime(int index, uint32_t* seconds);
/* ---- end of writes, actions, PPP and extended forms ---- */

#ifdef __cplusplus
}
#endif

#endif /* QUORLINK_H */
