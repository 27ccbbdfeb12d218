// Connectionless transport: a set of UDP sockets of both device generations,
// sending from one kind, non-blocking polls and the wait for a reply.
#pragma once

#include "slots.h"

#include <winsock2.h>

#include <cstdint>

namespace devconfig {

enum SocketKind : int { kGen2 = 0, kGen1 = 1 };
constexpr uint16_t kGen1Port = 4800;
constexpr uint16_t kGen2Port = 1029;
constexpr int kMaxSetSockets = 16;
constexpr int kMaxDatagram = 2048;

struct udp_socket_entry {
  SOCKET socket = INVALID_SOCKET;
  uint32_t local = 0;  // bound address, 0 for any
  int kind = kGen1;
};

// Closes its sockets when it goes out of scope, on every path (an exception too).
struct udp_socket_set {
  udp_socket_entry entries[kMaxSetSockets];
  int count = 0;

  udp_socket_set() = default;
  ~udp_socket_set();
  udp_socket_set(const udp_socket_set&) = delete;
  udp_socket_set& operator=(const udp_socket_set&) = delete;
};

// Builds a set: for a search one socket per local address and kind, otherwise one
// of each kind bound to any address. It lists the local addresses first (kSocketError
// when there is none); a set that is not a search's reuses a list made within the
// last second. 1, or kSocketError.
int udp_open_set(udp_socket_set& set, bool search);
void udp_close_set(udp_socket_set& set);

// Sends from every socket of the kind. kSocketError only when every socket of the
// whole set failed; 1 otherwise.
int udp_send_kind(const udp_socket_set& set, uint32_t ip, uint16_t port, const void* data, int length,
                  int kind);

// One non-blocking receive from the first readable socket of the kind. 1 (length
// 0 when nothing arrived), or kSocketError.
int udp_poll_recv(const udp_socket_set& set, uint8_t* buffer, int maximum, int* length, uint32_t* sender,
                  uint32_t* local, int kind);

// What a wait accepts besides code and sequence.
struct reply_filter {
  uint8_t code = 0xFF;      // 0xFF matches any code
  uint32_t sequence = 0;
  uint32_t only_from = 0;   // a unicast exchange: accept replies from this address only
  bool skip_status6 = false; // a broadcast: a status-6 reply is noted, not fatal
};

struct received_reply {
  int length = 0;
  uint32_t sender = 0;
  uint32_t local = 0;
  int kind = kGen1;
  bool saw_status6 = false;  // set when a skipped status-6 reply arrived
};

// Waits for an acceptable reply within the parameters' reply time-out, polling the
// callback (when set) about every 10 ms. 1, kTimeout, kSocketError, kCancelled or
// kGen2Status6.
int udp_wait_reply(const udp_socket_set& set, const reply_filter& filter, uint8_t* buffer, int maximum,
                   const session_params& parameters, received_reply& out);

// Sends a request to addr on the kind's port (4800 first generation, 1029 second)
// from the sockets of that kind and waits for the reply to its code, resending
// after each time-out until the parameters' tries are used up. Replies count only
// from addr.
int udp_exchange(int kind, uint8_t code, udp_socket_set& set, uint32_t addr, const uint8_t* request, int length,
                 uint8_t* reply, int reply_max, int* reply_length, const session_params& parameters);

}  // namespace devconfig
