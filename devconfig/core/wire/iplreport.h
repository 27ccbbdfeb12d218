// The IP address report datagram: "IVRA", then tag-length-value fields.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

constexpr size_t kIplDatagramMax = 128;  // a longer datagram is decoded from its first 128 bytes
constexpr size_t kIplReportSize = 64;

// Decodes a datagram into a 64-byte IPLREPORT. Fields the datagram does not carry
// keep their contents. Returns 1, or -1 for an empty datagram or a wrong magic
// (the record is then untouched).
int decode_ip_report(const uint8_t* datagram, size_t length, uint8_t report[kIplReportSize]);

}  // namespace devconfig::wire
