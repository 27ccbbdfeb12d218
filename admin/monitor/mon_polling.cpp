/*
 * Runs the Monitor and Port Monitor functions of the main window. It wires the form's actions,
 * timers and list views to this component, builds each view's columns and rows from the chosen
 * items, and on each timer tick posts read jobs for the listed units to the job engine and then
 * refreshes the cells from the units' records. Each row's Data holds an index into the list's
 * `monitor_list` or `port_monitor_rows`, and captions, cells, colours and sorting all reach the
 * record through that index. Cell filling, drawing and polling read a unit's record under its own
 * lock, and COM mapping queries are made outside that lock. Go, Stop, adding and removing share
 * helpers whose flag picks the Port Monitor side.
 */
#include "mon_polling.h"

#include "mon_form.h"
#include "mon_message.h"
#include "poll_plan.h"

#include <add_target.h>
#include <date_time.h>
#include <ds_list.h>
#include <ds_message.h>
#include <form_texts.h>
#include <main_form.h>
#include <model_table.h>
#include <settings.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Item values index the column id tables below and are the values stored in the monitor item
// settings.
enum MonitorItem : uint32_t { MI_MODEL, MI_IP_ADDRESS, MI_MAC_ADDRESS, MI_ALIVE, MI_SERVER_NAME, MI_COM_NUMBER };

// Indexed by item value: item i's column title uses the "Column String" id at index i.
const int monitor_column_ids[kMonitorItemKinds] = {11, 13, 12, 15, 45, 40};
const int port_monitor_column_ids[kPortMonitorItemKinds] = {11, 13, 12, 25, 16, 15, 17, 18, 19,
                                                            20, 21, 22, 23, 24, 40, 45, 26};
// Title id of the first column, which shows the row number ahead of the item columns.
const int kNoColumn = 10;

// A row's Data holds a plain index stored as a pointer-sized integer, not an address; `data_for`
// is its inverse.
size_t data_of(const TListItem* item) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(item->Data)); }
void* data_for(size_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i)); }

// The platform's locale-aware, case-sensitive compare as a negative, zero or positive result.
int compare_texts(const std::string& a, const std::string& b)
{
    // CompareStringA returns 1, 2 or 3 for less, equal or greater, so subtracting 2 gives -1, 0 or
    // 1.
    return CompareStringA(LOCALE_USER_DEFAULT, 0, a.c_str(), -1, b.c_str(), -1) - 2;
}

// Addresses with the first octet most significant; of two equal addresses the first
// compares as smaller.
int compare_addresses(uint32_t a, uint32_t b) { return ntohl(a) > ntohl(b) ? 1 : -1; }

// `sub` counts item columns: sub 0 is the view's second column, because the caption fills the
// first. Unchanged text is not written again.
void set_cell(TListItem* item, int sub, const std::string& text)
{
    if (item->SubItems()->Strings(sub) != text) item->SubItems()->SetStrings(sub, text);
}

void set_caption(TListItem* item, const std::string& text)
{
    if (item->Caption() != text) item->SetCaption(text);
}

// Grey when `coloured` is false (polling stopped, or a Port Monitor row unticked), black for an
// answering unit, bold red for a lost one.
void draw_state(TListView* view, bool coloured, bool alive)
{
    TFont* f = view->Canvas()->Font();
    f->SetColor(!coloured ? RGB(128, 128, 128) : alive ? clBlack : clRed);
    f->SetStyle(coloured && !alive ? static_cast<unsigned>(fsBold) : 0u);
}

// Rebuilds the columns from scratch: the row-number column first, then one per item in the given
// order. `ids` is indexed by item value, so callers pass items already filtered by `shown_items`.
void set_columns(TListView* view, const std::vector<uint32_t>& items, const int* ids)
{
    TListColumns* cols = view->Columns();
    cols->Clear();
    std::vector<int> column_ids{kNoColumn};
    for (uint32_t item : items) column_ids.push_back(ids[item]);
    setup_list_columns(column_ids.data(), int(column_ids.size()), view);
}

}  // namespace

// As initialised here, it reports no mapped units and a default-constructed port for every query;
// it is a function-local static, so there is one mapping for the whole program.
MonitorComMapping& monitor_com_mapping()
{
    static MonitorComMapping mapping{
        [] { return std::vector<DSINFO>(); },
        [](uint32_t, int) { return AppliedComPort{}; },
    };
    return mapping;
}

