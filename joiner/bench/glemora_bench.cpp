// Throughput, added latency and CPU cost of a joined port with 1, 4 and 16 members, against
// one plain member port, in the user-mode build of the driver over the kernel layer and the
// virtual serial driver stand-in. Not a test: run it by hand and read the figures.
#include <kmsim/kmsim.h>
#include <pelvinsim.h>
#include <serial_front.h>
#include <tavrex/com_mapping.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
double process_cpu_seconds();

namespace {

namespace ns = tavrex::ntstore;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kJoined = 5;
constexpr uint8_t kPlain = 60;
ULONG kChunk = 1024;  // bytes per read and write request; the first argument changes it
constexpr size_t kWriteBytes = 4u << 20;
constexpr size_t kReadBytes = 4u << 20;
constexpr int kLatencyRounds = 2000;

std::vector<uint8_t> dwords16(uint32_t value) {
  std::vector<uint8_t> out(64);
  for (int j = 0; j < 16; ++j) std::memcpy(&out[j * 4], &value, 4);
  return out;
}

// One server key whose first `members` ports are members of COM5, slots 0.., with the
// driver's default block modes (writes 1, reads 2).
void write_store(int members) {
  std::wstring parameters = std::wstring(pelvinsim::default_service_path) + L"\\Parameters";
  std::wstring key = parameters + L"\\Server1";
  kmsim::registry::set_dword(parameters, ns::servers.w, 1);
  kmsim::registry::set_dword(parameters, ns::ports.w, static_cast<uint32_t>(members));
  kmsim::registry::set_dword(key, ns::apid.w, 0x1234);
  kmsim::registry::set_dword(key, ns::hwid.w, 0x56);
  kmsim::registry::set_dword(key, ns::ip_address.w, 0x0A000007);
  std::vector<uint8_t> on(16, 0), com(16, 1), major(16, 0), zero(16, 0), minor(64, 0);
  for (int j = 0; j < members; ++j) {
    on[j] = 1;
    com[j] = static_cast<uint8_t>(20 + j);
    major[j] = kJoined;
    uint32_t m = static_cast<uint32_t>(j);
    std::memcpy(&minor[j * 4], &m, 4);
  }
  kmsim::registry::set_binary(key, ns::port_flag.w, on);
  kmsim::registry::set_binary(key, ns::comno.w, com);
  for (const wchar_t* name : {ns::transmission_mode.w, ns::fifo.w, ns::fast_flush.w, ns::joiner_signal_status.w})
    kmsim::registry::set_binary(key, name, zero);
  kmsim::registry::set_binary(key, ns::net_timeout.w, dwords16(5000));
  kmsim::registry::set_binary(key, ns::joiner_mode.w, on);
  kmsim::registry::set_binary(key, ns::joiner_major.w, major);
  kmsim::registry::set_binary(key, ns::joiner_minor.w, minor);
  kmsim::registry::set_binary(key, ns::joiner_enable_read.w, on);
  kmsim::registry::set_binary(key, ns::joiner_enable_write.w, on);
}

struct Figures {
  double write_mib_s = 0;
  double read_mib_s = 0;
  double write_cpu_per_mib = 0;
  double read_cpu_per_mib = 0;
  double write_us = 0;     // per 1-byte write
  double get_us = 0;       // per GetCommModemStatus
  bool lost = false;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drives one open port; `members` are the member ports behind it (the port itself when plain).
Figures measure(serialfront::ComPort& port, const std::vector<pelvinsim::SerialPort*>& members) {
  Figures f;
  SERIAL_TIMEOUTS t{};
  t.ReadIntervalTimeout = 0xFFFFFFFF;
  port.set_timeouts(t);

  std::vector<uint8_t> chunk(kChunk, 0x5A);
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  for (size_t done = 0; done < kWriteBytes; done += kChunk) {
    serialfront::Transfer w = port.write(chunk);
    if (w.status != STATUS_SUCCESS || w.bytes != kChunk) f.lost = true;
    if ((done / kChunk) % 256 == 255)
      for (auto* m : members) {
        if (m->written().size() != 256 * size_t{kChunk}) f.lost = true;
        m->clear_written();
      }
  }
  double elapsed = seconds_since(start);
  f.write_mib_s = kWriteBytes / elapsed / (1 << 20);
  f.write_cpu_per_mib = (process_cpu_seconds() - cpu) / (kWriteBytes / double(1 << 20));

  // Reads: every member receives its share; the port must deliver every byte.
  size_t per_member = kReadBytes / members.size();
  size_t received = 0, expected = per_member * members.size();
  cpu = process_cpu_seconds();
  start = Clock::now();
  for (size_t fed = 0; fed < per_member; fed += kChunk) {
    for (auto* m : members) m->feed(chunk);
    size_t target = (fed + kChunk) * members.size();
    int idle = 0;
    while (received < target && idle < 1000) {
      serialfront::Transfer r = port.read(4096);
      received += r.bytes;
      idle = r.bytes ? 0 : idle + 1;
    }
  }
  elapsed = seconds_since(start);
  if (received != expected) f.lost = true;
  f.read_mib_s = received / elapsed / (1 << 20);
  f.read_cpu_per_mib = (process_cpu_seconds() - cpu) / (received / double(1 << 20));

  std::vector<uint8_t> one(1, 0x33);
  start = Clock::now();
  for (int i = 0; i < kLatencyRounds; ++i) port.write(one);
  f.write_us = seconds_since(start) / kLatencyRounds * 1e6;
  for (auto* m : members) m->clear_written();
  ULONG bits = 0;
  start = Clock::now();
  for (int i = 0; i < kLatencyRounds; ++i) port.modem_status(&bits);
  f.get_us = seconds_since(start) / kLatencyRounds * 1e6;
  return f;
}

std::vector<uint8_t> record_bytes(uint32_t joined, uint32_t port_number) {
  tavrex::PortMappingRecord r{};
  r.ip_address = 0x0A000008;
  r.port_number = port_number;
  r.com_number = 40 + port_number;
  r.apid = 0x1234;
  r.hwid = 0x56;
  r.joined_com_number = joined;
  r.read_enable = r.write_enable = 1;
  std::vector<uint8_t> out(sizeof(r));
  std::memcpy(out.data(), &r, sizeof(r));
  return out;
}

bool run(int members, Figures* joined, Figures* plain) {
  kmsim::reset();
  pelvinsim::Pelvin pelvin;
  if (pelvin.load() != STATUS_SUCCESS) return false;
  write_store(members);
  NTSTATUS status = STATUS_PENDING;
  PDRIVER_OBJECT driver = kmsim::load_driver(L"Glemora", DriverEntry, L"\\Registry\\Machine\\Glemora", &status);
  if (!driver) return false;
  bool ok = true;
  {
    // A plain member port, opened directly: the baseline.
    std::unique_ptr<kmsim::UserFile> admin;
    kmsim::UserFile::open(L"\\\\.\\Pelvinadm", &admin);
    admin->ioctl(tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(kPlain, 1), 0);
    admin->close();
    if (plain) {
      std::unique_ptr<serialfront::ComPort> direct;
      ok = serialfront::ComPort::open(pelvinsim::Pelvin::member_device_name(kPlain, 0), &direct) == STATUS_SUCCESS;
      if (ok) {
        *plain = measure(*direct, {&pelvin.member(kPlain, 0)});
        direct->close();
      }
    }
    std::unique_ptr<serialfront::ComPort> port;
    ok = ok && serialfront::ComPort::open(L"COM5", &port) == STATUS_SUCCESS;
    if (ok) {
      std::vector<pelvinsim::SerialPort*> ports;
      for (int s = 0; s < members; ++s) ports.push_back(&pelvin.member(kJoined, static_cast<uint32_t>(s)));
      *joined = measure(*port, ports);
      port->close();
    }
  }
  kmsim::unload_driver(driver);
  pelvin.unload();
  kmsim::reset();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kChunk = static_cast<ULONG>(std::strtoul(argv[1], nullptr, 10));
  if (kChunk < 1 || kChunk > 4096) {
    std::fprintf(stderr, "usage: glemora_bench [request bytes 1..4096]\n");
    return 2;
  }
  std::printf("requests of %lu bytes\n", static_cast<unsigned long>(kChunk));
  Figures plain;
  std::printf("members  write MiB/s  ratio  read MiB/s  ratio  write us (+plain)  get us (+plain)  "
              "CPU s/MiB w/r  lost\n");
  for (int members : {1, 4, 16}) {
    Figures joined;
    if (!run(members, &joined, members == 1 ? &plain : nullptr)) {
      std::printf("%7d  could not run\n", members);
      return 1;
    }
    if (members == 1)
      std::printf("  plain  %11.2f  %5s  %10.2f  %5s  %8.1f           %6.1f           %.3f/%.3f  %s\n",
                  plain.write_mib_s, "1.00", plain.read_mib_s, "1.00", plain.write_us, plain.get_us,
                  plain.write_cpu_per_mib, plain.read_cpu_per_mib, plain.lost ? "yes" : "no");
    std::printf("%7d  %11.2f  %5.2f  %10.2f  %5.2f  %8.1f (%+6.1f)  %6.1f (%+6.1f)  %.3f/%.3f  %s\n", members,
                joined.write_mib_s, joined.write_mib_s / plain.write_mib_s, joined.read_mib_s,
                joined.read_mib_s / plain.read_mib_s, joined.write_us, joined.write_us - plain.write_us,
                joined.get_us, joined.get_us - plain.get_us, joined.write_cpu_per_mib, joined.read_cpu_per_mib,
                joined.lost ? "yes" : "no");
  }
  return 0;
}
