// List view and tree view: rows, check boxes, selection, sorting with compare
// functions of any quality, custom draw, column clicks and header arrows.
#include "ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Builds a 500 by 400 form holding a list view that fills it, with three columns of 100 pixels
// each, so column c spans 100*c to 100*c+100 within a row. Every column starts with Tag 2, which
// lets a later change to one column's Tag be read back on its own.
struct ListFixture {
  std::unique_ptr<TForm> form{new TForm(nullptr)};
  TListView* view;
  // Both flags default to true, so ListFixture f(false) means no check boxes but still
  // multi-select, and ListFixture f(false, false) means neither.
  ListFixture(bool checkboxes = true, bool multi = true) {
    form->SetBounds(0, 0, 500, 400);
    view = new TListView(form.get());
    view->Name = "m_view";
    view->SetMultiSelect(multi);
    view->GridLines = true;
    view->SetCheckboxes(checkboxes);
    view->SetParent(form.get());
    view->SetAlign(alClient);
    const char* captions[] = {"No", "IP Address", "Status"};
    for (int i = 0; i < 3; ++i) {
      TListColumn* c = view->Columns()->Add();
      c->SetCaption(captions[i]);
      c->SetWidth(100);
      c->Tag = 2;
    }
  }
  // Fills all three columns: the caption is column 0, the first sub-item is column 1 and the
  // second is column 2. The long is stored in Data through intptr_t, and DataOf undoes that cast,
  // so tests can key rows by number.
  TListItem* AddRow(const std::string& no, const std::string& ip, long data) {
    TListItem* it = view->Items()->Add();
    it->SetCaption(no);
    it->SubItems()->Add(ip);
    it->SubItems()->Add("status " + no);
    it->Data = reinterpret_cast<void*>(static_cast<intptr_t>(data));
    return it;
  }
  // Reads a cell straight from the native control with LVM_GETITEMTEXTA rather than through the
  // item wrapper, so tests can check that both agree. The zeroed buffer makes a failed read come
  // back as "", and text longer than 127 characters would be cut.
  std::string NativeText(int row, int col) const {
    char buf[128] = {};
    LVITEMA it{};
    it.iSubItem = col;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    SendMessageA(view->Handle(), LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return buf;
  }
};

// The inverse of the cast in AddRow.
long DataOf(TListItem* i) { return static_cast<long>(reinterpret_cast<intptr_t>(i->Data)); }

TEST(ListView, RowsColumnsCheckBoxesAndSelectionReadBackFromTheControl) {
  ListFixture f;
  for (int i = 0; i < 4; ++i) f.AddRow(IntToStr(i + 1), "10.0.0." + IntToStr(i + 1), i);
  f.view->Columns()->Items(1)->Tag = 1;
  ASSERT_EQ(f.view->Items()->Count(), 4);
  EXPECT_EQ(ListView_GetItemCount(f.view->Handle()), 4);
  EXPECT_EQ(f.NativeText(2, 0), "3");
  EXPECT_EQ(f.NativeText(2, 1), "10.0.0.3");
  EXPECT_EQ(f.NativeText(2, 2), "status 3");
  EXPECT_EQ(f.view->Columns()->Items(1)->Tag, 1);
  EXPECT_EQ(f.view->Columns()->Items(1)->Width(), 100);

  // Sub-item index 1 is the second sub-item, which is column 2 of the control.
  f.view->Items()->Item(1)->SubItems()->SetStrings(1, "Ready");
  EXPECT_EQ(f.NativeText(1, 2), "Ready");
  // An index past the last sub-item must yield an empty string, not fail.
  EXPECT_EQ(f.view->Items()->Item(1)->SubItems()->Strings(5), "");

  // Check boxes: set from code, read back, and the native state agrees.
  f.view->Items()->Item(0)->SetChecked(true);
  f.view->Items()->Item(3)->SetChecked(true);
  for (int i = 0; i < 4; ++i) {
    // Only rows 0 and 3 were marked, and the wrapper and the native check state must both say so.
    bool expect = i == 0 || i == 3;
    EXPECT_EQ(f.view->Items()->Item(i)->Checked(), expect) << i;
    EXPECT_EQ(ListView_GetCheckState(f.view->Handle(), i) != 0, expect) << i;
  }

  // Several selected rows; Selected() is the first.
  f.view->Items()->Item(2)->SetSelected(true);
  f.view->Items()->Item(1)->SetSelected(true);
  EXPECT_EQ(f.view->SelCount(), 2);
  // Row 2 was selected before row 1, yet Selected() returns row 1. It reports the lowest selected
  // index, not the earliest selection.
  EXPECT_EQ(f.view->Selected(), f.view->Items()->Item(1));
  f.view->SelectAll();
  EXPECT_EQ(f.view->SelCount(), 4);
  f.view->ClearSelection();
  EXPECT_EQ(f.view->Selected(), nullptr);

  // Deleting a row keeps the rest in step with the control.
  f.view->Items()->Item(1)->Delete();
  // Deleting row 1 (caption "2") shifts the others up. Native row 1 now reads "3", indexes are
  // renumbered, and the checked old row 3 is now row 2.
  EXPECT_EQ(ListView_GetItemCount(f.view->Handle()), 3);
  EXPECT_EQ(f.NativeText(1, 0), "3");
  EXPECT_EQ(f.view->Items()->Item(1)->Index(), 1);
  EXPECT_TRUE(f.view->Items()->Item(2)->Checked());

  // Rows added before the window exists show once it does.
  auto form = std::make_unique<TForm>(nullptr);
  auto* late = new TListView(form.get());
  late->SetCheckboxes(true);
  late->Columns()->Add()->SetCaption("No");
  TListItem* row = late->Items()->Add();
  row->SetCaption("7");
  row->SetChecked(true);
  late->SetParent(form.get());
  EXPECT_EQ(ListView_GetItemCount(late->Handle()), 1);
  EXPECT_TRUE(row->Checked());
}

// Compare functions as the views use them: some never return 0.
struct SortCase {
  // Label shown in the failure trace.
  const char* name;
  std::function<int(TListItem*, TListItem*, long)> compare;
  // False for compares that are not a consistent order. Those only have to leave a complete
  // permutation.
  bool ordered;  // the result must be ordered by Data (ascending for Data 1)
};

TEST(ListView, SortingIsCorrectEvenWhenTheCompareNeverReturnsZero) {
  unsigned seed = 12345;
  // Returns +1 or -1 from one bit of a running pseudo-random state, so the same pair can compare
  // both ways on different calls. The fixed seed keeps runs repeatable.
  auto random_sign = [&seed](TListItem*, TListItem*, long) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 1 ? 1 : -1;
  };
  // The "greater gives +1, anything else -1" rule, negated for descending.
  auto never_zero = [](TListItem* a, TListItem* b, long dir) {
    // Equal keys give -1 in both argument orders, so each of two equal rows claims to be the
    // smaller. Sorting must still end and keep every row.
    int r = DataOf(a) % 10 > DataOf(b) % 10 ? 1 : -1;
    return dir == 1 ? r : -r;
  };
  auto subtract = [](TListItem* a, TListItem* b, long dir) {
    // Keys are 0 to 9, so the difference stays within -9 to 9 and returns 0 for equal keys.
    int r = static_cast<int>(DataOf(a) % 10 - DataOf(b) % 10);
    return dir == 1 ? r : -r;
  };
  // Claims every left row is greater, which no order can satisfy.
  auto always_positive = [](TListItem*, TListItem*, long) { return 1; };
  const SortCase cases[] = {
      {"never zero", never_zero, true},
      {"subtraction", subtract, true},
      {"random sign", random_sign, false},
      {"always positive", always_positive, false},
  };
  for (const SortCase& k : cases) {
    // 0, 1 and 2 cover the empty and trivial sorts, and the larger sizes force many comparisons.
    for (int n : {0, 1, 2, 7, 64, 301}) {
      // 1 asks for ascending order. 0 flips the sign inside each consistent compare to get
      // descending order.
      for (long dir : {1L, 0L}) {
        ListFixture f(false);
        // Data is (i*37)%101, so keys repeat. For example, i=1 gives 37 (key 7) and i=3 gives
        // 111%101=10 (key 0).
        for (int i = 0; i < n; ++i) f.AddRow(IntToStr(i), "", (i * 37) % 101);  // Data mod 10 repeats
        // With no compare function passed, CustomSort is expected to call OnCompare. k is captured
        // by reference and stays valid for the whole inner loop.
        f.view->OnCompare = [&](TObject*, TListItem* a, TListItem* b, long d, int& r) { r = k.compare(a, b, d); };
        f.view->CustomSort(nullptr, dir);
        SCOPED_TRACE(std::string(k.name) + " n=" + IntToStr(n) + " dir=" + IntToStr(dir));
        ASSERT_EQ(f.view->Items()->Count(), n);
        // Each original caption must appear exactly once, so no row is lost or duplicated whatever
        // the compare returns.
        std::vector<bool> seen(static_cast<size_t>(n), false);
        for (int i = 0; i < n; ++i) {
          TListItem* it = f.view->Items()->Item(i);
          int original = std::stoi(it->Caption());
          ASSERT_FALSE(seen[static_cast<size_t>(original)]);
          seen[static_cast<size_t>(original)] = true;
          // The control shows the rows in the layer's order.
          ASSERT_EQ(f.NativeText(i, 0), it->Caption());
          // Only the consistent compares are checked for order, and only on Data mod 10, which is
          // the key they compare.
          if (k.ordered && i > 0) {
            long prev = DataOf(f.view->Items()->Item(i - 1)) % 10, cur = DataOf(it) % 10;
            if (dir == 1) EXPECT_LE(prev, cur);
            else EXPECT_GE(prev, cur);
          }
        }
      }
    }
  }
}