// The component is owned by the main form and keeps the form's unit list and the event log for its
// lifetime.
TMonitorPolling::TMonitorPolling(Tmain_form* form, TMonMessage* log)
    : TComponent(form), form_(form), list_(form->list()), log_(log)
{
    Name = "m_monitor_polling";
    Tmain_form* f = form_;
    // Each action, timer and view event is forwarded to the member of the same name; the Monitor
    // and the Port Monitor each get their own set.
    f->m_mon_add->OnExecute = [this](TObject*) { m_mon_addExecute(); };
    f->m_mon_del->OnExecute = [this](TObject*) { m_mon_delExecute(); };
    f->m_mon_com->OnExecute = [this](TObject*) { m_mon_comExecute(); };
    f->m_mon_set->OnExecute = [this](TObject*) { m_mon_setExecute(); };
    f->m_mon_go->OnExecute = [this](TObject*) { m_mon_goExecute(); };
    f->m_mon_stop->OnExecute = [this](TObject*) { m_mon_stopExecute(); };
    f->m_mon_go->OnUpdate = [this](TObject*) { m_mon_goUpdate(); };
    f->m_mon_stop->OnUpdate = [this](TObject*) { m_mon_stopUpdate(); };
    f->m_mon_timer->OnTimer = [this](TObject*) { m_mon_timerTimer(); };
    // Only the canvas font is changed; the default-draw flag is left as passed, so the view still
    // draws the row.
    f->m_mon_view->OnCustomDrawItem = [this](TObject*, TListItem* item, TCustomDrawState, bool&) {
        m_mon_viewCustomDrawItem(item);
    };
    // The sort column comes from the form's `mon_sort` here and from this component's `monp_sort`
    // for the Port Monitor.
    f->m_mon_view->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) {
        m_mon_viewCompare(a, b, d, r);
    };

    f->m_monp_add->OnExecute = [this](TObject*) { m_monp_addExecute(); };
    f->m_monp_del->OnExecute = [this](TObject*) { m_monp_delExecute(); };
    f->m_monp_com->OnExecute = [this](TObject*) { m_monp_comExecute(); };
    f->m_monp_set->OnExecute = [this](TObject*) { m_monp_setExecute(); };
    f->m_monp_go->OnExecute = [this](TObject*) { m_monp_goExecute(); };
    f->m_monp_stop->OnExecute = [this](TObject*) { m_monp_stopExecute(); };
    f->m_monp_go->OnUpdate = [this](TObject*) { m_monp_goUpdate(); };
    f->m_monp_stop->OnUpdate = [this](TObject*) { m_monp_stopUpdate(); };
    f->m_monport_timer->OnTimer = [this](TObject*) { m_monport_timerTimer(); };
    f->m_monp_view->OnClick = [this](TObject*) { m_monp_viewClick(); };
    f->m_monp_view->OnColumnClick = [this](TObject*, TListColumn* c) { m_monp_viewColumnClick(c); };
    f->m_monp_view->OnCustomDrawItem = [this](TObject*, TListItem* item, TCustomDrawState, bool&) {
        m_monp_viewCustomDrawItem(item);
    };
    f->m_monp_view->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) {
        m_monp_viewCompare(a, b, d, r);
    };

    f->m_monmsg_clear->OnExecute = [this](TObject*) { m_monmsg_clearExecute(); };
    f->m_monmsg_save->OnExecute = [this](TObject*) { m_monmsg_saveExecute(); };
    // Clear and Save are enabled only while the log holds at least one event.
    for (TAction* a : {f->m_monmsg_clear, f->m_monmsg_save})
        a->OnUpdate = [this, a](TObject*) { a->SetEnabled(log_->Count() != 0); };

    // The main form calls these to rebuild both views' columns, or both views' rows.
    f->monitor_columns = [this] {
        build_monitor_columns();
        build_port_monitor_columns();
    };
    f->monitor_rows = [this] {
        refresh_monitor_list();
        refresh_port_monitor_list();
    };
    // Showing the log view binds it, which also enables the log and hides the Alert box.
    f->monitor_log_show = [this] { log_->AttachMonitorLogView(form_->m_monmsg_view); };
    f->monitor_flush = [this] { log_->FlushMonitorEvents(); };
    // Disabling first makes any post still in flight drop its event under the log's lock; clearing
    // then empties the queue, and the disconnect returns only once no worker is inside the log.
    f->monitor_log_close = [this] {
        log_->SetEnabled(false);
        log_->ClearMonitorEvents();
        disconnect_monitor_events();
    };
}

// Drops item values outside `0..kinds-1` so that column tables and cell formatters are never
// indexed past their end; order and duplicates are kept. Example: items {3, 9, 1} with kinds 6
// give {3, 1}.
std::vector<uint32_t> TMonitorPolling::shown_items(const std::vector<uint32_t>& items, uint32_t kinds)
{
    std::vector<uint32_t> shown;
    for (uint32_t item : items)
        if (item < kinds) shown.push_back(item);
    return shown;
}

// ---- Monitor ----------------------------------------------------------------------------

void TMonitorPolling::build_monitor_columns()
{
    // The sort column goes back to the row number, because the old index may point past, or to a
    // different item in, the new column set.
    set_columns(form_->m_mon_view, shown_items(admin_settings.monitor_items, kMonitorItemKinds), monitor_column_ids);
    form_->mon_sort = 0;
    form_->set_sort_column(form_->m_mon_view, 0, 1);
}

// One row per `monitor_list` entry: caption and Data give the entry's position (caption 1-based),
// every item cell starts empty and is filled by `fill_monitor_cells`.
void TMonitorPolling::refresh_monitor_list()
{
    const size_t cells = shown_items(admin_settings.monitor_items, kMonitorItemKinds).size();
    TListItems* rows = form_->m_mon_view->Items();
    rows->BeginUpdate();
    rows->Clear();
    for (size_t pos = 0; pos < list_->monitor_list.size(); ++pos) {
        TListItem* item = rows->Add();
        item->SetCaption(std::to_string(pos + 1));
        item->SetImageIndex(0);
        item->Data = data_for(pos);
        for (size_t k = 0; k < cells; ++k) item->SubItems()->Add("");
    }
    rows->EndUpdate();
    fill_monitor_cells();
}

