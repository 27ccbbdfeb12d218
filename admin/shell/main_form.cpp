/*
 * Builds and runs the main window: a function tree on the left, one list view per function in the
 * middle, two log tabs at the bottom, a menu bar mirrored as tool-bar buttons, and a status bar
 * refreshed by a 100 ms timer. Construction builds images, actions, menus, bars and panels in that
 * order, since menu items and buttons attach to actions and the views attach to popup menus copied
 * from the menus. FormShow then loads settings, localizes the texts, fills the per-function arrays
 * of menus, views, buttons and popups, and builds the tree, whose switch_function call shows one
 * function's parts and hides the rest. Views sort by column Tags (0 or 1 for a direction, 2 for
 * unsorted), which the column-click handlers toggle and the compare handlers read together with
 * the mag_sort, iploc_sort and log_sort indexes. FormClose saves settings, writes the message log,
 * stops the timers, empties the device list and releases HTML Help, each step wrapped in run_step
 * so that one failure does not stop the rest.
 */
#include "main_form.h"

#include "date_time.h"
#include "form_texts.h"
#include "settings.h"
#include "shared_helpers.h"
#include "switches.h"
#include "text_store.h"

#include <cfg_form.h>
#include <configure.h>
#include <ds_list.h>
#include <ds_message.h>
#include <search.h>

#include <winsock2.h>

#include <cstring>

// Cleared by the destructor when it points at the window being destroyed, so it never outlives
// that window.
Tmain_form* main_form = nullptr;
// Used as the application title and restored as the window caption on every switch_function call.
const char main_window_title[] = "Tavrex Administrator";

