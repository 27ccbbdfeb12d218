// Upload throughput: a 4 MiB firmware image to a fake unit of the test LAN with
// dsc_UpgradeFile, against the same bytes sent over a plain TCP connection to the
// same unit in the same 256-byte pieces. Prints the upload's throughput as a
// share of the plain send's, the CPU time per MiB of both, and the upload's
// throughput as a multiple of a 100 Mbit/s link.
//
// Run inside the test LAN: tools/netns-run.sh build/win64/bin/quorlink_upload_bench.exe [rounds]
#include <quorlink.h>

#include <fakeunit_client.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kImage = 4u << 20;
constexpr size_t kPiece = 256;
constexpr int kUnit = 1;
constexpr uint16_t kSinkPort = 4999;
constexpr double kLinkBytesPerSecond = 100e6 / 8;

long callbacks = 0;
int __stdcall count_progress(uint32_t, uint32_t, uint32_t, DSC_CONTEXT) {
  ++callbacks;
  return 1;
}

double now_s() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(frequency.QuadPart);
}

double cpu_s() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto s = [](const FILETIME& f) { return double(uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 1e-7; };
  return s(kernel) + s(user);
}

struct Sample {
  double wall = 0, cpu = 0;
};

template <typename F>
Sample measure(F run) {
  const double w0 = now_s(), c0 = cpu_s();
  if (!run()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
  return Sample{now_s() - w0, cpu_s() - c0};
}

// The reference: the same bytes in the same pieces on a plain blocking socket, or
// (non_blocking) on a non-blocking one that waits only when the socket is full.
bool plain_send(uint32_t ip, const std::vector<uint8_t>& data, bool non_blocking) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSinkPort);
  to.sin_addr.s_addr = ip;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
  u_long mode = non_blocking ? 1 : 0;
  ioctlsocket(s, FIONBIO, &mode);
  for (size_t at = 0; at < data.size();) {
    const int n = int(std::min(kPiece, data.size() - at));
    const int sent = send(s, reinterpret_cast<const char*>(data.data() + at), n, 0);
    if (sent > 0) {
      at += size_t(sent);
      continue;
    }
    if (!non_blocking || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv{1, 0};
    select(0, nullptr, &w, nullptr, &tv);
  }
  mode = 0;
  ioctlsocket(s, FIONBIO, &mode);
  // Done when the unit has taken everything: it closes after our end of stream.
  shutdown(s, SD_SEND);
  char b[64];
  while (recv(s, b, sizeof b, 0) > 0) {
  }
  closesocket(s);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (dsc_init() != 1) return 1;
  fakeunit::Client units;
  units.reset();
  units.enable(kUnit, "password=pw");
  DSINFO d{};
  int index = -1;
  if (dsc_EnumSearch_ex(fakeunit::unit_ip(kUnit), nullptr, &d, 1) != 1 || dsc_Attach(&d, &index) != 1 ||
      dsc_Login(index, "pw") != 1) {
    std::fprintf(stderr, "no session with the fake unit\n");
    return 1;
  }
  dsc_LibSetProc(index, count_progress, 0);

  std::vector<uint8_t> image(kImage);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131 + (i >> 12));
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "frm", 0, path);
  FILE* f = std::fopen(path, "wb");
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);

  std::vector<double> up_wall, up_cpu, plain_wall, plain_cpu, nb_wall, nb_cpu;
  long calls_per_upload = 0;
  for (int r = 0; r < rounds; ++r) {
    callbacks = 0;
    const Sample u = measure([&] { return dsc_UpgradeFile(index, path) == 1; });
    calls_per_upload = callbacks;
    const Sample p = measure([&] { return plain_send(fakeunit::unit_ip(kUnit), image, false); });
    const Sample q = measure([&] { return plain_send(fakeunit::unit_ip(kUnit), image, true); });
    nb_wall.push_back(q.wall);
    nb_cpu.push_back(q.cpu);
    up_wall.push_back(u.wall);
    up_cpu.push_back(u.cpu);
    plain_wall.push_back(p.wall);
    plain_cpu.push_back(p.cpu);
  }
  const std::vector<std::string> state = units.command("info " + std::to_string(kUnit));
  const bool all_arrived = !state.empty() && state[0].find("up_bytes=" + std::to_string(kImage)) != std::string::npos;
  DeleteFileA(path);
  dsc_Detach(index);
  dsc_end();

  const double mib = double(kImage) / (1 << 20);
  const double up_rate = double(kImage) / median(up_wall), plain_rate = double(kImage) / median(plain_wall);
  const double nb_rate = double(kImage) / median(nb_wall);
  std::printf("4 MiB image, 256-byte pieces, %d rounds (medians), %ld progress calls per upload\n", rounds,
              calls_per_upload);
  std::printf("upload:     %8.2f MiB/s  %7.2f ms CPU per MiB\n", up_rate / (1 << 20), 1000 * median(up_cpu) / mib);
  std::printf("plain send: %8.2f MiB/s  %7.2f ms CPU per MiB\n", plain_rate / (1 << 20),
              1000 * median(plain_cpu) / mib);
  std::printf("plain send, non-blocking: %8.2f MiB/s  %7.2f ms CPU per MiB\n", nb_rate / (1 << 20),
              1000 * median(nb_cpu) / mib);
  std::printf("upload / plain send:      %.2f (target >= 0.9)\n", up_rate / plain_rate);
  std::printf("upload / plain non-blocking send: %.2f\n", up_rate / nb_rate);
  std::printf("upload / 100 Mbit/s link: %.1f x (target >= 10)\n", up_rate / kLinkBytesPerSecond);
  if (!all_arrived) std::printf("the unit did not count the whole image\n");
  return all_arrived ? 0 : 1;
}