// Model, addresses and server name reuse the Port Monitor formatter with port 0 and no COM data.
// The COM number is built by the caller, so here it falls through to an empty text, as any other
// value does.
std::string TMonitorPolling::monitor_cell(_DSONEINFO& unit, uint32_t item)
{
    switch (item) {
    case MI_MODEL: return format_port_monitor_cell(unit, 0, PMI_MODEL, {});
    case MI_IP_ADDRESS: return format_port_monitor_cell(unit, 0, PMI_IP_ADDRESS, {});
    case MI_MAC_ADDRESS: return format_port_monitor_cell(unit, 0, PMI_MAC_ADDRESS, {});
    case MI_ALIVE: return get_tag_text(unit.mon.last_alive ? 70 : 71);
    case MI_SERVER_NAME: return format_port_monitor_cell(unit, 0, PMI_SERVER_NAME, {});
    default: return std::string();
    }
}

namespace {

// The applied COM mapping of every port of the unit.
std::vector<AppliedComPort> com_ports(_DSONEINFO& unit)
{
    const uint32_t ip = unit.ip();
    std::vector<AppliedComPort> ports;
    // Bounded both by the unit's own port count and by `DS_PORTS`.
    for (int p = 0; p < unit.port_count && p < DS_PORTS; ++p) ports.push_back(monitor_com_mapping().port(ip, p));
    return ports;
}

// "3,4,": the COM numbers of the enabled ports; "---" for a unit that is not mapped.
std::string com_numbers_text(const std::vector<AppliedComPort>& ports)
{
    // Whether the unit is mapped is read from its first port. A mapped unit with no enabled port
    // gives an empty text, and every number keeps its trailing comma.
    if (ports.empty() || !ports.front().unit_mapped) return "---";
    std::string text;
    for (const AppliedComPort& com : ports)
        if (com.enabled) text += std::to_string(com.com_index + 1) + ",";
    return text;
}

}  // namespace

// The 1-based COM number of the first enabled port, used as the COM sort key. It is 0 when a port
// met before any enabled one is unmapped, when no port is enabled, or when the unit has no ports,
// so these units sort first.
int TMonitorPolling::first_com_number(_DSONEINFO& unit)
{
    for (const AppliedComPort& com : com_ports(unit)) {
        if (!com.unit_mapped) return 0;
        if (com.enabled) return com.com_index + 1;
    }
    return 0;
}

// Updates the existing rows in place and then re-sorts, because a changed cell may move a row
// under the current sort column.
void TMonitorPolling::fill_monitor_cells()
{
    const std::vector<uint32_t> items = shown_items(admin_settings.monitor_items, kMonitorItemKinds);
    const bool com_shown = std::find(items.begin(), items.end(), uint32_t(MI_COM_NUMBER)) != items.end();
    TListItems* rows = form_->m_mon_view->Items();
    rows->BeginUpdate();
    for (int i = 0; i < rows->Count(); ++i) {
        TListItem* item = rows->Item(i);
        const size_t pos = data_of(item);
        // A row whose entry no longer resolves to a record is skipped and keeps its old texts.
        _DSONEINFO* unit = list_->GetMonitorDevice(int(pos));
        if (!unit) continue;
        // The COM mapping is asked outside the record lock.
        const std::string com = com_shown ? com_numbers_text(com_ports(*unit)) : std::string();
        unit->lock.Enter();
        set_caption(item, std::to_string(pos + 1));
        for (size_t k = 0; k < items.size(); ++k)
            set_cell(item, int(k), items[k] == MI_COM_NUMBER ? com : monitor_cell(*unit, items[k]));
        unit->lock.Leave();
    }
    rows->EndUpdate();
    form_->resort_view(form_->m_mon_view, form_->mon_sort);
}

// The unit's last alive state is read under its lock; while the timer is off every row is drawn
// grey.
void TMonitorPolling::m_mon_viewCustomDrawItem(TListItem* item)
{
    bool alive = false;
    if (_DSONEINFO* unit = list_->GetMonitorDevice(int(data_of(item)))) {
        unit->lock.Enter();
        alive = unit->mon.last_alive != 0;
        unit->lock.Leave();
    }
    draw_state(form_->m_mon_view, form_->m_mon_timer->Enabled(), alive);
}

