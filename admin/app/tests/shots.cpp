// Puts the main window on screen the way an operator would see it after some work, for
// screenshots (tools/run-admin.sh and tools/screenshot.sh; built, not run by ctest):
// searches the fake units of the test LAN, lists IP address reports and shows one function.
//   marvane_shots.exe [function 0-4; 5: Monitor with its Add Target dialog open;
//                      6: IP Location Settings; 7: Select File; 8: Monitor running over
//                      three units, the third stops answering; 9: the same on the Port
//                      Monitor; 10 [page]: Monitor Settings; 11: the Alert box after that
//                      event]
#include <ds_list.h>
#include <add_target.h>
#include <ds_message.h>
#include <select_file.h>
#include <fakeunit_client.h>
#include <main_form.h>
#include <mon_box.h>
#include <mon_form.h>
#include <mon_message.h>
#include <mon_polling.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <cstdlib>

TDsMessage* ds_message = nullptr;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    static TDsList list;
    static TMonMessage monitor_log;
    static TDsMessage log;
    ds_list = &list;
    ds_message = &log;
    mon_message = &monitor_log;
    connect_engine_messages(&log);
    connect_monitor_events(&monitor_log);
    const int function = __argc > 1 ? std::atoi(__argv[1]) : 0;
    missing_texts_allowed = 1;
    load_text_store();
    Application->Title = main_window_title;
    fakeunit::Client units;
    units.reset();
    units.enable(1, "gen=1 apid=0x80005201 hwid=0x527A");
    units.enable(2, "gen=1 apid=0x80005201 hwid=0x529A");
    if (function >= 8) {
        units.enable(3, "gen=1 apid=0x80005201 hwid=0x529A name=Line-3");
        dsc_SetSearchOpt(300, 2);
    }

    main_form = new Tmain_form(Application, &list, &log);
    Application->MainForm = main_form;
    TMonitorPolling* polling = new TMonitorPolling(main_form, &monitor_log);
    Tm_mon_box* alert = new Tm_mon_box(Application);
    monitor_log.SetAlertBox(alert);
    main_form->Show();
    Application->ProcessMessages();
    main_form->m_addsvr_action->Execute();
    if (function == FUNC_IPREPORT) {
        main_form->m_func_actions[FUNC_IPREPORT]->Execute();
        main_form->m_iploc_go->Execute();
        const char* reports[] = {
            "4956524101067461767265780202527A0306027700000101050400000000090480005201",
            "4956524101067461767265780202529A0306027700000102050400000000090480005201",
        };
        for (int i = 0; i < 2; ++i) {
            std::string hex = reports[i];
            // the address field carries the unit's address
            const uint32_t a = fakeunit::unit_ip(i + 1);
            char b[9];
            std::snprintf(b, sizeof b, "%02X%02X%02X%02X", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
            hex.replace(hex.find("0504") + 4, 8, b);
            units.set(i + 1, "report=10.77.0.1:" + std::to_string(admin_settings.report_port) + ":" + hex);
        }
    } else if (function == 5) {
        main_form->m_func_actions[FUNC_MONITOR]->Execute();
        main_form->m_mon_add->Execute();
    } else if (function == 6) {
        main_form->m_func_actions[FUNC_IPREPORT]->Execute();
        main_form->m_iploc_set->Execute();
    } else if (function == 7) {
        std::string name;
        ask_file(main_form, 0x88, 0, name);
    } else if (function == 8 || function == 9 || function == 11) {
        const bool ports = function == 9;
        admin_settings.IsMonEventWindow = function == 11;
        admin_settings.IsMonMusic = function == 11;
        main_form->SetBounds(0, 0, 1010, 600);
        for (int32_t index : list.device_list) {
            const DSINFO d = list.Record(index)->get_identity();
            if (ports)
                list.AddPortMonitorDevice(d);
            else
                list.AddMonitorDevice(d);
        }
        if (ports) {
            admin_settings.port_monitor_items = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10};
            polling->build_port_monitor_columns();
            polling->refresh_port_monitor_list();
        } else {
            admin_settings.monitor_items = {0, 2, 1, 3, 4, 5};
            polling->build_monitor_columns();
            polling->refresh_monitor_list();
        }
        main_form->m_func_actions[ports ? FUNC_PORT_MONITOR : FUNC_MONITOR]->Execute();
        (ports ? main_form->m_monp_go : main_form->m_mon_go)->Execute();
        // A few seconds in, the third unit stops answering.
        TTimer* later = new TTimer(main_form);
        later->SetInterval(4000);
        later->OnTimer = [&units, later, alert](TObject*) {
            if (later->Tag++ == 0) {
                units.set(3, "silent=1");
                return;
            }
            // The Alert box appears minimized; the picture shows it as the operator opens it.
            if (alert->Visible() && alert->WindowState() == wsMinimized) {
                alert->SetWindowState(wsNormal);
                later->SetEnabled(false);
            }
        };
        later->SetEnabled(true);
    } else if (function == 10) {
        // An optional second argument picks the page shown.
        const int page = __argc > 2 ? std::atoi(__argv[2]) : 0;
        SetModalHook([page](TForm* f) {
            if (auto* settings = dynamic_cast<Tm_mon_form*>(f)) settings->PageControl1->SetActivePageIndex(page);
        });
        main_form->m_func_actions[FUNC_PORT_MONITOR]->Execute();
        main_form->m_monp_set->Execute();
    } else {
        main_form->m_func_actions[function]->Execute();
    }
    Application->Run();
    list.Shutdown();
    list.DetachAll();
    return 0;
}
