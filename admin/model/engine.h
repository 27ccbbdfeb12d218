#pragma once
// The job engine: jobs, the dispatcher thread and one worker thread per unit.
//
// Every exchange with a unit is a job. Posting puts it on the dispatcher's waiting list;
// the dispatcher hands at most one job per 10 ms cycle to the worker of its unit, never
// while a job of another record with the same IP address and a different MAC address is
// active; the worker runs its jobs in order through the executor.

#include "dsoneinfo.h"
#include "job_codes.h"

#include <ui.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

class TDsList;

// The failure mark of one unit's jobs in one batch. A tied job that fails (neither 1 nor
// -4) sets it before its done flag; from then on the unit's worker finishes every later tied
// job that skips after a failure as cancelled, without running it (Logout and Detach still
// run). One worker runs all of a unit's jobs in order, so no later job can slip through
// before the poster has seen the failure. The jobs share the mark: it lives as long as the
// last of them, whoever frees them.
struct JobFailureMark {
    std::atomic<uint8_t> failed{0};
};
struct JobTie {
    std::shared_ptr<JobFailureMark> mark;  // null: the job stands alone
    bool skip_after_failure = false;
};

// One job. The poster and the engine share it through the atomics: the worker writes the
// result, then sets done (release); a poller reads the result after it has seen done
// (acquire). Text arguments (passwords, file names) are the job's own copies.
struct _CMDOBJ {
    uint32_t id = 0;
    uint32_t code = 0;
    std::atomic<int32_t> result{0};
    std::atomic<uint8_t> done{0};
    std::atomic<uint8_t> release_when_done{0};
    std::atomic<uint8_t> cancel{0};
    // The monitors whose poll asked for the job (JOB_OWNER_* bits); 0 for every other job.
    std::atomic<uint8_t> monitor_owners{0};
    bool monitor_read = false;  // posted by a monitor; stays so when its owners are gone
    uint32_t argument = 0;  // port 1..16 (0 all), new IP address, Locate on/off
    uint32_t selector = 0;  // 1 for reads into the configuration areas
    bool has_text = false;  // `text` stands for the pointer argument of the code
    std::string text;       // password (Login, Attach) or file name (upgrades)
    _DSONEINFO* unit = nullptr;
    JobTie tie;  // set at posting, before the job can reach a worker

    bool is_done() const { return done.load(std::memory_order_acquire) != 0; }
    void release() { release_when_done.store(1, std::memory_order_release); }
};

// Owners of a monitor's read jobs.
enum : uint8_t { JOB_OWNER_MONITOR = 0x01, JOB_OWNER_PORT_MONITOR = 0x02 };

// Messages and events that the engine reports; the operation message log and the monitor
// event log connect here. Worker threads call them while their queue lock is held.
struct EngineReports {
    // An operation message by id: 1002 "Command Fail:" (unit, job code, result; "/d" only),
    // 1003 "Found Tavrex(s):" (value = count), 1017 and 1018 (unit).
    std::function<void(int id, _DSONEINFO* unit, uint32_t value, int32_t result)> message;
    // An alive change: port event 0 (unit, kind 3) or 1 (port, kind 5) with the port index.
    std::function<void(_DSONEINFO* unit, int port_event, int kind, int port)> alive_change;
};
EngineReports& engine_reports();

// Milliseconds of the performance counter: the engine's clock, which benchmarks share.
double clock_ms();
// The diagnostic switch "/d" as the engine sees it.
void set_engine_diagnostic(bool on);

// What the executor did: its result, and whether it exchanged anything with the unit
// (only then does the result say whether the unit is online).
struct JobOutcome {
    int32_t result;
    bool talked;
};
class Tdsthread;
using JobExecutor = JobOutcome (*)(Tdsthread* worker, _CMDOBJ* job);
// The executor the workers call (execute_job unless a test puts another in).
void set_job_executor(JobExecutor executor);
JobExecutor job_executor();

class Tmarvanethread : public TThread {
public:
    Tmarvanethread();
    ~Tmarvanethread() override;
    const char* ClassName() const override { return "Tmarvanethread"; }

