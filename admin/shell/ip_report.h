#pragma once
// "IP Location Settings": the local UDP port of the IP Address Report.

#include <ui.h>

#include <cstdint>

class Tm_iploc_form : public TForm {
public:
    Tm_iploc_form(TComponent* owner, uint16_t port);
    const char* ClassName() const override { return "Tm_iploc_form"; }
    uint16_t port;

    TGroupBox* m_group;
    TLabel* m_port_label;
    TEdit* m_iploc_port;
    TLabel* m_period_label;
    TEdit* m_iploc_period;
    TLabel* m_period_note;
    TButton *m_okbtn, *m_cancelbtn;

    void FormShow();
    void m_okbtnClick();
};
