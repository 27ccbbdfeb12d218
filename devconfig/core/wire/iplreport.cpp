#include "wire/iplreport.h"

#include <cstring>

namespace devconfig::wire {

int decode_ip_report(const uint8_t* d, size_t n, uint8_t report[kIplReportSize]) {
  if (n > kIplDatagramMax) n = kIplDatagramMax;
  if (n < 4 || std::memcmp(d, "IVRA", 4) != 0) return -1;
  size_t at = 4;
  while (at + 2 <= n) {  // both header bytes must be there
    const uint8_t tag = d[at];
    const size_t length = d[at + 1];
    const uint8_t* value = d + at + 2;
    if (at + 2 + length > n) break;  // the value would run past the datagram
    struct Slot {
      size_t at, size;
    } slot{0, 0};
    switch (tag) {
      case 1: {
        // The name is kept terminated: at most 39 characters, zero-filled behind.
        const size_t take = length < 39 ? length : 39;
        std::memset(report, 0, 40);
        std::memcpy(report, value, take);
        break;
      }
      case 2: slot = {44, 2}; break;
      case 3: slot = {46, 6}; break;
      case 4: slot = {52, 4}; break;
      case 5: slot = {56, 4}; break;
      case 6: slot = {60, 2}; break;
      case 9: slot = {40, 4}; break;
      default: break;
    }
    if (slot.size != 0 && length >= slot.size) std::memcpy(report + slot.at, value, slot.size);
    at += 2 + length;
  }
  return 1;
}

}  // namespace devconfig::wire
