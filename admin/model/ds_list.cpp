/*
 * Keeps the master table of unit records, each with its own worker thread, plus the index lists
 * behind the Configuration, monitor, port monitor and log views and the IP Address Report list.
 * AddOrUpdateDevice matches a reported unit by identity and either refreshes its record or creates
 * one, posting attach jobs through the dispatcher thread, which hands jobs on to each record's
 * worker. The table is read under table_lock_, while add_lock_ makes each find-or-create one step.
 * Shutdown drains and ends the dispatcher and then the workers, and DetachAll frees only the
 * records whose worker Shutdown has deleted.
 */
#include "ds_list.h"

#include "model_table.h"
#include "search.h"

#include <shared_helpers.h>

#include <winsock2.h>

#include <algorithm>
#include <cstring>

TDsList* ds_list = nullptr;

namespace {
// True when all six bytes of the MAC are zero.
bool zero_mac(const uint8_t* mac)
{
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}
}  // namespace

// The dispatcher thread is started here, so jobs can be posted from the first add on.
TDsList::TDsList(int max_records) : max_records_(std::min(max_records, int(kMaxRecords)))
{
    dispatcher_ = new Tmarvanethread;
    dispatcher_->Resume();
}

// Searches end first because their threads call back into this list. The records are left to
// DetachAll.
TDsList::~TDsList()
{
    EndAllSearches();
    ClearPortMonitorRows();
    for (_SVRPORTLIST* row : com_rows) delete row;
    ClearIpReports();
}

// ---- records ----------------------------------------------------------------------------

int TDsList::RecordCount()
{
    table_lock_.Enter();
    const int n = int(master_table_.size());
    table_lock_.Leave();
    return n;
}

_DSONEINFO* TDsList::Record(int index)
{
    table_lock_.Enter();
    // Null for an out-of-range index, such as the -1 that GetDeviceIndex returns. The pointer is
    // used after the lock is released; records stay in the table until DetachAll swaps it out.
    _DSONEINFO* r = index >= 0 && size_t(index) < master_table_.size() ? master_table_[size_t(index)] : nullptr;
    table_lock_.Leave();
    return r;
}

bool TDsList::AddOrUpdateDevice(const DSINFO& info, int& index)
{
    // add_lock_ makes the whole find-or-create one step, so two reports of the same unit cannot
    // both create a record. table_lock_ is held only briefly inside.
    add_lock_.Enter();
    const bool created = AddOrUpdateLocked(info, index);
    add_lock_.Leave();
    return created;
}

// Returns true only when a record was created. `index` gets the record's master index, or -1 when
// the table is full. The scan works on a copy of the table, so posting jobs never happens under
// table_lock_.
bool TDsList::AddOrUpdateLocked(const DSINFO& info, int& index)
{
    DSINFO given = info;
    table_lock_.Enter();
    const std::vector<_DSONEINFO*> records = master_table_;
    table_lock_.Leave();
    for (size_t i = 0; i < records.size(); ++i) {
        _DSONEINFO* r = records[i];
        DSINFO mine = r->get_identity();
        if (!is_same_device(mine, given)) continue;
        index = int(i);
        // Same address: only the identity is refreshed, and no job is posted.
        if (mine.contact_ip == given.contact_ip) {
            r->set_identity(given);
        } else {
            // The unit has moved to another address: a new slot for the new address.
            PostRecordCommand(r, CMD_Detach, 0, 0, true);
            // The old slot is detached before the identity changes. The attach then carries the
            // new address as its argument, where a new record attaches with 0.
            r->set_identity(given);
            PostRecordCommand(r, CMD_Attach, given.contact_ip, 0, true);
            PostRecordCommand(r, CMD_LibSetProc, 0, 0, true);
        }
        return false;
    }
    // Full table: false with index -1, the same return as an update. Callers tell the two apart by
    // the index, and AddMonitorDevice and the others add nothing.
    if (int(records.size()) >= max_records_) {
        index = -1;
        return false;
    }
    auto* r = new _DSONEINFO;
    r->identity = given;
    // APID and HWID are held in network byte order and are converted before the model table
    // lookups.
    const uint32_t apid = ntohl(given.APID);
    const uint16_t hwid = ntohs(given.HWID);
    r->port_count = int32_t(get_model_port_count(apid, hwid));
    r->upgrade_timeout = int32_t(get_model_upgrade_timeout(apid, hwid));
    r->file_upgrade_timeout = int32_t(get_model_file_upgrade_timeout(apid, hwid));
    // A record created with an all-zero MAC is flagged as having a stale identity.
    if (zero_mac(given.mac)) r->set(DSF_IDENTITY_STALE);
    // The worker is started before the record is published in the table, so the attach jobs below
    // find a running worker.
    r->worker = new Tdsthread(r, this);
    r->worker->Resume();
    table_lock_.Enter();
    master_table_.push_back(r);
    // Records are only appended here, so a master index stays valid until DetachAll empties the
    // table.
    index = int(master_table_.size()) - 1;
    table_lock_.Leave();
    PostRecordCommand(r, CMD_Attach, 0, 0, true);
    PostRecordCommand(r, CMD_LibSetProc, 0, 0, true);
    return true;
}

