/*
 * Wraps the native list-view and tree-view controls so that items, columns and nodes keep their
 * own data in fields and can exist before the window handle does. With a handle allocated, each
 * change is sent to the control at once; without one it is stored, and HandleCreated replays it.
 * List rows are inserted with text and image callbacks and carry their TListItem in lParam, so the
 * control asks for captions through LVN_GETDISPINFOA and the objects stay the source of the text.
 * State notices come back through CNNotify into cached flags. Sub-item edits travel TSubItems,
 * then TListItem::Changed, then ItemChanged, which redraws one row.
 */
#include "lists.h"

#include "actions.h"
#include "bars.h"

#include <algorithm>

// ---------------------------------------------------------------- sub-items

int TSubItems::Add(const std::string& s) {
  // Returns the new string's index; with two strings already present it returns 2. Changed only
  // asks for a redraw of the owning row.
  texts_.push_back(s);
  Changed();
  return Count() - 1;
}

// An out-of-range index gives an empty string instead of failing.
std::string TSubItems::Strings(int i) const {
  return i >= 0 && i < Count() ? texts_[static_cast<size_t>(i)] : std::string();
}

void TSubItems::SetStrings(int i, const std::string& s) {
  if (i < 0) return;
  // Writing past the end grows the list with empty strings: SetStrings(3, "x") on one string makes
  // four, with indices 1 and 2 empty.
  if (i >= Count()) texts_.resize(static_cast<size_t>(i) + 1);
  texts_[static_cast<size_t>(i)] = s;
  Changed();
}

void TSubItems::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  texts_.erase(texts_.begin() + i);
  Changed();
}

void TSubItems::Clear() {
  texts_.clear();
  Changed();
}

// With no owning item, the change stays local and nothing is redrawn.
void TSubItems::Changed() {
  if (item_) item_->Changed();
}

// ---------------------------------------------------------------- TListItem

void TListItem::Changed() {
  // Only a redraw is asked for: the control reads the caption and image back through
  // LVN_GETDISPINFOA, so no text is pushed.
  if (view_) view_->ItemChanged(this);
}

void TListItem::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

void TListItem::SetImageIndex(int i) {
  image_index_ = i;
  Changed();
}

// Linear search of the view's item vector, so every native state query costs O(n); -1 when
// detached or not found.
int TListItem::Index() const {
  if (!view_) return -1;
  const auto& v = view_->items_.items_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// With a handle, the control's state image decides: image 2 is checked, which matches what
// SetChecked writes. Before that, the cached checked_ answers.
bool TListItem::Checked() const {
  if (!view_ || !view_->HandleAllocated()) return checked_;
  UINT s = static_cast<UINT>(SendMessageA(view_->Handle(), LVM_GETITEMSTATE, static_cast<WPARAM>(Index()), LVIS_STATEIMAGEMASK));
  return (s & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

// Without a handle the value is only cached; InsertNative applies it when the row is created.
void TListItem::SetChecked(bool c) {
  if (!view_ || !view_->HandleAllocated()) {
    checked_ = c;
    return;
  }
  LVITEMA it{};
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(c ? 2 : 1);
  SendMessageA(view_->Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&it));
}

bool TListItem::Selected() const {
  if (!view_ || !view_->HandleAllocated()) return selected_;
  return SendMessageA(view_->Handle(), LVM_GETITEMSTATE, static_cast<WPARAM>(Index()), LVIS_SELECTED) & LVIS_SELECTED;
}

// As with checks, a selection made before the handle exists is cached and replayed by
// InsertNative.
void TListItem::SetSelected(bool s) {
  if (!view_ || !view_->HandleAllocated()) {
    selected_ = s;
    return;
  }
  LVITEMA it{};
  it.stateMask = LVIS_SELECTED;
  it.state = s ? LVIS_SELECTED : 0;
  SendMessageA(view_->Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&it));
}

// Focus is never cached: it reads false before a handle exists, and SetFocused does nothing then.
bool TListItem::Focused() const {
  if (!view_ || !view_->HandleAllocated()) return false;
  return SendMessageA(view_->Handle(), LVM_GETITEMSTATE, static_cast<WPARAM>(Index()), LVIS_FOCUSED) & LVIS_FOCUSED;
}

void TListItem::SetFocused(bool f) {
  if (!view_ || !view_->HandleAllocated()) return;
  LVITEMA it{};
  it.stateMask = LVIS_FOCUSED;
  it.state = f ? LVIS_FOCUSED : 0;
  SendMessageA(view_->Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&it));
}

void TListItem::MakeVisible() {
  if (view_ && view_->HandleAllocated()) SendMessageA(view_->Handle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(Index()), FALSE);
}

// Frees this object through the owning list, so the caller must not touch it afterwards.
void TListItem::Delete() {
  if (view_) view_->Items()->Delete(Index());
}

