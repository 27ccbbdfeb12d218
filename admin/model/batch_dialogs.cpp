/*
 * Two modal dialogs run batches of engine jobs for listed units and report on them. Tm_load_stat
 * collects jobs per unit group through add_device_group, then add_job. Once shown, it drives them
 * on a 50 ms timer, either posting all of them at once (nonzero mode) or one per group at a time,
 * and ends with result_ as its modal result. Tm_status_form is handed jobs that are already
 * posted, up to four per row, and every 200 ms shows each row's progress or outcome. Both dialogs
 * release the job references they hold and cancel their units' outstanding jobs when they end.
 */
#include "batch_dialogs.h"

#include "model_table.h"

#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

#include <cstdio>

namespace {
// A job the engine did not take (unknown unit, engine shut down) ends at once with this.
constexpr int32_t kNotPosted = DSC_ERR_BADARG;

// A null job is one the engine refused, so it counts as finished and its result is kNotPosted.
bool job_finished(const _CMDOBJ* job) { return !job || job->is_done(); }
int32_t result_of(const _CMDOBJ* job) { return job ? job->result.load(std::memory_order_relaxed) : kNotPosted; }

// Forwards the message id and unit to the engine's report callback only when one is registered;
// otherwise the message is dropped.
void post_message(int id, _DSONEINFO* unit)
{
    if (engine_reports().message) engine_reports().message(id, unit, 0, 0);
}
}  // namespace

// ---- "Processing" -----------------------------------------------------------------------

Tm_load_stat::Tm_load_stat(TComponent* owner, TDsList* list, int mode) : TForm(owner), list_(list), mode_(mode)
{
    Name = "m_load_stat";
    SetCaption("Processing");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(300, 110);
    m_wait = new TLabel(this);
    m_wait->Name = "m_wait";
    m_wait->SetCaption("Please wait ...");
    m_wait->SetBounds(12, 10, 276, 16);
    m_wait->SetParent(this);
    m_step = new TLabel(this);
    m_step->Name = "m_step";
    m_step->SetBounds(12, 32, 276, 16);
    m_step->SetParent(this);
    m_load_step = new TProgressBar(this);
    m_load_step->Name = "m_load_step";
    m_load_step->SetRange(0, 100);
    m_load_step->SetBounds(12, 54, 276, 18);
    m_load_step->SetParent(this);
    m_cancel = new TButton(this);
    m_cancel->Name = "m_cancel";
    m_cancel->SetCaption("Cancel");
    // Hidden at first; pressing it closes the form, and OnCloseQuery then aborts the batch because
    // over_ is still false.
    m_cancel->ModalResult = BATCH_ABORTED;
    m_cancel->SetVisible(false);
    m_cancel->SetBounds(112, 78, 75, 26);
    m_cancel->SetParent(this);
    m_load_timer = new TTimer(this);
    m_load_timer->Name = "m_load_timer";
    m_load_timer->SetEnabled(false);
    m_load_timer->SetInterval(50);
    // over_ is set before SetModalResult so that the close query this triggers does not call Abort
    // and overwrite result_.
    m_load_timer->OnTimer = [this](TObject*) {
        const bool over = mode_ ? ParallelPoll() : SequentialPoll();
        if (over) {
            over_ = true;
            m_load_timer->SetEnabled(false);
            SetModalResult(result_);
        }
    };
    OnShow = [this](TObject*) { Start(); };
    // A close that the batch did not bring (the close box) aborts it: 2 would read as
    // success while jobs still run.
    OnCloseQuery = [this](TObject*, bool&) {
        if (!over_) Abort();
    };
    OnClose = [this](TObject*, TCloseAction&) { m_load_timer->SetEnabled(false); };
    localize_form(this);
}

// Releases every job still posted, deletes the queued entries and cancels whatever the engine
// still holds for each group's unit, so jobs left running by an abort or close are stopped.
Tm_load_stat::~Tm_load_stat()
{
    for (_SVRLIST* group : groups_) {
        for (_WAITLIST* w : group->jobs) {
            if (w->submitted && w->job) w->job->release();
            delete w;
        }
        group->jobs.clear();
        list_->CancelDeviceJobs(list_->Record(group->index));
        delete group;
    }
    groups_.clear();
}

