/*
 * Wraps the real executor. The constructor installs recording_executor, which runs execute_job and
 * then appends the job's unit, code, argument, optional text and result to a shared list. It also
 * hooks the engine's message report to record each id with its unit. All state lives at file level
 * under one mutex, so two recorders would share it. The query methods copy the list under the lock
 * and filter that copy.
 */
#include "job_recorder.h"

#include <engine.h>
#include <executor.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex record_mutex;
std::vector<RanJob> ran;
std::vector<std::pair<int, const _DSONEINFO*>> messages;

JobOutcome recording_executor(Tdsthread* worker, _CMDOBJ* job)
{
    // The job runs before the lock is taken, so its result is known and workers still execute in
    // parallel.
    const JobOutcome outcome = execute_job(worker, job);
    std::lock_guard<std::mutex> hold(record_mutex);
    // Text is kept only when the job carries it; otherwise it is nullopt, which differs from an
    // empty string.
    ran.push_back({job->unit, job->code, job->argument,
                   job->has_text ? std::optional<std::string>(job->text) : std::nullopt, outcome.result});
    return outcome;
}

}  // namespace

JobRecorder::JobRecorder()
{
    // Drops anything left by an earlier recorder before hooking in.
    clear();
    set_job_executor(&recording_executor);
    // Value and result are ignored; only the id and unit are kept.
    engine_reports().message = [](int id, _DSONEINFO* unit, uint32_t, int32_t) {
        std::lock_guard<std::mutex> hold(record_mutex);
        messages.push_back({id, unit});
    };
}

JobRecorder::~JobRecorder()
{
    set_job_executor(nullptr);
    engine_reports().message = nullptr;
}

void JobRecorder::clear()
{
    std::lock_guard<std::mutex> hold(record_mutex);
    ran.clear();
    messages.clear();
}

std::vector<RanJob> JobRecorder::runs() const
{
    std::lock_guard<std::mutex> hold(record_mutex);
    return ran;
}

std::vector<RanJob> JobRecorder::runs_of(const _DSONEINFO* unit) const
{
    std::vector<RanJob> out;
    for (const RanJob& r : runs())
        if (r.unit == unit) out.push_back(r);
    return out;
}

std::vector<uint32_t> JobRecorder::codes_of(const _DSONEINFO* unit) const
{
    std::vector<uint32_t> out;
    // Codes come in run order, and duplicates are kept.
    for (const RanJob& r : runs_of(unit)) out.push_back(r.code);
    return out;
}

std::vector<uint32_t> JobRecorder::arguments_of(const _DSONEINFO* unit, uint32_t code) const
{
    std::vector<uint32_t> out;
    for (const RanJob& r : runs_of(unit))
        if (r.code == code) out.push_back(r.argument);
    return out;
}

bool JobRecorder::ran_code(const _DSONEINFO* unit, uint32_t code) const
{
    const std::vector<uint32_t> c = codes_of(unit);
    return std::find(c.begin(), c.end(), code) != c.end();
}

int JobRecorder::count_messages(int id, const _DSONEINFO* unit) const
{
    std::lock_guard<std::mutex> hold(record_mutex);
    // Counts entries matching both id and unit; returns 0 when none match.
    return int(std::count_if(messages.begin(), messages.end(),
                             [&](const auto& m) { return m.first == id && m.second == unit; }));
}