namespace {
// Any code other than the three listed, drBounds included, maps to LVIR_BOUNDS.
int NativeCode(TDisplayCode c) {
  switch (c) {
    case drIcon: return LVIR_ICON;
    case drLabel: return LVIR_LABEL;
    case drSelectBounds: return LVIR_SELECTBOUNDS;
    default: return LVIR_BOUNDS;
  }
}
}  // namespace

// LVM_GETITEMRECT takes the area code in the left field of the rect it fills. A failed call yields
// an all-zero rect.
RECT TListItem::DisplayRect(TDisplayCode Code) const {
  RECT r{};
  if (!view_ || !view_->HandleAllocated()) return r;
  r.left = NativeCode(Code);
  if (!SendMessageA(view_->Handle(), LVM_GETITEMRECT, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&r)))
    r = RECT{};
  return r;
}

// LVM_GETSUBITEMRECT expects the sub-item index in top and the area code in left. Columns outside
// the view's range give an empty rect without a message.
RECT TListItem::SubItemRect(int Column, TDisplayCode Code) const {
  RECT r{};
  if (!view_ || !view_->HandleAllocated() || Column < 0 || Column >= view_->columns_.Count()) return r;
  r.top = Column;
  r.left = NativeCode(Code);
  if (!SendMessageA(view_->Handle(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&r)))
    return RECT{};
  // The control answers for column 0 with the whole row.
  if (Column == 0 && Code == drBounds)
    r.right = r.left + static_cast<int>(SendMessageA(view_->Handle(), LVM_GETCOLUMNWIDTH, 0, 0));
  return r;
}

// ---------------------------------------------------------------- TListItems

TListItem* TListItems::Add() { return Insert(Count()); }

// The index is clamped: Insert(-3) goes to 0, and Insert(99) with 5 items goes to 5. The item
// enters the vector before the native insert, so Index() and display-info requests already find
// it.
TListItem* TListItems::Insert(int index) {
  index = std::max(0, std::min(index, Count()));
  auto* item = new TListItem(view_);
  items_.insert(items_.begin() + index, item);
  view_->InsertNative(item, index);
  return item;
}

// The native row is removed first, while the item pointer it carries is still valid, and only then
// is the object freed.
void TListItems::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  TListItem* item = items_[static_cast<size_t>(i)];
  if (view_->HandleAllocated()) SendMessageA(view_->Handle(), LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
  items_.erase(items_.begin() + i);
  delete item;
}

// The control is emptied in one message before the objects its rows point at are freed.
void TListItems::Clear() {
  if (view_->HandleAllocated()) SendMessageA(view_->Handle(), LVM_DELETEALLITEMS, 0, 0);
  for (TListItem* i : items_) delete i;
  items_.clear();
}

// A nesting counter: only the outermost call turns redraw off. Begin, Begin, End leaves the count
// at 1 and redraw still off.
void TListItems::BeginUpdate() {
  if (view_->update_count_++ == 0 && view_->HandleAllocated()) SendMessageA(view_->Handle(), WM_SETREDRAW, FALSE, 0);
}

// The count check makes an unmatched EndUpdate a no-op. The last End turns redraw on and
// invalidates the whole control, so changes skipped by ItemChanged in the meantime appear.
void TListItems::EndUpdate() {
  if (view_->update_count_ > 0 && --view_->update_count_ == 0 && view_->HandleAllocated()) {
    SendMessageA(view_->Handle(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(view_->Handle(), nullptr, TRUE);
  }
}

// ---------------------------------------------------------------- columns

void TListColumn::SetCaption(const std::string& s) {
  caption_ = s;
  Apply();
}

// With a handle, the live width is returned, which includes the user's drags; otherwise the stored
// width is.
int TListColumn::Width() const {
  if (view_->HandleAllocated())
    return static_cast<int>(SendMessageA(view_->Handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index_), 0));
  return width_;
}

void TListColumn::SetWidth(int w) {
  width_ = w;
  Apply();
}

// The bitmap is kept on the column so ApplyColumn can put it back after header updates.
void TListColumn::SetHeaderBitmap(HBITMAP bmp) {
  bitmap_ = bmp;
  view_->ApplyHeaderBitmap(this);
}

namespace {
// A small triangle on the button face, pointing up (ascending) or down.
HBITMAP ArrowBitmap(bool up) {
  // One bitmap per direction, index 1 for up, made on first use and shared by every column.
  static HBITMAP cache[2] = {nullptr, nullptr};
  HBITMAP& b = cache[up ? 1 : 0];
  if (b) return b;
  // 9 by 8 pixels: the up triangle has its base at y=6 from x=0 to 8 and its apex at (4,2); the
  // down one is mirrored.
  const int w = 9, h = 8;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  b = CreateCompatibleBitmap(screen, w, h);
  // The previous selection is kept so the bitmap can be deselected before the DC is deleted.
  HGDIOBJ old = SelectObject(dc, b);
  RECT r{0, 0, w, h};
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  POINT pts[3];
  if (up) {
    pts[0] = {0, 6}; pts[1] = {8, 6}; pts[2] = {4, 2};
  } else {
    pts[0] = {0, 2}; pts[1] = {8, 2}; pts[2] = {4, 6};
  }
  // A shadow-coloured fill with the null pen, so the triangle has no outline.
  HBRUSH br = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ ob = SelectObject(dc, br);
  HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, pts, 3);
  SelectObject(dc, op);
  SelectObject(dc, ob);
  DeleteObject(br);
  // Deselecting leaves the bitmap free for the header to draw.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return b;
}
}  // namespace

