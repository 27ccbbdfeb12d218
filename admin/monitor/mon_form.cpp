/*
 * Monitor Settings dialog: it picks which item types are polled and in what order, for either
 * Monitor or Port Monitor mode, along with the refresh rate and the alert box and sound options.
 * item_types and port_monitor_mode are set before the form is shown. FormShow fills the Selected
 * and De-selected list boxes from the mode's table, and the buttons move or reorder the texts. On
 * OK, the Selected texts are mapped back through the table into item_types. Items are matched only
 * by their shown text, so a text repeated within a table would map to its first row.
 */
#include "mon_form.h"

#include "sound.h"

#include <form_texts.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <algorithm>

// Each row pairs an item type with the column text id given to get_column_text. The row order is
// the order of the De-selected list.
const MonitorItemRow monitor_item_table[6] = {
    {0, 11}, {1, 13}, {2, 12}, {3, 15}, {4, 45}, {5, 40},
};

const MonitorItemRow port_monitor_item_table[17] = {
    {0, 11},  {1, 13},  {2, 12},  {3, 25},  {4, 16},  {5, 15},  {6, 17},  {7, 18}, {8, 19},
    {9, 20},  {10, 21}, {11, 22}, {12, 23}, {13, 24}, {14, 40}, {15, 45}, {16, 26},
};

// Accepts one or two digits with a value of 1 to 99. For example, "07" gives 7, while "0", "", "5
// " and "100" are refused. On refusal, seconds is left unchanged.
bool parse_refresh_rate(const std::string& text, int32_t& seconds)
{
    if (text.empty() || text.size() > 2) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 99) return false;
    seconds = v;
    return true;
}

Tm_mon_form::Tm_mon_form(TComponent* owner) : TForm(owner)
{
    Name = "m_mon_form";
    SetCaption("Monitor Settings");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(392, 336);

    PageControl1 = new TPageControl(this);
    PageControl1->Name = "PageControl1";
    PageControl1->SetBounds(8, 8, 376, 282);
    PageControl1->SetParent(this);
    auto page = [this](const char* name, const char* caption) {
        TTabSheet* p = new TTabSheet(this);
        p->Name = name;
        p->SetCaption(caption);
        p->SetParent(PageControl1);
        return p;
    };
    TabSheet1 = page("TabSheet1", "Monitor Items");
    TabSheet2 = page("TabSheet2", "General Settings");
    TabSheet3 = page("TabSheet3", "Advanced Settings");
    // A caption is set only when one is given, so list boxes and edit fields keep their own empty
    // text.
    auto place = [](TControl* c, TWinControl* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
        c->Name = name;
        if (*caption) c->SetCaption(caption);
        c->SetBounds(l, t, w, h);
        c->SetParent(parent);
    };

    Label1 = new TLabel(this);
    place(Label1, TabSheet1, "Label1", "De-selected Items", 8, 8, 130, 18);
    SrcList = new TListBox(this);
    place(SrcList, TabSheet1, "SrcList", "", 8, 28, 130, 180);
    IncludeBtn = new TButton(this);
    place(IncludeBtn, TabSheet1, "IncludeBtn", ">", 146, 44, 36, 24);
    IncAllBtn = new TButton(this);
    place(IncAllBtn, TabSheet1, "IncAllBtn", ">>", 146, 74, 36, 24);
    ExcludeBtn = new TButton(this);
    place(ExcludeBtn, TabSheet1, "ExcludeBtn", "<", 146, 118, 36, 24);
    ExcAllBtn = new TButton(this);
    place(ExcAllBtn, TabSheet1, "ExcAllBtn", "<<", 146, 148, 36, 24);
    Label2 = new TLabel(this);
    place(Label2, TabSheet1, "Label2", "Selected Items", 190, 8, 130, 18);
    DstList = new TListBox(this);
    place(DstList, TabSheet1, "DstList", "", 190, 28, 130, 180);
    m_up = new TButton(this);
    place(m_up, TabSheet1, "m_up", "Up", 326, 74, 38, 24);
    m_down = new TButton(this);
    place(m_down, TabSheet1, "m_down", "Down", 326, 104, 38, 24);
    m_default = new TButton(this);
    place(m_default, TabSheet1, "m_default", "Load Default", 190, 216, 130, 25);

    Label3 = new TLabel(this);
    place(Label3, TabSheet2, "Label3", "Refresh Rate:", 16, 22, 90, 18);
    m_mon_period = new TEdit(this);
    // The two-character limit matches the two digits parse_refresh_rate accepts.
    m_mon_period->SetMaxLength(2);
    place(m_mon_period, TabSheet2, "m_mon_period", "", 110, 18, 40, 22);
    Label4 = new TLabel(this);
    place(Label4, TabSheet2, "Label4", "Second(s)", 158, 22, 90, 18);
    // Alive changes are always logged: the box stays hidden, ticked.
    m_log = new TCheckBox(this);
    // The box stays ticked and hidden, so the user cannot turn logging off.
    m_log->SetChecked(true);
    m_log->SetVisible(false);
    place(m_log, TabSheet2, "m_log", "Log alive changed event.", 16, 54, 330, 20);
    m_savelist = new TCheckBox(this);
    place(m_savelist, TabSheet2, "m_savelist", "Auto save monitored Ombri list.", 16, 82, 330, 20);

    GroupBox1 = new TGroupBox(this);
    place(GroupBox1, TabSheet3, "GroupBox1", "Monitor and Port Monitor Message Box Setting  ", 8, 8, 352, 150);
    m_box = new TCheckBox(this);
    place(m_box, GroupBox1, "m_box", "Display warning message for new event.", 12, 24, 330, 20);
    m_music = new TCheckBox(this);
    place(m_music, GroupBox1, "m_music", "Play warning music for new event.", 12, 50, 330, 20);
    m_sndfile = new TEdit(this);
    place(m_sndfile, GroupBox1, "m_sndfile", "", 12, 82, 240, 22);
    m_file_sel = new TButton(this);
    place(m_file_sel, GroupBox1, "m_file_sel", "Browse", 260, 80, 80, 25);
    m_tryplay = new TButton(this);
    place(m_tryplay, GroupBox1, "m_tryplay", "Play", 260, 112, 80, 25);

    m_okbtn = new TButton(this);
    m_okbtn->Default = true;
    // With ModalResult set to mrOk, OK closes the dialog unless m_okbtnClick resets it to mrNone.
    m_okbtn->ModalResult = mrOk;
    place(m_okbtn, this, "m_okbtn", "OK", 110, 302, 75, 26);
    m_cancelbtn = new TButton(this);
    m_cancelbtn->Cancel = true;
    m_cancelbtn->ModalResult = mrCancel;
    place(m_cancelbtn, this, "m_cancelbtn", "Cancel", 207, 302, 75, 26);

    IncludeBtn->OnClick = [this](TObject*) { IncludeBtnClick(); };
    ExcludeBtn->OnClick = [this](TObject*) { ExcludeBtnClick(); };
    IncAllBtn->OnClick = [this](TObject*) { IncAllBtnClick(); };
    ExcAllBtn->OnClick = [this](TObject*) { ExcAllBtnClick(); };
    SrcList->OnDblClick = [this](TObject*) { IncludeBtnClick(); };
    DstList->OnDblClick = [this](TObject*) { ExcludeBtnClick(); };
    m_up->OnClick = [this](TObject*) { m_upClick(); };
    m_down->OnClick = [this](TObject*) { m_downClick(); };
    m_default->OnClick = [this](TObject*) { m_defaultClick(); };
    m_file_sel->OnClick = [this](TObject*) { m_file_selClick(); };
    m_tryplay->OnClick = [this](TObject*) { m_tryplayClick(); };
    m_box->OnClick = [this](TObject*) { m_boxClick(); };
    m_music->OnClick = [this](TObject*) { m_musicClick(); };
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
}

