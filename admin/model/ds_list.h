#pragma once
// The device list: one unit record per unit ever seen (its master index is its handle
// everywhere), the view lists of the functions, the job template, the job dispatcher and
// the running search.

#include "com_records.h"
#include "dsoneinfo.h"
#include "engine.h"

#include <ui.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class TEnumThread;

// One row of a per-port view.
struct _SVRPORTLIST {
    int32_t row;
    int32_t unit;  // master index
    int32_t port;  // from 0
    uint8_t removed;
    uint8_t checked;
};

// One IP Address Report entry; dates and times as the class library's date-time values
// (days since 30 December 1899: the date is the whole part, the time the fraction).
struct _IPLINFO {
    IPLREPORT report;
    double previous_date, previous_time;
    double last_date, last_time;
    int32_t count;  // repeated reports
};

class TDsList {
public:
    // The record table is bounded by the client library's slots.
    static constexpr int kMaxRecords = DSC_SLOT_COUNT;
    static constexpr int kMaxSearchResults = 512;
    // How long a stopped search is waited for: the library asks its callback at least
    // once per round (1000 ms by default).
    static constexpr DWORD kSearchEndWaitMs = 3000;

    // Starts the dispatcher. The record table holds at most `max_records` units.
    explicit TDsList(int max_records = kMaxRecords);
    // Frees the lists' storage; Shutdown and DetachAll have released records and threads.
    ~TDsList();
    TDsList(const TDsList&) = delete;
    TDsList& operator=(const TDsList&) = delete;

    // ---- records
    // Finds or creates the unit's record; true when created. Out is -1 (and the result
    // false) when the table is full.
    bool AddOrUpdateDevice(const DSINFO& info, int& index);
    int RecordCount();
    _DSONEINFO* Record(int index);  // null when out of range

    // ---- Configuration list (positions -> master indexes)
    std::vector<int32_t> device_list;
    _DSONEINFO* GetDevice(int position);
    int GetDeviceIndex(int position);
    void ClearDeviceList() { device_list.clear(); }

    // ---- Monitor and Port Monitor lists
    std::vector<int32_t> monitor_list;
    std::vector<int32_t> port_monitor_list;
    std::vector<_SVRPORTLIST*> port_monitor_rows;
    _DSONEINFO* GetMonitorDevice(int position);
    _DSONEINFO* GetPortMonitorDevice(int position);
    void ClearMonitorList() { monitor_list.clear(); }
    void ClearPortMonitorList() { port_monitor_list.clear(); }
    void ClearPortMonitorRows();
    static void StartMonitoring(_DSONEINFO* record);
    static void StartPortMonitoring(_DSONEINFO* record);
    bool IsMonitored(const DSINFO& info);
    bool IsPortMonitored(const DSINFO& info);
    void AddMonitorDevice(const DSINFO& info);
    void AddPortMonitorDevice(const DSINFO& info);
    void AddPortMonitorRows(const DSINFO& info, int index);

    // ---- COM mapping (its operations are defined with the COM mapping, admin/commap)
    // COM number table bits, by index (COM number - 1).
    enum : uint8_t { COM_IN_USE = 0x01, COM_ASSIGNED = 0x02, COM_GROUPED = 0x04, COM_FOREIGN = 0x08, COM_STORED = 0x10 };
    static constexpr int kComNumbers = 256;
    // The mapping as the user edits it, and as the store held it at the last load.
    std::vector<std::unique_ptr<_SVRCOMINFO>> com_edited;
    std::vector<std::unique_ptr<_SVRCOMINFO>> com_applied;
    // One row per port of every edited unit, in list order (unit = index in com_edited).
    std::vector<_SVRPORTLIST*> com_rows;
    uint8_t com_table[kComNumbers] = {};
    // COM numbers that new ports may not take: in use on the system, or assigned in the
    // edited list and not in use.
    int32_t com_taken = 0;
    TCriticalSection com_lock;

    void ClearComTable();
    void ClearAssignedComMarks();
    uint16_t FirstFreeComNumber();
    uint16_t NextFreeComNumber(uint16_t index);
    // Both give the 0x01 bit. The count moves only when 0x02 changes on a number not in use;
    // Unmark keeps 0x02 while an enabled edited port still uses the number.
    uint8_t MarkComAssigned(uint16_t index);
    uint8_t UnmarkComAssigned(uint16_t index);
    bool IsComInUse(uint16_t index) const { return com_bit(index, COM_IN_USE); }
    bool IsComAssigned(uint16_t index) const { return com_bit(index, COM_ASSIGNED); }
    bool IsComGrouped(uint16_t index) const { return com_bit(index, COM_GROUPED); }
    bool IsComForeign(uint16_t index) const { return com_bit(index, COM_FOREIGN); }
    bool IsComStored(uint16_t index) const { return com_bit(index, COM_STORED); }
    void MarkComGrouped(uint16_t index);
    void UnmarkComGrouped(uint16_t index);
    void MarkComStored(uint16_t index);
    void MarkAssignedComNumbers();
    // Rebuilds the in-use and foreign bits from SERIALCOMM and the COM database.
    void ScanComNumbers();
    // 0, 1 (the unit's address is mapped already) or 2 (too few free COM numbers).
    int CanAddComServer(const DSINFO& info);
    int AddComServer(const DSINFO& info, uint32_t capability);
    // Takes the record on success (0); on a refusal the caller keeps it.
    int AddComServerRecord(std::unique_ptr<_SVRCOMINFO>& record);
    void AddAppliedComServer(const _SVRCOMINFO& record);
    void CopyAppliedToEdited();
    void AddComRows(const _SVRCOMINFO& record, int index);
    void MarkComRowDeleted(int row);
    void PurgeDeletedComServers();
    // 1 the applied list, 0 the edited list; returns the new count 0.
    int ClearComServers(int applied);
    int ClearComRows();
    // Position in the applied list of the unit with this address (network order), or -1.
    int FindComServerByIp(uint32_t contact_ip);

