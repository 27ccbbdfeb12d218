// The component model and the basic controls: ownership, names, type tests,
// captions, check boxes, visibility, modal results, message boxes, timers, pages.
#include "ui_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The kinds that form translation keys on, tested in this order; a control counts
// as the first kind it is an instance of.
std::string TranslationKind(TComponent* c) {
  // Order matters because a control counts as the first kind it matches; a TBitBtn, for example,
  // comes out as "TButton *".
  if (dynamic_cast<TLabel*>(c)) return "TLabel *";
  if (dynamic_cast<TButton*>(c)) return "TButton *";
  if (dynamic_cast<TRadioButton*>(c)) return "TRadioButton *";
  if (dynamic_cast<TCheckBox*>(c)) return "TCheckBox *";
  if (dynamic_cast<TGroupBox*>(c)) return "TGroupBox *";
  if (dynamic_cast<TTabSheet*>(c)) return "TTabSheet *";
  if (dynamic_cast<TToolButton*>(c)) return "TToolButton *";
  return "";
}

TEST(Components, OwnerListsComponentsInCreationOrderAndFindsThemByName) {
  auto form = std::make_unique<TForm>(nullptr);
  // Make takes the owner first and the parent second, so the label and button belong to the form
  // while sitting on the panel.
  TPanel* panel = Make<TPanel>(form.get(), form.get(), "m_panel");
  TLabel* label = Make<TLabel>(form.get(), panel, "m_label");
  TButton* ok = Make<TButton>(form.get(), panel, "m_ok");
  auto* timer = new TTimer(form.get());
  timer->Name = "m_timer";
  timer->Tag = 7;

  // The owner's list follows creation order across nesting and includes non-visual components such
  // as the timer.
  ASSERT_EQ(form->ComponentCount(), 4);
  EXPECT_EQ(form->Components(0), panel);
  EXPECT_EQ(form->Components(1), label);
  EXPECT_EQ(form->Components(2), ok);
  EXPECT_EQ(form->Components(3), timer);
  EXPECT_EQ(label->Owner(), form.get());
  EXPECT_EQ(label->Parent(), panel);
  EXPECT_EQ(panel->ControlCount(), 2);
  // FindComponent ignores case in names.
  EXPECT_EQ(form->FindComponent("M_OK"), ok);
  EXPECT_EQ(FindOwned<TTimer>(form.get(), "m_timer")->Tag, 7);
  // FindOwned gives nullptr when the name exists but the component is of another type.
  EXPECT_EQ(FindOwned<TLabel>(form.get(), "m_ok"), nullptr);

  // Deleting removes the component from both lists and shifts later indices down, so the button
  // moves from 2 to 1.
  delete label;  // a freed component leaves its owner and its parent
  EXPECT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(panel->ControlCount(), 1);
  EXPECT_EQ(form->Components(1), ok);
}

TEST(Components, TypeNamesAndTranslationKinds) {
  auto form = std::make_unique<TForm>(nullptr);
  // The page control and the tool bar are hosts for the sheet and the tool button, and are
  // themselves owned by the form.
  auto* pages = Make<TPageControl>(form.get(), form.get(), "m_pages");
  auto* bar = Make<TToolBar>(form.get(), form.get(), "m_bar");
  struct Case { TComponent* c; const char* class_name; const char* kind; };
  Case cases[] = {
      {Make<TLabel>(form.get(), form.get(), "a"), "TLabel", "TLabel *"},
      {Make<TButton>(form.get(), form.get(), "b"), "TButton", "TButton *"},
      {Make<TBitBtn>(form.get(), form.get(), "c"), "TBitBtn", "TButton *"},
      {Make<TRadioButton>(form.get(), form.get(), "d"), "TRadioButton", "TRadioButton *"},
      {Make<TCheckBox>(form.get(), form.get(), "e"), "TCheckBox", "TCheckBox *"},
      {Make<TGroupBox>(form.get(), form.get(), "f"), "TGroupBox", "TGroupBox *"},
      {Make<TTabSheet>(form.get(), pages, "g"), "TTabSheet", "TTabSheet *"},
      {Make<TToolButton>(form.get(), bar, "h"), "TToolButton", "TToolButton *"},
      {Make<TEdit>(form.get(), form.get(), "i"), "TEdit", ""},
      {Make<TPanel>(form.get(), form.get(), "j"), "TPanel", ""},
      {new TTimer(form.get()), "TTimer", ""},
      {form.get(), "TForm", ""},
  };
  for (const Case& k : cases) {
    EXPECT_STREQ(k.c->ClassName(), k.class_name);
    EXPECT_EQ(TranslationKind(k.c), k.kind) << k.class_name;
  }
}