TEST(ListView, SortingWithEqualKeysKeepsTheirOrderWhenTheCompareSaysSo) {
  ListFixture f(false);
  const int keys[] = {3, 1, 3, 2, 1, 3};
  for (int i = 0; i < 6; ++i) f.AddRow(IntToStr(i), "", keys[i]);
  // Keys 3,1,3,2,1,3 sorted ascending with ties kept in insertion order give key 1 (rows 1,4), key
  // 2 (row 3), key 3 (rows 0,2,5), hence "143025". The direction argument is ignored here.
  f.view->CustomSort([](TListItem* a, TListItem* b, long) { return static_cast<int>(DataOf(a) - DataOf(b)); }, 0);
  std::string order;
  for (int i = 0; i < 6; ++i) order += f.view->Items()->Item(i)->Caption();
  EXPECT_EQ(order, "143025");
  // AlphaSort without a handler sorts by caption.
  f.view->AlphaSort();
  order.clear();
  // Read from the native control, so the caption sort must reach the control as well as the
  // wrapper.
  for (int i = 0; i < 6; ++i) order += f.NativeText(i, 0);
  EXPECT_EQ(order, "012345");
}

// What custom draw put into a row's text, as painted (text is anti-aliased, so
// colours are judged by their darkest and reddest pixels).
struct Ink {
  // Background and anti-aliased fringe brighter than 200 in every channel are not counted.
  int pixels = 0;      // pixels that are text, not background or grid
  // Stays 255 when no neutral text pixel is found, as in a row drawn only in red.
  int darkest = 255;   // the lowest channel value of a neutral pixel
  int reddish = 0;     // pixels clearly red
};

