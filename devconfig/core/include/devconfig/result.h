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

// Runs f and gives `failed` when it throws (out of memory, in practice): no
// exception may leave an export, whose callers are C code behind the standard
// Windows calling convention. What f opened must close itself on the way out
// (scoped owners). For f with a private result the default is kNoMemory; a body
// with a public result passes map_result(kNoMemory).
template <typename F>
int no_throw(F&& f, int failed = kNoMemory) noexcept {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}

}  // namespace devconfig