    // Applying: mode 0 sends the requests, mode 1 asks whether an affected COM port is open,
    // mode 2 tells whether anything changed. In mode 0 `between` runs after the removal
    // requests and before the additions (the store is written there).
    bool ApplyComMapping(int mode, const std::function<void()>& between = nullptr);
    bool AddMappedPort(int edited_unit, int port);
    bool RemoveMappedPort(int applied_unit, int port);
    bool UpdateMappedPort(int applied_unit, int applied_port, int edited_unit, int edited_port, int mode);
    // What the driver did not follow in the last mode-0 run: applied ports whose removal it
    // refused (it still holds them; the store keeps them as applied), edited ports whose
    // addition it refused (the store keeps them as edited, for the driver's next start; they
    // stay listed here, across reloads, while the store has them as they were sent, and the
    // next mode-0 run sends them again), and additions not sent while such a held port has
    // their COM number or their place (stored unmapped).
    std::vector<ComPendingPort> com_unremoved;
    std::vector<ComPendingPort> com_unadded;
    std::vector<ComPendingPort> com_waiting;

    // ---- Log Management device
    std::list<int32_t> log_device_list;
    void SetLogDevice(const DSINFO& info);
    void ReleaseLogDevice();

    // ---- IP Address Report list
    std::vector<_IPLINFO*> ip_reports;
    // Merges one report (same model ids and MAC: the same unit); true when appended.
    bool MergeIpReport(const IPLREPORT& report, int& position);
    _IPLINFO* GetIpReport(int position);
    void ClearIpReports();

    // ---- jobs
    _DSONEINFO job_template;
    // A text argument (password or file name) is copied into the job; null text and an
    // empty text stay distinct. Null when the index names no record or the engine has
    // been shut down.
    // A batch ties the jobs of one unit to its failure mark (see JobTie).
    _CMDOBJ* PostCommand(int index, uint32_t code, uint32_t argument, uint32_t selector, bool release_when_done,
                         const std::string* text = nullptr, const JobTie& tie = JobTie());
    _CMDOBJ* PostRecordCommand(_DSONEINFO* record, uint32_t code, uint32_t argument, uint32_t selector,
                               bool release_when_done, const std::string* text = nullptr,
                               const JobTie& tie = JobTie());
    void HandOverJob(_CMDOBJ* job);
    void CancelDeviceJobs(_DSONEINFO* record);
    Tmarvanethread* dispatcher() { return dispatcher_; }

    // ---- monitor polling (owner: JOB_OWNER_MONITOR or JOB_OWNER_PORT_MONITOR)
    // A monitor's read of the unit, selector 0; merged into the same read that has not ended,
    // cancelled or not. The id of the job that does it; -1 without a record.
    int64_t PostMonitorCommand(_DSONEINFO* record, uint32_t code, uint32_t argument, uint8_t owner);
    // Cancels the monitor's own jobs of the unit that have not started, and only those.
    void CancelMonitorJobs(_DSONEINFO* record, uint8_t owner);
    // Removal from the Monitor: the unit's monitoring flag goes, its Monitor jobs are
    // cancelled and its entry becomes -1 until the purge drops it.
    void MarkMonitorEntryDeleted(int position);
    void PurgeMonitorList();
    // Removal from the Port Monitor by any one row: every row of the unit goes with it.
    void MarkPortMonitorRowDeleted(int row);
    void PurgePortMonitorRows();

    // ---- search
    // Ends a search that still runs first (StopSearch, then waits for it within
    // kSearchEndWaitMs), so that the new search starts with its own results only.
    void StartSearch(uint32_t target, bool configuration_function_selected);
    void StopSearch();
    bool SearchFinished();
    void AddSearchResults(const DSINFO* records, int count);
    int SearchResultCount();
    int GetSearchResultIndex(int position);
    DSINFO GetSearchResult(int position);
    void KeepAddedByIp();
    int MergeSearchResults(int mark);

    // ---- shut-down
    // Stops the job engine (caps of 5000 ms for each of its two phases).
    void Shutdown();
    // Detaches and frees every record whose worker has ended.
    void DetachAll();

private:
    bool com_bit(uint16_t index, uint8_t bit) const { return index < kComNumbers && (com_table[index] & bit) != 0; }
    bool AddOrUpdateLocked(const DSINFO& info, int& index);
    // Stops the running search and waits for its thread at most `wait_ms`; a thread that
    // takes longer is kept in `stopped_searches_` until it ends.
    void EndSearch(DWORD wait_ms);
    // Stops every search thread and waits until each has ended.
    void EndAllSearches();
    void ReapStoppedSearches();
    Tmarvanethread* dispatcher_ = nullptr;
    TEnumThread* search_thread_ = nullptr;
    std::vector<TEnumThread*> stopped_searches_;
    // Guards the record table and the search results: the search thread appends to them
    // while the user-interface thread reads.
    TCriticalSection table_lock_;
    // Makes finding or creating a record one step (the search thread and the user-interface
    // thread both add units).
    TCriticalSection add_lock_;
    int max_records_;
    std::vector<_DSONEINFO*> master_table_;
    std::vector<int32_t> search_results_;
};

// The administrator's device list (defined by the program; tests make their own lists).
extern TDsList* ds_list;
