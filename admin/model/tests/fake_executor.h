// A stand-in for the executor: each job takes the time, result and traffic its unit's plan
// says, and every run is logged with its start and end.
#pragma once

#include <ds_list.h>
#include <engine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace fake {

struct Plan {
    std::map<uint32_t, int32_t> results;  // by code; 1 when absent
    int duration_ms = 0;                  // of every job
    bool talks = true;
    uint32_t transfer_code = 0;           // this code runs as a transfer (below)
};

struct Run {
    _DSONEINFO* unit;
    uint32_t code;
    DWORD start, end;
    int32_t result;
    bool has_text;  // the job's text argument, when it carries one
    std::string text;
    uint32_t argument, selector;
};

// A transfer polls the progress callback every 10 ms with phase 20 and a rising percent
// until the gate opens (result 1) or the callback cancels (result -4).
extern std::atomic<bool> gate_open;

void reset();
void plan(_DSONEINFO* unit, const Plan& p);
std::vector<Run> runs();
std::vector<Run> runs_of(_DSONEINFO* unit);
JobOutcome executor(Tdsthread* worker, _CMDOBJ* job);

// A unit at 10.9.1.<n> (two-port unless `hwid` says otherwise) added to the list and to its
// Configuration list; its master index.
int add_unit(TDsList& list, uint8_t n, uint16_t hwid = 0x529A);

// Polls `condition` every 5 ms (pumping messages) for at most `ms`; true when it held.
template <class F>
bool wait_for(F condition, int ms = 20000)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > DWORD(ms)) return false;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(5);
    }
    return true;
}

// A device list whose workers run the stand-in executor; shut down after each test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        set_job_executor(&executor);
        list = std::make_unique<TDsList>();
    }
    void TearDown() override
    {
        gate_open = true;
        list->Shutdown();
        list->DetachAll();
        list.reset();
        set_job_executor(nullptr);
        engine_reports() = EngineReports{};
    }
    std::unique_ptr<TDsList> list;
};

}  // namespace fake
