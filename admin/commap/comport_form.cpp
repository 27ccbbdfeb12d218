/*
 * Runs the COM Port Settings dialog, which edits the COM number, buffering, serial parameters and
 * grouping of the selected rows, writing straight into TDsList's edited unit records.
 * set_selection must come first: it stores the rows and snapshots the list's COM table so
 * restore_com_table can undo changes. Showing the form loads the first selected port into the
 * controls, and each change of COM number or of the auto and group boxes re-runs the status rules
 * and refills the grouping page. m_okClick only validates and keeps the dialog open on errors;
 * apply_result writes the settings into each selected port, and check_grouping then makes every
 * shared COM number a consistent group. On Windows 9x grouping is hidden and ports are ungrouped.
 */
#include "comport_form.h"

#include "com_apply.h"
#include "com_messages.h"

#include <ds_list.h>
#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// show_port_settings sets these captions again on every showing, so the boxes always carry these
// texts when the form opens.
const char fast_flush_text[] = "Fast flush (only flush local buffer)";
const char apply_all_text[] = "Apply all selected ports";
// The columns of the grouping list and where the boxes of the three role columns go.
const struct {
    const char* caption;
    int width;
} grouping_columns[] = {{"IP Address", 90}, {"Port", 35}, {"Read", 45}, {"Write", 45}, {"Signal Status", 80}};
// A box is as wide as the check box the system's button paints (a narrower one cuts its
// right edge off) and as high as its row. The menu check mark can be narrower than that
// box (11 against 13 pixels on some systems), so the system's picture of its check boxes,
// four across, counts as well.
constexpr WORD kCheckBoxesPicture = 32759;  // OBM_CHECKBOXES, which <windows.h> gives only with OEMRESOURCE
// Takes the larger of the menu check width and a quarter of the system check-box picture's width,
// and falls back to 13 when both come out zero or less.
int check_box_width()
{
    int width = GetSystemMetrics(SM_CXMENUCHECK);
    if (HBITMAP boxes = LoadBitmapA(nullptr, MAKEINTRESOURCEA(kCheckBoxesPicture))) {
        BITMAP b{};
        // For example, a picture 52 pixels wide gives 13, which wins over a menu check width of
        // 11.
        if (GetObjectA(boxes, sizeof b, &b)) width = std::max(width, int(b.bmWidth / 4));
        // The loaded bitmap is released whether or not GetObjectA succeeded.
        DeleteObject(boxes);
    }
    return width > 0 ? width : 13;
}
SIZE box_size(const RECT& cell)
{
    // Measured once, on the first call, plus one pixel; every later call reuses that value.
    static const int width = check_box_width() + 1;
    // The height is the cell's height but never less than 8 pixels.
    return {LONG(width), LONG(std::max<long>(8, cell.bottom - cell.top))};
}
// These index the second dimension of boxes_, and w + 2 is the list column whose cell holds the
// box.
enum { BOX_READ, BOX_WRITE, BOX_SIGNAL };

}  // namespace

// ---- the grouping list --------------------------------------------------------------------------

void TGroupingList::CreateParams(Params& p)
{
    TListView::CreateParams(p);
    // Clipping child windows keeps the list's own painting from covering the check boxes that are
    // parented to it.
    p.style |= WS_CLIPCHILDREN;
}

// ---- the form -----------------------------------------------------------------------------------

