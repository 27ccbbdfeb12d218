/*
 * Keeps a locked queue of operation log entries that any thread posts through AddMessage, each
 * stamped with a running sequence number. On the user-interface thread, FlushMessages turns
 * entries not yet shown into list rows through MessageText, trims the list and the queue to
 * kShown, and puts the count in the tab caption. AppendMessageLogFile writes the shown rows into a
 * ring of numbered files in the folder. The free helpers format, trim, count and save any log
 * list, and connect_engine_messages routes the engine's reports into a log.
 */
#include "ds_message.h"

#include "dsoneinfo.h"
#include "engine.h"
#include "model_table.h"

#include <date_time.h>
#include <file_bytes.h>
#include <select_file.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

#include <cstdio>

TDsMessage::TDsMessage(const std::string& folder) : folder_(folder)
{
    if (folder_.empty()) {
        char dir[MAX_PATH] = "";
        GetCurrentDirectoryA(sizeof dir, dir);
        folder_ = dir;
    }
}

TDsMessage::~TDsMessage()
{
    for (_DSMSG* m : queue_) delete m;
}

void TDsMessage::SetEnabled(bool on)
{
    lock_.Enter();
    enabled_ = on ? 1 : 0;
    lock_.Leave();
}

bool TDsMessage::Enabled()
{
    lock_.Enter();
    const bool on = enabled_ != 0;
    lock_.Leave();
    return on;
}

int TDsMessage::Count()
{
    lock_.Enter();
    const int n = count_;
    lock_.Leave();
    return n;
}

void TDsMessage::AddMessage(int type, uintptr_t subject, int32_t value1, int32_t value2)
{
    // The unlocked check avoids allocating while the log is disabled. enabled_ is tested again
    // under the lock because SetEnabled may switch it off between the two checks, and the entry is
    // then discarded.
    if (!Enabled()) return;
    _DSMSG* m = new _DSMSG{0, date_time_now(), type, subject, value1, value2};
    lock_.Enter();
    if (!enabled_) {
        lock_.Leave();
        delete m;
        return;
    }
    // The sequence is the count before the increment, so the first entry after a clear is 0 and
    // shows as 1. count_ is not reduced when the queue is trimmed, so it counts every posting
    // since the last clear.
    m->sequence = count_++;
    queue_.push_back(m);
    lock_.Leave();
}

std::string TDsMessage::MessageText(const _DSMSG& e)
{
    // A type outside 1002-1020 gives only text 1001, with no subject details appended.
    if (e.type < 1002 || e.type > 1020) return get_logmsg_text(1001);
    std::string text = get_logmsg_text(e.type) + " ";
    char number[32];
    switch (e.type) {
    case 1002: case 1004: case 1005: case 1006: case 1007: case 1008: case 1017: case 1018: {
        // For these types the subject holds a unit record pointer; a null subject leaves only the
        // type text and its trailing space.
        _DSONEINFO* unit = reinterpret_cast<_DSONEINFO*>(e.subject);
        if (!unit) break;
        const DSINFO d = unit->get_identity();
        // The identity fields are in network order and are converted to host order for the model
        // name.
        text += format_model_name(ntohl(d.APID), ntohs(d.HWID)) + " (" + format_mac(d.mac) + ")";
        if (e.type == 1002) {
            // Only type 1002 appends the command code as two hex digits and the result; for
            // example, value1 26 and value2 -1 give ",cmd=1A,ret=-1".
            std::snprintf(number, sizeof number, ",cmd=%02X,ret=%d", static_cast<unsigned>(e.value1),
                          static_cast<int>(e.value2));
            text += number;
        }
        break;
    }
    case 1003:
        text += std::to_string(static_cast<unsigned long long>(e.subject));
        break;
    case 1009: case 1010: case 1019: case 1020:
        // The port index is shown from 1, so value1 0 and value2 3 end the text with "1,COM3".
        text += format_ip(static_cast<uint32_t>(e.subject), true) + "," + get_tag_text(80) +
                std::to_string(e.value1 + 1) + ",COM" + std::to_string(e.value2);
        break;
    default:  // 1011-1016: the text alone
        break;
    }
    return text;
}

void TDsMessage::FlushMessages()
{
    lock_.Enter();
    // The list holds exactly the first rows.Count() queue entries, so only the entries beyond that
    // count are added. This holds because the list and the queue are trimmed to the same kShown
    // and cleared together. With 100 of each and 5 new postings, entries 100-104 are added, then 5
    // rows and 5 entries are dropped from the top.
    const int n = static_cast<int>(queue_.size());
    if (view_) {
        TListItems* rows = view_->Items();
        if (rows->Count() < n) {
            rows->BeginUpdate();
            for (int i = rows->Count(); i < n; ++i) {
                const _DSMSG* e = queue_[static_cast<size_t>(i)];
                add_log_row(rows, e->sequence, e->time, MessageText(*e));
            }
            rows->EndUpdate();
            trim_log_rows(view_, kShown);
        }
    }
    // The queue is trimmed even when no view is set, which bounds it at kShown entries.
    while (static_cast<int>(queue_.size()) > kShown) {
        delete queue_.front();
        queue_.pop_front();
    }
    // The count is read under the lock, but the caption is set after the lock is left.
    const int count = count_;
    lock_.Leave();
    show_log_count(view_, 68, count);
}

