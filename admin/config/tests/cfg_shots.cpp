// Puts one configuration dialog on screen with a sample unit, for pictures (built, not
// run by ctest):
//   tools/screenshot.sh shot.png build/win64/admin/config/tests/cfg_shots.exe <form> [page] [sub-page]
// <form>: m_cfg_form (page 0-7, Auto Warning sub-page 0-3, "multi" as the third word for
// several units), m_port_form, m_portalert_form, m_opmode_form (mode code; "legacy" as
// the third word), m_pass_form, m_mailpass_form, m_ipfilterform, m_authtbl_form,
// m_assign_ip.
#include <winsock2.h>

#include <cfg_form.h>
#include <model_table.h>
#include <opmode_form.h>
#include <port_form.h>
#include <small_editors.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fills one record with a two-port sample unit, so that every page of each dialog has content.
// capability becomes the last field of the firmware information.
void sample(_DSONEINFO& r, uint16_t capability)
{
    // htonl, htons and inet_addr all give network byte order, so the identity fields hold
    // network-order values.
    r.identity.APID = htonl(0x80005201);
    r.identity.HWID = htons(0x529A);
    r.identity.contact_ip = r.identity.reported_ip = inet_addr("10.77.1.1");
    const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, 1};
    std::memcpy(r.identity.mac, mac, 6);
    r.port_count = 2;
    DsConfigAreas& c = r.cfg;
    c.firmware = KERNELINFO{0x01020300, 0, 1001, 0x0008, capability};
    c.up_time = 90061;
    std::strcpy(c.name, "lab-unit");
    std::strcpy(c.time_server, "time.test");
    c.time = TIMEINFO{126, 0, 4, 1, 3, 4, 5, 0};
    c.time_zone_index = 50;
    c.console = 0x3;
    c.netmask[0] = inet_addr("255.255.0.0");
    c.gateway[0] = inet_addr("10.77.0.254");
    c.ip_config[0] = 0;
    c.dns1 = inet_addr("10.77.0.53");
    std::strcpy(c.snmp.community, "public");
    std::strcpy(c.snmp.contact, "admin");
    std::strcpy(c.snmp.location, "lab");
    std::strcpy(c.snmp.trap_server, "trap.test");
    std::strcpy(c.mail_alert.server, "mail.test");
    c.mail_alert.needs_login = 1;
    std::strcpy(c.mail_alert.from, "unit@lab.test");
    std::strcpy(c.mail_alert.to[0], "ops@lab.test");
    c.ip_filter_on = 1;
    c.ip_filter[0] = {1, inet_addr("10.77.0.0"), inet_addr("255.255.0.0")};
    c.ip_filter[1] = {0, inet_addr("192.168.1.20"), 0xFFFFFFFFu};
    c.alert = {0, 0x07, 0x03, 0};
    std::strcpy(c.ip_location[0].server, "10.77.0.1");
    c.ip_location[0].udp_port = 4002;
    c.ip_location[0].period = 30;
    std::strcpy(c.audio_info.data, "chime.wav");
    for (int p = 0; p < 2; ++p) {
        std::strcpy(c.port_names[p], p ? "printer" : "scale");
        c.serial[p] = SERIALIOCTL{uint32_t(p ? 19200 : 9600), 0x03, uint8_t(p), {0, 0}};
        c.fifo[p] = 1;
        c.op_mode[p] = p ? 13u : 10u;
        c.port_alert[p] = PORTALERT{0, 0x2, 0x1, 0};
        c.tcp_server[p] = TCPSERVERMODE{uint16_t(966 + p), uint16_t(4001 + p), 1};
        c.tcp_server_ex[p] = TCPSERVERMODE_EX{uint16_t(966 + p), uint16_t(4001 + p), 2, 1, 0, {}};
        c.tcp_alive_time[p] = 7;
        c.inactivity_time[p] = 0;
        c.data_packing_ex[p].delimiter1 = 0x0D;
        c.data_packing_ex[p].flags = 0x11;
        std::strcpy(c.tcp_client_ex[p].host[0], "collector.test");
        c.tcp_client_ex[p].dest_port[0] = 4001;
        c.tcp_client_ex[p].control = 0x22;
        // All four UDP ranges first get 0xFFFFFFFF at both ends, the value that read_udp_address
        // stores for "none". Range 0 then gets a real span.
        for (int i = 0; i < 4; ++i) c.udp[p].range[i] = {0xFFFFFFFFu, 0xFFFFFFFFu, 4001};
        c.udp[p].range[0] = {inet_addr("10.77.0.10"), inet_addr("10.77.0.20"), 4001};
        c.udp[p].local_port = 4001;
        std::strcpy(c.connection[p].host, "peer.test");
        c.connection[p].local_port = 4001;
        c.connection[p].dest_port = 4001;
        c.ppp_config_ex[p].source_ip = inet_addr("10.77.5.1");
        std::strcpy(c.ppp_config_ex[p].modem_init, "ATZ");
    }
    std::strcpy(c.ppp_users.entry[0].user, "dialer");
}

}  // namespace

