#pragma once
// "Monitor Settings": which items (columns) a monitor view shows and in which order, its
// refresh rate, whether its unit list is saved, and the warning for new events (Alert box,
// sound). One dialog serves both monitors; `port_monitor_mode` picks the item table. The
// caller fills the controls and `item_types` before showing it and reads them after OK.

#include <ui.h>

#include <cstdint>
#include <string>
#include <vector>

struct MonitorItemRow {
    uint32_t type;
    int column_id;  // "Column String" id of the item's text
};
extern const MonitorItemRow monitor_item_table[6];
extern const MonitorItemRow port_monitor_item_table[17];

// A refresh rate as typed: one or two decimal digits giving 1..99 seconds.
bool parse_refresh_rate(const std::string& text, int32_t& seconds);

class Tm_mon_form : public TForm {
public:
    explicit Tm_mon_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_mon_form"; }

    uint8_t port_monitor_mode = 1;
    std::vector<uint32_t> item_types;
    std::string browsed_sound_file;

    void load_items(const std::vector<uint32_t>& items) { item_types = items; }
    void store_items(std::vector<uint32_t>& items) const { items = item_types; }

    TPageControl* PageControl1;
    TTabSheet *TabSheet1, *TabSheet2, *TabSheet3;
    TLabel *Label1, *Label2;
    TListBox *SrcList, *DstList;
    TButton *IncludeBtn, *IncAllBtn, *ExcludeBtn, *ExcAllBtn, *m_up, *m_down, *m_default;
    TLabel *Label3, *Label4;
    TEdit* m_mon_period;
    TCheckBox *m_log, *m_savelist;
    TGroupBox* GroupBox1;
    TCheckBox *m_box, *m_music;
    TEdit* m_sndfile;
    TButton *m_file_sel, *m_tryplay;
    TButton *m_okbtn, *m_cancelbtn;

    void FormShow();
    void IncludeBtnClick();
    void ExcludeBtnClick();
    void IncAllBtnClick();
    void ExcAllBtnClick();
    void m_upClick();
    void m_downClick();
    void m_defaultClick();
    void m_file_selClick();
    void m_tryplayClick();
    void m_boxClick();
    void m_musicClick();
    void m_okbtnClick();

private:
    const MonitorItemRow* table(int& rows) const;
    std::string item_text(const MonitorItemRow& row) const;
    // Moves the selected entry of `from` to the end of `to`, then selects the entry now at
    // its place in `from`.
    void move_selected(TListBox* from, TListBox* to);
    void move_all(TListBox* from, TListBox* to);
    void swap_selected(int step);
    void update_buttons();
};
