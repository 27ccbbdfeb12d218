/*
 * Runs device searches on a worker thread and shows their progress. TEnumThread calls
 * dsc_EnumSearch, and its callback on_device_found adds units of known models to the TDsList's
 * search results, which table_lock_ guards. The Searching dialog starts the search when shown and
 * polls the results with a 100 ms timer. It closes once the thread has finished, or once
 * kSearchEndWaitMs has passed since Stop. broadcast_search and directed_search wrap that dialog,
 * read each found unit's firmware information and name, merge the results into device_list and
 * fill the Configuration view again. A search that does not end in time is parked in
 * stopped_searches_ and deleted after it finishes.
 */
#include "search.h"

#include "batch_dialogs.h"
#include "model_table.h"

#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

#include <cstdio>
#include <cstring>

namespace {
// The search callback has no context of its own: each search thread knows its search.
thread_local TEnumThread* t_search = nullptr;

// These column text ids feed setup_list_columns together with the count 4.
const int kSearchColumns[] = {10, 11, 12, 13};

std::string model_text(const DSINFO& d) { return format_model_name(ntohl(d.APID), ntohs(d.HWID)); }
}  // namespace

// ---- search thread ----------------------------------------------------------------------

TEnumThread::TEnumThread(TDsList* list, uint32_t target, search_callback callback)
    : TThread(), list_(list), callback_(callback), target_(target) {}

TEnumThread::~TEnumThread()
{
    // The thread is resumed if it is still suspended, because a suspended thread never runs to its
    // end and WaitFor would not return.
    Terminate();
    if (Suspended()) Resume();
    WaitFor();
}

TEnumThread* TEnumThread::current() { return t_search; }

void TEnumThread::Execute()
{
    // t_search is set on this thread before the enumeration, so on_device_found, called on the
    // same thread, finds this search. It is cleared before finished_ is published.
    t_search = this;
    dsc_EnumSearch(target_, callback_);
    t_search = nullptr;
    finished_.store(1, std::memory_order_release);
}

int __stdcall on_device_found(DSINFO* info)
{
    TEnumThread* search = TEnumThread::current();
    // Answers 0 when there is no current search, after a stop, or once kMaxSearchResults are held.
    // A null record is skipped with 1.
    if (!search || search->stopped()) return 0;
    if (!info) return 1;
    TDsList* list = search->list();
    if (list->SearchResultCount() >= TDsList::kMaxSearchResults) return 0;
    // A unit whose ids match no model row is not recorded, and the search goes on.
    if (find_model(ntohl(info->APID), ntohs(info->HWID)) >= 0) list->AddSearchResults(info, 1);
    return 1;
}

// ---- search operations of the device list ----------------------------------------------

void TDsList::StartSearch(uint32_t target, bool configuration_function_selected)
{
    // Any earlier search is ended first, waiting at most kSearchEndWaitMs, so only one live thread
    // appends to search_results_.
    EndSearch(kSearchEndWaitMs);
    table_lock_.Enter();
    search_results_.clear();
    table_lock_.Leave();
    // A broadcast from the Configuration function first cuts device_list down to the units added
    // by IP.
    if (target == 0xFFFFFFFF && configuration_function_selected) KeepAddedByIp();
    search_thread_ = new TEnumThread(this, target, &on_device_found);
    search_thread_->Resume();
}

void TDsList::StopSearch()
{
    if (search_thread_) search_thread_->stop();
}

bool TDsList::SearchFinished()
{
    ReapStoppedSearches();
    if (!search_thread_) return true;
    // A finished thread is deleted here and the pointer cleared, so later calls answer true at
    // once.
    if (!search_thread_->finished()) return false;
    delete search_thread_;
    search_thread_ = nullptr;
    return true;
}

void TDsList::EndSearch(DWORD wait_ms)
{
    ReapStoppedSearches();
    if (!search_thread_) return;
    search_thread_->stop();
    // A thread that ends within `wait_ms` is deleted. Otherwise it moves to stopped_searches_,
    // where ReapStoppedSearches or EndAllSearches deletes it, so the caller never waits longer
    // than `wait_ms`.
    if (WaitForSingleObject(search_thread_->Handle(), wait_ms) == WAIT_OBJECT_0)
        delete search_thread_;
    else
        stopped_searches_.push_back(search_thread_);
    search_thread_ = nullptr;
}