// Classifies every pixel of the rectangle. A pixel is reddish when red exceeds both green and blue
// by more than 60, for example (255,150,150). Otherwise it is neutral ink when its brightest
// channel is below 200, for example grey (128,128,128), which sets darkest to 128 at most.
Ink InkOf(HDC dc, RECT r) {
  // Shrinks by 2 pixels on each side so grid lines are not counted as text.
  InflateRect(&r, -2, -2);  // keep the grid lines out
  Ink ink;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      COLORREF p = GetPixel(dc, x, y);
      int red = GetRValue(p), green = GetGValue(p), blue = GetBValue(p);
      if (red > green + 60 && red > blue + 60) {
        ++ink.reddish;
        ++ink.pixels;
      } else if (std::max({red, green, blue}) < 200) {
        ++ink.pixels;
        ink.darkest = std::min(ink.darkest, std::min({red, green, blue}));
      }
    }
  return ink;
}

// The client area of a window as it paints itself into a bitmap of ours.
class ClientPicture {
public:
  explicit ClientPicture(HWND h) : window_(h) {
    GetClientRect(h, &client_);
    screen_ = GetDC(h);
    dc_ = CreateCompatibleDC(screen_);
    bmp_ = CreateCompatibleBitmap(screen_, client_.right, client_.bottom);
    old_ = SelectObject(dc_, bmp_);
    // PRF_ERASEBKGND has the background painted too, so pixels outside text hold the real
    // background.
    SendMessageA(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT | PRF_ERASEBKGND);
  }
  // Puts the previous bitmap back into the DC before deleting ours, then deletes the DC and
  // releases the window DC.
  ~ClientPicture() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
    ReleaseDC(window_, screen_);
  }
  HDC dc() const { return dc_; }
  const RECT& client() const { return client_; }