Tm_comport_form::Tm_comport_form(TComponent* owner, TDsList* list) : TForm(owner), list_(list)
{
    Name = "m_comport_form";
    SetCaption("COM Port Settings");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(430, 340);
    // When nt_ is false, fill_grouping_list hides the grouping controls, check_grouping does
    // nothing and apply_port_settings ungroups each port.
    nt_ = get_os_kind() != OS_WIN9X;

    // An empty caption leaves the control's caption untouched; the name and bounds are set before
    // the parent.
    auto place = [](TControl* c, const char* name, const char* caption, TWinControl* parent, int l, int t, int w,
                    int h) {
        c->Name = name;
        if (*caption) c->SetCaption(caption);
        c->SetBounds(l, t, w, h);
        c->SetParent(parent);
    };
    auto combo = [this, &place](const char* name, TWinControl* parent, int l, int t, int w) {
        TComboBox* b = new TComboBox(this);
        b->Style = csDropDownList;
        b->DropDownCount = 16;
        place(b, name, "", parent, l, t, w, 300);
        return b;
    };
    auto label = [this, &place](const char* name, const char* caption, TWinControl* parent, int l, int t, int w) {
        TLabel* x = new TLabel(this);
        place(x, name, caption, parent, l, t, w, 18);
        return x;
    };
    auto check = [this, &place](const char* name, const char* caption, TWinControl* parent, int l, int t, int w) {
        TCheckBox* x = new TCheckBox(this);
        place(x, name, caption, parent, l, t, w, 20);
        return x;
    };

    m_port_label = label("m_port_label", "Port Number: ", this, 12, 12, 90);
    m_sel_port = label("m_sel_port", "", this, 104, 12, 316);
    m_pages = new TPageControl(this);
    place(m_pages, "m_pages", "", this, 8, 36, 414, 256);
    auto sheet = [this](const char* name, const char* caption) {
        TTabSheet* s = new TTabSheet(this);
        s->Name = name;
        s->SetCaption(caption);
        s->SetPageControl(m_pages);
        return s;
    };
    m_basic_sheet = sheet("m_basic_sheet", "Basic Settings");
    m_adv_sheet = sheet("m_adv_sheet", "Advanced Settings");
    m_ser_sheet = sheet("m_ser_sheet", "Serial Parameters");
    m_group_sheet = sheet("m_group_sheet", "COM Grouping");

    m_com_num_label = label("m_com_num_label", "COM Number", m_basic_sheet, 16, 22, 110);
    m_com_num = combo("m_com_num", m_basic_sheet, 130, 18, 180);
    m_com_auto = check("m_com_auto", "Auto enumerating COM number for selected ports.", m_basic_sheet, 16, 60, 380);
    m_com_group = check("m_com_group", "Grouping selected port(s) together.", m_basic_sheet, 16, 88, 380);

    m_tx_label = label("m_tx_label", "Tx Mode", m_adv_sheet, 16, 22, 110);
    m_tx_mode = combo("m_tx_mode", m_adv_sheet, 130, 18, 150);
    m_fifo_label = label("m_fifo_label", "FIFO", m_adv_sheet, 16, 52, 110);
    m_fifo = combo("m_fifo", m_adv_sheet, 130, 48, 150);
    m_timeout_label = label("m_timeout_label", "Network Timeout", m_adv_sheet, 16, 82, 110);
    m_nettimeout = new TEdit(this);
    m_nettimeout->SetMaxLength(5);
    place(m_nettimeout, "m_nettimeout", "", m_adv_sheet, 130, 78, 70, 22);
    m_timeout_range = label("m_timeout_range", "(500-20000 ms)", m_adv_sheet, 208, 82, 120);
    m_fast_flush = check("m_fast_flush", fast_flush_text, m_adv_sheet, 16, 112, 380);
    m_adv_auto = check("m_adv_auto", apply_all_text, m_adv_sheet, 16, 190, 380);

    const char* serial_labels[][2] = {{"m_baud_label", "Baud Rate"},
                                      {"m_parity_label", "Parity"},
                                      {"m_databits_label", "Data Bits"},
                                      {"m_stopbits_label", "Stop Bits"},
                                      {"m_flowctl_label", "Flow Control"}};
    const char* serial_boxes[] = {"m_baud_box", "m_parity_box", "m_databits_box", "m_stopbits_box", "m_flowctl_box"};
    // The five label and combo pairs go down the page 30 pixels apart, with each label 4 pixels
    // lower than its combo.
    TLabel* sl[5];
    TComboBox* sb[5];
    for (int i = 0; i < 5; ++i) {
        sl[i] = label(serial_labels[i][0], serial_labels[i][1], m_ser_sheet, 16, 22 + 30 * i, 110);
        sb[i] = combo(serial_boxes[i], m_ser_sheet, 130, 18 + 30 * i, 150);
    }
    m_baud_label = sl[0], m_parity_label = sl[1], m_databits_label = sl[2], m_stopbits_label = sl[3],
    m_flowctl_label = sl[4];
    m_baud_box = sb[0], m_parity_box = sb[1], m_databits_box = sb[2], m_stopbits_box = sb[3], m_flowctl_box = sb[4];
    m_ser_auto = check("m_ser_auto", apply_all_text, m_ser_sheet, 16, 190, 380);

    m_joiner_label = label("m_joiner_label", "Serial ports:", m_group_sheet, 12, 8, 200);
    m_com_joiner_view = new TGroupingList(this);
    m_com_joiner_view->GridLines = true;
    place(m_com_joiner_view, "m_com_joiner_view", "", m_group_sheet, 12, 28, 382, 192);
    for (const auto& c : grouping_columns) {
        TListColumn* col = m_com_joiner_view->Columns()->Add();
        col->SetCaption(c.caption);
        col->SetWidth(c.width);
    }
    // The boxes follow their cells when the rows scroll or a column is resized.
    m_com_joiner_view->OnScroll = [this](TObject*) { place_grouping_checkboxes(); };
    m_com_joiner_view->OnColumnResize = [this](TObject*, TListColumn*) { place_grouping_checkboxes(); };

    m_ok = new TButton(this);
    m_ok->Default = true;
    m_ok->ModalResult = mrOk;
    place(m_ok, "m_ok", "OK", this, 132, 304, 75, 26);
    m_cancel = new TButton(this);
    m_cancel->Cancel = true;
    m_cancel->ModalResult = mrCancel;
    place(m_cancel, "m_cancel", "Cancel", this, 223, 304, 75, 26);

    // A new COM number starts the grouping boxes from row 0 again and re-runs every status rule.
    m_com_num->OnChange = [this](TObject*) {
        top_row_ = 0;
        m_chk_comnum_status();
    };
    m_com_auto->OnClick = [this](TObject*) {
        top_row_ = 0;
        m_chk_status();
        fill_grouping_list();
    };
    // The group box shares the auto box's handler, so either one recomputes the enabling and
    // refills the grouping list.
    m_com_group->OnClick = m_com_auto->OnClick;
    m_databits_box->OnChange = [this](TObject*) {
        // Stop bits follow the data bits: 1.5 only with 5 data bits, 2 only with 6 to 8.
        const int stop = m_stopbits_box->ItemIndex();
        // Stop-bit index 1 is 1.5 and index 2 is 2: switching from 8 to 5 data bits with index 2
        // moves it to 1, and the reverse moves 1 to 2.
        if (m_databits_box->ItemIndex() == 0 && stop == 2) m_stopbits_box->SetItemIndex(1);
        if (m_databits_box->ItemIndex() > 0 && stop == 1) m_stopbits_box->SetItemIndex(2);
    };
    m_ok->OnClick = [this](TObject*) { m_okClick(); };
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
    // The fixed combo lists are filled after localize_form has run over the form's controls.
    FormCreate();
}

