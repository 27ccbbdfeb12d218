// Feeds arbitrary replies to the command reply checks, as the library receives them: a
// command code, then at most the command's reply size of bytes, in a buffer of exactly
// the received length, so that the sanitizer reports any read past what arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol.h"

using namespace netserial;

namespace {

const Command kCommands[] = {kCmdIoctl,     kCmdFlowCtrl,     kCmdLineCtrl, kCmdLineStatus, kCmdFlush,
                             kCmdInQueue,   kCmdOutQueue,     kCmdBaud,     kCmdXonXoffChars, kCmdBreakOn,
                             kCmdBreakOff,  kCmdSetXon,       kCmdSetXoff,  kCmdBreakCount, kCmdDataStatus};

void check(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Command code = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
  ++data;
  --size;
  const int n = size < static_cast<size_t>(reply_size(code)) ? static_cast<int>(size) : reply_size(code);
  std::vector<uint8_t> reply(data, data + n);
  const int32_t r = command_result(code, reply.empty() ? nullptr : reply.data(), n);

  if (!reply_is_tested(code)) {
    // Any first byte answers a command whose reply is not checked; nothing is no answer.
    check(r == (n >= 1 ? kOk : kTimeout));
    return 0;
  }
  // A checked reply is taken only whole and in its form.
  if (!reply_complete(code, n)) check(r == kSocketError);
  if (r != kSocketError) check(reply[0] == code);
  switch (code) {
    case kCmdLineStatus:
      check(r == kSocketError || (r >= 0 && r <= 11));
      break;
    case kCmdInQueue:
      check(r == kSocketError || (static_cast<uint32_t>(r) & 0xFFFF) == 0);
      break;
    case kCmdOutQueue:
    case kCmdBreakCount:
      check(r == kSocketError || (r >= 0 && r <= 0xFFFF));
      break;
    case kCmdBreakOn:
    case kCmdBreakOff:
      check(r == kSocketError || r == kOk);
      break;
    case kCmdDataStatus:
      check(r == kSocketError || (r >= -128 && r <= 127));
      break;
    default:
      break;
  }
  return 0;
}
