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

/* ---- Read calls ----------------------------------------------------------
 * No login needed. Every call takes the slot index first and refuses, with
 * DSC_ERR_BADARG and without sending anything, a bad or free index, a null
 * record and a number outside its range: port 0..16 (0 = every port; the
 * caller's array then holds 16 entries and receives one per reported port),
 * interface and entry 0..256 (the administrator passes 255), max 1..256.
 * A record is defined only when the result is 1. */
QUORLINK_API int QUORLINK_CALL dsc_GetMonitor_Old(int index, const uint32_t* port_indexes, int count,
                                                  MONITOROLDENTRY* entries);
QUORLINK_API int QUORLINK_CALL dsc_Locate(int index, int on);
QUORLINK_API int QUORLINK_CALL dsc_GetName(int index, char* name);
QUORLINK_API int QUORLINK_CALL dsc_GetAudioInfo(int index, AUDIOINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetFsInfo(int index, FSINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetWatchdog(int index, int* value);
QUORLINK_API int QUORLINK_CALL dsc_GetDebug(int index, int* value);
QUORLINK_API int QUORLINK_CALL dsc_GetNetstat(int index, int max, int* count, NETSTATENTRY* table);
QUORLINK_API int QUORLINK_CALL dsc_GetNetstat_ex(int index, int max, int* count, NETSTATENTRY* table);
QUORLINK_API int QUORLINK_CALL dsc_GetAPInfo(int index, APINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetKernelInfo(int index, KERNELINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetAPStatus(int index, int* value);
QUORLINK_API int QUORLINK_CALL dsc_GetEnvironmentMode(int index, int* value);
QUORLINK_API int QUORLINK_CALL dsc_GetConsole(int index, int* value);
QUORLINK_API int QUORLINK_CALL dsc_GetTime(int index, TIMEINFO* time);
QUORLINK_API int QUORLINK_CALL dsc_GetTimeServer(int index, char* server);
QUORLINK_API int QUORLINK_CALL dsc_GetTimeZone(int index, int* offset, int* zone);
QUORLINK_API int QUORLINK_CALL dsc_GetIP(int index, int iface, uint32_t* address);
QUORLINK_API int QUORLINK_CALL dsc_GetNetmask(int index, int iface, uint32_t* netmask);
QUORLINK_API int QUORLINK_CALL dsc_GetGateway(int index, int iface, uint32_t* gateway);
QUORLINK_API int QUORLINK_CALL dsc_GetIPConfig(int index, int iface, int* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetIPLocation(int index, int iface, IPLOCATIONINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetIfConfig(int index, int max, int* count, IFCONFIGENTRY* table);
QUORLINK_API int QUORLINK_CALL dsc_GetDNS(int index, int entry, uint32_t* first, uint32_t* second);
QUORLINK_API int QUORLINK_CALL dsc_GetSNMP(int index, SNMPINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetMailAlert(int index, MAILALERTINFO* info);
QUORLINK_API int QUORLINK_CALL dsc_GetMAC(int index, int iface, uint8_t* mac);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialIOCtl(int index, int port, int selector, SERIALIOCTL* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialFIFO(int index, int port, int selector, uint8_t* fifo);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialDataCount(int index, int port, SERIALCOUNT* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialLineStatus(int index, int port, uint8_t* status);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialInterface(int index, int port, int selector, uint8_t* iface);
QUORLINK_API int QUORLINK_CALL dsc_GetSerialPortName(int index, int port, char (*alias)[16]);
QUORLINK_API int QUORLINK_CALL dsc_GetRedundantCOMStatus(int index, int port, REDUNDANTCOMSTATUS* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetOpMode(int index, int port, int32_t* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetDataPacking(int index, int port, DATAPACKING* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetInactivityTime(int index, int port, uint16_t* time);
QUORLINK_API int QUORLINK_CALL dsc_GetTCPAliveTime(int index, int port, uint16_t* time);
QUORLINK_API int QUORLINK_CALL dsc_GetDriverMode(int index, int port, uint8_t* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetTCPServerMode(int index, int port, TCPSERVERMODE* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetTCPClientMode(int index, int port, TCPCLIENTMODE* mode);
QUORLINK_API int QUORLINK_CALL dsc_GetUDPMode(int index, int port, UDPMODE* entries);
QUORLINK_API int QUORLINK_CALL dsc_GetIPFilter(int index, int entry, int* enabled, IPFILTERENTRY* table);
QUORLINK_API int QUORLINK_CALL dsc_GetAlert(int index, ALERTINFO* alert);
QUORLINK_API int QUORLINK_CALL dsc_GetPortAlert(int index, int port, PORTALERT* entries);

/* ---- Transfers -----------------------------------------------------------
 * Over the slot's session (dsc_Login first on a first-generation unit, else
 * DSC_ERR_NO_SESSION). Progress goes to the slot's callback: phase 20 while
 * bytes move, phase 40 while the unit writes its flash (up to the slot's
 * upload time-out, dsc_LibSetUpgTimeout); returning 0 cancels. */
QUORLINK_API int QUORLINK_CALL dsc_Upgrade(int index, const char* file_name);
QUORLINK_API int QUORLINK_CALL dsc_UpgradeKernel(int index, const char* file_name);
QUORLINK_API int QUORLINK_CALL dsc_UpgradeFile(int index, const char* file_name);
QUORLINK_API int QUORLINK_CALL dsc_UpgradeFile_Ex(int index, const char* file_name, int parameter);
QUORLINK_API int QUORLINK_CALL dsc_UpgradeAP(int index, const char* file_name);
/* Firmware files ("*FRM" with a two-section table). */
QUORLINK_API int QUORLINK_CALL dsc_UpgradeAPKernel(int index, const char* file_name);
QUORLINK_API int QUORLINK_CALL dsc_Upgrade_WebKernel(int index, const char* file_name, const FSINFO* unit_fs);
QUORLINK_API int QUORLINK_CALL dsc_UpgradeAPConfig(int index, const uint8_t* buffer, int length);
QUORLINK_API int QUORLINK_CALL dsc_RecvAPConfig(int index, uint8_t* buffer, int size);
/* *length receives the size the unit announced, which may exceed size. */
QUORLINK_API int QUORLINK_CALL dsc_RecvLog(int index, uint8_t* buffer, int size, uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* QUORLINK_H */
