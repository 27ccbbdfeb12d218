// "Monitor Settings": the item lists and their moves, Load Default, the checks of OK, the
// Advanced tab, and the sound file's Browse and Play.
#include "mon_form.h"
#include "sound.h"

#include <settings.h>
#include <switches.h>
#include <text_store.h>
#include <ui.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Copies the list's entries in display order, so a test can compare a whole list with one vector.
std::vector<std::string> texts(TListBox* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->Items()->Count(); ++i) out.push_back(list->Items()->Strings(i));
    return out;
}

// Stands in for the platform player: each call becomes one string such as "play x.wav loop", so a
// test checks the whole sequence of calls at once.
class RecordingSound : public TSoundPlayer {
public:
    void play(const std::string& file, bool loop) override { calls.push_back("play " + file + (loop ? " loop" : "")); }
    void stop() override { calls.push_back("stop"); }
    void beep() override { calls.push_back("beep"); }
    std::vector<std::string> calls;
};

// Each test starts with built-in texts, known default item lists and sound file, the Advanced tab
// shown, the recording player in, and every message box answered OK. TearDown undoes all of it.
class MonitorSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        free_text_store();
        // The whole settings record is copied, so TearDown can put back every field a test
        // changes.
        saved_ = admin_settings;
        // The defaults are deliberately not in item number order, so Load Default's result shows
        // that it keeps the stored order.
        admin_settings.monitor_default_items = {0, 2, 1, 3};
        admin_settings.port_monitor_default_items = {0, 2, 1, 3, 4, 5};
        admin_settings.sound_file = "stored.wav";
        show_advanced_tab = 1;
        set_sound_player(&sound);
        // Each message box's text is kept and the box is answered OK, so a refused OK leaves its
        // text in boxes while the dialog stays open.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // Hooks are cleared before the settings come back, so no hook of one test runs in the
        // next.
        SetMessageBoxHook(nullptr);
        SetModalHook(nullptr);
        SetFileDialogHook(nullptr);
        set_sound_player(nullptr);
        show_advanced_tab = 1;
        admin_settings = saved_;
    }
    // Shows a dialog of the mode with the items and period, runs `act` inside it, and
    // returns the modal result (a dialog that stays open after `act` is cancelled).
    int run(uint8_t ports, const std::vector<uint32_t>& items, const std::string& period,
            const std::function<void(Tm_mon_form*)>& act)
    {
        // The dialog outlives ShowModal so a test can read its fields afterwards; TearDownDialog
        // deletes it.
        dialog = new Tm_mon_form(nullptr);
        // The same item numbers name Monitor items with mode 0 and Port Monitor items with mode 1,
        // as the tests' expected texts show.
        dialog->port_monitor_mode = ports;
        dialog->load_items(items);
        dialog->m_mon_period->SetText(period);
        // The hook runs inside ShowModal. If act leaves the result at mrNone, the dialog refused
        // to close: the page then active is kept, and Cancel ends the modal loop, so ShowModal
        // returns mrCancel.
        SetModalHook([this, act](TForm*) {
            act(dialog);
            if (dialog->ModalResult() == mrNone) {
                stayed = true;
                page_after = dialog->PageControl1->ActivePage();
                dialog->m_cancelbtn->Click();
            }
        });
        // Reset before every ShowModal, since the hook only ever sets it.
        stayed = false;
        return dialog->ShowModal();
    }
    void TearDownDialog()
    {
        delete dialog;
        dialog = nullptr;
    }

    Tm_mon_form* dialog = nullptr;
    RecordingSound sound;
    std::vector<std::string> boxes;
    bool stayed = false;
    TTabSheet* page_after = nullptr;

private:
    AdminSettings saved_;
};