// 1 shows the up arrow, 0 the down arrow, and any other value, such as -1, removes the bitmap.
void TListColumn::SetSortArrow(int direction) {
  SetHeaderBitmap(direction == 1 ? ArrowBitmap(true) : direction == 0 ? ArrowBitmap(false) : nullptr);
}

void TListColumn::Apply() { view_->ApplyColumn(this); }

// index_ is the column's position when it is appended, and it is used as the native column index
// everywhere.
TListColumn* TListColumns::Add() {
  auto* c = new TListColumn(view_);
  c->index_ = Count();
  columns_.push_back(c);
  if (view_->HandleAllocated()) {
    LVCOLUMNA lc{};
    lc.mask = LVCF_TEXT | LVCF_WIDTH;
    // The column is inserted with a blank caption and the stored width; SetCaption later sends the
    // text through ApplyColumn.
    lc.pszText = const_cast<char*>("");
    lc.cx = c->width_;
    SendMessageA(view_->Handle(), LVM_INSERTCOLUMNA, static_cast<WPARAM>(c->index_), reinterpret_cast<LPARAM>(&lc));
  }
  return c;
}

void TListColumns::Clear() {
  // Deleting column 0 until the control refuses empties it, whatever the count.
  if (view_->HandleAllocated())
    while (SendMessageA(view_->Handle(), LVM_DELETECOLUMN, 0, 0)) {
    }
  for (TListColumn* c : columns_) delete c;
  columns_.clear();
}

// ---------------------------------------------------------------- TListView

TListView::TListView(TComponent* AOwner) : TWinControl(AOwner), columns_(this), items_(this) {
  // Default size and background used before any caller changes them.
  width_ = 250;
  height_ = 150;
  color_ = clWindow;
}

// The handle goes first, so the control is gone before the objects its rows point at are freed.
TListView::~TListView() {
  DestroyHandle();
  for (TListItem* i : items_.items_) delete i;
  for (TListColumn* c : columns_.columns_) delete c;
}

// Always report mode. Single selection unless multi_select_ is set, label editing unless ReadOnly,
// and the header is hidden when ShowColumnHeaders is false.
void TListView::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = WC_LISTVIEWA;
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
            (multi_select_ ? 0 : LVS_SINGLESEL) | (ReadOnly ? 0 : LVS_EDITLABELS) |
            (ShowColumnHeaders ? 0 : LVS_NOCOLUMNHEADER);
  p.exStyle = WS_EX_CLIENTEDGE;
}

// The mask names all three flags, so a false flag clears its bit. Checkboxes off with RowSelect on
// gives ex = FULLROWSELECT and removes the checkbox style.
void TListView::ApplyExStyle() {
  if (!handle_) return;
  DWORD ex = (checkboxes_ ? LVS_EX_CHECKBOXES : 0) | (RowSelect ? LVS_EX_FULLROWSELECT : 0) |
             (GridLines ? LVS_EX_GRIDLINES : 0);
  SendMessageA(handle_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES, ex);
}

void TListView::SetCheckboxes(bool c) {
  checkboxes_ = c;
  ApplyExStyle();
}

// Going to single selection keeps only the first selected row: with rows 2, 5 and 7 selected, rows
// 5 and 7 are deselected before the style changes.
void TListView::SetMultiSelect(bool m) {
  if (m == multi_select_) return;
  if (!m) {
    bool first = true;
    for (TListItem* i : items_.items_)
      if (i->Selected()) {
        if (!first) i->SetSelected(false);
        first = false;
      }
  }
  multi_select_ = m;
  if (!handle_) return;
  LONG_PTR style = GetWindowLongPtrA(handle_, GWL_STYLE);
  // The live window's style is toggled, so no handle recreation is needed.
  style = m ? (style & ~static_cast<LONG_PTR>(LVS_SINGLESEL)) : (style | LVS_SINGLESEL);
  SetWindowLongPtrA(handle_, GWL_STYLE, style);
}

int TListView::TopIndex() const {
  return handle_ ? static_cast<int>(SendMessageA(handle_, LVM_GETTOPINDEX, 0, 0)) : 0;
}

void TListView::ColorChanged() {
  ApplyColor();
  Invalidate();
}

