// Edits, combo boxes, memos, the string grid, menus and dialog keys.
#include "ui_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The rightmost column of a control's own painting that differs from its background.
int LastPaintedColumn(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap matches the screen's format and the control's client size.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The control paints its background and client area into the memory bitmap rather than onto the
  // screen.
  SendMessageA(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  // The bottom-right client pixel is taken as the background colour.
  const COLORREF background = GetPixel(dc, r.right - 1, r.bottom - 1);
  // The result stays -1 when every pixel matches the background.
  int last = -1;
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (GetPixel(dc, x, y) != background && x > last) last = x;
  // The old object is put back into the DC before the bitmap is deleted, since a bitmap still
  // selected into a DC should not be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return last;
}

// A disabled label is drawn in a picture as wide as its measured text, and a last glyph
// whose ink reaches past its advance (a final period) fell off it.
TEST(Widgets, ADisabledCheckBoxOrRadioButtonKeepsItsWholeLabel) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 400, 120);
  const char* texts[] = {"Play warning music for new event.", "Display warning message for new event.",
                         "Fast flush (only flush local buffer)", "Grouping selected port(s) together."};
  std::vector<TButtonControl*> boxes;
  for (const char* text : texts) {
    boxes.push_back(Make<TCheckBox>(form.get(), form.get(), "m_check", text));
    boxes.push_back(Make<TRadioButton>(form.get(), form.get(), "m_radio", text));
  }
  for (TButtonControl* b : boxes) {
    SCOPED_TRACE(std::string(b->ClassName()) + " " + b->Caption());
    const std::string caption = b->Caption();
    b->SetBounds(8, 8, 330, 20);
    // The enabled painting is the reference; the disabled label may reach further right but never
    // stop short of it.
    const int enabled = LastPaintedColumn(b->Handle());
    b->SetEnabled(false);
    EXPECT_GE(LastPaintedColumn(b->Handle()), enabled);
    EXPECT_EQ(b->Caption(), caption);
    // Enabled again, the window holds the caption as it was.
    b->SetEnabled(true);
    char text[128] = "";
    GetWindowTextA(b->Handle(), text, sizeof(text));
    EXPECT_EQ(text, caption);
    // A caption changed while disabled keeps its last glyph too.
    b->SetEnabled(false);
    // Changing to a longer caption and back while disabled must draw the label as wide as before.
    b->SetCaption(caption + "x");
    b->SetCaption(caption);
    EXPECT_GE(LastPaintedColumn(b->Handle()), enabled);
  }
}

TEST(Widgets, EditKeepsMaxLengthPasswordCharAndReportsChanges) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = Make<TEdit>(form.get(), form.get(), "m_pass");
  edit->SetMaxLength(15);
  edit->SetPasswordChar('*');
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  // With MaxLength 15, only "0123456789abcde" is taken; OnChange fires once per accepted
  // character, 15 times, and not for the 5 refused.
  Type(edit->Handle(), "0123456789abcdefghij");
  EXPECT_EQ(edit->Text(), "0123456789abcde");
  EXPECT_EQ(changes, 15);
  EXPECT_EQ(SendMessageA(edit->Handle(), EM_GETPASSWORDCHAR, 0, 0), '*');
  // Setting the text from code also fires OnChange once, bringing the count to 16.
  edit->SetText("secret");
  EXPECT_EQ(edit->Text(), "secret");
  EXPECT_EQ(changes, 16);  // from code too

  // Properties given before the window exists.
  auto* late = new TEdit(form.get());
  late->SetMaxLength(3);
  late->SetText("ab");
  late->SetParent(form.get());
  // The caret goes to the end of "ab"; typing "cdef" then adds only 'c', as the limit of 3 allows.
  SendMessageA(late->Handle(), EM_SETSEL, 2, 2);
  Type(late->Handle(), "cdef");
  EXPECT_EQ(late->Text(), "abc");
}

TEST(Widgets, ComboBoxItemIndexMinusOneSelectsNothing) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* combo = new TComboBox(form.get());
  // The style is set before SetParent, so the window is created with it.
  combo->Style = csDropDownList;
  combo->SetParent(form.get());
  for (const char* s : {"RS-232", "RS-422", "RS-485, 4 wire"}) combo->Items()->Add(s);
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  combo->SetItemIndex(2);
  EXPECT_EQ(combo->Text(), "RS-485, 4 wire");
  EXPECT_EQ(SendMessageA(combo->Handle(), CB_GETCURSEL, 0, 0), 2);
  combo->SetItemIndex(-1);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  // An out-of-range index leaves nothing selected.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(changes, 0);  // setting from code is silent
  // A choice in the control (as the user makes it) fires OnChange.
  SendMessageA(combo->Handle(), CB_SETCURSEL, 1, 0);
  SendMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo->Handle()), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo->Handle()));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), "RS-422");
}

