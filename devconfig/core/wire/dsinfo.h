// Field offsets of the 38-byte unit identity record (DSINFO) as the codecs use
// it. The codecs treat the record as raw bytes: addresses and ids stay exactly
// as the unit's replies carry them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"

namespace devconfig::wire {

constexpr size_t kDsinfoSize = 38;
constexpr size_t kDsApid = 0;       // first generation: APID; second: the unit's token
constexpr size_t kDsHwid = 4;
constexpr size_t kDsFlags = 6;      // 16-bit, little-endian
constexpr size_t kDsReported = 8;
constexpr size_t kDsContact = 12;
constexpr size_t kDsLocal = 16;
constexpr size_t kDsMac = 20;
constexpr size_t kDsMac2 = 26;
constexpr size_t kDsSecondId = 34;

constexpr uint16_t kDsFlagDirected = 0x0001;  // found by a directed search: no temporary aid
constexpr uint16_t kDsFlagGen2 = 0x0010;      // second-generation unit

inline uint16_t ds_flags(const uint8_t* ds) { return get_le16(ds + kDsFlags); }
inline bool ds_is_gen2(const uint8_t* ds) { return (ds_flags(ds) & kDsFlagGen2) != 0; }

}  // namespace devconfig::wire
