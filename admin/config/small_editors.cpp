/*
 * Builds the small modal editors used by the Configuration and Operating Mode dialogs. Each editor
 * checks its own inputs and sets its modal result. Only the mail login editor writes into a
 * record; the others leave their edits or grid for the caller to read. The mail login and PPP user
 * editors are owned by the application and found again by name. Assign IP fills one grid row per
 * unit selected in a list view. winsock2.h comes first so it precedes any inclusion of windows.h.
 */
#include <winsock2.h>

#include "small_editors.h"

#include "cfg_logic.h"
#include "field_checks.h"
#include "form_build.h"

#include <configure.h>
#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <algorithm>
#include <cstring>

// Two texts so that one of them can always differ from the stored password; see
// Tm_mailpass_form::FormShow.
const char* const mail_password_placeholders[2] = {"not changed 1", "not changed 2"};

// ---- "Password" -----------------------------------------------------------------------------

Tm_pass_form::Tm_pass_form(TComponent* owner) : TForm(owner)
{
    Name = "m_pass_form";
    SetCaption("Password");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(260, 110);
    m_grp = place<TGroupBox>(this, this, "m_grp", 8, 8, 244, 56, "Enter Password");
    m_pass = place_edit(this, m_grp, "m_pass", 14, 22, 216, 15, '*');
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 46, 74);
    OnShow = [this](TObject*) { FormShow(); };
    localize_form(this);
}

void Tm_pass_form::FormShow()
{
    // Cleared on every show, so a reused form never offers the previous entry.
    m_pass->SetText("");
    m_grp->SetFocus();
    m_pass->SetFocus();
}

// ---- "Mail Server Authentication Setup" ---------------------------------------------------------

Tm_mailpass_form::Tm_mailpass_form(TComponent* owner) : TForm(owner)
{
    Name = "m_mailpass_form";
    SetCaption("Mail Server Authentication Setup");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(300, 110);
    place<TLabel>(this, this, "m_user_label", 14, 15, 90, 16, "User Name");
    place<TLabel>(this, this, "m_pass_label", 14, 43, 90, 16, "Password");
    m_user = place_edit(this, this, "m_user", 110, 12, 176, 15);
    m_pass = place_edit(this, this, "m_pass", 110, 40, 176, 15, '*');
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 66, 76);
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    OnShow = [this](TObject*) { FormShow(); };
}

void Tm_mailpass_form::FormShow()
{
    // Reset on each show, so the flag reports only this opening's OK.
    password_typed = false;
    if (!edit_record) return;
    const DsConfigAreas& c = edit_record->cfg;
    m_user->SetText(field_text(c.mail_user));
    const std::string stored = field_text(c.mail_password);
    // Example: stored "not changed 1" with index 0 moves the index to 1, so the edit shows "not
    // changed 2". OK with that text untouched keeps the stored value. The index then stays 1 for
    // this form, and `& 1` keeps any value within the array.
    if (stored == mail_password_placeholders[placeholder_index & 1]) placeholder_index = 1;
    m_pass->SetText(mail_password_placeholders[placeholder_index & 1]);
}

void Tm_mailpass_form::m_okbtnClick()
{
    if (!edit_record) return;
    DsConfigAreas& c = edit_record->cfg;
    store_text(c.mail_user, m_user->Text(), 15);
    const std::string typed = m_pass->Text();
    // Only text that differs from the shown placeholder replaces the stored password, cut to 15
    // characters.
    if (typed != mail_password_placeholders[placeholder_index & 1]) {
        store_text(c.mail_password, typed, 15);
        password_typed = true;
    }
    SetModalResult(mrOk);
}

// ---- "Acessible IP Settings" ---------------------------------------------------------------

