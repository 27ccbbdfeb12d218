// Connectionless commands of the two generations: one table per generation, to
// which each command's file adds its handler (FAKEUNIT_GEN1_COMMAND / _GEN2_).
#pragma once

#include "daemon.h"

#include <cstdint>
#include <map>
#include <vector>

namespace fakeunit {

// Builds the reply to a request the unit answers; false stays silent.
using CommandHandler = bool (*)(Daemon& daemon, Unit& unit, const Datagram& request, std::vector<uint8_t>& reply);

std::map<uint8_t, CommandHandler>& gen1_commands();
std::map<uint8_t, CommandHandler>& gen2_commands();

struct CommandRegistrar {
  CommandRegistrar(std::map<uint8_t, CommandHandler>& table, uint8_t code, CommandHandler h) { table[code] = h; }
};

// First-generation reply header: code | 0x80, the unit's status, the length, the
// request's sequence.
std::vector<uint8_t> gen1_reply(const Unit& u, const Datagram& request, size_t length);
// Second-generation reply header (sequence: 16 bits at 4-5).
std::vector<uint8_t> gen2_reply(const Unit& u, const Datagram& request, size_t length);

}  // namespace fakeunit

#define FAKEUNIT_CMD_CAT2(a, b) a##b
#define FAKEUNIT_CMD_CAT(a, b) FAKEUNIT_CMD_CAT2(a, b)
#define FAKEUNIT_GEN1_COMMAND(code, handler) \
  static ::fakeunit::CommandRegistrar FAKEUNIT_CMD_CAT(gen1_cmd_, __LINE__)(::fakeunit::gen1_commands(), code, handler)
#define FAKEUNIT_GEN2_COMMAND(code, handler) \
  static ::fakeunit::CommandRegistrar FAKEUNIT_CMD_CAT(gen2_cmd_, __LINE__)(::fakeunit::gen2_commands(), code, handler)