namespace {

// Each array is passed to setup_list_columns in FormShow together with an explicit count (6, 7, 7,
// 5 and 3), which must match its length.
const int config_columns[] = {10, 11, 12, 13, 45, 14};
const int com_columns[] = {10, 11, 13, 25, 31, 41, 42};
const int iploc_columns[] = {10, 11, 12, 13, 37, 38, 39};
const int log_columns[] = {10, 35, 34, 32, 36};
const int msg_columns[] = {10, 32, 33};

// Images of the window's small image list: 0 and 1 the sort arrows, then tool-bar and
// tree pictures drawn as coloured tiles with a letter.
struct Picture {
    COLORREF colour;
    char letter;
};
// Indexed directly by draw_picture and by the IMG_ enum, so the order of entries fixes each image
// index; there are 20 entries, 0 to 19, matching IMG_APPLY. The colour and letter of entries 0 and
// 1 are not used, because draw_picture draws arrows for them.
const Picture pictures[] = {
    {0, 0}, {0, 0},                                           // 0, 1 arrows
    {RGB(160, 40, 40), 'X'},   {RGB(30, 110, 190), 'S'},      // 2 exit, 3 search
    {RGB(30, 110, 190), 'I'},  {RGB(200, 140, 0), 'L'},       // 4 search IP, 5 locate
    {RGB(60, 140, 60), 'C'},   {RGB(90, 90, 170), 'W'},       // 6 configure, 7 web
    {RGB(60, 140, 60), 'C'},   {RGB(200, 100, 30), 'M'},      // 8-12 the functions
    {RGB(150, 60, 150), 'P'},  {RGB(30, 130, 140), 'M'},
    {RGB(90, 90, 170), 'R'},   {RGB(60, 60, 60), '+'},        // 13 add
    {RGB(40, 80, 140), 'O'},   {RGB(160, 40, 40), '-'},       // 14 root, 15 remove
    {RGB(40, 150, 40), '>'},   {RGB(160, 40, 40), '#'},       // 16 go, 17 stop
    {RGB(90, 90, 90), '*'},    {RGB(60, 140, 60), 'A'},       // 18 settings, 19 apply
};
// build_function_tree uses IMG_FUNC0 + i as the image of function i, which reads the tiles from
// index 8 onward.
enum { IMG_EXIT = 2, IMG_SEARCH, IMG_SEARCHIP, IMG_LOCATE, IMG_CONFIG, IMG_WEB, IMG_FUNC0 = 8,
       IMG_ADD = 13, IMG_ROOT, IMG_REMOVE, IMG_GO, IMG_STOP, IMG_SETTINGS, IMG_APPLY };

// Returns a new 16x16 bitmap that the caller owns; the constructor deletes each one right after
// adding it to the image list.
HBITMAP draw_picture(int index)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    // Magenta fills the background and is passed to AddMasked as the transparent colour, so only
    // the arrow or the tile shows.
    const COLORREF mask = RGB(255, 0, 255);
    HBRUSH back = CreateSolidBrush(mask);
    RECT r{0, 0, 16, 16};
    FillRect(dc, &r, back);
    DeleteObject(back);
    // Index 0 gives an up-pointing triangle and index 1 a down-pointing one, drawn without an
    // outline because the null pen is selected.
    if (index <= 1) {
        HBRUSH b = CreateSolidBrush(RGB(64, 64, 64));
        HGDIOBJ ob = SelectObject(dc, b);
        HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
        const POINT up[] = {{8, 4}, {13, 11}, {3, 11}};
        const POINT down[] = {{3, 5}, {13, 5}, {8, 12}};
        Polygon(dc, index == 0 ? up : down, 3);
        // The original pen and brush are put back before the brush is deleted, because a GDI
        // object must not be deleted while it is selected into a DC.
        SelectObject(dc, op);
        SelectObject(dc, ob);
        DeleteObject(b);
    } else {
        const Picture& p = pictures[index];
        HBRUSH b = CreateSolidBrush(p.colour);
        HGDIOBJ ob = SelectObject(dc, b);
        HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
        // A rounded tile inset by one pixel, with the white letter centred on it.
        RoundRect(dc, 1, 1, 16, 16, 5, 5);
        SelectObject(dc, op);
        SelectObject(dc, ob);
        DeleteObject(b);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT t{1, 1, 15, 15};
        // The length of 1 draws exactly one char, so the letter needs no terminating null.
        DrawTextA(dc, &p.letter, 1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, of);
    }
    // The bitmap is deselected before DeleteDC so that the returned handle is free to be selected
    // elsewhere.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

uint32_t host_ip_of(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

}  // namespace

namespace {
// When set, html_help sends every call here and never touches the help library.
HtmlHelpHook html_help_hook;
// The window whose help OnHelp asks (a test may make several).
const Tmain_form* help_form = nullptr;
}  // namespace

// Installing a hook takes effect on the next html_help call, even when hhctrl.ocx failed to load.
void set_html_help_hook(HtmlHelpHook hook) { html_help_hook = std::move(hook); }

void prepare_application()
{
    Application->Title = main_window_title;
    Application->SetShowHint(true);
}

// ---- About box -------------------------------------------------------------------------------

TProgramIcon::TProgramIcon(TComponent* owner) : TWinControl(owner)
{
    width_ = 32;
    height_ = 32;
}

void TProgramIcon::CreateParams(Params& p)
{
    TWinControl::CreateParams(p);
    // A STATIC control with SS_ICON shows an icon given to it through STM_SETICON in
    // HandleCreated.
    p.cls = "STATIC";
    p.style = WS_CHILD | SS_ICON;
}

void TProgramIcon::HandleCreated()
{
    // The icon of the program's windows (the class layer gives every window the same one).
    HICON icon = reinterpret_cast<HICON>(GetClassLongPtrA(GetAncestor(handle_, GA_ROOT), GCLP_HICON));
    // The stock application icon is used when the root window's class has no icon.
    if (!icon) icon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    SendMessageA(handle_, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

TAboutBox::TAboutBox(TComponent* owner) : TForm(owner)
{
    Name = "AboutBox";
    SetCaption("About");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(300, 150);
    ProgramIcon = new TProgramIcon(this);
    ProgramIcon->Name = "ProgramIcon";
    ProgramIcon->SetBounds(16, 16, 32, 32);
    ProgramIcon->SetParent(this);
    ProductName = new TLabel(this);
    ProductName->Name = "ProductName";
    ProductName->SetBounds(60, 16, 230, 18);
    ProductName->SetParent(this);
    Version = new TLabel(this);
    Version->Name = "Version";
    Version->SetBounds(60, 40, 230, 18);
    Version->SetParent(this);
    Copyright = new TLabel(this);
    Copyright->Name = "Copyright";
    Copyright->SetBounds(60, 64, 230, 18);
    Copyright->SetParent(this);
    OKButton = new TButton(this);
    OKButton->Name = "OKButton";
    OKButton->SetCaption("OK");
    // Being both Default and Cancel, the button answers Enter as well as Esc, and both close the
    // box with mrOk.
    OKButton->Default = true;
    OKButton->Cancel = true;
    OKButton->ModalResult = mrOk;
    OKButton->SetBounds(112, 110, 75, 26);
    OKButton->SetParent(this);
    // The labels are filled on each show rather than at construction, so the program text is read
    // when the box appears.
    OnShow = [this](TObject*) {
        ProductName->SetCaption(get_program_text(402));
        Version->SetCaption("1.16.4 Build 11051918");
        Copyright->SetCaption("");
    };
}

// ---- construction ------------------------------------------------------------------------------

Tmain_form::Tmain_form(TComponent* owner, TDsList* list, TDsMessage* log)
    : TForm(owner), list_(list), log_(log)
{
    // HelpContext 1001 is the same context that the Help action opens.
    Name = "main_form";
    SetCaption("Administrator");
    SetBounds(0, 0, 697, 557);
    Position = poScreenCenter;
    HelpContext = 1001;

    // The images are made before the actions, because action() stores image indexes and the tool
    // bar and tree read them from this list.
    m_images = new TImageList(this);
    m_images->Name = "m_images";
    for (int i = 0; i < static_cast<int>(sizeof pictures / sizeof pictures[0]); ++i) {
        HBITMAP b = draw_picture(i);
        m_images->AddMasked(b, RGB(255, 0, 255));
        DeleteObject(b);
    }
    // The order matters: menus wrap the actions, the bars make buttons from the menus and find
    // them by name, and the panels attach the popup menus that build_menus copies.
    build_actions();
    build_menus();
    build_bars();
    build_panels();
    build_device_operations();

    // Only the message timer has a fixed interval; it drives the status bar and the log flush
    // through m_msg_timerTimer. The monitor timers start disabled and are only read here, through
    // Enabled(), to tell whether a function is running.
    m_msg_timer = new TTimer(this);
    m_msg_timer->Name = "m_msg_timer";
    m_msg_timer->SetEnabled(false);
    m_msg_timer->SetInterval(100);
    m_msg_timer->OnTimer = [this](TObject*) { m_msg_timerTimer(); };
    m_mon_timer = new TTimer(this);
    m_mon_timer->Name = "m_mon_timer";
    m_mon_timer->SetEnabled(false);
    m_monport_timer = new TTimer(this);
    m_monport_timer->Name = "m_monport_timer";
    m_monport_timer->SetEnabled(false);
    m_iploc_timer = new TTimer(this);
    m_iploc_timer->Name = "m_iploc_timer";
    m_iploc_timer->SetEnabled(false);
    m_iploc_timer->OnTimer = [this](TObject*) { m_iploc_timerTimer(); };

    OnShow = [this](TObject*) { FormShow(); };
    OnClose = [this](TObject*, TCloseAction&) { FormClose(); };
    // FormCreate runs last, after all controls exist, and hooks Application->OnHelp to this
    // window.
    FormCreate();
}

Tmain_form::~Tmain_form()
{
    FormDestroy();
    // The window detaches itself from the global pointer only if the global still points at it.
    if (main_form == this) main_form = nullptr;
}

TAction* Tmain_form::action(const char* name, const char* caption, int function, int image)
{
    // Every action is owned by this window and listed in m_actions, which is what switch_function
    // and UpdateActions walk over.
    TAction* a = new TAction(this, m_actions);
    a->Name = name;
    a->SetCaption(caption);
    a->ImageIndex = image;
    // An action given a function index of zero or more is visible only while that function is
    // current. Handlers set later, such as those of m_cfg_action and the IP report actions,
    // replace this OnUpdate.
    if (function >= 0)
        a->OnUpdate = [this, a, function](TObject*) { a->SetVisible(current_ == function); };
    return a;
}

void Tmain_form::build_actions()
{
    m_actions = new TActionList(this);
    m_actions->Name = "m_actions";
    m_addsvr_action = action("m_addsvr_action", "&Broadcast Search", FUNC_CONFIG, IMG_SEARCH);
    m_addip_action = action("m_addip_action", "Specify by IP Address", FUNC_CONFIG, IMG_SEARCHIP);
    m_locate_action = action("m_locate_action", "Locate", FUNC_CONFIG, IMG_LOCATE);
    m_unlock_action = action("m_unlock_action", "Unlock");
    m_cfg_action = action("m_cfg_action", "Configure", FUNC_CONFIG, IMG_CONFIG);
    m_webconsole_action = action("m_webconsole_action", "Web", FUNC_CONFIG, IMG_WEB);
    m_upgrade_action = action("m_upgrade_action", "Upgrade Firmware");
    m_upgrade_kernel = action("m_upgrade_kernel", "Upgrade Kernel");
    m_upgrad_web = action("m_upgrad_web", "Upgrade Web");
    m_upload_audio = action("m_upload_audio", "Upload Audio");
    m_export_action = action("m_export_action", "Export Configuration");
    m_import_action = action("m_import_action", "Import Configuration");
    m_assignip_action = action("m_assignip_action", "Assign IP Address");
    m_mon_add = action("m_mon_add", "Add Target", FUNC_MONITOR, IMG_ADD);
    m_mon_del = action("m_mon_del", "Remove Target", FUNC_MONITOR, IMG_REMOVE);
    m_mon_com = action("m_mon_com", "Load Configured COM Port");
    m_mon_set = action("m_mon_set", "Settings");
    m_mon_go = action("m_mon_go", "Go", FUNC_MONITOR, IMG_GO);
    m_mon_stop = action("m_mon_stop", "Stop", FUNC_MONITOR, IMG_STOP);
    m_monp_add = action("m_monp_add", "Add Target", FUNC_PORT_MONITOR, IMG_ADD);
    m_monp_del = action("m_monp_del", "Remove Target", FUNC_PORT_MONITOR, IMG_REMOVE);
    m_monp_com = action("m_monp_com", "Load Configured COM Port");
    m_monp_set = action("m_monp_set", "Settings");
    m_monp_go = action("m_monp_go", "Go", FUNC_PORT_MONITOR, IMG_GO);
    m_monp_stop = action("m_monp_stop", "Stop", FUNC_PORT_MONITOR, IMG_STOP);
    m_com_add = action("m_com_add", "Add Target", FUNC_COM, IMG_ADD);
    m_com_del = action("m_com_del", "Remove Target", FUNC_COM, IMG_REMOVE);
    m_com_enable = action("m_com_enable", "Enable");
    m_com_disable = action("m_com_disable", "Disable");
    m_com_set = action("m_com_set", "COM Settings", FUNC_COM, IMG_SETTINGS);
    m_com_apply = action("m_com_apply", "Apply Change", FUNC_COM, IMG_APPLY);
    m_com_restore = action("m_com_restore", "Discard Change");
    m_com_export = action("m_com_export", "Export COM Mapping");
    m_com_import = action("m_com_import", "Import COM Mapping");
    m_com_active = action("m_com_active", "Re-Active All");
    m_iploc_set = action("m_iploc_set", "Settings", FUNC_IPREPORT, IMG_SETTINGS);
    m_iploc_go = action("m_iploc_go", "Go", FUNC_IPREPORT, IMG_GO);
    m_iploc_stop = action("m_iploc_stop", "Stop", FUNC_IPREPORT, IMG_STOP);
    m_iploc_clear = action("m_iploc_clear", "Clear");
    m_log_conn = action("m_log_conn", "Connect");
    m_log_clear = action("m_log_clear", "Clear");
    m_msg_clear = action("m_msg_clear", "Clear");
    m_msg_save = action("m_msg_save", "Save to File");
    m_monmsg_clear = action("m_monmsg_clear", "Clear");
    m_monmsg_save = action("m_monmsg_save", "Save to File");
    m_view_func = action("m_view_func", "Function Panel");
    m_view_log = action("m_view_log", "Log Panel");
    const char* func_names[] = {"m_func_mag", "m_func_mon", "m_func_monport", "m_func_com", "m_func_iploc"};
    const char* func_captions[] = {"Configuration", "Monitor", "Port Monitor", "COM Mapping", "IP Location"};
    // These actions form one radio group (GroupIndex 1). switch_function finds them again by the
    // Category text and by a Tag equal to the function index, so the Tag must stay i.
    for (int i = 0; i < FUNC_COUNT; ++i) {
        TAction* a = action(func_names[i], func_captions[i]);
        a->Tag = i;
        a->Category = get_tag_text(73);
        a->GroupIndex = 1;
        // Executing one switches the function and checks it; the group unchecks the others.
        a->OnExecute = [this, a](TObject*) {
            switch_function(static_cast<int>(a->Tag));
            a->SetChecked(true);
        };
        m_func_actions[i] = a;
    }
    m_about = action("m_about", "About");
    m_help = action("m_help", "OnLine Help");
    m_exit = action("m_exit", "Exit", -1, IMG_EXIT);

    // The window's own commands and those of what exists so far.
    m_exit->OnExecute = [this](TObject*) { Close(); };
    // An about box already owned by Application is reused. Otherwise a temporary box with no owner
    // is shown modally and destroyed when this handler returns.
    m_about->OnExecute = [this](TObject*) {
        if (TAboutBox* box = FindOwned<TAboutBox>(Application, "AboutBox"))
            box->ShowModal();
        else {
            TAboutBox about(nullptr);
            about.ShowModal();
        }
    };
    m_help->OnExecute = [](TObject*) { Application->HelpContext(1001); };
    m_view_func->AutoCheck = true;
    m_view_func->SetChecked(true);
    // With AutoCheck the checked state flips before OnExecute, so the handler reads the new state.
    // The splitter is moved just right of the panel so that, when shown again, it lines up beside
    // the panel.
    m_view_func->OnExecute = [this](TObject*) {
        m_func_panel->SetVisible(m_view_func->Checked());
        m_func_splitter->SetVisible(m_view_func->Checked());
        if (m_view_func->Checked()) m_func_splitter->SetLeft(m_func_panel->Left() + m_func_panel->Width());
    };
    m_view_log->AutoCheck = true;
    m_view_log->SetChecked(true);
    // The log splitter is placed just above the pages so that it stays between them and the views
    // when shown again.
    m_view_log->OnExecute = [this](TObject*) {
        m_log_pages->SetVisible(m_view_log->Checked());
        m_log_splitter->SetVisible(m_view_log->Checked());
        if (m_view_log->Checked()) m_log_splitter->SetTop(m_log_pages->Top() - m_log_splitter->Height());
    };
    m_msg_clear->OnExecute = [this](TObject*) {
        // A failed or cancelled save keeps the log: the entries would be lost otherwise.
        if (MessageDlg(get_misc_text(115), mtConfirmation, mbYesNo) == mrYes && !log_->SaveMessageLog(this)) return;
        log_->ClearMessages();
    };
    m_msg_save->OnExecute = [this](TObject*) { log_->SaveMessageLog(this); };
    // Clear and Save are enabled only while the log holds entries.
    for (TAction* a : {m_msg_clear, m_msg_save})
        a->OnUpdate = [this, a](TObject*) { a->SetEnabled(log_->Count() != 0); };
    // A search can add rows, so the view is re-sorted on the column that is currently chosen.
    m_addsvr_action->OnExecute = [this](TObject*) {
        broadcast_search(this, *list_, m_mag_view);
        resort_view(m_mag_view, mag_sort);
    };
    m_addip_action->OnExecute = [this](TObject*) {
        directed_search(this, *list_, m_mag_view);
        resort_view(m_mag_view, mag_sort);
    };
    m_cfg_action->OnExecute = [this](TObject*) {
        configure_units(this, *list_, m_mag_view, &edit_configuration);
        resort_view(m_mag_view, mag_sort);
    };
    // This replaces the OnUpdate set by action() and also disables Configure when no unit is
    // selected.
    m_cfg_action->OnUpdate = [this](TObject*) {
        m_cfg_action->SetEnabled(m_mag_view->SelCount() > 0);
        m_cfg_action->SetVisible(current_ == FUNC_CONFIG);
    };
    m_iploc_set->OnExecute = [this](TObject*) { m_iploc_setExecute(); };
    m_iploc_go->OnExecute = [this](TObject*) { m_iploc_goExecute(); };
    m_iploc_stop->OnExecute = [this](TObject*) { m_iploc_stopExecute(); };
    m_iploc_clear->OnExecute = [this](TObject*) { m_iploc_clearExecute(); };
    // While the IP report timer runs, Settings and Go are disabled and only Stop is enabled; when
    // it stops, the reverse holds.
    m_iploc_set->OnUpdate = [this](TObject*) {
        m_iploc_set->SetVisible(current_ == FUNC_IPREPORT);
        m_iploc_set->SetEnabled(!m_iploc_timer->Enabled());
    };
    m_iploc_go->OnUpdate = [this](TObject*) {
        m_iploc_go->SetVisible(current_ == FUNC_IPREPORT);
        m_iploc_go->SetEnabled(!m_iploc_timer->Enabled());
    };
    m_iploc_stop->OnUpdate = [this](TObject*) {
        m_iploc_stop->SetVisible(current_ == FUNC_IPREPORT);
        m_iploc_stop->SetEnabled(m_iploc_timer->Enabled());
    };
}

// The item takes its caption, image, checked state and visibility from the action; its name is the
// action name plus "_item".
TMenuItem* Tmain_form::item(TComponent* owner, TAction* a)
{
    TMenuItem* m = new TMenuItem(owner);
    m->Name = a->Name + "_item";
    m->SetAction(a);
    return m;
}

void Tmain_form::build_menus()
{
    m_main_menu = new TMainMenu(this);
    m_main_menu->Name = "m_main_menu";
    auto top = [this](const char* name, const char* caption) {
        TMenuItem* m = new TMenuItem(this);
        m->Name = name;
        m->SetCaption(caption);
        m_main_menu->Add(m);
        return m;
    };
    auto fill = [this](TMenuItem* menu, std::initializer_list<TAction*> actions) {
        for (TAction* a : actions) menu->Add(item(this, a));
    };
    m_file_mnu = top("m_file_mnu", "&File");
    fill(m_file_mnu, {m_exit});
    m_function_mnu = top("m_function_mnu", "F&unction");
    // The function items follow FUNC_ index order, which lets Items(FUNC_IPREPORT) pick out the IP
    // report entry.
    for (TAction* a : m_func_actions) {
        TMenuItem* m = item(this, a);
        m->RadioItem = true;
        m->GroupIndex = 1;
        m_function_mnu->Add(m);
    }
    m_function_mnu->Items(FUNC_IPREPORT)->SetCaption("IP Address Report");
    m_cfg_mnu = top("m_cfg_mnu", "&Configuration");
    fill(m_cfg_mnu, {m_addsvr_action, m_addip_action, m_locate_action, m_unlock_action, m_cfg_action,
                     m_webconsole_action, m_upgrade_action, m_upgrade_kernel, m_upgrad_web,
                     m_upload_audio, m_export_action, m_import_action, m_assignip_action});
    // Indexes 7, 8 and 9 are Upgrade Kernel, Upgrade Web and Upload Audio in the list just filled,
    // so reordering that list changes which items are hidden.
    m_kernel_item = m_cfg_mnu->Items(7);
    m_web_item = m_cfg_mnu->Items(8);
    m_cfg_mnu->Items(9)->SetVisible(false);  // Upload Audio
    m_svrmon_mnu = top("m_svrmon_mnu", "&Monitor");
    fill(m_svrmon_mnu, {m_mon_add, m_mon_del, m_mon_com, m_mon_set, m_mon_go, m_mon_stop});
    m_portmon_mnu = top("m_portmon_mnu", "&Port Monitor");
    fill(m_portmon_mnu, {m_monp_add, m_monp_del, m_monp_com, m_monp_set, m_monp_go, m_monp_stop});
    m_com_mnu = top("m_com_mnu", "COM M&apping");
    int separators = 0;
    // A single counter is shared by all separators, so each gets a unique name, such as
    // m_com_mnu_sep1 up to m_com_mnu_sep5.
    auto separator = [this, &separators](TMenuItem* menu) {
        TMenuItem* m = new TMenuItem(this);
        m->Name = menu->Name + "_sep" + std::to_string(++separators);
        m->SetCaption("-");
        menu->Add(m);
        return m;
    };
    fill(m_com_mnu, {m_com_add, m_com_del});
    separator(m_com_mnu);
    fill(m_com_mnu, {m_com_enable, m_com_disable});
    separator(m_com_mnu);
    fill(m_com_mnu, {m_com_set});
    separator(m_com_mnu);
    fill(m_com_mnu, {m_com_apply, m_com_restore});
    separator(m_com_mnu);
    fill(m_com_mnu, {m_com_export, m_com_import});
    // Re-Active All is hidden, and so is the separator that would set it off.
    separator(m_com_mnu)->SetVisible(false);
    fill(m_com_mnu, {m_com_active});
    // The last item added is Re-Active All, which is hidden together with its separator.
    m_com_mnu->Items(m_com_mnu->Count() - 1)->SetVisible(false);
    m_iploc_mnu = top("m_iploc_mnu", "&IP Address Report");
    fill(m_iploc_mnu, {m_iploc_set, m_iploc_go, m_iploc_stop, m_iploc_clear});
    m_view_mnu = top("m_view_mnu", "&View");
    fill(m_view_mnu, {m_view_func, m_view_log});
    m_help_mnu = top("m_help_mnu", "&Help");
    fill(m_help_mnu, {m_help, m_about});
    m_help_mnu->Items(0)->SetCaption("On-Line Help");
    m_help_mnu->Items(1)->SetCaption("About Administrator...");
    // These are hidden before popup_copy runs, because the copies take the visibility each item
    // has at that moment; FormShow shows both the originals and the copies again in diagnostic
    // mode.
    m_kernel_item->SetVisible(false);
    m_web_item->SetVisible(false);

    // In the copy the indexes are the same as in the menu, so items 7 and 8 of the popup are its
    // kernel and web entries.
    m_mag_menu = popup_copy("m_mag_menu", m_cfg_mnu);
    m_kernel_popup_item = m_mag_menu->Items(7);
    m_web_popup_item = m_mag_menu->Items(8);
    m_mon_menu = popup_copy("m_mon_menu", m_svrmon_mnu);
    m_monp_menu = popup_copy("m_monp_menu", m_portmon_mnu);
    m_com_menu = popup_copy("m_com_menu", m_com_mnu);
    m_iploc_menu = popup_copy("m_iploc_menu", m_iploc_mnu);
    m_msg_menu = new TPopupMenu(this);
    m_msg_menu->Name = "m_msg_menu";
    m_msg_menu->Add(item(this, m_msg_clear));
    m_msg_menu->Add(item(this, m_msg_save));
    m_monmsg_menu = new TPopupMenu(this);
    m_monmsg_menu->Name = "m_monmsg_menu";
    m_monmsg_menu->Add(item(this, m_monmsg_clear));
    m_monmsg_menu->Add(item(this, m_monmsg_save));
}

// Copies one menu level into a new popup named name_0, name_1 and so on. Items with an action
// share it, so they follow the action's updates; items without one, such as separators, copy only
// their caption. Items hidden at copy time stay hidden.
TPopupMenu* Tmain_form::popup_copy(const char* name, TMenuItem* from)
{
    TPopupMenu* p = new TPopupMenu(this);
    p->Name = name;
    for (int i = 0; i < from->Count(); ++i) {
        TMenuItem* m = new TMenuItem(this);
        m->Name = std::string(name) + "_" + std::to_string(i);
        if (from->Items(i)->Action())
            m->SetAction(from->Items(i)->Action());
        else
            m->SetCaption(from->Items(i)->Caption());
        if (!from->Items(i)->Visible()) m->SetVisible(false);
        p->Add(m);
    }
    return p;
}

void Tmain_form::build_bars()
{
    m_coolbar = new TCoolBar(this);
    m_coolbar->Name = "m_coolbar";
    m_coolbar->SetParent(this);
    m_menu_bar = new TToolBar(this);
    m_menu_bar->Name = "m_menu_bar";
    m_menu_bar->ShowCaptions = true;
    m_menu_bar->AutoSize = true;
    m_menu_bar->SetHeight(22);
    m_menu_bar->SetParent(m_coolbar);
    // One button per top-level menu, in menu order; the MenuItem link makes a click drop that menu
    // down.
    for (int i = 0; i < m_main_menu->Count(); ++i) {
        TMenuItem* menu = m_main_menu->Items(i);
        TToolButton* b = new TToolButton(this);
        // The last four characters of the menu name are swapped for "_btn", so m_cfg_mnu gives
        // m_cfg_btn. This holds only for names ending in "_mnu".
        b->Name = menu->Name.substr(0, menu->Name.size() - 4) + "_btn";
        std::string caption = menu->Caption();
        b->SetCaption(caption);
        b->MenuItem = menu;
        b->SetParent(m_menu_bar);
    }
    // These lookups depend on the names made above. A renamed menu gives nullptr here, which
    // FormShow and switch_function skip.
    m_cfg_btn = FindOwned<TToolButton>(this, "m_cfg_btn");
    m_svrmon_btn = FindOwned<TToolButton>(this, "m_svrmon_btn");
    m_portmon_btn = FindOwned<TToolButton>(this, "m_portmon_btn");
    m_com_btn = FindOwned<TToolButton>(this, "m_com_btn");
    m_iploc_btn = FindOwned<TToolButton>(this, "m_iploc_btn");

    m_tool_bar = new TToolBar(this);
    m_tool_bar->Name = "m_tool_bar";
    m_tool_bar->Images = m_images;
    m_tool_bar->ShowCaptions = true;
    m_tool_bar->ButtonWidth = 54;
    m_tool_bar->ButtonHeight = 36;
    m_tool_bar->SetHeight(40);
    m_tool_bar->SetParent(m_coolbar);
    int n = 0;
    // The buttons are named m_tool_1, m_tool_2 and so on, in list order, and take the action's
    // image index.
    auto button = [this, &n](TAction* a) {
        TToolButton* b = new TToolButton(this);
        b->Name = "m_tool_" + std::to_string(++n);
        b->SetAction(a);
        b->SetImageIndex(a->ImageIndex);
        b->SetParent(m_tool_bar);
    };
    for (TAction* a : {m_exit, m_addsvr_action, m_addip_action, m_locate_action, m_cfg_action,
                       m_webconsole_action, m_com_add, m_com_del, m_com_apply, m_com_set, m_mon_add,
                       m_mon_del, m_mon_go, m_mon_stop, m_monp_add, m_monp_del, m_monp_go, m_monp_stop,
                       m_iploc_set, m_iploc_go, m_iploc_stop})
        button(a);
}

// The order of creation sets the layout: the status bar first, then the bottom log pages with
// their splitter, then the left function panel and its splitter, and last the view panel filling
// the rest.
void Tmain_form::build_panels()
{
    m_status = new TStatusBar(this);
    m_status->Name = "m_status";
    m_status->SetParent(this);
    m_status->AddPanel(200);
    m_status->AddPanel(200);
    m_status->AddPanel(50);

    m_log_pages = new TPageControl(this);
    m_log_pages->Name = "m_log_pages";
    m_log_pages->SetHeight(130);
    m_log_pages->SetAlign(alBottom);
    m_log_pages->SetParent(this);
    // Created after the log pages and also aligned to the bottom, so it sits directly above them.
    m_log_splitter = new TSplitter(this);
    m_log_splitter->Name = "m_log_splitter";
    m_log_splitter->SetAlign(alBottom);
    m_log_splitter->SetParent(this);
    auto log_list = [this](TTabSheet* sheet, const char* name, TPopupMenu* menu) {
        TListView* v = new TListView(this);
        v->Name = name;
        v->GridLines = true;
        v->PopupMenu = menu;
        v->SetParent(sheet);
        v->SetAlign(alClient);
        return v;
    };
    m_msg_sheet = new TTabSheet(this);
    m_msg_sheet->Name = "m_msg_sheet";
    m_msg_sheet->SetCaption("Message-Log  - 0");
    m_msg_sheet->SetParent(m_log_pages);
    m_monmsg_sheet = new TTabSheet(this);
    m_monmsg_sheet->Name = "m_monmsg_sheet";
    m_monmsg_sheet->SetCaption("Monitor-Log-0");
    m_monmsg_sheet->SetParent(m_log_pages);
    m_msg_view = log_list(m_msg_sheet, "m_msg_view", m_msg_menu);
    m_monmsg_view = log_list(m_monmsg_sheet, "m_monmsg_view", m_monmsg_menu);

    m_func_panel = new TPanel(this);
    m_func_panel->Name = "m_func_panel";
    m_func_panel->SetBevelOuter(bvNone);
    m_func_panel->SetWidth(150);
    m_func_panel->SetAlign(alLeft);
    m_func_panel->SetParent(this);
    m_func_caption = new TPanel(this);
    m_func_caption->Name = "m_func_caption";
    m_func_caption->SetCaption("Function");
    m_func_caption->SetHeight(20);
    m_func_caption->SetAlign(alTop);
    m_func_caption->SetParent(m_func_panel);
    m_func_tree = new TTreeView(this);
    m_func_tree->Name = "m_func_tree";
    m_func_tree->Images = m_images;
    m_func_tree->RightClickSelect = true;
    m_func_tree->SetParent(m_func_panel);
    m_func_tree->SetAlign(alClient);
    // Indexes are positions among siblings: the children give 0 to 4 for the functions, and the
    // root, first at the top level, also gives 0.
    m_func_tree->OnChange = [this](TObject*, TTreeNode* node) {
        if (node) switch_function(node->Index());
    };
    // RightClickSelect selects the node under the cursor first, so the popup that switch_function
    // assigns belongs to the node that was clicked.
    m_func_tree->OnContextPopup = [this](TObject*, POINT, bool&) {
        if (TTreeNode* node = m_func_tree->Selected()) switch_function(node->Index());
    };
    m_func_splitter = new TSplitter(this);
    m_func_splitter->Name = "m_func_splitter";
    m_func_splitter->SetAlign(alLeft);
    m_func_splitter->SetParent(this);

    m_view_panel = new TPanel(this);
    m_view_panel->Name = "m_view_panel";
    m_view_panel->SetBevelOuter(bvNone);
    m_view_panel->SetAlign(alClient);
    m_view_panel->SetParent(this);
    m_func_bar = new TPanel(this);
    m_func_bar->Name = "m_func_bar";
    m_func_bar->Alignment = taLeftJustify;
    m_func_bar->SetHeight(20);
    m_func_bar->SetAlign(alTop);
    m_func_bar->SetParent(m_view_panel);
    // Every view starts hidden; switch_function shows the one for the current function.
    auto view = [this](const char* name, bool multi, TPopupMenu* menu) {
        IvTListView* v = new IvTListView(this);
        v->Name = name;
        v->GridLines = true;
        v->SetMultiSelect(multi);
        v->PopupMenu = menu;
        v->SetVisible(false);
        v->SetParent(m_view_panel);
        v->SetAlign(alClient);
        return v;
    };
    m_mag_view = view("m_mag_view", true, m_mag_menu);
    m_mon_view = view("m_mon_view", true, m_mon_menu);
    m_monp_view = view("m_monp_view", true, m_monp_menu);
    m_monp_view->SetCheckboxes(true);
    m_com_view = view("m_com_view", true, m_com_menu);
    m_iploc_view = view("m_iploc_view", false, m_iploc_menu);
    m_log_view = view("m_log_view", false, nullptr);
    // Ctrl+A selects every row, but only in the multi-select views.
    for (IvTListView* v : {m_mag_view, m_mon_view, m_monp_view, m_com_view}) {
        v->OnKeyDown = [v](TObject*, WORD& key, unsigned shift) {
            if (key == 'A' && (shift & ssCtrl)) v->SelectAll();
        };
    }
    m_mag_view->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) { compare_mag(a, b, d, r); };
    m_iploc_view->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) {
        compare_iploc(a, b, d, r);
    };
    // Column 0 compares the number stored in each item's Data; the other columns compare SubItems
    // at col - 1, because column 0 shows the item caption.
    m_log_view->OnCompare = [this](TObject*, TListItem* a, TListItem* b, long d, int& r) {
        const int col = log_sort;
        // CompareStringA returns 1, 2 or 3 for less, equal or greater, so subtracting 2 gives -1,
        // 0 or 1.
        r = col == 0 ? static_cast<int>(reinterpret_cast<intptr_t>(a->Data) - reinterpret_cast<intptr_t>(b->Data))
                     : CompareStringA(LOCALE_USER_DEFAULT, 0, a->SubItems()->Strings(col - 1).c_str(), -1,
                                      b->SubItems()->Strings(col - 1).c_str(), -1) - 2;
        if (d != 1) r = -r;
    };
    // The sort index is stored before toggle_sort_column runs, because the sort that toggle
    // triggers calls the compare handler, which reads that index.
    auto clicks = [this](TListView* v, int* sort) {
        v->OnColumnClick = [this, v, sort](TObject*, TListColumn* c) {
            *sort = c->Index();
            toggle_sort_column(c, v);
        };
    };
    clicks(m_mag_view, &mag_sort);
    clicks(m_mon_view, &mon_sort);
    clicks(m_log_view, &log_sort);
    clicks(m_iploc_view, &iploc_sort);
    // A double-click runs Configure, which does nothing while its OnUpdate keeps it disabled, as
    // it does with no selection.
    m_mag_view->OnDblClick = [this](TObject*) { m_cfg_action->Execute(); };
}

// ---- create, show, close, destroy -------------------------------------------------------------

void Tmain_form::FormCreate()
{
    // Help requests of every form (F1, or a control's WM_HELP) come here with their context.
    Application->OnHelp = [this](int context) {
        html_help(Handle(), ".\\Ferrow.chm", 0x000F /* HH_HELP_CONTEXT */, static_cast<uintptr_t>(context));
    };
    // OnHelp stays set even when the library fails to load below, so later help requests reach
    // html_help, which then does nothing unless a hook is set.
    help_form = this;
    help_module_ = LoadLibraryA("hhctrl.ocx");
    if (!help_module_) {
        ShowMessage("HTML Help not loaded");
        return;
    }
    // The cookie filled in here is handed back with HH_UNINITIALIZE in FormClose.
    html_help(nullptr, nullptr, 0x001C /* HH_INITIALIZE */, reinterpret_cast<DWORD_PTR>(&help_init_cookie_));
}

// Resolves HtmlHelpA from the loaded module on every call.
void Tmain_form::html_help(HWND window, const char* file, unsigned command, uintptr_t data)
{
    using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
    // The hook takes priority and gets an empty string instead of a null file name.
    if (html_help_hook) return html_help_hook(window, file ? file : "", command, data);
    if (!help_module_) return;
    auto fn = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(help_module_, "HtmlHelpA")));
    if (fn) fn(window, file, command, data);
}

