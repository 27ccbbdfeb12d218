// Puts the administrator on screen the way an operator would see it after some work, for
// pictures (tools/screenshot.sh, tools/run-admin.sh; built, not run by ctest): searches
// the fake units of the test LAN, lists IP address reports and shows one function.
//   marvane_shots.exe [function 0-4] [form name [action name [page]]]
// With a form name it captures that window alone (on that page of its first page control
// when a page index is given; "-" for no action), once it has been on screen for a
// moment (or as it was last shown, when it closes sooner), writes it as a BMP file to
// TAVREX_SHOT_BMP (default: <form name>.bmp) and ends. The form is opened by the main
// window's action of that name, or, without one, made afresh from the program's list of
// forms and shown modally; the main window ("main_form") is open already. A new dialog
// therefore needs no code here to be looked at. Before an action runs, the first unit of
// the Configuration view is selected. Function 3 (COM Mapping) maps the units found and
// selects the first lines: "3 m_comport_form m_com_set" shows COM Port Settings. In the
// Monitor and Port Monitor functions the units found are monitored, and the second one
// stops answering a few seconds in; with the form name "m_mon_box" that event opens the
// Alert box.
#include <ds_list.h>
#include <ds_message.h>
#include <fakeunit_client.h>
#include <com_function.h>
#include <com_view_texts.h>
#include <main_form.h>
#include <mon_box.h>
#include <mon_message.h>
#include <mon_polling.h>
#include <program_forms.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

TDsMessage* ds_message = nullptr;

