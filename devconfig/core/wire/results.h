// Private results of the transport and the command handlers. The library maps
// them to its public result codes in one place before an export returns.
#pragma once

namespace devconfig::wire {

constexpr int kOk = 1;
constexpr int kBadReply = 0;          // the unit answered, but not acceptably
constexpr int kTimeout = -11;
constexpr int kSocketError = -12;
constexpr int kCancelled = -13;       // the progress callback returned 0
constexpr int kStatus251 = -14;
constexpr int kStatus254 = -15;
constexpr int kStatus252or255 = -17;
constexpr int kGen2Refused = -20;     // second-generation status 6

}  // namespace devconfig::wire