// Both backgrounds are set so text cells match the empty area.
void TListView::ApplyColor() {
  if (!handle_) return;
  SendMessageA(handle_, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(color_)));
  SendMessageA(handle_, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(color_)));
}

// Replays what was stored while there was no handle: extended styles, colour, the small image
// list, the columns in order with their captions and bitmaps, then every row at its vector
// position.
void TListView::HandleCreated() {
  ApplyExStyle();
  ApplyColor();
  if (SmallImages) SendMessageA(handle_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SmallImages->Handle()));
  for (TListColumn* c : columns_.columns_) {
    LVCOLUMNA lc{};
    lc.mask = LVCF_TEXT | LVCF_WIDTH;
    lc.pszText = const_cast<char*>(c->caption_.c_str());
    lc.cx = c->width_;
    SendMessageA(handle_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c->index_), reinterpret_cast<LPARAM>(&lc));
    ApplyColumn(c);
  }
  for (size_t i = 0; i < items_.items_.size(); ++i) InsertNative(items_.items_[i], static_cast<int>(i));
}

// in_header_update_ marks header notices caused by this call so WndProc ignores them and
// OnColumnResize is not raised for changes made in code.
void TListView::ApplyColumn(TListColumn* c) {
  if (!handle_) return;
  LVCOLUMNA lc{};
  lc.mask = LVCF_TEXT | LVCF_WIDTH;
  lc.pszText = const_cast<char*>(c->caption_.c_str());
  lc.cx = c->width_;
  in_header_update_ = true;
  SendMessageA(handle_, LVM_SETCOLUMNA, static_cast<WPARAM>(c->index_), reinterpret_cast<LPARAM>(&lc));
  in_header_update_ = false;
  ApplyHeaderBitmap(c);
}

// The current format is read first so only the bitmap bits change and the column's other format
// bits survive.
void TListView::ApplyHeaderBitmap(TListColumn* c) {
  HWND header = handle_ ? reinterpret_cast<HWND>(SendMessageA(handle_, LVM_GETHEADER, 0, 0)) : nullptr;
  if (!header) return;
  HDITEMA hd{};
  hd.mask = HDI_FORMAT;
  SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(c->index_), reinterpret_cast<LPARAM>(&hd));
  hd.mask = HDI_FORMAT | HDI_BITMAP;
  if (c->bitmap_) {
    hd.fmt |= HDF_BITMAP | HDF_BITMAP_ON_RIGHT;
    hd.hbm = c->bitmap_;
  } else {
    hd.fmt &= ~(HDF_BITMAP | HDF_BITMAP_ON_RIGHT);
    hd.hbm = nullptr;
  }
  in_header_update_ = true;
  SendMessageA(header, HDM_SETITEMA, static_cast<WPARAM>(c->index_), reinterpret_cast<LPARAM>(&hd));
  in_header_update_ = false;
}

// The control stores no text or image index, only the item pointer in lParam, and asks for both
// through LVN_GETDISPINFOA.
void TListView::InsertNative(TListItem* item, int index) {
  if (!handle_) return;
  LVITEMA it{};
  it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  it.iItem = index;
  it.pszText = LPSTR_TEXTCALLBACKA;
  it.iImage = I_IMAGECALLBACK;
  it.lParam = reinterpret_cast<LPARAM>(item);
  SendMessageA(handle_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
  // The row's initial state is no change the handlers should hear of.
  silent_ = true;
  // A check state is written when checkboxes are on or the item is checked, and a selection only
  // when one is cached.
  if (checkboxes_ || item->checked_) item->SetChecked(item->checked_);
  if (item->selected_) item->SetSelected(true);
  silent_ = false;
}

// Redraws only row i, from i to i. Inside BeginUpdate it is skipped, and EndUpdate repaints
// everything.
void TListView::ItemChanged(TListItem* item) {
  if (!handle_ || update_count_) return;
  int i = item->Index();
  if (i >= 0) SendMessageA(handle_, LVM_REDRAWITEMS, static_cast<WPARAM>(i), i);
}

// The first selected row in list order, or null.
TListItem* TListView::Selected() const {
  for (TListItem* i : items_.items_)
    if (i->Selected()) return i;
  return nullptr;
}

// With a handle the control counts; before that the cached selected_ flags are counted.
int TListView::SelCount() const {
  if (handle_) return static_cast<int>(SendMessageA(handle_, LVM_GETSELECTEDCOUNT, 0, 0));
  return static_cast<int>(std::count_if(items_.items_.begin(), items_.items_.end(), [](TListItem* i) { return i->selected_; }));
}

void TListView::SelectAll() {
  for (TListItem* i : items_.items_) i->SetSelected(true);
}

void TListView::ClearSelection() {
  for (TListItem* i : items_.items_) i->SetSelected(false);
}

TListItem* TListView::ItemFocused() const {
  for (TListItem* i : items_.items_)
    if (i->Focused()) return i;
  return nullptr;
}

// Ranks are the positions 0 to n-1 set by CustomSort, so the difference gives the vector's order.
int CALLBACK ByRank(LPARAM a, LPARAM b, LPARAM) {
  return reinterpret_cast<TListItem*>(a)->rank_ - reinterpret_cast<TListItem*>(b)->rank_;
}

// The compare is chosen in order: proc, then OnCompare, where r starts at 0 so an untouched r
// means equal, then lstrcmpA on the captions. Data is passed through unchanged.
void TListView::CustomSort(const TLVCompare& proc, long Data) {
  std::vector<TListItem*>& v = items_.items_;
  auto compare = [&](TListItem* a, TListItem* b) {
    if (proc) return proc(a, b, Data);
    int r = 0;
    if (OnCompare) OnCompare(this, a, b, Data, r);
    else r = lstrcmpA(a->Caption().c_str(), b->Caption().c_str());
    return r;
  };
  // Bottom-up merge sort: every step takes the left element when the compare
  // gives <= 0. Each element is moved exactly once per pass, so the result is a
  // permutation of the rows whatever the compare returns.
  std::vector<TListItem*> tmp(v.size());
  // Since equal elements take the left side, rows that compare equal keep their order. With 5 rows
  // the passes use widths 1, 2 and 4; the last merges rows 0 to 3 with row 4. Fewer than 2 rows
  // skip the loop.
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = compare(v[i], v[j]) <= 0 ? v[i++] : v[j++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // The merged pass becomes v, and the old buffer is reused as the next pass's target.
    v.swap(tmp);
  }
  // The native rows follow the new order through a compare that is consistent.
  for (size_t i = 0; i < v.size(); ++i) v[i]->rank_ = static_cast<int>(i);
  // LVM_SORTITEMS hands each row's lParam, the item, to ByRank, so the native order ends up equal
  // to the vector's.
  if (handle_) SendMessageA(handle_, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ByRank));
}

