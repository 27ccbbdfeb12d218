#include "engine.h"

#include "ds_list.h"
#include "executor.h"

#include <cstring>

namespace {
std::atomic<JobExecutor> g_executor{&execute_job};
std::atomic<bool> g_diagnostic{false};
std::atomic<uint32_t> g_restart_wait{Tdsthread::kRestartWaitMs};

// A tick is due when `now` has reached `due` (wrap-safe).
bool reached(DWORD now, DWORD due) { return int32_t(now - due) >= 0; }
}  // namespace

double clock_ms()
{
    static const double per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / per_ms;
}

EngineReports& engine_reports()
{
    static EngineReports reports;
    return reports;
}

void set_engine_diagnostic(bool on) { g_diagnostic.store(on); }
void set_job_executor(JobExecutor executor) { g_executor.store(executor ? executor : &execute_job); }
JobExecutor job_executor() { return g_executor.load(); }

bool survives_cancel(uint32_t code) { return code == CMD_Logout || code == CMD_Detach; }
bool job_failed(int32_t result) { return result != DSC_OK && result != DSC_ERR_CANCELLED; }

namespace {
// A tied job whose unit has already failed in its batch: it is not to reach the unit.
bool skipped_after_failure(const _CMDOBJ* job)
{
    return job->tie.skip_after_failure && job->tie.mark &&
           job->tie.mark->failed.load(std::memory_order_acquire) && !survives_cancel(job->code);
}
}  // namespace

void drop_monitor_owner(_CMDOBJ* job, uint8_t owner)
{
    const uint8_t before = job->monitor_owners.load(std::memory_order_acquire);
    if (!(before & owner)) return;
    if (job->monitor_owners.fetch_and(uint8_t(~owner), std::memory_order_acq_rel) == owner)
        job->cancel.store(1, std::memory_order_release);
}

int __stdcall upgrade_progress_callback(uint32_t code, uint32_t phase, uint32_t percent, DSC_CONTEXT context)
{
    auto* unit = reinterpret_cast<_DSONEINFO*>(context);
    if (!unit) return 1;
    unit->progress_code.store(int32_t(code), std::memory_order_relaxed);
    unit->progress_phase.store(int32_t(phase), std::memory_order_relaxed);
    unit->progress_percent.store(int32_t(percent), std::memory_order_relaxed);
    return unit->abort.exchange(0, std::memory_order_acq_rel) ? 0 : 1;
}

// ---- dispatcher -------------------------------------------------------------------------

Tmarvanethread::Tmarvanethread() : TThread(), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

Tmarvanethread::~Tmarvanethread()
{
    Terminate();
    if (Suspended()) Resume();
    WaitFor();
    CloseHandle(wake_);
    // Jobs that no worker holds and nobody owns any more: released ones still waiting, and
    // released ones that are done. A job a worker may still hold is left alone.
    for (auto* list : {&waiting_, &active_}) {
        for (_CMDOBJ* job : *list) {
            const bool released = job->release_when_done.load(std::memory_order_acquire) != 0;
            if (released && (list == &waiting_ || job->is_done())) delete job;
        }
        list->clear();
    }
}

_CMDOBJ* Tmarvanethread::enqueue_job(_DSONEINFO* unit, uint32_t code, uint32_t argument, uint32_t selector,
                                     bool release_when_done, const std::string* text, const JobTie& tie)
{
    lock_.Enter();
    if (release_when_done) {
        for (_CMDOBJ* job : waiting_) {
            // A monitor's read is left to the monitors: their cancels would take this poster's
            // job along.
            if (job->unit == unit && job->code == code && job->argument == argument && job->selector == selector &&
                job->has_text == (text != nullptr) && (!text || job->text == *text) && job->tie.mark == tie.mark &&
                job->tie.skip_after_failure == tie.skip_after_failure &&
                job->release_when_done.load(std::memory_order_acquire) && !job->cancel.load() &&
                !job->monitor_owners.load(std::memory_order_acquire)) {
                lock_.Leave();
                return job;
            }
        }
    }
    auto* job = new _CMDOBJ;
    job->id = next_id_++;
    job->code = code;
    job->argument = argument;
    job->selector = selector;
    if (text) {
        job->has_text = true;
        job->text = *text;
    }
    job->unit = unit;
    job->tie = tie;
    job->release_when_done.store(release_when_done ? 1 : 0, std::memory_order_release);
    waiting_.push_back(job);
    lock_.Leave();
    SetEvent(wake_);
    return job;
}

