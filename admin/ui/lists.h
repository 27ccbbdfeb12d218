// List view (report style) and tree view.
#pragma once

#include "window.h"

class TListView;
class TImageList;

// Internal: orders native rows by the rank that the layer's sort gave them.
int CALLBACK ByRank(LPARAM a, LPARAM b, LPARAM);

// The texts of a row after its caption (columns 1..n).
class TSubItems {
public:
  int Add(const std::string& s);
  int Count() const { return static_cast<int>(texts_.size()); }
  // "" for an index past the end.
  std::string Strings(int i) const;
  // Writing past the end adds empty texts up to i.
  void SetStrings(int i, const std::string& s);
  void Delete(int i);
  void Clear();

private:
  friend class TListItem;
  void Changed();
  std::vector<std::string> texts_;
  class TListItem* item_ = nullptr;
};

// Where on a row: all of it, its image, its text, or what a selection covers.
enum TDisplayCode { drBounds, drIcon, drLabel, drSelectBounds };

class TListItem {
public:
  TListView* ListView() const { return view_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& s);
  TSubItems* SubItems() { return &sub_; }
  const TSubItems* SubItems() const { return &sub_; }
  // Position in the view (after sorting too); -1 when not in a view.
  int Index() const;
  bool Checked() const;
  void SetChecked(bool c);
  bool Selected() const;
  void SetSelected(bool s);
  bool Focused() const;
  void SetFocused(bool f);
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int i);
  void MakeVisible();
  // The row's rectangle in the view's client area (empty without a window).
  RECT DisplayRect(TDisplayCode Code = drBounds) const;
  // The cell of column `Column` (0 is the caption's column) in the view's client area.
  RECT SubItemRect(int Column, TDisplayCode Code = drBounds) const;
  // Removes the row from its view and frees it.
  void Delete();
  void* Data = nullptr;

  // Internal: redraws the row.
  void Changed();

private:
  friend class TListView;
  friend class TListItems;
  explicit TListItem(TListView* v) : view_(v) { sub_.item_ = this; }
  TListView* view_;
  std::string caption_;
  TSubItems sub_;
  int image_index_ = -1;
  bool checked_ = false, selected_ = false;  // kept while the view has no window
  int rank_ = 0;
  friend int CALLBACK ByRank(LPARAM, LPARAM, LPARAM);
};

class TListItems {
public:
  TListItem* Add();
  TListItem* Insert(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  TListItem* Item(int i) const { return items_.at(static_cast<size_t>(i)); }
  TListItem* operator[](int i) const { return Item(i); }
  void Delete(int i);
  void Clear();
  // Hold repainting while many rows change.
  void BeginUpdate();
  void EndUpdate();

private:
  friend class TListView;
  friend class TListItem;
  explicit TListItems(TListView* v) : view_(v) {}
  TListView* view_;
  std::vector<TListItem*> items_;
};

class TListColumn {
public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& s);
  int Width() const;
  void SetWidth(int w);
  int Index() const { return index_; }
  // Sort state by the usual scheme: 1 ascending, 0 descending, 2 not sorted.
  long Tag = 0;
  // A bitmap shown right of the caption (nullptr removes it). It survives column
  // resizing. The caller keeps the bitmap alive.
  void SetHeaderBitmap(HBITMAP bmp);
  HBITMAP HeaderBitmap() const { return bitmap_; }
  // Shows the layer's own arrow: 1 ascending, 0 descending, anything else none.
  void SetSortArrow(int direction);

private:
  friend class TListView;
  friend class TListColumns;
  explicit TListColumn(TListView* v) : view_(v) {}
  void Apply();
  TListView* view_;
  std::string caption_;
  int width_ = 50;
  int index_ = 0;
  HBITMAP bitmap_ = nullptr;
};

