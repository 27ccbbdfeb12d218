// The IP Address Report against report datagrams that fake units send on the test LAN.
#include "frame_fixture.h"

#include <fakeunit_client.h>
#include <ip_report.h>

#include <winsock2.h>

#include <cstdio>

namespace {

// A report datagram: "IVRA" and the fields that are given (empty ones left out).
std::string datagram(const std::string& name, uint16_t hwid, const uint8_t* mac, const char* ip, uint32_t apid)
{
    // Each field is a tag byte and a length byte, then the value bytes, all as two upper-case hex
    // digits. For example, tag 2 with hwid 0x529A gives "0202529A".
    std::string hex = "49565241";
    char b[8];
    auto field = [&](int tag, const std::vector<uint8_t>& v) {
        std::snprintf(b, sizeof b, "%02X%02X", tag, unsigned(v.size()));
        hex += b;
        for (uint8_t x : v) {
            std::snprintf(b, sizeof b, "%02X", x);
            hex += b;
        }
    };
    if (!name.empty()) field(1, std::vector<uint8_t>(name.begin(), name.end()));
    field(2, {uint8_t(hwid >> 8), uint8_t(hwid)});
    field(3, std::vector<uint8_t>(mac, mac + 6));
    if (ip) {
        const uint32_t a = inet_addr(ip);
        field(5, {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)});
    }
    // APID is written most significant byte first, so 0x80005201 gives 80005201.
    field(9, {uint8_t(apid >> 24), uint8_t(apid >> 16), uint8_t(apid >> 8), uint8_t(apid)});
    return hex;
}

class IpReport : public FrameTest {
protected:
    // Each test starts with no fake-unit reports, opens the main window and switches to the IP
    // Address Report function.
    void SetUp() override
    {
        FrameTest::SetUp();
        units.reset();
        open();
        form->m_func_actions[FUNC_IPREPORT]->Execute();
    }
    void send(int unit, const std::string& hex)
    {
        // The target port is read from admin_settings, so after the port changes the datagrams
        // follow the new one.
        units.set(unit, "report=10.77.0.1:" + std::to_string(admin_settings.report_port) + ":" + hex);
    }
    // Polls until the view has `rows` rows with the last report counted (generous limit).
    void poll_until(const std::function<bool()>& done)
    {
        // The report timer is driven by hand. Up to 200 rounds with 25 ms sleeps allow about five
        // seconds before the assertion fails.
        for (int i = 0; i < 200 && !done(); ++i) {
            form->m_iploc_timerTimer();
            if (!done()) Sleep(25);
        }
        ASSERT_TRUE(done());
    }
    std::string cell(int row, int sub) { return form->m_iploc_view->Items()->Item(row)->SubItems()->Strings(sub); }
    int rows() { return form->m_iploc_view->Items()->Count(); }

    fakeunit::Client units;
    const uint8_t mac_a[6] = {0x00, 0x90, 0xE8, 0x00, 0x00, 0x01};
    const uint8_t mac_b[6] = {0x00, 0x90, 0xE8, 0x00, 0x00, 0x02};
};