private:
  HWND window_;
  RECT client_{};
  HDC screen_, dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
};

TEST(ListView, CustomDrawPaintsRowsGreyBlackAndBoldRed) {
  ListFixture f;
  // Wide "W" glyphs give each row enough ink to measure.
  for (int i = 0; i < 4; ++i) f.AddRow("WWWW", "WWWW", i);
  // Row 0 grey, row 1 black, rows 2 and 3 red, row 3 bold.
  f.view->OnCustomDrawItem = [](TObject* s, TListItem* item, TCustomDrawState, bool& def) {
    // The handler sets only the canvas font for the row being drawn and does its own switch on
    // Data.
    TCanvas* c = static_cast<TListView*>(s)->Canvas();
    switch (DataOf(item)) {
      case 0: c->Font()->SetColor(RGB(128, 128, 128)); break;
      case 1: c->Font()->SetColor(clBlack); break;
      default:
        c->Font()->SetColor(clRed);
        if (DataOf(item) == 3) c->Font()->SetStyle(fsBold);
    }
    // True keeps the control's own drawing, which then uses the changed font.
    def = true;
  };
  f.form->Show();
  Ink rows[4];
  {
    ClientPicture shot(f.view->Handle());
    for (int i = 0; i < 4; ++i) {
      RECT r = f.view->Items()->Item(i)->DisplayRect(drLabel);
      // Clipped so the scan stays inside the captured bitmap.
      r.right = std::min<LONG>(r.right, shot.client().right);
      rows[i] = InkOf(shot.dc(), r);
    }
  }
  f.form->Hide();

  // Grey: neutral text no darker than grey. Black: neutral text, dark. Red: red text.
  EXPECT_GT(rows[0].pixels, 20);
  EXPECT_EQ(rows[0].reddish, 0);
  // Grey 128 with some tolerance for anti-aliasing, clearly lighter than the black row's limit of
  // 40.
  EXPECT_GE(rows[0].darkest, 110);
  EXPECT_LE(rows[0].darkest, 140);
  EXPECT_GT(rows[1].pixels, 20);
  EXPECT_EQ(rows[1].reddish, 0);
  EXPECT_LT(rows[1].darkest, 40);
  for (int i : {2, 3}) {
    EXPECT_GT(rows[i].reddish, 20) << i;
    // Red rows must have no neutral pixels at all, so darkest stays at its starting 255.
    EXPECT_EQ(rows[i].darkest, 255) << i;
  }
  // Bold: more ink for the same text.
  EXPECT_GT(rows[3].pixels, rows[2].pixels * 11 / 10);
}