// Column `col` shows item `items[col - 1]`, because column 0 is the row number.
void TMonitorPolling::m_mon_viewCompare(TListItem* a, TListItem* b, long direction, int& r)
{
    const int col = form_->mon_sort;
    const std::vector<uint32_t> items = shown_items(admin_settings.monitor_items, kMonitorItemKinds);
    _DSONEINFO* ua = list_->GetMonitorDevice(int(data_of(a)));
    _DSONEINFO* ub = list_->GetMonitorDevice(int(data_of(b)));
    // A column with no item gets an impossible value, so it falls through to the text comparison.
    const uint32_t item = col >= 1 && size_t(col) <= items.size() ? items[size_t(col - 1)] : uint32_t(-1);
    // Column 0 sorts by entry position, not by caption text, so row 10 follows row 9.
    if (col == 0)
        r = int(data_of(a)) - int(data_of(b));
    else if (item == MI_IP_ADDRESS && ua && ub)
        r = compare_addresses(ua->ip(), ub->ip());
    else if (item == MI_COM_NUMBER && ua && ub)
        r = first_com_number(*ua) - first_com_number(*ub);
    else
        r = compare_texts(a->SubItems()->Strings(col - 1), b->SubItems()->Strings(col - 1));
    // Direction 1 keeps the computed order; any other value reverses it.
    if (direction != 1) r = -r;
}

void TMonitorPolling::m_mon_goUpdate() { update_go(false); }
void TMonitorPolling::m_mon_stopUpdate() { update_stop(false); }

// Example: a period of 5 seconds gives an interval of 5000 ms.
void TMonitorPolling::set_period(TTimer* timer, int32_t seconds)
{
    // Written only when it changes: a write restarts the countdown, and the ticks would
    // then come a period after the end of each tick's work instead of every period.
    const unsigned ms = unsigned(seconds) * 1000u;
    // Leaving an equal interval alone is what keeps the tick rhythm steady while the period is
    // unchanged.
    if (timer->Interval() != ms) timer->SetInterval(ms);
}

// Example: unit A with jobs a0, a1, a2 and unit B with b0 are posted as a0, b0, a1, a2.
void TMonitorPolling::post_rounds(const std::vector<UnitPoll>& polls, int function)
{
    // Round by round: every unit's first read, then every unit's second, and so on. The
    // dispatcher hands over one job per cycle, so a unit's next read reaches its worker a
    // round later instead of queueing behind the unit's earlier reads while the other
    // workers idle; each unit's reads keep their order.
    const uint8_t owner = function == FUNC_MONITOR ? JOB_OWNER_MONITOR : JOB_OWNER_PORT_MONITOR;
    size_t rounds = 0;
    // The number of rounds is the longest job list among the units.
    for (const UnitPoll& p : polls) rounds = std::max(rounds, p.jobs.size());
    for (size_t r = 0; r < rounds; ++r) {
        for (const UnitPoll& p : polls) {
            if (r >= p.jobs.size()) continue;
            const int64_t id = list_->PostMonitorCommand(p.unit, p.jobs[r].code, p.jobs[r].argument, owner);
            // `job_posted`, when set, receives the function and the engine's id of each posted
            // job.
            if (job_posted) job_posted(function, id);
        }
    }
}

// One job list, built from the Monitor items, is shared by every unit this tick.
void TMonitorPolling::m_mon_timerTimer()
{
    const std::vector<PollJob> jobs = monitor_poll_jobs(admin_settings.monitor_items);
    const DWORD now = GetTickCount();
    TListItems* rows = form_->m_mon_view->Items();
    std::vector<UnitPoll> polls;
    for (int i = 0; i < rows->Count(); ++i) {
        _DSONEINFO* unit = list_->GetMonitorDevice(int(data_of(rows->Item(i))));
        if (!unit) continue;
        unit->lock.Enter();
        // The previous and current poll times are kept as a pair, recorded with the platform's
        // millisecond tick count.
        unit->mon.previous_monitor_poll = unit->mon.last_monitor_poll;
        unit->mon.last_monitor_poll = now;
        const bool alive = unit->mon.last_alive != 0;
        unit->lock.Leave();
        // For a unit last seen not answering, its pending Monitor jobs are cancelled before this
        // tick's jobs are posted, so older reads do not stay queued behind the new ones.
        if (!alive) list_->CancelMonitorJobs(unit, JOB_OWNER_MONITOR);
        polls.push_back({unit, jobs});
    }
    post_rounds(polls, FUNC_MONITOR);
    // The cells show the records as they are now; results of the jobs just posted appear at a
    // later tick.
    fill_monitor_cells();
    // Every tick ends by restoring the configured period, which also replaces the 500 ms interval
    // set by `start_polling`.
    set_period(form_->m_mon_timer, admin_settings.monitor_period);
}

void TMonitorPolling::start_polling(TTimer* timer, bool ports)
{
    // The timer is set to 500 ms before it is enabled, and the first poll runs at once rather than
    // waiting for a tick.
    timer->SetInterval(500);
    timer->SetEnabled(true);
    if (ports)
        m_monport_timerTimer();
    else
        m_mon_timerTimer();
    // The second poll comes 500 ms later, then one every period.
    timer->SetInterval(500);
}

// ---- what both functions share ------------------------------------------------------------

TTimer* TMonitorPolling::timer_of(bool ports) { return ports ? form_->m_monport_timer : form_->m_mon_timer; }
// Returns the list's own vector of record indexes, not a copy; callers that need the old contents
// copy it first.
std::vector<int32_t>& TMonitorPolling::units_of(bool ports)
{
    return ports ? list_->port_monitor_list : list_->monitor_list;
}

