// Puts the main window on screen the way an operator would see it after some work, for
// screenshots (tools/run-admin.sh and tools/screenshot.sh; built, not run by ctest):
// searches the fake units of the test LAN, lists IP address reports and shows one function.
//   marvane_shots.exe [function 0-4; 5: Monitor with its Add Target dialog open;
//                      6: IP Location Settings; 7: Select File]
#include <ds_list.h>
#include <add_target.h>
#include <ds_message.h>
#include <select_file.h>
#include <fakeunit_client.h>
#include <main_form.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <cstdlib>

TDsMessage* ds_message = nullptr;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    static TDsList list;
    static TDsMessage log;
    ds_list = &list;
    ds_message = &log;
    connect_engine_messages(&log);
    const int function = __argc > 1 ? std::atoi(__argv[1]) : 0;
    missing_texts_allowed = 1;
    load_text_store();
    prepare_application();
    fakeunit::Client units;
    units.reset();
    units.enable(1, "gen=1 apid=0x80005201 hwid=0x527A");
    units.enable(2, "gen=1 apid=0x80005201 hwid=0x529A");

    main_form = new Tmain_form(Application, &list, &log);
    Application->MainForm = main_form;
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
    } else {
        main_form->m_func_actions[function]->Execute();
    }
    Application->Run();
    list.Shutdown();
    list.DetachAll();
    return 0;
}