void TListView::AlphaSort() { CustomSort(nullptr, 0); }

// The canvas is reset to the view's font colour, style and background before the handler runs. The
// font's change handler is cleared first, so these assignments do not call it. The handler's draw
// flag is returned.
bool TListView::PrepareItemDraw(TListItem* item, TCustomDrawState state) {
  canvas_.font_.OnChange = nullptr;
  canvas_.font_.SetColor(font_.Color());
  canvas_.font_.SetStyle(font_.Style());
  canvas_.BrushColor = color_;
  bool default_draw = true;
  if (OnCustomDrawItem) OnCustomDrawItem(this, item, state, default_draw);
  return default_draw;
}

bool TListView::CNNotify(NMHDR* n, LRESULT& result) {
  switch (n->code) {
    // Sub-item 0 is the caption and sub-item k is SubItems k-1. text_buffer_ keeps the string
    // alive during the copy, and lstrcpynA cuts it to cchTextMax.
    case LVN_GETDISPINFOA: {
      auto* d = reinterpret_cast<NMLVDISPINFOA*>(n);
      auto* item = reinterpret_cast<TListItem*>(d->item.lParam);
      if (!item) return true;
      if (d->item.mask & LVIF_TEXT) {
        text_buffer_ = d->item.iSubItem == 0 ? item->Caption() : item->SubItems()->Strings(d->item.iSubItem - 1);
        lstrcpynA(d->item.pszText, text_buffer_.c_str(), d->item.cchTextMax);
      }
      if (d->item.mask & LVIF_IMAGE) d->item.iImage = item->ImageIndex();
      return true;
    }
    case NM_CUSTOMDRAW:
      return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(n), result);
    // Clicks are passed on only for column indices the view knows.
    case LVN_COLUMNCLICK: {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(n);
      if (OnColumnClick && lv->iSubItem >= 0 && lv->iSubItem < columns_.Count())
        OnColumnClick(this, columns_.Items(lv->iSubItem));
      return true;
    }
    // Both notices share one state computation and differ only in which side is read from the row.
    case LVN_ITEMCHANGING:
    case LVN_ITEMCHANGED: {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(n);
      auto* item = reinterpret_cast<TListItem*>(lv->lParam);
      const bool changing = n->code == LVN_ITEMCHANGING;
      result = FALSE;
      // Notices that change no state, such as text, are let through with result FALSE.
      if (!item || !(lv->uChanged & LVIF_STATE)) return true;
      // The notice may carry only the bits that change: the rest comes from the row,
      // which still holds the old state while changing and the new one after.
      const UINT mask = LVIS_FOCUSED | LVIS_SELECTED | LVIS_STATEIMAGEMASK;
      const UINT diff = (lv->uOldState ^ lv->uNewState) & mask;
      // iItem -1 means the notice covers all rows; then the notice's own old or new state stands
      // in for the row.
      const UINT now = lv->iItem >= 0 ? static_cast<UINT>(SendMessageA(handle_, LVM_GETITEMSTATE, static_cast<WPARAM>(lv->iItem), mask))
                                      : (changing ? lv->uOldState : lv->uNewState);
      // Example of a changed notice: uOld 0, uNew SELECTED, so diff is SELECTED. The row now reads
      // SELECTED|FOCUSED, which gives before = FOCUSED and after = SELECTED|FOCUSED.
      const UINT before = changing ? now : (now & ~diff) | (lv->uOldState & diff);
      const UINT after = changing ? (now & ~diff) | (lv->uNewState & diff) : now;
      // State image 2 means checked, as in TListItem::Checked.
      const auto states = [](UINT s) -> TItemStates {
        return ((s & LVIS_FOCUSED) ? isFocused : 0u) | ((s & LVIS_SELECTED) ? isSelected : 0u) |
               ((s & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? isChecked : 0u);
      };
      const TItemStates old_state = states(before), new_state = states(after);
      if (changing) {
        bool allow = true;
        // The handler hears only real changes outside silent_. If it clears allow, result TRUE
        // tells the control to refuse the change.
        if (OnChanging && !silent_ && old_state != new_state) OnChanging(this, item, ctState, old_state, new_state, allow);
        result = allow ? FALSE : TRUE;
        return true;
      }
      // The caches follow every change, silent ones too, so they match the control.
      item->checked_ = (new_state & isChecked) != 0;
      item->selected_ = (new_state & isSelected) != 0;
      if (OnChange && !silent_ && old_state != new_state) OnChange(this, item, ctState, old_state, new_state);
      return true;
    }
    case NM_CLICK:
      Click();
      return true;
    case NM_DBLCLK:
      if (OnDblClick) OnDblClick(this);
      return true;
    // The key is passed as a copy; what the handler does to it does not reach the control.
    case LVN_KEYDOWN: {
      auto* k = reinterpret_cast<NMLVKEYDOWN*>(n);
      if (OnKeyDown) {
        WORD key = k->wVKey;
        OnKeyDown(this, key, KeyboardShiftState());
      }
      return true;
    }
    default:
      return false;
  }
}

