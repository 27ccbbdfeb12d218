// Throughput, added latency and CPU cost of a joined port with 1, 4 and 16 members, against
// one plain member port, in the user-mode build of the driver over the kernel layer and the
// virtual serial driver stand-in. Not a test: run it by hand and read the figures.
//
// Each table is for one member service time and one kernel clock tick: every read and write a
// member port gets (the plain one and each joined one alike) is answered that many
// milliseconds later, as a port behind a unit on the LAN answers after the network round trip
// and the unit's serial side, and every kernel delay and time-out of the driver ends at a
// clock tick, 15.625 ms on most NT machines (1 ms with a raised timer resolution). A service
// time of 0 answers at once, so that table shows the joined port's own overhead.
#include <kmsim/kmsim.h>
#include <pelvinsim.h>
#include <serial_front.h>
#include <tavrex/com_mapping.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
double process_cpu_seconds();

namespace {

namespace ns = tavrex::ntstore;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kJoined = 5;
constexpr uint8_t kPlain = 60;
ULONG kChunk = 1024;  // bytes per read and write request; the first argument changes it

// How much each measurement moves: 4 MiB each way and 2000 latency rounds when members
// answer at once; with a service time, a fixed number of requests so a table takes seconds.
struct Volume {
  size_t write_bytes;
  size_t read_bytes;
  int latency_rounds;
};
Volume volume_for(unsigned service_ms) {
  if (service_ms == 0) return {4u << 20, 4u << 20, 2000};
  return {512 * size_t{kChunk}, 512 * size_t{kChunk}, 200};
}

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
  double read_us = 0;      // per 1-byte read
  double get_us = 0;       // per GetCommModemStatus
  bool write_lost = false;  // a write failed, or a member did not send every byte
  bool read_lost = false;   // the port did not deliver every byte the members received
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drives one open port; `members` are the member ports behind it (the port itself when plain).
Figures measure_once(serialfront::ComPort& port, const std::vector<pelvinsim::SerialPort*>& members,
                     const Volume& v) {
  Figures f;
  SERIAL_TIMEOUTS t{};
  t.ReadIntervalTimeout = 0xFFFFFFFF;
  port.set_timeouts(t);

  std::vector<uint8_t> chunk(kChunk, 0x5A);
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  for (size_t done = 0; done < v.write_bytes; done += kChunk) {
    serialfront::Transfer w = port.write(chunk);
    if (w.status != STATUS_SUCCESS || w.bytes != kChunk) f.write_lost = true;
    if ((done / kChunk) % 256 == 255)
      for (auto* m : members) {
        if (m->written().size() != 256 * size_t{kChunk}) f.write_lost = true;
        m->clear_written();
      }
  }
  double elapsed = seconds_since(start);
  f.write_mib_s = v.write_bytes / elapsed / (1 << 20);
  f.write_cpu_per_mib = (process_cpu_seconds() - cpu) / (v.write_bytes / double(1 << 20));

  // Reads: every member receives its share; the port must deliver every byte.
  // A round that brings no byte for two seconds ends the reads: what is missing counts as lost.
  size_t per_member = std::max<size_t>(v.read_bytes / members.size(), kChunk) / kChunk * kChunk;
  size_t received = 0, expected = per_member * members.size();
  cpu = process_cpu_seconds();
  start = Clock::now();
  for (size_t fed = 0; fed < per_member; fed += kChunk) {
    for (auto* m : members) m->feed(chunk);
    size_t target = (fed + kChunk) * members.size();
    auto last_byte = Clock::now();
    while (received < target && seconds_since(last_byte) < 2.0) {
      serialfront::Transfer r = port.read(4096);
      received += r.bytes;
      if (r.bytes) last_byte = Clock::now();
    }
    if (received < target) break;
  }
  elapsed = seconds_since(start);
  if (received != expected) f.read_lost = true;
  f.read_mib_s = received / elapsed / (1 << 20);
  f.read_cpu_per_mib = (process_cpu_seconds() - cpu) / (received / double(1 << 20));

  std::vector<uint8_t> one(1, 0x33);
  start = Clock::now();
  for (int i = 0; i < v.latency_rounds; ++i) port.write(one);
  f.write_us = seconds_since(start) / v.latency_rounds * 1e6;
  for (auto* m : members) m->clear_written();
  // One byte waits at the first member; reads of one byte fetch it (a joined read may end
  // first with another member's empty answer).
  start = Clock::now();
  for (int i = 0; i < v.latency_rounds; ++i) {
    members[0]->feed(one);
    auto asked = Clock::now();
    while (port.read(1).bytes != 1)
      if (seconds_since(asked) > 2.0) {
        f.read_lost = true;
        break;
      }
  }
  f.read_us = seconds_since(start) / v.latency_rounds * 1e6;
  ULONG bits = 0;
  start = Clock::now();
  for (int i = 0; i < v.latency_rounds; ++i) port.modem_status(&bits);
  f.get_us = seconds_since(start) / v.latency_rounds * 1e6;
  return f;
}

// The best of three rounds of each figure, so that a moment when the machine is busy with
// something else does not count; data lost in any round counts.
Figures measure(serialfront::ComPort& port, const std::vector<pelvinsim::SerialPort*>& members,
                const Volume& v) {
  Figures best = measure_once(port, members, v);
  for (int round = 1; round < 3; ++round) {
    Figures f = measure_once(port, members, v);
    if (f.write_mib_s > best.write_mib_s) {
      best.write_mib_s = f.write_mib_s;
      best.write_cpu_per_mib = f.write_cpu_per_mib;
    }
    if (f.read_mib_s > best.read_mib_s) {
      best.read_mib_s = f.read_mib_s;
      best.read_cpu_per_mib = f.read_cpu_per_mib;
    }
    best.write_us = std::min(best.write_us, f.write_us);
    best.read_us = std::min(best.read_us, f.read_us);
    best.get_us = std::min(best.get_us, f.get_us);
    best.write_lost = best.write_lost || f.write_lost;
    best.read_lost = best.read_lost || f.read_lost;
  }
  return best;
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

// Every read and write the member gets is answered service_ms later (at once for 0).
void give_service_time(pelvinsim::SerialPort& member, unsigned service_ms) {
  if (service_ms == 0) return;
  member.script_read(pelvinsim::Behaviour::delay(service_ms));
  member.script_write(pelvinsim::Behaviour::delay(service_ms));
}

bool run(int members, unsigned service_ms, Figures* joined, Figures* plain) {
  const Volume v = volume_for(service_ms);
  kmsim::reset();
  pelvinsim::Pelvin pelvin;
  if (pelvin.load() != STATUS_SUCCESS) return false;
  write_store(members);
  for (int s = 0; s < members; ++s) give_service_time(pelvin.member(kJoined, static_cast<uint32_t>(s)), service_ms);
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
      give_service_time(pelvin.member(kPlain, 0), service_ms);
      std::unique_ptr<serialfront::ComPort> direct;
      ok = serialfront::ComPort::open(pelvinsim::Pelvin::member_device_name(kPlain, 0), &direct) == STATUS_SUCCESS;
      if (ok) {
        *plain = measure(*direct, {&pelvin.member(kPlain, 0)}, v);
        direct->close();
      }
    }
    std::unique_ptr<serialfront::ComPort> port;
    ok = ok && serialfront::ComPort::open(L"COM5", &port) == STATUS_SUCCESS;
    if (ok) {
      std::vector<pelvinsim::SerialPort*> ports;
      for (int s = 0; s < members; ++s) ports.push_back(&pelvin.member(kJoined, static_cast<uint32_t>(s)));
      *joined = measure(*port, ports, v);
      port->close();
    }
  }
  kmsim::unload_driver(driver);
  pelvin.unload();
  kmsim::reset();
  return ok;
}