TEST(ListView, ColumnClicksReachTheHandlerAndHeaderArrowsSurviveResizing) {
  ListFixture f;
  f.AddRow("1", "10.0.0.1", 1);
  f.form->Show();
  HWND header = ListView_GetHeader(f.view->Handle());
  TListColumn* clicked = nullptr;
  f.view->OnColumnClick = [&](TObject*, TListColumn* c) { clicked = c; };
  RECT r{};
  Header_GetItemRect(header, 1, &r);
  // The centre of the second header item, where a press and release reads as a click on column 1.
  LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(header, WM_LBUTTONUP, 0, at);
  EXPECT_EQ(clicked, f.view->Columns()->Items(1));

  // Reads the header item's format flags and bitmap handle straight from the header control.
  auto format = [&](int col) {
    HDITEMA hd{};
    hd.mask = HDI_FORMAT | HDI_BITMAP;
    SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&hd));
    return hd;
  };
  // Arrow value 1 places a bitmap on the right of column 1 only.
  f.view->Columns()->Items(1)->SetSortArrow(1);
  EXPECT_TRUE(format(1).fmt & HDF_BITMAP);
  EXPECT_TRUE(format(1).fmt & HDF_BITMAP_ON_RIGHT);
  EXPECT_FALSE(format(0).fmt & HDF_BITMAP);
  HBITMAP up = format(1).hbm;
  f.view->Columns()->Items(1)->SetSortArrow(0);
  // Value 0 must swap in a different bitmap from the one shown for 1.
  EXPECT_NE(format(1).hbm, up);
  // A native width change must keep the arrow and show up in the column's Width().
  ListView_SetColumnWidth(f.view->Handle(), 1, 160);
  EXPECT_TRUE(format(1).fmt & HDF_BITMAP);
  EXPECT_EQ(f.view->Columns()->Items(1)->Width(), 160);
  // Value 2 removes the bitmap.
  f.view->Columns()->Items(1)->SetSortArrow(2);
  EXPECT_FALSE(format(1).fmt & HDF_BITMAP);
  f.form->Hide();
}

// What the change events reported.
struct StateChange {
  int row;
  TItemStates before, after;
  // Lets whole event logs be compared with EXPECT_EQ.
  bool operator==(const StateChange& o) const { return row == o.row && before == o.before && after == o.after; }
};

TEST(ListView, ChangeEventsTellCheckMarksFromSelectionAndCanRefuseEither) {
  ListFixture f;
  std::vector<StateChange> asked, changed;
  bool allow_marks = false;
  // Refuses only changes that flip isChecked while allow_marks is false, and lets selection
  // changes pass.
  f.view->OnChanging = [&](TObject*, TListItem* it, TItemChange c, TItemStates before, TItemStates after, bool& a) {
    EXPECT_EQ(c, ctState);
    asked.push_back({it->Index(), before, after});
    if ((before ^ after) & isChecked) a = allow_marks;
  };
  f.view->OnChange = [&](TObject*, TListItem* it, TItemChange, TItemStates before, TItemStates after) {
    changed.push_back({it->Index(), before, after});
  };
  for (int i = 0; i < 3; ++i) f.AddRow(IntToStr(i), "", i);
  f.form->Show();
  // Adding rows and showing the form must raise no change events.
  EXPECT_TRUE(asked.empty());  // new rows are not changes
  EXPECT_TRUE(changed.empty());

  // A check mark from code, refused: asked with both states, nothing changes.
  f.view->Items()->Item(1)->SetChecked(true);
  // Exactly one request, for row 1, from no state to checked. Once refused, the mark is not set
  // and OnChange is not called.
  EXPECT_EQ(asked, (std::vector<StateChange>{{1, 0, isChecked}}));
  EXPECT_FALSE(f.view->Items()->Item(1)->Checked());
  EXPECT_TRUE(changed.empty());

  // A selection passes the same handler, which tells it apart and lets it through.
  asked.clear();
  f.view->Items()->Item(2)->SetSelected(true);
  EXPECT_EQ(asked, (std::vector<StateChange>{{2, 0, isSelected}}));
  // The allowed selection is reported to OnChange with the same row and states it was asked about.
  EXPECT_EQ(changed, asked);
  EXPECT_TRUE(f.view->Items()->Item(2)->Selected());

  // The user's click on a row's check box: the mark, with the row's other states kept.
  allow_marks = true;
  asked.clear();
  changed.clear();
  // Row 2 is still selected from the step above, so the click below must keep that state.
  RECT r = f.view->Items()->Item(2)->DisplayRect(drBounds);
  LVHITTESTINFO hit{};
  hit.pt = {r.left + 2, (r.top + r.bottom) / 2};
  // Moves right one pixel at a time, up to 40 pixels from the row's left edge. The comma operator
  // sends the hit test before the flag is tested, so the loop stops on the check box.
  while (hit.pt.x < r.left + 40 && (SendMessageA(f.view->Handle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)),
                                    !(hit.flags & LVHT_ONITEMSTATEICON)))
    ++hit.pt.x;
  ASSERT_TRUE(hit.flags & LVHT_ONITEMSTATEICON);
  const LPARAM at = MAKELPARAM(hit.pt.x, hit.pt.y);
  SendMessageA(f.view->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(f.view->Handle(), WM_LBUTTONUP, 0, at);
  EXPECT_TRUE(f.view->Items()->Item(2)->Checked());
  bool mark_seen = false;
  // Several change events may arrive for row 2. Only the ones that flip the mark are checked, and
  // they must leave isSelected as it was.
  for (const StateChange& c : changed)
    if (c.row == 2 && ((c.before ^ c.after) & isChecked)) {
      mark_seen = true;
      EXPECT_EQ(c.after & isChecked, isChecked);
      EXPECT_EQ(c.before & isSelected, c.after & isSelected);
    }
  EXPECT_TRUE(mark_seen);
  f.form->Hide();
}