// Returns false to let the control draw by default, which is always the case when no draw handler
// is set.
bool TListView::CustomDraw(NMLVCUSTOMDRAW* cd, LRESULT& result) {
  if (!OnCustomDrawItem && !OnCustomDrawSubItem) return false;
  const DWORD stage = cd->nmcd.dwDrawStage;
  // The prepaint stage only asks for per-item notices.
  if (stage == CDDS_PREPAINT) {
    result = CDRF_NOTIFYITEMDRAW;
    return true;
  }
  auto* item = reinterpret_cast<TListItem*>(cd->nmcd.lItemlParam);
  // Postpaint and other stages, and rows without an item, are left to the default.
  if (!item || (stage != CDDS_ITEMPREPAINT && stage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM))) return false;
  canvas_.dc_ = cd->nmcd.hdc;
  bool draw = true;
  // The row stage runs the item handler and keeps its colours and style, which each sub-item stage
  // then starts from.
  if (stage == CDDS_ITEMPREPAINT) {
    draw = PrepareItemDraw(item, cd->nmcd.uItemState);
    row_color_ = canvas_.font_.Color();
    row_style_ = canvas_.font_.Style();
    row_brush_ = canvas_.BrushColor;
  } else {
    canvas_.font_.SetColor(row_color_);
    canvas_.font_.SetStyle(row_style_);
    canvas_.BrushColor = row_brush_;
    OnCustomDrawSubItem(this, item, cd->iSubItem, cd->nmcd.uItemState, draw);
  }
  canvas_.dc_ = nullptr;
  cd->clrText = ColorToRGB(canvas_.font_.Color());
  // A cell's colours stay in the notice for the next cell: each cell sets both.
  if (stage != CDDS_ITEMPREPAINT || canvas_.BrushColor != color_) cd->clrTextBk = ColorToRGB(canvas_.BrushColor);
  result = CDRF_DODEFAULT;
  // A cell's font stays selected for the next cell too: each cell selects its own.
  if (stage != CDDS_ITEMPREPAINT || canvas_.font_.Style() != font_.Style()) {
    SelectObject(cd->nmcd.hdc, canvas_.font_.Handle());
    // Example: a row stage whose style and background equal the view's leaves the result
    // CDRF_DODEFAULT and clrTextBk untouched.
    result = CDRF_NEWFONT;
  }
  // Sub-item notices are asked for only when a sub-item handler exists.
  if (stage == CDDS_ITEMPREPAINT && OnCustomDrawSubItem) result |= CDRF_NOTIFYSUBITEMDRAW;
  // A handler that clears draw overrides every flag set above.
  if (!draw) result = CDRF_SKIPDEFAULT;
  return true;
}