TEST(Components, CaptionsReadAndWriteForEveryTranslatedKindAndTheForm) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetCaption("Add Target");
  EXPECT_EQ(form->Caption(), "Add Target");
  char title[64] = {};
  GetWindowTextA(form->Handle(), title, sizeof(title));
  // A form's caption reaches the native window title at once.
  EXPECT_STREQ(title, "Add Target");

  auto* pages = Make<TPageControl>(form.get(), form.get(), "m_pages");
  auto* bar = Make<TToolBar>(form.get(), form.get(), "m_bar");
  // ShowCaptions is needed so that the tool button's caption is text on the bar.
  bar->ShowCaptions = true;
  Make<TLabel>(form.get(), form.get(), "m_label", "IP Address");
  Make<TBitBtn>(form.get(), form.get(), "m_ok", "OK");
  Make<TRadioButton>(form.get(), form.get(), "m_radio", "Input Manually");
  Make<TCheckBox>(form.get(), form.get(), "m_check", "Modify");
  Make<TGroupBox>(form.get(), form.get(), "m_group", "Network");
  Make<TTabSheet>(form.get(), pages, "m_sheet", "Basic");
  Make<TToolButton>(form.get(), bar, "m_tool", "Search");
  // The host controls and the form have no translation kind and are skipped. Wrapping each caption
  // in angle brackets guarantees a new value.
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* c = dynamic_cast<TControl*>(form->Components(i));
    if (TranslationKind(c).empty()) continue;
    std::string translated = "<" + c->Caption() + ">";
    c->SetCaption(translated);
    EXPECT_EQ(c->Caption(), translated) << c->Name;
    // Windowed controls must show the new text as their window text. A tab sheet shows its caption
    // on its tab instead, which is checked below.
    if (auto* w = dynamic_cast<TWinControl*>(c); w && !dynamic_cast<TTabSheet*>(c)) {
      GetWindowTextA(w->Handle(), title, sizeof(title));
      EXPECT_EQ(title, translated) << c->Name;
    }
  }
  // A tab sheet's caption is its tab's text.
  char tab[64] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = tab;
  item.cchTextMax = sizeof(tab);
  // Reads the text of native tab 0 into the local buffer.
  SendMessageA(pages->Handle(), TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(tab, "<Basic>");
}

