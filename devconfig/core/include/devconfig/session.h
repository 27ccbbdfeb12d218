// The TCP session of a slot: timed connect, the two framings of session
// exchanges, the session dispatcher, login and logout.
#pragma once

#include "slots.h"

#include <winsock2.h>

#include <cstdint>

namespace devconfig {

// Connects to the unit's session port (4900 first generation, 4000 second) within
// T x N ms. kOk with a connected blocking socket; kTimeout when the unit does not
// accept (silent, or refusing); kSocketError; kCancelled.
int tcp_connect_timed(uint32_t ip, SOCKET* out, const session_params& parameters, bool first_generation);
int tcp_close(SOCKET s);

// Drops what is already waiting on a session socket: bytes an earlier reply left
// behind (beyond its length field, or after its time-out), so that they never
// answer the request about to be sent. Every session request drains first.
void session_drain(SOCKET s);

// First framing: sends [code, 1, length, payload] and reads the reply's 4-byte header,
// then exactly the length it states (a stated length that does not come within the
// time-out gives kBadReply). reply_max counts the header. *reply_length (when
// given) receives the bytes read. kOk, kBadReply (0), kTimeout, kSocketError,
// kCancelled or the status results of the unit.
int session_exchange(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply, int reply_max,
                     const session_params& parameters, int* reply_length = nullptr);
// Second framing: [code, status] and, for the challenge, 4 bytes behind.
int session_exchange_short(uint8_t code, SOCKET s, const uint8_t* request, int length, uint8_t* reply,
                           int reply_max, const session_params& parameters, int* reply_length = nullptr);

// Session command codes of the login.
enum SessionCode : uint16_t {
  kSessionGen1Challenge = 0,
  kSessionGen1Answer = 1,
  kSessionGen2Challenge = 0x100,
  kSessionGen2Answer = 0x101,
  kSessionGen2Restart = 0x102,
};

// Runs one session command on the slot's session socket, with the temporary ARP
// entry and host route around it for a unit found by broadcast. A code that no row
// holds gives kFail and sends nothing. The login rows take a pointer to the 4
// challenge bytes (out) or to the 16-byte digest as first word; the restart row the
// port; the other rows the argument words of wire/session_commands.h.
int session_dispatch(uint16_t code, device_slot& slot, uintptr_t first, uintptr_t second,
                     const session_params& parameters);

// Login and logout of a slot in use. Public results.
int session_login(device_slot& slot, const char* password);
int session_logout(device_slot& slot);

}  // namespace devconfig
