/*
 * Keeps a plan per unit and a log of every job run, both guarded by one mutex. The executor copies
 * the plan of the job's unit and picks the result for the job's code, 1 by default. It then either
 * loops on the progress callback until gate_open is set or the callback cancels, or sleeps for the
 * plan's duration. Finally it appends a Run with its start and end ticks. A plan must be set
 * before its job starts, because the copy is taken then, and reset clears everything between
 * tests.
 */
#include "fake_executor.h"

#include <winsock2.h>

#include <cstring>
#include <string>

namespace fake {

std::atomic<bool> gate_open{false};

namespace {
std::mutex mutex;
std::map<_DSONEINFO*, Plan> plans;
std::vector<Run> log;
}  // namespace

void reset()
{
    std::lock_guard<std::mutex> hold(mutex);
    plans.clear();
    log.clear();
    gate_open = false;
}

void plan(_DSONEINFO* unit, const Plan& p)
{
    std::lock_guard<std::mutex> hold(mutex);
    plans[unit] = p;
}

std::vector<Run> runs()
{
    std::lock_guard<std::mutex> hold(mutex);
    // Returns a copy, so callers can walk it while workers keep appending.
    return log;
}

std::vector<Run> runs_of(_DSONEINFO* unit)
{
    std::vector<Run> out;
    // Filters the copy from runs(), so the mutex is not held here.
    for (const Run& r : runs())
        if (r.unit == unit) out.push_back(r);
    return out;
}

int add_unit(TDsList& list, uint8_t n, uint16_t hwid)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(hwid);
    const std::string ip = "10.9.1." + std::to_string(n);
    d.contact_ip = d.reported_ip = inet_addr(ip.c_str());
    const uint8_t mac[6] = {0x02, 0x77, 0, 0, 8, n};
    std::memcpy(d.mac, mac, 6);
    int index = -1;
    // The index AddOrUpdateDevice reports is also pushed onto device_list, which puts the unit on
    // the Configuration list.
    list.AddOrUpdateDevice(d, index);
    list.device_list.push_back(index);
    return index;
}

JobOutcome executor(Tdsthread*, _CMDOBJ* job)
{
    _DSONEINFO* unit = job->unit;
    unit->abort.store(0);
    Plan p;
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = plans.find(unit);
        // A unit with no plan runs with a default Plan: result 1, no sleep, talks true.
        if (it != plans.end()) p = it->second;
    }
    const DWORD start = GetTickCount();
    int32_t result = 1;
    if (auto it = p.results.find(job->code); it != p.results.end()) result = it->second;
    if (p.transfer_code && job->code == p.transfer_code) {
        // Percent counts 0 to 99 and wraps back to 0 after 99.
        for (int percent = 0;; percent = (percent + 1) % 100) {
            // A false return cancels the transfer and replaces whatever result the plan chose.
            if (!upgrade_progress_callback(job->code, 20, uint32_t(percent), reinterpret_cast<DSC_CONTEXT>(unit))) {
                result = DSC_ERR_CANCELLED;
                break;
            }
            if (gate_open) break;
            Sleep(10);
        }
    } else if (p.duration_ms) {
        Sleep(DWORD(p.duration_ms));
    }
    // The lock is taken only after the waiting, so parallel jobs do not serialise on it.
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back(Run{unit, job->code, start, GetTickCount(), result, job->has_text, job->text, job->argument,
                      job->selector});
    return {result, p.talks};
}

}  // namespace fake
