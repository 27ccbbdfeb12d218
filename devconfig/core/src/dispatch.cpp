/*
 * Routes a connectionless command code to its handler and runs it on a fresh UDP socket set.
 * find_handler searches the local table first, which holds only command 1, then the
 * first-generation rows, then the second-generation rows; the first matching code wins.
 * udp_dispatch opens a non-search socket set and places the temporary ARP entry and host route
 * around the exchange. It then hands the handler the unit's contact address; the aid and then the
 * set close on the way out, an exception included.
 */
#include <devconfig/dispatch.h>

#include <devconfig/commands.h>
#include <devconfig/gen1.h>
#include <devconfig/result.h>
#include <devconfig/route_aid.h>

namespace devconfig {
namespace {

// Command 1: the unit's identity, filled into or checked against its record.
int gen1_identity(udp_socket_set& set, uint32_t contact, DSINFO* unit, uintptr_t, void*,
                  const session_params& parameters) {
  const std::vector<uint8_t> request = build_identity_request();
  uint8_t reply[kIdentityReplySize];
  int length = 0;
  const int rc = udp_exchange(kGen1, 1, set, contact, request.data(), int(request.size()), reply, sizeof reply,
                              &length, parameters);
  if (rc != kOk) return rc;
  return apply_identity_reply(reply, length, *unit);
}

const udp_command udp_command_table[] = {
    {1, gen1_identity},
};

// The command table: command 1, then the first- and second-generation rows; the
// first row whose code matches runs.
udp_handler find_handler(uint16_t code) {
  for (const udp_command& row : udp_command_table)
    if (row.code == code) return row.handler;
  for (auto rows_of : {gen1_command_rows, gen2_command_rows}) {
    size_t count = 0;
    const udp_command* rows = rows_of(&count);
    for (size_t i = 0; i < count; ++i)
      if (rows[i].code == code) return rows[i].handler;
  }
  return nullptr;
}

}  // namespace

int udp_dispatch(uint16_t code, DSINFO* unit, uintptr_t argument, void* output,
                 const session_params& parameters) {
  const udp_handler handler = find_handler(code);
  // An unknown code returns kFail before any socket opens or any ARP entry or route changes.
  if (!handler) return kFail;
  return no_throw([&] {
    udp_socket_set set;
    if (udp_open_set(set, false) != kOk) return int(kSocketError);
    ExchangeAid aid(*unit);
    return handler(set, unit->contact_ip, unit, argument, output, parameters);
  });
}

}  // namespace devconfig