// A group must exist before add_job can queue jobs for its index. Each group gets its own failure
// mark, which parallel mode shares with the engine through JobTie.
void Tm_load_stat::add_device_group(int index)
{
    groups_.push_back(new _SVRLIST{index, 0, 0, 0, 0, {}, std::make_shared<JobFailureMark>()});
}

_SVRLIST* Tm_load_stat::find_device_group(int index)
{
    for (_SVRLIST* group : groups_)
        if (group->index == index) return group;
    return nullptr;
}

bool Tm_load_stat::add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, bool skip_after_failure,
                           std::optional<std::string> text)
{
    // With no group added for index, nothing is queued and false is returned.
    _SVRLIST* group = find_device_group(index);
    if (!group) return false;
    group->jobs.push_back(new _WAITLIST{index, code, 0, uint8_t(skip_after_failure ? 1 : 0), nullptr, argument, selector,
                                        std::move(text)});
    // count is never lowered, so it stays the progress total while finished entries are removed.
    ++group->count;
    return true;
}

_CMDOBJ* Tm_load_stat::Post(const _WAITLIST* w, const JobTie& tie)
{
    // The optional text goes as a pointer into the entry, null when no text was given.
    return list_->PostCommand(w->index, w->code, w->argument, w->selector, false, w->text ? &*w->text : nullptr, tie);
}

// over_ keeps OnCloseQuery from aborting a second time. Posted jobs are cancelled here but
// released only by the destructor.
void Tm_load_stat::Abort()
{
    over_ = true;
    result_ = BATCH_ABORTED;
    m_load_timer->SetEnabled(false);
    SetModalResult(BATCH_ABORTED);
    for (_SVRLIST* group : groups_) list_->CancelDeviceJobs(list_->Record(group->index));
}

int Tm_load_stat::device_result(int index)
{
    _SVRLIST* group = find_device_group(index);
    // An unknown group gives -1; a known group with no finished job gives its initial last_result.
    return group ? group->last_result : -1;
}

std::string Tm_load_stat::step_text(int done, int total)
{
    char text[64];
    // Integer percent: done 3 of total 4 gives "3 / 4 , 75%". A zero total shows 0% rather than
    // dividing by zero.
    std::snprintf(text, sizeof text, "%d / %d , %d%%", done, total, total ? done * 100 / total : 0);
    return text;
}

void Tm_load_stat::ShowStep(int done, int total)
{
    m_step->SetCaption(step_text(done, total));
    m_load_step->SetPosition(total ? done * 100 / total : 0);
}

// Runs from OnShow. Sequential mode posts nothing here; its first job per group goes out on the
// first tick.
void Tm_load_stat::Start()
{
    m_step->SetCaption("0 / 0");
    int total = 0;
    for (_SVRLIST* group : groups_) total += group->count;
    if (total == 0) {
        // Nothing to run: the batch is over at once.
        over_ = true;
        SetModalResult(result_);
        return;
    }
    m_load_timer->SetEnabled(true);
    if (!mode_) return;
    // All of a unit's jobs go at once, so its worker, not this dialog's tick, keeps a failed
    // unit's later jobs from it: the tick comes long after the worker has taken the next.
    for (_SVRLIST* group : groups_) {
        for (_WAITLIST* w : group->jobs) {
            w->job = Post(w, JobTie{group->failure_mark, w->skip_after_failure != 0});
            w->submitted = 1;
        }
    }
}

// Marks the whole batch failed, not just this group, so in sequential mode jobs flagged
// skip_after_failure are dropped in every group afterwards.
void Tm_load_stat::Fail(_SVRLIST* group, int message_id)
{
    group->failed = 1;
    result_ = BATCH_FAILED;
    post_message(message_id, list_->Record(group->index));
}

// Finished jobs are reaped in any order, and done is total minus jobs still running. For example,
// total 5 with 1 pending shows 4 / 5 at 80% and keeps polling.
bool Tm_load_stat::ParallelPoll()
{
    int total = 0, pending = 0;
    for (_SVRLIST* group : groups_) {
        total += group->count;
        for (auto it = group->jobs.begin(); it != group->jobs.end();) {
            _WAITLIST* w = *it;
            if (!w->submitted) {
                ++it;
                continue;
            }
            if (!job_finished(w->job)) {
                ++pending;
                ++it;
                continue;
            }
            const int32_t result = result_of(w->job);
            group->last_code = w->code;
            group->last_result = result;
            if (w->job) w->job->release();
            delete w;
            it = group->jobs.erase(it);
            if (job_failed(result)) {
                Fail(group, 1018);
                // The unit's remaining jobs are cancelled in the engine; their entries stay and
                // are reaped as they finish.
                list_->CancelDeviceJobs(list_->Record(group->index));
            }
        }
    }
    if (total == 0) return true;
    const int done = total - pending;
    ShowStep(done, total);
    // done never exceeds total, so the integer percent reaches 100 only when nothing is pending.
    return done * 100 / total == 100;
}

