/*
 * Runs one job against its unit through the client library: execute_job first gets the unit's
 * session ready, then looks the job code up in a shared table and calls its handler with a
 * JobContext. Getting ready means clearing the abort and progress atomics, attaching when the unit
 * is not attached (and the job is not its own Attach) or the last attach failed, or else
 * re-reading a stale identity. The table starts with the housekeeping and session handlers here
 * plus those that add_read_jobs and add_session_jobs put in, and register_job_handler may add or
 * replace entries while workers run. The helpers above the table are shared with other handlers.
 */
#include "executor.h"

#include "ds_list.h"
#include "executor_jobs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

const uint32_t baud_table[21] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,  4800,
                                 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 0};

// Linear search up to the 0 sentinel; a rate not in the table gives 18, the index of 460800.
int baud_index(uint32_t rate)
{
    for (int i = 0; baud_table[i] != 0; ++i)
        if (baud_table[i] == rate) return i;
    return 18;
}

// Argument 0 samples ports 0..port_count-1, any other argument only index argument-1 (argument 3
// gives index 2); with port_count 0 and argument 0 the loop does not run. Rates are counts per
// second, as the spans are in ms.
void update_throughput(_DSONEINFO& r, uint32_t port_argument, uint32_t now)
{
    DsMonitorAreas& m = r.mon;
    m.previous_sample = m.last_sample;
    m.last_sample = now;
    int first = 0, last = r.port_count - 1;
    if (port_argument != 0) first = last = int(port_argument) - 1;
    for (int i = std::max(first, 0); i <= last && i < DS_PORTS; ++i) {
        const uint32_t tx = m.data_count[i].counter[2], rx = m.data_count[i].counter[3];
        SERIALCOUNT& base = m.baseline_data_count[i];
        SERIALCOUNT& prev = m.previous_data_count[i];
        // The first sample of a port sets the baseline and the previous counts to the current
        // ones, so both since-start and interval counts begin at 0.
        if (m.sample_count[i] == 0) base = prev = m.data_count[i];
        // A counter below its baseline was reset; lowering the baseline keeps the unsigned
        // difference from wrapping.
        if (tx < base.counter[2]) base.counter[2] = tx;
        if (rx < base.counter[3]) base.counter[3] = rx;
        m.tx_since_start[i] = tx - base.counter[2];
        m.rx_since_start[i] = rx - base.counter[3];
        // A sample at the monitoring start tick would divide by a zero span.
        if (m.last_sample == m.port_monitor_start) {
            m.average_tx[i] = m.average_rx[i] = 0;
        } else {
            const double span = double(m.last_sample - m.port_monitor_start);
            m.average_tx[i] = float(double(m.tx_since_start[i]) * 1000.0 / span);
            m.average_rx[i] = float(double(m.rx_since_start[i]) * 1000.0 / span);
        }
        if (m.last_sample == m.previous_sample) {
            m.interval_tx[i] = m.interval_rx[i] = 0;
        } else {
            const double span = double(m.last_sample - m.previous_sample);
            // A counter below the previous sample was reset: it counts from zero again.
            const uint32_t dtx = tx >= prev.counter[2] ? tx - prev.counter[2] : tx;
            const uint32_t drx = rx >= prev.counter[3] ? rx - prev.counter[3] : rx;
            // Example: previous 1000, now 1600, span 200 ms gives 600 * 1000 / 200 = 3000 per
            // second.
            m.interval_tx[i] = float(double(dtx) * 1000.0 / span);
            m.interval_rx[i] = float(double(drx) * 1000.0 / span);
        }
        prev = m.data_count[i];
        ++m.sample_count[i];
    }
}

bool job_unit_capable(const _DSONEINFO& r) { return (r.cfg.firmware.capability & CAP_EXTENDED) != 0; }

// Argument 0 means all ports and gives entry 0; 1..16 give entry argument-1. Above 16, or 0 when a
// port is needed, returns false and leaves port and entry untouched.
bool job_port(const _CMDOBJ& job, int& port, int& entry, bool needs_port)
{
    if (job.argument > DS_PORTS || (needs_port && job.argument == 0)) return false;
    port = int(job.argument);
    entry = port == 0 ? 0 : port - 1;
    return true;
}

