// Log Management: the event log of the Log Management unit, read, shown and cleared.
#include "device_ops.h"

#include "batch_dialogs.h"
#include "ops_common.h"

#include <text_store.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Each log record is 64 bytes. The code reads bytes 0–1 as the year (low byte first), 2 as the
// month, 3 as the day, 4–6 as hour, minute and second, and 7 as the event type.
enum { EVENT_SIZE = 64 };

// Indexed by event type minus one, for types 1 to 9.
const char* const event_texts[] = {
    "System cold start",  "System warn start", "Console authentication failed",
    "IP address changed", "Password changed",  "DCD ON->OFF",
    "DCD OFF->ON",        "DSR ON->OFF",       "DSR OFF->ON",
};

// The record's date, the time of day left at midnight; false when it names no real day
// (a unit whose clock was never set sends anything there).
bool event_day(const uint8_t* e, SYSTEMTIME& t)
{
    // Zeroing first leaves the time fields at zero. SystemTimeToFileTime then rejects impossible
    // days such as month 13 or day 0.
    t = SYSTEMTIME{};
    t.wYear = WORD(e[0] | e[1] << 8);
    t.wMonth = e[2];
    t.wDay = e[3];
    FILETIME ft;
    return SystemTimeToFileTime(&t, &ft) != 0;
}

}  // namespace

std::string event_text(int type)
{
    // Any type outside 1..9, such as 0 or 10, gets the fallback text.
    return type >= 1 && type <= 9 ? event_texts[type - 1] : "Unkown event";
}

std::string event_date_text(const uint8_t* event)
{
    SYSTEMTIME t;
    // An impossible date leaves the date cell blank instead of failing the row.
    if (!event_day(event, t)) return std::string();
    char text[64] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, sizeof text);
    return text;
}

std::string event_time_text(const uint8_t* event)
{
    // An out-of-range hour, minute or second, such as 24:00:00, leaves the time cell blank. The
    // fixed day below only gives GetTimeFormatA a valid date to go with the time.
    if (event[4] > 23 || event[5] > 59 || event[6] > 59) return std::string();
    SYSTEMTIME t{};
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    t.wHour = event[4];
    t.wMinute = event[5];
    t.wSecond = event[6];
    char text[64] = "";
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text);
    return text;
}

void fill_log_view(TDsList& list, TListView* view)
{
    // The view is cleared first, so an empty device list or a missing record leaves it empty.
    view->Items()->Clear();
    if (list.log_device_list.empty()) return;
    // Only the first unit in log_device_list is shown.
    _DSONEINFO* unit = list.Record(list.log_device_list.front());
    if (!unit) return;
    std::vector<uint8_t> events;
    // The records are copied under the unit's lock and the list items are built after releasing
    // it, so the lock is never held during view updates.
    unit->lock.Enter();
    if (unit->event_buffer && unit->event_count > 0) {
        // The count is capped at the number of whole 64-byte records EVENT_BUFFER_SIZE holds, so a
        // larger event_count cannot read past the buffer.
        const size_t count = std::min<size_t>(size_t(unit->event_count), EVENT_BUFFER_SIZE / EVENT_SIZE);
        events.assign(unit->event_buffer.get(), unit->event_buffer.get() + count * EVENT_SIZE);
    }
    unit->lock.Leave();
    view->Items()->BeginUpdate();
    for (size_t i = 0; i * EVENT_SIZE < events.size(); ++i) {
        const uint8_t* e = &events[i * EVENT_SIZE];
        TListItem* item = view->Items()->Add();
        item->SetCaption(std::to_string(i + 1));
        item->SetImageIndex(0);
        // Data keeps the zero-based record index, while the caption is one-based.
        item->Data = reinterpret_cast<void*>(intptr_t(i));
        item->SubItems()->Add(std::to_string(e[7]));
        item->SubItems()->Add(event_date_text(e));
        item->SubItems()->Add(event_time_text(e));
        item->SubItems()->Add(event_text(e[7]));
    }
    view->Items()->EndUpdate();
}

namespace {

// Login, the job and Logout for the Log Management unit.
std::unique_ptr<Tm_load_stat> log_batch(TComponent* owner, TDsList& list, int index, uint32_t code)
{
    // One device group with the jobs Login, the given code and Logout, added in that order.
    auto batch = std::make_unique<Tm_load_stat>(owner, &list, 1);
    batch->add_device_group(index);
    for (uint32_t c : {uint32_t(CMD_Login), code, uint32_t(CMD_Logout)}) batch->add_job(index, c, 0, 0, true);
    return batch;
}

}  // namespace

void load_unit_log(TComponent* owner, TDsList& list, TListView* log_view)
{
    if (list.log_device_list.empty()) return;
    // The batch is a temporary, so it is destroyed as soon as the dialog returns. The view is
    // refilled only when the batch reports success.
    const int result = log_batch(owner, list, list.log_device_list.front(), CMD_RecvLog)->ShowModal();
    if (ops::batch_succeeded(result, 218)) fill_log_view(list, log_view);
}

void clear_unit_log(TComponent* owner, TDsList& list, TListView* log_view)
{
    if (list.log_device_list.empty()) return;
    // Anything but OK on the confirmation returns before any job is queued.
    if (MessageDlg(get_misc_text(108), mtConfirmation, mbOKCancel) != mrOk) return;
    const int index = list.log_device_list.front();
    int result = BATCH_FAILED, last = -1;
    {
        // The batch is scoped so that its per-unit result is read before it is destroyed.
        const auto batch = log_batch(owner, list, index, CMD_ClearLog);
        result = batch->ShowModal();
        last = batch->device_result(index);
    }
    // The batch must succeed as a whole, and then the unit's own result decides between the error
    // and the cleared state.
    if (!ops::batch_succeeded(result, 219)) return;
    if (last != DSC_OK) {
        ops::show_error(219);
    } else {
        // The unit's log is empty now; the view shows what the unit holds.
        if (_DSONEINFO* unit = list.Record(index)) {
            unit->lock.Enter();
            // Zeroing the count under the lock makes fill_log_view show an empty list without
            // reading the log again.
            unit->event_count = 0;
            unit->lock.Leave();
        }
        MessageDlg(get_misc_text(113), mtError, mbOK);
    }
    // The view is refilled after either outcome once the batch itself succeeded.
    fill_log_view(list, log_view);
}
