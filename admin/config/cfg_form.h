#pragma once
// "Configuration": views and edits the settings of one unit, or of several at once, on a
// copy of a unit record, and shows an imported configuration file for confirmation. It
// sends nothing on OK: its results are the edited copy, the ticked groups (`modify_tags`)
// and where the passwords in the copy come from (`secrets`). Its side actions (the mail
// account read and the audio upload) talk to the unit through the job engine at once.

#include <configure.h>
#include <ds_list.h>

#include <ui.h>

#include <cstdint>
#include <string>
#include <vector>

enum { CFG_MODE_CONFIGURE = 0, CFG_MODE_IMPORT = 2 };
enum { CFG_PAGE_PASSWORD = 7, CFG_PAGE_IPLOC = 6 };

class Tm_cfg_form : public TForm {
public:
    Tm_cfg_form(TComponent* owner, TDsList* list);
    const char* ClassName() const override { return "Tm_cfg_form"; }

    int32_t cfg_mode = CFG_MODE_CONFIGURE;
    int32_t device_index = -1;
    int32_t select_count = 1;
    _DSONEINFO* edit_record = nullptr;  // the caller's copy
    uint8_t mail_account_loaded = 0;
    std::vector<int32_t> modify_tags;
    // Where the copy's passwords come from; Import sets what its file supplied. The
    // Operating Mode dialog marks an edited PPP user table here.
    ConfigSecrets secrets;

    void preselect_groups(const std::vector<int32_t>& tags);

    // ---- handlers
    void FormCreate();
    void FormShow();
    void m_okbtnClick();
    void m_cfg_pageChanging(bool& allow);
    void m_chg_Click(TCheckBox* box);
    void m_authmailClick();
    void m_tm_zoneChange();
    // Port pages and side actions.
    void m_port_setClick();
    void m_opmode_setClick();
    void m_palert_setClick();
    void m_ipfilter_setClick();
    void m_mailpass_setClick();
    void m_audio_browseClick();
    void m_uploadClick();

    // ---- fills
    void show_device_info();
    void fill_basic_page();
    void fill_network_page();
    void fill_snmp_page();
    void fill_mail_page();
    void fill_ipfilter_page();
    void fill_ipfilter_rules();
    void fill_opmode_list();
    void fill_port_alert_list();
    void fill_event_page();
    void fill_iploc_page();
    void fill_serial_list();

    // ---- controls
    TGroupBox* m_info;
    TLabel *m_model, *m_mac, *m_serial_no, *m_firmware, *m_uptime, *m_uptime_label;
    TPageControl* m_cfg_page;
    TTabSheet *m_basic_tab, *m_net_tab, *TabSheet4, *m_opmode_tab, *m_ipfilter_tab, *TabSheet2, *m_iploc_tab,
        *TabSheet9;
    TPageControl* m_warning_page;
    TTabSheet *m_mail_tab, *m_audioset_tab, *m_event_tab, *m_portevent_tab;
    TCheckBox *m_chg_svrname, *m_chg_time, *m_chg_console, *m_chg_ip, *m_chg_network, *m_chg_snmp, *m_chg_serial,
        *m_chg_opmode, *m_chg_ipfilter, *m_chg_mail, *m_chg_mailpass, *m_chg_trap, *m_chg_alert, *m_chg_portalert,
        *m_chg_iploc, *m_chg_pass;
    TGroupBox *GroupBox2, *GroupBox3, *GroupBox7, *GroupBox16, *GroupBox4, *GroupBox5, *m_ser_grp, *m_opmode_grp,
        *GroupBox10, *GroupBox11, *GroupBox6, *GroupBox17, *GroupBox12, *GroupBox13, *GroupBox8, *GroupBox9;
    // Basic
    TEdit* m_svrname;
    TComboBox* m_tm_zone;
    TDateTimePicker *m_date, *m_time;
    TEdit* m_tmserver;
    TCheckBox *m_web_console, *m_telnet_console, *m_serial_console;
    // Network
    TEdit *m_ip, *m_netmask, *m_gateway, *m_dns1, *m_dns2;
    TComboBox* m_ipcfg;
    TCheckBox* m_snmp_enable;
    TEdit *m_community, *m_contact, *m_location;
    // Serial, Operating Mode
    TListView *m_serlist, *m_opmode_list;
    TButton *m_port_set, *m_port_view, *m_opmode_set, *m_opmode_view;
    // Accessible IPs
    TCheckBox* m_sec_enable;
    TListView* m_ipfilter_list;
    TButton* m_ipfilter_set;
    // E-Mail and SNMP Trap Settings
    TEdit *m_mailserver, *m_from, *m_to[4], *m_trapserver;
    TCheckBox* m_authmail;
    TButton* m_mailpass_set;
    // Audio Setting
    TLabel *m_file_name, *m_audio_file, *m_audio_size, *m_audio_error;
    TButton *m_audio_browse, *m_upload;
    // Event: boxes by row (1-8); null where a row has no such box
    TCheckBox *m_mail[9], *m_trap[9], *m_dout[9];
    TPanel* m_row[9];
    TLabel* m_row_caption[9];
    TLabel *m_mail_caption, *m_trap_caption, *m_relay_caption;
    // Port Event
    TListView* m_palert_list;
    TButton* m_palert_set;
    // IP Address Report
    TEdit *m_iploc_server, *m_iploc_port, *m_iploc_period;
    // Password
    TEdit *m_newpass, *m_newpass2;
    TCheckBox *m_lcm_protect, *m_reset_protect;

    TLabel* m_cfg_tip;
    TButton *m_okbtn, *m_cancelbtn;

    // The unit record of `device_index` (the dialog's unit in the device list).
    _DSONEINFO* device() const;

private:
    void build_basic_page();
    void build_network_page();
    void build_port_pages();
    void build_warning_pages();
    void build_iploc_and_password_pages();
    // Validates the pages and copies them into the copy; false (message shown) on a
    // refusal.
    bool store_settings();
    std::vector<int> selected_rows(TListView* view) const;
    int port_count() const;
    TCheckBox* modify_box(TWinControl* page, const std::string& name, TGroupBox* group);

    TDsList* list_;
    std::string typed_password_at_show_;
    // Import: the file carries the login password (the caller set `secrets.password`).
    bool password_from_file_ = false;
};

// The process-wide name of the chosen audio file; it outlives the dialog.
extern std::string chosen_audio_file;

// The edit step of Configure: the Configuration dialog on the copy (see configure.h).
bool edit_configuration(TComponent* owner, TDsList& list, _DSONEINFO& copy, int index, int count, ConfigureEdit& out);