// Only std::exception is caught: the error is shown and the caller goes on to its next step. Any
// other exception propagates.
void Tmain_form::run_step(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
    }
}

// Each step runs in its own run_step, so a failing step is reported and the later ones still run.
void Tmain_form::FormShow()
{
    // Settings are loaded first, so the steps after it see the stored values.
    run_step([this] { load_settings(list_); });
    run_step([this] {
        localize_actions(m_actions);
        localize_menus(m_main_menu);
        localize_form(this);
        // After localization, the function buttons copy the translated captions from their menus.
        for (TToolButton* b : {m_cfg_btn, m_svrmon_btn, m_portmon_btn, m_com_btn, m_iploc_btn})
            if (b && b->MenuItem) b->SetCaption(b->MenuItem->Caption());
    });
    run_step([this] {
        log_->SetView(m_msg_view);
        log_->SetEnabled(true);
        // The optional callbacks are called only when set.
        if (monitor_log_show) monitor_log_show();
    });
    run_step([this] { m_msg_timer->SetEnabled(true); });
    run_step([this] {
        // The arrays are filled in FUNC_ order before build_function_tree, because it calls
        // switch_function(0), which reads them.
        const TMenuItem* menus[] = {m_cfg_mnu, m_svrmon_mnu, m_portmon_mnu, m_com_mnu, m_iploc_mnu};
        TListView* views[] = {m_mag_view, m_mon_view, m_monp_view, m_com_view, m_iploc_view};
        TToolButton* buttons[] = {m_cfg_btn, m_svrmon_btn, m_portmon_btn, m_com_btn, m_iploc_btn};
        TPopupMenu* popups[] = {m_mag_menu, m_mon_menu, m_monp_menu, m_com_menu, m_iploc_menu};
        for (int i = 0; i < FUNC_COUNT; ++i) {
            func_menus[i] = const_cast<TMenuItem*>(menus[i]);
            func_views[i] = views[i];
            func_buttons[i] = buttons[i];
            func_popups[i] = popups[i];
        }
        build_function_tree();
    });
    run_step([this] {
        // Both bitmaps must exist before the set_sort_column calls below draw the header arrows;
        // tag 1 uses bitmap 0 (up) and tag 0 uses bitmap 1 (down).
        sort_bitmaps_[0] = make_sort_bitmap(0);
        sort_bitmaps_[1] = make_sort_bitmap(1);
    });
    run_step([this] {
        // The first column is made the sort column with direction 1 only when mag_sort, com_sort,
        // log_sort or iploc_sort holds that column index.
        setup_list_columns(config_columns, 6, m_mag_view);
        set_sort_column(m_mag_view, mag_sort, 1);
    });
    run_step([this] { if (monitor_columns) monitor_columns(); });
    run_step([this] {
        setup_list_columns(com_columns, 7, m_com_view);
        set_sort_column(m_com_view, com_sort, 1);
    });
    run_step([this] { if (com_load) com_load(); });
    run_step([this] {
        setup_list_columns(msg_columns, 3, m_msg_view);
        setup_list_columns(msg_columns, 3, m_monmsg_view);
        setup_list_columns(log_columns, 5, m_log_view);
        set_sort_column(m_log_view, log_sort, 1);
        setup_list_columns(iploc_columns, 7, m_iploc_view);
        set_sort_column(m_iploc_view, iploc_sort, 1);
    });
    run_step([this] { if (monitor_rows) monitor_rows(); });
    run_step([this] {
        // Without diagnostic mode, the kernel and web items stay hidden as build_menus left them.
        if (!diagnostic_mode) return;
        for (TMenuItem* m : {m_kernel_item, m_web_item, m_kernel_popup_item, m_web_popup_item}) m->SetVisible(true);
    });
}