// Go shows only while its function is the current one, and is enabled only while that function's
// polling is stopped and its view has rows.
void TMonitorPolling::update_go(bool ports)
{
    TAction* go = ports ? form_->m_monp_go : form_->m_mon_go;
    TListView* view = ports ? form_->m_monp_view : form_->m_mon_view;
    go->SetVisible(form_->current_function() == (ports ? FUNC_PORT_MONITOR : FUNC_MONITOR));
    go->SetEnabled(!timer_of(ports)->Enabled() && view->Items()->Count() > 0);
}

void TMonitorPolling::update_stop(bool ports)
{
    TAction* stop = ports ? form_->m_monp_stop : form_->m_mon_stop;
    stop->SetVisible(form_->current_function() == (ports ? FUNC_PORT_MONITOR : FUNC_MONITOR));
    stop->SetEnabled(timer_of(ports)->Enabled());
}

void TMonitorPolling::refresh(bool ports)
{
    if (ports)
        refresh_port_monitor_list();
    else
        refresh_monitor_list();
}

void TMonitorPolling::start_unit(bool ports, _DSONEINFO* unit)
{
    if (ports)
        TDsList::StartPortMonitoring(unit);
    else
        TDsList::StartMonitoring(unit);
}

// Restarts polling for the units already started: it records the start time, checks Go, polls at
// once and logs the start message. It does not start any unit's monitoring.
void TMonitorPolling::resume(bool ports)
{
    (ports ? form_->monport_start : form_->mon_start) = date_time_now();
    (ports ? form_->m_monp_go : form_->m_mon_go)->SetChecked(true);
    start_polling(timer_of(ports), ports);
    form_->log()->AddMessage(ports ? 1013 : 1011, 0, 0, 0);
}

// Every listed unit that still has a record has its monitoring started before polling begins.
void TMonitorPolling::go(bool ports)
{
    for (int32_t index : units_of(ports))
        if (_DSONEINFO* unit = list_->Record(index)) start_unit(ports, unit);
    resume(ports);
}

// The timer is disabled first, so no tick posts new jobs while the pending ones are cancelled.
void TMonitorPolling::stop(bool ports)
{
    timer_of(ports)->SetEnabled(false);
    (ports ? form_->m_monp_go : form_->m_mon_go)->SetChecked(false);
    for (int32_t index : units_of(ports)) {
        _DSONEINFO* unit = list_->Record(index);
        if (!unit) continue;
        list_->CancelMonitorJobs(unit, ports ? JOB_OWNER_PORT_MONITOR : JOB_OWNER_MONITOR);
        unit->lock.Enter();
        (ports ? unit->mon.port_monitoring_on : unit->mon.monitoring_on) = 0;
        unit->lock.Leave();
    }
    // Refilling the cells after stopping shows the records as polling left them; with the timer
    // off the rows are drawn grey.
    if (ports)
        fill_port_monitor_cells();
    else
        fill_monitor_cells();
    form_->log()->AddMessage(ports ? 1014 : 1012, 0, 0, 0);
}

// `before` is a copy of the index list taken before the units were added.
void TMonitorPolling::after_units_added(bool ports, const std::vector<int32_t>& before)
{
    refresh(ports);
    // With polling stopped, the new units are only listed; they start with the next Go.
    if (!timer_of(ports)->Enabled()) return;
    // Only the new units start: the others keep their counters and last states, and when
    // nothing was added the polling keeps its pace.
    bool added = false;
    // Example: before {4, 7} and now {4, 7, 9}: only unit 9 starts, and polling restarts with a
    // poll at once.
    for (int32_t index : units_of(ports)) {
        if (std::find(before.begin(), before.end(), index) != before.end()) continue;
        if (_DSONEINFO* unit = list_->Record(index)) {
            start_unit(ports, unit);
            added = true;
        }
    }
    if (added) start_polling(timer_of(ports), ports);
}

void TMonitorPolling::add_target(bool ports)
{
    // Copied before the dialog changes the list, so `after_units_added` can tell the new units
    // apart.
    const std::vector<int32_t> before = units_of(ports);
    Tm_addds_form dialog(form_, list_);
    dialog.mode = 1;
    dialog.port_flag = ports ? 1 : 0;
    // On cancel nothing is refreshed or started.
    if (dialog.ShowModal() != mrOk) return;
    after_units_added(ports, before);
}

// Nothing happens without a selection.
void TMonitorPolling::remove_selected(bool ports)
{
    TListView* view = ports ? form_->m_monp_view : form_->m_mon_view;
    if (view->SelCount() == 0) return;
    // Removing pauses the polling; the other units' monitoring goes on as it was.
    const bool running = timer_of(ports)->Enabled();
    if (running) {
        timer_of(ports)->SetEnabled(false);
        form_->log()->AddMessage(ports ? 1014 : 1012, 0, 0, 0);
    }
    // Entries are only marked inside the loop; removal waits for the purge below, so the indexes
    // in later rows' Data still point at their own entries while the loop runs.
    for (int i = 0; i < view->Items()->Count(); ++i) {
        TListItem* item = view->Items()->Item(i);
        if (!item->Selected()) continue;
        if (ports)
            list_->MarkPortMonitorRowDeleted(int(data_of(item)));
        else
            list_->MarkMonitorEntryDeleted(int(data_of(item)));
    }
    if (ports)
        list_->PurgePortMonitorRows();
    else
        list_->PurgeMonitorList();
    // The rows are rebuilt from the purged list, so their Data indexes match the new positions.
    refresh(ports);
    // When units remain, polling resumes and the start message is logged again. When none remain,
    // Go is unchecked and polling stays stopped.
    if (running && !units_of(ports).empty())
        resume(ports);
    else if (running)
        (ports ? form_->m_monp_go : form_->m_mon_go)->SetChecked(false);
}