void TDsList::EndAllSearches()
{
    // Every search is stopped and deleted, and each delete blocks until its thread ends.
    if (search_thread_) stopped_searches_.push_back(search_thread_);
    search_thread_ = nullptr;
    for (TEnumThread* t : stopped_searches_) {
        t->stop();
        delete t;  // waits for the thread: a stopped search ends within a round
    }
    stopped_searches_.clear();
}

void TDsList::ReapStoppedSearches()
{
    for (auto it = stopped_searches_.begin(); it != stopped_searches_.end();) {
        if ((*it)->finished()) {
            delete *it;
            // erase hands back the next element, so the loop goes on without skipping one.
            it = stopped_searches_.erase(it);
        } else {
            ++it;
        }
    }
}

void TDsList::AddSearchResults(const DSINFO* records, int count)
{
    for (int i = 0; i < count; ++i) {
        DSINFO given = records[i];
        bool found = false;
        const int n = SearchResultCount();
        // A unit already among the results is matched by is_same_device and only its identity is
        // replaced; no second entry is added.
        for (int p = 0; p < n && !found; ++p) {
            _DSONEINFO* r = Record(GetSearchResultIndex(p));
            DSINFO mine = r->get_identity();
            if (is_same_device(mine, given)) {
                // The later answer's identity, flags word included, is the current one.
                r->set_identity(given);
                found = true;
            }
        }
        if (found) continue;
        int index = -1;
        AddOrUpdateDevice(given, index);
        if (index < 0) continue;  // the record table is full
        table_lock_.Enter();
        // The cap is checked again here. A record added beyond it stays in the record table but is
        // not a search result.
        if (search_results_.size() < size_t(kMaxSearchResults)) search_results_.push_back(index);
        table_lock_.Leave();
    }
}

int TDsList::SearchResultCount()
{
    // The search thread appends while the interface thread reads, so every access to
    // search_results_ takes table_lock_.
    table_lock_.Enter();
    const int n = int(search_results_.size());
    table_lock_.Leave();
    return n;
}

int TDsList::GetSearchResultIndex(int position)
{
    table_lock_.Enter();
    const int index =
        position >= 0 && size_t(position) < search_results_.size() ? search_results_[size_t(position)] : -1;
    table_lock_.Leave();
    return index;
}

DSINFO TDsList::GetSearchResult(int position)
{
    _DSONEINFO* r = Record(GetSearchResultIndex(position));
    // An empty DSINFO is returned when the position has no record.
    return r ? r->get_identity() : DSINFO{};
}

void TDsList::KeepAddedByIp()
{
    // The records are collected first, because device_list is emptied before they are added back.
    // A record that AddOrUpdateDevice cannot place is dropped.
    std::vector<_DSONEINFO*> kept;
    for (int32_t index : device_list)
        if (_DSONEINFO* r = Record(index); r && r->has(DSF_ADDED_BY_IP)) kept.push_back(r);
    device_list.clear();
    for (_DSONEINFO* r : kept) {
        int index = -1;
        AddOrUpdateDevice(r->get_identity(), index);
        if (index >= 0) device_list.push_back(index);
    }
}

// Each result either refreshes the device_list entry that is_same_device matches, or is appended
// as a new entry. `mark` then sets or clears DSF_ADDED_BY_IP on it, and the new length of
// device_list is returned.
int TDsList::MergeSearchResults(int mark)
{
    const int n = SearchResultCount();
    for (int p = 0; p < n; ++p) {
        DSINFO found = GetSearchResult(p);
        _DSONEINFO* target = nullptr;
        for (int32_t index : device_list) {
            _DSONEINFO* r = Record(index);
            if (!r) continue;
            DSINFO mine = r->get_identity();
            if (is_same_device(mine, found)) {
                r->set_identity(found);
                target = r;
                break;
            }
        }
        if (!target) {
            int index = -1;
            AddOrUpdateDevice(found, index);
            if (index < 0) continue;
            device_list.push_back(index);
            target = Record(index);
        }
        if (mark)
            target->set(DSF_ADDED_BY_IP);
        else
            target->clear(DSF_ADDED_BY_IP);
    }
    return int(device_list.size());
}

