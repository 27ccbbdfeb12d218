/*
 * Builds the Alert window in code: a group box holding an event-count label, a hint, a read-only
 * memo for event lines and a Stop Music button, plus a Close button and a one-second timer that
 * starts disabled. When the window is shown with the music switch on, it either loops the
 * configured sound file or, when no file is set, enables the timer, which beeps on each tick.
 * silence() stops both sources. Stop Music reaches it directly, and any close of the window
 * reaches it through OnClose. Close also empties the memo.
 */
#include "mon_box.h"

#include "sound.h"

#include <form_texts.h>
#include <settings.h>

Tm_mon_box::Tm_mon_box(TComponent* owner) : TForm(owner)
{
    Name = "m_mon_box";
    SetCaption("Alert");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(420, 300);
    SetFormStyle(fsStayOnTop);
    // The window is created minimized.
    SetWindowState(wsMinimized);

    GroupBox1 = new TGroupBox(this);
    GroupBox1->Name = "GroupBox1";
    GroupBox1->SetCaption("Alert");
    GroupBox1->SetBounds(8, 4, 404, 252);
    GroupBox1->SetParent(this);
    // Labels are owned by the form but placed inside GroupBox1, each 18 pixels tall.
    auto label = [this](const char* name, const char* caption, int l, int t, int w) {
        TLabel* c = new TLabel(this);
        c->Name = name;
        c->SetCaption(caption);
        c->SetBounds(l, t, w, 18);
        c->SetParent(GroupBox1);
        return c;
    };
    Label1 = label("Label1", "New Monitor Event : ", 12, 22, 130);
    m_evt_cnt = label("m_evt_cnt", "", 146, 22, 200);
    m_tip = label("m_tip", "Please check Monitor message window for more information.", 12, 44, 380);
    m_alert_msg = new TMemo(this);
    m_alert_msg->Name = "m_alert_msg";
    m_alert_msg->ScrollBars = ssBoth;
    m_alert_msg->WordWrap = false;
    m_alert_msg->SetReadOnly(true);
    m_alert_msg->SetBounds(12, 66, 380, 142);
    m_alert_msg->SetParent(GroupBox1);
    m_stopmusic_btn = new TButton(this);
    m_stopmusic_btn->Name = "m_stopmusic_btn";
    m_stopmusic_btn->SetCaption("Stop Music");
    m_stopmusic_btn->SetBounds(302, 216, 90, 26);
    m_stopmusic_btn->SetParent(GroupBox1);
    m_okbtn = new TButton(this);
    m_okbtn->Name = "m_okbtn";
    m_okbtn->SetCaption("&Close");
    m_okbtn->SetBounds(172, 266, 75, 26);
    m_okbtn->SetParent(this);
    m_music_timer = new TTimer(this);
    m_music_timer->Name = "m_music_timer";
    m_music_timer->SetEnabled(false);
    m_music_timer->SetInterval(1000);

    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    m_stopmusic_btn->OnClick = [this](TObject*) { m_stopmusic_btnClick(); };
    m_music_timer->OnTimer = [this](TObject*) { m_music_timerTimer(); };
    OnShow = [this](TObject*) { FormShow(); };
    // The close box hides the window as "&Close" does; a loop left playing behind a
    // hidden window could not be stopped any more.
    OnClose = [this](TObject*, TCloseAction&) { silence(); };
    localize_form(this);
}

void Tm_mon_box::FormShow()
{
    // With the music switch off, the Stop Music button is hidden and no sound is started.
    if (!admin_settings.IsMonMusic) {
        m_stopmusic_btn->SetVisible(false);
        return;
    }
    m_stopmusic_btn->SetVisible(true);
    // An empty sound file name selects the beep timer; otherwise the file plays with the loop flag
    // set.
    if (admin_settings.sound_file.empty())
        m_music_timer->SetEnabled(true);
    else
        sound_player().play(admin_settings.sound_file, true);
}

void Tm_mon_box::m_music_timerTimer()
{
    // The settings are checked again on every tick, so turning the switch off or setting a file
    // stops the beeps even while the timer stays enabled.
    if (admin_settings.IsMonMusic && admin_settings.sound_file.empty()) sound_player().beep();
}

void Tm_mon_box::silence()
{
    // Both the player and the timer are stopped without tracking which one FormShow started.
    sound_player().stop();
    m_music_timer->SetEnabled(false);
}

void Tm_mon_box::m_stopmusic_btnClick() { silence(); }

void Tm_mon_box::m_okbtnClick()
{
    // The memo is emptied before Close, so the next alert starts with no old lines. Close then
    // runs OnClose, which silences the sound.
    m_alert_msg->Lines()->Clear();
    Close();
}
