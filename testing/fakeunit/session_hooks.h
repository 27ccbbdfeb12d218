// Session commands beyond the login: files that answer them register a hook with
// FAKEUNIT_SESSION_HOOK; the session module runs the hooks on every first-framing
// request other than the login's until one takes it.
#pragma once

#include <cstdint>
#include <vector>

namespace fakeunit {

struct Unit;

// Gets the whole request [code, 1, length, payload] and the reply to send, which
// starts as [code, 1, 0, 0]; returns true when it answered the code.
using SessionHook = bool (*)(Unit& u, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);

std::vector<SessionHook>& session_hooks();
void run_session_hooks(Unit& u, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);

struct SessionHookRegistrar {
  explicit SessionHookRegistrar(SessionHook h) { session_hooks().push_back(h); }
};

}  // namespace fakeunit

#define FAKEUNIT_SESSION_HOOK(function) \
  static ::fakeunit::SessionHookRegistrar fakeunit_session_hook_##function(function)