// ---- "Searching" ------------------------------------------------------------------------

Tenum_form::Tenum_form(TComponent* owner, TDsList* list) : TForm(owner), list_(list)
{
    Name = "Tenum_form";
    SetCaption("Searching");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(440, 260);
    m_title = new TLabel(this);
    m_title->Name = "m_title";
    m_title->SetCaption("Searching for Ombri...");
    m_title->SetBounds(12, 10, 300, 16);
    m_title->SetParent(this);
    m_enum_msg = new TLabel(this);
    m_enum_msg->Name = "m_enum_msg";
    m_enum_msg->Font()->SetStyle(fsBold);
    m_enum_msg->SetBounds(12, 30, 416, 16);
    m_enum_msg->SetParent(this);
    m_enum_list = new TListView(this);
    m_enum_list->Name = "m_enum_list";
    m_enum_list->SetBounds(12, 52, 416, 160);
    m_enum_list->SetParent(this);
    setup_list_columns(kSearchColumns, 4, m_enum_list);
    m_stop_enum = new TButton(this);
    m_stop_enum->Name = "m_stop_enum";
    m_stop_enum->SetCaption("&Stop");
    m_stop_enum->SetBounds(180, 222, 80, 26);
    m_stop_enum->SetParent(this);
    m_stop_enum->OnClick = [this](TObject*) { Stop(); };
    m_enum_timer = new TTimer(this);
    m_enum_timer->Name = "m_enum_timer";
    m_enum_timer->SetEnabled(false);
    m_enum_timer->SetInterval(100);
    m_enum_timer->OnTimer = [this](TObject*) { Tick(); };
    OnShow = [this](TObject*) {
        // Every show starts fresh: the counters and list are reset, the search is started and
        // polled, and the countdown begins at 5 seconds.
        listed_ = 0;
        stopping_ = ending_ = false;
        m_enum_list->Items()->Clear();
        list_->StartSearch(target, configuration_function);
        m_enum_timer->SetEnabled(true);
        last_find_ = GetTickCount();
        countdown_ = 5;
    };
    // The close box acts as Stop: the search thread must not outlive the dialog.
    OnCloseQuery = [this](TObject*, bool& can_close) {
        // ending_ is set by Tick just before its own Close, so that close goes through even while
        // the thread still runs.
        if (ending_ || list_->SearchFinished()) return;
        Stop();
        can_close = false;
    };
    OnClose = [this](TObject*, TCloseAction&) { m_enum_timer->SetEnabled(false); };
    localize_form(this);
}

Tenum_form::~Tenum_form()
{
    // Ended without its own close (the message loop quit): no search goes on behind it.
    list_->StopSearch();
}

void Tenum_form::Stop()
{
    list_->StopSearch();
    // The stop time is taken on the first Stop only, so more clicks do not push back the close
    // deadline.
    if (!stopping_) stop_tick_ = GetTickCount();
    stopping_ = true;
}

