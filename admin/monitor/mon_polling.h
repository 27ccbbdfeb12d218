#pragma once
// The Monitor and Port Monitor functions of the main window: their views (columns, rows,
// cells, colours, sort orders), their commands, their timers, and the Monitor Log's Clear
// and Save. Made once for the main window, which owns it; it puts its handlers on the
// window's actions, views, timers and hooks.
//
// Polling never talks to a unit: each tick posts the selected items' read jobs (each
// distinct job once per unit, and not while the same read of the unit is still waiting or
// running), and redraws the cells from what earlier reads stored. Stopping, removing and a
// tick for a unit that stopped answering cancel only the monitor's own jobs.

#include "poll_plan.h"
#include "port_cells.h"

#include <quorlink.h>

#include <ui.h>

#include <cstdint>
#include <functional>
#include <vector>

class Tmain_form;
class TDsList;
class TMonMessage;
class _DSONEINFO;

// What the applied COM mapping holds, as the monitors see it. The COM mapping function
// fills both; until then no unit is mapped.
struct MonitorComMapping {
    // The units of the applied COM list, in list order (model ids and contact address).
    std::function<std::vector<DSINFO>()> units;
    // Port p (from 0) of the unit with this contact address (network order).
    std::function<AppliedComPort(uint32_t contact_ip, int port)> port;
};
MonitorComMapping& monitor_com_mapping();

class TMonitorPolling : public TComponent {
public:
    TMonitorPolling(Tmain_form* form, TMonMessage* log);
    const char* ClassName() const override { return "TMonitorPolling"; }

    // ---- Monitor
    void m_mon_addExecute();
    void m_mon_delExecute();
    void m_mon_comExecute();
    void m_mon_setExecute();
    void m_mon_goExecute();
    void m_mon_stopExecute();
    void m_mon_timerTimer();
    void m_mon_goUpdate();
    void m_mon_stopUpdate();
    void m_mon_viewCustomDrawItem(TListItem* item);
    void m_mon_viewCompare(TListItem* a, TListItem* b, long direction, int& result);
    void refresh_monitor_list();
    void fill_monitor_cells();
    void build_monitor_columns();

    // ---- Port Monitor
    void m_monp_addExecute();
    void m_monp_delExecute();
    void m_monp_comExecute();
    void m_monp_setExecute();
    void m_monp_goExecute();
    void m_monp_stopExecute();
    void m_monport_timerTimer();
    void m_monp_goUpdate();
    void m_monp_stopUpdate();
    void m_monp_viewClick();
    void m_monp_viewColumnClick(TListColumn* column);
    void m_monp_viewCustomDrawItem(TListItem* item);
    void m_monp_viewCompare(TListItem* a, TListItem* b, long direction, int& result);
    void refresh_port_monitor_list();
    void fill_port_monitor_cells();
    void build_port_monitor_columns();
    int monp_sort = 0;

    // ---- Monitor Log
    void m_monmsg_clearExecute();
    void m_monmsg_saveExecute();

    // For measurements: told of every read a tick asks for (function FUNC_MONITOR or
    // FUNC_PORT_MONITOR, and the id of the job that does it).
    std::function<void(int function, int64_t job)> job_posted;

private:
    struct UnitPoll {
        _DSONEINFO* unit;
        std::vector<PollJob> jobs;
    };
    void post_rounds(const std::vector<UnitPoll>& polls, int function);
    // The items that have a column, in list order.
    static std::vector<uint32_t> shown_items(const std::vector<uint32_t>& items, uint32_t kinds);
    // What the two functions share; `ports` picks the Port Monitor.
    TTimer* timer_of(bool ports);
    std::vector<int32_t>& units_of(bool ports);
    void update_go(bool ports);
    void update_stop(bool ports);
    void refresh(bool ports);
    static void start_unit(bool ports, _DSONEINFO* unit);
    // The timer on with an immediate poll, the start time and the started message.
    void resume(bool ports);
    void go(bool ports);
    void stop(bool ports);
    void add_target(bool ports);
    void remove_selected(bool ports);
    void start_polling(TTimer* timer, bool ports);
    void after_units_added(bool ports, const std::vector<int32_t>& before);
    void set_period(TTimer* timer, int32_t seconds);
    void open_settings(bool ports);
    void load_com_units(bool ports);
    std::string monitor_cell(_DSONEINFO& unit, uint32_t item);
    int first_com_number(_DSONEINFO& unit);

    Tmain_form* form_;
    TDsList* list_;
    TMonMessage* log_;
};