Tm_comport_form::~Tm_comport_form() = default;

void Tm_comport_form::FormCreate()
{
    // Assigning a freshly built list replaces whatever items the combo already had.
    auto fill = [](TComboBox* b, std::initializer_list<std::string> texts) {
        TStringList l;
        for (const std::string& t : texts) l.Add(t);
        b->Items()->Assign(l);
    };
    // Item order matters: apply_port_settings stores 1 only for item index 1 of the Tx Mode and
    // FIFO boxes, and 0 otherwise.
    fill(m_tx_mode, {get_tag_text(60), get_tag_text(61)});
    fill(m_fifo, {get_tag_text(62), get_tag_text(63)});
    fill(m_parity_box, {parity_names[0], parity_names[1], parity_names[2], parity_names[3], parity_names[4]});
    fill(m_databits_box, {"5", "6", "7", "8"});
    fill(m_stopbits_box, {stop_bit_names[0], stop_bit_names[1], stop_bit_names[2]});
    fill(m_flowctl_box, {flow_control_names[0], flow_control_names[1], flow_control_names[2]});
    m_pages->SetActivePageIndex(0);
}

void Tm_comport_form::FormShow()
{
    TStringList rates;
    // The baud list is rebuilt on each showing; a port's baud field is the position in
    // com_baud_rates, not the rate itself.
    for (uint32_t r : com_baud_rates) rates.Add(std::to_string(r));
    m_baud_box->Items()->Assign(rates);
    show_port_settings();
}

// ---- rows ----------------------------------------------------------------------------------------

const _SVRCOMINFO* Tm_comport_form::unit_of_row(int row) const
{
    // Maps a view row through com_rows to an index into com_edited, and gives null for any row or
    // unit index out of range, including the -1 first_row_ of an empty selection.
    if (row < 0 || size_t(row) >= list_->com_rows.size()) return nullptr;
    const int u = list_->com_rows[size_t(row)]->unit;
    return u >= 0 && size_t(u) < list_->com_edited.size() ? list_->com_edited[size_t(u)].get() : nullptr;
}

ComPortRecord* Tm_comport_form::port_of_row(int row) const
{
    const _SVRCOMINFO* u = unit_of_row(row);
    // The pointer is writable and points into the edited unit, so the form's changes go straight
    // into com_edited.
    return u ? const_cast<ComPortRecord*>(&u->ports[list_->com_rows[size_t(row)]->port]) : nullptr;
}

// Searches every selected row (rows_), not only the first kMaxGroup kept in selection_.
bool Tm_comport_form::selected_row(int row) const { return std::find(rows_.begin(), rows_.end(), row) != rows_.end(); }

int Tm_comport_form::chosen() const
{
    const int i = m_com_num->ItemIndex();
    // The combo's item index is the zero-based COM index; -1 means nothing is chosen or the index
    // lies past max_com_number().
    return i >= 0 && i < int(max_com_number()) ? i : -1;
}

// The first selected row is always skipped; with outside true, every other selected row is skipped
// too, so only ports outside the selection count.
bool Tm_comport_form::used_by_other_port(int index, bool outside) const
{
    for (const _SVRPORTLIST* r : list_->com_rows) {
        if (r->row == first_row_ || (outside && selected_row(r->row))) continue;
        const ComPortRecord* p = port_of_row(r->row);
        if (p && p->com_index == index) return true;
    }
    return false;
}

bool Tm_comport_form::taken_for_auto(int index) const
{
    // A number is passed over by auto-enumeration when it is foreign or held by a port outside the
    // selection.
    return list_->IsComForeign(uint16_t(index)) || used_by_other_port(index, true);
}

void Tm_comport_form::ungroup(ComPortRecord& p) const
{
    p.JoinerMode = 0;
    p.JoinerPortMinorNumber = 0;
    p.joiner_flags = JOIN_DEFAULT;
}

void Tm_comport_form::set_selection(const std::vector<int>& rows, int lines)
{
    rows_ = rows;
    // rows_ keeps every selected row while selection_ keeps at most kMaxGroup of them; sel_count_
    // comes from lines, not from rows.size().
    selection_.assign(rows.begin(), rows.begin() + std::min<size_t>(rows.size(), kMaxGroup));
    first_row_ = rows.empty() ? -1 : rows.front();
    sel_count_ = lines;
    // Snapshots the list's COM table and taken set as they are before editing, so
    // restore_com_table can put them back.
    std::memcpy(saved_table_, list_->com_table, sizeof saved_table_);
    saved_taken_ = list_->com_taken;
    // set_pages_status reads first_row_ and rows_, so it must run after they are set.
    set_pages_status();
}

