// The connectionless command handlers of both generations, for the dispatcher's
// command table, and the argument records their callers hand over.
#pragma once

#include "dispatch.h"

#include "wire/gen1.h"
#include "wire/gen2.h"

#include <cstddef>
#include <cstdint>

namespace devconfig {

// The argument of the first-generation serial reads that carry a selector (codes
// 49, 50 and 52): the handler gets a pointer to it. Every other first-generation
// command takes its number (port, interface, entry or maximum) as the argument.
// Outputs are laid out as wire/gen1.h says per code.
struct gen1_selector_args {
  uint32_t port;
  uint32_t selector;
};

// The argument of every second-generation command but the information request
// 0x101 (which takes none): the slot's serial word and password and the command's
// parameters. Outputs as wire/gen2.h says.
struct gen2_request_args {
  uint32_t serial;    // first word of the slot's gen2_cache
  char password[17];  // the slot's password field
  wire::Gen2Params params;
};

// Rows of the connectionless command table, first generation (codes 2 to 114;
// code 1 is the dispatcher's own) and second generation (0x101 to 0x170).
const udp_command* gen1_command_rows(size_t* count);
const udp_command* gen2_command_rows(size_t* count);

}  // namespace devconfig
