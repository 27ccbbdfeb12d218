/*
 * Implements a self-drawn text grid as a child window. cells_ holds one string per row and column;
 * CellRect turns a cell into pixels for Paint and HitTest; WndProc turns mouse, key and scroll
 * messages into a new current cell or a new top_row_. To edit, StartEdit places an EDIT control
 * over the current cell and subclasses it with EditProc. CommitEdit copies that control's text
 * back, fires OnChange when the text differs, and destroys the control. Only rows scroll; columns
 * always start at x 0.
 */
#include "grid.h"

#include <algorithm>

TStringGrid::TStringGrid(TComponent* AOwner) : TWinControl(AOwner) {
  width_ = 320;
  height_ = 120;
  color_ = clWindow;
  // cells_ and widths_ start empty although cols_ and rows_ start at 5, so both calls are needed
  // to size them.
  SetColCount(5);
  SetRowCount(5);
}

void TStringGrid::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | WS_VSCROLL;
  p.exStyle = WS_EX_CLIENTEDGE;
}

void TStringGrid::SetColCount(int n) {
  // At least one column. New columns get width 64 and each existing row gets an empty string for
  // them. col_ is kept in the non-fixed range, or on the last column when every column is fixed.
  cols_ = std::max(n, 1);
  widths_.resize(static_cast<size_t>(cols_), 64);
  for (auto& r : cells_) r.resize(static_cast<size_t>(cols_));
  col_ = std::min(std::max(col_, FixedCols), cols_ - 1);
  Invalidate();
}

void TStringGrid::SetRowCount(int n) {
  // The edit is committed before resizing, so its text is stored while its cell still exists and
  // row_ still names it.
  CommitEdit();
  rows_ = std::max(n, 1);
  cells_.resize(static_cast<size_t>(rows_));
  for (auto& r : cells_) r.resize(static_cast<size_t>(cols_));
  row_ = std::min(std::max(row_, FixedRows), rows_ - 1);
  // Same limit as the scroll range and WM_VSCROLL's max_top: with 10 rows and 1 fixed row,
  // top_row_ can be at most 8.
  top_row_ = std::min(top_row_, std::max(0, rows_ - FixedRows - 1));
  UpdateScroll();
  Invalidate();
}

int TStringGrid::ColWidths(int c) const { return c >= 0 && c < cols_ ? widths_[static_cast<size_t>(c)] : 0; }

void TStringGrid::SetColWidths(int c, int w) {
  if (c < 0 || c >= cols_) return;
  widths_[static_cast<size_t>(c)] = w;
  Invalidate();
}

std::string TStringGrid::Cells(int col, int row) const {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return "";
  return cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void TStringGrid::SetCells(int col, int row, const std::string& s) {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
  cells_[static_cast<size_t>(row)][static_cast<size_t>(col)] = s;
  // Before the window exists only the text changes; after that, only the cell's own rectangle is
  // repainted.
  if (handle_) {
    RECT r = CellRect(col, row);
    InvalidateRect(handle_, &r, TRUE);
  }
}

void TStringGrid::SetCurrent(int col, int row) {
  if (col < FixedCols || col >= cols_ || row < FixedRows || row >= rows_) return;
  CommitEdit();
  col_ = col;
  row_ = row;
  Invalidate();
}

RECT TStringGrid::CellRect(int col, int row) const {
  int x = 0;
  // Each column adds its width plus one pixel of grid line; with widths of 64, column 2 starts at
  // x 130.
  for (int c = 0; c < col; ++c) x += widths_[static_cast<size_t>(c)] + 1;
  // Fixed rows stay at their own index and non-fixed rows move up by top_row_. With 1 fixed row,
  // height 18 and top_row_ 0, row 3 lands at y 57 (3 × 19).
  int shown = row < FixedRows ? row : row - top_row_;
  int y = shown * (DefaultRowHeight + 1);
  // A non-fixed row that would land over the fixed rows counts as scrolled off. With top_row_ 1,
  // row 1 is hidden and row 2 sits under the header; y −1000 makes Paint skip it.
  if (row >= FixedRows && row - top_row_ < FixedRows) y = -1000;  // scrolled away
  return RECT{x, y, x + widths_[static_cast<size_t>(col)], y + DefaultRowHeight};
}

bool TStringGrid::HitTest(int x, int y, int& col, int& row) const {
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      RECT rc = CellRect(c, r);
      // Each rectangle is widened one pixel right and down to take its grid line. Cells are
      // scanned row by row and the first hit wins.
      if (x >= rc.left && x < rc.right + 1 && y >= rc.top && y < rc.bottom + 1) {
        col = c;
        row = r;
        return true;
      }
    }
  return false;
}

