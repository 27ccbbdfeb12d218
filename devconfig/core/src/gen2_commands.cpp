// Second-generation connectionless commands: authenticated requests on UDP 1029,
// the token chain, and the replies turned into outputs.
#include <devconfig/commands.h>

#include <devconfig/result.h>

#include "wire/results.h"

#include <windows.h>

#include <vector>

namespace devconfig {

namespace {

// Each instantiation serves one table code: it looks up that code's entry, builds the request from
// the caller's params, the unit record, the serial and the password, exchanges it over UDP, and
// passes the reply, the output buffer and the unit record to gen2_decode.
template <uint16_t TableCode>
int gen2_command(udp_socket_set& set, uint32_t contact, DSINFO* unit, uintptr_t argument, void* output,
                 const session_params& parameters) {
  const wire::Gen2Command& c = *wire::gen2_find(TableCode);
  const auto* args = reinterpret_cast<const gen2_request_args*>(argument);
  // With no arguments the request goes out with serial 0 and this zero-filled 17-byte password.
  static const char kNoPassword[17] = {};
  wire::Gen2Params params = args ? args->params : wire::Gen2Params{};
  if (TableCode == 0x138) params.tick = GetTickCount();  // fresh for each request
  const wire::Gen2Context context{reinterpret_cast<const uint8_t*>(unit), uint16_t(args ? args->serial : 0),
                                  args ? args->password : kNoPassword};
  uint8_t request[wire::kGen2RequestMax];
  const size_t length = wire::gen2_build_request(c, context, params, request, sizeof request);
  // A zero length from the builder means there is no request, so the command fails without sending
  // anything.
  if (length == 0) return kFail;
  std::vector<uint8_t> reply(c.reply_max);
  int got = 0;
  const int rc = udp_exchange(kGen2, c.wire_code, set, contact, request, int(length), reply.data(),
                              int(reply.size()), &got, parameters);
  if (rc != kOk) return rc;  // the token stays as it was
  // A failed exchange passes its own code through unchanged; any decode result other than
  // wire::kOk becomes kFail.
  return wire::gen2_decode(c, reply.data(), size_t(got), params, static_cast<uint8_t*>(output),
                           reinterpret_cast<uint8_t*>(unit)) == wire::kOk
             ? kOk
             : kFail;
}

// Each row pairs a code with the instantiation for that code; gen2_command_rows hands out all 16.
#define ROW(code) {code, gen2_command<code>}
const udp_command rows[] = {
    ROW(0x101), ROW(0x102), ROW(0x131), ROW(0x132), ROW(0x133), ROW(0x134), ROW(0x136), ROW(0x137),
    ROW(0x138), ROW(0x13b), ROW(0x13c), ROW(0x13e), ROW(0x13f), ROW(0x141), ROW(0x145), ROW(0x170),
};
#undef ROW

}  // namespace

const udp_command* gen2_command_rows(size_t* count) {
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

}  // namespace devconfig
