// Monitor and Port Monitor end to end: the main window polls fake units of the test LAN
// through the job engine and the client library, and a unit that stops answering and
// comes back becomes events of the monitor log.
#include "mon_message.h"
#include "mon_polling.h"

#include "../../model/tests/fake_executor.h"

#include <add_target.h>
#include <frame_fixture.h>

#include <fakeunit_client.h>

#include <algorithm>

namespace {

class MonitorLan : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        units.reset();
        dsc_SetSearchOpt(300, 2);
        connect_monitor_events(&mon);
    }
    void TearDown() override
    {
        FrameTest::TearDown();
        disconnect_monitor_events();
        engine_reports() = EngineReports{};
        dsc_SetSearchOpt(1000, 5);
    }
    static DSINFO unit_info(int n)
    {
        DSINFO d{};
        d.APID = htonl(0x80005201);
        d.HWID = htons(0x529A);
        d.contact_ip = d.reported_ip = fakeunit::unit_ip(n);
        d.local_ip = inet_addr("10.77.0.1");
        d.flags = DSINFO_DIRECTED;
        fakeunit::unit_mac(n, d.mac);
        return d;
    }
    void open_window()
    {
        form = new Tmain_form(nullptr, &list, &log);
        new TMonitorPolling(form, &mon);
        form->Show();
        Application->ProcessMessages();
        admin_settings.monitor_period = admin_settings.port_monitor_period = 1;
    }
    // The events so far, as the Monitor Log list shows them (the main window's timer
    // flushes them while the test waits).
    std::vector<std::string> events()
    {
        form->m_msg_timerTimer();
        std::vector<std::string> out;
        for (int i = 0; i < form->m_monmsg_view->Items()->Count(); ++i)
            out.push_back(form->m_monmsg_view->Items()->Item(i)->SubItems()->Strings(1));
        return out;
    }
    bool wait_events(size_t n) { return fake::wait_for([&] { return events().size() >= n; }, 30000); }

    fakeunit::Client units;
    TMonMessage mon;
};

TEST_F(MonitorLan, AUnitThatDropsAndComesBackGivesOneEventEach)
{
    const char model[] = "gen=1 apid=0x80005201 hwid=0x529A";
    units.enable(1, model);
    units.enable(2, model);
    list.AddMonitorDevice(unit_info(1));
    list.AddMonitorDevice(unit_info(2));
    _DSONEINFO* second = list.Record(list.monitor_list[1]);
    open_window();
    form->m_mon_go->Execute();
    ASSERT_TRUE(fake::wait_for([&] { return second->online.load() == 1; }, 20000));
    const std::string unit = "QL-SD-2E-2SER (" + fakeunit::unit_ip_text(2) + ")";

    units.set(2, "silent=1");
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(events(), std::vector<std::string>{unit + " is lost connection."});
    // The cell follows from the tick after the failed read.
    EXPECT_TRUE(fake::wait_for(
        [&] { return form->m_mon_view->Items()->Item(1)->SubItems()->Strings(3) == "Not Alive"; }, 5000));
    // Staying offline through more polls says nothing more.
    const uint32_t polls = second->mon.last_monitor_poll;
    ASSERT_TRUE(fake::wait_for([&] { return second->mon.last_monitor_poll - polls >= 3000; }, 20000));
    EXPECT_EQ(events().size(), 1u);

    units.set(2, "silent=0");
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(events().back(), unit + " is alive again.");
    EXPECT_EQ(form->m_monmsg_sheet->Caption(), "Monitor Log - 2");
    form->m_mon_stop->Execute();
}