// The native texts of a combo or list box.
std::vector<std::string> NativeLines(HWND h, bool combo) {
  std::vector<std::string> out;
  // The same loop serves both controls; only the count and get-text messages differ, and the
  // 64-character buffer holds every line the tests use.
  const int n = static_cast<int>(SendMessageA(h, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char buf[64] = {};
    SendMessageA(h, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.push_back(buf);
  }
  return out;
}

TEST(Widgets, ComboAndListBoxesFollowEachLineInPlaceAndTakeManyAtOnce) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* combo = Make<TComboBox>(form.get(), form.get(), "m_com_num");
  combo->Style = csDropDownList;
  auto* box = Make<TListBox>(form.get(), form.get(), "m_ports");
  for (bool is_combo : {true, false}) {
    SCOPED_TRACE(is_combo ? "combo box" : "list box");
    TStringList* items = is_combo ? combo->Items() : box->Items();
    HWND h = is_combo ? combo->Handle() : box->Handle();
    auto index = [&] { return is_combo ? combo->ItemIndex() : box->ItemIndex(); };
    auto set_index = [&](int i) { is_combo ? combo->SetItemIndex(i) : box->SetItemIndex(i); };
    int changes = 0;
    // The list's own OnChange counts list edits only; set_index does not touch it.
    items->OnChange = [&](TObject*) { ++changes; };
    for (const char* t : {"COM1", "COM2", "COM3"}) items->Add(t);
    set_index(1);
    // A line inserted before the selected one: the selection stays on its line.
    items->Insert(0, "COM0");
    EXPECT_EQ(index(), 2);
    items->SetStrings(2, "COM2 (current)");
    EXPECT_EQ(index(), 2);
    // Index 3 holds COM3, below the selection, so the selection stays at 2.
    items->Delete(3);
    EXPECT_EQ(NativeLines(h, is_combo), (std::vector<std::string>{"COM0", "COM1", "COM2 (current)"}));
    EXPECT_EQ(index(), 2);
    // Three Adds, Insert, SetStrings and Delete each give one notice: 6 in all.
    EXPECT_EQ(changes, 6);
    // The selected line goes: nothing is selected.
    items->Delete(2);
    EXPECT_EQ(index(), -1);

    // 256 numbers at once: one notice, every line there.
    changes = 0;
    items->BeginUpdate();
    items->Clear();
    for (int i = 1; i <= 256; ++i) items->Add("COM" + IntToStr(i));
    // Inside the update the native control still shows the two lines left from before, COM0 and
    // COM1; the clear and the adds reach it at EndUpdate.
    EXPECT_EQ(static_cast<int>(SendMessageA(h, is_combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0)), 2);
    items->EndUpdate();
    EXPECT_EQ(changes, 1);
    std::vector<std::string> lines = NativeLines(h, is_combo);
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines[255], "COM256");
    // AddStrings outside an update adds two lines with a single notice, so the count goes from 1
    // to 2.
    items->AddStrings(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(NativeLines(h, is_combo).back(), "b");
    set_index(255);
    EXPECT_EQ(index(), 255);
  }
}

TEST(Widgets, ListBoxSelectionStyleChangesAtRunTime) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* box = Make<TListBox>(form.get(), form.get(), "m_ports");
  box->SetBounds(10, 10, 100, 120);
  auto* after = Make<TButton>(form.get(), form.get(), "m_after", "OK");
  box->Items()->AddStrings(std::vector<std::string>{"Port 1", "Port 2", "Port 3", "Port 4"});
  box->SetSelected(2, true);
  // Turning on multi-select re-creates the window; the lines and the selection must survive it.
  box->SetMultiSelect(true);
  EXPECT_TRUE(GetWindowLongPtrA(box->Handle(), GWL_STYLE) & LBS_EXTENDEDSEL);
  EXPECT_EQ(NativeLines(box->Handle(), false).size(), 4u);
  EXPECT_TRUE(box->Selected(2));
  box->SetSelected(0, true);
  box->SetSelected(3, true);
  EXPECT_EQ(box->SelCount(), 3);
  EXPECT_EQ(static_cast<int>(SendMessageA(box->Handle(), LB_GETSELCOUNT, 0, 0)), 3);
  // The window made again keeps its place among its siblings (the tab order).
  EXPECT_EQ(GetWindow(box->Handle(), GW_HWNDNEXT), after->Handle());

  box->SetMultiSelect(false);
  EXPECT_FALSE(GetWindowLongPtrA(box->Handle(), GWL_STYLE) & LBS_EXTENDEDSEL);
  EXPECT_EQ(box->SelCount(), 1);
  EXPECT_EQ(box->ItemIndex(), 0);
  RECT r;
  GetWindowRect(box->Handle(), &r);
  MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom - r.top, 120);
}

