// The registry of open forms, help requests by context, and tool tips.
#include "ui_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(Screen, ListsEveryOpenFormAndFindsItByName) {
  // Counts are taken relative to the forms already open, so the test holds whatever else is
  // registered; the three new forms are expected right after them, in creation order.
  const int before = Screen()->FormCount();
  auto owner = std::make_unique<TForm>(nullptr);
  owner->Name = "main_form";
  // The dialog is owned by the owner form and is never deleted directly; resetting the owner must
  // take it out of the registry as well.
  auto* dialog = new TForm(owner.get());
  dialog->Name = "m_addds_form";
  auto* other = new TForm(nullptr);
  other->Name = "m_iploc_form";
  ASSERT_EQ(Screen()->FormCount(), before + 3);
  EXPECT_EQ(Screen()->Forms(before), owner.get());
  EXPECT_EQ(Screen()->Forms(before + 2), other);
  // The name lookup is expected to ignore case: "M_ADDDS_FORM" finds the form named
  // "m_addds_form", and an unknown name gives null.
  EXPECT_EQ(Screen()->FindForm("M_ADDDS_FORM"), dialog);
  EXPECT_EQ(Screen()->FindForm("nothing"), nullptr);
  delete other;
  EXPECT_EQ(Screen()->FindForm("m_iploc_form"), nullptr);
  // A form deleted with its owner leaves the registry too.
  owner.reset();
  EXPECT_EQ(Screen()->FindForm("m_addds_form"), nullptr);
  EXPECT_EQ(Screen()->FormCount(), before);
}

TEST(Help, F1AsksForTheNearestContextFromTheFocusedControlUp) {
  std::vector<int> asked;
  Application->OnHelp = [&](int context) { asked.push_back(context); };
  auto form = std::make_unique<TForm>(nullptr);
  form->HelpContext = 1001;
  auto* panel = Make<TPanel>(form.get(), form.get(), "m_panel");
  auto* edit = Make<TEdit>(form.get(), panel, "m_ip");
  auto* view = Make<TListView>(form.get(), panel, "m_com_view");
  view->HelpContext = 1007;
  // Posting the key and then pumping sends it through the application's message loop rather than
  // straight to the window procedure.
  auto press_f1 = [](TWinControl* c) {
    PostMessageA(c->Handle(), WM_KEYDOWN, VK_F1, 0);
    Application->ProcessMessages();
  };
  // The edit has no context of its own, so the search climbs edit, panel, form and reports the
  // form's 1001; the view reports its own 1007.
  press_f1(edit);
  press_f1(view);
  // Help asked by the system (WM_HELP) goes the same way.
  HELPINFO hi{};
  hi.cbSize = sizeof(hi);
  hi.iContextType = HELPINFO_WINDOW;
  hi.hItemHandle = view->Handle();
  SendMessageA(view->Handle(), WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
  // Expected trace: F1 on the edit gives 1001, F1 on the view gives 1007, and WM_HELP on the view
  // gives 1007 again.
  EXPECT_EQ(asked, (std::vector<int>{1001, 1007, 1007}));
  // No context on the way: nobody is asked.
  form->HelpContext = 0;
  press_f1(edit);
  // With the form's context at 0, nothing on the edit's chain has a context, so the handler is not
  // called and the count stays at 3.
  EXPECT_EQ(asked.size(), 3u);
  // A zero context is refused even while a handler is set; once the handler is cleared, even 1001
  // is refused.
  EXPECT_FALSE(Application->HelpContext(0));
  Application->OnHelp = nullptr;
  EXPECT_FALSE(Application->HelpContext(1001));
}

// The texts of the tools of a tool tip window.
std::vector<std::string> Tools(HWND tip) {
  std::vector<std::string> out;
  // Each tool is read by index; the zeroed buffer makes a tool without text come out as "".
  const int n = static_cast<int>(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char text[80] = {};
    TOOLINFOA ti{};
    // The V2 size of the structure is given as cbSize.
    ti.cbSize = TTTOOLINFOA_V2_SIZE;
    ti.lpszText = text;
    SendMessageA(tip, TTM_ENUMTOOLSA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&ti));
    out.push_back(text);
  }
  return out;
}

TEST(Hints, ControlsWithAHintGetATip) {
  // Hints are switched on for the whole application; the tool bar answer at the end depends on
  // this flag.
  Application->SetShowHint(true);
  auto form = std::make_unique<TForm>(nullptr);
  auto* button = Make<TButton>(form.get(), form.get(), "m_ok", "OK");
  button->SetHint("Adds the units");
  auto* late = new TEdit(form.get());
  late->SetHint("The unit's address");
  late->SetParent(form.get());  // its tool comes with its window
  // The edit got its hint before it had a parent; its tool must still appear once its window
  // exists, after the button's.
  EXPECT_EQ(Tools(form->HintWindow()), (std::vector<std::string>{"Adds the units", "The unit's address"}));
  button->SetHint("");
  // Clearing a hint removes its tool rather than leaving one with empty text.
  EXPECT_EQ(Tools(form->HintWindow()), (std::vector<std::string>{"The unit's address"}));

  // A tool button's tip is asked of the bar.
  auto* bar = Make<TToolBar>(form.get(), form.get(), "m_bar");
  auto* tool = Make<TToolButton>(form.get(), bar, "m_go", "Go");
  tool->SetHint("Starts polling");
  auto ask = [&] {
    char text[80] = "stale";
    NMTBGETINFOTIPA tip{};
    tip.hdr.hwndFrom = bar->Handle();
    // The notice is sent to the form, the bar's parent, in the form the bar would send it, naming
    // the button by its command id.
    tip.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(bar->Handle()));
    tip.hdr.code = TBN_GETINFOTIPA;
    tip.pszText = text;
    tip.cchTextMax = sizeof(text);
    tip.iItem = static_cast<int>(tool->Command());
    SendMessageA(form->Handle(), WM_NOTIFY, tip.hdr.idFrom, reinterpret_cast<LPARAM>(&tip));
    return std::string(text);
  };
  EXPECT_EQ(ask(), "Starts polling");
  Application->SetShowHint(false);
  // The buffer starts as "stale", so an empty result shows the handler wrote an empty text while
  // hints are off.
  EXPECT_EQ(ask(), "");
}

}  // namespace
