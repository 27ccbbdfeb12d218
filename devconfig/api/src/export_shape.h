// What every read, write and transfer call shares: the unit's generation, the ranges of
// its numbers, and the connectionless command with the one result mapping. The
// second-generation cache and request arguments are in devconfig/gen2_cache.h.
#pragma once

#include <devconfig/commands.h>
#include <devconfig/dispatch.h>
#include <devconfig/gen2_cache.h>
#include <devconfig/result.h>
#include <devconfig/slots.h>

#include <quorlink.h>

#include <cstdint>

namespace quorlink {

using devconfig::device_slot;
using devconfig::gen2_args_of;

inline bool is_gen2(const device_slot& slot) { return (slot.record->flags & DSINFO_GEN2) != 0; }

// Port numbers of the per-port calls: 0 (every port) or 1..16.
inline bool valid_port(int port) { return port >= 0 && port <= 16; }
// Interface and entry numbers sent to the unit: 0..256 (255 among them).
inline bool valid_interface(int value) { return value >= 0 && value <= 256; }
// Table sizes a caller offers: 1..256.
inline bool valid_max(int value) { return value >= 1 && value <= 256; }

// Runs one connectionless command for the slot's unit and maps the result.
int run_udp(device_slot& slot, uint16_t code, uintptr_t argument, void* output);

// A read of one first-generation code into the caller's record: an attached
// unit and a record, or -5 before anything is sent.
int gen1_read(int index, uint16_t code, uintptr_t argument, void* out);
// The same for a per-port code, the port (0..16) as its argument.
int gen1_port_read(int index, uint16_t code, int port, void* out);

}  // namespace quorlink