Tm_ipfilterform::Tm_ipfilterform(TComponent* owner) : TForm(owner)
{
    Name = "m_ipfilterform";
    SetCaption("Acessible IP Settings");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(290, 130);
    m_rule = place<TLabel>(this, this, "m_rule", 14, 10, 260, 16, "Rule");
    place<TLabel>(this, this, "m_ip_label", 14, 37, 90, 16, "IP Address");
    place<TLabel>(this, this, "m_netmask_label", 14, 65, 90, 16, "Netmask");
    m_ip = place_edit(this, this, "m_ip", 110, 34, 160, 15);
    m_netmask = place_edit(this, this, "m_netmask", 110, 62, 160, 15);
    place_ok_cancel(this, BitBtn1, m_cancelbtn, "BitBtn1", "m_cancelbtn", 60, 96);
    BitBtn1->OnClick = [this](TObject*) { BitBtn1Click(); };
    localize_form(this);
}

void Tm_ipfilterform::BitBtn1Click()
{
    // Cleared first, so a refused click returns with the dialog still open.
    SetModalResult(mrNone);
    uint32_t v = 0;
    // The parsed values are not kept; the caller reads the edits. An empty netmask passes this
    // check.
    if (!read_host_address(m_ip->Text(), v)) {
        refuse(204);
        return;
    }
    if (!read_netmask(m_netmask->Text(), 0, v)) {
        refuse(234);
        return;
    }
    SetModalResult(mrOk);
}

// ---- "PPP User Table" ----------------------------------------------------------------------

Tm_authtbl_form::Tm_authtbl_form(TComponent* owner) : TForm(owner)
{
    Name = "m_authtbl_form";
    SetCaption("PPP User Table");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(290, 124);
    m_authtbl_gb = place<TGroupBox>(this, this, "m_authtbl_gb", 8, 8, 274, 76, "User Table");
    place<TLabel>(this, m_authtbl_gb, "m_name_label", 12, 23, 90, 16, "User Name");
    place<TLabel>(this, m_authtbl_gb, "m_pass_label", 12, 49, 90, 16, "Password");
    m_authtbl_name = place_edit(this, m_authtbl_gb, "m_authtbl_name", 104, 20, 158, 15);
    m_authtbl_pass = place_edit(this, m_authtbl_gb, "m_authtbl_pass", 104, 46, 158, 15, '*');
    place_ok_cancel(this, m_okbtn, m_cancelbtn, "m_okbtn", "m_cancelbtn", 60, 92);
}

Tm_mailpass_form* mail_login_form()
{
    // Found by the name the constructor sets. A new form is owned by Application, so it outlives
    // the dialog that asked for it and is found on the next call.
    if (auto* f = FindOwned<Tm_mailpass_form>(Application, "m_mailpass_form")) return f;
    return new Tm_mailpass_form(Application);
}

Tm_authtbl_form* ppp_user_form()
{
    if (auto* f = FindOwned<Tm_authtbl_form>(Application, "m_authtbl_form")) return f;
    return new Tm_authtbl_form(Application);
}

// ---- "Assign IP" ---------------------------------------------------------------------------

namespace {
// Column text and width ids for the grid's three columns: row number, MAC and address.
const int assign_columns[] = {10, 12, 13};

// The next address of the sequence: the last octet plus one, 255 wrapping to 0 without a
// carry into the third octet.
uint32_t next_in_row(uint32_t v) { return (v & 0x00FFFFFFu) | (((v >> 24) + 1) & 0xFF) << 24; }
}  // namespace