void TMonitorPolling::m_mon_goExecute() { go(false); }
void TMonitorPolling::m_mon_stopExecute() { stop(false); }
void TMonitorPolling::m_mon_addExecute() { add_target(false); }
void TMonitorPolling::m_mon_delExecute() { remove_selected(false); }

// Lists the units that the COM mapping reports, then starts them as `after_units_added` would.
void TMonitorPolling::load_com_units(bool ports)
{
    const std::vector<int32_t> before = units_of(ports);
    for (const DSINFO& mapped : monitor_com_mapping().units()) {
        DSINFO d{};
        d.APID = mapped.APID;
        d.HWID = mapped.HWID;
        d.contact_ip = mapped.contact_ip;
        // Only model ids, contact address and this flag value are taken from the mapping; every
        // other field starts zeroed.
        d.flags = 1;
        // A unit with an invalid host address shows an error and is skipped; the rest are still
        // added.
        if (!is_valid_host_ip(d.contact_ip)) {
            MessageDlg(get_error_text(204), mtError, mbOK);
            continue;
        }
        if (ports) {
            // Units that are already listed are not added again.
            if (!list_->IsPortMonitored(d)) list_->AddPortMonitorDevice(d);
        } else {
            if (!list_->IsMonitored(d)) list_->AddMonitorDevice(d);
        }
    }
    after_units_added(ports, before);
    // The closing message is shown even when no unit was added.
    MessageDlg(get_misc_text(111), mtInformation, mbOK);
}

void TMonitorPolling::m_mon_comExecute() { load_com_units(false); }

// Fills the dialog from the settings and, only on OK, writes them back and rebuilds the view. The
// Alert box, sound and sound-file settings are shared by both functions; the logging flag, period,
// saved-list flag and items are per function.
void TMonitorPolling::open_settings(bool ports)
{
    AdminSettings& s = admin_settings;
    Tm_mon_form* dialog = new Tm_mon_form(form_);
    dialog->port_monitor_mode = ports ? 1 : 0;
    dialog->load_items(ports ? s.port_monitor_items : s.monitor_items);
    dialog->m_box->SetChecked(s.IsMonEventWindow != 0);
    dialog->m_music->SetChecked(s.IsMonMusic != 0);
    dialog->m_sndfile->SetText(s.sound_file);
    dialog->m_log->SetChecked((ports ? s.log_port_monitor_events : s.log_monitor_events) != 0);
    dialog->m_mon_period->SetText(std::to_string(ports ? s.port_monitor_period : s.monitor_period));
    dialog->m_savelist->SetChecked((ports ? s.IsSaveMonPortList : s.IsSaveMonList) != 0);
    if (dialog->ShowModal() == mrOk) {
        s.IsMonEventWindow = dialog->m_box->Checked();
        s.IsMonMusic = dialog->m_music->Checked();
        s.sound_file = dialog->m_sndfile->Text();
        (ports ? s.log_port_monitor_events : s.log_monitor_events) = dialog->m_log->Checked();
        int32_t& period = ports ? s.port_monitor_period : s.monitor_period;
        // Text that is not an integer falls back to `kDefaultMonPeriod`.
        period = StrToIntDef(dialog->m_mon_period->Text(), kDefaultMonPeriod);
        (ports ? s.IsSaveMonPortList : s.IsSaveMonList) = dialog->m_savelist->Checked();
        // The interval is written even when unchanged, which restarts the countdown from now.
        timer_of(ports)->SetInterval(unsigned(period) * 1000u);
        // The stored items replace the setting as they are; `shown_items` filters any out-of-range
        // values when they are used.
        dialog->store_items(ports ? s.port_monitor_items : s.monitor_items);
        if (ports) {
            build_port_monitor_columns();
            refresh_port_monitor_list();
        } else {
            build_monitor_columns();
            refresh_monitor_list();
        }
    }
    // The dialog is deleted on both OK and cancel.
    delete dialog;
}

void TMonitorPolling::m_mon_setExecute() { open_settings(false); }

// ---- Port Monitor -----------------------------------------------------------------------

void TMonitorPolling::build_port_monitor_columns()
{
    set_columns(form_->m_monp_view, shown_items(admin_settings.port_monitor_items, kPortMonitorItemKinds),
                port_monitor_column_ids);
    monp_sort = 0;
    form_->set_sort_column(form_->m_monp_view, 0, 1);
}