TEST(Widgets, MemoLinesAndTextStayInStep) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* memo = new TMemo(form.get());
  // The scroll bars are set before the window exists.
  memo->ScrollBars = ssBoth;
  memo->SetParent(form.get());
  memo->Lines()->Add("Port 1 lost");
  memo->Lines()->Add("Port 2 lost");
  // Lines are joined with CR LF, with no break after the last.
  EXPECT_EQ(memo->Text(), "Port 1 lost\r\nPort 2 lost");
  // Setting the text splits it at each CR LF, giving 3 lines.
  memo->SetText("a\r\nb\r\nc");
  EXPECT_EQ(memo->Lines()->Count(), 3);
  EXPECT_EQ(memo->Lines()->Strings(2), "c");
}

TEST(Widgets, StringGridEditsOnlyItsNonFixedCells) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* grid = new TStringGrid(form.get());
  grid->SetParent(form.get());
  grid->SetBounds(0, 0, 300, 100);
  grid->SetColCount(3);
  grid->SetRowCount(3);
  // With 3 columns and two fixed, only column 2 takes edits; SetCells from code still writes the
  // fixed column 1.
  grid->FixedCols = 2;
  grid->Editing = true;
  grid->SetCells(1, 1, "00:90:E8:00:00:01");
  grid->SetCells(2, 1, "192.168.127.254");
  EXPECT_EQ(grid->Cells(2, 1), "192.168.127.254");
  // A cell outside the grid reads as empty.
  EXPECT_EQ(grid->Cells(5, 9), "");
  int changes = 0;
  // The handler is attached after the cells are set from code, so only edits committed in the
  // editor are counted.
  grid->OnChange = [&](TObject*) { ++changes; };

  auto click = [&](int col, int row, UINT msg) {
    // Each preceding column adds its width plus a one-pixel line; for column 2, x = 2 +
    // ColWidths(0) + 1 + ColWidths(1) + 1, and rows are taken at the default height.
    int x = 2, y = 2 + row * (grid->DefaultRowHeight + 1);
    for (int c = 0; c < col; ++c) x += grid->ColWidths(c) + 1;
    SendMessageA(grid->Handle(), msg, MK_LBUTTON, MAKELPARAM(x, y));
  };
  // The editor is expected as the grid's only child window.
  click(2, 2, WM_LBUTTONDBLCLK);  // opens the editor on (2, 2)
  HWND editor = GetWindow(grid->Handle(), GW_CHILD);
  ASSERT_NE(editor, nullptr);
  Type(editor, "10.0.0.9");
  // Enter writes the text to the cell, fires OnChange once and removes the editor.
  SendMessageA(editor, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(grid->Cells(2, 2), "10.0.0.9");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(GetWindow(grid->Handle(), GW_CHILD), nullptr);

  // A fixed cell cannot become current nor be edited.
  click(1, 1, WM_LBUTTONDBLCLK);
  EXPECT_EQ(grid->Col(), 2);
  EXPECT_EQ(grid->Row(), 2);
  // Escape drops the edit.
  click(2, 1, WM_LBUTTONDBLCLK);
  editor = GetWindow(grid->Handle(), GW_CHILD);
  ASSERT_NE(editor, nullptr);
  Type(editor, "x");
  // Escape closes the editor without writing, so the cell keeps its value and the count stays at
  // 1.
  SendMessageA(editor, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(grid->Cells(2, 1), "192.168.127.254");
  EXPECT_EQ(changes, 1);
}

TEST(Widgets, MenuRadioItemsCheckExclusivelyAndHiddenItemsLeaveTheMenu) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* menu = new TMainMenu(form.get());
  auto* func = new TMenuItem(form.get());
  func->SetCaption("F&unction");
  menu->Add(func);
  TMenuItem* items[3];
  int clicked = -1;
  for (int i = 0; i < 3; ++i) {
    items[i] = new TMenuItem(form.get());
    items[i]->SetCaption("Function " + IntToStr(i));
    items[i]->RadioItem = true;
    // i is captured by value so each handler checks its own item; the click does not check a radio
    // item by itself.
    items[i]->OnClick = [&, i](TObject*) {
      clicked = i;
      items[i]->SetChecked(true);
    };
    func->Add(items[i]);
  }
  form->SetMenu(menu);
  HMENU sub = GetSubMenu(GetMenu(form->Handle()), 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(GetMenuItemCount(sub), 3);

  // Choosing an item in the window's menu reaches its OnClick.
  SendMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(items[2]->Command(), 0), 0);
  EXPECT_EQ(clicked, 2);
  // Checking item 0 clears item 2, which its own click had checked, as both belong to the radio
  // group.
  items[0]->SetChecked(true);
  EXPECT_TRUE(items[0]->Checked());
  EXPECT_FALSE(items[2]->Checked());
  sub = GetSubMenu(GetMenu(form->Handle()), 0);
  EXPECT_TRUE(GetMenuState(sub, items[0]->Command(), MF_BYCOMMAND) & MF_CHECKED);

  // A hidden item leaves the native menu; GetMenuState then returns -1 for its id.
  items[1]->SetVisible(false);
  sub = GetSubMenu(GetMenu(form->Handle()), 0);
  EXPECT_EQ(GetMenuItemCount(sub), 2);
  EXPECT_EQ(GetMenuState(sub, items[1]->Command(), MF_BYCOMMAND), static_cast<UINT>(-1));
  items[2]->SetEnabled(false);
  clicked = -1;
  // Click() on a disabled item does not run OnClick.
  items[2]->Click();
  EXPECT_EQ(clicked, -1);
}

