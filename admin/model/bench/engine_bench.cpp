// Engine benchmark on the test LAN (run it with tools/netns-run.sh, not from ctest):
// 200 fake units, a parallel read batch of 10 jobs per unit through the "Processing"
// dialog; prints the total time against the dispatcher's floor (one hand-over per 10 ms),
// the worst lateness of a 100 ms timer meanwhile, and the memory per unit record with its
// worker thread.
#include "bench_units.h"

#include <batch_dialogs.h>
#include <ds_list.h>
#include <executor.h>

#include <fakeunit_client.h>

#include <winsock2.h>

#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kUnits = 200;
const int kJobsPerUnit = 10;
// A read of the unit's identity; the job code is one the administrator does not use.
const uint32_t kIdentityRead = 1;

int32_t identity_read(JobContext& c)
{
    DSINFO identity = c.record.get_identity();
    const int result = dsc_GetDSINFO(c.record.slot, &identity);
    if (result == DSC_OK) c.record.set_identity(identity);
    return result;
}

// Committed private memory of the process (heap, thread stacks), by walking the address space.
size_t private_bytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return total;
}

// Resident memory of the process.
size_t working_set()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

// Resident memory of one bare idle thread of this platform, for comparison.
double bare_thread_kb()
{
    static std::atomic<bool> stop{false};
    HANDLE threads[kUnits];
    const size_t before = working_set();
    for (HANDLE& t : threads)
        t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
            while (!stop) Sleep(10);
            return 0;
        }, nullptr, 0, nullptr);
    Sleep(300);
    const size_t after = working_set();
    stop = true;
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    return double(after - before) / kUnits / 1024.0;
}

}  // namespace

int main()
{
    fakeunit::Client units;
    units.reset();
    for (int n = 1; n <= kUnits; ++n) units.enable(n, "gen=1 apid=0x80005201 hwid=0x527A");
    register_job_handler(kIdentityRead, &identity_read, true);

    const double bare_kb = bare_thread_kb();
    TDsList list;
    const size_t before = private_bytes();
    const size_t resident_before = working_set();
    for (int n = 1; n <= kUnits; ++n) add_fake_unit(list, n, 0x527A, true);
    if (!wait_attached(list, kUnits, 30000)) {
        std::printf("units were not attached in time\n");
        return 1;
    }
    const size_t after = private_bytes();
    const size_t resident_after = working_set();

    TForm clock_form(nullptr);
    TTimer clock(&clock_form);
    DWORD last_tick = 0;
    long worst_late = 0;
    int ticks = 0;
    clock.SetInterval(100);
    clock.OnTimer = [&](TObject*) {
        const DWORD now = GetTickCount();
        if (last_tick) worst_late = std::max<long>(worst_late, long(now - last_tick) - 100);
        last_tick = now;
        ++ticks;
    };
    clock.SetEnabled(true);

    Tm_load_stat batch(nullptr, &list, 1);
    for (int i = 0; i < kUnits; ++i) {
        batch.add_device_group(i);
        for (int k = 0; k < kJobsPerUnit; ++k) batch.add_job(i, kIdentityRead, 1, uint32_t(k), true);
    }
    const uint32_t handed_before = list.dispatcher()->handed_over();
    const DWORD start = GetTickCount();
    const int result = batch.ShowModal();
    const DWORD total = GetTickCount() - start;
    const uint32_t handed = list.dispatcher()->handed_over() - handed_before;
    clock.SetEnabled(false);

    const double floor_ms = double(kUnits * kJobsPerUnit) * 10.0;
    std::printf("units %d, jobs %d (handed over %u), batch result %d\n", kUnits, kUnits * kJobsPerUnit, handed,
                result);
    std::printf("total %lu ms, dispatcher floor %.0f ms, ratio %.3f\n", static_cast<unsigned long>(total), floor_ms,
                double(total) / floor_ms);
    std::printf("100 ms timer: %d ticks, worst lateness %ld ms\n", ticks, worst_late);
    std::printf("memory per unit record with its worker: resident %.1f KB, committed %.1f KB (record %u bytes)\n",
                double(resident_after - resident_before) / kUnits / 1024.0, double(after - before) / kUnits / 1024.0,
                unsigned(sizeof(_DSONEINFO)));
    std::printf("  of which a bare idle thread of the platform: %.1f KB resident\n", bare_kb);
    list.Shutdown();
    list.DetachAll();
    return result == BATCH_OK ? 0 : 1;
}
