#pragma once
// "Operating Mode": the mode of one serial port of the Configuration dialog's copy and the
// settings of that mode, one tab per mode. Fields that several tabs share are separate
// controls on each tab, named by a role prefix and the tab's suffix ("m_force_tx_svr"),
// and found by that name. OK checks every field of the chosen tab before it stores any,
// so a refused OK leaves the copy as it was; the PPP user table too waits for OK.

#include <dsoneinfo.h>

#include <ui.h>

#include <cstdint>
#include <string>
#include <vector>

class Tm_opmode_form : public TForm {
public:
    explicit Tm_opmode_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_opmode_form"; }

    _DSONEINFO* edit_record = nullptr;
    int32_t port_index = 0;
    int32_t select_count = 1;
    uint8_t read_only = 0;
    // The ports (0-based) the result will be copied to, `port_index` among them; OK
    // refuses settings whose spread port numbers would pass 65535.
    std::vector<int> selected_ports;

    void FormCreate();
    void FormShow();
    // Fills every tab from the copy.
    void Update() override;
    void m_opmode_boxChange();
    void m_pack_len_Change();
    void m_maxc_drvChange();
    void m_maxc_svrChange();
    void m_cli_connChange();
    void m_chg_authtblClick();
    void m_authtbl_listDblClick();
    void m_authtbl_setClick();
    void m_okbtnClick();

    // A control of a tab by role and suffix ("m_force_tx", "_svr"), or null.
    template <class T>
    T* role(const std::string& prefix, const std::string& suffix) const
    {
        return FindOwned<T>(this, prefix + suffix);
    }
    // Whether the operator changed the PPP user table; after OK the copy holds that table.
    bool users_edited() const { return users_edited_; }
    // The tab of a mode code, -1 for none.
    static int tab_of_code(int code);
    // The suffix of a tab ("" for Disable).
    static const char* tab_suffix(int tab);

    TGroupBox* m_port_grp;
    TComboBox* m_opmode_box;
    TPageControl* m_mode_set;
    TTabSheet *m_driver, *m_rfc, *m_tcp_svr, *m_tcp_client, *m_udp, *m_pair_slave, *m_pair_master, *m_eth_modem,
        *m_rtelnet, *m_ppp, *m_disable;
    TLabel *m_svr_autoport, *m_udp_autoport;
    TPageControl* m_ppp_page;
    TCheckBox* m_chg_authtbl;
    TListView* m_authtbl_list;
    TButton* m_authtbl_set;
    TButton *m_okbtn, *m_cancelbtn;

private:
    TTabSheet* tab_sheet(int tab) const;
    bool extended() const;
    void build_packing(TTabSheet* sheet, const std::string& suffix);
    void build_timeouts(TTabSheet* sheet, const std::string& suffix, bool alive, bool inactivity, int top);
    void build_tabs();
    void fill_packing(const std::string& suffix);
    void fill_users();
    // Every check of the active tab, then the store into `staged`; false (message shown,
    // focus given) on the first refusal.
    bool stage(DsConfigAreas& staged);

    // The unit's PPP user table as edited here; the copy takes it with the other fields.
    PPPAUTHTABLE_EX users_{};
    bool users_edited_ = false;
};