void Tm_comport_form::restore_com_table()
{
    std::memcpy(list_->com_table, saved_table_, sizeof saved_table_);
    list_->com_taken = saved_taken_;
}

// ---- showing -------------------------------------------------------------------------------------

void Tm_comport_form::show_port_settings()
{
    // Nothing is loaded when the first selected row does not resolve to a port.
    const ComPortRecord* first = port_of_row(first_row_);
    if (!first) return;
    TStringList numbers;
    const std::string com = get_tag_text(51);
    // One item per possible COM number, so item i stands for com_index i; with first->com_index 4,
    // the fifth item carries the current-number tag.
    for (int i = 0; i < int(max_com_number()); ++i) {
        std::string t = com + std::to_string(i + 1);
        if (i == first->com_index) t += " (" + get_tag_text(53) + ")";
        if (list_->IsComInUse(uint16_t(i)))
            t += " (" + get_tag_text(nt_ && list_->IsComGrouped(uint16_t(i)) ? 94 : 52) + ")";
        else if (list_->IsComAssigned(uint16_t(i)))
            t += " (" + get_tag_text(54) + ")";
        numbers.Add(t);
    }
    m_com_num->Items()->Assign(numbers);
    // A stored index beyond max_com_number() leaves the combo with no selection, which makes
    // chosen() return -1.
    m_com_num->SetItemIndex(first->com_index < max_com_number() ? first->com_index : -1);
    m_tx_mode->SetItemIndex(first->TransmissionMode ? 1 : 0);
    m_fifo->SetItemIndex(first->FIFO ? 1 : 0);
    // Out-of-range stored values fall back to defaults: 9600 baud, parity 0, data-bits item 3 (the
    // "8" entry), stop bits 0 and flow control 0.
    m_baud_box->SetItemIndex(first->baud >= 0 && first->baud < COM_BAUD_COUNT ? first->baud : COM_BAUD_9600);
    m_parity_box->SetItemIndex(first->parity >= 0 && first->parity < 5 ? first->parity : 0);
    m_databits_box->SetItemIndex(first->data_bits >= 0 && first->data_bits < 4 ? first->data_bits : 3);
    int stop = first->stop_bits >= 0 && first->stop_bits < 3 ? first->stop_bits : 0;
    // The stop-bit rule from the data-bits handler is also applied to loaded values, since setting
    // ItemIndex here does not run that handler.
    if (m_databits_box->ItemIndex() == 0 && stop == 2) stop = 1;
    if (m_databits_box->ItemIndex() > 0 && stop == 1) stop = 2;
    m_stopbits_box->SetItemIndex(stop);
    m_flowctl_box->SetItemIndex(first->flow >= 0 && first->flow < 3 ? first->flow : 0);
    m_nettimeout->SetText(std::to_string(first->NetTimeOut));
    m_fast_flush->SetCaption(fast_flush_text);
    m_adv_auto->SetCaption(apply_all_text);
    m_ser_auto->SetCaption(apply_all_text);
    m_fast_flush->SetChecked(first->FastFlush == 1);
    // format_port_selection gets the number of selected lines and the zero-based port index of the
    // first row.
    m_sel_port->SetCaption(format_port_selection(sel_count_, list_->com_rows[size_t(first_row_)]->port));
    top_row_ = 0;
    first_grouped_ = first->JoinerMode == 1;
    // This must come last because it reads the COM number just selected and refills the grouping
    // page from it.
    m_chk_comnum_status();
}

void Tm_comport_form::set_pages_status()
{
    // With fewer than two lines the apply-to-all boxes are disabled; otherwise auto-enumeration
    // starts off and both apply-all boxes start on.
    if (sel_count_ < 2) {
        for (TCheckBox* b : {m_com_auto, m_adv_auto, m_ser_auto}) b->SetEnabled(false);
    } else {
        m_com_auto->SetChecked(false);
        m_adv_auto->SetChecked(true);
        m_ser_auto->SetChecked(true);
    }
    const ComPortRecord* first = port_of_row(first_row_);
    if (!first) return;
    // A single port is locked when it is grouped without the signal flag. With several rows and a
    // grouped first port, the form stays unlocked only if all of them share its number and one is
    // a grouped signal port. With an ungrouped first port, any other grouped row locks it.
    bool locked = false;
    if (sel_count_ == 1) {
        locked = first->JoinerMode == 1 && !(first->joiner_flags & JOIN_SIGNAL);
    } else if (first->JoinerMode == 1) {
        bool same = true, signal = false;
        for (int row : rows_) {
            const ComPortRecord* p = port_of_row(row);
            if (!p) continue;
            same = same && p->com_index == first->com_index;
            signal = signal || (p->JoinerMode == 1 && (p->joiner_flags & JOIN_SIGNAL));
        }
        locked = !(same && signal);
    } else {
        for (int row : rows_) {
            const ComPortRecord* p = port_of_row(row);
            if (p && row != first_row_ && p->JoinerMode == 1) locked = true;
        }
    }
    if (!locked) return;
    // A group's settings are edited through its signal-status port.
    for (TControl* c : {static_cast<TControl*>(m_tx_mode), static_cast<TControl*>(m_fifo),
                        static_cast<TControl*>(m_nettimeout), static_cast<TControl*>(m_fast_flush),
                        static_cast<TControl*>(m_adv_auto), static_cast<TControl*>(m_baud_box),
                        static_cast<TControl*>(m_parity_box), static_cast<TControl*>(m_databits_box),
                        static_cast<TControl*>(m_stopbits_box), static_cast<TControl*>(m_flowctl_box),
                        static_cast<TControl*>(m_ser_auto)})
        c->SetEnabled(false);
    // With several lines the apply-all boxes are cleared, so apply_port_settings writes these
    // settings only to the first port.
    if (sel_count_ > 1) {
        m_adv_auto->SetChecked(false);
        m_ser_auto->SetChecked(false);
    }
}