void Tenum_form::Tick()
{
    const int found = list_->SearchResultCount();
    const DWORD now = GetTickCount();
    // Example: with a countdown of 5 and 2300 ms since the last find, remain is 5 - 2 = 3. The
    // unsigned tick difference still holds across a GetTickCount wrap.
    const int remain = countdown_ - int((now - last_find_) / 1000);
    char text[256];
    // Text 601 is the format, filled with the found count and the seconds left.
    std::snprintf(text, sizeof text, get_dialog_text(601).c_str(), found, remain);
    m_enum_msg->SetCaption(text);
    // Only results past listed_ are added to the list, and any new find resets the countdown to 5.
    if (found != listed_) {
        last_find_ = now;
        countdown_ = 5;
        for (int p = listed_; p < found; ++p) {
            const DSINFO d = list_->GetSearchResult(p);
            TListItem* item = m_enum_list->Items()->Add();
            item->SetCaption(std::to_string(p + 1));
            item->SubItems()->Add(model_text(d));
            item->SubItems()->Add(format_mac(d.mac));
            item->SubItems()->Add(format_ip(d.contact_ip, false));
        }
        listed_ = found;
    }
    Update();
    // The dialog closes when the thread has finished, or when kSearchEndWaitMs has passed since
    // Stop. A thread still running then is ended by the next StartSearch's EndSearch, which parks
    // it.
    if (list_->SearchFinished() || (stopping_ && GetTickCount() - stop_tick_ >= TDsList::kSearchEndWaitMs)) {
        ending_ = true;
        Close();
    }
}

// ---- "Add Ombri" ------------------------------------------------------------------------

Taddip_form::Taddip_form(TComponent* owner) : TForm(owner)
{
    Name = "Taddip_form";
    SetCaption("Add Ombri");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(280, 110);
    m_group = new TGroupBox(this);
    m_group->Name = "m_group";
    m_group->SetCaption("Input an Ombri IP address");
    m_group->SetBounds(8, 6, 264, 56);
    m_group->SetParent(this);
    // In the group, not over it: the group box fills its inside and takes the mouse, so a
    // sibling edit beneath it was never seen nor reached.
    m_newip = new TEdit(this);
    m_newip->Name = "m_newip";
    m_newip->SetBounds(12, 22, 240, 22);
    m_newip->SetParent(m_group);
    m_btn_ok = new TButton(this);
    m_btn_ok->Name = "m_btn_ok";
    m_btn_ok->SetCaption("OK");
    m_btn_ok->Default = true;
    m_btn_ok->ModalResult = mrOk;
    m_btn_ok->SetBounds(60, 72, 75, 26);
    m_btn_ok->SetParent(this);
    m_btn_ok->OnClick = [this](TObject*) {
        // Input that parses to 0xFFFFFFFF, or that is_valid_host_ip rejects, resets the modal
        // result to mrNone. The dialog then stays open and error 204 is shown.
        const uint32_t v = parse_ip(m_newip->Text(), true);
        if (v != 0xFFFFFFFF && is_valid_host_ip(v)) {
            address = v;
            return;
        }
        SetModalResult(mrNone);
        MessageDlg(get_error_text(204), mtError, mbOK);
    };
    m_btn_cancel = new TButton(this);
    m_btn_cancel->Name = "m_btn_cancel";
    m_btn_cancel->SetCaption("Cancel");
    m_btn_cancel->Cancel = true;
    m_btn_cancel->ModalResult = mrCancel;
    m_btn_cancel->SetBounds(145, 72, 75, 26);
    m_btn_cancel->SetParent(this);
    // The one field takes the typing at once.
    OnShow = [this](TObject*) { m_newip->SetFocus(); };
    localize_form(this);
}

// ---- the Configuration view and the two actions -------------------------------------------

void fill_device_view(TDsList& list, TListView* view)
{
    if (!view) return;
    view->Items()->BeginUpdate();
    view->Items()->Clear();
    // Data holds the position in device_list, not the master index, and the caption numbers rows
    // from 1.
    for (size_t p = 0; p < list.device_list.size(); ++p) {
        _DSONEINFO* r = list.Record(list.device_list[p]);
        if (!r) continue;
        const DSINFO d = r->get_identity();
        TListItem* item = view->Items()->Add();
        item->SetCaption(std::to_string(p + 1));
        item->SetImageIndex(0);
        item->Data = reinterpret_cast<void*>(p);
        item->SubItems()->Add(model_text(d));
        item->SubItems()->Add(format_mac(d.mac));
        item->SubItems()->Add(format_ip(d.contact_ip, false));
        // The name field is 40 bytes and may fill them all, so it is copied into a zeroed 41-byte
        // buffer that always ends in a terminator.
        char name[41] = {};
        std::memcpy(name, r->cfg.name, 40);
        item->SubItems()->Add(name);
        std::string status;
        // Example: a protected, unlocked unit that was added by IP shows "Unlock Fixed".
        if (r->cfg.firmware.flags & KERNEL_PROTECTED) status = r->has(DSF_UNLOCKED) ? "Unlock " : "Lock ";
        if (r->has(DSF_ADDED_BY_IP)) status += "Fixed";
        item->SubItems()->Add(status);
    }
    view->Items()->EndUpdate();
    if (!view->OnCompare) return;
    TListColumns* columns = view->Columns();
    // The first column whose Tag is 0 or 1 gives the sort direction, and the rows are sorted again
    // that way. This happens only when the view has OnCompare.
    for (int i = 0; i < columns->Count(); ++i) {
        const long direction = columns->Items(i)->Tag;
        if (direction == 0 || direction == 1) {
            view->CustomSort(nullptr, direction);
            return;
        }
    }
}

