// The COM Port Settings dialog, opened from the COM Mapping view and driven as a user would.
#include "com_gui_fixture.h"

#include <algorithm>

namespace {

using namespace commap_test;

// Fixture over the COM Mapping view that opens the COM Port Settings dialog on the view's
// selection and drives it through the modal hook, using the `list`, `com`, `form` and `boxes`
// members of ComGuiTest.
class ComDialog : public ComGuiTest {
protected:
    // Returns a reference into the edited records, so a test can read results and also change a
    // port before refreshing the view. `unit` indexes com_edited and `p` the port within that
    // unit.
    ComPortRecord& port(int unit, int p) { return list.com_edited[size_t(unit)]->ports[p]; }
    // Opens the dialog on the selection; `edit` works in it, then OK is clicked once (and
    // Cancel when OK was refused).
    void settings(const std::function<void(Tm_comport_form*)>& edit)
    {
        // The hook must be installed before m_com_setExecute, because it only runs while the
        // dialog is shown modally. `edit` is captured by value, so the lambda stays valid for the
        // whole call.
        SetModalHook([edit](TForm* f) {
            auto* d = static_cast<Tm_comport_form*>(f);
            edit(d);
            d->m_ok->Click();
            // ModalResult still at mrNone after OK means the dialog refused the input and stayed
            // open. Cancel closes it so m_com_setExecute returns, and the record stays as the
            // refusal left it.
            if (d->ModalResult() == mrNone) d->m_cancel->Click();
        });
        com->m_com_setExecute();
        // Clearing the hook keeps later dialogs from being driven by this edit.
        SetModalHook(nullptr);
    }
    static void choose(Tm_comport_form* d, int com_index)
    {
        // The item index is the zero-based COM index, so index 4 is COM5 and index 29 shows as
        // COM30.
        d->m_com_num->SetItemIndex(com_index);
        // OnChange is called by hand so the dialog reacts to the new number as it does to a user's
        // pick.
        d->m_com_num->OnChange(d->m_com_num);
    }
};

TEST_F(ComDialog, AutoNumberingPassesOverNumbersInUse)
{
    // Three units of two ports give six rows in unit-then-port order. Rows 0, 1 and 2 are
    // port(0,0), port(0,1) and port(1,0).
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    add_unit("10.0.0.9", {24, 25});
    // Index 5 is COM6, so numbering from COM5 has to pass over it.
    list.com_table[5] = TDsList::COM_IN_USE | TDsList::COM_FOREIGN;  // COM6 in use on the system
    select_rows({0, 1, 2});
    // Clearing first makes the expectation count only this dialog's boxes.
    boxes.clear();
    settings([](Tm_comport_form* d) {
        choose(d, 4);
        d->m_com_auto->SetChecked(true);
    });
    // Trace: port(0,0) takes index 4. Index 5 is in use, so port(0,1) takes 6, and port(1,0) takes
    // 7.
    EXPECT_EQ(port(0, 0).com_index, 4);
    EXPECT_EQ(port(0, 1).com_index, 6);
    EXPECT_EQ(port(1, 0).com_index, 7);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(245)}));

    // A port outside the selection holds COM10, even disabled: passed over, never joined.
    port(2, 0).com_index = 9;
    // The holder of COM10 (index 9) is disabled and lies outside the selection. refresh_com_view
    // rebuilds the rows from the edited records before selecting again.
    port(2, 0).PortFlag = 0;
    com->refresh_com_view();
    select_rows({0, 1, 2});
    boxes.clear();
    settings([](Tm_comport_form* d) {
        // Trace from index 8: port(0,0) gets 8. Index 9 is held, so port(0,1) gets 10, and
        // port(1,0) gets 11.
        choose(d, 8);
        d->m_com_auto->SetChecked(true);
    });
    EXPECT_EQ(port(0, 0).com_index, 8);
    EXPECT_EQ(port(0, 1).com_index, 10);
    EXPECT_EQ(port(1, 0).com_index, 11);
    // Checking unit 2 too shows the disabled holder of COM10 was not made a group member.
    for (int u = 0; u < 3; ++u) EXPECT_EQ(port(u, 0).JoinerMode, 0) << u;
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(245)}));
}