TEST(ListView, MultiSelectChangesAtRunTime) {
  ListFixture f(false, false);
  for (int i = 0; i < 4; ++i) f.AddRow(IntToStr(i), "", i);
  // Reads the window style to confirm that SetMultiSelect reaches the native control.
  auto single = [&] { return (GetWindowLongPtrA(f.view->Handle(), GWL_STYLE) & LVS_SINGLESEL) != 0; };
  EXPECT_TRUE(single());
  f.view->Items()->Item(1)->SetSelected(true);
  // In single-select mode, selecting row 3 drops row 1.
  f.view->Items()->Item(3)->SetSelected(true);
  EXPECT_EQ(f.view->SelCount(), 1);
  EXPECT_TRUE(f.view->Items()->Item(3)->Selected());

  f.view->SetMultiSelect(true);
  EXPECT_FALSE(single());
  f.view->Items()->Item(0)->SetSelected(true);
  f.view->Items()->Item(2)->SetSelected(true);
  // Rows 0, 2 and 3.
  EXPECT_EQ(f.view->SelCount(), 3);

  // Back to one: the first selected row stays.
  f.view->SetMultiSelect(false);
  EXPECT_TRUE(single());
  EXPECT_EQ(f.view->SelCount(), 1);
  // Of rows 0, 2 and 3, the lowest index stays selected.
  EXPECT_EQ(f.view->Selected(), f.view->Items()->Item(0));
  // Selecting another row again replaces it, so single selection is really in force.
  f.view->Items()->Item(2)->SetSelected(true);
  EXPECT_EQ(f.view->SelCount(), 1);
}

TEST(ListView, ColourReachesTheControlAndItsEmptyArea) {
  ListFixture f(false);
  f.AddRow("1", "10.0.0.1", 1);
  const COLORREF group = RGB(200, 230, 255);
  f.view->SetColor(group);
  EXPECT_EQ(ListView_GetBkColor(f.view->Handle()), group);
  // The same colour serves as the background behind item text.
  EXPECT_EQ(ListView_GetTextBkColor(f.view->Handle()), group);
  // Given before the window exists, too.
  TListView* late = new TListView(f.form.get());
  late->SetColor(clSilver);
  late->SetParent(f.form.get());
  // Compared with ColorToRGB, because the native control holds a plain RGB value.
  EXPECT_EQ(ListView_GetBkColor(late->Handle()), ColorToRGB(clSilver));

  ClientPicture shot(f.view->Handle());
  const RECT& client = shot.client();
  // A point near the bottom, below the single row, is empty area. GetNearestColor allows for the
  // bitmap's colour depth.
  EXPECT_EQ(GetPixel(shot.dc(), client.right / 2, client.bottom - 10), GetNearestColor(shot.dc(), group));
}