// Removed rows get no list row but still count: captions and Data use the index in
// `port_monitor_rows`, so the numbers can have gaps, for example 1, 2, 4.
void TMonitorPolling::refresh_port_monitor_list()
{
    const size_t cells = shown_items(admin_settings.port_monitor_items, kPortMonitorItemKinds).size();
    TListItems* rows = form_->m_monp_view->Items();
    rows->BeginUpdate();
    rows->Clear();
    for (size_t r = 0; r < list_->port_monitor_rows.size(); ++r) {
        const _SVRPORTLIST* row = list_->port_monitor_rows[r];
        if (row->removed) continue;
        TListItem* item = rows->Add();
        item->SetCaption(std::to_string(r + 1));
        item->SetImageIndex(0);
        item->Data = data_for(r);
        for (size_t k = 0; k < cells; ++k) item->SubItems()->Add("");
        // The check box starts from the row's stored ticked state.
        item->SetChecked(row->checked != 0);
    }
    rows->EndUpdate();
    fill_port_monitor_cells();
}

// Like `fill_monitor_cells`, but each row is one port of a unit, and each row's COM mapping is
// queried for that port outside the record lock.
void TMonitorPolling::fill_port_monitor_cells()
{
    const std::vector<uint32_t> items = shown_items(admin_settings.port_monitor_items, kPortMonitorItemKinds);
    const bool com_shown = std::find(items.begin(), items.end(), uint32_t(PMI_COM_NUMBER)) != items.end();
    TListItems* rows = form_->m_monp_view->Items();
    rows->BeginUpdate();
    for (int i = 0; i < rows->Count(); ++i) {
        TListItem* item = rows->Item(i);
        const size_t r = data_of(item);
        // Data left over from an older row set is bounds-checked before it is used as an index.
        if (r >= list_->port_monitor_rows.size()) continue;
        const _SVRPORTLIST* row = list_->port_monitor_rows[r];
        _DSONEINFO* unit = list_->Record(row->unit);
        if (!unit) continue;
        const AppliedComPort com = com_shown ? monitor_com_mapping().port(unit->ip(), row->port) : AppliedComPort{};
        unit->lock.Enter();
        set_caption(item, std::to_string(r + 1));
        for (size_t k = 0; k < items.size(); ++k)
            set_cell(item, int(k), format_port_monitor_cell(*unit, row->port, int(items[k]), com));
        unit->lock.Leave();
    }
    rows->EndUpdate();
    form_->resort_view(form_->m_monp_view, monp_sort);
}

// The colour follows the row's own port; a port index outside `0..DS_PORTS-1` counts as not alive.
void TMonitorPolling::m_monp_viewCustomDrawItem(TListItem* item)
{
    bool alive = false;
    const size_t r = data_of(item);
    if (r < list_->port_monitor_rows.size()) {
        const _SVRPORTLIST* row = list_->port_monitor_rows[r];
        if (_DSONEINFO* unit = list_->Record(row->unit); unit && row->port >= 0 && row->port < DS_PORTS) {
            unit->lock.Enter();
            alive = unit->mon.last_port_alive[row->port] != 0;
            unit->lock.Leave();
        }
    }
    // A row is grey while polling is stopped or while its check box is clear.
    draw_state(form_->m_monp_view, form_->m_monport_timer->Enabled() && item->Checked(), alive);
}

// Rows whose entry or record cannot be found fall through to comparing the cell texts.
void TMonitorPolling::m_monp_viewCompare(TListItem* a, TListItem* b, long direction, int& r)
{
    const int col = monp_sort;
    const std::vector<uint32_t> items = shown_items(admin_settings.port_monitor_items, kPortMonitorItemKinds);
    const size_t ra = data_of(a), rb = data_of(b);
    const _SVRPORTLIST* pa = ra < list_->port_monitor_rows.size() ? list_->port_monitor_rows[ra] : nullptr;
    const _SVRPORTLIST* pb = rb < list_->port_monitor_rows.size() ? list_->port_monitor_rows[rb] : nullptr;
    _DSONEINFO* ua = pa ? list_->Record(pa->unit) : nullptr;
    _DSONEINFO* ub = pb ? list_->Record(pb->unit) : nullptr;
    const uint32_t item = col >= 1 && size_t(col) <= items.size() ? items[size_t(col - 1)] : uint32_t(-1);
    // A port that is unmapped or not enabled has COM number 0, so it sorts first.
    auto com_number = [](_DSONEINFO* u, const _SVRPORTLIST* p) {
        const AppliedComPort com = monitor_com_mapping().port(u->ip(), p->port);
        return com.unit_mapped && com.enabled ? com.com_index + 1 : 0;
    };
    if (col == 0)
        r = int(ra) - int(rb);
    else if (item == PMI_IP_ADDRESS && ua && ub)
        r = compare_addresses(ua->ip(), ub->ip());
    else if (item == PMI_PORT && pa && pb)
        r = pa->port - pb->port;
    else if (is_tx_rx_item(int(item)))
        r = compare_tx_rx_cells(a->SubItems()->Strings(col - 1), b->SubItems()->Strings(col - 1));
    else if (item == PMI_COM_NUMBER && ua && ub)
        r = com_number(ua, pa) - com_number(ub, pb);
    else
        r = compare_texts(a->SubItems()->Strings(col - 1), b->SubItems()->Strings(col - 1));
    if (direction != 1) r = -r;
}

