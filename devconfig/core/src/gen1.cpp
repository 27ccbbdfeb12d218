#include <devconfig/gen1.h>

#include <devconfig/result.h>

#include "wire/gen1.h"
#include "wire/results.h"

#include <cstring>

namespace devconfig {

// The request and reply of command 1 are the wire codecs' (wire/gen1.h).
void put_device_identity(uint8_t* header, const DSINFO& unit) {
  wire::put_device_identity(header, reinterpret_cast<const uint8_t*>(&unit));
}

std::vector<uint8_t> build_identity_request() {
  uint8_t request[wire::kGen1RequestMax];
  const size_t length =
      wire::gen1_build_request(*wire::gen1_find(1), nullptr, wire::Gen1Args{}, request);
  return std::vector<uint8_t>(request, request + length);
}

int apply_identity_reply(const uint8_t* reply, int length, DSINFO& rec) {
  if (length < 0) return kFail;
  return wire::gen1_find(1)->decode(reply, size_t(length), wire::Gen1Args{}, reinterpret_cast<uint8_t*>(&rec)) ==
                 wire::kOk
             ? kOk
             : kFail;
}

int udp_exchange_gen1(uint8_t code, udp_socket_set& set, uint32_t addr, const uint8_t* request, int length,
                      uint8_t* reply, int reply_max, int* reply_length, const session_params& parameters) {
  reply_filter filter;
  filter.code = code;
  filter.sequence = 0;
  filter.only_from = addr;
  const int tries = parameters.tries < 1 ? 1 : parameters.tries;
  for (int attempt = 1;; ++attempt) {
    if (udp_send_kind(set, addr, kGen1Port, request, length, kGen1) != kOk) return kSocketError;
    received_reply got;
    const int rc = udp_wait_reply(set, filter, reply, reply_max, parameters, got);
    if (rc == kOk) {
      *reply_length = got.length;
      return kOk;
    }
    if (rc != kTimeout || attempt >= tries) return rc;
  }
}

}  // namespace devconfig
