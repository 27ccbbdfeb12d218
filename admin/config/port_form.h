#pragma once
// "Serial Settings" and "Port Alert": one serial port of the Configuration dialog's copy,
// the first selected one; the caller copies the result to the other selected ports.

#include <dsoneinfo.h>

#include <ui.h>

#include <cstdint>
#include <vector>

class Tm_port_form : public TForm {
public:
    explicit Tm_port_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_port_form"; }

    uint8_t read_only = 0;  // "View Settings": every box disabled, OK still writes back
    _DSONEINFO* edit_record = nullptr;
    int32_t port_index = 0;
    int32_t select_count = 1;

    void FormCreate();
    void FormShow();
    void m_okbtnClick();

    TGroupBox* m_grp;
    TEdit* m_portname;
    TCheckBox* m_apply_all;
    TComboBox *m_baud_box, *m_parity_box, *m_databits_box, *m_stopbits_box, *m_flowctl_box, *m_fifo_box,
        *m_interface_box;
    TButton *m_okbtn, *m_cancelbtn;

private:
    std::vector<uint32_t> rates_;
    std::vector<uint8_t> interfaces_;
};

class Tm_portalert_form : public TForm {
public:
    explicit Tm_portalert_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_portalert_form"; }

    _DSONEINFO* edit_record = nullptr;
    int32_t port_index = 0;
    int32_t select_count = 1;

    void FormShow();
    void m_okbtnClick();

    TGroupBox* m_grp;
    TLabel *Label1, *m_mail_label, *m_trap_label;
    TCheckBox *m_mail1, *m_trap1, *m_dout1, *m_mail2, *m_trap2, *m_dout2;
    TButton *m_okbtn, *m_cancelbtn;
};