TEST_F(ComDialog, GroupingFourPortsNumbersThemAndSharesTheSignalPortsSettings)
{
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    // Baud index 16 on unit 0's second port lets the test see it copied to every member once that
    // port carries the signal status.
    port(0, 1).baud = 16;
    select_rows({0, 1, 2, 3});
    settings([](Tm_comport_form* d) {
        choose(d, 29);
        d->m_ser_auto->SetChecked(false);
        d->m_com_group->SetChecked(true);
        ASSERT_EQ(d->m_com_joiner_view->Items()->Count(), 4);
        // The third box of a row (which = 2) marks the signal-status port. With none chosen yet,
        // row 0 starts ticked.
        EXPECT_TRUE(d->member_box(0, 2)->Checked());  // no signal port yet: the first
        EXPECT_TRUE(d->member_box(3, 0)->Visible());
        EXPECT_TRUE(d->member_box(3, 0)->Enabled());
        d->member_box(1, 2)->SetChecked(true);
        // Ticking row 1's signal box unticks row 0's, so at most one row holds the signal status.
        EXPECT_FALSE(d->member_box(0, 2)->Checked());
        d->member_box(2, 1)->SetChecked(false);  // the third member does not write
    });
    // Minor numbers follow the rows in unit-then-port order, from 0 to 3.
    int minor = 0;
    for (int u = 0; u < 2; ++u)
        for (int p = 0; p < 2; ++p) {
            const ComPortRecord& r = port(u, p);
            EXPECT_EQ(r.com_index, 29);
            EXPECT_EQ(r.JoinerMode, 1);
            EXPECT_EQ(r.JoinerPortMinorNumber, minor++);
            EXPECT_EQ(r.joiner_flags & JOIN_SIGNAL, u == 0 && p == 1 ? JOIN_SIGNAL : 0) << u << p;
            // Every member ends with baud index 16, the rate of port(0,1), the chosen signal port.
            EXPECT_EQ(r.baud, 16) << u << p;
        }
    // Row 2 had its write box cleared, which leaves only JOIN_READ.
    EXPECT_EQ(port(1, 0).joiner_flags, JOIN_READ);
    // The trailing plus marks a port that is not yet stored.
    EXPECT_EQ(com_port_text(port(0, 0)), "COM30 (Group) +");
}

TEST_F(ComDialog, ADoubleClickOpensTheDialogOnTheSelection)
{
    add_unit("10.0.0.7", {20, 21});
    // Row 1 is unit 0's second port, which the label numbers from one as Port 2.
    select_rows({1});
    std::string shown;
    SetModalHook([&](TForm* f) {
        auto* d = static_cast<Tm_comport_form*>(f);
        shown = d->Caption() + "|" + d->m_sel_port->Caption();
        d->m_cancel->Click();
    });
    // OnDblClick is invoked directly. The hook above runs when the dialog is shown and cancels it,
    // so the record is untouched.
    form->m_com_view->OnDblClick(form->m_com_view);
    SetModalHook(nullptr);
    EXPECT_EQ(shown, "COM Port Settings|1 Port(s) Selected. 1st port is Port 2");
}

TEST_F(ComDialog, AGroupLeftWithoutASignalPortGetsItsFirstMember)
{
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    // Index 14 lets the result show this port's rate overwritten by the signal port's.
    port(1, 0).baud = 14;
    select_rows({0, 1, 2});
    settings([](Tm_comport_form* d) {
        choose(d, 29);
        d->m_ser_auto->SetChecked(false);
        d->m_com_group->SetChecked(true);
        // Ticking and then unticking row 2's signal box leaves no row with the signal status. On
        // OK the group falls back to its first member.
        d->member_box(2, 2)->SetChecked(true);
        d->member_box(2, 2)->SetChecked(false);
    });
    EXPECT_EQ(port(0, 0).joiner_flags, JOIN_READ | JOIN_WRITE | JOIN_SIGNAL);
    for (const auto& p : {std::make_pair(0, 1), std::make_pair(1, 0)}) {
        EXPECT_EQ(port(p.first, p.second).joiner_flags, JOIN_READ | JOIN_WRITE);
        // Index 12 is the default rate of port(0,0), the member that became the signal port.
        EXPECT_EQ(port(p.first, p.second).baud, 12);  // the signal port's rate
    }
}