_DSONEINFO* TDsList::GetDevice(int position) { return Record(GetDeviceIndex(position)); }

int TDsList::GetDeviceIndex(int position)
{
    // Maps a Configuration view position through device_list to a master index. GetDevice then
    // turns -1 into null through Record.
    return position >= 0 && size_t(position) < device_list.size() ? device_list[size_t(position)] : -1;
}

_DSONEINFO* TDsList::GetMonitorDevice(int position)
{
    // Entries set to -1 by MarkMonitorEntryDeleted give null through Record.
    return position >= 0 && size_t(position) < monitor_list.size() ? Record(monitor_list[size_t(position)]) : nullptr;
}

_DSONEINFO* TDsList::GetPortMonitorDevice(int position)
{
    return position >= 0 && size_t(position) < port_monitor_list.size()
               ? Record(port_monitor_list[size_t(position)])
               : nullptr;
}

void TDsList::ClearPortMonitorRows()
{
    for (_SVRPORTLIST* row : port_monitor_rows) delete row;
    port_monitor_rows.clear();
}

void TDsList::StartMonitoring(_DSONEINFO* r)
{
    const DWORD now = GetTickCount();
    r->lock.Enter();
    // Written under the record's lock, like every change to `mon` in this file. The three poll
    // times start at the same tick count, in milliseconds.
    r->mon.monitoring_on = 1;
    r->mon.last_alive = 1;
    r->mon.last_monitor_poll = r->mon.previous_monitor_poll = r->mon.monitor_start = now;
    r->lock.Leave();
}

void TDsList::StartPortMonitoring(_DSONEINFO* r)
{
    const DWORD now = GetTickCount();
    r->lock.Enter();
    DsMonitorAreas& m = r->mon;
    m.port_monitoring_on = 1;
    // All DS_PORTS slots are reset, whatever the model's port count.
    for (int i = 0; i < DS_PORTS; ++i) {
        m.last_port_alive[i] = 1;
        m.sample_count[i] = 0;
    }
    m.last_sample = m.previous_sample = m.port_monitor_start = now;
    std::memset(m.data_count, 0, sizeof m.data_count);
    std::memset(m.previous_data_count, 0, sizeof m.previous_data_count);
    std::memset(m.baseline_data_count, 0, sizeof m.baseline_data_count);
    std::memset(m.average_tx, 0, sizeof m.average_tx);
    std::memset(m.average_rx, 0, sizeof m.average_rx);
    std::memset(m.interval_tx, 0, sizeof m.interval_tx);
    std::memset(m.interval_rx, 0, sizeof m.interval_rx);
    std::memset(m.tx_since_start, 0, sizeof m.tx_since_start);
    std::memset(m.rx_since_start, 0, sizeof m.rx_since_start);
    r->lock.Leave();
}

bool TDsList::IsMonitored(const DSINFO& info)
{
    // Matched by contact address, not by identity. Entries set to -1 are skipped because Record
    // returns null for them.
    for (int32_t index : monitor_list)
        if (_DSONEINFO* r = Record(index); r && r->ip() == info.contact_ip) return true;
    return false;
}

bool TDsList::IsPortMonitored(const DSINFO& info)
{
    for (int32_t index : port_monitor_list)
        if (_DSONEINFO* r = Record(index); r && r->ip() == info.contact_ip) return true;
    return false;
}

void TDsList::AddMonitorDevice(const DSINFO& info)
{
    int index = -1;
    AddOrUpdateDevice(info, index);
    // A full table leaves index -1, and then nothing is added.
    if (index >= 0) monitor_list.push_back(index);
}

void TDsList::AddPortMonitorDevice(const DSINFO& info)
{
    int index = -1;
    AddOrUpdateDevice(info, index);
    if (index < 0) return;
    port_monitor_list.push_back(index);
    AddPortMonitorRows(info, index);
}

void TDsList::AddPortMonitorRows(const DSINFO& info, int index)
{
    // One row per port of the model. Example: a second port-monitored unit with 4 ports adds 4
    // rows, each carrying 2 (the list size after the push) and ports 0 to 3.
    const uint32_t ports = get_model_port_count(ntohl(info.APID), ntohs(info.HWID));
    for (uint32_t p = 0; p < ports; ++p)
        port_monitor_rows.push_back(new _SVRPORTLIST{int32_t(port_monitor_list.size()), index, int32_t(p), 0, 1});
}

