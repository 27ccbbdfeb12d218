// Private result codes of the transport and the one mapping to the public codes.
#pragma once

namespace devconfig {

enum PrivateResult : int {
  kOk = 1,
  kFail = -1,
  kTimeout = -11,
  kSocketError = -12,  // also: no local IPv4 address
  kCancelled = -13,    // a callback returned 0
  kSessionStatus251 = -14,
  kSessionStatus254 = -15,
  kSessionStatus252or255 = -17,
  kNoSlot = -18,
  kNoMemory = -19,
  kGen2Status6 = -20,
};

// Turns a private result into the public one (DSC_* in quorlink.h). Counts of 2 and
// more pass unchanged.
int map_result(int private_result);

}  // namespace devconfig