// Returns the table for the current mode and puts its row count in rows: 17 for Port Monitor, 6
// otherwise.
const MonitorItemRow* Tm_mon_form::table(int& rows) const
{
    if (port_monitor_mode) {
        rows = int(std::size(port_monitor_item_table));
        return port_monitor_item_table;
    }
    rows = int(std::size(monitor_item_table));
    return monitor_item_table;
}

std::string Tm_mon_form::item_text(const MonitorItemRow& row) const { return get_column_text(row.column_id); }

void Tm_mon_form::FormShow()
{
    int rows = 0;
    const MonitorItemRow* t = table(rows);
    HelpContext = port_monitor_mode ? 2003 : 2002;
    SrcList->Items()->Clear();
    DstList->Items()->Clear();
    // The outer loop runs over item_types, so Selected keeps the stored order. A type missing from
    // the table adds nothing, and a type stored twice adds its text twice.
    for (uint32_t type : item_types)
        for (int i = 0; i < rows; ++i)
            if (t[i].type == type) DstList->Items()->Add(item_text(t[i]));
    // De-selected gets every table row whose type is not in item_types, in table order.
    for (int i = 0; i < rows; ++i)
        if (std::find(item_types.begin(), item_types.end(), t[i].type) == item_types.end())
            SrcList->Items()->Add(item_text(t[i]));
    update_buttons();
    // Enables or disables the sound controls to match the message box check box. m_musicClick is
    // not run here.
    m_boxClick();
    m_sndfile->SetText(admin_settings.sound_file);
    PageControl1->SetActivePage(TabSheet1);
    if (!show_advanced_tab) TabSheet3->SetTabVisible(false);
}

void Tm_mon_form::update_buttons()
{
    const bool from = SrcList->Items()->Count() > 0, back = DstList->Items()->Count() > 0;
    IncludeBtn->SetEnabled(from);
    IncAllBtn->SetEnabled(from);
    ExcludeBtn->SetEnabled(back);
    ExcAllBtn->SetEnabled(back);
}

