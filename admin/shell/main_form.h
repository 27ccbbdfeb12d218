#pragma once
// The main window: the function tree, the five function views, the actions with their
// menus and tool bars, the log panel, the status bar and the 100 ms timer.

#include <ui.h>

#include <cstdint>
#include <functional>
#include <string>

class TDsList;
class TDsMessage;

// The window's list view: a sort arrow in a header item survives the resizing of its
// column (the class layer re-applies header bitmaps after every header change).
class IvTListView : public TListView {
public:
    explicit IvTListView(TComponent* owner) : TListView(owner) {}
    const char* ClassName() const override { return "IvTListView"; }
};

// The program's icon, as its windows show it in their title bars.
class TProgramIcon : public TWinControl {
public:
    explicit TProgramIcon(TComponent* owner);
    const char* ClassName() const override { return "TProgramIcon"; }

protected:
    void CreateParams(Params& p) override;
    void HandleCreated() override;
};

// "About".
class TAboutBox : public TForm {
public:
    explicit TAboutBox(TComponent* owner);
    const char* ClassName() const override { return "TAboutBox"; }
    TProgramIcon* ProgramIcon;
    TLabel* ProductName;
    TLabel* Version;
    TLabel* Copyright;
    TButton* OKButton;
};

enum { FUNC_CONFIG = 0, FUNC_MONITOR, FUNC_PORT_MONITOR, FUNC_COM, FUNC_IPREPORT, FUNC_COUNT };

class Tmain_form : public TForm {
public:
    Tmain_form(TComponent* owner, TDsList* list, TDsMessage* log);
    ~Tmain_form() override;
    const char* ClassName() const override { return "Tmain_form"; }

    // ---- events of the window (the order of their steps is the program's start and end)
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();

    // ---- functions
    void build_function_tree();
    void switch_function(int index);
    int current_function() const { return current_; }
    // The title bar text of the current function and the three status panels.
    void m_msg_timerTimer();

    // ---- sorting (views: m_mag_view, m_mon_view, m_log_view, m_iploc_view, m_com_view)
    void set_sort_column(TListView* view, int column, int direction);
    void toggle_sort_column(TListColumn* clicked, TListView* view);
    // Sorts the view again on `column` in its current direction (after a refill).
    void resort_view(TListView* view, int column);
    void apply_sort_arrows(TListView* view);
    HBITMAP make_sort_bitmap(int image);
    int mag_sort = 0, mon_sort = 0, log_sort = 0, iploc_sort = 0, com_sort = 0;

    // ---- IP Address Report
    void m_iploc_setExecute();
    void m_iploc_goExecute();
    void m_iploc_stopExecute();
    void m_iploc_clearExecute();
    void m_iploc_timerTimer();
    void update_iploc_item(int position, bool is_new);
    uintptr_t iploc_socket = 0;
    // The most entries the report list keeps: reports of further units are dropped.
    static constexpr int kMaxIpReports = 1024;

    // Steps that the COM mapping provides (empty until it is there): load at show, and at
    // close whether the edited mapping differs from the applied one, and its apply.
    std::function<void()> com_load;
    std::function<bool()> com_changed;
    std::function<void()> com_apply;
    // The Monitor and Port Monitor columns and rows, given by the monitoring (empty until
    // it is there).
    std::function<void()> monitor_columns;
    std::function<void()> monitor_rows;
    // The monitor event log's steps: bound to its list at show, flushed by the 100 ms
    // timer, and at close disabled, cleared and cut off from the job engine.
    std::function<void()> monitor_log_show;
    std::function<void()> monitor_flush;
    std::function<void()> monitor_log_close;

    double mon_start = 0, monport_start = 0, iploc_start = 0;

