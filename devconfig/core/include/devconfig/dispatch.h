// The connectionless command table and the dispatcher that runs one command.
#pragma once

#include "slots.h"
#include "udp.h"

#include <quorlink.h>

#include <cstdint>

namespace devconfig {

// Every handler takes the socket set, the contact address, the unit's record, one
// argument word (a number or a pointer; pointer-sized in the 64-bit build), one
// output pointer and the slot's parameters, and returns a private result.
using udp_handler = int (*)(udp_socket_set& set, uint32_t contact, DSINFO* unit, uintptr_t argument,
                            void* output, const session_params& parameters);

struct udp_command {
  uint16_t code;
  udp_handler handler;
};

// Runs one connectionless command of either generation for a unit: its own socket
// set, the ARP aid for a unit found by broadcast, the handler. Private result.
int udp_dispatch(uint16_t code, DSINFO* unit, uintptr_t argument, void* output,
                 const session_params& parameters);

}  // namespace devconfig