void TStringGrid::UpdateScroll() {
  if (!handle_) return;
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // Page size is the number of whole rows below the fixed rows, at least 1. A 120-pixel client
  // fits 6 rows of 19 pixels, which leaves a page of 5.
  int visible = std::max(1, ClientHeight() / (DefaultRowHeight + 1) - FixedRows);
  si.nMin = 0;
  si.nMax = std::max(0, rows_ - FixedRows - 1);
  si.nPage = static_cast<UINT>(visible);
  si.nPos = top_row_;
  SetScrollInfo(handle_, SB_VERT, &si, TRUE);
}

void TStringGrid::Paint(HDC dc) {
  RECT client;
  GetClientRect(handle_, &client);
  // The whole client is filled here, which is why WM_ERASEBKGND does nothing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ old_font = SelectObject(dc, font_.Handle());
  SetBkMode(dc, TRANSPARENT);
  HPEN grid = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
  HGDIOBJ old_pen = SelectObject(dc, grid);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      RECT rc = CellRect(c, r);
      // Skips rows scrolled off (negative top) and rows below the client area.
      if (rc.top < 0 || rc.top > client.bottom) continue;
      bool fixed = r < FixedRows || c < FixedCols;
      if (fixed) {
        RECT face = rc;
        FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &face, BDR_RAISEDINNER, BF_RECT);
      } else if (c == col_ && r == row_) {
        FillRect(dc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      // Each cell draws only its right and bottom lines. LineTo stops one pixel short of its end
      // point, so ending at rc.left − 1 makes the bottom line reach rc.left.
      MoveToEx(dc, rc.right, rc.top, nullptr);
      LineTo(dc, rc.right, rc.bottom);
      LineTo(dc, rc.left - 1, rc.bottom);
      SetTextColor(dc, GetSysColor(!fixed && c == col_ && r == row_ ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT text = rc;
      // Two pixels of inner margin. DT_NOPREFIX shows '&' as itself instead of underlining the
      // next character.
      InflateRect(&text, -2, 0);
      const std::string& s = cells_[static_cast<size_t>(r)][static_cast<size_t>(c)];
      DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  // The pen is deselected before it is deleted, because a GDI object still selected into a DC must
  // not be deleted.
  SelectObject(dc, old_pen);
  DeleteObject(grid);
  SelectObject(dc, old_font);
}

void TStringGrid::StartEdit(const std::string* initial) {
  // Needs Editing, a window and no open editor, so a repeated request does not create a second
  // editor.
  if (!Editing || !handle_ || editor_) return;
  RECT rc = CellRect(col_, row_);
  editor_ = CreateWindowExA(0, "EDIT", (initial ? *initial : Cells(col_, row_)).c_str(),
                            WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, rc.left, rc.top, rc.right - rc.left,
                            rc.bottom - rc.top, handle_, nullptr, GetModuleHandleA(nullptr), nullptr);
  SendMessageA(editor_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
  // EditProc is static and finds the grid only through this property, so the property is set
  // before the subclass takes over.
  SetPropA(editor_, "TavrexUiGrid", this);
  editor_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(editor_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  SetFocus();
  ::SetFocus(editor_);
  // With typed text, the selection runs from after that text to the end, which leaves the caret
  // after the typed character. Otherwise 0 to −1 selects the whole cell text.
  SendMessageA(editor_, EM_SETSEL, initial ? initial->size() : 0, -1);
}

void TStringGrid::CommitEdit() {
  if (!editor_) return;
  HWND e = editor_;
  // Cleared first, so any nested call, such as one caused by a focus change, returns at once.
  editor_ = nullptr;
  int n = GetWindowTextLengthA(e);
  // One byte more for the terminator that GetWindowTextA writes; the string is then cut back to
  // the text.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(e, &s[0], n + 1);
  s.resize(static_cast<size_t>(n));
  // The old procedure and the property are removed before destruction, so EditProc never runs for
  // this window again.
  SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editor_proc_));
  RemovePropA(e, "TavrexUiGrid");
  DestroyWindow(e);
  // Only a real change is stored and reported; Escape relies on this to end an edit without
  // OnChange.
  if (s != Cells(col_, row_)) {
    SetCells(col_, row_, s);
    if (OnChange) OnChange(this);
  }
  if (handle_) ::SetFocus(handle_);
}

LRESULT CALLBACK TStringGrid::EditProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  auto* g = static_cast<TStringGrid*>(GetPropA(h, "TavrexUiGrid"));
  WNDPROC proc = g->editor_proc_;
  // The message is not forwarded, because CommitEdit has already destroyed the control.
  if (msg == WM_KEYDOWN && (w == VK_RETURN || w == VK_TAB)) {
    g->CommitEdit();
    return 0;
  }
  if (msg == WM_KEYDOWN && w == VK_ESCAPE) {
    // The cell's own text is put back first, so CommitEdit sees no change and neither stores nor
    // reports anything.
    SetWindowTextA(h, g->Cells(g->col_, g->row_).c_str());
    g->CommitEdit();
    return 0;
  }
  // Taking every key keeps a dialog from using Enter, Tab or Escape for its own buttons or focus
  // moves.
  if (msg == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  if (msg == WM_KILLFOCUS) {
    // The control handles losing focus while it still exists; the commit that follows destroys it.
    LRESULT r = CallWindowProcA(proc, h, msg, w, l);
    g->CommitEdit();
    return r;
  }
  return CallWindowProcA(proc, h, msg, w, l);
}

LRESULT TStringGrid::WndProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      Paint(dc);
      EndPaint(handle_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      UpdateScroll();
      break;
    case WM_GETDLGCODE:
      // Arrow keys and characters reach WM_KEYDOWN and WM_CHAR below instead of moving dialog
      // focus.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      ::SetFocus(handle_);
      int c, r;
      // The cast through short keeps coordinates left of or above the window negative. SetCurrent
      // ignores a fixed cell that is hit.
      if (HitTest(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)), c, r)) {
        SetCurrent(c, r);
        if (msg == WM_LBUTTONDBLCLK) StartEdit(nullptr);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      int c = col_, r = row_;
      // Arrows only propose a cell; SetCurrent rejects fixed or out-of-grid cells, so movement
      // stops at the edges. Other keys are swallowed instead of going to the base class.
      switch (w) {
        case VK_LEFT: --c; break;
        case VK_RIGHT: ++c; break;
        case VK_UP: --r; break;
        case VK_DOWN: ++r; break;
        case VK_F2: StartEdit(nullptr); return 0;
        default: return 0;
      }
      SetCurrent(c, r);
      return 0;
    }
    case WM_CHAR:
      // Printable characters, not control codes such as Backspace or Enter, open the editor with
      // that character as its text.
      if (w >= ' ') {
        std::string first(1, static_cast<char>(w));
        StartEdit(&first);
      }
      return 0;
    case WM_VSCROLL: {
      // Page steps are a fixed five rows, and the thumb position is the 16-bit one in HIWORD.
      // Every result is clamped to 0..max_top.
      int max_top = std::max(0, rows_ - FixedRows - 1);
      switch (LOWORD(w)) {
        case SB_LINEUP: --top_row_; break;
        case SB_LINEDOWN: ++top_row_; break;
        case SB_PAGEUP: top_row_ -= 5; break;
        case SB_PAGEDOWN: top_row_ += 5; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top_row_ = HIWORD(w); break;
        default: break;
      }
      top_row_ = std::min(std::max(top_row_, 0), max_top);
      // The editor sits at the old cell's pixels, so any edit is ended before redrawing.
      CommitEdit();
      UpdateScroll();
      Invalidate();
      return 0;
    }
    default:
      break;
  }
  return TWinControl::WndProc(msg, w, l);
}