// ---- status rules ------------------------------------------------------------------------------

void Tm_comport_form::m_chk_comnum_status()
{
    // Both flags start true and are narrowed here: ok_allowed_ is checked by apply_result, and
    // grouping_allowed_ by m_chk_status.
    grouping_allowed_ = true;
    ok_allowed_ = true;
    m_chk_grouping_comnum();
    if (sel_count_ == 1) {
        m_chk_comnum_equal_max();
        // If kMaxGroup unselected ports already use the chosen number, this one makes
        // grouping_size_ kMaxGroup + 1 and OK is refused; otherwise a single port cannot use the
        // group box.
        if (is_grouping_comnum() && grouping_size_ > kMaxGroup)
            ok_allowed_ = false;
        else
            grouping_allowed_ = false;
    } else if (sel_count_ <= kMaxGroup) {
        m_chk_comnum_equal_max();
        if (is_grouping_comnum() && grouping_size_ > kMaxGroup)
            ok_allowed_ = false;
        else
            m_com_group->SetEnabled(true);
    } else {
        // Selections larger than kMaxGroup can neither auto-enumerate nor group.
        m_com_auto->SetEnabled(false);
        m_com_group->SetEnabled(false);
        grouping_allowed_ = false;
    }
    m_chk_status();
    fill_grouping_list();
}

void Tm_comport_form::m_chk_grouping_comnum()
{
    // Counts the ports on each COM number, leaving out the first row, and then adds every selected
    // line to the chosen number. For example, two ports on index 2 plus one selected line choosing
    // index 2 gives 3, and index 2 is marked grouped.
    counts_.fill(0);
    for (const _SVRPORTLIST* r : list_->com_rows) {
        if (r->row == first_row_) continue;
        const ComPortRecord* p = port_of_row(r->row);
        if (p) ++counts_[p->com_index];
    }
    if (chosen() >= 0) counts_[size_t(chosen())] += sel_count_;
    for (int i = 0; i < int(max_com_number()); ++i) {
        if (counts_[size_t(i)] >= 2)
            list_->MarkComGrouped(uint16_t(i));
        else
            list_->UnmarkComGrouped(uint16_t(i));
    }
}

// Reads the mark that m_chk_grouping_comnum has just set, so it is only meaningful after that
// call.
bool Tm_comport_form::is_grouping_comnum() { return chosen() >= 0 && list_->IsComGrouped(uint16_t(chosen())); }

int Tm_comport_form::m_chk_comnum_equal_max()
{
    // grouping_ starts from the capped selection and gains unselected rows already on the chosen
    // number until it holds kMaxGroup rows, while count keeps counting every such row. Sorting
    // puts the members in view-row order, which later becomes their minor numbers.
    grouping_ = selection_;
    int count = int(selection_.size());
    if (chosen() >= 0) {
        for (const _SVRPORTLIST* r : list_->com_rows) {
            if (r->row == first_row_) continue;
            const ComPortRecord* p = port_of_row(r->row);
            if (!p || p->com_index != chosen()) continue;
            if (std::find(selection_.begin(), selection_.end(), r->row) != selection_.end()) continue;
            ++count;
            if (grouping_.size() < size_t(kMaxGroup)) grouping_.push_back(r->row);
        }
    }
    std::sort(grouping_.begin(), grouping_.end());
    grouping_size_ = count;
    return count;
}

void Tm_comport_form::m_chk_status()
{
    // Auto-enumeration and grouping exclude each other: checking one disables the other, and auto
    // needs 2 to kMaxGroup lines.
    const bool several = sel_count_ >= 2 && sel_count_ <= kMaxGroup;
    if (m_com_auto->Checked()) {
        m_com_group->SetEnabled(false);
    } else if (m_com_group->Checked()) {
        m_com_auto->SetEnabled(false);
        m_com_group->SetEnabled(grouping_allowed_ && sel_count_ <= kMaxGroup);
    } else {
        m_com_auto->SetEnabled(several);
        m_com_group->SetEnabled(grouping_allowed_);
    }
}

// ---- the COM Grouping page ---------------------------------------------------------------------

