// Configure benchmark on the test LAN (run it with tools/netns-run.sh, not from ctest):
// two-port fake units, Configure's load, then the apply of the server name, the time and
// the serial settings (tags 1, 2 and 7) through the "Processing" dialogs and the client
// library. The floor is the same two batches in the same run through a stand-in executor
// whose jobs cost nothing: what is left is the dispatcher's hand-overs (one job per 10 ms)
// and the wait after each unit's save-and-restart. The mean time of each job code in the
// real run shows where the time goes.
//   configure_bench.exe [directed] [units ...]   (default: 50 1)
// "directed": the units are added by address (as "Specify by IP Address" does), so the
// client library needs no ARP entry and host route around each exchange with them.
#include "bench_units.h"

#include <batch_dialogs.h>
#include <configure.h>
#include <ds_list.h>
#include <engine.h>
#include <executor.h>
#include <search.h>

#include <fakeunit_client.h>

#include <winsock2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

JobOutcome free_job(Tdsthread*, _CMDOBJ*) { return {DSC_OK, true}; }

// The real executor, timed per job code.
std::mutex timing_mutex;
std::map<uint32_t, std::pair<double, int>> timing;
JobOutcome timed_job(Tdsthread* worker, _CMDOBJ* job)
{
    const double start = clock_ms();
    const JobOutcome outcome = execute_job(worker, job);
    const double spent = clock_ms() - start;
    std::lock_guard<std::mutex> hold(timing_mutex);
    auto& t = timing[job->code];
    t.first += spent;
    ++t.second;
    return outcome;
}

void print_slowest()
{
    std::vector<std::pair<double, uint32_t>> by_time;
    for (const auto& [code, t] : timing) by_time.push_back({t.first / t.second, code});
    std::sort(by_time.rbegin(), by_time.rend());
    std::printf("  slowest jobs (mean ms):");
    for (size_t i = 0; i < by_time.size() && i < 6; ++i)
        std::printf(" %#x %.1f", unsigned(by_time[i].second), by_time[i].first);
    std::printf("\n");
    timing.clear();
}

// The edit: a new name, the time group, and new serial settings on port 2.
bool edit(TComponent*, TDsList&, _DSONEINFO& copy, int, int, ConfigureEdit& out)
{
    std::strcpy(copy.cfg.name, "bench");
    copy.cfg.serial[1].baud = 38400;
    copy.cfg.fifo[1] = 0;
    out.tags = {1, 2, 7};
    return true;
}

struct Run {
    DWORD ms;
    uint32_t handed;
    int boxes;
};

Run configure_once(TDsList& list, TListView* view, TForm* host)
{
    view->SelectAll();
    const uint32_t before = list.dispatcher()->handed_over();
    int boxes = 0;
    SetMessageBoxHook([&](const TMessageBoxRequest&) {
        ++boxes;
        return IDOK;
    });
    const DWORD start = GetTickCount();
    configure_units(host, list, view, &edit);
    const DWORD ms = GetTickCount() - start;
    SetMessageBoxHook(nullptr);
    return {ms, list.dispatcher()->handed_over() - before, boxes};
}

int bench(fakeunit::Client& fake, int units, bool directed)
{
    fake.reset();
    for (int n = 1; n <= units; ++n) fake.enable(n, "gen=1 apid=0x80005201 hwid=0x529A ports=2");
    auto list = std::make_unique<TDsList>();
    for (int n = 1; n <= units; ++n) list->device_list.push_back(add_fake_unit(*list, n, 0x529A, directed));
    if (!wait_attached(*list, units, 30000)) {
        std::printf("units were not attached in time\n");
        return 1;
    }
    TForm host(nullptr);
    TListView* view = new TListView(&host);
    view->SetMultiSelect(true);
    view->SetParent(&host);
    fill_device_view(*list, view);

    set_job_executor(&timed_job);
    const Run real = configure_once(*list, view, &host);
    set_job_executor(&free_job);
    const Run floor = configure_once(*list, view, &host);
    set_job_executor(nullptr);

    std::printf("%d unit(s)%s: Configure %lu ms (%u jobs), floor %lu ms (%u jobs), T/F %.3f%s\n", units,
                directed ? " added by address" : "",
                static_cast<unsigned long>(real.ms), real.handed, static_cast<unsigned long>(floor.ms), floor.handed,
                double(real.ms) / double(floor.ms),
                real.boxes == 1 && floor.boxes == 1 ? "" : " (a batch did not end with its success message)");
    print_slowest();
    list->Shutdown();
    list->DetachAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    bool directed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "directed") == 0) directed = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {50, 1};
    fakeunit::Client fake;
    int rc = 0;
    for (int units : sizes) rc |= bench(fake, units, directed);
    return rc;
}