// The arguments are the form name, a page number, and a third word whose meaning depends on the
// form, read through the runtime's __argc and __argv.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    missing_texts_allowed = 1;
    load_text_store();
    // The sample model has audio output too, so that the Audio Setting page shows.
    static const ModelRow rows[] = {{0x80005201, 0x529A, 0x748 | 0x20, 2, "QL-SD-2E-2SER", 40000, 20000}};
    set_model_rows(rows, 1);
    // list and record are static because the forms keep pointers to them until Application->Run
    // returns.
    static TDsList list;
    const std::string form = __argc > 1 ? __argv[1] : "m_cfg_form";
    const int page = __argc > 2 ? std::atoi(__argv[2]) : 0;
    const std::string third = __argc > 3 ? __argv[3] : "";
    static _DSONEINFO record;
    // "legacy" gives only CAP_PPP. Otherwise CAP_EXTENDED is set as well, which picks the extended
    // record forms, as in the operating-mode tests.
    sample(record, third == "legacy" ? uint16_t(CAP_PPP) : uint16_t(CAP_EXTENDED | CAP_PPP | 0x200));

    TForm* shown = nullptr;
    if (form == "m_cfg_form") {
        auto* f = new Tm_cfg_form(Application, &list);
        f->edit_record = &record;
        // "multi" reports two selected units instead of one.
        f->select_count = third == "multi" ? 2 : 1;
        f->Show();
        f->m_cfg_page->SetActivePageIndex(page);
        // Only page 5 has sub-pages, and with "multi" the third word is not a number to read.
        if (page == 5 && __argc > 3 && third != "multi") f->m_warning_page->SetActivePageIndex(std::atoi(__argv[3]));
        f->m_chg_svrname->SetChecked(true);
        f->m_chg_network->SetChecked(true);
        f->m_chg_serial->SetChecked(true);
        f->m_chg_mail->SetChecked(true);
        f->m_chg_alert->SetChecked(true);
        shown = f;
    } else if (form == "m_port_form") {
        auto* f = new Tm_port_form(Application);
        f->edit_record = &record;
        f->select_count = 2;
        shown = f;
    } else if (form == "m_portalert_form") {
        auto* f = new Tm_portalert_form(Application);
        f->edit_record = &record;
        shown = f;
    } else if (form == "m_opmode_form") {
        auto* f = new Tm_opmode_form(Application);
        // For this form the page argument is taken as the operating-mode code of port 0.
        record.cfg.op_mode[0] = uint32_t(page);
        f->edit_record = &record;
        f->select_count = 2;
        f->selected_ports = {0, 1};
        shown = f;
    } else if (form == "m_pass_form") {
        shown = new Tm_pass_form(Application);
    } else if (form == "m_mailpass_form") {
        auto* f = mail_login_form();
        std::strcpy(record.cfg.mail_user, "mailer");
        f->edit_record = &record;
        shown = f;
    } else if (form == "m_ipfilterform") {
        auto* f = new Tm_ipfilterform(Application);
        f->m_rule->SetCaption(get_tag_text(81) + " 1");
        f->m_ip->SetText("10.77.0.0");
        f->m_netmask->SetText("255.255.0.0");
        shown = f;
    } else if (form == "m_authtbl_form") {
        auto* f = ppp_user_form();
        f->m_authtbl_gb->SetCaption("User 1");
        f->m_authtbl_name->SetText("dialer");
        shown = f;
    } else if (form == "m_assign_ip") {
        // The IP form reads its targets from a list view's selected items, so a hidden host form
        // and view are kept alive for it.
        static TForm host(nullptr);
        static TListView* view = new TListView(&host);
        view->SetMultiSelect(true);
        view->SetParent(&host);
        for (int n = 1; n <= 3; ++n) {
            DSINFO d = record.identity;
            // Each copy gets its own address and last MAC byte before it is added to the list.
            d.contact_ip = d.reported_ip = inet_addr(("10.77.1." + std::to_string(n)).c_str());
            d.mac[5] = uint8_t(n);
            int index = -1;
            list.AddOrUpdateDevice(d, index);
            list.device_list.push_back(index);
            TListItem* item = view->Items()->Add();
            // Data holds the item's position n - 1, matching its place in device_list.
            item->Data = reinterpret_cast<void*>(intptr_t(n - 1));
            item->SetSelected(true);
        }
        shown = new Tm_assign_ip(Application, &list, view);
    }
    // An unknown form name ends the program with exit code 2.
    if (!shown) return 2;
    Application->MainForm = shown;
    // The configuration form was already shown above, before its pages were set; every other form
    // is shown here.
    if (!shown->Visible() || form != "m_cfg_form") shown->Show();
    // "users" opens the second PPP sub-page of the operating-mode form with its checkbox ticked,
    // after the form is shown.
    if (auto* o = dynamic_cast<Tm_opmode_form*>(shown); o && third == "users") {
        o->m_ppp_page->SetActivePageIndex(1);
        o->m_chg_authtbl->SetChecked(true);
    }
    Application->Run();
    // Runs once the message loop ends, with the list shut down before its devices are detached.
    list.Shutdown();
    list.DetachAll();
    return 0;
}
