/*
 * Wraps the first-generation wire codecs for command 1: it builds the request and decodes the
 * reply directly into the bytes of a DSINFO record.
 */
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
  // A negative length is refused before the codec sees it; any codec result but wire::kOk becomes
  // kFail.
  if (length < 0) return kFail;
  return wire::gen1_find(1)->decode(reply, size_t(length), wire::Gen1Args{}, reinterpret_cast<uint8_t*>(&rec)) ==
                 wire::kOk
             ? kOk
             : kFail;
}

}  // namespace devconfig