// Scroll-capable messages are wrapped only when OnScroll is set. The top row and horizontal
// position are recorded, the message is processed, and the event fires only if either moved, so a
// key that scrolls nothing raises none.
LRESULT TListView::WndProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case LVM_ENSUREVISIBLE:
    case LVM_SCROLL: {
      if (!OnScroll) break;
      const int top = TopIndex(), x = GetScrollPos(handle_, SB_HORZ);
      LRESULT r = TWinControl::WndProc(msg, w, l);
      if (handle_ && (TopIndex() != top || GetScrollPos(handle_, SB_HORZ) != x)) OnScroll(this);
      return r;
    }
    default:
      break;
  }
  // Header changes reach the list view as WM_NOTIFY from its header child.
  if (msg == WM_NOTIFY) {
    auto* n = reinterpret_cast<NMHDR*>(l);
    HWND header = reinterpret_cast<HWND>(SendMessageA(handle_, LVM_GETHEADER, 0, 0));
    const bool changed = n->code == HDN_ITEMCHANGEDA || n->code == HDN_ITEMCHANGEDW;
    const bool ended = n->code == HDN_ENDTRACKA || n->code == HDN_ENDTRACKW;
    if (n->hwndFrom == header && !in_header_update_ && (changed || ended)) {
      // Default processing runs first so the header has applied the change before the column is
      // synced.
      LRESULT r = DefaultProc(msg, w, l);
      auto* hn = reinterpret_cast<NMHEADERA*>(l);
      if (hn->iItem >= 0 && hn->iItem < columns_.Count()) {
        TListColumn* c = columns_.Items(hn->iItem);
        const bool width = changed && hn->pitem && (hn->pitem->mask & HDI_WIDTH);
        // The user's width is cached, so a recreated handle and Width() without a handle keep it.
        if (width) c->width_ = hn->pitem->cxy;
        // The header forgets its bitmap when a column is resized; put it back.
        if (c->bitmap_) ApplyHeaderBitmap(c);
        // Fires when the width changed or when a drag ended.
        if ((width || ended) && OnColumnResize) OnColumnResize(this, c);
      }
      return r;
    }
  }
  return TWinControl::WndProc(msg, w, l);
}

// ---------------------------------------------------------------- tree view

void TTreeNode::SetText(const std::string& s) {
  text_ = s;
  Apply();
}

void TTreeNode::SetImageIndex(int i) {
  image_index_ = i;
  Apply();
}

void TTreeNode::SetSelectedIndex(int i) {
  selected_index_ = i;
  Apply();
}

// Does nothing until the node has a native id; InsertNative sends the same fields when it is
// created.
void TTreeNode::Apply() {
  if (!id_ || !view_->HandleAllocated()) return;
  TVITEMA it{};
  it.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = id_;
  it.pszText = const_cast<char*>(text_.c_str());
  // A negative index means no image.
  it.iImage = image_index_ < 0 ? I_IMAGENONE : image_index_;
  it.iSelectedImage = selected_index_ < 0 ? I_IMAGENONE : selected_index_;
  SendMessageA(view_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

// Position among siblings, taken from the view's root list for top-level nodes; -1 if not found.
int TTreeNode::Index() const {
  const std::vector<TTreeNode*>& sibs = parent_ ? parent_->children_ : view_->Items()->roots_;
  auto it = std::find(sibs.begin(), sibs.end(), this);
  return it == sibs.end() ? -1 : static_cast<int>(it - sibs.begin());
}

// Compared with the view's cached selection, not read from the control.
bool TTreeNode::Selected() const { return view_->Selected() == this; }

// Deselecting clears the view's selection only when this node holds it.
void TTreeNode::SetSelected(bool s) {
  if (s) view_->SetSelected(this);
  else if (Selected()) view_->SetSelected(nullptr);
}

// expanded_ is remembered so HandleCreated can expand the node again; recurse expands every
// descendant.
void TTreeNode::Expand(bool recurse) {
  expanded_ = true;
  if (id_ && view_->HandleAllocated()) SendMessageA(view_->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(id_));
  if (recurse)
    for (TTreeNode* c : children_) c->Expand(true);
}

// A null parent makes a root. The node is appended last, both in the model and natively through
// TVI_LAST.
TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const std::string& text) {
  auto* n = new TTreeNode(view_);
  n->parent_ = parent;
  n->text_ = text;
  (parent ? parent->children_ : roots_).push_back(n);
  view_->InsertNative(n);
  return n;
}

// The new node joins the sibling's parent, so a null sibling adds a root.
TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const std::string& text) {
  return AddChild(sibling ? sibling->parent_ : nullptr, text);
}

// Children are freed before the node itself. The node is not removed from any list, so callers
// clear the list afterwards.
void TTreeNodes::Free(TTreeNode* n) {
  for (TTreeNode* c : n->children_) Free(c);
  delete n;
}

