#pragma once
// The operation message log: what the administrator did to units. Any thread posts; the
// user-interface thread shows the last 100 entries in the Message Log list, saves them on
// request and, at exit, appends them to a ring of ten files in the start folder.

#include <ui.h>

#include <cstdint>
#include <deque>
#include <string>

struct _DSONEINFO;

// One entry. The subject is, by type, a unit record, an IPv4 address (network order) or a
// count; it is pointer-sized so a unit reference fits on every build.
struct _DSMSG {
    int32_t sequence;  // the log's count when posted; shown as sequence + 1
    double time;       // date-time value of the posting
    int32_t type;      // LogMessage id 1002-1020
    uintptr_t subject;
    int32_t value1;    // command code or port index from 0
    int32_t value2;    // result or COM number
};

class TDsMessage {
public:
    // Records `folder` (the current directory when empty) as the folder of the ring files.
    explicit TDsMessage(const std::string& folder = std::string());
    ~TDsMessage();
    TDsMessage(const TDsMessage&) = delete;
    TDsMessage& operator=(const TDsMessage&) = delete;

    static constexpr int kShown = 100;
    static constexpr int kRingFiles = 10;
    static constexpr long long kRingFileLimit = 1000000;

    // Any thread; dropped while the log is disabled.
    void AddMessage(int type, uintptr_t subject, int32_t value1, int32_t value2);
    void AddUnitMessage(int type, _DSONEINFO* unit, int32_t value1 = 0, int32_t value2 = 0)
    {
        AddMessage(type, reinterpret_cast<uintptr_t>(unit), value1, value2);
    }

    // User-interface thread.
    void SetView(TListView* view) { view_ = view; }
    TListView* View() const { return view_; }
    void SetEnabled(bool on);
    bool Enabled();
    int Count();
    void FlushMessages();
    void ClearMessages();
    // Asks for a file and writes the list's rows to it (`save_log_rows`). True when
    // written; false when cancelled or failed.
    bool SaveMessageLog(TComponent* owner);
    // Appends the list's rows to the ring file in use and frees the slot after it.
    void AppendMessageLogFile();
    // The file of number n of the ring.
    std::string RingFileName(int n) const;
    const std::string& Folder() const { return folder_; }

    static std::string MessageText(const _DSMSG& entry);

private:
    // Writes every row of the list to `file`, one line each.
    bool WriteRows(HANDLE file);
    TCriticalSection lock_;
    std::deque<_DSMSG*> queue_;
    TListView* view_ = nullptr;
    uint8_t enabled_ = 0;
    int32_t count_ = 0;
    std::string folder_;
};

// Sends the job engine's and the search's messages to `log`.
void connect_engine_messages(TDsMessage* log);

// ---- the log lists (Message Log, Monitor Log), user-interface thread
// Appends a row: caption sequence + 1, then the date-time text and the text.
void add_log_row(TListItems* rows, int32_t sequence, double time, const std::string& text);
// Deletes rows from the top while more than `kept` remain, then shows and selects the last
// row; returns the rows deleted.
int trim_log_rows(TListView* view, int kept);
// The tab that holds the list reads the tag text of `tag_id`, " - " and the count.
void show_log_count(TListView* view, int tag_id, int count);
// The rows as a log file holds them: "number TAB date-time TAB text CR LF" each.
std::string log_rows_text(TListView* view);
// Asks for a file (Select File, "Log File", save) and writes the rows to it through
// replace_file_bytes (a new file beside it that then takes its place, on Windows 9x too),
// so a failed save leaves an older file whole. Shows "Log Saved OK." or "Save Log to File
// Failed."; true when written, false when cancelled or failed.
bool save_log_rows(TComponent* owner, TListView* view);

// The administrator's operation message log (defined by the program).
extern TDsMessage* ds_message;