class TListColumns {
public:
  TListColumn* Add();
  int Count() const { return static_cast<int>(columns_.size()); }
  TListColumn* Items(int i) const { return columns_.at(static_cast<size_t>(i)); }
  TListColumn* operator[](int i) const { return Items(i); }
  void Clear();

private:
  friend class TListView;
  explicit TListColumns(TListView* v) : view_(v) {}
  TListView* view_;
  std::vector<TListColumn*> columns_;
};

// Drawing state handed to custom-draw handlers: the row's font colour and style
// and its background, and the device context being painted (for handlers that draw
// into a cell themselves).
class TCanvas {
public:
  TFont* Font() { return &font_; }
  TColor BrushColor = clWindow;
  // Valid inside a custom-draw handler only.
  HDC Handle() const { return dc_; }

private:
  friend class TListView;
  TFont font_;
  HDC dc_ = nullptr;
};

enum TItemChange { ctText, ctImage, ctState };
using TCustomDrawState = unsigned;  // CDIS_* flags of the row

// A row's state as the change events report it.
enum : unsigned { isFocused = 1, isSelected = 2, isChecked = 4 };
using TItemStates = unsigned;

// A report-style list view whose rows are TListItem objects. Sorting is a stable
// merge sort that needs nothing of the compare function: a result <= 0 keeps
// item 1 before item 2, whatever the function returns for other pairs, so even a
// compare that never returns 0 gives a proper ordering of its own choice and can
// never break the sort.
class TListView : public TWinControl {
public:
  explicit TListView(TComponent* AOwner);
  ~TListView() override;
  const char* ClassName() const override { return "TListView"; }

  TListColumns* Columns() { return &columns_; }
  TListItems* Items() { return &items_; }
  // The first selected row, or nullptr.
  TListItem* Selected() const;
  int SelCount() const;
  void SelectAll();
  void ClearSelection();
  TListItem* ItemFocused() const;

  bool Checkboxes() const { return checkboxes_; }
  void SetCheckboxes(bool c);
  // Can change at any time; on the way to a single selection only the first selected
  // row stays selected.
  bool MultiSelect() const { return multi_select_; }
  void SetMultiSelect(bool m);
  // The first row shown at the top (0 without a window).
  int TopIndex() const;
  bool RowSelect = true;     // set before the view gets a parent
  bool GridLines = false;    // likewise
  bool ReadOnly = true;      // likewise
  bool ShowColumnHeaders = true;
  TImageList* SmallImages = nullptr;

  using TLVCompare = std::function<int(TListItem* Item1, TListItem* Item2, long Data)>;
  // Sorts with `proc`, or with OnCompare when proc is empty; Data goes to either.
  void CustomSort(const TLVCompare& proc, long Data);
  // Sorts with OnCompare (Data 0), or by caption when there is none.
  void AlphaSort();

  std::function<void(TObject* Sender, TListItem* Item1, TListItem* Item2, long Data, int& Compare)> OnCompare;
  std::function<void(TObject* Sender, TListColumn* Column)> OnColumnClick;
  std::function<void(TObject* Sender, TListItem* Item, TCustomDrawState State, bool& DefaultDraw)> OnCustomDrawItem;
  // Each cell of a row (SubItem 0 is the caption's column), after OnCustomDrawItem; the
  // canvas starts as that one left it. DefaultDraw = false leaves the cell to the
  // handler, which paints into Canvas()->Handle() within SubItemRect.
  std::function<void(TObject* Sender, TListItem* Item, int SubItem, TCustomDrawState State, bool& DefaultDraw)>
      OnCustomDrawSubItem;
  // A row's focus, selection or check mark changes (from code or by the user): the
  // states before and after. AllowChange = false refuses it.
  std::function<void(TObject* Sender, TListItem* Item, TItemChange Change, TItemStates OldState,
                     TItemStates NewState, bool& AllowChange)>
      OnChanging;
  std::function<void(TObject* Sender, TListItem* Item, TItemChange Change, TItemStates OldState,
                     TItemStates NewState)>
      OnChange;
  std::function<void(TObject* Sender, WORD& Key, unsigned Shift)> OnKeyDown;
  // The rows or columns moved on screen: scroll bars, the wheel, keys or MakeVisible.
  TNotifyEvent OnScroll;
  // The user resized a column by dragging its divider (while dragging and at the end).
  std::function<void(TObject* Sender, TListColumn* Column)> OnColumnResize;
  // Valid inside OnCustomDrawItem.
  TCanvas* Canvas() { return &canvas_; }
  // Runs OnCustomDrawItem for `item` as a paint would and leaves the result in Canvas().
  bool PrepareItemDraw(TListItem* item, TCustomDrawState state);