// The steps run in a fixed order, each in run_step so that one failure still lets the device list
// be emptied and help be released.
void Tmain_form::FormClose()
{
    // Settings are saved before anything is torn down.
    run_step([this] { save_settings(list_); });
    // The COM mapping's final apply comes before the log is written, so that the entries
    // it posts reach the file.
    run_step([this] {
        if (com_changed && com_changed() &&
            MessageDlg(get_misc_text(103), mtWarning, mbYesNo) == mrYes && com_apply)
            com_apply();
    });
    run_step([this] {
        log_->FlushMessages();
        log_->AppendMessageLogFile();
    });
    run_step([this] {
        log_->SetEnabled(false);
        log_->ClearMessages();
        if (monitor_log_close) monitor_log_close();
    });
    run_step([this] {
        m_mon_timer->SetEnabled(false);
        m_monport_timer->SetEnabled(false);
        // A running IP report is stopped through its own Stop handler before the timer is forced
        // off.
        if (m_iploc_timer->Enabled()) m_iploc_stopExecute();
        m_iploc_timer->SetEnabled(false);
        m_msg_timer->SetEnabled(false);
    });
    run_step([this] {
        // These calls share a single run_step, so an exception skips the rest of the list.
        list_->Shutdown();
        list_->ReleaseLogDevice();
        list_->DetachAll();
        list_->ClearDeviceList();
        list_->ClearMonitorList();
        list_->ClearPortMonitorList();
        list_->ClearPortMonitorRows();
        list_->ClearIpReports();
    });
    run_step([this] {
        // Only the window that owns the global help routing clears it, so closing another window
        // leaves that routing in place.
        if (help_form == this) {
            Application->OnHelp = nullptr;
            help_form = nullptr;
        }
        if (!help_module_) return;
        // HH_UNINITIALIZE is sent before the library is freed, because html_help needs the module
        // loaded to reach HtmlHelpA.
        html_help(nullptr, nullptr, 0x001D /* HH_UNINITIALIZE */, help_init_cookie_);
        FreeLibrary(help_module_);
        help_module_ = nullptr;
    });
}