// Keeps at most 15 characters, always terminated; the protected bit of the cached firmware flags
// follows whether the password is empty.
void store_record_password(_DSONEINFO& r, const char* text)
{
    std::memset(r.password, 0, sizeof r.password);
    std::strncpy(r.password, text, sizeof r.password - 1);
    if (r.password[0])
        r.cfg.firmware.flags |= KERNEL_PROTECTED;
    else
        r.cfg.firmware.flags &= uint16_t(~KERNEL_PROTECTED);
}

namespace {

// ---- housekeeping ----


int32_t do_attach_job(JobContext& c)
{
    _DSONEINFO& r = c.record;
    // Already attached: no library call, and neither the identity nor the password is changed.
    if (r.has(DSF_ATTACHED)) return DSC_OK;
    DSINFO identity = r.get_identity();
    // A nonzero argument is a new IP address, written to both the reported and the contact IP
    // before attaching.
    if (c.job.argument != 0) {
        identity.reported_ip = c.job.argument;
        identity.contact_ip = c.job.argument;
        r.set_identity(identity);
    }
    if (c.job.has_text) {
        store_record_password(r, c.job.text.c_str());
        if (r.password[0]) r.set(DSF_UNLOCKED);
    }
    // The slot goes in and comes back; the record keeps it only on success.
    int slot = r.slot;
    const int result = dsc_Attach(&identity, &slot);
    if (result == DSC_OK) {
        r.slot = slot;
        r.clear(DSF_ATTACH_FAILED);
        r.set(DSF_ATTACHED);
    } else {
        r.set(DSF_ATTACH_FAILED);
        r.clear(DSF_ATTACHED);
    }
    return result;
}

int32_t do_detach_job(JobContext& c)
{
    // The detach result is not looked at; the flags are cleared and the job always succeeds.
    dsc_Detach(c.record.slot);
    c.record.clear(DSF_ATTACHED | DSF_ATTACH_FAILED);
    return DSC_OK;
}

int32_t do_set_callback_job(JobContext& c)
{
    // The context is the record itself, so the callback writes its progress atomics and reads its
    // abort flag.
    return dsc_LibSetProc(c.record.slot, &upgrade_progress_callback, reinterpret_cast<DSC_CONTEXT>(&c.record));
}

int32_t do_start_monitor_job(JobContext& c)
{
    TDsList::StartMonitoring(&c.record);
    return DSC_OK;
}

int32_t do_stop_monitor_job(JobContext& c)
{
    // Under the record lock, as finish_job reads this flag under it.
    c.record.lock.Enter();
    c.record.mon.monitoring_on = 0;
    c.record.lock.Leave();
    return DSC_OK;
}

int32_t do_start_port_monitor_job(JobContext& c)
{
    TDsList::StartPortMonitoring(&c.record);
    return DSC_OK;
}

int32_t do_stop_port_monitor_job(JobContext& c)
{
    c.record.lock.Enter();
    c.record.mon.port_monitoring_on = 0;
    c.record.lock.Leave();
    return DSC_OK;
}

// ---- session ----

int32_t do_login_job(JobContext& c)
{
    _DSONEINFO& r = c.record;
    // No exchange, so talked is false and the online flag stays as it is.
    if (r.has(DSF_LOGGED_IN)) {
        c.talked = false;
        return DSC_OK;
    }
    char stored[sizeof r.password];
    std::memcpy(stored, r.password, sizeof stored);
    stored[sizeof stored - 1] = 0;
    const char* password = c.job.has_text ? c.job.text.c_str() : stored;
    const int result = dsc_Login(r.slot, password);
    // The job's password is stored only after a successful login, and the protected bit is read
    // after that store.
    const bool is_protected = [&] {
        if (result == DSC_OK && c.job.has_text) store_record_password(r, c.job.text.c_str());
        return (r.cfg.firmware.flags & KERNEL_PROTECTED) != 0;
    }();
    if (result == DSC_OK) {
        r.clear(DSF_LOGIN_FAILED);
        r.set(DSF_LOGGED_IN);
        if (is_protected) r.set(DSF_UNLOCKED);
    } else {
        r.set(DSF_LOGIN_FAILED);
        r.clear(DSF_LOGGED_IN);
        if (is_protected) r.clear(DSF_UNLOCKED);
    }
    return result;
}

int32_t do_logout_job(JobContext& c)
{
    const int result = dsc_Logout(c.record.slot);
    // Cleared whatever the library returns.
    c.record.clear(DSF_LOGIN_FAILED | DSF_LOGGED_IN);
    return result;
}

struct Table {
    std::mutex mutex;
    JobEntries entries;
    Table()
    {
        // The second value is the entry's talks flag, handed to the JobContext.
        entries = {
            {CMD_Attach, {&do_attach_job, false}},
            {CMD_Detach, {&do_detach_job, false}},
            {CMD_LibSetProc, {&do_set_callback_job, false}},
            {CMD_StartMonitor, {&do_start_monitor_job, false}},
            {CMD_StopMonitor, {&do_stop_monitor_job, false}},
            {CMD_StartPortMonitor, {&do_start_port_monitor_job, false}},
            {CMD_StopPortMonitor, {&do_stop_port_monitor_job, false}},
            {CMD_Login, {&do_login_job, true}},
            {CMD_Logout, {&do_logout_job, true}},
        };
        add_read_jobs(entries);
        add_session_jobs(entries);
    }
};

Table& table()
{
    static Table t;
    return t;
}

bool find_entry(uint32_t code, JobEntry& out)
{
    Table& t = table();
    // Held because register_job_handler can change the map meanwhile; the entry is copied out so
    // the handler runs without the lock.
    std::lock_guard<std::mutex> hold(t.mutex);
    auto it = t.entries.find(code);
    if (it == t.entries.end()) return false;
    out = it->second;
    return true;
}

}  // namespace