void TDsList::SetLogDevice(const DSINFO& info)
{
    // Only one log device at a time: the previous one's buffer is released first.
    ReleaseLogDevice();
    int index = -1;
    AddOrUpdateDevice(info, index);
    if (index < 0) return;
    log_device_list.push_back(index);
    _DSONEINFO* r = Record(index);
    // A zero-filled buffer. The shared pointer lets a reader that already holds it keep it after
    // ReleaseLogDevice.
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[EVENT_BUFFER_SIZE]());
    r->lock.Enter();
    r->event_buffer = std::move(buffer);
    r->event_count = 0;
    r->lock.Leave();
}

void TDsList::ReleaseLogDevice()
{
    for (int32_t index : log_device_list) {
        if (_DSONEINFO* r = Record(index)) {
            // A RecvLog job that still runs keeps the buffer until it ends.
            r->lock.Enter();
            // reset drops only the record's reference to the buffer.
            r->event_buffer.reset();
            r->event_count = 0;
            r->lock.Leave();
        }
    }
    log_device_list.clear();
}

// ---- IP Address Report list ----------------------------------------------------------

namespace {
void now_date_time(double& date, double& time)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // 100 ns steps since 1601; the date-time value counts days since 30 December 1899.
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 864000000000 is the number of 100 ns steps in a day, and 109205 is the day count between the
    // two origins. Example: ticks equal to 109205.5 days give days 0.5, so date is 0 and time is
    // 0.5 (noon).
    const double days = double(ticks) / 864000000000.0 - 109205.0;
    date = double(static_cast<long long>(days));
    time = days - date;
}
}  // namespace

bool TDsList::MergeIpReport(const IPLREPORT& report, int& position)
{
    double date = 0, time = 0;
    now_date_time(date, time);
    for (size_t i = 0; i < ip_reports.size(); ++i) {
        _IPLINFO* e = ip_reports[i];
        // An entry matches on apid, hwid and MAC. A match takes the new report, moves its last
        // time to previous and returns false. `position` is set in both cases.
        if (e->report.apid != report.apid || e->report.hwid != report.hwid ||
            std::memcmp(e->report.mac, report.mac, 6) != 0)
            continue;
        ++e->count;
        e->report = report;
        e->previous_date = e->last_date;
        e->previous_time = e->last_time;
        e->last_date = date;
        e->last_time = time;
        position = int(i);
        return false;
    }
    // A new entry starts with its previous and last times both at now and count 0, so count is the
    // number of repeats after the first report.
    ip_reports.push_back(new _IPLINFO{report, date, time, date, time, 0});
    position = int(ip_reports.size()) - 1;
    return true;
}

_IPLINFO* TDsList::GetIpReport(int position)
{
    return position >= 0 && size_t(position) < ip_reports.size() ? ip_reports[size_t(position)] : nullptr;
}

void TDsList::ClearIpReports()
{
    for (_IPLINFO* e : ip_reports) delete e;
    ip_reports.clear();
}

// ---- jobs -------------------------------------------------------------------------------

_CMDOBJ* TDsList::PostRecordCommand(_DSONEINFO* record, uint32_t code, uint32_t argument, uint32_t selector,
                                    bool release_when_done, const std::string* text, const JobTie& tie)
{
    // Nothing is queued, and null is returned, for a null record (such as an out-of-range index
    // through PostCommand) or after Shutdown has deleted the dispatcher.
    if (!record || !dispatcher_) return nullptr;
    return dispatcher_->enqueue_job(record, code, argument, selector, release_when_done, text, tie);
}

_CMDOBJ* TDsList::PostCommand(int index, uint32_t code, uint32_t argument, uint32_t selector, bool release_when_done,
                              const std::string* text, const JobTie& tie)
{
    return PostRecordCommand(Record(index), code, argument, selector, release_when_done, text, tie);
}

// Pushes straight onto the unit's worker, so that worker must still exist, as it does before
// Shutdown.
void TDsList::HandOverJob(_CMDOBJ* job) { job->unit->worker->push_job(job); }

void TDsList::CancelDeviceJobs(_DSONEINFO* record)
{
    if (!record) return;
    // Pending jobs are cancelled in both places: those still at the dispatcher and those already
    // handed to the worker.
    if (dispatcher_) dispatcher_->cancel_device_jobs(record);
    if (record->worker) record->worker->cancel_worker_jobs();
}

// ---- monitor polling -------------------------------------------------------------------

int64_t TDsList::PostMonitorCommand(_DSONEINFO* record, uint32_t code, uint32_t argument, uint8_t owner)
{
    // -1 when nothing was queued.
    if (!record || !dispatcher_) return -1;
    return dispatcher_->enqueue_monitor_job(record, code, argument, 0, owner);
}