TEST(Components, CheckedFromCodeFiresOnClickWhenTheStateChanges) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* box = Make<TCheckBox>(form.get(), form.get(), "m_chg1");
  int clicks = 0;
  box->OnClick = [&](TObject* s) {
    EXPECT_EQ(s, box);
    ++clicks;
  };
  struct Step { bool set; int clicks_after; };
  // Only an actual change fires OnClick. Setting true twice keeps the count at 1, and false twice
  // keeps it at 2.
  const Step steps[] = {{true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
  for (const Step& s : steps) {
    box->SetChecked(s.set);
    EXPECT_EQ(box->Checked(), s.set);
    EXPECT_EQ(SendMessageA(box->Handle(), BM_GETCHECK, 0, 0), s.set ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(clicks, s.clicks_after);
  }
  // A click on the window toggles and fires the same way.
  SendMessageA(box->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, 4);

  // Radio buttons: checking one unchecks the others of the same parent.
  auto* group = Make<TGroupBox>(form.get(), form.get(), "m_group");
  auto* list = Make<TRadioButton>(form.get(), group, "m_list");
  auto* manual = Make<TRadioButton>(form.get(), group, "m_manual");
  // Exclusivity is scoped to one parent, so the radio button directly on the form stays checked.
  auto* outside = Make<TRadioButton>(form.get(), form.get(), "m_outside");
  outside->SetChecked(true);
  int radio_clicks = 0;
  list->OnClick = manual->OnClick = [&](TObject*) { ++radio_clicks; };
  list->SetChecked(true);
  manual->SetChecked(true);
  EXPECT_FALSE(list->Checked());
  EXPECT_TRUE(manual->Checked());
  EXPECT_TRUE(outside->Checked());
  // Each SetChecked(true) fires once. Unchecking list as a side effect fires nothing, or the count
  // would be 3.
  EXPECT_EQ(radio_clicks, 2);
}

TEST(Components, VisibleAndEnabledAreTheControlsOwnNotWhatIsOnScreen) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* group = Make<TGroupBox>(form.get(), form.get(), "m_group");
  auto* edit = Make<TEdit>(form.get(), group, "m_edit");
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(edit->Visible());
  // Visible is the control's own flag, while IsWindowVisible also depends on every ancestor being
  // shown.
  EXPECT_FALSE(IsWindowVisible(edit->Handle()));  // the form is hidden

  form->Show();
  EXPECT_TRUE(IsWindowVisible(edit->Handle()));
  group->Hide();
  EXPECT_TRUE(edit->Visible());
  EXPECT_FALSE(IsWindowVisible(edit->Handle()));
  edit->Hide();
  group->Show();
  // The edit was hidden while its group was hidden, and showing the group does not show it again.
  EXPECT_FALSE(edit->Visible());
  EXPECT_FALSE(IsWindowVisible(edit->Handle()));

  group->SetEnabled(false);
  EXPECT_TRUE(edit->Enabled());
  edit->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(edit->Handle()));
  group->SetEnabled(true);
  // Disabling the group never touched the edit's own flag, and re-enabling the group does not undo
  // the edit's own SetEnabled(false).
  EXPECT_FALSE(edit->Enabled());

  // Properties set before the window exists are applied when it is made.
  auto* late = new TButton(form.get());
  late->SetVisible(false);
  late->SetEnabled(false);
  late->SetCaption("Later");
  // SetParent creates the window, and the values stored earlier are applied to it.
  late->SetParent(group);
  ASSERT_TRUE(late->HandleAllocated());
  EXPECT_FALSE(IsWindowVisible(late->Handle()));
  EXPECT_FALSE(IsWindowEnabled(late->Handle()));
  form->Hide();
}