void Tm_comport_form::make_boxes()
{
    // The pool of kMaxGroup rows of three boxes is made once and reused by every refill and by
    // set_grouping_status.
    if (!boxes_.empty()) return;
    boxes_.resize(kMaxGroup);
    for (int i = 0; i < kMaxGroup; ++i)
        for (int w = 0; w < 3; ++w) {
            TCheckBox* b = new TCheckBox(this);
            b->Name = "m_member_" + std::to_string(i) + "_" + std::to_string(w);
            b->SetVisible(false);
            b->SetBounds(0, 0, 13, 13);
            // The box's own background beside the painted box is the cell's.
            b->SetColor(m_com_joiner_view->Color());
            b->SetParent(m_com_joiner_view);
            // Each box's handler captures its own list row and role column.
            b->OnClick = [this, i, w](TObject*) { box_clicked(i, w); };
            boxes_[size_t(i)][size_t(w)] = b;
        }
}

void Tm_comport_form::box_clicked(int row, int which)
{
    // Only a box in the signal column that has just become checked is handled; boxes_busy_ stops
    // the handler from acting while the code itself is setting boxes.
    if (boxes_busy_ || which != BOX_SIGNAL || !boxes_[size_t(row)][BOX_SIGNAL]->Checked()) return;
    // One signal-status port per group.
    boxes_busy_ = true;
    for (size_t i = 0; i < boxes_.size(); ++i)
        if (int(i) != row) boxes_[i][BOX_SIGNAL]->SetChecked(false);
    boxes_busy_ = false;
}

void Tm_comport_form::fill_grouping_list()
{
    make_boxes();
    boxes_busy_ = true;
    for (auto& row : boxes_)
        for (TCheckBox* b : row) b->SetVisible(false);
    boxes_busy_ = false;
    TListItems* items = m_com_joiner_view->Items();
    // The list is emptied before the Windows 9x return, so the hidden page never keeps old rows.
    items->BeginUpdate();
    items->Clear();
    items->EndUpdate();
    if (!nt_) {
        m_com_group->SetVisible(false);
        m_joiner_label->SetVisible(false);
        m_com_joiner_view->SetVisible(false);
        m_group_sheet->SetTabVisible(false);
        return;
    }
    // A single port gets no rows unless other ports already share its chosen number.
    if (sel_count_ <= 1 && grouping_.size() <= 1) return;
    items->BeginUpdate();
    bool any_signal = false;
    boxes_busy_ = true;
    for (size_t m = 0; m < grouping_.size(); ++m) {
        const _SVRCOMINFO* u = unit_of_row(grouping_[m]);
        const ComPortRecord* p = port_of_row(grouping_[m]);
        if (!u || !p) continue;
        TListItem* item = items->Add();
        item->SetCaption(format_ip(u->identity.contact_ip, true));
        item->SubItems()->Add(std::to_string(list_->com_rows[size_t(grouping_[m])]->port + 1));
        // The three empty sub-items give the role cells that the boxes are drawn over.
        for (int c = 0; c < 3; ++c) item->SubItems()->Add("");
        boxes_[m][BOX_READ]->SetChecked((p->joiner_flags & JOIN_READ) != 0);
        boxes_[m][BOX_WRITE]->SetChecked((p->joiner_flags & JOIN_WRITE) != 0);
        boxes_[m][BOX_SIGNAL]->SetChecked((p->joiner_flags & JOIN_SIGNAL) != 0);
        any_signal = any_signal || (p->joiner_flags & JOIN_SIGNAL);
    }
    // When no member carries the signal flag, the first listed member is checked, so the page
    // always offers one signal port.
    if (!any_signal && !grouping_.empty()) boxes_[0][BOX_SIGNAL]->SetChecked(true);
    boxes_busy_ = false;
    items->EndUpdate();
    place_grouping_checkboxes();
}

void Tm_comport_form::place_grouping_checkboxes()
{
    if (boxes_.empty()) return;
    TListItems* items = m_com_joiner_view->Items();
    const int rows = items->Count();
    // Rows above the larger of top_row_ and the list's scrolled top index get no boxes.
    const int top = std::max(top_row_, m_com_joiner_view->TopIndex());
    const bool enabled = m_com_group->Checked() && m_com_group->Enabled();
    RECT client{};
    // Without a window handle, client stays all zero, so only rows whose cells end at or above the
    // list's top would count as shown.
    if (m_com_joiner_view->HandleAllocated()) GetClientRect(m_com_joiner_view->Handle(), &client);
    for (int m = 0; m < int(boxes_.size()); ++m) {
        // Rows above the top row and rows below the list's bottom edge have no boxes shown.
        const bool shown = m < rows && m >= top && items->Item(m)->SubItemRect(2).bottom <= client.bottom;
        for (int w = 0; w < 3; ++w) {
            TCheckBox* b = boxes_[size_t(m)][size_t(w)];
            // A row that is not shown gets an empty rectangle, which the width test below hides.
            const RECT c = shown ? items->Item(m)->SubItemRect(2 + w) : RECT{};
            if (c.right <= c.left) {
                b->SetVisible(false);
                continue;
            }
            const SIZE size = box_size(c);
            // The box is centred across the cell: for a cell from 100 to 145 and a box 14 wide,
            // its left edge is (245 - 14) / 2 = 115.
            b->SetBounds(int(c.left + c.right - size.cx) / 2, int(c.top), int(size.cx), int(size.cy));
            b->SetEnabled(enabled);
            b->SetVisible(true);
        }
    }
}

// ---- OK ------------------------------------------------------------------------------------------

