// Monitor polling benchmark on the test LAN (run it with tools/netns-run.sh, not from
// ctest). The main window polls fake units through the job engine and the client library;
// the executor is wrapped to timestamp every job. One run per case raises the number of
// units U every 10 ticks and, for each U, prints:
//   - the tick time (tick start to the end of the last job the tick asked for), and
//     R = tick time / (U x J x cycle), J the distinct jobs per unit and tick, the cycle the
//     mean gap between hand-overs measured in the same run;
//   - the share of ticks that end within the period, the worst poll age over the period
//     (gap between a unit's successful firmware information reads), the longest waiting
//     list, and the worst lateness of the main window's 100 ms timer. A read counts from
//     its start, when the unit is asked.
// Each case ends with U_knee (the largest U whose ticks end within the period at 95%, no
// poll age over the period by more than one cycle, the timer never more than 100 ms late)
// against U_floor = period / (J x cycle).
//   admin_monitor_bench.exe [case ...]   cases: mon3 mon1 pm3 pm1 all3 all1 (default: all six)
// Needs as many fake units as the largest U (TAVREX_UNIT_COUNT=360 for mon3).
#include <ds_list.h>
#include <ds_message.h>
#include <engine.h>
#include <executor.h>
#include <main_form.h>
#include <mon_message.h>
#include <mon_polling.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <fakeunit_client.h>

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

TDsMessage* ds_message = nullptr;

namespace {

struct JobRecord {
    uint32_t id;
    _DSONEINFO* unit;
    uint32_t code;
    int32_t result;
    double start, end;
};

std::mutex records_mutex;
std::vector<JobRecord> records;

JobOutcome timed_executor(Tdsthread* worker, _CMDOBJ* job)
{
    const double start = clock_ms();
    const JobOutcome outcome = execute_job(worker, job);
    const double end = clock_ms();
    std::lock_guard<std::mutex> hold(records_mutex);
    records.push_back({job->id, job->unit, job->code, outcome.result, start, end});
    return outcome;
}

struct Case {
    const char* name;
    bool ports;
    std::vector<uint32_t> items;
    int period;       // s
    double floor_jobs;  // J expected, for the U range
};

struct Tick {
    int u = 0;
    double start = 0;
    std::vector<int64_t> jobs;
    size_t waiting = 0;
};

struct Step {
    int u = 0;
    std::vector<Tick> ticks;
    double late = 0;  // worst 100 ms timer lateness during the step
};

const int kTicksPerStep = 10;

std::vector<DSINFO> unit_identities(int n)
{
    std::vector<DSINFO> out;
    for (int i = 1; i <= n; ++i) {
        DSINFO d{};
        d.APID = htonl(0x80005201);
        d.HWID = htons(0x529A);
        d.contact_ip = d.reported_ip = fakeunit::unit_ip(i);
        d.local_ip = inet_addr("10.77.0.1");
        d.flags = DSINFO_DIRECTED;
        fakeunit::unit_mac(i, d.mac);
        out.push_back(d);
    }
    return out;
}

bool pump_until(const std::function<bool()>& done, DWORD cap_ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > cap_ms) return false;
        Application->ProcessMessages();
        Sleep(5);
    }
    return true;
}

// The U values of a case: from 60% to 125% of the floor the case expects.
std::vector<int> u_steps(double floor_u, int available)
{
    std::vector<int> us;
    const int step = std::max(1, int(std::lround(floor_u * 0.05)));
    for (int u = std::max(1, int(floor_u * 0.6)); u <= int(std::ceil(floor_u * 1.25)) && u <= available; u += step)
        us.push_back(u);
    return us;
}

struct Result {
    double cycle = 0, j = 0, u_floor = 0;
    int u_knee = 0;
    double r_at_knee = 0, r_max = 0;
};