// While running, Go and Settings are disabled and Stop is enabled. The status caption shows the
// port.
TEST_F(IpReport, ReportsGiveRowsAndCounts)
{
    ASSERT_TRUE(form->m_iploc_go->Execute());
    ASSERT_TRUE(form->m_iploc_timer->Enabled());
    form->m_actions->UpdateActions();
    EXPECT_FALSE(form->m_iploc_go->Enabled());
    EXPECT_FALSE(form->m_iploc_set->Enabled());
    EXPECT_TRUE(form->m_iploc_stop->Enabled());
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_func_bar->Caption(), "IP Address Report - Running - Tavrex:4002 - 0");

    send(1, datagram("unit-a", 0x529A, mac_a, "10.77.0.9", 0x80005201));
    poll_until([&] { return rows() == 1; });
    EXPECT_EQ(form->m_iploc_view->Items()->Item(0)->Caption(), "1");
    EXPECT_EQ(cell(0, 0), "QL-SD-2E-2SER");
    EXPECT_EQ(cell(0, 1), "00:90:E8:00:00:01");
    EXPECT_EQ(cell(0, 2), "10.77.0.9");
    EXPECT_EQ(cell(0, 3), "1");
    EXPECT_EQ(cell(0, 4), cell(0, 5));

    // The same MAC with the same model ids updates the existing row's address and count instead of
    // adding a row.
    send(1, datagram("unit-a", 0x529A, mac_a, "10.77.0.10", 0x80005201));
    poll_until([&] { return cell(0, 3) == "2"; });
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 2), "10.77.0.10");

    // The same MAC under other model identifiers is another unit.
    send(2, datagram("unit-a2", 0x527A, mac_a, "10.77.0.11", 0x80005201));
    poll_until([&] { return rows() == 2; });
    EXPECT_EQ(cell(1, 0), "QL-SD-2E-1SER");

    // A report without an address shows none, not the previous report's.
    send(3, datagram("", 0x529A, mac_b, nullptr, 0x80005201));
    poll_until([&] { return rows() == 3; });
    EXPECT_EQ(cell(2, 2), "");
    EXPECT_EQ(cell(2, 1), "00:90:E8:00:00:02");
    ASSERT_NE(list.GetIpReport(2), nullptr);
    EXPECT_EQ(list.GetIpReport(2)->report.name[0], '\0');

    // Sorting on No both ways.
    TListColumn* no = form->m_iploc_view->Columns()->Items(0);
    form->m_iploc_view->OnColumnClick(form->m_iploc_view, no);  // ascending -> descending
    EXPECT_EQ(form->m_iploc_view->Items()->Item(0)->Caption(), "3");
    form->m_iploc_view->OnColumnClick(form->m_iploc_view, no);
    EXPECT_EQ(form->m_iploc_view->Items()->Item(0)->Caption(), "1");

    // Clear while running: numbering starts again at 1.
    form->m_iploc_clear->Execute();
    EXPECT_EQ(rows(), 0);
    send(1, datagram("unit-a", 0x529A, mac_a, "10.77.0.9", 0x80005201));
    poll_until([&] { return rows() == 1; });
    EXPECT_EQ(form->m_iploc_view->Items()->Item(0)->Caption(), "1");
    EXPECT_EQ(cell(0, 3), "1");

    form->m_iploc_stop->Execute();
    EXPECT_FALSE(form->m_iploc_timer->Enabled());
    EXPECT_EQ(rows(), 1);
}

// Fills the list to kMaxIpReports with distinct MACs (0x02, then the index in the last two bytes)
// and zero ids.
TEST_F(IpReport, TheListIsBounded)
{
    for (int i = 0; i < Tmain_form::kMaxIpReports; ++i) {
        IPLREPORT r{};
        r.mac[4] = uint8_t(i >> 8);
        r.mac[5] = uint8_t(i);
        r.mac[0] = 0x02;
        int position = -1;
        list.MergeIpReport(r, position);
    }
    ASSERT_TRUE(form->m_iploc_go->Execute());
    send(1, datagram("flood", 0x529A, mac_a, "10.77.0.9", 0x80005201));
    // Then a known unit still counts.
    uint8_t known[6] = {0x02, 0, 0, 0, 0, 5};
    // Matches entry i=5 (02:00:00:00:00:05). The datagram carries zero HWID and APID so its ids
    // equal those of the merged entry.
    send(2, datagram("", 0, known, "10.77.0.2", 0));
    poll_until([&] { return list.GetIpReport(5)->count == 1; });
    // The flood unit's new MAC was not added, so the size stays at the bound.
    EXPECT_EQ(list.ip_reports.size(), size_t(Tmain_form::kMaxIpReports));
    form->m_iploc_stop->Execute();
}

// A socket bound to 4321 makes Go fail with a box. The timer stays off and Go is enabled again.
TEST_F(IpReport, PortInUseAndNewPort)
{
    WSADATA wsa;
    // Winsock must be started in this process before socket and bind are used; WSACleanup at the
    // end pairs with it.
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4321);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    admin_settings.report_port = 4321;
    form->m_iploc_go->Execute();
    EXPECT_FALSE(form->m_iploc_timer->Enabled());
    EXPECT_EQ(boxes.back(), "The IP Address Report can not go. The UDP port might be opened by another application.");
    form->m_actions->UpdateActions();
    EXPECT_TRUE(form->m_iploc_go->Enabled());
    closesocket(s);

    // Settings while stopped; the new port takes effect at Go.
    SetModalHook([](TForm* f) {
        auto* d = static_cast<Tm_iploc_form*>(f);
        d->m_iploc_port->SetText("4333");
        d->m_okbtn->Click();
    });
    form->m_iploc_set->Execute();
    EXPECT_EQ(admin_settings.report_port, 4333);
    ASSERT_TRUE(form->m_iploc_go->Execute());
    form->m_msg_timerTimer();
    EXPECT_EQ(form->m_func_bar->Caption(), "IP Address Report - Running - Tavrex:4333 - 0");
    send(1, datagram("unit-a", 0x529A, mac_a, "10.77.0.9", 0x80005201));
    poll_until([&] { return rows() == 1; });
    form->m_iploc_stop->Execute();
    WSACleanup();
}

}  // namespace
