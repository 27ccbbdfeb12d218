#pragma once
// "Alert": announces new monitor events while the operator works elsewhere. It stays on
// top, keeps the latest 100 event lines and, with the music switch on, loops the sound
// file or beeps once a second until the operator stops it.

#include <ui.h>

class Tm_mon_box : public TForm {
public:
    explicit Tm_mon_box(TComponent* owner);
    const char* ClassName() const override { return "Tm_mon_box"; }

    TButton* m_okbtn;
    TGroupBox* GroupBox1;
    TLabel* Label1;
    TLabel* m_evt_cnt;
    TLabel* m_tip;
    TMemo* m_alert_msg;
    TButton* m_stopmusic_btn;
    TTimer* m_music_timer;

    void FormShow();
    void m_okbtnClick();
    void m_stopmusic_btnClick();
    void m_music_timerTimer();

private:
    void silence();
};