void TDsList::CancelMonitorJobs(_DSONEINFO* record, uint8_t owner)
{
    if (!record) return;
    // Only the given owner's monitor jobs are cancelled, so monitor and port monitor polling of
    // one unit stop independently.
    if (dispatcher_) dispatcher_->cancel_monitor_jobs(record, owner);
    if (record->worker) record->worker->cancel_worker_monitor_jobs(owner);
}

void TDsList::MarkMonitorEntryDeleted(int position)
{
    if (position < 0 || size_t(position) >= monitor_list.size()) return;
    if (_DSONEINFO* r = Record(monitor_list[size_t(position)])) {
        r->lock.Enter();
        r->mon.monitoring_on = 0;
        r->lock.Leave();
        CancelMonitorJobs(r, JOB_OWNER_MONITOR);
    }
    // Marked -1 instead of erased, so later positions stay valid until PurgeMonitorList.
    monitor_list[size_t(position)] = -1;
}

void TDsList::PurgeMonitorList()
{
    monitor_list.erase(std::remove(monitor_list.begin(), monitor_list.end(), -1), monitor_list.end());
}

void TDsList::MarkPortMonitorRowDeleted(int row)
{
    if (row < 0 || size_t(row) >= port_monitor_rows.size()) return;
    _SVRPORTLIST* r = port_monitor_rows[size_t(row)];
    // Removing one row stops port monitoring for the whole unit and sets every port_monitor_list
    // entry of that unit to -1. PurgePortMonitorRows then deletes all of that unit's rows.
    r->removed = 1;
    if (_DSONEINFO* unit = Record(r->unit)) {
        CancelMonitorJobs(unit, JOB_OWNER_PORT_MONITOR);
        unit->lock.Enter();
        unit->mon.port_monitoring_on = 0;
        unit->lock.Leave();
    }
    for (int32_t& index : port_monitor_list)
        if (index == r->unit) index = -1;
}

void TDsList::PurgePortMonitorRows()
{
    // A row is kept only while its unit still appears in port_monitor_list. Dropped rows are
    // deleted here.
    auto kept = [this](const _SVRPORTLIST* row) {
        return std::find(port_monitor_list.begin(), port_monitor_list.end(), row->unit) != port_monitor_list.end();
    };
    std::vector<_SVRPORTLIST*> rows;
    for (_SVRPORTLIST* row : port_monitor_rows) {
        if (kept(row))
            rows.push_back(row);
        else
            delete row;
    }
    port_monitor_rows.swap(rows);
    port_monitor_list.erase(std::remove(port_monitor_list.begin(), port_monitor_list.end(), -1),
                            port_monitor_list.end());
}

// ---- shut-down --------------------------------------------------------------------------

void TDsList::Shutdown()
{
    // Search threads call back into this list: let them end first.
    EndAllSearches();
    table_lock_.Enter();
    // Works on a copy, so the table lock is not held while waiting.
    const std::vector<_DSONEINFO*> records = master_table_;
    table_lock_.Leave();

    if (dispatcher_) {
        const DWORD start = GetTickCount();
        for (;;) {
            // The dispatcher is terminated only once its lists are empty; until then each pass
            // cancels the workers' jobs. After 5 s it is terminated anyway, given 100 ms, and
            // deleted.
            if (dispatcher_->lists_empty()) {
                dispatcher_->Terminate();
                if (dispatcher_->finished()) break;
            } else {
                for (_DSONEINFO* r : records)
                    if (r->worker) r->worker->cancel_worker_jobs();
            }
            Sleep(10);
            if (GetTickCount() - start > 5000) {
                dispatcher_->Terminate();
                Sleep(100);
                break;
            }
        }
        delete dispatcher_;
        dispatcher_ = nullptr;
    }

    // A worker is terminated once its queue is empty, then deleted and set to null once it has
    // finished. The loop ends when no worker is left or after 5 s, and unfinished workers stay on
    // their records.
    const DWORD start = GetTickCount();
    for (;;) {
        bool any = false;
        for (_DSONEINFO* r : records) {
            if (!r->worker) continue;
            any = true;
            if (r->worker->queue_empty()) r->worker->Terminate();
            if (r->worker->finished()) {
                delete r->worker;
                r->worker = nullptr;
            }
        }
        if (!any) break;
        Sleep(10);
        if (GetTickCount() - start > 5000) break;
    }
}

void TDsList::DetachAll()
{
    table_lock_.Enter();
    std::vector<_DSONEINFO*> records;
    // The swap empties the table, so Record returns null for every index afterwards.
    records.swap(master_table_);
    table_lock_.Leave();
    for (_DSONEINFO* r : records) {
        // A worker that is still running after the caps keeps its record (and slot).
        if (r->worker) continue;
        // Only an attached record has its slot detached before it is deleted.
        if (r->has(DSF_ATTACHED)) dsc_Detach(r->slot);
        delete r;
    }
}
