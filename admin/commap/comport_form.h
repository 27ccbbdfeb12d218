#pragma once
// "COM Port Settings": the COM number of the ports selected in the COM Mapping view (one
// number, or consecutive free numbers), their grouping into one joined COM port with Read,
// Write and Signal Status roles per member, the advanced settings and the serial parameters.
// Nothing reaches the store before Apply.

#include <com_records.h>

#include <ui.h>

#include <array>
#include <vector>

class TDsList;

// The list of the COM Grouping page. The member boxes are child windows of the list: its own
// painting leaves them alone.
class TGroupingList : public TListView {
public:
    explicit TGroupingList(TComponent* owner) : TListView(owner) {}
    const char* ClassName() const override { return "TListView"; }

protected:
    void CreateParams(Params& p) override;
};

class Tm_comport_form : public TForm {
public:
    static constexpr int kMaxGroup = 32;

    Tm_comport_form(TComponent* owner, TDsList* list);
    ~Tm_comport_form() override;
    const char* ClassName() const override { return "Tm_comport_form"; }

    // The COM rows of the selected lines' enabled ports, in view order (all of them; the
    // selection proper holds the first 32), and the number of selected lines.
    void set_selection(const std::vector<int>& rows, int lines);
    // After OK: writes the dialog into the selected ports and normalises the groups.
    void apply_result();
    // After Cancel: the COM number table as it was when the dialog opened.
    void restore_com_table();

    // ---- the steps of the dialog
    void FormCreate();
    void FormShow();
    void show_port_settings();
    void set_pages_status();
    void m_chk_comnum_status();
    void m_chk_grouping_comnum();
    bool is_grouping_comnum();
    int m_chk_comnum_equal_max();
    int m_com_sel_size() const { return int(grouping_.size()); }
    void m_chk_status();
    void fill_grouping_list();
    void place_grouping_checkboxes();
    void m_okClick();
    int apply_port_settings(int row, int position);
    void set_grouping_status();
    bool check_grouping();

    // The chosen COM index, or -1.
    int chosen() const;
    const std::vector<int>& grouping_rows() const { return grouping_; }
    int grouping_size() const { return grouping_size_; }
    bool grouping_allowed() const { return grouping_allowed_; }
    bool ok_allowed() const { return ok_allowed_; }
    // The member boxes of grouping row i: Read, Write, Signal Status.
    TCheckBox* member_box(int i, int which) const { return boxes_[size_t(i)][size_t(which)]; }

    TLabel *m_port_label, *m_sel_port;
    TPageControl* m_pages;
    TTabSheet *m_basic_sheet, *m_adv_sheet, *m_ser_sheet, *m_group_sheet;
    TLabel* m_com_num_label;
    TComboBox* m_com_num;
    TCheckBox *m_com_auto, *m_com_group;
    TLabel *m_tx_label, *m_fifo_label, *m_timeout_label, *m_timeout_range;
    TComboBox *m_tx_mode, *m_fifo;
    TEdit* m_nettimeout;
    TCheckBox *m_fast_flush, *m_adv_auto;
    TLabel *m_baud_label, *m_parity_label, *m_databits_label, *m_stopbits_label, *m_flowctl_label;
    TComboBox *m_baud_box, *m_parity_box, *m_databits_box, *m_stopbits_box, *m_flowctl_box;
    TCheckBox* m_ser_auto;
    TLabel* m_joiner_label;
    TGroupingList* m_com_joiner_view;
    TButton *m_ok, *m_cancel;

private:
    ComPortRecord* port_of_row(int row) const;
    const _SVRCOMINFO* unit_of_row(int row) const;
    bool selected_row(int row) const;
    // A number that auto enumeration passes over: in use by something the stored mapping does
    // not account for, or by a port outside the selection.
    bool taken_for_auto(int index) const;
    // Whether a port other than the first selected one (or, with `outside`, outside the
    // selection) uses the COM index.
    bool used_by_other_port(int index, bool outside) const;
    void ungroup(ComPortRecord& p) const;
    void make_boxes();
    void box_clicked(int row, int which);

    TDsList* list_;
    bool nt_ = true;
    std::vector<int> rows_;       // every selected line's row
    std::vector<int> selection_;  // the first 32
    int first_row_ = -1;
    int sel_count_ = 0;
    std::vector<int> grouping_;
    int grouping_size_ = 0;
    std::array<int, 256> counts_{};
    bool grouping_allowed_ = true, ok_allowed_ = true;
    int top_row_ = 0;
    bool first_grouped_ = false;
    // Several lines, and question 119 answered Yes: the first port joins the group already
    // on the chosen number.
    bool join_first_ = false;
    int auto_base_ = -1;
    std::vector<std::array<TCheckBox*, 3>> boxes_;
    bool boxes_busy_ = false;
    uint8_t saved_table_[256] = {};
    int32_t saved_taken_ = 0;
};