namespace {

// The window as it is on screen now (frame included), as a 24-bit bitmap.
struct Picture {
    int width = 0, height = 0;
    std::string rows;  // bottom-up, each padded to 4 bytes
};

BITMAPINFOHEADER header_of(const Picture& p)
{
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = p.width;
    bi.biHeight = p.height;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    return bi;
}

Picture take_picture(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT r;
    GetWindowRect(window, &r);
    Picture p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, p.width, p.height);
    HGDIOBJ old = SelectObject(dc, bmp);
    BitBlt(dc, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    SelectObject(dc, old);
    BITMAPINFOHEADER bi = header_of(p);
    p.rows.resize(static_cast<size_t>((p.width * 3 + 3) & ~3) * static_cast<size_t>(p.height));
    GetDIBits(dc, bmp, 0, static_cast<UINT>(p.height), &p.rows[0], reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return p;
}

// Written under another name first, so that a watcher never reads half a file.
void save_picture(const Picture& p, const std::string& form_name)
{
    const char* env = std::getenv("TAVREX_SHOT_BMP");
    std::string path = env && *env ? env : form_name + ".bmp";
    if (path[0] == '/') path = "Z:" + path;  // a Unix path from the picture script
    const BITMAPINFOHEADER bi = header_of(p);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + p.rows.size());
    {
        std::ofstream f(path + ".part", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
        f.write(reinterpret_cast<const char*>(&bi), sizeof bi);
        f.write(p.rows.data(), static_cast<std::streamsize>(p.rows.size()));
    }
    MoveFileExA((path + ".part").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Watches for the form of that name: a first picture as soon as it is shown, a better
// one once it has been on screen for a while (its lists filled, its timers run).
class Shooter {
public:
    Shooter(std::string name, int page) : name_(std::move(name)), page_(page)
    {
        SetModalHook([this](TForm* f) {
            if (SameText(f->Name, name_)) Look();
        });
        timer_.SetInterval(100);
        timer_.OnTimer = [this](TObject*) { Look(); };
    }
    // The form closed before it settled: what was seen last.
    void Finish()
    {
        if (seen_) save_picture(last_, name_);
        ExitProcess(seen_ ? 0 : 1);
    }

private:
    void Look()
    {
        TForm* f = Screen()->FindForm(name_);
        if (!f || !f->HandleAllocated() || !IsWindowVisible(f->Handle())) {
            if (seen_) Finish();
            return;
        }
        if (!seen_ && page_ >= 0) {
            for (int i = 0; i < f->ComponentCount(); ++i) {
                if (auto* pages = dynamic_cast<TPageControl*>(f->Components(i))) {
                    if (page_ < pages->PageCount()) pages->SetActivePageIndex(page_);
                    break;
                }
            }
        }
        last_ = take_picture(f->Handle());
        seen_ = true;
        if (++ticks_ >= 15) Finish();
    }
    std::string name_;
    int page_;
    TTimer timer_{nullptr};
    Picture last_;
    bool seen_ = false;
    int ticks_ = 0;
};

}  // namespace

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
    const std::string form_name = __argc > 2 ? __argv[2] : "";
    const std::string action_name = __argc > 3 && std::strcmp(__argv[3], "-") != 0 ? __argv[3] : "";
    const int page = __argc > 4 ? std::atoi(__argv[4]) : -1;
    missing_texts_allowed = 1;
    load_text_store();
    prepare_application();
    fakeunit::Client units;
    units.reset();
    units.enable(1, "gen=1 apid=0x80005201 hwid=0x527A");
    units.enable(2, "gen=1 apid=0x80005201 hwid=0x529A");

    main_form = new Tmain_form(Application, &list, &log);
    Application->MainForm = main_form;
    Tcom_mapping com_mapping(main_form, &list);
    TMonitorPolling* polling = new TMonitorPolling(main_form, &monitor_log);
    Tm_mon_box* alert = new Tm_mon_box(Application);
    monitor_log.SetAlertBox(alert);
    connect_monitor_com_mapping(list);
    new TAboutBox(Application);
    main_form->Show();
    Application->ProcessMessages();
    // Some work to show: the units found and some lines in the message log.
    main_form->m_addsvr_action->Execute();
    if (function >= 0 && function < FUNC_COUNT) main_form->m_func_actions[function]->Execute();
    if (function == FUNC_COM) {
        // The units found, mapped, with their first lines selected (for COM Settings).
        for (int i = 0; i < list.RecordCount(); ++i)
            if (_DSONEINFO* unit = list.Record(i)) list.AddComServer(unit->get_identity(), 3);
        com_mapping.refresh_com_view();
        TListItems* lines = main_form->m_com_view->Items();
        for (int i = 0; i < lines->Count() && i < 2; ++i) lines->Item(i)->SetSelected(true);
    }
    if (function == FUNC_MONITOR || function == FUNC_PORT_MONITOR) {
        const bool ports = function == FUNC_PORT_MONITOR;
        dsc_SetSearchOpt(300, 2);  // a unit that stops answering is seen soon
        admin_settings.IsMonEventWindow = admin_settings.IsMonMusic = SameText(form_name, "m_mon_box");
        if (form_name.empty()) main_form->SetBounds(0, 0, 1010, 600);  // more columns on screen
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
        (ports ? main_form->m_monp_go : main_form->m_mon_go)->Execute();
        TTimer* later = new TTimer(main_form);
        later->SetInterval(200);
        later->OnTimer = [&units, later, alert](TObject*) {
            if (++later->Tag == 20) units.set(2, "silent=1");
            // The Alert box opens minimized; the picture shows it as the operator opens it.
            if (alert->Visible() && alert->WindowState() == wsMinimized) alert->SetWindowState(wsNormal);
        };
        later->SetEnabled(true);
    }
    if (function == FUNC_IPREPORT) {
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
    }
    std::unique_ptr<Shooter> shooter;
    if (!form_name.empty()) shooter = std::make_unique<Shooter>(form_name, page);
    if (!action_name.empty()) {
        // The commands that act on a unit take the first one found.
        if (main_form->m_mag_view->Items()->Count()) main_form->m_mag_view->Items()->Item(0)->SetSelected(true);
        if (TAction* a = FindOwned<TAction>(main_form, action_name)) a->Execute();
        if (shooter) shooter->Finish();
    } else if (!form_name.empty() && !Screen()->FindForm(form_name)) {
        for (const DumpedForm& d : program_forms(&list)) {
            if (d.stays) continue;
            TForm* f = d.create();
            if (!SameText(f->Name, form_name)) {
                delete f;
                continue;
            }
            f->ShowModal();
            shooter->Finish();
        }
    }
    Application->Run();
    list.Shutdown();
    list.DetachAll();
    return 0;
}