void Tm_mon_form::move_selected(TListBox* from, TListBox* to)
{
    const int a = from->ItemIndex();
    if (a >= 0 && a < from->Items()->Count()) {
        to->Items()->Add(from->Items()->Strings(a));
        from->Items()->Delete(a);
    }
    if (from->HandleAllocated() && from->Visible()) from->SetFocus();
    const int n = from->Items()->Count();
    // The selection stays at the same position, or moves to the new last item. For example, moving
    // index 2 out of 3 leaves 2 items and selects index 1. With nothing selected before, index 0
    // is selected.
    if (n > 0) from->SetItemIndex(a < 0 ? 0 : std::min(a, n - 1));
    update_buttons();
}

void Tm_mon_form::move_all(TListBox* from, TListBox* to)
{
    // Items are appended in their order, after anything already in the target, and the source is
    // then cleared.
    for (int i = 0; i < from->Items()->Count(); ++i) to->Items()->Add(from->Items()->Strings(i));
    from->Items()->Clear();
    if (from->HandleAllocated() && from->Visible()) from->SetFocus();
    update_buttons();
}

void Tm_mon_form::IncludeBtnClick() { move_selected(SrcList, DstList); }
void Tm_mon_form::ExcludeBtnClick() { move_selected(DstList, SrcList); }
void Tm_mon_form::IncAllBtnClick() { move_all(SrcList, DstList); }
void Tm_mon_form::ExcAllBtnClick() { move_all(DstList, SrcList); }

void Tm_mon_form::swap_selected(int step)
{
    const int a = DstList->ItemIndex();
    const int b = a + step;
    // Nothing happens with no selection, when moving the top item up, or when moving the bottom
    // item down.
    if (a < 0 || b < 0 || b >= DstList->Items()->Count()) return;
    const std::string moved = DstList->Items()->Strings(a);
    DstList->Items()->SetStrings(a, DstList->Items()->Strings(b));
    DstList->Items()->SetStrings(b, moved);
    DstList->SetItemIndex(b);
}

void Tm_mon_form::m_upClick() { swap_selected(-1); }
void Tm_mon_form::m_downClick() { swap_selected(1); }

void Tm_mon_form::m_defaultClick()
{
    // The mode's default list replaces item_types, and FormShow rebuilds both lists. FormShow also
    // puts the stored sound file back in the field and returns to the first page.
    item_types = port_monitor_mode ? admin_settings.port_monitor_default_items : admin_settings.monitor_default_items;
    FormShow();
}

void Tm_mon_form::m_boxClick()
{
    const bool on = m_box->Checked();
    // Unticking the box disables the music switch and all sound controls. Ticking it enables all
    // four, whatever the music switch shows.
    for (TControl* c : {static_cast<TControl*>(m_music), static_cast<TControl*>(m_sndfile),
                        static_cast<TControl*>(m_file_sel), static_cast<TControl*>(m_tryplay)})
        c->SetEnabled(on);
}

void Tm_mon_form::m_musicClick()
{
    const bool on = m_music->Checked();
    for (TControl* c : {static_cast<TControl*>(m_sndfile), static_cast<TControl*>(m_file_sel),
                        static_cast<TControl*>(m_tryplay)})
        c->SetEnabled(on);
}

void Tm_mon_form::m_file_selClick()
{
    TOpenDialog dialog(nullptr);
    dialog.Title = "Select wav file";
    dialog.Filter = "Wav file (*.wav)|*.wav";
    dialog.DefaultExt = "wav";
    dialog.InitialDir = ".";
    // A cancelled choice leaves the field as it was: emptying it would erase the stored
    // sound file at OK.
    if (!dialog.Execute()) return;
    browsed_sound_file = dialog.FileName;
    m_sndfile->SetText(browsed_sound_file);
}

void Tm_mon_form::m_tryplayClick()
{
    const std::string file = m_sndfile->Text();
    // An empty field gives a beep. Otherwise the file is played once as a trial, not looped.
    if (file.empty())
        sound_player().beep();
    else
        sound_player().play(file, false);
}

void Tm_mon_form::m_okbtnClick()
{
    int rows = 0;
    const MonitorItemRow* t = table(rows);
    // item_types is rebuilt from the Selected texts before the checks below, so an OK refused by
    // those checks still leaves it replaced. Each text takes the type of the first table row whose
    // text matches.
    item_types.clear();
    for (int e = 0; e < DstList->Items()->Count(); ++e) {
        const std::string& text = DstList->Items()->Strings(e);
        for (int i = 0; i < rows; ++i) {
            if (item_text(t[i]) == text) {
                item_types.push_back(t[i].type);
                break;
            }
        }
    }
    // mrNone keeps the dialog open after the error is shown.
    if (DstList->Items()->Count() == 0) {
        SetModalResult(mrNone);
        MessageDlg(get_error_text(213), mtError, mbOK);
        return;
    }
    int32_t seconds = 0;
    // The refresh rate is checked only while its field is enabled and visible. A refused value
    // keeps the dialog open, shows the General Settings page and puts focus on the field once it
    // has a window handle.
    if (m_mon_period->Enabled() && m_mon_period->Visible() && !parse_refresh_rate(m_mon_period->Text(), seconds)) {
        SetModalResult(mrNone);
        MessageDlg(get_error_text(229), mtError, mbOK);
        PageControl1->SetActivePage(TabSheet2);
        if (m_mon_period->HandleAllocated()) m_mon_period->SetFocus();
    }
}
