#include "mon_message.h"

#include "mon_box.h"

#include <date_time.h>
#include <ds_message.h>
#include <dsoneinfo.h>
#include <engine.h>
#include <model_table.h>
#include <settings.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

#include <vector>

TMonMessage* mon_message = nullptr;

TMonMessage::~TMonMessage()
{
    for (_MONMSG* m : queue_) delete m;
}

bool TMonMessage::Enabled()
{
    lock_.Enter();
    const bool on = enabled_ != 0;
    lock_.Leave();
    return on;
}

void TMonMessage::SetEnabled(bool on)
{
    lock_.Enter();
    enabled_ = on ? 1 : 0;
    lock_.Leave();
}

int TMonMessage::Count()
{
    lock_.Enter();
    const int n = count_;
    lock_.Leave();
    return n;
}

std::string TMonMessage::EventText(_DSONEINFO& unit, bool port_event, int port)
{
    const DSINFO d = unit.get_identity();
    std::string text = format_model_name(ntohl(d.APID), ntohs(d.HWID)) + " (" + format_ip(d.contact_ip, true) + ")";
    if (port_event) text += " " + get_tag_text(80) + std::to_string(port + 1);
    return text + get_misc_text(unit.online.load(std::memory_order_acquire) ? 215 : 216);
}

void TMonMessage::ReportAliveChange(_DSONEINFO* unit, int port_event, int event_kind, int port)
{
    if (!unit) return;
    if (port_event == 0 && event_kind == 3) {
        if (admin_settings.log_monitor_events) PostMonitorEvent(EventText(*unit, false, 0), 0);
    } else if (port_event == 1 && event_kind == 5) {
        if (admin_settings.log_port_monitor_events) PostMonitorEvent(EventText(*unit, true, port), 1);
    }
}

void TMonMessage::PostMonitorEvent(const std::string& text, int kind)
{
    if (!Enabled()) return;
    _MONMSG* m = new _MONMSG{0, kind, date_time_now(), text};
    lock_.Enter();
    if (!enabled_) {
        lock_.Leave();
        delete m;
        return;
    }
    m->sequence = count_++;
    queue_.push_back(m);
    lock_.Leave();
}

void TMonMessage::AttachMonitorLogView(TListView* view)
{
    view_ = view;
    SetEnabled(true);
    if (box_) box_->Hide();
}

void TMonMessage::FlushMonitorEvents()
{
    // Only this thread removes events, so the new ones stay valid after the lock is left:
    // workers that post meanwhile (holding their queue lock, which holds up the dispatcher)
    // never wait for the list or the Alert box.
    std::vector<const _MONMSG*> fresh;
    const size_t shown = view_ ? size_t(view_->Items()->Count()) : 0;
    lock_.Enter();
    for (size_t i = shown; i < queue_.size(); ++i) fresh.push_back(queue_[i]);
    lock_.Leave();

    bool added = false;
    if (view_ && !fresh.empty()) {
        TListItems* rows = view_->Items();
        rows->BeginUpdate();
        Tm_mon_box* box = admin_settings.IsMonEventWindow ? box_ : nullptr;
        for (const _MONMSG* e : fresh) {
            add_log_row(rows, e->sequence, e->time, e->text);
            added = true;
            if (!box) continue;
            TStringList* lines = box->m_alert_msg->Lines();
            lines->Add(format_date_time(e->time) + " " + e->text);
            if (lines->Count() > kShown) lines->Delete(0);
            box->m_evt_cnt->SetCaption(std::to_string(lines->Count()) + " " + get_tag_text(72));
            if (!box->Visible()) {
                // The window appears with this event; the others follow at the next tick.
                rows->EndUpdate();
                box->Show();
                return;
            }
        }
        rows->EndUpdate();
    }
    // Row i shows event i: the queue loses as many events at its front as the list loses
    // rows at its top.
    int dropped = added ? trim_log_rows(view_, kShown) : 0;
    lock_.Enter();
    for (; dropped > 0 && !queue_.empty(); --dropped) {
        delete queue_.front();
        queue_.pop_front();
    }
    const int count = count_;
    lock_.Leave();
    show_log_count(view_, 69, count);
}

void TMonMessage::ClearMonitorEvents()
{
    lock_.Enter();
    for (_MONMSG* m : queue_) delete m;
    queue_.clear();
    count_ = 0;
    lock_.Leave();
    if (view_) view_->Items()->Clear();
}

bool TMonMessage::SaveMonitorLog(TComponent* owner) { return save_log_rows(owner, view_); }

// ---- the engine's alive changes --------------------------------------------------------

namespace {

// Workers call in while the user-interface thread may disconnect: the target is read and
// used under this lock, so a disconnect waits for a call in flight and no later call
// reaches the log. Order: a worker's queue lock, this lock, the log's lock.
TCriticalSection& target_lock()
{
    static TCriticalSection lock;
    return lock;
}
TMonMessage* target = nullptr;

}  // namespace

void connect_monitor_events(TMonMessage* log)
{
    target_lock().Enter();
    target = log;
    target_lock().Leave();
    engine_reports().alive_change = [](_DSONEINFO* unit, int port_event, int kind, int port) {
        target_lock().Enter();
        if (target) target->ReportAliveChange(unit, port_event, kind, port);
        target_lock().Leave();
    };
}

void disconnect_monitor_events()
{
    target_lock().Enter();
    target = nullptr;
    target_lock().Leave();
}
