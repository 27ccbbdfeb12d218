// A small string grid of our own (there is no native one): fixed header rows and
// columns drawn as buttons, cells of text, editing of the non-fixed cells.
#pragma once

#include "window.h"

class TStringGrid : public TWinControl {
public:
  explicit TStringGrid(TComponent* AOwner);
  const char* ClassName() const override { return "TStringGrid"; }

  int ColCount() const { return cols_; }
  void SetColCount(int n);
  int RowCount() const { return rows_; }
  void SetRowCount(int n);
  int FixedCols = 1;
  int FixedRows = 1;
  int DefaultRowHeight = 18;
  int ColWidths(int c) const;
  void SetColWidths(int c, int w);
  // "" outside the grid.
  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, const std::string& s);
  // Non-fixed cells can be edited (double click, F2 or typing; Enter or leaving ends it).
  bool Editing = false;
  // The current cell.
  int Col() const { return col_; }
  int Row() const { return row_; }
  void SetCurrent(int col, int row);
  // Ends an edit in progress, keeping its text.
  void CommitEdit();
  TNotifyEvent OnChange;  // a cell was edited

protected:
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
  void CreateParams(Params& p) override;

private:
  RECT CellRect(int col, int row) const;
  bool HitTest(int x, int y, int& col, int& row) const;
  void Paint(HDC dc);
  void StartEdit(const std::string* initial);
  void UpdateScroll();
  static LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM w, LPARAM l);
  int cols_ = 5, rows_ = 5;
  std::vector<int> widths_;
  std::vector<std::vector<std::string>> cells_;
  int col_ = 1, row_ = 1;
  int top_row_ = 0;  // first non-fixed row shown
  HWND editor_ = nullptr;
  WNDPROC editor_proc_ = nullptr;
};