// Each group is walked from its front. A queued job is posted and the group then waits for it. A
// finished job is reaped and the next one is tried in the same tick, so several quick jobs can end
// in one tick.
bool Tm_load_stat::SequentialPoll()
{
    int total = 0, remaining = 0;
    for (_SVRLIST* group : groups_) {
        total += group->count;
        while (!group->jobs.empty()) {
            _WAITLIST* w = group->jobs.front();
            if (!w->submitted) {
                // result_ is batch-wide, so a failure in any group makes flagged jobs here be
                // dropped unposted.
                if (result_ == BATCH_FAILED && w->skip_after_failure) {
                    delete w;
                    group->jobs.pop_front();
                    continue;
                }
                w->job = Post(w);
                w->submitted = 1;
                if (w->job) break;
                continue;  // refused by the engine: it counts as finished now
            }
            // Not done yet: look again at the next tick (the user-interface thread does
            // not wait here).
            if (!job_finished(w->job)) break;
            const int32_t result = result_of(w->job);
            group->last_code = w->code;
            group->last_result = result;
            if (w->job) w->job->release();
            delete w;
            group->jobs.pop_front();
            if (job_failed(result)) {
                Fail(group, 1017);
                // The group stops at its failing job for this tick; later ticks run its remaining
                // jobs unless they are flagged to be skipped.
                break;
            }
        }
        remaining += int(group->jobs.size());
    }
    if (remaining == 0) return true;
    // Dropped and reaped jobs both count as done, since progress is total minus the entries still
    // listed.
    ShowStep(total - remaining, total);
    return false;
}

// ---- "Status" ---------------------------------------------------------------------------

namespace {
// One column id for each of the five columns that OnShow fills per row.
const int kStatusColumns[] = {10, 11, 12, 13, 14};
}

Tm_status_form::Tm_status_form(TComponent* owner, TDsList* list) : TForm(owner), list_(list)
{
    Name = "m_status_form";
    SetCaption("Status");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    // The list holds its columns' default widths beside a vertical scroll bar.
    SetClientSize(548, 260);
    m_wait = new TLabel(this);
    m_wait->Name = "m_wait";
    m_wait->SetCaption("Processing, please wait...");
    m_wait->SetBounds(12, 10, 400, 16);
    m_wait->SetParent(this);
    m_dslist = new TListView(this);
    m_dslist->Name = "m_dslist";
    m_dslist->SetBounds(12, 32, 524, 180);
    m_dslist->SetParent(this);
    setup_list_columns(kStatusColumns, 5, m_dslist);
    m_cancel = new TButton(this);
    m_cancel->Name = "m_cancel";
    m_cancel->SetCaption("Cancel");
    m_cancel->Cancel = true;
    m_cancel->SetBounds(236, 222, 75, 26);
    m_cancel->SetParent(this);
    m_cancel->OnClick = [this](TObject*) {
        m_status_timer->SetEnabled(false);
        Close();
    };
    m_status_timer = new TTimer(this);
    m_status_timer->Name = "m_status_timer";
    m_status_timer->SetEnabled(false);
    m_status_timer->SetInterval(200);
    m_status_timer->OnTimer = [this](TObject*) { Tick(); };
    // Rebuilds one item per row on each show, with an empty status that Tick fills in. A unit
    // missing from the list gets a default identity; identity fields are read in network byte
    // order.
    OnShow = [this](TObject*) {
        m_dslist->Items()->Clear();
        for (size_t i = 0; i < rows_.size(); ++i) {
            TListItem* item = m_dslist->Items()->Add();
            item->SetCaption(std::to_string(i + 1));
            _DSONEINFO* r = list_->GetDevice(rows_[i].position);
            const DSINFO d = r ? r->get_identity() : DSINFO{};
            item->SubItems()->Add(format_model_name(ntohl(d.APID), ntohs(d.HWID)));
            item->SubItems()->Add(format_mac(d.mac));
            item->SubItems()->Add(format_ip(d.contact_ip, false));
            item->SubItems()->Add("");
        }
        m_status_timer->SetEnabled(true);
    };
    OnClose = [this](TObject*, TCloseAction&) {
        m_status_timer->SetEnabled(false);
        ReleaseAll();
    };
    localize_form(this);
}