// The native menu as text: "Caption[*]{children}" per visible entry, '~' for a
// greyed one, '*' for a checked one.
std::string Describe(HMENU m) {
  std::string out;
  for (int i = 0; i < GetMenuItemCount(m); ++i) {
    char text[64] = {};
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof(mi);
    // Type, state, text and submenu are read in one call for each entry.
    mi.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
    mi.dwTypeData = text;
    mi.cch = sizeof(text);
    GetMenuItemInfoA(m, static_cast<UINT>(i), TRUE, &mi);
    // A separator comes out as an empty entry, as in "Log*,".
    if (mi.fType & MFT_SEPARATOR) text[0] = 0;
    out += std::string(i ? "," : "") + text + ((mi.fState & MFS_GRAYED) ? "~" : "") + ((mi.fState & MFS_CHECKED) ? "*" : "");
    if (mi.hSubMenu) out += "{" + Describe(mi.hSubMenu) + "}";
  }
  return out;
}

TEST(Widgets, MenusChangeInPlace) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* menu = new TMainMenu(form.get());
  // Items without a parent go on the menu bar, others under their parent.
  auto item = [&](const std::string& caption, TMenuItem* parent) {
    auto* m = new TMenuItem(form.get());
    m->SetCaption(caption);
    if (parent) parent->Add(m);
    else menu->Add(m);
    return m;
  };
  TMenuItem* file = item("File", nullptr);
  TMenuItem* exit = item("Exit", file);
  TMenuItem* view = item("View", nullptr);
  TMenuItem* func = item("Function", view);
  TMenuItem* log = item("Log", view);
  form->SetMenu(menu);
  const HMENU bar = GetMenu(form->Handle());
  EXPECT_EQ(Describe(bar), "File{Exit},View{Function,Log}");

  func->SetVisible(false);
  EXPECT_EQ(Describe(bar), "File{Exit},View{Log}");
  TMenuItem* mid = new TMenuItem(form.get());
  mid->SetCaption("Mid");
  // Mid is added after Log, at the end of View.
  view->Add(mid);
  // Shown again, Function returns to its place before Log instead of being added after Mid.
  func->SetVisible(true);  // back in its own place
  log->SetChecked(true);
  exit->SetEnabled(false);
  EXPECT_EQ(Describe(bar), "File{Exit~},View{Function,Log*,Mid}");
  // An entry that gets its first child opens a submenu; one that loses its last does not.
  TMenuItem* sub = item("Panel", func);
  EXPECT_EQ(Describe(bar), "File{Exit~},View{Function{Panel},Log*,Mid}");
  delete sub;
  file->SetVisible(false);
  // A caption of "-" makes Mid a separator, shown as the empty last entry.
  mid->SetCaption("-");
  EXPECT_EQ(Describe(bar), "View{Function,Log*,}");
  file->SetVisible(true);
  delete log;
  EXPECT_EQ(Describe(bar), "File{Exit~},View{Function,}");
  // All of it in the one menu the window was given.
  EXPECT_EQ(GetMenu(form->Handle()), bar);
  EXPECT_EQ(menu->Handle(), bar);

  // Hundreds of entries, each one inserted where it belongs.
  for (int i = 0; i < 300; ++i) item("Row " + IntToStr(i), view);
  HMENU rows = GetSubMenu(bar, 1);
  // View already held Function and Mid, so 300 more rows make 302 entries, and the last native id
  // matches item 301.
  EXPECT_EQ(GetMenuItemCount(rows), 302);
  EXPECT_EQ(GetMenuItemID(rows, 301), view->Items(301)->Command());
}