uint32_t Tmarvanethread::enqueue_monitor_job(_DSONEINFO* unit, uint32_t code, uint32_t argument, uint32_t selector,
                                             uint8_t owner)
{
    auto same = [&](const _CMDOBJ* job) {
        return job->monitor_read && job->unit == unit && job->code == code && job->argument == argument &&
               job->selector == selector;
    };
    // A tick for a unit that does not answer cancels its reads first, but a read that has
    // started runs to its end all the same: skipping it would queue another copy at every
    // tick behind a read that may take a time-out. So a cancelled read is joined as well;
    // one that has not started is simply run after all.
    lock_.Enter();
    for (_CMDOBJ* job : waiting_) {
        // Nothing but the dispatcher, under this lock, looks at a waiting job's cancel.
        if (!same(job) || job->is_done()) continue;
        job->monitor_owners.fetch_or(owner, std::memory_order_acq_rel);
        job->cancel.store(0, std::memory_order_release);
        const uint32_t id = job->id;
        lock_.Leave();
        return id;
    }
    for (_CMDOBJ* job : active_) {
        if (!same(job) || job->is_done() || !job->unit->worker || !job->unit->worker->rejoin_monitor_job(job, owner))
            continue;
        const uint32_t id = job->id;
        lock_.Leave();
        return id;
    }
    auto* job = new _CMDOBJ;
    job->id = next_id_++;
    job->code = code;
    job->argument = argument;
    job->selector = selector;
    job->unit = unit;
    job->monitor_read = true;
    job->monitor_owners.store(owner, std::memory_order_release);
    job->release_when_done.store(1, std::memory_order_release);
    waiting_.push_back(job);
    const uint32_t id = job->id;
    lock_.Leave();
    SetEvent(wake_);
    return id;
}

void Tmarvanethread::cancel_monitor_jobs(_DSONEINFO* unit, uint8_t owner)
{
    lock_.Enter();
    for (_CMDOBJ* job : waiting_)
        if (job->unit == unit) drop_monitor_owner(job, owner);
    lock_.Leave();
}

size_t Tmarvanethread::waiting_length()
{
    lock_.Enter();
    const size_t n = waiting_.size();
    lock_.Leave();
    return n;
}

void Tmarvanethread::cancel_device_jobs(_DSONEINFO* unit)
{
    const DSINFO me = unit->get_identity();
    lock_.Enter();
    for (_CMDOBJ* job : waiting_) {
        if (survives_cancel(job->code)) continue;
        const DSINFO other = job->unit == unit ? me : job->unit->get_identity();
        if (other.contact_ip == me.contact_ip && std::memcmp(other.mac, me.mac, 6) == 0)
            job->cancel.store(1, std::memory_order_release);
    }
    lock_.Leave();
}

bool Tmarvanethread::lists_empty()
{
    lock_.Enter();
    const bool empty = waiting_.empty() && active_.empty();
    lock_.Leave();
    return empty;
}