Result run_case(const Case& c, TDsList& list, Tmain_form* form, TMonitorPolling* polling,
                const std::vector<DSINFO>& units, double expected_cycle)
{
    std::printf("\n== %s: %s, period %d s\n", c.name, c.ports ? "Port Monitor" : "Monitor", c.period);
    const std::vector<int> us = u_steps(c.period * 1000.0 / (c.floor_jobs * expected_cycle), int(units.size()));
    if (us.empty()) return {};
    if (c.ports) {
        admin_settings.port_monitor_items = c.items;
        admin_settings.port_monitor_period = c.period;
        polling->build_port_monitor_columns();
    } else {
        admin_settings.monitor_items = c.items;
        admin_settings.monitor_period = c.period;
        polling->build_monitor_columns();
    }
    auto add_units = [&](int count) {
        const int have = int(c.ports ? list.port_monitor_list.size() : list.monitor_list.size());
        for (int i = have; i < count; ++i) {
            if (c.ports) {
                list.AddPortMonitorDevice(units[size_t(i)]);
                if (form->m_monport_timer->Enabled())
                    TDsList::StartPortMonitoring(list.Record(list.port_monitor_list.back()));
            } else {
                list.AddMonitorDevice(units[size_t(i)]);
                if (form->m_mon_timer->Enabled()) TDsList::StartMonitoring(list.Record(list.monitor_list.back()));
            }
        }
        if (c.ports)
            polling->refresh_port_monitor_list();
        else
            polling->refresh_monitor_list();
    };
    add_units(us.front());
    {
        std::lock_guard<std::mutex> hold(records_mutex);
        records.clear();
    }

    std::vector<Step> steps;
    size_t step_index = 0;
    int ticks_in_step = 0;
    const int warm_up = 3;  // the Go tick, the 500 ms tick and one more
    int ticks_seen = 0;
    bool finished = false;
    Tick* current = nullptr;
    TTimer* timer = c.ports ? form->m_monport_timer : form->m_mon_timer;
    const auto tick = timer->OnTimer;
    polling->job_posted = [&](int, int64_t id) {
        if (current) current->jobs.push_back(id);
    };
    timer->OnTimer = [&](TObject* sender) {
        if (finished) return;
        ++ticks_seen;
        Tick t;
        t.start = clock_ms();
        t.u = us[step_index];
        t.waiting = list.dispatcher()->waiting_length();
        const bool counted = ticks_seen > warm_up;
        if (counted) {
            if (steps.size() <= step_index) steps.push_back(Step{us[step_index], {}, 0});
            steps[step_index].ticks.push_back(t);
            current = &steps[step_index].ticks.back();
        }
        tick(sender);
        current = nullptr;
        if (!counted) return;
        if (++ticks_in_step < kTicksPerStep) return;
        ticks_in_step = 0;
        if (++step_index >= us.size()) {
            finished = true;
            return;
        }
        add_units(us[step_index]);
    };
    // The 100 ms timer: its lateness counts for the step that runs.
    const auto flush = form->m_msg_timer->OnTimer;
    double last_flush = 0;
    form->m_msg_timer->OnTimer = [&](TObject* sender) {
        const double t = clock_ms();
        if (last_flush > 0 && step_index < steps.size() && !finished)
            steps[step_index].late = std::max(steps[step_index].late, t - last_flush - 100.0);
        last_flush = t;
        flush(sender);
    };

    // Hand-over times, sampled every millisecond from the dispatcher's count (it hands
    // over at most one job per cycle, so no two fall into one sample).
    static std::vector<double> handovers;
    static std::atomic<bool> sampling{true};
    static TDsList* sampled;
    handovers.clear();
    sampling = true;
    sampled = &list;
    HANDLE sampler = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
        uint32_t last = sampled->dispatcher()->handed_over();
        while (sampling) {
            const uint32_t h = sampled->dispatcher()->handed_over();
            if (h != last) {
                handovers.push_back(clock_ms());
                last = h;
            }
            Sleep(1);
        }
        return 0;
    }, nullptr, 0, nullptr);
    (c.ports ? form->m_monp_go : form->m_mon_go)->Execute();
    const DWORD cap = DWORD(us.size() * kTicksPerStep + warm_up + 5) * DWORD(c.period) * 1500u + 60000u;
    pump_until([&] { return finished; }, cap);
    (c.ports ? form->m_monp_stop : form->m_mon_stop)->Execute();
    sampling = false;
    WaitForSingleObject(sampler, INFINITE);
    CloseHandle(sampler);
    timer->OnTimer = tick;
    form->m_msg_timer->OnTimer = flush;
    polling->job_posted = nullptr;
    // Let the last tick's jobs end.
    pump_until([&] { return list.dispatcher()->lists_empty(); }, 60000);
    Sleep(200);

    std::vector<JobRecord> jobs;
    {
        std::lock_guard<std::mutex> hold(records_mutex);
        jobs = records;
    }
    std::map<uint32_t, const JobRecord*> by_id;
    for (const JobRecord& j : jobs) by_id[j.id] = &j;

    // The cycle: the mean gap between hand-overs while there is work. A gap of more than
    // three times the median is the dispatcher waiting for the next tick.
    std::vector<double> gaps;
    for (size_t k = 1; k < handovers.size(); ++k) gaps.push_back(handovers[k] - handovers[k - 1]);
    Result result;
    result.cycle = expected_cycle;
    if (!gaps.empty()) {
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        double sum = 0;
        int n = 0;
        for (double g : gaps)
            if (g <= 3 * median) {
                sum += g;
                ++n;
            }
        if (n) result.cycle = sum / n;
    }
    // How long the jobs themselves took (the client library's exchange with the unit).
    std::vector<double> job_ms;
    for (const JobRecord& j : jobs) job_ms.push_back(j.end - j.start);
    std::sort(job_ms.begin(), job_ms.end());
    if (!job_ms.empty())
        std::printf("%zu jobs, each %.1f ms (median), %.1f ms (90%%), %.1f ms (longest)\n", job_ms.size(),
                    job_ms[job_ms.size() / 2], job_ms[job_ms.size() * 9 / 10], job_ms.back());

    // Poll ages: gaps between a unit's successful firmware information reads, each read
    // taken at its start (when the unit is asked; the client library's reply wait adds
    // its own steps to the end).
    std::map<_DSONEINFO*, std::vector<double>> reads;
    for (const JobRecord& j : jobs)
        if (j.code == CMD_GetKernelInfo && j.result == DSC_OK) reads[j.unit].push_back(j.start);
    for (auto& r : reads) std::sort(r.second.begin(), r.second.end());

    const double period_ms = c.period * 1000.0;
    std::printf("%5s %5s %8s %7s %7s %9s %8s %8s  %s\n", "U", "J", "tick ms", "R", "within", "age+ ms", "waiting",
                "late ms", "pass");
    double j_sum = 0;
    int j_steps = 0;
    for (size_t si = 0; si < steps.size(); ++si) {
        const Step& s = steps[si];
        if (s.ticks.empty()) continue;
        std::vector<double> tick_ms, ratios;
        int within = 0;
        size_t waiting = 0, posted = 0;
        const double step_start = s.ticks.front().start;
        const double step_end = s.ticks.back().start + period_ms;
        for (const Tick& t : s.ticks) {
            double end = t.start;
            for (int64_t id : t.jobs)
                if (auto it = by_id.find(uint32_t(id)); it != by_id.end()) end = std::max(end, it->second->end);
            tick_ms.push_back(end - t.start);
            within += end - t.start <= period_ms;
            waiting = std::max(waiting, t.waiting);
            posted += t.jobs.size();
        }
        const double j = double(posted) / double(s.ticks.size()) / double(s.u);
        for (double ms : tick_ms) ratios.push_back(ms / (double(s.u) * j * result.cycle));
        std::sort(tick_ms.begin(), tick_ms.end());
        std::sort(ratios.begin(), ratios.end());
        double worst_age = 0;
        for (const auto& r : reads) {
            const std::vector<double>& ends = r.second;
            for (size_t k = 1; k < ends.size(); ++k)
                if (ends[k] >= step_start && ends[k] <= step_end)
                    worst_age = std::max(worst_age, ends[k] - ends[k - 1]);
        }
        const double excess = worst_age - period_ms;
        const bool pass = within * 100 >= 95 * int(s.ticks.size()) && excess <= result.cycle && s.late <= 100.0;
        const double r_median = ratios[ratios.size() / 2];
        std::printf("%5d %5.1f %8.0f %7.3f %6d%% %9.1f %8zu %8.1f  %s\n", s.u, j, tick_ms[tick_ms.size() / 2], r_median,
                    within * 100 / int(s.ticks.size()), excess, waiting, s.late, pass ? "yes" : "no");
        j_sum += j;
        ++j_steps;
        result.r_max = std::max(result.r_max, r_median);
        if (pass && s.u > result.u_knee) {
            result.u_knee = s.u;
            result.r_at_knee = r_median;
        }
    }
    result.j = j_steps ? j_sum / j_steps : c.floor_jobs;
    result.u_floor = period_ms / (result.j * result.cycle);
    std::printf("cycle %.2f ms, J %.1f, U_floor %.1f, U_knee %d, U_knee/U_floor %.3f, R at the knee %.3f, "
                "largest R %.3f\n",
                result.cycle, result.j, result.u_floor, result.u_knee, result.u_knee / result.u_floor,
                result.r_at_knee, result.r_max);

    // Empty the function for the next case.
    list.ClearMonitorList();
    list.ClearPortMonitorList();
    list.ClearPortMonitorRows();
    polling->refresh_monitor_list();
    polling->refresh_port_monitor_list();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Case> cases = {
        {"mon3", false, {0, 2, 1, 3}, 3, 1},
        {"mon1", false, {0, 2, 1, 3}, 1, 1},
        {"pm3", true, {0, 2, 1, 3, 4, 5}, 3, 2},
        {"pm1", true, {0, 2, 1, 3, 4, 5}, 1, 2},
        {"all3", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 3, 16},
        {"all1", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1, 16},
    };
    if (argc > 1) {
        std::vector<Case> chosen;
        for (int i = 1; i < argc; ++i)
            for (const Case& c : cases)
                if (std::strcmp(c.name, argv[i]) == 0) chosen.push_back(c);
        cases = chosen;
    }
    const char* count_text = std::getenv("TAVREX_UNIT_COUNT");
    const int available = count_text ? std::atoi(count_text) : 300;
    const double expected_cycle = 10.5;
    int needed = 0;
    for (const Case& c : cases)
        needed = std::max(needed, int(std::ceil(c.period * 1000.0 / (c.floor_jobs * expected_cycle) * 1.25)));
    const int unit_count = std::min(needed, available);

    fakeunit::Client fake_units;
    fake_units.reset();
    for (int n = 1; n <= unit_count; ++n) fake_units.enable(n, "gen=1 apid=0x80005201 hwid=0x529A");
    set_job_executor(&timed_executor);

    static TDsList list;
    static TMonMessage monitor_log;
    static TDsMessage message_log;
    ds_list = &list;
    ds_message = &message_log;
    mon_message = &monitor_log;
    connect_engine_messages(&message_log);
    connect_monitor_events(&monitor_log);
    missing_texts_allowed = 1;
    load_text_store();

    // Every record first, attached, so that raising U adds no attach jobs to a tick.
    const std::vector<DSINFO> units = unit_identities(unit_count);
    for (const DSINFO& d : units) {
        int index = -1;
        list.AddOrUpdateDevice(d, index);
    }
    if (!pump_until(
            [&] {
                for (int i = 0; i < unit_count; ++i)
                    if (!list.Record(i)->has(DSF_ATTACHED)) return false;
                return list.dispatcher()->lists_empty();
            },
            120000)) {
        std::printf("units were not attached in time\n");
        return 1;
    }

    main_form = new Tmain_form(Application, &list, &message_log);
    Application->MainForm = main_form;
    TMonitorPolling* polling = new TMonitorPolling(main_form, &monitor_log);
    main_form->Show();
    Application->ProcessMessages();
    std::printf("%d fake units, %d ticks per U\n", unit_count, kTicksPerStep);

    std::vector<std::pair<const Case*, Result>> results;
    for (const Case& c : cases) results.emplace_back(&c, run_case(c, list, main_form, polling, units, expected_cycle));

    std::printf("\n%-5s %7s %6s %9s %7s %9s %9s\n", "case", "cycle", "J", "U_floor", "U_knee", "ratio", "R knee");
    for (const auto& [c, r] : results)
        std::printf("%-5s %7.2f %6.1f %9.1f %7d %9.3f %9.3f\n", c->name, r.cycle, r.j, r.u_floor, r.u_knee,
                    r.u_floor > 0 ? r.u_knee / r.u_floor : 0.0, r.r_at_knee);
    std::fflush(stdout);
    main_form->FormClose();
    delete main_form;
    return 0;
}
