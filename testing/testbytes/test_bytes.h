// Byte helpers for tests: lower-case hex text of a buffer, and the builder of an
// IP address report datagram ("IVRA", then tag, length, value fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string hex(const Bytes& v) { return hex(v.data(), v.size()); }

struct ReportDatagram {
  Bytes b = {'I', 'V', 'R', 'A'};
  ReportDatagram& field(uint8_t tag, const Bytes& value) {
    b.push_back(tag);
    b.push_back(uint8_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return *this;
  }
};

}  // namespace testbytes