void Tmarvanethread::Execute()
{
    // Cycles start every 10 ms while there is work, each handing over at most one job. The
    // pace is kept by due times, not by sleeping 10 ms after each walk, so a long batch
    // does not drift by the walks' own time. An idle dispatcher waits for the next post
    // and hands it over at once.
    const double cycle_ms = 10.0;
    double due = 0;
    while (!Terminated()) {
        if (!cycle()) {
            due = 0;
            WaitForSingleObject(wake_, DWORD(cycle_ms));
            continue;
        }
        const double now = clock_ms();
        due = due > 0 && now - due < cycle_ms ? due + cycle_ms : now + cycle_ms;
        if (due > now) Sleep(DWORD(due - now + 0.5));
    }
    finished_.store(1, std::memory_order_release);
}

bool Tmarvanethread::cycle()
{
    bool handed = false;
    auto done_and_released = [](_CMDOBJ* job) {
        return job->is_done() && job->release_when_done.load(std::memory_order_acquire);
    };
    lock_.Enter();
    if (!waiting_.empty()) {
        bool blocked = false;
        for (auto w = waiting_.begin(); w != waiting_.end() && !Terminated();) {
            _CMDOBJ* job = *w;
            if (done_and_released(job)) {
                delete job;
                w = waiting_.erase(w);
                continue;
            }
            const DSINFO mine = job->unit->get_identity();
            for (auto a = active_.begin(); a != active_.end() && !Terminated();) {
                _CMDOBJ* running = *a;
                if (done_and_released(running)) {
                    delete running;
                    a = active_.erase(a);
                    continue;
                }
                if (!running->is_done() && running->unit != job->unit) {
                    const DSINFO other = running->unit->get_identity();
                    if (other.contact_ip == mine.contact_ip && std::memcmp(other.mac, mine.mac, 6) != 0) {
                        blocked = true;
                        break;
                    }
                }
                ++a;
            }
            if (!blocked) {
                waiting_.erase(w);
                active_.push_back(job);
                job->unit->worker->push_job(job);
                handed_.fetch_add(1, std::memory_order_relaxed);
                handed = true;
                break;
            }
            ++w;
        }
    }
    for (auto a = active_.begin(); a != active_.end();) {
        if (done_and_released(*a)) {
            delete *a;
            a = active_.erase(a);
        } else {
            ++a;
        }
    }
    lock_.Leave();
    return handed;
}

// ---- worker -----------------------------------------------------------------------------

Tdsthread::Tdsthread(_DSONEINFO* unit, TDsList* list)
    : TThread(), unit_(unit), list_(list), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
}

void Tdsthread::set_restart_wait_ms(uint32_t ms) { g_restart_wait.store(ms ? ms : kRestartWaitMs); }
uint32_t Tdsthread::restart_wait_ms() { return g_restart_wait.load(); }

Tdsthread::~Tdsthread()
{
    Terminate();
    if (Suspended()) Resume();
    WaitFor();
    CloseHandle(wake_);
}

void Tdsthread::push_job(_CMDOBJ* job)
{
    queue_lock_.Enter();
    queue_.push_back(job);
    queue_lock_.Leave();
    SetEvent(wake_);
}

void Tdsthread::cancel_worker_jobs()
{
    unit_->abort.store(1, std::memory_order_release);
    queue_lock_.Enter();
    for (_CMDOBJ* job : queue_)
        if (!survives_cancel(job->code)) job->cancel.store(1, std::memory_order_release);
    queue_lock_.Leave();
}

void Tdsthread::cancel_worker_monitor_jobs(uint8_t owner)
{
    queue_lock_.Enter();
    for (_CMDOBJ* job : queue_) drop_monitor_owner(job, owner);
    queue_lock_.Leave();
}

bool Tdsthread::rejoin_monitor_job(_CMDOBJ* job, uint8_t owner)
{
    // The worker takes a job from its queue, and ends it, only under the queue lock: a job
    // not done here is still queued or running, and a cancel cleared now is what it sees.
    queue_lock_.Enter();
    const bool open = !job->is_done();
    if (open) {
        job->monitor_owners.fetch_or(owner, std::memory_order_acq_rel);
        job->cancel.store(0, std::memory_order_release);
    }
    queue_lock_.Leave();
    return open;
}