TEST(Components, ModalFormsEndWithTheModalResultOfTheirButtons) {
  struct Case { TBitBtnKind kind; int expected; };
  for (Case k : {Case{bkOK, mrOk}, Case{bkCancel, mrCancel}, Case{bkYes, mrYes}, Case{bkNo, mrNo}}) {
    auto form = std::make_unique<TForm>(nullptr);
    auto* btn = Make<TBitBtn>(form.get(), form.get(), "m_btn");
    btn->SetKind(k.kind);
    // The hook runs once the form is shown inside ShowModal. Clicking the button sets the form's
    // result from the button kind, which ends the modal loop.
    SetModalHook([&](TForm* f) {
      EXPECT_EQ(f, form.get());
      EXPECT_TRUE(IsWindowVisible(f->Handle()));
      SendMessageA(btn->Handle(), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(form->ShowModal(), k.expected);
    EXPECT_FALSE(form->Visible());
  }

  // An OnClick that takes the result back keeps the form open (a refused input).
  auto form = std::make_unique<TForm>(nullptr);
  auto* ok = Make<TBitBtn>(form.get(), form.get(), "m_ok");
  ok->SetKind(bkOK);
  int tries = 0;
  ok->OnClick = [&](TObject*) {
    // Resetting to mrNone on the first click keeps the form open; the second click leaves mrOk and
    // ends it.
    if (++tries == 1) form->SetModalResult(mrNone);
  };
  auto* cancel = Make<TButton>(form.get(), form.get(), "m_cancel");
  cancel->ModalResult = mrCancel;
  SetModalHook([&](TForm*) {
    ok->Click();
    EXPECT_EQ(form->ModalResult(), mrNone);
    ok->Click();
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(tries, 2);

  // The close box and Close() give mrCancel.
  SetModalHook([&](TForm* f) { PostMessageA(f->Handle(), WM_CLOSE, 0, 0); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // Clearing the hook lets later tests show real forms.
  SetModalHook(nullptr);
}

TEST(Components, EveryMessageBoxGoesThroughTheOneHook) {
  std::vector<TMessageBoxRequest> seen;
  // The hook answers in place of a box: IDNO for yes/no, IDYES for yes/cancel, and IDOK otherwise.
  SetMessageBoxHook([&](const TMessageBoxRequest& r) {
    seen.push_back(r);
    if (r.Buttons() == MB_YESNO) return IDNO;
    return r.Buttons() == MB_YESCANCEL ? IDYES : IDOK;
  });
  Application->Title = "Tavrex Administrator";
  struct Case {
    std::function<int()> show;
    const char* text;
    UINT icon;
    UINT buttons;
    int answer;
    const char* caption;
  };
  const Case cases[] = {
      {[] { return MessageDlg("No QL-SD-2E-xSER is Selected.", mtError, mbOK); }, "No QL-SD-2E-xSER is Selected.",
       MB_ICONERROR, MB_OK, mrOk, "Error"},
      {[] { return MessageDlg("Do you want to clear log?", mtConfirmation, mbYesNo); }, "Do you want to clear log?",
       MB_ICONQUESTION, MB_YESNO, mrNo, "Confirm"},
      {[] { return MessageDlg("Clear Log OK.", mtInformation, mbOK); }, "Clear Log OK.", MB_ICONINFORMATION, MB_OK,
       mrOk, "Information"},
      {[] { return Application->MessageBox("Fail to Load File:.\\Wistal.dll", "", MB_OK | MB_ICONERROR); },
       "Fail to Load File:.\\Wistal.dll", MB_ICONERROR, MB_OK, IDOK, "Tavrex Administrator"},
      {[] { return MessageDlg("Duplicate", mtWarning, mbOK); }, "Duplicate", MB_ICONWARNING, MB_OK, mrOk, "Warning"},
      {[] { return MessageDlg("Do you want to apply the changes?", mtInformation, mbYesCancel); },
       "Do you want to apply the changes?", MB_ICONINFORMATION, MB_YESCANCEL, mrYes, "Information"},
  };
  // Each call must make exactly one request. MessageDlg maps its type to an icon and a default
  // caption, while Application->MessageBox with an empty caption uses Application->Title.
  for (const Case& k : cases) {
    seen.clear();
    EXPECT_EQ(k.show(), k.answer) << k.text;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, k.text);
    EXPECT_EQ(seen[0].Icon(), k.icon) << k.text;
    EXPECT_EQ(seen[0].Buttons(), k.buttons) << k.text;
    EXPECT_EQ(seen[0].Caption, k.caption) << k.text;
  }
  SetMessageBoxHook(nullptr);
}

// The real box, without the hook: what it shows and what each answer gives.
struct ShownBox {
  // Filled in by AnswerBox: the texts of the IDOK and IDCANCEL buttons, and whether IDYES or IDNO
  // controls exist.
  bool found = false;
  std::string yes, cancel;
  bool has_yes_id = false, has_no = false;
  int press = IDOK;  // the control to press: IDOK (the "Yes" button) or IDCANCEL
  bool escape = false;
};
// A global, because the timer callback takes no user parameter.
ShownBox* g_shown_box;

// Stops enumeration at the first visible window of the standard dialog class and stores it through
// the LPARAM.
BOOL CALLBACK FindBox(HWND h, LPARAM found) {
  char cls[16] = "";
  GetClassNameA(h, cls, sizeof(cls));
  if (!IsWindowVisible(h) || lstrcmpA(cls, "#32770") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

// Strips '&' accelerator markers, so "&Yes" compares as "Yes".
std::string ItemText(HWND box, int id) {
  char text[64] = "";
  GetDlgItemTextA(box, id, text, sizeof(text));
  std::string s;
  for (const char* c = text; *c; ++c)
    if (*c != '&') s += *c;
  return s;
}

// Runs in the box's own message loop until the box is there, then answers it.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  // While the box is not up yet, the timer stays alive and this callback tries again 20 ms later.
  if (!box) return;
  // Killing the timer once the box is found makes it answer only once.
  KillTimer(nullptr, timer);
  ShownBox& b = *g_shown_box;
  b.found = true;
  b.yes = ItemText(box, IDOK);
  b.cancel = ItemText(box, IDCANCEL);
  b.has_yes_id = GetDlgItem(box, IDYES) != nullptr;
  b.has_no = GetDlgItem(box, IDNO) != nullptr;
  // The box's message loop turns Escape into its cancel command.
  if (b.escape)
    PostMessageA(GetFocus() ? GetFocus() : box, WM_KEYDOWN, VK_ESCAPE, 0);
  else
    PostMessageA(GetDlgItem(box, b.press), BM_CLICK, 0, 0);
}

TEST(Components, AYesAndCancelBoxShowsYesAndCancelAndYesGoesOn) {
  SetMessageBoxHook(nullptr);
  struct Case {
    const char* what;
    int press;
    bool escape;
    int answer;
  };
  const Case cases[] = {
      {"Yes", IDOK, false, mrYes},
      {"Cancel", IDCANCEL, false, mrCancel},
      {"Escape", IDCANCEL, true, mrCancel},
  };
  for (const Case& k : cases) {
    ShownBox shown;
    shown.press = k.press;
    shown.escape = k.escape;
    g_shown_box = &shown;
    // The timer has to be set before MessageDlg, which blocks; its callback runs inside the box's
    // modal loop.
    SetTimer(nullptr, 0, 20, AnswerBox);
    EXPECT_EQ(MessageDlg("Do you want to apply the changes?", mtInformation, mbYesCancel), k.answer) << k.what;
    ASSERT_TRUE(shown.found) << k.what;
    // A yes/cancel box is a two-button box whose IDOK button reads "Yes"; it has no IDYES or IDNO
    // control, and IDOK comes back as mrYes.
    EXPECT_EQ(shown.yes, "Yes") << k.what;
    EXPECT_EQ(shown.cancel, "Cancel") << k.what;
    EXPECT_FALSE(shown.has_yes_id) << k.what;
    EXPECT_FALSE(shown.has_no) << k.what;
  }
  // The next box is a plain one again.
  ShownBox plain;
  g_shown_box = &plain;
  SetTimer(nullptr, 0, 20, AnswerBox);
  // The relabelling does not carry over, so an OK/Cancel box shows "OK" again, and pressing it
  // gives mrOk.
  EXPECT_EQ(MessageDlg("Clear Log OK.", mtInformation, mbOKCancel), mrOk);
  EXPECT_EQ(plain.yes, "OK");
  // Resetting the global keeps a stray callback from writing into a dead local.
  g_shown_box = nullptr;
}

TEST(Components, WritingATimersIntervalRestartsItsCountdownAndZeroStopsIt) {
  TTimer timer(nullptr);
  int fired = 0;
  DWORD fired_at = 0;
  timer.OnTimer = [&](TObject*) {
    if (!fired++) fired_at = GetTickCount();
  };
  // A 400 ms interval, of which 250 ms pass without firing.
  timer.SetInterval(400);
  Pump(250);
  ASSERT_EQ(fired, 0);
  DWORD rewritten = GetTickCount();
  // Without the restart the timer would fire about 150 ms later; with it, the first firing comes
  // at least 380 ms after this point, which leaves slack for tick resolution.
  timer.SetInterval(400);  // same value: the countdown starts again from here
  ASSERT_TRUE(PumpUntil([&] { return fired > 0; }));
  EXPECT_GE(fired_at - rewritten, 380u);

  timer.SetInterval(30);
  ASSERT_TRUE(PumpUntil([&] { return fired > 3; }));
  // Interval 0 stops the native timer while Enabled stays true; Running reports the native state.
  timer.SetInterval(0);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_FALSE(timer.Running());
  int stopped_at = fired;
  Pump(300);
  EXPECT_EQ(fired, stopped_at);

  timer.SetInterval(30);
  // Disabling stops the restarted 30 ms timer, and enabling it again resumes with the stored
  // interval.
  timer.SetEnabled(false);
  Pump(200);
  EXPECT_EQ(fired, stopped_at);
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return fired > stopped_at; }));
}

TEST(Components, PageControlHidesTabsAndLetsOnChangingVetoAUsersChange) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 400, 300);
  auto* pages = Make<TPageControl>(form.get(), form.get(), "m_cfg_page");
  // alClient makes the page control fill the form. The first page added becomes active, and only
  // its window is shown.
  pages->SetAlign(alClient);
  TTabSheet* sheet[3];
  const char* names[] = {"Basic", "Network", "Password"};
  for (int i = 0; i < 3; ++i) sheet[i] = Make<TTabSheet>(form.get(), pages, names[i], names[i]);
  form->Show();
  EXPECT_EQ(pages->ActivePage(), sheet[0]);
  EXPECT_EQ(TabCtrl_GetItemCount(pages->Handle()), 3);
  EXPECT_TRUE(IsWindowVisible(sheet[0]->Handle()));
  EXPECT_FALSE(IsWindowVisible(sheet[1]->Handle()));

  sheet[1]->SetTabVisible(false);
  EXPECT_EQ(TabCtrl_GetItemCount(pages->Handle()), 2);
  // Hiding a tab leaves two native tabs, but page indices still count hidden pages.
  EXPECT_EQ(sheet[2]->PageIndex(), 2);

  bool allow = false;
  int asked = 0, changed = 0;
  pages->OnChanging = [&](TObject*, bool& a) {
    ++asked;
    a = allow;
  };
  pages->OnChange = [&](TObject*) { ++changed; };
  // Sends a mouse down and up at the tab's centre, so that the native control raises the
  // notifications a user's click would.
  auto click_tab = [&](int tab) {
    RECT r{};
    TabCtrl_GetItemRect(pages->Handle(), tab, &r);
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(pages->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(pages->Handle(), WM_LBUTTONUP, 0, at);
  };
  // Visible tab 1 maps to sheet[2] because sheet[1]'s tab is hidden. The veto leaves the active
  // page and the native selection at 0.
  click_tab(1);  // the second visible tab is "Password"
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(pages->ActivePage(), sheet[0]);
  EXPECT_EQ(TabCtrl_GetCurSel(pages->Handle()), 0);

  allow = true;
  click_tab(1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(pages->ActivePage(), sheet[2]);
  EXPECT_TRUE(IsWindowVisible(sheet[2]->Handle()));
  EXPECT_FALSE(IsWindowVisible(sheet[0]->Handle()));

  // From code: no question asked, even to a page whose tab is hidden.
  pages->SetActivePage(sheet[1]);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  EXPECT_TRUE(IsWindowVisible(sheet[1]->Handle()));

  // Page indices reorder the pages and their tabs.
  sheet[1]->SetTabVisible(true);
  // Moving Password to index 0 gives Password, Basic, Network, so native tab 0 reads "Password"
  // while the active page stays sheet[1].
  sheet[2]->SetPageIndex(0);
  EXPECT_EQ(pages->Pages(0), sheet[2]);
  EXPECT_EQ(sheet[0]->PageIndex(), 1);
  char tab[32] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = tab;
  item.cchTextMax = sizeof(tab);
  SendMessageA(pages->Handle(), TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(tab, "Password");
  EXPECT_EQ(pages->ActivePage(), sheet[1]);
  form->Hide();
}

TEST(Components, ActionsDriveTheirControlsAndUpdateAtIdleTime) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* list = new TActionList(form.get());
  auto* go = new TAction(form.get(), list);
  go->Name = "m_mon_go";
  go->SetCaption("Go");
  bool running = false;
  int executed = 0;
  go->OnUpdate = [&](TObject*) { go->SetEnabled(!running); };
  go->OnExecute = [&](TObject*) { ++executed; running = true; };
  auto* button = Make<TButton>(form.get(), form.get(), "m_go_btn");
  // Linking to an action copies its caption to the button, the tool button and the menu item
  // alike.
  button->SetAction(go);
  auto* bar = Make<TToolBar>(form.get(), form.get(), "m_bar");
  auto* tool = Make<TToolButton>(form.get(), bar, "m_go_tool");
  tool->SetAction(go);
  auto* item = new TMenuItem(form.get());
  item->SetAction(go);
  EXPECT_EQ(button->Caption(), "Go");
  EXPECT_EQ(item->Caption(), "Go");

  SendMessageA(button->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(executed, 1);
  // DoIdle runs OnUpdate, which disables the action because running is true. The disabled state
  // then reaches every linked client and the native button.
  Application->DoIdle();
  EXPECT_FALSE(go->Enabled());
  EXPECT_FALSE(button->Enabled());
  EXPECT_FALSE(IsWindowEnabled(button->Handle()));
  EXPECT_FALSE(tool->Enabled());
  EXPECT_FALSE(item->Enabled());
  // Execute reports false for a disabled action, and a click on a linked client does not run it
  // either.
  EXPECT_FALSE(go->Execute());  // disabled actions do not run
  tool->Click();
  EXPECT_EQ(executed, 1);

  running = false;
  Application->DoIdle();
  EXPECT_TRUE(button->Enabled());
  go->SetVisible(false);
  EXPECT_FALSE(button->Visible());
  EXPECT_FALSE(tool->Visible());
  // Visibility reaches the native toolbar, which looks the button up by its command id.
  EXPECT_TRUE(SendMessageA(bar->Handle(), TB_ISBUTTONHIDDEN, tool->Command(), 0));
  go->SetVisible(true);
  EXPECT_FALSE(SendMessageA(bar->Handle(), TB_ISBUTTONHIDDEN, tool->Command(), 0));
  EXPECT_TRUE(SendMessageA(bar->Handle(), TB_ISBUTTONENABLED, tool->Command(), 0));
  // A click on the native tool button runs the action.
  SendMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(tool->Command(), BN_CLICKED),
               reinterpret_cast<LPARAM>(bar->Handle()));
  EXPECT_EQ(executed, 2);

  // Actions of one group: checking one unchecks the others.
  TAction* funcs[3];
  for (int i = 0; i < 3; ++i) {
    funcs[i] = new TAction(form.get(), list);
    funcs[i]->GroupIndex = 1;
    funcs[i]->Tag = i;
  }
  // Within GroupIndex 1 checking is exclusive, so checking funcs[2] unchecks funcs[0].
  funcs[0]->SetChecked(true);
  funcs[2]->SetChecked(true);
  EXPECT_FALSE(funcs[0]->Checked());
  EXPECT_TRUE(funcs[2]->Checked());
  // The list now holds go and the three group actions, in the order they were added.
  EXPECT_EQ(list->ActionCount(), 4);
  EXPECT_EQ(list->Actions(3), funcs[2]);

  // A check item: executing flips the action's Checked before OnExecute sees it.
  auto* view_log = new TAction(form.get(), list);
  view_log->AutoCheck = true;
  view_log->SetChecked(true);
  auto* menu_item = new TMenuItem(form.get());
  menu_item->SetAction(view_log);
  std::vector<bool> seen;
  view_log->OnExecute = [&](TObject*) { seen.push_back(view_log->Checked()); };
  // AutoCheck flips Checked before OnExecute runs, so starting from true the handler sees false,
  // then true. The menu item mirrors the final state.
  menu_item->Click();
  menu_item->Click();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_TRUE(menu_item->Checked());
}

TEST(Components, AClientGivenItsOwnCaptionOrVisibilityKeepsItWhenTheActionChanges) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* list = new TActionList(form.get());
  TAction* funcs[2];
  TMenuItem* items[2];
  auto* menu = new TMainMenu(form.get());
  auto* top = new TMenuItem(form.get());
  top->SetCaption("Function");
  menu->Add(top);
  form->SetMenu(menu);
  for (int i = 0; i < 2; ++i) {
    funcs[i] = new TAction(form.get(), list);
    funcs[i]->GroupIndex = 1;
    funcs[i]->SetCaption(i ? "IP Location" : "Configuration");
    items[i] = new TMenuItem(form.get());
    items[i]->RadioItem = true;
    items[i]->SetAction(funcs[i]);
    top->Add(items[i]);
  }
  // Giving a client its own caption after linking detaches that one property from the action.
  items[1]->SetCaption("IP Address Report");
  auto* hidden = new TMenuItem(form.get());
  hidden->SetAction(funcs[0]);
  hidden->SetVisible(false);
  top->Add(hidden);
  auto* button = Make<TButton>(form.get(), form.get(), "m_btn");
  button->SetAction(funcs[1]);
  // The button likewise keeps "Report" over funcs[1]'s caption.
  button->SetCaption("Report");

  // Choosing the function checks its item and leaves the item's own caption alone.
  funcs[1]->SetChecked(true);
  // Checked and Enabled were never set on the clients, so they still follow the action.
  funcs[1]->SetEnabled(false);
  EXPECT_EQ(items[1]->Caption(), "IP Address Report");
  EXPECT_TRUE(items[1]->Checked());
  EXPECT_FALSE(items[1]->Enabled());
  EXPECT_EQ(button->Caption(), "Report");
  EXPECT_FALSE(button->Enabled());
  // What still shows the action's value follows it (a translation, say).
  funcs[0]->SetCaption("Konfiguration");
  funcs[0]->SetChecked(true);
  EXPECT_EQ(items[0]->Caption(), "Konfiguration");
  EXPECT_TRUE(items[0]->Checked());
  EXPECT_FALSE(items[1]->Checked());
  EXPECT_FALSE(hidden->Visible());
  // Hiding and re-showing the action shows items[0] again, but the hidden item keeps its own
  // Visible false.
  funcs[0]->SetVisible(false);
  funcs[0]->SetVisible(true);
  EXPECT_TRUE(items[0]->Visible());
  EXPECT_FALSE(hidden->Visible());
  // In the native submenu, position 1 holds items[1] with its own caption, and the hidden item is
  // left out, so only two entries exist.
  HMENU sub = GetSubMenu(GetMenu(form->Handle()), 0);
  char text[64] = {};
  GetMenuStringA(sub, 1, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "IP Address Report");
  EXPECT_EQ(GetMenuItemCount(sub), 2);
}

}  // namespace