namespace {

// Reads each found unit's firmware information and name (the result is not looked at).
void read_found_units(TComponent* owner, TDsList& list)
{
    // One batch holds a group for each found unit, each with two jobs. The batch dialog is modal,
    // so it finishes before the merge.
    Tm_load_stat batch(owner, &list, 1);
    const int n = list.SearchResultCount();
    for (int p = 0; p < n; ++p) {
        const int index = list.GetSearchResultIndex(p);
        batch.add_device_group(index);
        batch.add_job(index, CMD_GetKernelInfo, 0, 0, true);
        batch.add_job(index, CMD_GetName, 0, 0, true);
    }
    batch.ShowModal();
}

void check_duplicates(TDsList& list)
{
    // Each pair of entries is compared by ip(). At the first duplicate, warning 231 is shown once
    // and the check ends.
    for (size_t i = 0; i < list.device_list.size(); ++i) {
        _DSONEINFO* a = list.Record(list.device_list[i]);
        for (size_t j = i + 1; a && j < list.device_list.size(); ++j) {
            _DSONEINFO* b = list.Record(list.device_list[j]);
            if (b && a->ip() == b->ip()) {
                MessageDlg(get_error_text(231), mtWarning, mbOK);
                return;
            }
        }
    }
}

}  // namespace

int run_search_dialog(TComponent* owner, TDsList& list, uint32_t target, bool configuration_function)
{
    Tenum_form form(owner, &list);
    form.target = target;
    form.configuration_function = configuration_function;
    form.ShowModal();
    // The count read here is of results kept after the dialog closed, including those from a
    // search that was stopped.
    return list.SearchResultCount();
}

void broadcast_search(TComponent* owner, TDsList& list, TListView* view, bool configuration_function)
{
    // 0xFFFFFFFF is the broadcast target; StartSearch keeps only added-by-IP units in that case.
    // The merge, the duplicate check and the redraw run even when nothing was found.
    const int found = run_search_dialog(owner, list, 0xFFFFFFFF, configuration_function);
    if (found > 0) read_found_units(owner, list);
    list.MergeSearchResults(0);
    // Message 1003 carries the count of units found.
    if (found > 0 && engine_reports().message) engine_reports().message(1003, nullptr, uint32_t(found), 0);
    check_duplicates(list);
    fill_device_view(list, view);
}

void directed_search(TComponent* owner, TDsList& list, TListView* view)
{
    uint32_t target = 0;
    {
        Taddip_form form(owner);
        // A cancelled address dialog returns before any search starts.
        if (form.ShowModal() != mrOk) return;
        target = form.address;  // the address that was checked is the one searched
    }
    const int found = run_search_dialog(owner, list, target, false);
    if (found > 0) {
        read_found_units(owner, list);
        // Units found this way are marked DSF_ADDED_BY_IP, so a later broadcast from the
        // Configuration function keeps them. When none is found, 226 is shown and device_list and
        // the view stay as they were.
        list.MergeSearchResults(1);
        check_duplicates(list);
        fill_device_view(list, view);
    } else {
        MessageDlg(get_error_text(226), mtInformation, mbOK);
    }
}