TEST_F(ComDialog, MemberBoxesFollowTheirRowsWhenTheListScrolls)
{
    // Sixteen rows are more than the joiner list shows at once, so some rows start out of view.
    for (int u = 0; u < 8; ++u) add_unit(("10.0.0." + std::to_string(10 + u)).c_str(), {uint16_t(20 + 2 * u), uint16_t(21 + 2 * u)});
    TListItems* lines = form->m_com_view->Items();
    for (int i = 0; i < lines->Count(); ++i) lines->Item(i)->SetSelected(true);
    SetModalHook([](TForm* f) {
        auto* d = static_cast<Tm_comport_form*>(f);
        choose(d, 99);
        d->m_com_group->SetChecked(true);
        d->m_pages->SetActivePage(d->m_group_sheet);
        TListItems* rows = d->m_com_joiner_view->Items();
        ASSERT_EQ(rows->Count(), 16);
        // A row's first box counts as aligned when it is visible, shares the row's top and starts
        // inside sub-item 2's horizontal extent.
        auto aligned = [&](int row) {
            const RECT cell = rows->Item(row)->SubItemRect(2);
            TCheckBox* b = d->member_box(row, 0);
            return b->Visible() && b->Top() == cell.top && b->Left() > cell.left && b->Left() < cell.right;
        };
        EXPECT_TRUE(aligned(0));
        // Row 15 is out of view at first, so its box is hidden rather than drawn elsewhere.
        EXPECT_FALSE(d->member_box(15, 0)->Visible());
        rows->Item(15)->MakeVisible();
        // ProcessMessages lets the scroll caused by MakeVisible be handled, which is when the
        // boxes move.
        Application->ProcessMessages();
        // TopIndex above 0 proves the list really scrolled; without it the checks below would
        // prove nothing.
        ASSERT_GT(d->m_com_joiner_view->TopIndex(), 0);
        EXPECT_FALSE(d->member_box(0, 0)->Visible());
        EXPECT_TRUE(aligned(15));
        d->m_cancel->Click();
    });
    com->m_com_setExecute();
    SetModalHook(nullptr);
}

// How many columns the system's button paints for a ticked check box without text: its
// box, from the left edge, up to the last column that differs from the background.
int painted_check_box_width(HWND parent)
{
    // A textless button of this size paints only its box. The window lacks WS_VISIBLE and is never
    // shown.
    const int w = 40, h = 30;
    HWND button = CreateWindowExA(0, "BUTTON", "", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, w, h, parent, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    // The previous object is kept so it can be selected back before the bitmap is deleted, since
    // GDI will not delete a bitmap still selected into a DC.
    HGDIOBJ old = SelectObject(dc, bitmap);
    // WM_PRINTCLIENT makes the button paint its background and client area into the memory DC
    // although it is not on screen.
    SendMessageA(button, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF background = GetPixel(dc, w - 1, h - 1);
    int width = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (GetPixel(dc, x, y) != background) width = std::max(width, x + 1);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    DestroyWindow(button);
    return width;
}

TEST_F(ComDialog, MemberBoxesAreWideEnoughForTheBoxTheSystemPaints)
{
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    select_rows({0, 1, 2});
    SetModalHook([](TForm* f) {
        auto* d = static_cast<Tm_comport_form*>(f);
        choose(d, 99);
        d->m_com_group->SetChecked(true);
        d->m_pages->SetActivePage(d->m_group_sheet);
        const int painted = painted_check_box_width(d->Handle());
        // A zero width would make the comparison below hold trivially, so the test stops there.
        ASSERT_GT(painted, 0);
        for (int row = 0; row < 3; ++row)
            for (int which = 0; which < 3; ++which) {
                TCheckBox* b = d->member_box(row, which);
                ASSERT_TRUE(b->Visible()) << row << " " << which;
                RECT client{};
                GetClientRect(b->Handle(), &client);
                // A client area narrower than the painted box would clip part of the tick.
                EXPECT_GE(client.right, painted) << row << " " << which;
            }
        d->m_cancel->Click();
    });
    com->m_com_setExecute();
    SetModalHook(nullptr);
}

TEST_F(ComDialog, CancelLeavesTheTableAsItWas)
{
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    // The table has one byte per COM index from 0 to 255, covering COM1 to COM256.
    uint8_t before[256];
    std::memcpy(before, list.com_table, sizeof before);
    const int taken = list.com_taken;
    select_rows({0, 2});
    SetModalHook([](TForm* f) {
        auto* d = static_cast<Tm_comport_form*>(f);
        choose(d, 29);
        d->m_com_group->SetChecked(true);
        // Cancel comes after a group was chosen, so any change the dialog made while open would
        // show in the checks below.
        d->m_cancel->Click();
    });
    com->m_com_setExecute();
    SetModalHook(nullptr);
    EXPECT_EQ(std::memcmp(before, list.com_table, sizeof before), 0);
    EXPECT_FALSE(list.IsComGrouped(29));
    EXPECT_EQ(list.com_taken, taken);
    EXPECT_EQ(port(0, 0).com_index, 20);
}

TEST_F(ComDialog, JoiningAGroupIsAskedAlsoForSeveralLines)
{
    add_unit("10.0.0.7", {20, 21});
    // Unit 1's first port on index 12 (COM13) makes picking that number a question of joining it.
    add_unit("10.0.0.8", {12, 23});
    // No: the dialog stays open (and is cancelled here).
    next_answers = {IDNO};
    select_rows({0, 1});
    boxes.clear();
    // After No the dialog keeps mrNone, so `settings` cancels it and nothing changes.
    settings([](Tm_comport_form* d) { choose(d, 12); });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(119)}));
    EXPECT_EQ(port(0, 0).com_index, 20);
    // Yes: the first selected port joins the port on COM13, the second keeps its number.
    select_rows({0, 1});
    boxes.clear();
    settings([](Tm_comport_form* d) { choose(d, 12); });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(119)}));
    EXPECT_EQ(port(0, 0).com_index, 12);
    EXPECT_EQ(port(0, 0).JoinerMode, 1);
    EXPECT_EQ(port(1, 0).JoinerMode, 1);
    // The selected port takes minor number 0 and the port already on COM13 takes 1.
    EXPECT_EQ(port(0, 0).JoinerPortMinorNumber, 0);
    EXPECT_EQ(port(1, 0).JoinerPortMinorNumber, 1);
    EXPECT_EQ(port(0, 1).com_index, 21);
    EXPECT_EQ(port(0, 1).JoinerMode, 0);
}