// The same help detach as in FormClose, for a window destroyed without being closed.
void Tmain_form::FormDestroy()
{
    if (help_form == this) {
        Application->OnHelp = nullptr;
        help_form = nullptr;
    }
    // Handles are nulled after deletion, so a second call deletes nothing twice.
    for (HBITMAP& b : sort_bitmaps_) {
        if (b) DeleteObject(b);
        b = nullptr;
    }
}

// ---- functions ---------------------------------------------------------------------------------

void Tmain_form::build_function_tree()
{
    // Any old tree is cleared. One root gets one child per function, with text get_tag_text(82 +
    // i) and image IMG_FUNC0 + i, and each child is kept in m_func_nodes for switch_function.
    TTreeNodes* nodes = m_func_tree->Items();
    nodes->Clear();
    TTreeNode* root = nodes->AddChild(nullptr, get_program_text(403));
    root->SetImageIndex(IMG_ROOT);
    root->SetSelectedIndex(IMG_ROOT);
    for (int i = 0; i < FUNC_COUNT; ++i) {
        TTreeNode* n = nodes->AddChild(root, get_tag_text(82 + i));
        n->SetImageIndex(IMG_FUNC0 + i);
        n->SetSelectedIndex(IMG_FUNC0 + i);
        m_func_nodes[i] = n;
    }
    root->Expand(true);
    // This starts the window on function 0, which also makes its view visible.
    switch_function(0);
}