Tm_status_form::~Tm_status_form() { ReleaseAll(); }

void Tm_status_form::add_device_row(int position, _CMDOBJ* const* jobs, int count)
{
    // Rows with fewer than one or more than four jobs are dropped without notice, and this form
    // then neither shows nor releases those jobs.
    if (count < 1 || count > 4) return;
    rows_.push_back(Row{position, std::vector<_CMDOBJ*>(jobs, jobs + count)});
}

std::string Tm_status_form::result_text(int32_t result)
{
    switch (result) {
    case DSC_ERR_TIMEOUT: return "Timeout Error";
    case DSC_ERR_SOCKET: return "Connection Fail";
    case DSC_ERR_CANCELLED: return "User Break";
    case DSC_ERR_FILE: return "Open File Error";
    case -7: return "File Length Error";
    case -9: return "File Format Error";
    // Any other result, DSC_OK included, gives an empty status.
    default: return "";
    }
}

std::string Tm_status_form::progress_text(int32_t code, int32_t phase, int32_t percent)
{
    char text[64];
    if (phase == 0)
        std::snprintf(text, sizeof text, "Waiting");
    else if (phase == 20)
        std::snprintf(text, sizeof text, "Transmit - %d%%", int(percent));
    else if (phase == 40)
        std::snprintf(text, sizeof text, "Write Flash - %d%%", int(percent));
    else
        std::snprintf(text, sizeof text, "Processing..");
    std::string s = text;
    if (uint32_t(code) == 0x80000006u) s += "(web)";
    return s;
}

// A row's status comes from its first job that is unfinished or failed. An unfinished job shows
// its unit's live progress, and a failed one shows the error text and ends the row. Only when
// every job succeeded does the row show tag text 56.
void Tm_status_form::Tick()
{
    size_t finished = 0;
    for (size_t row = 0; row < rows_.size(); ++row) {
        const std::vector<_CMDOBJ*>& jobs = rows_[row].jobs;
        std::string status;
        bool row_done = false;
        for (size_t j = 0; j < jobs.size(); ++j) {
            _CMDOBJ* job = jobs[j];
            if (!job_finished(job)) {
                _DSONEINFO* r = job->unit;
                status = progress_text(r->progress_code.load(), r->progress_phase.load(), r->progress_percent.load());
                break;
            }
            const int32_t result = result_of(job);
            if (result != DSC_OK) {
                status = result_text(result);
                row_done = true;
                break;
            }
            if (j + 1 == jobs.size()) {
                status = get_tag_text(56);
                row_done = true;
            }
        }
        if (row_done) ++finished;
        // Only an item that has a fourth subitem, the status column, gets updated.
        if (TListItem* item = m_dslist->Items()->Item(int(row)))
            if (item->SubItems()->Count() >= 4) item->SubItems()->SetStrings(3, status);
    }
    // With no rows this holds on the first tick, so the button turns to Close at once.
    if (finished == rows_.size()) {
        m_cancel->SetCaption("Close");
        m_status_timer->SetEnabled(false);
    }
}

// Runs from OnClose and again from the destructor; the empty-rows guard keeps the second call from
// wiping the outcomes recorded by the first.
void Tm_status_form::ReleaseAll()
{
    if (!rows_.empty()) succeeded_.clear();
    for (const Row& row : rows_) {
        bool all_well = true;
        for (_CMDOBJ* job : row.jobs)
            if (!job_finished(job) || result_of(job) != DSC_OK) all_well = false;
        succeeded_.push_back(all_well);
        _DSONEINFO* unit = nullptr;
        for (_CMDOBJ* job : row.jobs) {
            if (!job) continue;
            unit = job->unit;
            job->release();
        }
        // Cancels through the unit of the row's last non-null job; a row of only null jobs passes
        // null.
        list_->CancelDeviceJobs(unit);
    }
    rows_.clear();
}
