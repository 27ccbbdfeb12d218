// The COM Mapping function on screen, for pictures (tools/screenshot.sh; built, not run by
// ctest): three units, one applied to the store, one added since (drawn blue) and a group.
//   com_shots.exe            the view
//   com_shots.exe dialog     COM Port Settings on its COM Grouping page, four ports selected
//   com_shots.exe basic [page]  COM Port Settings with three ports selected, on its first
//                               page (or page 1 Advanced Settings, 2 Serial Parameters)
// It writes the store of this Wine prefix: run it in a throw-away prefix (the screenshot
// runner makes one).
#include <com_function.h>
#include <com_store.h>
#include <comport_form.h>
#include <ds_list.h>
#include <ds_message.h>
#include <main_form.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

DSINFO unit(const char* ip, uint16_t hwid)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(hwid);
    d.contact_ip = inet_addr(ip);
    return d;
}

void select_rows(TListView* view, std::initializer_list<int> rows)
{
    TListItems* items = view->Items();
    for (int i = 0; i < items->Count(); ++i) {
        const int row = int(reinterpret_cast<intptr_t>(items->Item(i)->Data));
        bool on = false;
        for (int r : rows) on = on || r == row;
        items->Item(i)->SetSelected(on);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    static TDsList list;
    static TDsMessage log;
    ds_list = &list;
    const std::string what = __argc > 1 ? __argv[1] : "view";
    missing_texts_allowed = 1;
    load_text_store();
    Application->Title = main_window_title;

    // One unit already in the store.
    _SVRCOMINFO stored{};
    set_com_identity(stored, 0x80005201, 0x529A, 0x0A4D0105);
    stored.port_count = 2;
    stored.ports[0] = default_com_port(2);
    stored.ports[1] = default_com_port(3);
    stored.ports[1].baud = 16;
    stored.ports[1].TransmissionMode = 1;
    write_com_mappings(&stored, 1, nullptr, 0);

    main_form = new Tmain_form(Application, &list, &log);
    Application->MainForm = main_form;
    Tcom_mapping com(main_form, &list);
    main_form->Show();
    main_form->m_func_actions[FUNC_COM]->Execute();

    list.AddComServer(unit("10.77.1.2", 0x529A), 3);
    list.AddComServer(unit("10.77.1.3", 0x529A), 3);
    list.AddComServer(unit("10.77.1.4", 0x527A), 3);
    _SVRCOMINFO& a = *list.com_edited[1];
    _SVRCOMINFO& b = *list.com_edited[2];
    a.ports[1].PortFlag = 0;
    for (ComPortRecord* p : {&b.ports[0], &b.ports[1]}) {
        p->com_index = 9;
        p->JoinerMode = 1;
    }
    b.ports[0].joiner_flags |= JOIN_SIGNAL;
    list.ClearAssignedComMarks();
    list.MarkAssignedComNumbers();
    com.refresh_com_view();

    if (what == "dialog" || what == "basic") {
        SetModalHook([what](TForm* f) {
            auto* d = static_cast<Tm_comport_form*>(f);
            if (what == "dialog") {
                d->m_com_num->SetItemIndex(19);
                d->m_com_num->OnChange(d->m_com_num);
                d->m_com_group->SetChecked(true);
                d->m_pages->SetActivePage(d->m_group_sheet);
            } else {
                d->m_com_auto->SetChecked(true);
                d->m_pages->SetActivePageIndex(__argc > 2 ? std::atoi(__argv[2]) : 0);
            }
            SetModalHook(nullptr);
        });
        if (what == "dialog")
            select_rows(main_form->m_com_view, {0, 2, 4, 5});
        else
            select_rows(main_form->m_com_view, {0, 1, 2});
        com.m_com_setExecute();
    }
    Application->Run();
    list.Shutdown();
    return 0;
}
