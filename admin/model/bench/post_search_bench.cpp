// Post-search batch benchmark on the test LAN (run it with tools/netns-run.sh, not from
// ctest), with the real client library: fake units found by a broadcast search (so every
// exchange runs inside the client library's ARP entry and host route aid), then the batch
// the search function runs on them, GetKernelInfo and GetName of every unit in parallel
// through "Processing". Against it, in the same run, the dispatcher's floor: the same
// number of hand-overs with jobs that do nothing. Prints, per unit count given on the
// command line (default 30 and 300), both times and their ratio; a ratio that grew with
// the count would show a cost per exchange that grows with the units found. With
// "directed" first on the command line the records are marked as found by a directed
// search, so that no exchange runs inside the aid: the difference is the aid's cost.
#include <batch_dialogs.h>
#include <ds_list.h>
#include <executor.h>
#include <job_codes.h>

#include <fakeunit_client.h>

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A job that only takes its turn; the administrator does not use this code.
const uint32_t kNothing = 1;
int32_t do_nothing(JobContext& c)
{
    c.talked = false;
    return DSC_OK;
}

// Waits until every record holds its client-library slot and the engine is idle.
bool all_attached(TDsList& list, const std::vector<int>& indexes)
{
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(20)) {
        size_t attached = 0;
        for (int i : indexes) attached += list.Record(i)->has(DSF_ATTACHED) ? 1 : 0;
        if (attached == indexes.size() && list.dispatcher()->lists_empty()) return true;
    }
    return false;
}

// Runs one batch of the job codes for every unit; its time in ms, -1 when it failed.
long batch_ms(TDsList& list, const std::vector<int>& indexes, const std::vector<uint32_t>& codes, uint32_t* handed)
{
    Tm_load_stat batch(nullptr, &list, 1);
    for (int i : indexes) {
        batch.add_device_group(i);
        for (uint32_t code : codes) batch.add_job(i, code, 0, 0, true);
    }
    const uint32_t before = list.dispatcher()->handed_over();
    const DWORD start = GetTickCount();
    const int result = batch.ShowModal();
    const DWORD took = GetTickCount() - start;
    *handed = list.dispatcher()->handed_over() - before;
    return result == BATCH_OK ? long(took) : -1;
}

bool run(fakeunit::Client& units, int count, bool directed)
{
    units.reset();
    for (int n = 1; n <= count; ++n) units.enable(n, "gen=1 apid=0x80005201 hwid=0x527A");
    dsc_SetSearchOpt(300, 2);
    std::vector<DSINFO> found(TDsList::kMaxSearchResults);
    const int seen = dsc_EnumSearch_ex(0xFFFFFFFFu, nullptr, found.data(), int(found.size()));
    if (seen != count) {
        std::printf("%d units: the broadcast search found %d\n", count, seen);
        return false;
    }
    TDsList list;
    std::vector<int> indexes;
    for (int i = 0; i < count; ++i) {
        int index = -1;
        if (directed) found[size_t(i)].flags |= DSINFO_DIRECTED;
        list.AddOrUpdateDevice(found[size_t(i)], index);
        indexes.push_back(index);
    }
    bool ok = all_attached(list, indexes);
    if (!ok) std::printf("%d units: not attached in time\n", count);
    uint32_t floor_handed = 0, batch_handed = 0;
    const long floor = ok ? batch_ms(list, indexes, {kNothing, kNothing}, &floor_handed) : -1;
    const long real = ok ? batch_ms(list, indexes, {CMD_GetKernelInfo, CMD_GetName}, &batch_handed) : -1;
    if (ok && (floor <= 0 || real < 0)) {
        std::printf("%d units: a batch failed (floor %ld ms, batch %ld ms)\n", count, floor, real);
        ok = false;
    }
    if (ok)
        std::printf("%3d units (%s): batch %u jobs %ld ms, floor %u hand-overs %ld ms, ratio %.2f\n", count,
                    directed ? "aid off" : "found by broadcast", batch_handed, real, floor_handed, floor,
                    double(real) / double(floor));
    list.Shutdown();
    list.DetachAll();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    const bool directed = argc > 1 && std::strcmp(argv[1], "directed") == 0;
    for (int i = directed ? 2 : 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {30, 300};
    register_job_handler(kNothing, &do_nothing, false);
    fakeunit::Client units;
    bool ok = true;
    for (int count : counts) ok = run(units, count, directed) && ok;
    units.reset();
    return ok ? 0 : 1;
}