// One hand-over between two threads through the kernel layer's events: the unit of what a
// joined port adds when members answer at once (the port's threads pass each request on).
double handover_us() {
  constexpr int kRounds = 5000;
  KEVENT ping, pong;
  KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
  KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr);
      KeSetEvent(&pong, IO_NO_INCREMENT, FALSE);
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
  }
  double us = seconds_since(start) / (2.0 * kRounds) * 1e6;
  partner.join();
  return us;
}

const char* yes_no(bool lost) { return lost ? "yes" : "no"; }

bool table(unsigned service_ms, ULONG tick) {
  kmsim::set_clock_tick(tick);
  std::printf("\nmember service time %u ms%s, clock tick %.3f ms, requests of %lu bytes\n", service_ms,
              service_ms ? "" : " (the joined port's own overhead)", tick / 10000.0, static_cast<unsigned long>(kChunk));
  // Each row has its own plain member, measured in the same run just before the joined port.
  std::printf("members  write MiB/s (plain) ratio  read MiB/s (plain) ratio  write us (+plain)   read us (+plain)  "
              "  get us (+plain)  CPU s/MiB w/r  lost w/r (plain)\n");
  for (int members : {1, 4, 16}) {
    Figures joined, plain;
    if (!run(members, service_ms, &joined, &plain)) {
      std::printf("%7d  could not run\n", members);
      return false;
    }
    std::printf("%7d  %6.2f (%5.2f)  %5.2f  %5.2f (%5.2f)  %5.2f  %8.1f (%+7.1f)  %8.1f (%+7.1f)  %6.1f (%+6.1f)  "
                "%.3f/%.3f  %s/%s (%s/%s)\n",
                members, joined.write_mib_s, plain.write_mib_s, joined.write_mib_s / plain.write_mib_s,
                joined.read_mib_s, plain.read_mib_s, joined.read_mib_s / plain.read_mib_s, joined.write_us,
                joined.write_us - plain.write_us, joined.read_us, joined.read_us - plain.read_us, joined.get_us,
                joined.get_us - plain.get_us, joined.write_cpu_per_mib, joined.read_cpu_per_mib,
                yes_no(joined.write_lost), yes_no(joined.read_lost), yes_no(plain.write_lost), yes_no(plain.read_lost));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // glemora_bench [request bytes [service ms ...]]: by default 1 KiB requests and members that
  // answer after 1 ms; each service time gets a table at NT's usual clock tick and one at 1 ms.
  if (argc > 1) kChunk = static_cast<ULONG>(std::strtoul(argv[1], nullptr, 10));
  std::vector<unsigned> service_times;
  for (int i = 2; i < argc; ++i) service_times.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  if (service_times.empty()) service_times = {1};
  bool usable = kChunk >= 1 && kChunk <= 4096;
  for (unsigned ms : service_times) usable = usable && ms <= 1000;
  if (!usable) {
    std::fprintf(stderr, "usage: glemora_bench [request bytes 1..4096 [member service ms 0..1000 ...]]\n");
    return 2;
  }
  std::printf("kernel layer: one event hand-over between two threads takes %.1f us\n", handover_us());
  for (unsigned ms : service_times)
    for (ULONG tick : {ULONG{156250}, ULONG{10000}})
      if (!table(ms, tick)) return 1;
  return 0;
}
