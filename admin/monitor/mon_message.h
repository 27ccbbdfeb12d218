#pragma once
// The monitor event log: the moments when a monitored unit, or a port of a port-monitored
// unit, stops answering or answers again. Worker threads post; the user-interface thread
// moves new events into the Monitor Log list and the Alert box, and clears or saves them.

#include <ui.h>

#include <cstdint>
#include <deque>
#include <string>

class _DSONEINFO;
class Tm_mon_box;

// One event.
struct _MONMSG {
    int32_t sequence;  // the log's count when posted; shown as sequence + 1
    int32_t kind;      // 0 a unit event (Monitor), 1 a port event (Port Monitor)
    double time;       // date-time value of the posting
    std::string text;
};

class TMonMessage {
public:
    TMonMessage() = default;
    ~TMonMessage();
    TMonMessage(const TMonMessage&) = delete;
    TMonMessage& operator=(const TMonMessage&) = delete;

    // Events kept in memory and rows kept in the list; lines kept in the Alert box.
    static constexpr int kShown = 100;

    // ---- any thread
    // Builds the event text of a changed online state and posts it when that kind is
    // logged: a unit event (port event 0, kind 3) or a port event (1, 5) with the port index.
    void ReportAliveChange(_DSONEINFO* unit, int port_event, int event_kind, int port);
    // Appends one event while the log is enabled.
    void PostMonitorEvent(const std::string& text, int kind);
    int Count();
    bool Enabled();

    // ---- user-interface thread
    // The Alert box that new events show (the program's one instance).
    void SetAlertBox(Tm_mon_box* box) { box_ = box; }
    Tm_mon_box* AlertBox() const { return box_; }
    // Binds the Monitor Log list, enables the log and hides the Alert box.
    void AttachMonitorLogView(TListView* view);
    TListView* View() const { return view_; }
    void SetEnabled(bool on);
    // Moves new events into the list and the Alert box, trims both to the last 100, and
    // writes the count into the list's tab.
    void FlushMonitorEvents();
    // Deletes every event and row; the numbering starts again at 1.
    void ClearMonitorEvents();
    // Asks for a file and writes the list's rows to it (`save_log_rows`: "number TAB
    // date-time TAB text CR LF" lines; a failed save leaves an older file whole). True when
    // written; false when cancelled or failed.
    bool SaveMonitorLog(TComponent* owner);

    // The event texts: "<model> (<address>) is alive again." and, for a port,
    // "<model> (<address>) Port2 is lost connection.".
    static std::string EventText(_DSONEINFO& unit, bool port_event, int port);

private:
    TCriticalSection lock_;
    std::deque<_MONMSG*> queue_;
    TListView* view_ = nullptr;
    Tm_mon_box* box_ = nullptr;
    uint8_t enabled_ = 0;
    int32_t count_ = 0;
};

// Sends the job engine's alive changes to `log`. Call it before units get workers.
void connect_monitor_events(TMonMessage* log);
// Stops sending them: when it returns, no worker is inside the log any more and none will
// enter it (the main window calls it when it closes).
void disconnect_monitor_events();

// The administrator's monitor event log (set by the program).
extern TMonMessage* mon_message;
