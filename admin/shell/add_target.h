#pragma once
// "Add Ombri": picks units for Monitor, Port Monitor, COM Mapping or Log Management, from
// the known units or by address and model.

#include <ui.h>

#include <quorlink.h>

#include <cstdint>
#include <functional>

class TDsList;

class Tm_addds_form : public TForm {
public:
    Tm_addds_form(TComponent* owner, TDsList* list);
    const char* ClassName() const override { return "Tm_addds_form"; }

    // Set by the opener: 0 COM Mapping, 1 Monitor (port flag 0) or Port Monitor (1), 2 Log
    // Management.
    int32_t mode = 1;
    uint8_t port_flag = 0;
    // Mode 0 only, given by the COM mapping: the test (1 mapped already, 2 too few COM
    // numbers) and the add with the unit's capability word.
    std::function<int(const DSINFO&)> can_add_com;
    std::function<void(const DSINFO&, uint16_t capability)> add_com;

    TGroupBox* m_group;
    TRadioButton *m_select, *m_input;
    TButton *m_rescan, *m_selectall, *m_clearall;
    TListView* m_dslist;
    TLabel *m_ip_label, *m_model_label, *m_ports_label, *m_port;
    TEdit* m_ip;
    TComboBox* m_model;
    TButton *m_ok, *m_cancel;

    void FormShow();
    void fill_target_list();
    void m_change_click(TRadioButton* clicked);
    void m_okClick();

private:
    int test(const DSINFO& d);
    void add(const DSINFO& d, uint16_t capability);
    void show_ports();
    TDsList* list_;
    bool exclusive_busy_ = false;
};