// Copies every check box into its row and repaints, so the colours follow the ticks at once.
void TMonitorPolling::m_monp_viewClick()
{
    TListItems* rows = form_->m_monp_view->Items();
    for (int i = 0; i < rows->Count(); ++i) {
        TListItem* item = rows->Item(i);
        const size_t r = data_of(item);
        if (r < list_->port_monitor_rows.size()) list_->port_monitor_rows[r]->checked = item->Checked() ? 1 : 0;
    }
    form_->m_monp_view->Invalidate();
}

void TMonitorPolling::m_monp_viewColumnClick(TListColumn* column)
{
    // The clicked column's index becomes the sort key; `toggle_sort_column` handles the direction.
    monp_sort = column->Index();
    form_->toggle_sort_column(column, form_->m_monp_view);
}

void TMonitorPolling::m_monp_goUpdate() { update_go(true); }
void TMonitorPolling::m_monp_stopUpdate() { update_stop(true); }

// Polls each unit that has at least one ticked row, once per tick, with its ticked ports in
// ascending order.
void TMonitorPolling::m_monport_timerTimer()
{
    TListItems* rows = form_->m_monp_view->Items();
    // The check boxes first: a unit's ticked ports are known before its poll.
    std::map<int32_t, std::vector<int>> ticked;
    for (int i = 0; i < rows->Count(); ++i) {
        TListItem* item = rows->Item(i);
        const size_t r = data_of(item);
        if (r >= list_->port_monitor_rows.size()) continue;
        _SVRPORTLIST* row = list_->port_monitor_rows[r];
        row->checked = item->Checked() ? 1 : 0;
        // `ticked` is keyed by the unit's record index and lists that unit's ticked ports in view
        // order.
        if (row->checked) ticked[row->unit].push_back(row->port);
    }
    // Rows of one unit need not be next to each other (the view may be sorted by any
    // column): each unit is polled once, at its first ticked row in view order.
    std::set<int32_t> polled;
    std::vector<UnitPoll> polls;
    for (int i = 0; i < rows->Count(); ++i) {
        const size_t r = data_of(rows->Item(i));
        if (r >= list_->port_monitor_rows.size()) continue;
        const _SVRPORTLIST* row = list_->port_monitor_rows[r];
        // `polled.insert` fails for a unit that was already polled this tick, so later rows of the
        // same unit are skipped.
        if (!row->checked || !polled.insert(row->unit).second) continue;
        _DSONEINFO* unit = list_->Record(row->unit);
        if (!unit) continue;
        // Example: ticked rows in view order (unit 4, port 2), (unit 7, port 0), (unit 4, port 0)
        // poll unit 4 with ports {0, 2}, then unit 7 with {0}.
        std::vector<int>& ports = ticked[row->unit];
        std::sort(ports.begin(), ports.end());
        unit->lock.Enter();
        // Only the port of the unit's first ticked row decides whether its pending Port Monitor
        // jobs are cancelled.
        const bool alive = row->port >= 0 && row->port < DS_PORTS && unit->mon.last_port_alive[row->port] != 0;
        const uint16_t capability = unit->cfg.firmware.capability;
        const DSINFO d = unit->identity;
        unit->lock.Leave();
        if (!alive) list_->CancelMonitorJobs(unit, JOB_OWNER_PORT_MONITOR);
        // The model ids are stored in network byte order and are converted before the feature
        // lookup.
        const uint32_t features = get_model_features(ntohl(d.APID), ntohs(d.HWID));
        polls.push_back(
            {unit, port_monitor_poll_jobs(admin_settings.port_monitor_items, capability, features, ports)});
    }
    post_rounds(polls, FUNC_PORT_MONITOR);
    fill_port_monitor_cells();
    set_period(form_->m_monport_timer, admin_settings.port_monitor_period);
}

void TMonitorPolling::m_monp_goExecute() { go(true); }
void TMonitorPolling::m_monp_stopExecute() { stop(true); }
void TMonitorPolling::m_monp_addExecute() { add_target(true); }
void TMonitorPolling::m_monp_delExecute() { remove_selected(true); }
void TMonitorPolling::m_monp_comExecute() { load_com_units(true); }
void TMonitorPolling::m_monp_setExecute() { open_settings(true); }

// ---- Monitor Log --------------------------------------------------------------------------

void TMonitorPolling::m_monmsg_clearExecute()
{
    // A failed or cancelled save keeps the log: the events would be lost otherwise.
    if (MessageDlg(get_misc_text(115), mtConfirmation, mbYesNo) == mrYes && !log_->SaveMonitorLog(form_)) return;
    // Reached when the user declines to save, or after a save that succeeded; a cancelled or
    // failed save returns above and keeps every event.
    log_->ClearMonitorEvents();
}

// The result is not used; a cancelled or failed save leaves the log as it was.
void TMonitorPolling::m_monmsg_saveExecute() { log_->SaveMonitorLog(form_); }
