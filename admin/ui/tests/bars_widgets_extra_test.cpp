// Tool bars whose buttons fit their captions, and group boxes that paint their inside.
#include "ui_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolBarAutoSize, ButtonsAreAsWideAsTheirCaptions)
{
  TForm form(nullptr);
  form.SetBounds(0, 0, 500, 200);
  for (bool autosize : {false, true}) {
    TToolBar* bar = new TToolBar(&form);
    bar->ShowCaptions = true;
    bar->AutoSize = autosize;
    bar->SetParent(&form);
    TToolButton* small = Make<TToolButton>(&form, bar, autosize ? "a1" : "f1", "File");
    TToolButton* large = Make<TToolButton>(&form, bar, autosize ? "a2" : "f2", "IP Address Report");
    (void)small;
    (void)large;
    RECT r0{}, r1{};
    SendMessageA(bar->Handle(), TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
    SendMessageA(bar->Handle(), TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
    if (autosize)
      EXPECT_GT(r1.right - r1.left, r0.right - r0.left + 20);
    else
      EXPECT_EQ(r1.right - r1.left, r0.right - r0.left);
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
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(SendMessageA(group->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 100, 60), GetNearestColor(dc, ColorToRGB(clBtnFace)));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace
