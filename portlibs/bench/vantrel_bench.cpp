// Vantrel benchmark: moves data through osio_write/osio_read to a fake unit's echoing
// data port and, in the same run, through a plain TCP socket to the same port; then
// opens 64 connections, leaves them idle and measures the CPU the process spends
// meanwhile (keep-alive running). Runs inside the test LAN, against fake unit 1:
//   vantrel_bench [MiB per path, default 64] [idle seconds, default 20] [chunk bytes, default 16384]
#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fakeunit_client.h>

#include "netserial.h"
#include "vantrel.h"

namespace {

int kChunk = 16384;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double filetime_s(const FILETIME& f) {
  ULARGE_INTEGER u;
  u.LowPart = f.dwLowDateTime;
  u.HighPart = f.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / 1e7;
}

double thread_cpu_s() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return filetime_s(k) + filetime_s(u);
}

double process_cpu_s() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return filetime_s(k) + filetime_s(u);
}

struct Result {
  double seconds;
  double cpu;  // of the moving thread
};

template <typename Write, typename Read>
Result move_data(size_t total, Write write, Read read) {
  std::vector<char> out(kChunk, 'v'), in(kChunk);
  double cpu0 = thread_cpu_s();
  auto t0 = std::chrono::steady_clock::now();
  for (size_t done = 0; done < total; done += kChunk) {
    for (int off = 0; off < kChunk;) {
      int n = write(out.data() + off, kChunk - off);
      if (n < 0) {
        fprintf(stderr, "write failed: %d\n", n);
        exit(1);
      }
      off += n;
    }
    for (int off = 0; off < kChunk;) {
      int n = read(in.data() + off, kChunk - off);
      if (n <= 0) {
        fprintf(stderr, "read failed: %d\n", n);
        exit(1);
      }
      off += n;
    }
  }
  return {seconds_since(t0), thread_cpu_s() - cpu0};
}

// The fake unit's fixed layout: command 966 + i, data 950 + i.
int32_t fixed_layout(uint32_t, netserial::UnitPorts* out) {
  for (int i = 0; i < netserial::kPorts; ++i) {
    out->command_port[i] = static_cast<uint16_t>(966 + i);
    out->data_port[i] = static_cast<uint16_t>(950 + i);
  }
  out->connection_limit = 8;
  return netserial::kOk;
}
bool no_start() { return true; }
void no_stop() {}
int32_t no_reset(uint32_t, int32_t, const char*) { return netserial::kUnitNotFound; }
int32_t no_alive(uint32_t, int32_t) { return netserial::kUnitNotFound; }

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 64;
  const int idle_s = argc > 2 ? atoi(argv[2]) : 20;
  if (argc > 3) kChunk = atoi(argv[3]);
  if (kChunk <= 0) return 2;
  const size_t total = mib << 20;
  fakeunit::Client units;
  units.reset();
  units.enable(1, "serial_ports=16");
  const std::string address = fakeunit::unit_ip_text(1);
  netserial::set_unit_services({no_start, no_stop, fixed_layout, no_reset, no_alive});
  if (osio_init() != 0) return 1;

  int32_t h = osio_open(address.c_str(), 1, 3000);
  if (h < 0) {
    fprintf(stderr, "osio_open: %d\n", h);
    return 1;
  }
  osio_SetReadTimeouts(h, 10000);
  osio_SetWriteTimeouts(h, 10000);
  // The plain socket goes to the data port of serial port 2, so that both paths run
  // the same way through the unit.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = fakeunit::unit_ip(1);
  to.sin_port = htons(951);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;

  // The two paths take turns, a tenth of the data each time, so that a slow moment of
  // the machine weighs on both alike.
  constexpr int kTurns = 10;
  Result lib{0, 0}, plain{0, 0};
  for (int turn = 0; turn < kTurns; ++turn) {
    Result a = move_data(
        total / kTurns, [&](const char* p, int n) { return osio_write(h, p, n); },
        [&](char* p, int n) { return osio_read(h, p, n); });
    Result b = move_data(
        total / kTurns, [&](const char* p, int n) { return send(s, p, n, 0); },
        [&](char* p, int n) { return recv(s, p, n, 0); });
    lib.seconds += a.seconds;
    lib.cpu += a.cpu;
    plain.seconds += b.seconds;
    plain.cpu += b.cpu;
  }
  osio_close(h);
  closesocket(s);

  const double mib_d = static_cast<double>(mib);
  printf("data: %zu MiB each way per path, %d-byte chunks, echoed\n", mib, kChunk);
  printf("  osio_write/osio_read: %.3f s, %.1f MiB/s, CPU %.2f ms/MiB\n", lib.seconds, mib_d / lib.seconds,
         1000 * lib.cpu / mib_d);
  printf("  plain TCP socket:     %.3f s, %.1f MiB/s, CPU %.2f ms/MiB\n", plain.seconds, mib_d / plain.seconds,
         1000 * plain.cpu / mib_d);
  printf("  ratio (library throughput / plain): %.3f\n", plain.seconds / lib.seconds);

  // 64 idle connections: 16 serial ports, 4 connections each.
  std::vector<int32_t> handles;
  for (int port = 1; port <= 16; ++port)
    for (int c = 0; c < 4; ++c) {
      int32_t x = osio_open(address.c_str(), port, 3000);
      if (x < 0) {
        fprintf(stderr, "osio_open %d: %d\n", port, x);
        return 1;
      }
      handles.push_back(x);
    }
  units.clear_log();
  double cpu0 = process_cpu_s();
  auto t0 = std::chrono::steady_clock::now();
  Sleep(static_cast<DWORD>(idle_s) * 1000);
  double wall = seconds_since(t0), cpu = process_cpu_s() - cpu0;
  printf("idle: %zu open connections for %.1f s: %zu probes, process CPU %.3f s = %.3f%% of a core\n", handles.size(),
         wall, units.log().size(), cpu, 100 * cpu / wall);
  for (int32_t x : handles) osio_close(x);
  osio_end();
  return 0;
}