TEST_F(ComDialog, RefusedInput)
{
    add_unit("10.0.0.7", {20, 21});
    add_unit("10.0.0.8", {22, 23});
    // A group on COM256 cannot be stored.
    select_rows({0, 2});
    boxes.clear();
    settings([](Tm_comport_form* d) {
        // Index 255 is COM256. A group on it is refused with box 229, and port(0,0) keeps index
        // 20.
        choose(d, 255);
        d->m_com_group->SetChecked(true);
    });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(229)}));
    EXPECT_EQ(port(0, 0).com_index, 20);

    struct Case {
        const char* timeout;
        bool ok;
    } cases[] = {{"499", false}, {"20001", false}, {"5x", false}, {"", false}, {"500", true}, {"20000", true}};
    for (const Case& c : cases) {
        select_rows({1});
        boxes.clear();
        bool on_advanced = false;
        settings([&](Tm_comport_form* d) {
            d->m_nettimeout->SetText(c.timeout);
            // Installed inside the edit so it can see the dialog. It records each box's text and
            // whether the advanced sheet was active when the box appeared, which shows a refused
            // time-out brings that sheet forward.
            SetMessageBoxHook([&, d](const TMessageBoxRequest& r) {
                boxes.push_back(r.Text);
                on_advanced = d->m_pages->ActivePage() == d->m_adv_sheet;
                return IDOK;
            });
        });
        EXPECT_EQ(boxes.empty(), c.ok) << c.timeout;
        EXPECT_EQ(on_advanced, !c.ok) << c.timeout;
        if (c.ok) {
            EXPECT_EQ(port(0, 1).NetTimeOut, std::atoi(c.timeout)) << c.timeout;
        }
    }
    // The previous hook captured a dialog that no longer exists, so this one only records the
    // text.
    SetMessageBoxHook([this](const TMessageBoxRequest& r) {
        boxes.push_back(r.Text);
        return IDOK;
    });
    // A number in use elsewhere.
    list.com_table[40] = TDsList::COM_IN_USE | TDsList::COM_FOREIGN;
    // Index 40 is marked foreign, so choosing it is refused with text 242 naming COM41.
    select_rows({0});
    boxes.clear();
    settings([](Tm_comport_form* d) { choose(d, 40); });
    EXPECT_EQ(boxes, (std::vector<std::string>{com_error_text(242, 41)}));
    // A disabled port alone.
    port(1, 1).PortFlag = 0;
    com->refresh_com_view();
    select_rows({3});
    boxes.clear();
    // The command runs with no modal hook set; the single expected box is 207.
    com->m_com_setExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(207)}));
}