    // ---- components
    TImageList* m_images;
    TActionList* m_actions;
    TAction *m_addsvr_action, *m_addip_action, *m_locate_action, *m_unlock_action, *m_cfg_action,
        *m_webconsole_action, *m_upgrade_action, *m_upgrade_kernel, *m_upgrad_web, *m_upload_audio,
        *m_export_action, *m_import_action, *m_assignip_action;
    TAction *m_mon_add, *m_mon_del, *m_mon_com, *m_mon_set, *m_mon_go, *m_mon_stop;
    TAction *m_monp_add, *m_monp_del, *m_monp_com, *m_monp_set, *m_monp_go, *m_monp_stop;
    TAction *m_com_add, *m_com_del, *m_com_enable, *m_com_disable, *m_com_set, *m_com_apply,
        *m_com_restore, *m_com_export, *m_com_import, *m_com_active;
    TAction *m_iploc_set, *m_iploc_go, *m_iploc_stop, *m_iploc_clear;
    TAction *m_log_conn, *m_log_clear, *m_msg_clear, *m_msg_save, *m_monmsg_clear, *m_monmsg_save;
    TAction *m_view_func, *m_view_log;
    TAction* m_func_actions[FUNC_COUNT];
    TAction *m_about, *m_help, *m_exit;

    TMainMenu* m_main_menu;
    TMenuItem *m_file_mnu, *m_function_mnu, *m_cfg_mnu, *m_svrmon_mnu, *m_portmon_mnu, *m_com_mnu,
        *m_iploc_mnu, *m_view_mnu, *m_help_mnu;
    TMenuItem *m_kernel_item, *m_web_item, *m_kernel_popup_item, *m_web_popup_item;
    TPopupMenu *m_mag_menu, *m_mon_menu, *m_monp_menu, *m_com_menu, *m_iploc_menu, *m_msg_menu,
        *m_monmsg_menu;

    TCoolBar* m_coolbar;
    TToolBar* m_menu_bar;
    TToolButton *m_cfg_btn, *m_svrmon_btn, *m_portmon_btn, *m_com_btn, *m_iploc_btn;
    TToolBar* m_tool_bar;

    TPanel* m_func_panel;
    TPanel* m_func_caption;
    TTreeView* m_func_tree;
    TSplitter* m_func_splitter;
    TPanel* m_view_panel;
    TPanel* m_func_bar;
    IvTListView *m_mag_view, *m_mon_view, *m_monp_view, *m_com_view, *m_iploc_view, *m_log_view;
    TSplitter* m_log_splitter;
    TPageControl* m_log_pages;
    TTabSheet *m_msg_sheet, *m_monmsg_sheet;
    TListView *m_msg_view, *m_monmsg_view;
    TStatusBar* m_status;

    TTimer *m_msg_timer, *m_mon_timer, *m_monport_timer, *m_iploc_timer;

    TTreeNode* m_func_nodes[FUNC_COUNT] = {};
    TListView* func_views[FUNC_COUNT] = {};
    TMenuItem* func_menus[FUNC_COUNT] = {};
    TToolButton* func_buttons[FUNC_COUNT] = {};
    TPopupMenu* func_popups[FUNC_COUNT] = {};

    TDsList* list() const { return list_; }
    TDsMessage* log() const { return log_; }

private:
    void build_actions();
    // The Configuration operations and Log Management (main_form_ops.cpp), once the views
    // are there.
    void build_device_operations();
    void build_menus();
    void build_bars();
    void build_panels();
    TAction* action(const char* name, const char* caption, int function = -1, int image = -1);
    TMenuItem* item(TComponent* owner, TAction* a);
    TPopupMenu* popup_copy(const char* name, TMenuItem* from);
    std::string function_text(int index) const;
    void compare_mag(TListItem* a, TListItem* b, long direction, int& result);
    void compare_iploc(TListItem* a, TListItem* b, long direction, int& result);
    // Runs one step of show or close; an error is shown and the next step still runs.
    void run_step(const std::function<void()>& step);
    // A call into the HTML Help control, when it is loaded.
    void html_help(HWND window, const char* file, unsigned command, uintptr_t data);

    TDsList* list_;
    TDsMessage* log_;
    int current_ = 0;
    HBITMAP sort_bitmaps_[2] = {};
    void* help_cookie_ = nullptr;
    HMODULE help_module_ = nullptr;
    unsigned long help_init_cookie_ = 0;
};

extern Tmain_form* main_form;

// Every call into the HTML Help control goes through this hook when one is set (tests
// record the calls instead): the window, the help file, the HH_ command and its data.
using HtmlHelpHook = std::function<void(HWND window, const std::string& file, unsigned command, uintptr_t data)>;
void set_html_help_hook(HtmlHelpHook hook);

// The application object as the program starts it: its title, and hints on.
void prepare_application();

// The fixed title of the main window.
extern const char main_window_title[];  // "Tavrex Administrator"