// Only 1 to 99 in digits is accepted. Each refused text shows one box, keeps the dialog open and
// turns it to TabSheet2.
TEST_F(MonitorSettings, RefreshRateChecks)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"1", true}, {"99", true}, {"0", false}, {"", false}, {"9a", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.clear();
        const int result = run(0, {0, 2, 1, 3}, c.text, [](Tm_mon_form* d) { d->m_okbtn->Click(); });
        EXPECT_EQ(result, c.accepted ? mrOk : mrCancel);
        EXPECT_EQ(stayed, !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(boxes, std::vector<std::string>{"Invalid settings."});
            EXPECT_EQ(page_after, dialog->TabSheet2);
        }
        // The field takes at most two characters, so "100" can reach the check only through
        // parse_refresh_rate itself.
        EXPECT_EQ(dialog->m_mon_period->MaxLength(), 2);
        TearDownDialog();
    }
    int32_t seconds = 0;
    EXPECT_FALSE(parse_refresh_rate("100", seconds));
    EXPECT_FALSE(parse_refresh_rate("-1", seconds));
    // A leading zero is accepted: "07" gives 7.
    EXPECT_TRUE(parse_refresh_rate("07", seconds));
    EXPECT_EQ(seconds, 7);
}

// Excluding every item disables "<" and leaves ">" enabled. OK with an empty right list is refused
// with its own message.
TEST_F(MonitorSettings, EmptySelectionIsRefused)
{
    run(1, {0, 2}, "3", [](Tm_mon_form* d) {
        d->ExcAllBtnClick();
        EXPECT_FALSE(d->ExcludeBtn->Enabled());
        EXPECT_TRUE(d->IncludeBtn->Enabled());
        d->m_okbtn->Click();
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(boxes, std::vector<std::string>{"No Monitor item is selected."});
    TearDownDialog();
}

// HelpContext 2003 marks the Port Monitor mode. Load Default restores the stored default items and
// sound file, drops the edit of the sound field, and goes back to the first tab.
TEST_F(MonitorSettings, LoadDefaultInPortMonitorMode)
{
    admin_settings.sound_file = "stored.wav";
    std::vector<std::string> chosen, others;
    const int result = run(1, {16, 9}, "3", [&](Tm_mon_form* d) {
        // Items 16 and 9 are PMI_ALIAS and PMI_LINE_STATUS, shown in the order given rather than
        // in item order.
        EXPECT_EQ(texts(d->DstList), (std::vector<std::string>{"Alias", "Line Status"}));
        EXPECT_EQ(d->HelpContext, 2003);
        d->m_sndfile->SetText("edited.wav");
        d->PageControl1->SetActivePage(d->TabSheet3);
        d->m_defaultClick();
        chosen = texts(d->DstList);
        others = texts(d->SrcList);
        EXPECT_EQ(d->m_sndfile->Text(), "stored.wav");
        EXPECT_EQ(d->PageControl1->ActivePage(), d->TabSheet1);
        d->m_okbtn->Click();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(chosen, (std::vector<std::string>{"Model", "MAC Address", "IP Address", "Port", "OP Mode", "Alive"}));
    // The items not chosen stay on the left in item number order.
    EXPECT_EQ(others, (std::vector<std::string>{"Conn Status", "Remote IP", "Serial", "Line Status",
                                                "Tx/Rx after Conn.", "Tx/Rx after Mon", "Tx/Rx Throu.",
                                                "Tx/Rx Intv Throu.", "COM Number", "Server Name", "Alias"}));
    std::vector<uint32_t> stored;
    // store_items reads the right list back as item numbers, in display order.
    dialog->store_items(stored);
    EXPECT_EQ(stored, (std::vector<uint32_t>{0, 2, 1, 3, 4, 5}));
    TearDownDialog();
}

TEST_F(MonitorSettings, MovesKeepTheOperatorsOrder)
{
    // 7 is no Monitor item: it is not shown and OK drops it.
    const int result = run(0, {0, 7, 2, 1, 3}, "3", [](Tm_mon_form* d) {
        // The unknown 7 is skipped without shifting the items after it.
        EXPECT_EQ(texts(d->DstList), (std::vector<std::string>{"Model", "MAC Address", "IP Address", "Alive"}));
        EXPECT_EQ(texts(d->SrcList), (std::vector<std::string>{"Server Name", "COM Number"}));
        EXPECT_EQ(d->HelpContext, 2002);
        // "<" puts "Alive" at the end of the left list, not at its table place.
        d->DstList->SetItemIndex(3);
        d->ExcludeBtnClick();
        EXPECT_EQ(texts(d->SrcList), (std::vector<std::string>{"Server Name", "COM Number", "Alive"}));
        EXPECT_EQ(d->DstList->ItemIndex(), 2);  // the entry now at the end
        // ">" appends to the right list and selects the entry now at the same place.
        d->SrcList->SetItemIndex(0);
        d->IncludeBtnClick();
        EXPECT_EQ(texts(d->DstList), (std::vector<std::string>{"Model", "MAC Address", "IP Address", "Server Name"}));
        EXPECT_EQ(d->SrcList->ItemIndex(), 0);
        // Up and down move the selected entry and stay at the ends.
        d->DstList->SetItemIndex(3);
        // Server Name moves from place 3 to place 1: Model, Server Name, MAC Address, IP Address.
        d->m_upClick();
        d->m_upClick();
        EXPECT_EQ(d->DstList->ItemIndex(), 1);
        d->DstList->SetItemIndex(0);
        // Up on the first entry, and down on the last, change nothing.
        d->m_upClick();
        d->DstList->SetItemIndex(3);
        d->m_downClick();
        EXPECT_EQ(texts(d->DstList), (std::vector<std::string>{"Model", "Server Name", "MAC Address", "IP Address"}));
        d->m_okbtn->Click();
    });
    EXPECT_EQ(result, mrOk);
    std::vector<uint32_t> stored;
    dialog->store_items(stored);
    // Model 0, Server Name 4, MAC Address 2, IP Address 1; the dropped 7 does not come back.
    EXPECT_EQ(stored, (std::vector<uint32_t>{0, 4, 2, 1}));
    TearDownDialog();
}

// With show_advanced_tab 0, the Advanced tab is hidden but its controls still work. Music and
// Browse follow the message box check, and the sound field follows the music check.
TEST_F(MonitorSettings, WarningControlsAndTheHiddenAdvancedTab)
{
    show_advanced_tab = 0;
    run(0, {0}, "3", [](Tm_mon_form* d) {
        EXPECT_FALSE(d->TabSheet3->TabVisible());
        EXPECT_FALSE(d->m_music->Enabled());
        d->m_box->SetChecked(true);
        EXPECT_TRUE(d->m_music->Enabled());
        EXPECT_TRUE(d->m_file_sel->Enabled());
        d->m_music->SetChecked(true);
        d->m_music->SetChecked(false);
        // Unchecking music disables the sound field, while music itself stays enabled because the
        // box check is still on.
        EXPECT_FALSE(d->m_sndfile->Enabled());
        EXPECT_TRUE(d->m_music->Enabled());
        d->m_okbtn->Click();
    });
    // The hidden tab's values still come back.
    EXPECT_TRUE(dialog->m_box->Checked());
    EXPECT_EQ(dialog->m_sndfile->Text(), "stored.wav");
    TearDownDialog();
}

// The file dialog hook records what Browse asks for; returning false (choose) acts as a cancel.
TEST_F(MonitorSettings, BrowseAndPlay)
{
    bool choose = false;
    std::string title, filter;
    SetFileDialogHook([&](TOpenDialog& d, bool saving) {
        EXPECT_FALSE(saving);
        title = d.Title;
        filter = d.Filter;
        d.FileName = "C:\\sounds\\alarm.wav";
        return choose;
    });
    run(0, {0}, "3", [&](Tm_mon_form* d) {
        d->m_box->SetChecked(true);
        // A cancelled Browse leaves the field as it was.
        d->m_file_selClick();
        EXPECT_EQ(d->m_sndfile->Text(), "stored.wav");
        EXPECT_EQ(d->browsed_sound_file, "");
        choose = true;
        d->m_file_selClick();
        EXPECT_EQ(d->m_sndfile->Text(), "C:\\sounds\\alarm.wav");
        // With a file, Play hands it to the player without looping. With an empty field, Play
        // beeps instead, as the expected calls show.
        d->m_tryplayClick();
        d->m_sndfile->SetText("");
        d->m_tryplayClick();
        d->m_cancelbtn->Click();
    });
    EXPECT_EQ(title, "Select wav file");
    EXPECT_EQ(filter, "Wav file (*.wav)|*.wav");
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play C:\\sounds\\alarm.wav", "beep"}));
    TearDownDialog();
}

}  // namespace
