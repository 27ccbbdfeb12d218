// Search benchmark on the test LAN: 64 and 256 fake units of both generations,
// 200 ms rounds, 2 quiet rounds. Reports the wall time of the search against the
// protocol's floor (rounds x round time), the CPU time, and any missed or
// duplicated unit. Run inside tools/netns-run.sh:
//   tools/netns-run.sh /usr/lib/wine/wine64 build/win64/bin/search_bench.exe
#include <quorlink.h>

#include <fakeunit_client.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRoundMs = 200;
constexpr int kQuietRounds = 2;

struct Run {
  double wall_ms = 0, cpu_ms = 0, last_find_ms = 0, round2_ms = 0;
  int found = 0, missed = 0, duplicates = 0, result = 0;
};

LARGE_INTEGER g_start, g_freq;
std::vector<DSINFO>* g_found = nullptr;
double g_last_find_ms = 0;

double since_start_ms() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart - g_start.QuadPart) * 1000.0 / double(g_freq.QuadPart);
}

int __stdcall on_unit(DSINFO* info) {
  if (info) {
    g_found->push_back(*info);
    g_last_find_ms = since_start_ms();
  }
  return 1;
}

double cpu_ms() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ms = [](FILETIME f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0; };
  return ms(kernel) + ms(user);
}

// Unit mixes: every unit of the first generation (each found unit is listed in
// later requests, so later rounds are quiet), or all four reply forms in turn
// (second-generation requests list only the first 32 units found, so the other
// second-generation units answer again every round).
enum class Mix { kFirstGeneration, kAllForms };

Run search(fakeunit::Client& units, int count, Mix mix) {
  units.reset();
  for (int n = 1; n <= count; ++n) {
    static const char* const kinds[] = {"gen=1 form=short", "gen=1 form=long", "gen=2 form=short", "gen=2 form=long"};
    units.enable(n, kinds[mix == Mix::kAllForms ? n % 4 : n % 2]);
  }
  std::vector<DSINFO> found;
  g_found = &found;
  g_last_find_ms = 0;
  Run r;
  const double cpu_before = cpu_ms();
  QueryPerformanceCounter(&g_start);
  r.result = dsc_EnumSearch(0, on_unit);
  r.wall_ms = since_start_ms();
  r.cpu_ms = cpu_ms() - cpu_before;
  r.last_find_ms = g_last_find_ms;
  r.found = int(found.size());
  // When the second round's requests reached unit 1, measured from the first's.
  std::vector<long long> sent;
  for (const auto& d : units.log())
    if (d.unit == 1 && d.port == 4800) sent.push_back(d.t_ms);
  if (sent.size() >= 2) r.round2_ms = double(sent[1] - sent[0]);
  std::map<int, int> seen;  // unit number by its MAC's last two bytes
  for (const DSINFO& d : found) ++seen[(d.mac[4] - 1) * 254 + d.mac[5]];
  for (int n = 1; n <= count; ++n) {
    auto it = seen.find(n);
    if (it == seen.end()) ++r.missed;
    else r.duplicates += it->second - 1;
  }
  return r;
}

}  // namespace

int main() {
  QueryPerformanceFrequency(&g_freq);
  fakeunit::Client units;
  dsc_SetSearchOpt(kRoundMs, kQuietRounds);
  // Every unit answers in round 1, so the search ends after the quiet rounds:
  // rounds = quiet rounds (the finding round counts as the first of them).
  const double floor_ms = kQuietRounds * kRoundMs;
  int failures = 0;
  std::printf("search benchmark: %d ms rounds, %d quiet rounds, floor %.0f ms\n", kRoundMs, kQuietRounds, floor_ms);
  for (Mix mix : {Mix::kFirstGeneration, Mix::kAllForms}) {
  std::printf("%s\n", mix == Mix::kAllForms ? "all four reply forms:" : "first generation only:");
  for (int count : {64, 256}) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const Run r = search(units, count, mix);
      std::printf("%3d units  run %d: wall %6.1f ms (%+5.1f%% over floor)  cpu %6.1f ms  all found after %6.1f ms"
                  "  round 2 after %4.0f ms  found %d missed %d duplicates %d  result %d\n",
                  count, attempt, r.wall_ms, (r.wall_ms - floor_ms) * 100.0 / floor_ms, r.cpu_ms, r.last_find_ms, r.round2_ms,
                  r.found, r.missed, r.duplicates, r.result);
      if (r.missed || r.duplicates || r.result != 1) ++failures;
    }
  }
  }
  units.reset();
  return failures ? 1 : 0;
}