void Tm_comport_form::m_okClick()
{
    // Every failed check calls stay(), which resets the modal result set by the OK button so the
    // dialog stays open; nothing is written here.
    const int com = chosen();
    auto stay = [this] { SetModalResult(mrNone); };
    if (com >= 0 && list_->IsComForeign(uint16_t(com))) {
        stay();
        // The message shows the one-based COM number.
        show_com_error(242, com + 1);
        return;
    }
    const bool several = sel_count_ > 1;
    const bool grouping = several && m_com_group->Checked();
    join_first_ = false;
    if (nt_ && com >= 0) {
        // For grouping or a single port, every port but the first counts as sharing; for several
        // ports without grouping, only ports outside the selection count.
        const bool shared = grouping || !several ? used_by_other_port(com, false) : used_by_other_port(com, true);
        // COM256 has no byte in the store that names a group (its byte 0 means "none").
        if (com == 255 && (grouping || shared)) {
            stay();
            show_com_error(229);
            return;
        }
        if (shared) {
            if (MessageDlg(get_error_text(119), mtWarning, mbYesNo) != mrYes) {
                stay();
                return;
            }
            // After confirming, only the first of several ungrouped ports joins the ports already
            // on the chosen number.
            join_first_ = several && !grouping;
        }
    }
    const std::string t = m_nettimeout->Text();
    char* end = nullptr;
    // Empty text becomes -1 and fails the range test; leftover characters such as "800ms" fail the
    // end check, and "20001" fails the range.
    const long timeout = t.empty() ? -1 : std::strtol(t.c_str(), &end, 10);
    if (timeout < 500 || timeout > 20000 || (end && *end)) {
        stay();
        m_pages->SetActivePage(m_adv_sheet);
        show_com_error(229);
        if (m_nettimeout->HandleAllocated()) m_nettimeout->SetFocus();
        return;
    }
    // Auto-enumeration needs a number for each port from the first row's port to the unit's last
    // port. With 8 ports, port index 2 and max_com_number() returning 256, choosing index 250
    // gives 250 + 6 = 256 and is refused.
    if (m_com_auto->Checked() && com >= 0) {
        const _SVRCOMINFO* u = unit_of_row(first_row_);
        const int ports = u ? u->port_count - list_->com_rows[size_t(first_row_)]->port : 0;
        if (com + ports >= int(max_com_number())) {
            stay();
            show_com_error(205);
            return;
        }
    }
}

// ---- applying ------------------------------------------------------------------------------------

void Tm_comport_form::apply_result()
{
    // When the chosen number would make a group too large, no port is touched.
    if (!ok_allowed_) {
        show_com_error(253);
        return;
    }
    // Grouping ports that were already applied and stored needs confirmation; answering No leaves
    // every port unchanged.
    if (m_com_group->Checked() && sel_count_ > 1) {
        bool applied_before = false;
        for (int row : rows_) {
            const ComPortRecord* p = port_of_row(row);
            applied_before = applied_before || (p && p->PortFlag && p->stored);
        }
        if (applied_before && MessageDlg(get_error_text(118), mtWarning, mbYesNo) != mrYes) return;
    }
    // auto_base_ starts at the chosen number and moves up as apply_port_settings skips taken
    // numbers; each port's number is the base plus its position.
    auto_base_ = chosen();
    int conflicts = 0;
    // conflicts counts the ports that had to skip numbers, plus one when check_grouping finds a
    // group too large.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (apply_port_settings(rows_[i], int(i)) != 0) ++conflicts;
    if (!check_grouping()) ++conflicts;
    if (conflicts) show_com_error(245, mtWarning);
}

