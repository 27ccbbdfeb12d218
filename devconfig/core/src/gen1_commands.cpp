// First-generation connectionless commands: request, exchange on UDP 4800, decode.
#include <devconfig/commands.h>

#include <devconfig/gen1.h>
#include <devconfig/result.h>

#include "wire/results.h"

#include <vector>

namespace devconfig {
namespace {

// Turns the untyped argument word into codec arguments. For a port-selector command the word is a
// pointer to gen1_selector_args, and null leaves both fields at their defaults; for any other
// command it is the value itself, cut to 32 bits.
wire::Gen1Args args_of(const wire::Gen1Command& c, uintptr_t argument) {
  wire::Gen1Args a;
  if (c.param == wire::Gen1Param::kPortSelector) {
    const auto* s = reinterpret_cast<const gen1_selector_args*>(argument);
    if (s) {
      a.value = s->port;
      a.selector = s->selector;
    }
  } else {
    a.value = uint32_t(argument);
  }
  return a;
}

// One handler per code, built from the codec's row: the request comes from the unit's record and
// the arguments, goes out on the first-generation sockets, and the reply is decoded into output.
// The reply buffer is sized to the row's reply_max.
template <uint8_t Code>
int gen1_command(udp_socket_set& set, uint32_t contact, DSINFO* unit, uintptr_t argument, void* output,
                 const session_params& parameters) {
  const wire::Gen1Command& c = *wire::gen1_find(Code);
  const wire::Gen1Args a = args_of(c, argument);
  uint8_t request[wire::kGen1RequestMax];
  const size_t length = wire::gen1_build_request(c, reinterpret_cast<const uint8_t*>(unit), a, request);
  std::vector<uint8_t> reply(c.reply_max);
  int got = 0;
  const int rc = udp_exchange(kGen1, Code, set, contact, request, int(length), reply.data(), int(reply.size()),
                              &got, parameters);
  if (rc != kOk) return rc;
  return c.decode(reply.data(), size_t(got), a, static_cast<uint8_t*>(output)) == wire::kOk ? kOk : kFail;
}

// Command 29 gathers the table over as many pages as the unit sends (bounded).
int gen1_netstat_ex(udp_socket_set& set, uint32_t contact, DSINFO* unit, uintptr_t argument, void* output,
                    const session_params& parameters) {
  // The table's count restarts at 0, and the pager builds each page's request and, through
  // take_page, decides whether another page follows. A failed exchange or page returns at once and
  // leaves the pages already taken in the table.
  wire::Gen1NetstatPager pager{uint32_t(argument)};
  auto* table = static_cast<wire::Gen1TableOut*>(output);
  table->count = 0;
  std::vector<uint8_t> reply(wire::gen1_find(wire::Gen1NetstatPager::kCode)->reply_max);
  for (bool more = true; more;) {
    uint8_t request[wire::kGen1RequestMax];
    const size_t length = pager.build_request(reinterpret_cast<const uint8_t*>(unit), request);
    int got = 0;
    const int rc = udp_exchange(kGen1, wire::Gen1NetstatPager::kCode, set, contact, request, int(length),
                                reply.data(), int(reply.size()), &got, parameters);
    if (rc != kOk) return rc;
    if (pager.take_page(reply.data(), size_t(got), table, &more) != wire::kOk) return kFail;
  }
  return kOk;
}

#define ROW(code) {code, gen1_command<code>}
const udp_command rows[] = {
    ROW(2),  ROW(7),  ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23), ROW(24),
    ROW(25), ROW(26), ROW(27), ROW(28), {29, gen1_netstat_ex},     ROW(33), ROW(34), ROW(35), ROW(36),
    ROW(37), ROW(38), ROW(39), ROW(40), ROW(41), ROW(43), ROW(49), ROW(50), ROW(52), ROW(53), ROW(54),
    ROW(55), ROW(58), ROW(64), ROW(65), ROW(66), ROW(68), ROW(69), ROW(70), ROW(71), ROW(72), ROW(73),
    ROW(74), ROW(75), ROW(76), ROW(77), ROW(78), ROW(79), ROW(81), ROW(82), ROW(83), ROW(84), ROW(85),
    ROW(86), ROW(113), ROW(114),
};
#undef ROW
// A code added to or dropped from the table without changing 56 stops the build.
static_assert(sizeof(rows) / sizeof(rows[0]) == 56, "every first-generation code but 1");

}  // namespace

// The rows are a static array, so the pointer stays valid for the program's life; find_handler
// walks it after command 1's own table.
const udp_command* gen1_command_rows(size_t* count) {
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

}  // namespace devconfig
