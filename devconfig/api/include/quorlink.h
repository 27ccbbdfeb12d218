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

#ifdef __cplusplus
}
#endif

#endif /* QUORLINK_H */