// Shows the view, menu and tool button of one function and hides those of the others, skipping
// null entries. It then sets the help context and tree popup, selects the tree node, checks the
// function action and refreshes the actions and status bar.
void Tmain_form::switch_function(int index)
{
    // An index out of range is ignored, so nothing changes.
    if (index < 0 || index >= FUNC_COUNT) return;
    for (int j = 0; j < FUNC_COUNT; ++j) {
        const bool on = j == index;
        if (func_views[j]) func_views[j]->SetVisible(on);
        if (func_menus[j]) func_menus[j]->SetVisible(on);
        if (func_buttons[j]) func_buttons[j]->SetVisible(on);
    }
    SetCaption(main_window_title);
    current_ = index;
    // Each function has its own help context: function 2 gives 1006.
    m_func_tree->HelpContext = 1004 + index;
    m_func_tree->PopupMenu = func_popups[index];
    // Selecting a node fires the tree's OnChange, which calls this method again. The Selected()
    // check keeps that second call from selecting again, so the recursion stops.
    if (m_func_nodes[index] && !m_func_nodes[index]->Selected()) m_func_nodes[index]->SetSelected(true);
    const std::string category = get_tag_text(73);
    // The loop stops at the matching function action, whose GroupIndex unchecks the others. The
    // actions before it are updated one by one, and UpdateActions then refreshes them all.
    for (int i = 0; i < m_actions->ActionCount(); ++i) {
        TAction* a = m_actions->Actions(i);
        if (a->Category == category && a->Tag == index) {
            a->SetChecked(true);
            break;
        }
        a->Update();
    }
    m_actions->UpdateActions();
    // This refreshes the status bar and function bar at once, without waiting for the next timer
    // tick.
    m_msg_timerTimer();
}