TEST_F(ComDialog, FortyLinesTakeTheSettingsWithoutNumberingOrGrouping)
{
    for (int u = 0; u < 20; ++u) add_unit(("10.0.1." + std::to_string(10 + u)).c_str(), {uint16_t(20 + 2 * u), uint16_t(21 + 2 * u)});
    TListItems* lines = form->m_com_view->Items();
    for (int i = 0; i < lines->Count(); ++i) lines->Item(i)->SetSelected(true);
    boxes.clear();
    settings([](Tm_comport_form* d) {
        // With 40 lines, auto numbering and grouping are disabled, and m_adv_auto starts ticked.
        EXPECT_FALSE(d->m_com_auto->Enabled());
        EXPECT_FALSE(d->m_com_group->Enabled());
        EXPECT_TRUE(d->m_adv_auto->Checked());
        d->m_tx_mode->SetItemIndex(1);
        choose(d, 10);
    });
    EXPECT_TRUE(boxes.empty());
    for (int u = 0; u < 20; ++u)
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(port(u, p).TransmissionMode, 1) << u << p;
            EXPECT_EQ(port(u, p).JoinerMode, 0) << u << p;
            // Without auto enumeration only the first line takes the chosen number.
            EXPECT_EQ(port(u, p).com_index, u == 0 && p == 0 ? 10 : 20 + 2 * u + p) << u << p;
        }
}

TEST_F(ComDialog, AutoNumberingPastTheLastNumberIsRefused)
{
    add_unit("10.0.0.7", {20, 21});
    select_rows({0, 1});
    boxes.clear();
    // Numbering two lines from index 254 is refused with box 205, and port(0,0) keeps index 20.
    settings([](Tm_comport_form* d) {
        choose(d, 254);
        d->m_com_auto->SetChecked(true);
    });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(205)}));
    EXPECT_EQ(port(0, 0).com_index, 20);
}

TEST_F(ComDialog, RegroupingAppliedPortsIsAskedFirst)
{
    add_unit("10.0.0.7", {20, 21});
    // Applying first makes the ports already applied, so grouping them asks first.
    com->m_com_apply_func();
    select_rows({0, 1});
    next_answers = {IDNO};
    boxes.clear();
    settings([](Tm_comport_form* d) {
        choose(d, 29);
        d->m_com_group->SetChecked(true);
    });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(118)}));
    EXPECT_EQ(port(0, 0).com_index, 20);
    EXPECT_EQ(port(0, 0).JoinerMode, 0);
    select_rows({0, 1});
    boxes.clear();
    settings([](Tm_comport_form* d) {
        choose(d, 29);
        d->m_com_group->SetChecked(true);
    });
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(118)}));
    // Once the question is accepted, the second port joins COM30 with minor number 1.
    EXPECT_EQ(port(0, 1).com_index, 29);
    EXPECT_EQ(port(0, 1).JoinerPortMinorNumber, 1);
}

TEST_F(ComDialog, StopBitsFollowTheDataBits)
{
    add_unit("10.0.0.7", {20, 21});
    select_rows({0});
    settings([](Tm_comport_form* d) {
        // Data index 3 is 8 bits and stop index 1 is 1.5. Since 1.5 stop bits go only with 5 data
        // bits, the stored 2 means two stop bits.
        d->m_databits_box->SetItemIndex(3);
        d->m_stopbits_box->SetItemIndex(1);  // 1.5 with 8 data bits
    });
    EXPECT_EQ(port(0, 0).stop_bits, 2);
    select_rows({0});
    settings([](Tm_comport_form* d) {
        // Data index 0 is 5 bits, so two stop bits are stored as index 1, that is 1.5.
        d->m_databits_box->SetItemIndex(0);
        d->m_stopbits_box->SetItemIndex(2);  // 2 with 5 data bits
    });
    EXPECT_EQ(port(0, 0).stop_bits, 1);
}

TEST_F(ComDialog, Windows9xHasNoGroups)
{
    set_os_kind(OS_WIN9X);
    add_unit("10.0.0.7", {20, 21});
    // Both ports start as one group on index 20, so the checks below show the dialog ungrouping
    // them.
    port(0, 0).JoinerMode = 1;
    port(0, 1).JoinerMode = 1;
    port(0, 1).com_index = 20;
    com->refresh_com_view();
    select_rows({0, 1});
    settings([](Tm_comport_form* d) {
        EXPECT_FALSE(d->m_group_sheet->TabVisible());
        EXPECT_FALSE(d->m_com_group->Visible());
        choose(d, 30);
        d->m_com_auto->SetChecked(true);
    });
    EXPECT_EQ(port(0, 0).JoinerMode, 0);
    EXPECT_EQ(port(0, 1).JoinerMode, 0);
    // Auto numbering from index 30 gives the ungrouped ports 30 and 31.
    EXPECT_EQ(port(0, 0).com_index, 30);
    EXPECT_EQ(port(0, 1).com_index, 31);
}

}  // namespace