void TDsMessage::ClearMessages()
{
    lock_.Enter();
    for (_DSMSG* m : queue_) delete m;
    queue_.clear();
    if (view_) view_->Items()->Clear();
    count_ = 0;
    lock_.Leave();
}

bool TDsMessage::WriteRows(HANDLE file)
{
    const std::string text = log_rows_text(view_);
    DWORD written = 0;
    // An empty list counts as success with nothing written; otherwise every byte must be written.
    return text.empty() ||
           (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size());
}

bool TDsMessage::SaveMessageLog(TComponent* owner) { return save_log_rows(owner, view_); }

std::string TDsMessage::RingFileName(int n) const
{
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%s\\message_%d.log", folder_.c_str(), n);
    return name;
}

void TDsMessage::AppendMessageLogFile()
{
    // The first file that is absent or holds at most the limit; when every file is full
    // (a ring file that could not be deleted), the ring starts again at file 0, emptied.
    int chosen = 0;
    bool restart = true;
    // For example, if files 0 and 1 exceed kRingFileLimit and file 2 is absent, file 2 is chosen
    // and appended to. If all ten exist and exceed the limit, file 0 is recreated empty.
    for (int n = 0; n < kRingFiles; ++n) {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (!GetFileAttributesExA(RingFileName(n).c_str(), GetFileExInfoStandard, &a)) {
            chosen = n;
            restart = false;
            break;
        }
        const long long size = (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
        if (size <= kRingFileLimit) {
            chosen = n;
            restart = false;
            break;
        }
    }
    // Deleting the next file keeps an absent file after the one in use, so a later scan stops
    // there once the current file has filled. After file 9, file 0 is deleted.
    DeleteFileA(RingFileName((chosen + 1) % kRingFiles).c_str());
    HANDLE file = CreateFileA(RingFileName(chosen).c_str(), GENERIC_WRITE, 0, nullptr,
                              restart ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // OPEN_ALWAYS keeps the existing content, so the pointer moves to the end to append; the
    // result of WriteRows is not checked.
    SetFilePointer(file, 0, nullptr, FILE_END);
    WriteRows(file);
    CloseHandle(file);
}

void connect_engine_messages(TDsMessage* log)
{
    // Type 1003 carries a count in value, which becomes the subject. Other ids pass the unit
    // pointer as the subject, along with the value and the result.
    engine_reports().message = [log](int id, _DSONEINFO* unit, uint32_t value, int32_t result) {
        if (id == 1003)  // a count
            log->AddMessage(id, value, 0, 0);
        else
            log->AddMessage(id, reinterpret_cast<uintptr_t>(unit), static_cast<int32_t>(value), result);
    };
}

// ---- the log lists -----------------------------------------------------------------------

void add_log_row(TListItems* rows, int32_t sequence, double time, const std::string& text)
{
    TListItem* item = rows->Add();
    item->SetCaption(std::to_string(sequence + 1));
    item->SubItems()->Add(format_date_time(time));
    item->SubItems()->Add(text);
}

int trim_log_rows(TListView* view, int kept)
{
    TListItems* rows = view->Items();
    int dropped = 0;
    rows->BeginUpdate();
    for (; rows->Count() > kept; ++dropped) rows->Delete(0);
    rows->EndUpdate();
    // Scrolling to and selecting the last row keeps the newest entry in view.
    if (rows->Count() > 0) {
        TListItem* last = rows->Item(rows->Count() - 1);
        last->MakeVisible();
        last->SetSelected(true);
    }
    return dropped;
}

void show_log_count(TListView* view, int tag_id, int count)
{
    if (!view) return;
    // Only a list whose direct parent is a tab sheet gets a caption; otherwise nothing changes.
    if (TTabSheet* sheet = dynamic_cast<TTabSheet*>(view->Parent()))
        sheet->SetCaption(get_tag_text(tag_id) + " - " + std::to_string(count));
}

std::string log_rows_text(TListView* view)
{
    std::string text;
    if (!view) return text;
    TListItems* rows = view->Items();
    for (int i = 0; i < rows->Count(); ++i) {
        TListItem* item = rows->Item(i);
        // Each row must have the two sub-items that add_log_row gives it: the date-time text and
        // the message text.
        text += item->Caption() + "\t" + item->SubItems()->Strings(0) + "\t" + item->SubItems()->Strings(1) + "\r\n";
    }
    return text;
}

bool save_log_rows(TComponent* owner, TListView* view)
{
    bool ok = false;
    try {
        std::string name;
        // Cancelling the file dialog returns false at once, without either message box.
        if (!ask_file(owner, SELECT_LOG | SELECT_SAVE, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, name)) return false;
        replace_file_bytes(name, log_rows_text(view));
        ok = true;
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok)
        MessageDlg(get_misc_text(114), mtInformation, mbOK);
    else
        MessageDlg(get_error_text(232), mtError, mbOK);
    return ok;
}