// Builds the count text for the function bar. The configuration and monitor counts come from the
// device list; the port monitor and COM counts come from the rows in their views.
std::string Tmain_form::function_text(int index) const
{
    switch (index) {
    case FUNC_CONFIG:
        return std::to_string(list_->device_list.size()) + " " + get_tag_text(75);
    case FUNC_MONITOR:
        return std::to_string(list_->monitor_list.size()) + " " + get_tag_text(75);
    case FUNC_PORT_MONITOR:
        return std::to_string(m_monp_view->Items()->Count()) + " " + get_tag_text(76);
    case FUNC_COM:
        return std::to_string(m_com_view->Items()->Count()) + " " + get_tag_text(51);
    // The IP report shows the report port and the row count, for example port 5000 with 3 rows
    // gives the label, ":5000 - 3".
    default:
        return get_tag_text(77) + ":" + std::to_string(admin_settings.report_port) + " - " +
               std::to_string(m_iploc_view->Items()->Count());
    }
}

// Runs every 100 ms and on each switch_function. It flushes the logs, writes the current time, and
// builds the function bar text from the current function's count.
void Tmain_form::m_msg_timerTimer()
{
    log_->FlushMessages();
    if (monitor_flush) monitor_flush();
    const double now = date_time_now();
    m_status->Panels(0)->SetText("Now: " + format_date_time(now));
    m_status->Panels(1)->SetText("");
    m_status->Panels(2)->SetText("");
    std::string t = function_text(current_);
    // Both arrays follow FUNC_ order. Configuration and COM have no timer, so they show only the
    // count, without a running or stopped state.
    const TTimer* timers[] = {nullptr, m_mon_timer, m_monport_timer, nullptr, m_iploc_timer};
    const double starts[] = {0, mon_start, monport_start, 0, iploc_start};
    if (const TTimer* timer = timers[current_]) {
        const bool running = timer->Enabled();
        t = get_tag_text(running ? 78 : 79) + " - " + t;
        if (running) {
            const double start = starts[current_];
            // A running function shows its start time and the time elapsed since. The IP report
            // leaves out the " Started" suffix.
            m_status->Panels(1)->SetText(format_date_time(start) + (current_ == FUNC_IPREPORT ? "" : " Started"));
            m_status->Panels(2)->SetText(format_up_time(now - start));
        }
    }
    m_func_bar->SetCaption(get_tag_text(82 + current_) + " - " + t);
}