TEST_F(MonitorLan, APortMonitoredUnitGivesOneEventPerPort)
{
    units.enable(3, "gen=1 apid=0x80005201 hwid=0x529A");
    list.AddPortMonitorDevice(unit_info(3));
    _DSONEINFO* r = list.Record(list.port_monitor_list[0]);
    open_window();
    form->m_monp_go->Execute();
    ASSERT_TRUE(fake::wait_for([&] { return r->online.load() == 1; }, 20000));
    const std::string unit = "QL-SD-2E-2SER (" + fakeunit::unit_ip_text(3) + ") ";

    units.set(3, "silent=1");
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(events(),
              (std::vector<std::string>{unit + "Port1 is lost connection.", unit + "Port2 is lost connection."}));
    units.set(3, "silent=0");
    ASSERT_TRUE(wait_events(4));
    const std::vector<std::string> all = events();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2], unit + "Port1 is alive again.");
    EXPECT_EQ(all[3], unit + "Port2 is alive again.");
    // From the next tick the cells show the port's state again.
    TListItem* row = form->m_monp_view->Items()->Item(1);
    EXPECT_EQ(row->SubItems()->Strings(2), fakeunit::unit_ip_text(3));
    EXPECT_TRUE(fake::wait_for([&] { return row->SubItems()->Strings(5) == "Alive"; }, 5000));
    form->m_monp_stop->Execute();
}

// Units added while polling runs, by Add Target ("Input Manually") and by Load Configured
// COM Port, after a Go that comes while the first unit's own jobs may still be queued: the
// units that answer give no event at all, and the one that never answers gives one "lost
// connection" (for each of its ports in the Port Monitor).
class MonitorLanAdded : public MonitorLan, public testing::WithParamInterface<bool> {};

TEST_P(MonitorLanAdded, UnitsAddedWhilePollingRunsReportOnlyARealLoss)
{
    const bool ports = GetParam();
    for (int n : {1, 2, 3, 4}) units.enable(n, "gen=1 apid=0x80005201 hwid=0x529A");
    const int silent_unit = 5;  // never enabled: it never answers
    if (ports)
        list.AddPortMonitorDevice(unit_info(1));
    else
        list.AddMonitorDevice(unit_info(1));
    open_window();
    (ports ? form->m_monp_go : form->m_mon_go)->Execute();
    for (int n : {2, silent_unit}) {
        SetModalHook([n](TForm* f) {
            auto* add = dynamic_cast<Tm_addds_form*>(f);
            ASSERT_TRUE(add);
            add->m_input->SetChecked(true);
            add->m_model->SetItemIndex(1);  // QL-SD-2E-2SER
            add->m_ip->SetText(fakeunit::unit_ip_text(n));
            add->m_ok->Click();
        });
        (ports ? form->m_monp_add : form->m_mon_add)->Execute();
    }
    monitor_com_mapping().units = [] { return std::vector<DSINFO>{unit_info(1), unit_info(3), unit_info(4)}; };
    (ports ? form->m_monp_com : form->m_mon_com)->Execute();
    const std::vector<int32_t>& monitored = ports ? list.port_monitor_list : list.monitor_list;
    ASSERT_EQ(monitored.size(), 5u);
    std::vector<_DSONEINFO*> answering;
    _DSONEINFO* silent = nullptr;
    for (int32_t index : monitored) {
        _DSONEINFO* r = list.Record(index);
        if (r->ip() == fakeunit::unit_ip(silent_unit))
            silent = r;
        else
            answering.push_back(r);
    }
    ASSERT_TRUE(silent);
    // Each unit has had a read after its own Attach and callback jobs: the answering ones
    // are online, the silent one's read has failed.
    ASSERT_TRUE(fake::wait_for(
        [&] {
            const int32_t last = silent->last_result.load();
            return (last == DSC_ERR_TIMEOUT || last == DSC_ERR_SOCKET) &&
                   std::all_of(answering.begin(), answering.end(), [](_DSONEINFO* r) { return r->online.load() == 1; });
        },
        30000));
    (ports ? form->m_monp_stop : form->m_mon_stop)->Execute();
    ASSERT_TRUE(fake::wait_for([&] { return list.dispatcher()->lists_empty(); }, 30000));
    const std::string unit = "QL-SD-2E-2SER (" + fakeunit::unit_ip_text(silent_unit) + ")";
    EXPECT_EQ(events(), ports ? (std::vector<std::string>{unit + " Port1 is lost connection.",
                                                          unit + " Port2 is lost connection."})
                              : std::vector<std::string>{unit + " is lost connection."});
}

INSTANTIATE_TEST_SUITE_P(MonitorAndPortMonitor, MonitorLanAdded, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PortMonitor" : "Monitor");
                         });

}  // namespace
