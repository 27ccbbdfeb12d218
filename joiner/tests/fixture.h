// The test bench of the port joiner driver: the kernel layer, the virtual serial driver
// stand-in below the driver, and helpers that act as the administrator and as an
// application on a joined COM port.
#pragma once

#include "store.h"

#include <kmsim/kmsim.h>
#include <pelvinsim.h>
#include <serial_front.h>
#include <tavrex/com_mapping.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Declared with C linkage so load_joiner can hand the driver's entry point to kmsim::load_driver.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

namespace glemora_test {

using tavrex::PortMappingRecord;

constexpr NTSTATUS kDeviceNotReady = static_cast<NTSTATUS>(0xC00000A3);

// The SERIALCOMM key under the kernel layer's device map. The low-resources pass looks there for
// the Glemora5 and Glemora9 values.
inline std::wstring serialcomm_key() { return std::wstring(kmsim::registry::devicemap) + L"\\SERIALCOMM"; }

// A record for adding a member by hand, with reads and writes enabled. A com of 0 picks 10 +
// port_number; for example, port 1 gets COM11.
inline PortMappingRecord member_record(uint32_t joined, uint32_t port_number, uint32_t com = 0) {
  PortMappingRecord r{};
  r.ip_address = 0x0A000007;
  r.port_number = port_number;
  r.com_number = com ? com : 10 + port_number;
  r.apid = 0x1234;
  r.hwid = 0x56;
  r.joined_com_number = joined;
  r.read_enable = 1;
  r.write_enable = 1;
  return r;
}

// The admin requests take the raw record as their input buffer. The copy is exactly
// sizeof(PortMappingRecord) bytes, padding included.
inline std::vector<uint8_t> record_bytes(const PortMappingRecord& r) {
  std::vector<uint8_t> out(sizeof(r));
  std::memcpy(out.data(), &r, sizeof(r));
  return out;
}

// The member settings of a joined port written into the store as one server key.
struct MemberSetup {
  // The defaults 2 and 1 equal the read and write block modes the driver writes on first open when
  // a key lacks them.
  uint32_t read_mode = 2;
  uint32_t write_mode = 1;
  bool ignore_rxtx_clear = false;
  bool signal = false;
  bool read = true;
  bool write = true;
};

class JoinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kmsim::reset();
    pelvin_ = std::make_unique<pelvinsim::Pelvin>();
    ASSERT_EQ(pelvin_->load(), STATUS_SUCCESS);
  }

  void TearDown() override {
    for (auto& port : open_ports_)
      if (port) port->close();
    open_ports_.clear();
    if (admin_) admin_->close();
    admin_.reset();
    if (driver_) kmsim::unload_driver(driver_);
    driver_ = nullptr;
    EXPECT_EQ(kmsim::pool_stats(kmsim::pool_tag("Ddk ")).live_blocks, 0u) << "pool left at unload";
    pelvin_->unload();
    EXPECT_EQ(kmsim::violations(), std::vector<std::string>());
    EXPECT_EQ(kmsim::running_system_threads(), 0u);
    pelvin_.reset();
    kmsim::reset();
  }

  NTSTATUS load_joiner() {
    NTSTATUS status = STATUS_PENDING;
    kmsim::require_pool(kmsim::pool_tag("Ddk "));
    // driver_ is kept whatever the status is, so TearDown unloads whatever load_driver returned.
    driver_ = kmsim::load_driver(L"Glemora", DriverEntry,
                                 std::wstring(kmsim::registry::services) + L"\\Glemora", &status);
    return status;
  }

  // A joined COM port N whose members are ports 0.. of one server key (slots 0..).
  void store_joined_port(uint8_t n, const std::vector<MemberSetup>& members, int server = 1) {
    // Member j gets COM 20+j and slot j. Its read mode, write mode and ignore flag go into the
    // per-key values at index j, and `ignore` holds 16 entries, one per slot.
    StoreServer server_key;
    std::vector<uint32_t> read_modes, write_modes;
    std::vector<uint8_t> ignore(16, 0);
    for (size_t j = 0; j < members.size(); ++j) {
      StorePort p;
      p.com = static_cast<uint8_t>(20 + j);
      p.joined = true;
      p.major = n;
      p.minor = static_cast<int32_t>(j);
      p.signal = members[j].signal;
      p.read = members[j].read;
      p.write = members[j].write;
      server_key.ports.push_back(p);
      read_modes.push_back(members[j].read_mode);
      write_modes.push_back(members[j].write_mode);
      ignore[j] = members[j].ignore_rxtx_clear;
    }
    server_key.extra = {{tavrex::ntstore::joiner_read_block_mode.w, dwords16(read_modes)},
                        {tavrex::ntstore::joiner_write_block_mode.w, dwords16(write_modes)},
                        {tavrex::ntstore::joiner_ignore_rxtx_clear.w, ignore}};
    // Every key before the last holds one port that is not joined, so the members land in server
    // key number `server`. For example, server 3 gives two filler keys and then the member key.
    std::vector<StoreServer> servers(static_cast<size_t>(server), StoreServer{});
    for (auto& s : servers) s.ports = {StorePort{false}};
    servers.back() = server_key;
    write_store(servers, static_cast<uint32_t>(members.size()));
  }

  // Opens COM<n> as an application does; the port is closed at the end of the test.
  serialfront::ComPort* open_port(int n, NTSTATUS* status = nullptr) {
    std::unique_ptr<serialfront::ComPort> port;
    // On failure the port is not kept and null is returned. The status reaches the caller only
    // through `status`.
    NTSTATUS result = serialfront::ComPort::open(L"COM" + std::to_wstring(n), &port);
    if (status) *status = result;
    if (!NT_SUCCESS(result)) return nullptr;
    open_ports_.push_back(std::move(port));
    return open_ports_.back().get();
  }

  // The closed entry stays in open_ports_ as null, which TearDown skips.
  void close_port(serialfront::ComPort* port) {
    for (auto& p : open_ports_)
      if (p.get() == port) {
        p->close();
        p.reset();
      }
  }

  // Makes every member read return at once with what it has.
  static void immediate_reads(serialfront::ComPort* port) {
    SERIAL_TIMEOUTS t{};
    // A read interval time-out of all ones, with both total time-outs zero, is the serial setting
    // for returning at once with whatever bytes have already arrived.
    t.ReadIntervalTimeout = 0xFFFFFFFF;
    ASSERT_EQ(port->set_timeouts(t), STATUS_SUCCESS);
  }

  // The administrator's side: requests to "\\.\Pelvinadm".
  kmsim::IoResult admin(ULONG code, const std::vector<uint8_t>& input, ULONG output = 0) {
    // The admin handle is opened on the first request and reused afterwards. If the open fails, an
    // empty IoResult is returned.
    if (!admin_) {
      EXPECT_EQ(kmsim::UserFile::open(L"\\\\.\\Pelvinadm", &admin_), STATUS_SUCCESS);
      if (!admin_) return kmsim::IoResult{};
    }
    return admin_->ioctl(code, input, output);
  }
  NTSTATUS add(const PortMappingRecord& r) { return admin(tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(r)).status; }
  NTSTATUS remove(const PortMappingRecord& r) {
    return admin(tavrex::IOCTL_ADMIN_REMOVE_PORT, record_bytes(r)).status;
  }
  kmsim::IoResult query(uint16_t com) {
    // The COM number is sent as two bytes, low byte first, and one byte of output is asked for.
    return admin(tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN, {static_cast<uint8_t>(com), static_cast<uint8_t>(com >> 8)}, 1);
  }

  pelvinsim::SerialPort& member(uint32_t n, uint32_t slot) { return pelvin_->member(n, slot); }

  std::unique_ptr<pelvinsim::Pelvin> pelvin_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::unique_ptr<kmsim::UserFile> admin_;
  // Owns every port opened by open_port until close_port or TearDown closes it.
  std::vector<std::unique_ptr<serialfront::ComPort>> open_ports_;
};

inline std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

}  // namespace glemora_test