TEST(ListView, RectanglesTopIndexAndTheScrollNotice) {
  ListFixture f(false);
  // Sixty rows are more than fit in the 400-pixel form, so the view can scroll vertically.
  for (int i = 0; i < 60; ++i) f.AddRow(IntToStr(i), "10.0.0." + IntToStr(i), i);
  f.form->Show();
  int scrolls = 0;
  f.view->OnScroll = [&](TObject*) { ++scrolls; };
  TListItems* rows = f.view->Items();
  const RECT r0 = rows->Item(0)->DisplayRect();
  const RECT r1 = rows->Item(1)->DisplayRect();
  const int height = r0.bottom - r0.top;
  ASSERT_GT(height, 0);
  // Rows sit edge to edge with no gap.
  EXPECT_EQ(r1.top, r0.bottom);
  // Cells: each column's own span of the row (column 0 too, not the whole row).
  for (int c = 0; c < 3; ++c) {
    RECT cell = rows->Item(1)->SubItemRect(c);
    // Column c starts 100*c pixels right of the row's left edge and is 100 wide. Column 0 spans
    // only its own cell.
    EXPECT_EQ(cell.left, r0.left + 100 * c) << c;
    EXPECT_EQ(cell.right, cell.left + 100) << c;
    EXPECT_EQ(cell.top, r1.top) << c;
  }
  EXPECT_EQ(f.view->TopIndex(), 0);

  // One line down moves the top row from 0 to 1 and gives one scroll notice.
  SendMessageA(f.view->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(f.view->TopIndex(), 1);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(rows->Item(1)->DisplayRect().top, r0.top);
  // Bringing row 50 into view scrolls once and adds one notice.
  rows->Item(50)->MakeVisible();
  EXPECT_EQ(scrolls, 2);
  EXPECT_GT(f.view->TopIndex(), 20);
  RECT client;
  GetClientRect(f.view->Handle(), &client);
  const RECT r50 = rows->Item(50)->DisplayRect();
  EXPECT_GE(r50.top, 0);
  EXPECT_LE(r50.bottom, client.bottom);
  const int top = f.view->TopIndex();
  SendMessageA(f.view->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(f.view->TopIndex(), top - 1);
  EXPECT_EQ(scrolls, 3);
  // Nothing moves, no notice (the columns fit: there is nothing to scroll across).
  rows->Item(top)->MakeVisible();
  SendMessageA(f.view->Handle(), WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(scrolls, 3);

  // No window: empty rectangles.
  TListView loose(nullptr);
  loose.Columns()->Add();
  TListItem* it = loose.Items()->Add();
  EXPECT_EQ(it->DisplayRect().right, 0);
  EXPECT_EQ(it->SubItemRect(0).right, 0);
  EXPECT_EQ(loose.TopIndex(), 0);
  f.form->Hide();
}

TEST(ListView, CellsCanBeDrawnByTheForm) {
  ListFixture f(false);
  for (int i = 0; i < 3; ++i) f.AddRow("WWWW", "WWWW", i);
  std::set<std::pair<int, int>> cells;
  // Row 1 grey for all its cells; column 2 filled by the handler (a box, say).
  f.view->OnCustomDrawItem = [](TObject* s, TListItem* item, TCustomDrawState, bool&) {
    if (DataOf(item) == 1) static_cast<TListView*>(s)->Canvas()->Font()->SetColor(RGB(128, 128, 128));
  };
  // Records every (row, column) visited. Column 2 gets a red fill, and def false stops default
  // text from being drawn over it.
  f.view->OnCustomDrawSubItem = [&](TObject* s, TListItem* item, int sub, TCustomDrawState, bool& def) {
    cells.insert({item->Index(), sub});
    if (sub != 2) return;
    TCanvas* c = static_cast<TListView*>(s)->Canvas();
    // Painting needs a live canvas DC during the sub-item callback.
    ASSERT_NE(c->Handle(), nullptr);
    RECT r = item->SubItemRect(2);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(c->Handle(), &r, red);
    DeleteObject(red);
    def = false;
  };
  f.form->Show();
  Ink text[3], box[3];
  {
    ClientPicture shot(f.view->Handle());
    for (int i = 0; i < 3; ++i) {
      text[i] = InkOf(shot.dc(), f.view->Items()->Item(i)->SubItemRect(1));
      box[i] = InkOf(shot.dc(), f.view->Items()->Item(i)->SubItemRect(2));
    }
  }
  f.form->Hide();

  // All nine cells of the 3 by 3 grid must reach the handler.
  for (int i = 0; i < 3; ++i)
    for (int sub = 0; sub < 3; ++sub) EXPECT_TRUE(cells.count({i, sub})) << i << "," << sub;
  for (int i = 0; i < 3; ++i) {
    // More than 100 red pixels and no neutral ones: the box and no text.
    EXPECT_GT(box[i].reddish, 100) << i;  // the handler's box, no text over it
    EXPECT_EQ(box[i].darkest, 255) << i;
    EXPECT_GT(text[i].pixels, 20) << i;
  }
  EXPECT_LT(text[0].darkest, 40);
  // Row 1's grey from the item handler must carry into column 1.
  EXPECT_GE(text[1].darkest, 110);  // the row's colour reaches its cells
}

TEST(ListView, DraggingAColumnDividerIsReported) {
  ListFixture f;
  f.AddRow("1", "10.0.0.1", 1);
  f.form->Show();
  std::vector<TListColumn*> resized;
  f.view->OnColumnResize = [&](TObject*, TListColumn* c) { resized.push_back(c); };
  HWND header = ListView_GetHeader(f.view->Handle());
  RECT r{};
  Header_GetItemRect(header, 0, &r);
  const int y = (r.top + r.bottom) / 2;
  // Pressed one pixel inside column 0's right divider. Released 40 pixels past it, the column
  // grows by 41: 100 + 41 = 141.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 1, y));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right + 20, y));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right + 40, y));
  SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(r.right + 40, y));
  ASSERT_FALSE(resized.empty());
  for (TListColumn* c : resized) EXPECT_EQ(c, f.view->Columns()->Items(0));
  EXPECT_EQ(f.view->Columns()->Items(0)->Width(), 141);
  // Column 1 then starts 141 pixels right of the row's left edge.
  EXPECT_EQ(f.view->Items()->Item(0)->SubItemRect(1).left, f.view->Items()->Item(0)->DisplayRect().left + 141);
  // A width set from code is no user's drag.
  resized.clear();
  // A width set in code must not fire OnColumnResize.
  f.view->Columns()->Items(1)->SetWidth(80);
  EXPECT_TRUE(resized.empty());
  f.form->Hide();
}

TEST(TreeView, NodesKnowTheirPlaceAndSelectionChangesFireOnChange) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* tree = new TTreeView(form.get());
  tree->SetParent(form.get());
  // A nullptr parent makes a top-level node.
  TTreeNode* root = tree->Items()->AddChild(nullptr, "Ombri");
  const char* names[] = {"Configuration", "Monitor", "Port Monitor", "COM Mapping", "IP Address Report"};
  TTreeNode* nodes[5];
  for (int i = 0; i < 5; ++i) nodes[i] = tree->Items()->AddChild(root, names[i]);
  // Expanded so the children exist as visible items in the control.
  root->Expand(false);
  // Count covers every node, the root plus its five children.
  EXPECT_EQ(tree->Items()->Count(), 6);
  // Index counts position among siblings, not across the whole tree.
  EXPECT_EQ(nodes[3]->Index(), 3);
  EXPECT_EQ(nodes[3]->Parent(), root);
  EXPECT_EQ(root->Index(), 0);
  TTreeNode* changed = nullptr;
  tree->OnChange = [&](TObject*, TTreeNode* n) { changed = n; };
  nodes[4]->SetSelected(true);
  EXPECT_EQ(changed, nodes[4]);
  EXPECT_EQ(tree->Selected(), nodes[4]);
  // A selection made in the control (as by the user) comes back as the node.
  SendMessageA(tree->Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(nodes[1]->ItemId()));
  EXPECT_EQ(changed, nodes[1]);
  EXPECT_EQ(tree->Selected(), nodes[1]);
  char buf[64] = {};
  TVITEMA it{};
  it.mask = TVIF_TEXT;
  it.hItem = nodes[2]->ItemId();
  it.pszText = buf;
  it.cchTextMax = sizeof(buf);
  // Reads the node's text back from the native tree with TVM_GETITEMA.
  SendMessageA(tree->Handle(), TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  EXPECT_STREQ(buf, "Port Monitor");
}

}  // namespace