void register_job_handler(uint32_t code, JobHandler handler, bool talks)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    // Replaces any entry already there for the code.
    t.entries[code] = JobEntry{handler, talks};
}

bool has_job_handler(uint32_t code)
{
    JobEntry e{};
    return find_entry(code, e);
}

JobOutcome execute_job(Tdsthread* worker, _CMDOBJ* job)
{
    _DSONEINFO& r = *job->unit;
    // Cleared before each job, so an abort left from an earlier cancel does not stop this one's
    // progress callback.
    r.abort.store(0, std::memory_order_release);
    r.progress_code.store(0, std::memory_order_relaxed);
    r.progress_phase.store(0, std::memory_order_relaxed);
    r.progress_percent.store(0, std::memory_order_relaxed);

    bool prepared = false;  // an attach or an identity refresh has just succeeded
    bool talked = false;
    if (r.has(DSF_ATTACH_FAILED) || (!r.has(DSF_ATTACHED) && job->code != CMD_Attach)) {
        DSINFO identity = r.get_identity();
        int slot = r.slot;
        if (dsc_Attach(&identity, &slot) != DSC_OK) {
            r.set(DSF_ATTACH_FAILED);
            r.clear(DSF_ATTACHED);
            // Not counted as talked: a failed attach leaves the online flag alone.
            return {DSC_ERR_FAIL, false};
        }
        r.slot = slot;
        r.clear(DSF_ATTACH_FAILED);
        r.set(DSF_ATTACHED);
        // A unit attached here (after a batch cancelled its own Attach and callback jobs)
        // still shows progress and can be aborted.
        dsc_LibSetProc(slot, &upgrade_progress_callback, reinterpret_cast<DSC_CONTEXT>(&r));
        prepared = true;
    } else if (r.has(DSF_ATTACHED) && r.has(DSF_IDENTITY_STALE) && (job->code & 0x800) == 0) {
        // Read into a local record; the record lock is taken only to copy it in.
        DSINFO identity = r.get_identity();
        // Reached only when attached and marked stale, for codes without bit 0x800; a failed read
        // ends the job with its result, counted as talked.
        const int result = dsc_GetDSINFO(r.slot, &identity);
        if (result != DSC_OK) return {result, true};
        r.set_identity(identity);
        r.clear(DSF_IDENTITY_STALE);
        prepared = true;
        talked = true;
    }

    JobEntry entry{};
    // An unknown code succeeds only when the attach or refresh just done did.
    if (!find_entry(job->code, entry)) return {prepared ? DSC_OK : DSC_ERR_FAIL, talked};
    TDsList* list = worker ? worker->list() : nullptr;
    static _DSONEINFO empty_template;
    // Without a worker or list the handler gets a static empty record as its template.
    JobContext ctx{worker, *job, r, list ? list->job_template : empty_template, entry.talks};
    const int32_t result = entry.handler(ctx);
    return {result, talked || ctx.talked};
}