TEST(Widgets, EnterAndEscapeClickTheDefaultAndCancelButtonsOfAModalForm) {
  struct Case { WPARAM key; int expected; };
  // Enter must click the OK button and end with mrOk; Escape must end with mrCancel without
  // clicking OK.
  for (Case k : {Case{VK_RETURN, mrOk}, Case{VK_ESCAPE, mrCancel}}) {
    auto form = std::make_unique<TForm>(nullptr);
    auto* edit = Make<TEdit>(form.get(), form.get(), "m_ip");
    auto* ok = Make<TBitBtn>(form.get(), form.get(), "m_ok");
    ok->SetKind(bkOK);
    auto* cancel = Make<TBitBtn>(form.get(), form.get(), "m_cancel");
    cancel->SetKind(bkCancel);
    int ok_clicks = 0;
    ok->OnClick = [&](TObject*) { ++ok_clicks; };
    // The hook runs once the form is shown modally; the posted key is then handled inside the
    // modal loop.
    SetModalHook([&](TForm*) { PostMessageA(edit->Handle(), WM_KEYDOWN, k.key, 0); });
    EXPECT_EQ(form->ShowModal(), k.expected);
    EXPECT_EQ(ok_clicks, k.key == VK_RETURN ? 1 : 0);
  }
  // The hook is cleared so that later modal forms run without it.
  SetModalHook(nullptr);
}

