// Marvane, the administrator: the program entry, its switches, the forms that live for the
// whole run and the message loop.
#include "program_forms.h"

#include <com_driver.h>
#include <com_function.h>
#include <com_view_texts.h>
#include <ds_list.h>
#include <ds_message.h>
#include <form_texts.h>
#include <main_form.h>
#include <mon_box.h>
#include <mon_message.h>
#include <mon_polling.h>
#include <program_end.h>
#include <search.h>
#include <shared_helpers.h>
#include <small_editors.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <cstring>
#include <string>
#include <vector>

// The device model (its dispatcher starts with it), the monitor event log and the
// operation message log, which records the start folder, exist before WinMain.
static TDsList device_list;
static TMonMessage monitor_log;
static TDsMessage message_log;
TDsMessage* ds_message = &message_log;
static const bool program_model_set = (ds_list = &device_list, mon_message = &monitor_log, true);

namespace {

int run(int argc, char** argv)
{
    detect_os_kind();
    if (read_switches(argc, argv)) {  // "/remove"
        remove_all_com_mappings();
        return 0;
    }
    set_engine_diagnostic(diagnostic_mode != 0);
    connect_engine_messages(ds_message);
    connect_monitor_events(mon_message);

    if (!load_text_store()) return 1;
    prepare_application();

    main_form = new Tmain_form(Application, ds_list, ds_message);
    Application->MainForm = main_form;
    Tcom_mapping com_mapping(main_form, ds_list);
    new TMonitorPolling(main_form, mon_message);
    mon_message->SetAlertBox(new Tm_mon_box(Application));
    connect_monitor_com_mapping(*ds_list);
    new TAboutBox(Application);
    new Tm_mailpass_form(Application);
    new Tm_authtbl_form(Application);
    main_form->Show();
    Application->Run();

    if (dump_texts_mode) {
        dump_ui_texts(program_forms(ds_list), main_form->m_actions, main_form->m_main_menu);
        save_text_store();
    }
    free_text_store();
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return run_and_shut_down([] { return run(__argc, __argv); }, *ds_list);
}