  // Internal.
  void ItemChanged(TListItem* item);
  void InsertNative(TListItem* item, int index);
  void ApplyColumn(TListColumn* c);
  void ApplyHeaderBitmap(TListColumn* c);

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNNotify(NMHDR* n, LRESULT& result) override;
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
  void ColorChanged() override;

private:
  friend class TListItem;
  friend class TListItems;
  void ApplyExStyle();
  void ApplyColor();
  bool CustomDraw(NMLVCUSTOMDRAW* cd, LRESULT& result);
  bool multi_select_ = false;
  bool in_header_update_ = false;
  // What OnCustomDrawItem left for the row's cells.
  TColor row_color_ = clWindowText, row_brush_ = clWindow;
  unsigned row_style_ = 0;
  bool silent_ = false;
  TListColumns columns_;
  TListItems items_;
  TCanvas canvas_;
  bool checkboxes_ = false;
  int update_count_ = 0;
  std::string text_buffer_;
};

class TTreeView;

class TTreeNode {
public:
  const std::string& Text() const { return text_; }
  void SetText(const std::string& s);
  TTreeNode* Parent() const { return parent_; }
  // Position among its siblings.
  int Index() const;
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int i) const { return children_.at(static_cast<size_t>(i)); }
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int i);
  int SelectedIndex() const { return selected_index_; }
  void SetSelectedIndex(int i);
  bool Selected() const;
  void SetSelected(bool s);
  void Expand(bool recurse);
  void* Data = nullptr;
  HTREEITEM ItemId() const { return id_; }

private:
  friend class TTreeView;
  friend class TTreeNodes;
  explicit TTreeNode(TTreeView* v) : view_(v) {}
  void Apply();
  TTreeView* view_;
  TTreeNode* parent_ = nullptr;
  std::vector<TTreeNode*> children_;
  std::string text_;
  int image_index_ = -1, selected_index_ = -1;
  bool expanded_ = false;
  HTREEITEM id_ = nullptr;
};

class TTreeNodes {
public:
  // A new last child of `parent` (nullptr: a new root node).
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
  // A new last sibling of `sibling` (nullptr: a new root node).
  TTreeNode* Add(TTreeNode* sibling, const std::string& text);
  void Clear();
  int Count() const;  // every node
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front(); }

private:
  friend class TTreeView;
  friend class TTreeNode;
  explicit TTreeNodes(TTreeView* v) : view_(v) {}
  void Free(TTreeNode* n);
  TTreeView* view_;
  std::vector<TTreeNode*> roots_;
};

class TTreeView : public TWinControl {
public:
  explicit TTreeView(TComponent* AOwner);
  ~TTreeView() override;
  const char* ClassName() const override { return "TTreeView"; }
  TTreeNodes* Items() { return &nodes_; }
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* n);
  TImageList* Images = nullptr;  // set before the view gets a parent
  // A right click selects the node under the mouse first.
  bool RightClickSelect = false;
  std::function<void(TObject* Sender, TTreeNode* Node)> OnChange;
  std::function<void(TObject* Sender, POINT MousePos, bool& Handled)> OnContextPopup;

  // Internal.
  void InsertNative(TTreeNode* n);
  TTreeNode* FromId(HTREEITEM id) const;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNNotify(NMHDR* n, LRESULT& result) override;

private:
  friend class TTreeNodes;
  TTreeNodes nodes_;
  TTreeNode* selected_ = nullptr;
};