// Deleting TVI_ROOT removes every native item. selected_ is cleared before the nodes are freed so
// it never points at a freed node.
void TTreeNodes::Clear() {
  if (view_->HandleAllocated()) SendMessageA(view_->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  view_->selected_ = nullptr;
  for (TTreeNode* n : roots_) Free(n);
  roots_.clear();
}

// Counts all nodes at all depths: roots A, with three children, and B give 4 + 1 = 5.
int TTreeNodes::Count() const {
  std::function<int(const std::vector<TTreeNode*>&)> count = [&](const std::vector<TTreeNode*>& v) {
    int r = 0;
    for (TTreeNode* n : v) r += 1 + count(n->children_);
    return r;
  };
  return count(roots_);
}

// Default size and background used before any caller changes them.
TTreeView::TTreeView(TComponent* AOwner) : TWinControl(AOwner), nodes_(this) {
  width_ = 121;
  height_ = 97;
  color_ = clWindow;
}

// The handle goes first, so the native items are gone before the nodes their lParam points at.
TTreeView::~TTreeView() {
  DestroyHandle();
  for (TTreeNode* n : nodes_.roots_) nodes_.Free(n);
}

void TTreeView::CreateParams(Params& p) {
  TWinControl::CreateParams(p);
  p.cls = WC_TREEVIEWA;
  p.style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
            TVS_SHOWSELALWAYS;
  p.exStyle = WS_EX_CLIENTEDGE;
}

// Pre-order insertion gives each parent its id_ before its children need it as hParent. Expansion
// is re-sent after the node's children are in, and the cached selection is restored last.
void TTreeView::HandleCreated() {
  if (Images) SendMessageA(handle_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(Images->Handle()));
  std::function<void(const std::vector<TTreeNode*>&)> insert = [&](const std::vector<TTreeNode*>& v) {
    for (TTreeNode* n : v) {
      InsertNative(n);
      insert(n->children_);
      if (n->expanded_) n->Expand(false);
    }
  };
  insert(nodes_.roots_);
  if (selected_) SetSelected(selected_);
}

// hParent comes from the parent's native id, so the parent has to be inserted first. lParam
// carries the node for FromId and for the selection notices.
void TTreeView::InsertNative(TTreeNode* n) {
  if (!handle_) return;
  TVINSERTSTRUCTA ins{};
  ins.hParent = n->parent_ ? n->parent_->id_ : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  ins.item.pszText = const_cast<char*>(n->text_.c_str());
  ins.item.iImage = n->image_index_ < 0 ? I_IMAGENONE : n->image_index_;
  ins.item.iSelectedImage = n->selected_index_ < 0 ? I_IMAGENONE : n->selected_index_;
  ins.item.lParam = reinterpret_cast<LPARAM>(n);
  n->id_ = reinterpret_cast<HTREEITEM>(SendMessageA(handle_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

// Maps a native handle back to its node through lParam; null for a null id, no handle, or a failed
// query.
TTreeNode* TTreeView::FromId(HTREEITEM id) const {
  if (!id || !handle_) return nullptr;
  TVITEMA it{};
  it.mask = TVIF_PARAM;
  it.hItem = id;
  if (!SendMessageA(handle_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<TTreeNode*>(it.lParam);
}

TTreeNode* TTreeView::Selected() const { return selected_; }

// The cache is set even without a handle, and HandleCreated applies it later; a null node clears
// the native selection.
void TTreeView::SetSelected(TTreeNode* n) {
  selected_ = n;
  if (handle_) SendMessageA(handle_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(n ? n->id_ : nullptr));
}

bool TTreeView::CNNotify(NMHDR* n, LRESULT& result) {
  switch (n->code) {
    // The cache follows the control's new selection, read from itemNew.lParam.
    case TVN_SELCHANGEDA:
    case TVN_SELCHANGEDW: {
      auto* tv = reinterpret_cast<NMTREEVIEWA*>(n);
      selected_ = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam);
      if (OnChange) OnChange(this, selected_);
      return true;
    }
    // The cursor position is read when the notice arrives. RightClickSelect first selects the node
    // under it. The handler gets client coordinates and the menu gets screen coordinates; result 1
    // tells the control the click was handled.
    case NM_RCLICK: {
      POINT screen;
      GetCursorPos(&screen);
      POINT pt = screen;
      ScreenToClient(handle_, &pt);
      if (RightClickSelect) {
        TVHITTESTINFO hit{};
        hit.pt = pt;
        auto id = reinterpret_cast<HTREEITEM>(SendMessageA(handle_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (TTreeNode* node = FromId(id)) SetSelected(node);
      }
      bool handled = false;
      if (OnContextPopup) OnContextPopup(this, pt, handled);
      if (!handled && PopupMenu) PopupMenu->Popup(screen.x, screen.y);
      result = 1;
      return true;
    }
    default:
      return false;
  }
}
