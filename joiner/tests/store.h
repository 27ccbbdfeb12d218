// Writes the virtual serial driver's mapping store (NT form) into the test registry, the
// way the administrator does, with the knobs the driver's tests need.
#pragma once

#include <kmsim/kmsim.h>
#include <tavrex/com_mapping.h>

#include <cstdint>
#include <string>
#include <vector>

namespace glemora_test {

// One entry of a server's 16-entry per-port arrays. The defaults are an enabled, non-joined port
// on COM1 with read and write on.
struct StorePort {
  bool enabled = true;
  uint8_t com = 1;        // COMNO byte
  bool joined = false;    // JoinerMode
  uint8_t major = 0;      // JoinerPortMajorNumber
  // Written as a 4-byte little-endian value through dwords16, while major takes one byte.
  int32_t minor = 0;      // JoinerPortMinorNumber
  bool signal = false;    // JoinerSignalStatusPort
  bool read = true;
  bool write = true;
};

// One ServerN key. Only the first 16 entries of ports are written, and missing ones are stored as
// zero bytes.
struct StoreServer {
  uint32_t apid = 0x1234;
  uint32_t hwid = 0x56;
  uint32_t ip = 0x0A000007;
  std::vector<StorePort> ports;         // entries 0.. of the 16-entry arrays
  // Matched by exact name before writing. The extra values below are written whether or not their
  // names are listed here.
  std::vector<std::wstring> omit;       // value names not to write
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> extra;  // driver-only values
};

inline std::wstring service_path() { return std::wstring(kmsim::registry::services) + L"\\Pelvin"; }
inline std::wstring parameters_path() { return service_path() + L"\\Parameters"; }
inline std::wstring server_path(int i) { return parameters_path() + L"\\Server" + std::to_wstring(i); }

// Builds a 16-byte array with one byte per port, taken by pick. For example, ports with com 20 and
// 21 give 20, 21 and then fourteen zeros.
inline std::vector<uint8_t> bytes16(const std::vector<StorePort>& ports, uint8_t (*pick)(const StorePort&)) {
  std::vector<uint8_t> out(16, 0);
  for (size_t j = 0; j < ports.size() && j < 16; ++j) out[j] = pick(ports[j]);
  return out;
}

// Builds 64 bytes, four little-endian bytes per value. For example, 7000 (0x1B58) becomes 58 1B 00
// 00.
inline std::vector<uint8_t> dwords16(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> out(64, 0);
  for (size_t j = 0; j < values.size() && j < 16; ++j)
    for (int b = 0; b < 4; ++b) out[j * 4 + b] = static_cast<uint8_t>(values[j] >> (8 * b));
  return out;
}

// The inverse of dwords16. Trailing bytes that do not make up a whole four are dropped.
inline std::vector<uint32_t> read_dwords16(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> out;
  for (size_t j = 0; j + 4 <= data.size(); j += 4)
    out.push_back(data[j] | data[j + 1] << 8 | data[j + 2] << 16 | static_cast<uint32_t>(data[j + 3]) << 24);
  return out;
}

// Writes Server1..ServerN, "Servers" = N and the given "Ports".
inline void write_store(const std::vector<StoreServer>& servers, uint32_t ports_value) {
  namespace ns = tavrex::ntstore;
  // The count equals the number of servers, so the driver looks for Server1 up to ServerN.
  kmsim::registry::set_dword(parameters_path(), ns::servers.w, static_cast<uint32_t>(servers.size()));
  kmsim::registry::set_dword(parameters_path(), ns::ports.w, ports_value);
  for (size_t i = 0; i < servers.size(); ++i) {
    const StoreServer& s = servers[i];
    // Keys are numbered from 1, so servers[0] is written as Server1.
    std::wstring key = server_path(static_cast<int>(i + 1));
    // The key is created even when every value is omitted, so a test can store an empty ServerN
    // key.
    kmsim::registry::create_key(key);
    auto wanted = [&](const wchar_t* name) {
      for (const auto& o : s.omit)
        if (o == name) return false;
      return true;
    };
    auto binary = [&](const wchar_t* name, const std::vector<uint8_t>& data) {
      if (wanted(name)) kmsim::registry::set_binary(key, name, data);
    };
    // The dword values obey omit as well, so a test can drop them too.
    if (wanted(ns::apid.w)) kmsim::registry::set_dword(key, ns::apid.w, s.apid);
    if (wanted(ns::hwid.w)) kmsim::registry::set_dword(key, ns::hwid.w, s.hwid);
    if (wanted(ns::ip_address.w)) kmsim::registry::set_dword(key, ns::ip_address.w, s.ip);
    binary(ns::port_flag.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.enabled; }));
    binary(ns::comno.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.com; }));
    binary(ns::transmission_mode.w, std::vector<uint8_t>(16, 0));
    binary(ns::fifo.w, std::vector<uint8_t>(16, 0));
    binary(ns::fast_flush.w, std::vector<uint8_t>(16, 0));
    // Each of the 16 ports gets a network timeout of 7000.
    binary(ns::net_timeout.w, dwords16(std::vector<uint32_t>(16, 7000)));
    binary(ns::joiner_mode.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.joined; }));
    binary(ns::joiner_major.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.major; }));
    std::vector<uint32_t> minors;
    // A negative minor is stored in two's complement, so -1 becomes FF FF FF FF.
    for (const auto& p : s.ports) minors.push_back(static_cast<uint32_t>(p.minor));
    binary(ns::joiner_minor.w, dwords16(minors));
    binary(ns::joiner_signal_status.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.signal; }));
    binary(ns::joiner_enable_read.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.read; }));
    binary(ns::joiner_enable_write.w, bytes16(s.ports, [](const StorePort& p) -> uint8_t { return p.write; }));
    // Written last and without the omit check, so an extra value with a standard name replaces the
    // one written above.
    for (const auto& [name, data] : s.extra) kmsim::registry::set_binary(key, name, data);
  }
}

}  // namespace glemora_test
