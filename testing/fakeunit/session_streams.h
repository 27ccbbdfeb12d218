// Modules that take over a unit's session connection for a while (the transfers):
// they see the connection's unread bytes before the session's own framing does.
#pragma once

#include "daemon.h"

#include <cstdint>
#include <vector>

namespace fakeunit {

class SessionStream {
 public:
  virtual ~SessionStream() = default;
  // Called with the connection's unread bytes; takes what it consumes out of
  // buffer and returns true when it consumed any.
  virtual bool take(Daemon& daemon, Unit& unit, int fd, uint16_t port, std::vector<uint8_t>& buffer) = 0;
  // The connection is closed.
  virtual void closed(int /*fd*/) {}
};

std::vector<SessionStream*>& session_streams();

}  // namespace fakeunit