// A form without a Cancel button ignores Escape; its close box brings mrCancel, which the
// form's OnCloseQuery may refuse and its OnClose may replace.
TEST(Widgets, EscapeNeedsACancelButtonAndTheCloseBoxLeavesTheResultToTheForm) {
  enum Policy { kPlain, kOwnResult, kRefuseOnce };
  const struct {
    Policy policy;
    int expected;
  } cases[] = {{kPlain, mrCancel}, {kOwnResult, mrAbort}, {kRefuseOnce, mrOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto form = std::make_unique<TForm>(nullptr);
    auto* edit = Make<TEdit>(form.get(), form.get(), "m_ip");
    auto* ok = Make<TButton>(form.get(), form.get(), "m_ok", "OK");
    ok->ModalResult = mrOk;
    int asked = 0;
    // In kRefuseOnce the first query refuses and posts a click on OK, whose mrOk closes the form
    // after a second query: 2 queries, result mrOk.
    form->OnCloseQuery = [&](TObject*, bool& can_close) {
      ++asked;
      if (c.policy == kRefuseOnce && asked == 1) {
        can_close = false;
        PostMessageA(ok->Handle(), BM_CLICK, 0, 0);
      }
    };
    if (c.policy == kOwnResult)
      form->OnClose = [&](TObject*, TCloseAction&) { form->SetModalResult(mrAbort); };
    SetModalHook([&](TForm*) {
      PostMessageA(edit->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
      // Pumping lets the Escape key be handled before the result is checked.
      Application->ProcessMessages();
      EXPECT_EQ(form->ModalResult(), mrNone) << "Escape without a Cancel button";
      // WM_CLOSE stands for a click on the close box.
      PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(form->ShowModal(), c.expected);
    EXPECT_EQ(asked, c.policy == kRefuseOnce ? 2 : 1);
  }
  SetModalHook(nullptr);
}

TEST(Widgets, FileDialogsCanBeAnsweredByTests) {
  TOpenDialog open(nullptr);
  open.Filter = "Configuration files (*.cfg)|*.cfg|All files|*.*";
  // The flag starts true, so false afterwards shows the hook was told this is an open dialog.
  bool saw_saving = true;
  SetFileDialogHook([&](TOpenDialog& d, bool saving) {
    saw_saving = saving;
    EXPECT_EQ(d.Filter, "Configuration files (*.cfg)|*.cfg|All files|*.*");
    // The hook fills in the file name, and returning true makes Execute succeed.
    d.FileName = "C:\\unit1.cfg";
    return true;
  });
  EXPECT_TRUE(open.Execute());
  EXPECT_FALSE(saw_saving);
  EXPECT_EQ(open.FileName, "C:\\unit1.cfg");
  TSaveDialog save(nullptr);
  // The save dialog reaches the hook as a TOpenDialog with saving true; returning false makes
  // Execute fail.
  SetFileDialogHook([&](TOpenDialog&, bool saving) {
    saw_saving = saving;
    return false;
  });
  EXPECT_FALSE(save.Execute());
  EXPECT_TRUE(saw_saving);
  SetFileDialogHook(nullptr);
}

}  // namespace

namespace {

TEST(Widgets, BarsKeepTheirPanelsPositionsAndSizes) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetClientSize(600, 400);
  auto* status = Make<TStatusBar>(form.get(), form.get(), "m_status");
  status->AddPanel(200);
  status->AddPanel(200);
  TStatusPanel* last = status->AddPanel(50);
  status->Panels(0)->SetText("Now: 2026/12/17 01:20:00");
  last->SetText("0:05");
  char text[64] = {};
  // Index 2 is the third panel, the 50-pixel one.
  SendMessageA(status->Handle(), SB_GETTEXTA, 2, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "0:05");
  EXPECT_EQ(SendMessageA(status->Handle(), SB_GETPARTS, 0, 0), 3);
  EXPECT_EQ(status->Top() + status->Height(), form->ClientHeight());  // aligned to the bottom

  auto* progress = Make<TProgressBar>(form.get(), form.get(), "m_load_step");
  progress->SetRange(0, 100);
  // 140 is above the range and is clamped to the maximum, 100.
  progress->SetPosition(140);
  EXPECT_EQ(progress->Position(), 100);
  EXPECT_EQ(SendMessageA(progress->Handle(), PBM_GETPOS, 0, 0), 100);

  // A splitter drag resizes the panel aligned before it, not below its minimum.
  auto* left = Make<TPanel>(form.get(), form.get(), "m_func_panel");
  left->SetWidth(160);
  left->SetAlign(alLeft);
  auto* split = Make<TSplitter>(form.get(), form.get(), "m_split");
  split->SetAlign(alLeft);
  auto* client = Make<TPanel>(form.get(), form.get(), "m_views");
  client->SetAlign(alClient);
  // The splitter aligned left after the 160-pixel panel starts at x = 160.
  EXPECT_EQ(split->Left(), 160);
  SendMessageA(split->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 10));
  // A drag of 40 pixels to the right: the panel goes from 160 to 200, the splitter to 200, and the
  // client to 203, past the splitter's 3 pixels.
  SendMessageA(split->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(41, 10));
  SendMessageA(split->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(41, 10));
  EXPECT_EQ(left->Width(), 200);
  EXPECT_EQ(split->Left(), 200);
  EXPECT_EQ(client->Left(), 203);
  SendMessageA(split->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 10));
  // A drag far to the left is clamped: the panel keeps its minimum width.
  SendMessageA(split->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-500, 10));
  SendMessageA(split->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(-500, 10));
  EXPECT_EQ(left->Width(), split->MinSize);
  // Hiding the panel closes the gap; showing it restores the layout.
  left->Hide();
  split->Hide();
  EXPECT_EQ(client->Left(), 0);
  left->Show();
  split->Show();
  // Shown again, the panel keeps its minimum width, so the client starts at MinSize plus the
  // splitter's 3 pixels.
  EXPECT_EQ(client->Left(), split->MinSize + 3);
}

}  // namespace