// ---- sorting -----------------------------------------------------------------------------------

HBITMAP Tmain_form::make_sort_bitmap(int image)
{
    // Draws image list entry image on a button-face background, for use as a column header bitmap.
    // The caller owns the result, which is freed in FormDestroy.
    const int w = m_images->Width(), h = m_images->Height();
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    m_images->Draw(dc, 0, 0, image);
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

// Marks every column unsorted (Tag 2) and gives the chosen column the direction. A column out of
// range leaves them all unsorted, and the arrows and sort are then reapplied.
void Tmain_form::set_sort_column(TListView* view, int column, int direction)
{
    TListColumns* cols = view->Columns();
    for (int i = 0; i < cols->Count(); ++i) cols->Items(i)->Tag = 2;
    if (column >= 0 && column < cols->Count()) cols->Items(column)->Tag = direction;
    apply_sort_arrows(view);
}

// Re-sorts on column only when it already carries a direction, so a view that was never sorted
// stays as it is.
void Tmain_form::resort_view(TListView* view, int column)
{
    TListColumns* cols = view->Columns();
    if (column < 0 || column >= cols->Count()) return;
    const long tag = cols->Items(column)->Tag;
    if (tag == 0 || tag == 1) set_sort_column(view, column, static_cast<int>(tag));
}

// Clicking cycles Tag between 1 and 0: an unsorted column (2) becomes 1, then 0, then 1 again.
// Every other column goes back to 2.
void Tmain_form::toggle_sort_column(TListColumn* clicked, TListView* view)
{
    clicked->Tag = (clicked->Tag + 1) % 2;
    TListColumns* cols = view->Columns();
    for (int i = 0; i < cols->Count(); ++i)
        if (cols->Items(i) != clicked) cols->Items(i)->Tag = 2;
    apply_sort_arrows(view);
}

// Columns whose Tag is neither 0 nor 1 lose their arrow. A sorted column gets its arrow, and the
// view is sorted with the Tag as direction, but only when the view has an OnCompare handler;
// otherwise only the arrow changes.
void Tmain_form::apply_sort_arrows(TListView* view)
{
    TListColumns* cols = view->Columns();
    for (int i = 0; i < cols->Count(); ++i) {
        TListColumn* c = cols->Items(i);
        if (c->Tag != 0 && c->Tag != 1) {
            c->SetHeaderBitmap(nullptr);
            continue;
        }
        // Tag 1 keeps the compare result as it is and shows the up arrow; Tag 0 reverses the
        // result and shows the down arrow.
        c->SetHeaderBitmap(sort_bitmaps_[c->Tag == 1 ? 0 : 1]);
        if (view->OnCompare) view->CustomSort(nullptr, c->Tag);
    }
}

void Tmain_form::compare_mag(TListItem* a, TListItem* b, long direction, int& r)
{
    // The column is read from mag_sort, which the column-click handler updates before sorting
    // starts.
    const int col = mag_sort;
    // Column 0 compares Data, column 3 compares the addresses in SubItems[2] as numbers through
    // host_ip_of, and any other column compares its text at col - 1.
    if (col == 0)
        r = static_cast<int>(reinterpret_cast<intptr_t>(a->Data) - reinterpret_cast<intptr_t>(b->Data));
    else if (col == 3)
        r = host_ip_of(a->SubItems()->Strings(2)) > host_ip_of(b->SubItems()->Strings(2)) ? 1 : -1;
    else
        r = CompareStringA(LOCALE_USER_DEFAULT, 0, a->SubItems()->Strings(col - 1).c_str(), -1,
                           b->SubItems()->Strings(col - 1).c_str(), -1) - 2;
    // Any direction other than 1 reverses the order, and apply_sort_arrows passes 0 for the down
    // arrow.
    if (direction != 1) r = -r;
}

void Tmain_form::compare_iploc(TListItem* a, TListItem* b, long direction, int& r)
{
    const int col = iploc_sort;
    // Data holds each row's IP report index, used to fetch the _IPLINFO entry that backs the count
    // and time columns.
    const size_t pa = reinterpret_cast<uintptr_t>(a->Data), pb = reinterpret_cast<uintptr_t>(b->Data);
    const _IPLINFO* ea = list_->GetIpReport(static_cast<int>(pa));
    const _IPLINFO* eb = list_->GetIpReport(static_cast<int>(pb));
    switch (col) {
    // Column 0 orders rows by report index, in the order the entries were stored.
    case 0: r = static_cast<int>(pa) - static_cast<int>(pb); break;
    case 3: r = host_ip_of(a->SubItems()->Strings(2)) > host_ip_of(b->SubItems()->Strings(2)) ? 1 : -1; break;
    // The count difference gives the order, and it is 0 when either entry is missing.
    case 4: r = (ea && eb) ? ea->count - eb->count : 0; break;
    // Rows compare by their previous or last report time. A missing entry gives -1.
    case 5: r = (ea && eb && ea->previous_time > eb->previous_time) ? 1 : -1; break;
    case 6: r = (ea && eb && ea->last_time > eb->last_time) ? 1 : -1; break;
    default:
        // The remaining columns compare the text of SubItems at col - 1, turning CompareStringA's
        // 1 to 3 into -1 to 1.
        r = CompareStringA(LOCALE_USER_DEFAULT, 0, a->SubItems()->Strings(col - 1).c_str(), -1,
                           b->SubItems()->Strings(col - 1).c_str(), -1) - 2;
    }
    // As in compare_mag, only direction 1 keeps the natural order.
    if (direction != 1) r = -r;
}