bool Tdsthread::queue_empty()
{
    queue_lock_.Enter();
    const bool empty = queue_.empty();
    queue_lock_.Leave();
    return empty;
}

void Tdsthread::Execute()
{
    while (!Terminated()) {
        if (waiting_restart_) {
            // The unit restarts: it gets no job before the not-before tick. Nothing is
            // locked meanwhile, so hand-overs and cancels go on.
            if (!reached(GetTickCount(), not_before_)) {
                Sleep(10);
                continue;
            }
            waiting_restart_ = false;
        }
        queue_lock_.Enter();
        if (queue_.empty()) {
            queue_lock_.Leave();
            // A hand-over wakes the worker; the time-out only bounds how late an idle
            // worker sees that it is to end. (A wait is a call to the platform's server
            // where a sleep is not: hundreds of idle workers must not poll that way.)
            WaitForSingleObject(wake_, kIdleWaitMs);
            continue;
        }
        _CMDOBJ* job = queue_.front();
        if (job->cancel.load(std::memory_order_acquire) || skipped_after_failure(job)) {
            job->result.store(DSC_ERR_CANCELLED, std::memory_order_relaxed);
            job->done.store(1, std::memory_order_release);
        } else {
            queue_lock_.Leave();
            const JobOutcome outcome = job_executor()(this, job);
            queue_lock_.Enter();
            if ((job->code == CMD_SaveAndRestart || job->code == CMD_Upgrade) && outcome.result == DSC_OK) {
                waiting_restart_ = true;
                not_before_ = GetTickCount() + restart_wait_ms();
            }
            // Marked before done: the poster that sees the failure finds the mark set.
            if (job->tie.mark && job_failed(outcome.result))
                job->tie.mark->failed.store(1, std::memory_order_release);
            finish_job(job, outcome);
        }
        queue_.pop_front();
        queue_lock_.Leave();
    }
    finished_.store(1, std::memory_order_release);
}

void Tdsthread::finish_job(_CMDOBJ* job, const JobOutcome& outcome)
{
    _DSONEINFO* u = unit_;
    const int32_t result = outcome.result;
    job->result.store(result, std::memory_order_relaxed);
    u->last_result.store(result, std::memory_order_relaxed);
    EngineReports& reports = engine_reports();
    if (result != DSC_OK && g_diagnostic.load() && reports.message) reports.message(1002, u, job->code, result);
    // Only an exchange that the unit answered, or that failed on the network, says whether
    // it is there. Any other job leaves the online flag and the reported states alone: a new
    // record is offline until its first exchange while its monitoring starts as alive, and
    // its Attach and callback jobs, which send nothing, often end just after that start.
    const bool tells_online =
        outcome.talked && (result == DSC_OK || result == DSC_ERR_TIMEOUT || result == DSC_ERR_SOCKET);
    if (tells_online) u->online.store(result == DSC_OK ? 1 : 0, std::memory_order_release);
    const uint8_t online = u->online.load(std::memory_order_acquire);
    // The states change under the record lock; the reports go out after it is left.
    int changed_ports[DS_PORTS];
    int changed_port_count = 0;
    bool unit_changed = false;
    u->lock.Enter();
    if (tells_online && u->mon.port_monitoring_on) {
        for (int i = 0; i < u->port_count && i < DS_PORTS; ++i) {
            if (u->mon.last_port_alive[i] != online) changed_ports[changed_port_count++] = i;
            u->mon.last_port_alive[i] = online;
        }
    }
    if (tells_online && u->mon.monitoring_on && u->mon.last_alive != online) {
        unit_changed = true;
        u->mon.last_alive = online;
    }
    u->lock.Leave();
    if (reports.alive_change) {
        for (int i = 0; i < changed_port_count; ++i) reports.alive_change(u, 1, 5, changed_ports[i]);
        if (unit_changed) reports.alive_change(u, 0, 3, 0);
    }
    job->done.store(1, std::memory_order_release);
}