    _CMDOBJ* enqueue_job(_DSONEINFO* unit, uint32_t code, uint32_t argument, uint32_t selector,
                         bool release_when_done, const std::string* text, const JobTie& tie = JobTie());
    void cancel_device_jobs(_DSONEINFO* unit);
    // A monitor's read (post and forget). When a job of the same unit, code, argument and
    // selector that a monitor posted has not ended, `owner` joins its owners and nothing is
    // added: a unit that answers slowly never piles up reads. A cancelled one counts too: it
    // runs on when it had started, and is taken up again when it had not. Returns the id of
    // the job that will do the read.
    uint32_t enqueue_monitor_job(_DSONEINFO* unit, uint32_t code, uint32_t argument, uint32_t selector,
                                 uint8_t owner);
    // Takes `owner` off the unit's waiting monitor jobs; one that no monitor owns any more is
    // cancelled. Nothing else of the unit is touched: no abort flag, so a running upgrade
    // goes on, and no other job (a Configure's) is cancelled.
    void cancel_monitor_jobs(_DSONEINFO* unit, uint8_t owner);
    bool lists_empty();
    // Jobs posted and not yet handed over (for measurements).
    size_t waiting_length();
    bool finished() const { return finished_.load(std::memory_order_acquire) != 0; }
    // Jobs handed over so far (for measurements).
    uint32_t handed_over() const { return handed_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    // One walk over the lists; true when a job was handed over.
    bool cycle();
    std::list<_CMDOBJ*> active_;
    std::list<_CMDOBJ*> waiting_;
    uint32_t next_id_ = 0;
    TCriticalSection lock_;
    std::atomic<uint8_t> finished_{0};
    std::atomic<uint32_t> handed_{0};
    // Set by every post: an idle dispatcher hands a new job over at once.
    HANDLE wake_;
};

class Tdsthread : public TThread {
public:
    Tdsthread(_DSONEINFO* unit, TDsList* list);
    ~Tdsthread() override;
    const char* ClassName() const override { return "Tdsthread"; }

    void push_job(_CMDOBJ* job);
    void cancel_worker_jobs();
    // The same as the dispatcher's, for the jobs queued here.
    void cancel_worker_monitor_jobs(uint8_t owner);
    // A monitor's read handed to this worker takes `owner` and loses its cancel, unless it
    // has ended; false when it has.
    bool rejoin_monitor_job(_CMDOBJ* job, uint8_t owner);
    bool queue_empty();
    bool finished() const { return finished_.load(std::memory_order_acquire) != 0; }
    _DSONEINFO* unit() const { return unit_; }
    TDsList* list() const { return list_; }

    // The longest an idle worker waits before it looks at its stop flag again.
    static constexpr DWORD kIdleWaitMs = 100;
    // The restart wait after a successful SaveAndRestart or Upgrade. Tests may shorten it
    // (0 restores the default).
    static constexpr uint32_t kRestartWaitMs = 3500;
    static void set_restart_wait_ms(uint32_t ms);
    static uint32_t restart_wait_ms();

protected:
    void Execute() override;

private:
    void finish_job(_CMDOBJ* job, const JobOutcome& outcome);
    _DSONEINFO* unit_;
    TDsList* list_;
    std::list<_CMDOBJ*> queue_;
    TCriticalSection queue_lock_;
    std::atomic<uint8_t> finished_{0};
    // Set by every hand-over: an idle worker starts the job at once.
    HANDLE wake_;
    // No job starts before this tick while `waiting_restart_` is set.
    DWORD not_before_ = 0;
    bool waiting_restart_ = false;
};

// The progress callback installed for every unit (context: the unit record).
int __stdcall upgrade_progress_callback(uint32_t code, uint32_t phase, uint32_t percent, DSC_CONTEXT context);

// Logout and Detach survive every cancel.
bool survives_cancel(uint32_t code);
// A job that fails in the sense of its batch: neither 1 nor -4 (cancelled).
bool job_failed(int32_t result);
// Drops `owner` from a monitor job and cancels it when no owner is left.
void drop_monitor_owner(_CMDOBJ* job, uint8_t owner);