Tm_assign_ip::Tm_assign_ip(TComponent* owner, TDsList* list, TListView* view)
    : TForm(owner), list_(list), view_(view)
{
    Name = "m_assign_ip";
    SetCaption("Assign IP");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(420, 300);
    m_grp = place<TGroupBox>(this, this, "m_grp", 8, 8, 404, 246, "Assign IP Address");
    m_ip_mac = new TStringGrid(this);
    m_ip_mac->Name = "m_ip_mac";
    // Two fixed columns leave only the address column editable.
    m_ip_mac->FixedCols = 2;
    m_ip_mac->FixedRows = 1;
    m_ip_mac->Editing = true;
    m_ip_mac->SetColCount(3);
    m_ip_mac->SetRowCount(2);
    m_ip_mac->SetBounds(12, 22, 380, 180);
    m_ip_mac->SetParent(m_grp);
    m_assign_go = place<TButton>(this, m_grp, "m_assign_go", 12, 210, 170, 25, "Assign IP Sequentially");
    m_apply_all = place<TButton>(this, m_grp, "m_apply_all", 192, 210, 150, 25, "Apply all with 1st");
    m_apply_all->SetVisible(false);
    m_okbtn = place<TButton>(this, this, "m_okbtn", 250, 264, 75, 25, "OK");
    m_okbtn->Default = true;
    m_okbtn->OnClick = [this](TObject*) { m_okbtnClick(); };
    TBitBtn* cancel = place<TBitBtn>(this, this, "m_cancelbtn", 335, 264, 75, 25);
    cancel->SetKind(bkCancel);
    m_cancelbtn = cancel;
    m_assign_go->OnClick = [this](TObject*) { m_assign_goClick(); };
    m_apply_all->OnClick = [this](TObject*) { m_apply_allClick(); };
    OnShow = [this](TObject*) { FormShow(); };
}

void Tm_assign_ip::FormShow()
{
    // Without a list there are no units, and the grid keeps only its header row.
    const std::vector<int> units = list_ ? selected_units(*list_, view_) : std::vector<int>();
    const int n = int(units.size());
    m_ip_mac->SetRowCount(n + 1);
    for (int c = 0; c < 3; ++c) {
        m_ip_mac->SetCells(c, 0, get_column_text(assign_columns[c]));
        m_ip_mac->SetColWidths(c, get_column_width(assign_columns[c]));
    }
    for (int row = 1; row <= n; ++row) {
        _DSONEINFO* r = list_->Record(units[size_t(row - 1)]);
        // A unit with no record shows a blank identity.
        const DSINFO d = r ? r->get_identity() : DSINFO{};
        m_ip_mac->SetCells(0, row, std::to_string(row));
        m_ip_mac->SetCells(1, row, format_mac(d.mac));
        m_ip_mac->SetCells(2, row, format_ip(d.contact_ip, true));
    }
}

void Tm_assign_ip::m_assign_goClick()
{
    uint32_t v = 0;
    // Row 1 is the base address. When it does not parse, the rows stay as they were.
    if (!read_host_address(m_ip_mac->Cells(2, 1), v)) {
        refuse(204);
        return;
    }
    // v advances after each row, so row 1 is rewritten with its own formatted address and row k
    // gets k-1 steps of next_in_row.
    for (int row = 1; row < m_ip_mac->RowCount(); ++row, v = next_in_row(v))
        m_ip_mac->SetCells(2, row, format_ip(v, false));
}

void Tm_assign_ip::m_apply_allClick()
{
    uint32_t v = 0;
    if (!read_host_address(m_ip_mac->Cells(2, 1), v)) {
        refuse(204);
        return;
    }
    for (int row = 1; row < m_ip_mac->RowCount(); ++row) m_ip_mac->SetCells(2, row, format_ip(v, false));
}

void Tm_assign_ip::m_okbtnClick()
{
    // Commits a cell still being edited, so its text is checked.
    m_ip_mac->CommitEdit();
    std::vector<uint32_t> seen;
    for (int row = 1; row < m_ip_mac->RowCount(); ++row) {
        uint32_t v = 0;
        // Every row must hold an address; the first row that does not refuses OK with 204.
        if (!read_host_address(m_ip_mac->Cells(2, row), v)) {
            refuse(204);
            return;
        }
        // Two units with one address would both be cut off.
        if (std::find(seen.begin(), seen.end(), v) != seen.end()) {
            refuse(231);
            return;
        }
        seen.push_back(v);
    }
    // The checked addresses stay in column 2 for the caller.
    SetModalResult(mrOk);
}
