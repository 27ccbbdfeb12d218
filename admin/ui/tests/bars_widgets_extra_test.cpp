// Tool bars whose buttons fit their captions, and group boxes that paint their inside.
#include "ui_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolBar, ButtonsKeepTheirWidthUnlessTheCaptionNeedsMore)
{
  TForm form(nullptr);
  form.SetBounds(0, 0, 600, 200);
  for (bool autosize : {false, true}) {
    // One bar is built without AutoSize and one with it, both on the same form.
    TToolBar* bar = new TToolBar(&form);
    bar->ShowCaptions = true;
    bar->AutoSize = autosize;
    bar->ButtonWidth = 54;
    bar->ButtonHeight = 36;
    bar->SetParent(&form);
    TToolButton* small = Make<TToolButton>(&form, bar, autosize ? "a1" : "f1", "File");
    TToolButton* large = Make<TToolButton>(&form, bar, autosize ? "a2" : "f2", "Specify by IP Address");
    // Reads the button's rectangle from the native toolbar, so the test checks what was actually
    // laid out rather than a stored property.
    auto width = [bar](int i) {
      RECT r{};
      SendMessageA(bar->Handle(), TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      return static_cast<int>(r.right - r.left);
    };
    if (autosize) {
      // With AutoSize each button fits its own caption, so the long caption's button is more than
      // 20 pixels wider than the short one.
      EXPECT_GT(width(1), width(0) + 20);
      continue;
    }
    // Without AutoSize a short caption keeps ButtonWidth exactly, while a caption wider than 54
    // pixels widens its button to at least the caption's measured width.
    EXPECT_EQ(width(0), 54);
    EXPECT_GE(width(1), bar->CaptionWidth(large->Caption()));
    EXPECT_GT(bar->CaptionWidth(large->Caption()), 54);
    // A new caption (a translation, say) sizes the button again, both ways.
    large->SetCaption("Web");
    // Shrinking the caption brings the button back to ButtonWidth.
    EXPECT_EQ(width(1), 54);
    small->SetCaption("&Broadcast Search");
    EXPECT_GE(width(0), bar->CaptionWidth("Broadcast Search"));
    EXPECT_GT(width(0), 54);
  }
}

TEST(GroupBox, PaintsItsInsideInItsColour)
{
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  TGroupBox* group = Make<TGroupBox>(&form, &form, "g", "Group");
  group->SetBounds(10, 10, 200, 120);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 120);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 200, 120};
  // The bitmap is filled with black first, so an erase that painted nothing would leave black
  // rather than the face colour.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // A result of 1 from WM_ERASEBKGND reports that the background was erased.
  EXPECT_EQ(SendMessageA(group->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  // GetNearestColor maps clBtnFace to what the screen-compatible bitmap can hold, since such a
  // bitmap may not store every RGB value exactly.
  EXPECT_EQ(GetPixel(dc, 100, 60), GetNearestColor(dc, ColorToRGB(clBtnFace)));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// The colour a window shows at a point of its client area, as painted on screen.
COLORREF PaintedAt(HWND h, int x, int y)
{
  // RDW_UPDATENOW paints synchronously before the pixel is read. RDW_ALLCHILDREN includes any
  // child windows of the control.
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(h);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(h, dc);
  return c;
}

TEST(DateTimePicker, PaintsItsFieldInItsColour)
{
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  TDateTimePicker* picker = Make<TDateTimePicker>(&form, &form, "m_date");
  picker->SetBounds(10, 10, 200, 24);
  form.Show();
  RECT r;
  GetClientRect(picker->Handle(), &r);
  const int x = r.right - 60, y = r.bottom - 3;  // right of the text, left of the button
  // Before SetColor the field shows clWindow; afterwards the same pixel shows the new colour.
  EXPECT_EQ(PaintedAt(picker->Handle(), x, y), ColorToRGB(clWindow));
  const COLORREF group = RGB(200, 230, 255);
  picker->SetColor(group);
  EXPECT_EQ(PaintedAt(picker->Handle(), x, y), group);
  form.Hide();
}

}  // namespace