int Tm_comport_form::apply_port_settings(int row, int i)
{
    ComPortRecord* port = port_of_row(row);
    if (!port) return 0;
    if (!nt_) {
        ungroup(*port);
    } else {
        // grouping_ is recomputed for each port because earlier ports' new com_index values change
        // who shares the chosen number.
        m_chk_comnum_equal_max();
        if (m_com_group->Checked() && i < kMaxGroup) {
            if (grouping_.size() > 1)
                set_grouping_status();
            else
                ungroup(*port);
        } else if (grouping_.size() > 1 && sel_count_ == 1) {
            set_grouping_status();
        } else if (join_first_ && i == 0) {
            // Only the first port joins the ports already on the chosen number; the group's
            // member numbers and roles are settled by check_grouping.
            port->JoinerMode = 1;
            port->joiner_flags &= ~JOIN_SIGNAL;
        } else {
            // Unlike ungroup, this keeps the port's joiner_flags.
            port->JoinerMode = 0;
            port->JoinerPortMinorNumber = 0;
        }
    }
    int skips = 0;
    const int com = chosen();
    // Without auto-enumeration only the first port receives the chosen number.
    if (com >= 0 && (i == 0 || m_com_auto->Checked())) {
        if (!m_com_auto->Checked()) {
            port->com_index = uint16_t(com);
        } else {
            const int top = int(max_com_number()) - 1;
            int base = auto_base_ < 0 ? com : auto_base_;
            int number = base + i;
            // Numbers held outside the selection are passed over, so that no port lands
            // silently in another port's group (the first keeps a number it was told to join).
            while (number < top && !(join_first_ && i == 0) && taken_for_auto(number)) {
                // For example, base 4 and i 1 with index 5 taken gives base 5, number 6 and one
                // skip; later ports keep the advanced base.
                ++base;
                ++skips;
                number = base + i;
            }
            // The highest index is never handed out: on reaching it the error is shown and the
            // port keeps its old number.
            if (number >= top) {
                show_com_error(205);
            } else {
                auto_base_ = base;
                port->com_index = uint16_t(number);
            }
        }
    }
    // The first port always gets these settings; the others get them only when apply-all is
    // checked.
    if (i == 0 || m_adv_auto->Checked()) {
        port->TransmissionMode = uint8_t(m_tx_mode->ItemIndex() == 1 ? 1 : 0);
        port->FIFO = uint8_t(m_fifo->ItemIndex() == 1 ? 1 : 0);
        // The text has already been range-checked by m_okClick.
        port->NetTimeOut = uint16_t(std::atoi(m_nettimeout->Text().c_str()));
    }
    if (i == 0 || m_ser_auto->Checked()) {
        // max(0, ...) turns an unselected combo's -1 into 0.
        port->baud = std::max(0, m_baud_box->ItemIndex());
        port->parity = std::max(0, m_parity_box->ItemIndex());
        port->data_bits = std::max(0, m_databits_box->ItemIndex());
        int stop = std::max(0, m_stopbits_box->ItemIndex());
        if (port->data_bits == 0 && stop == 2) stop = 1;
        if (port->data_bits > 0 && stop == 1) stop = 2;
        port->stop_bits = stop;
        port->flow = std::max(0, m_flowctl_box->ItemIndex());
    }
    // Fast flush is written to every port, whether or not apply-all is checked.
    port->FastFlush = m_fast_flush->Checked() ? 1 : 0;
    return skips;
}

void Tm_comport_form::set_grouping_status()
{
    // Every member of grouping_ gets the chosen number, is grouped, takes its position in the
    // sorted rows as its minor number, and takes its roles from box row m.
    const int com = chosen();
    make_boxes();
    for (size_t m = 0; m < grouping_.size(); ++m) {
        ComPortRecord* p = port_of_row(grouping_[m]);
        if (!p) continue;
        if (com >= 0) p->com_index = uint16_t(com);
        p->JoinerMode = 1;
        p->JoinerPortMinorNumber = int32_t(m);
        p->joiner_flags = (boxes_[m][BOX_READ]->Checked() ? JOIN_READ : 0) |
                          (boxes_[m][BOX_WRITE]->Checked() ? JOIN_WRITE : 0) |
                          (boxes_[m][BOX_SIGNAL]->Checked() ? JOIN_SIGNAL : 0);
    }
}

bool Tm_comport_form::check_grouping()
{
    if (!nt_) return true;
    // Buckets every port in the list by com_index, then marks each of the 256 numbers grouped or
    // not; if any bucket holds more than kMaxGroup ports, it returns false before changing a port.
    std::array<std::vector<ComPortRecord*>, 256> on{};
    for (const _SVRPORTLIST* r : list_->com_rows)
        if (ComPortRecord* p = port_of_row(r->row)) on[p->com_index].push_back(p);
    bool oversized = false;
    for (int i = 0; i < 256; ++i) {
        if (on[size_t(i)].size() >= 2)
            list_->MarkComGrouped(uint16_t(i));
        else
            list_->UnmarkComGrouped(uint16_t(i));
        oversized = oversized || on[size_t(i)].size() > size_t(kMaxGroup);
    }
    if (oversized) return false;
    for (auto& ports : on) {
        // A number held by one port alone leaves that port's group when the port is enabled.
        if (ports.size() < 2) {
            for (ComPortRecord* p : ports)
                if (p->PortFlag) ungroup(*p);
            continue;
        }
        ComPortRecord* signal = nullptr;
        int signals = 0;
        for (ComPortRecord* p : ports) {
            p->JoinerMode = 1;
            if (p->PortFlag && (p->joiner_flags & JOIN_SIGNAL)) {
                ++signals;
                signal = p;
            }
        }
        // When there is not exactly one enabled signal port, the first enabled member becomes the
        // signal port and all others lose the flag.
        if (signals != 1) {
            signal = nullptr;
            for (ComPortRecord* p : ports) {
                if (!p->PortFlag) continue;
                if (!signal) {
                    signal = p;
                    p->joiner_flags |= JOIN_SIGNAL;
                } else {
                    p->joiner_flags &= ~JOIN_SIGNAL;
                }
            }
        }
        // A group with no enabled member keeps its flags and settings as they are.
        if (!signal) continue;
        // Enabled members copy the signal port's serial and buffering settings, so the whole group
        // runs with one configuration.
        for (ComPortRecord* p : ports) {
            if (!p->PortFlag || p == signal) continue;
            p->FIFO = signal->FIFO;
            p->TransmissionMode = signal->TransmissionMode;
            p->baud = signal->baud;
            p->parity = signal->parity;
            p->data_bits = signal->data_bits;
            p->stop_bits = signal->stop_bits;
            p->flow = signal->flow;
            p->FastFlush = signal->FastFlush;
            p->NetTimeOut = signal->NetTimeOut;
        }
    }
    number_group_members(*list_);
    return true;
}
