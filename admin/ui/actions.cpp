/*
 * Links actions, action lists and menu items to one another and to native Win32 menus. Two
 * process-wide registries back this: every live action list, which the idle-time UpdateActions
 * walks, and a map from command id to menu item, which turns a chosen id back into a Click. An
 * action pushes each property change to its registered clients. A menu item copies every property
 * it has not set itself (its own_ bits) and edits only its own native entry. TMenu::Handle builds
 * the native menu lazily; after that, Add, Remove and visibility changes edit it in place by
 * position among visible siblings.
 */
#include "actions.h"

#include <algorithm>
#include <map>

namespace {
// Never freed: components owned by the application object are destroyed at exit,
// after ordinary statics might already be gone.
std::vector<TActionList*>& AllLists() {
  static auto* lists = new std::vector<TActionList*>;
  return *lists;
}
std::map<UINT, TMenuItem*>& AllItems() {
  static auto* items = new std::map<UINT, TMenuItem*>;
  return *items;
}
template <class T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}
}  // namespace

namespace ui_internal {
// Returns false for an id that no live menu item holds, so the caller can treat it some other way.
bool DispatchMenuCommand(UINT id) {
  auto it = AllItems().find(id);
  if (it == AllItems().end()) return false;
  it->second->Click();
  return true;
}
void UpdateActions() {
  // Walks a copy, so an OnUpdate handler that creates or destroys an action list does not change
  // the vector being iterated.
  std::vector<TActionList*> lists = AllLists();
  for (TActionList* l : lists) l->UpdateActions();
}
}  // namespace ui_internal

// ---------------------------------------------------------------- TAction

TAction::TAction(TComponent* AOwner, TActionList* list) : TComponent(AOwner), list_(list) {
  // Without a list argument the action joins its owner only when the owner is an action list;
  // otherwise it has no list and group unchecking in SetChecked does nothing.
  if (!list_) list_ = dynamic_cast<TActionList*>(AOwner);
  if (list_) list_->actions_.push_back(this);
}

TAction::~TAction() {
  // Loops over copies because a menu item's SetAction(nullptr) calls UnregisterClient, which
  // erases from items_ during the loop.
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetAction(nullptr);
  for (TMenuItem* m : std::vector<TMenuItem*>(items_)) m->SetAction(nullptr);
  // list_ is nullptr once the list was destroyed first, because its destructor detaches its
  // actions.
  if (list_) Erase(list_->actions_, this);
}

void TAction::RegisterClient(TControl* c) { controls_.push_back(c); }
void TAction::UnregisterClient(TControl* c) { Erase(controls_, c); }
void TAction::RegisterClient(TMenuItem* m) { items_.push_back(m); }
void TAction::UnregisterClient(TMenuItem* m) { Erase(items_, m); }

void TAction::Changed() {
  // Notifies over copies, so a client that detaches while updating does not break the loop.
  for (TControl* c : std::vector<TControl*>(controls_)) c->ActionChanged();
  for (TMenuItem* m : std::vector<TMenuItem*>(items_)) m->ActionChanged();
}

void TAction::SetCaption(const std::string& s) {
  // Equal values return early, so clients hear only real changes.
  if (s == caption_) return;
  caption_ = s;
  Changed();
}

void TAction::SetEnabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  Changed();
}

void TAction::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Changed();
}

void TAction::SetChecked(bool c) {
  if (c == checked_) return;
  checked_ = c;
  // Example: A, B and C have GroupIndex 1 in one list and B is checked; A->SetChecked(true)
  // unchecks B, and C's call returns early because C is already unchecked.
  if (c && GroupIndex > 0 && list_)
    for (TAction* a : list_->actions_)
      if (a != this && a->GroupIndex == GroupIndex) a->SetChecked(false);
  Changed();
}

bool TAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

bool TAction::Execute() {
  // Runs OnUpdate first, so the enabled check sees the state the handler computes now.
  Update();
  if (!enabled_) return false;
  // Inside a group repeated execution keeps the action checked; outside one it toggles. This
  // happens even when OnExecute is missing and the call then returns false.
  if (AutoCheck) SetChecked(GroupIndex > 0 ? true : !checked_);
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

TActionList::TActionList(TComponent* AOwner) : TComponent(AOwner) { AllLists().push_back(this); }

TActionList::~TActionList() {
  // Only detaches the actions and does not delete them, so their later destructors skip erasing
  // from this list.
  for (TAction* a : actions_) a->list_ = nullptr;
  Erase(AllLists(), this);
}

void TActionList::UpdateActions() {
  // Re-reads size on each pass, so an action appended by a handler is also updated.
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->Update();
}

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
  // Ids start at 0x8000 and wrap back before 0xEFFF; the while loop skips ids still held by live
  // items. Example: after a wrap, with 0x8000 and 0x8001 live, the new item gets 0x8002.
  static UINT next = 0x8000;
  if (next >= 0xEFFF) next = 0x8000;
  while (AllItems().count(next)) ++next;
  command_ = next++;
  AllItems()[command_] = this;
}

TMenuItem::~TMenuItem() {
  if (action_) action_->UnregisterClient(this);
  if (parent_) parent_->Remove(this);
  else if (menu_) menu_->Forget(this);
  // Children are orphaned, not deleted; clearing parent_ stops their destructors from calling
  // Remove on this freed item.
  for (TMenuItem* c : items_) c->parent_ = nullptr;
  AllItems().erase(command_);
}

// Returns nullptr while the parent's submenu or the menu's handle is not built; Inserted relies on
// this.
HMENU TMenuItem::Container() const {
  if (parent_) return parent_->sub_;
  return menu_ ? menu_->handle_ : nullptr;
}

int TMenuItem::NativePosition() const {
  // Hidden items have no native entry, so only visible siblings before this one count. Example: A
  // visible, B hidden, then C gives C position 1. The item must have a parent or a menu.
  const std::vector<TMenuItem*>& siblings = parent_ ? parent_->items_ : menu_->items_;
  int n = 0;
  for (TMenuItem* s : siblings) {
    if (s == this) break;
    if (s->visible_) ++n;
  }
  return n;
}

void TMenuItem::FillInfo(MENUITEMINFOA& mi) const {
  mi = MENUITEMINFOA{};
  mi.cbSize = sizeof(mi);
  mi.fMask = MIIM_ID | MIIM_STATE | MIIM_TYPE;
  if (caption_ == "-") {
    mi.fType = MFT_SEPARATOR;
  } else {
    mi.fType = MFT_STRING | (RadioItem ? MFT_RADIOCHECK : 0);
    // Points into caption_, so it holds only until the caption changes; callers pass it on at
    // once.
    mi.dwTypeData = const_cast<char*>(caption_.c_str());
  }
  mi.fState = (enabled_ ? MFS_ENABLED : MFS_GRAYED) | (checked_ ? MFS_CHECKED : 0);
  mi.wID = command_;
}

void TMenuItem::InsertNative() {
  HMENU into = Container();
  if (!into || !visible_) return;
  MENUITEMINFOA mi;
  FillInfo(mi);
  // Children go into a fresh submenu before the entry itself is inserted, so the entry arrives
  // with the submenu already attached.
  if (!items_.empty()) {
    sub_ = CreatePopupMenu();
    for (TMenuItem* c : items_) c->InsertNative();
    mi.fMask |= MIIM_SUBMENU;
    mi.hSubMenu = sub_;
  }
  InsertMenuItemA(into, static_cast<UINT>(NativePosition()), TRUE, &mi);
}

void TMenuItem::RemoveNative() {
  if (!Inserted()) return;
  // DeleteMenu also destroys an attached submenu, so ForgetNative clears the now-dead sub_ handles
  // down the tree.
  DeleteMenu(Container(), static_cast<UINT>(NativePosition()), MF_BYPOSITION);
  ForgetNative();
}

void TMenuItem::ForgetNative() {
  sub_ = nullptr;
  for (TMenuItem* c : items_) c->ForgetNative();
}

void TMenuItem::UpdateNative() {
  if (!Inserted()) return;
  MENUITEMINFOA mi;
  FillInfo(mi);
  // Narrows the mask so the id and the submenu of the existing entry stay untouched.
  mi.fMask = MIIM_STATE | MIIM_TYPE;
  SetMenuItemInfoA(Container(), static_cast<UINT>(NativePosition()), TRUE, &mi);
}

void TMenuItem::Own(unsigned property, bool same_as_action) {
  // Ownership is tracked only while linked; setting the action's own value clears the bit, so the
  // item follows the action again.
  if (!action_) return;
  if (same_as_action) own_ &= ~property;
  else own_ |= property;
}

void TMenuItem::Redraw() {
  // Only top-level items notify their menu, which lets a main menu repaint its bar.
  if (!parent_ && menu_) menu_->Redraw();
}

void TMenuItem::SetCaption(const std::string& s) {
  Own(alCaption, action_ && s == action_->Caption());
  caption_ = s;
  UpdateNative();
  Redraw();
}

void TMenuItem::SetEnabled(bool e) {
  Own(alEnabled, action_ && e == action_->Enabled());
  enabled_ = e;
  UpdateNative();
  Redraw();
}

void TMenuItem::SetVisible(bool v) {
  Own(alVisible, action_ && v == action_->Visible());
  ApplyVisible(v);
}

void TMenuItem::ApplyVisible(bool v) {
  if (v == visible_) return;
  // Removes while visible_ is still true and inserts after setting it, because Inserted and
  // NativePosition both read visible_.
  if (!v) RemoveNative();
  visible_ = v;
  if (v) InsertNative();
  Redraw();
}

void TMenuItem::SetChecked(bool c) {
  Own(alChecked, action_ && c == action_->Checked());
  checked_ = c;
  // Siblings are cleared directly, not through SetChecked, so their own_ bits stay as they are and
  // no recursion occurs; top-level items in a TMenu are never grouped.
  if (c && RadioItem && parent_)
    for (TMenuItem* s : parent_->items_)
      if (s != this && s->RadioItem && s->GroupIndex == GroupIndex && s->checked_) {
        s->checked_ = false;
        s->UpdateNative();
      }
  UpdateNative();
}

void TMenuItem::SetAction(TAction* a) {
  if (a == action_) return;
  if (action_) action_->UnregisterClient(this);
  action_ = a;
  // Unlinking keeps the values copied last.
  if (!a) return;
  a->RegisterClient(this);
  // Resets ownership so the new action's properties all apply.
  own_ = 0;
  ActionChanged();
}

void TMenuItem::ActionChanged() {
  if (!action_) return;
  if (!(own_ & alCaption)) caption_ = action_->Caption();
  if (!(own_ & alEnabled)) enabled_ = action_->Enabled();
  if (!(own_ & alChecked)) checked_ = action_->Checked();
  // Updates the existing entry first; ApplyVisible then inserts or removes it with the new values.
  UpdateNative();
  if (!(own_ & alVisible)) ApplyVisible(action_->Visible());
  Redraw();
}

void TMenuItem::Add(TMenuItem* child) {
  if (child->parent_) child->parent_->Remove(child);
  child->parent_ = this;
  items_.push_back(child);
  // Outside a built menu only the tree changes; InsertNative builds the native part later.
  if (!Inserted()) return;
  // The first child of an inserted item gets a new submenu, attached to the existing entry.
  if (!sub_) {
    sub_ = CreatePopupMenu();
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_SUBMENU;
    mi.hSubMenu = sub_;
    SetMenuItemInfoA(Container(), static_cast<UINT>(NativePosition()), TRUE, &mi);
  }
  child->InsertNative();
}

void TMenuItem::Remove(TMenuItem* child) {
  auto it = std::find(items_.begin(), items_.end(), child);
  if (it == items_.end()) return;
  child->RemoveNative();
  items_.erase(it);
  child->parent_ = nullptr;
  if (items_.empty() && sub_) {
    // An entry without children opens no submenu.
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_SUBMENU;
    if (Inserted()) SetMenuItemInfoA(Container(), static_cast<UINT>(NativePosition()), TRUE, &mi);
    // Destroyed even when the entry is not inserted, since sub_ may still be built.
    DestroyMenu(sub_);
    sub_ = nullptr;
  }
}

namespace {
// A native copy of `items` (for pop-ups of a branch of another menu).
void CopyItems(HMENU into, const std::vector<TMenuItem*>& items) {
  // Builds an independent native tree with the same command ids, so a choice maps back through
  // DispatchMenuCommand. Entries are appended at the end, and DestroyMenu on the root also frees
  // the nested copies.
  for (TMenuItem* m : items) {
    if (!m->Visible()) continue;
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_ID | MIIM_STATE | MIIM_TYPE;
    if (m->Caption() == "-") {
      mi.fType = MFT_SEPARATOR;
    } else {
      mi.fType = MFT_STRING | (m->RadioItem ? MFT_RADIOCHECK : 0);
      mi.dwTypeData = const_cast<char*>(m->Caption().c_str());
    }
    mi.fState = (m->Enabled() ? MFS_ENABLED : MFS_GRAYED) | (m->Checked() ? MFS_CHECKED : 0);
    mi.wID = m->Command();
    if (m->Count() > 0) {
      std::vector<TMenuItem*> children;
      for (int i = 0; i < m->Count(); ++i) children.push_back(m->Items(i));
      mi.fMask |= MIIM_SUBMENU;
      mi.hSubMenu = CreatePopupMenu();
      CopyItems(mi.hSubMenu, children);
    }
    InsertMenuItemA(into, static_cast<UINT>(GetMenuItemCount(into)), TRUE, &mi);
  }
}
}  // namespace

void TMenuItem::PopupChildren(int x, int y, HWND owner) {
  HMENU menu = CreatePopupMenu();
  CopyItems(menu, items_);
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and returns 0 when the menu
  // is dismissed.
  UINT cmd = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, owner ? owner : GetActiveWindow(), nullptr));
  DestroyMenu(menu);
  if (cmd) ui_internal::DispatchMenuCommand(cmd);
}

void TMenuItem::Click() {
  // A disabled item does nothing; OnClick takes precedence over the action.
  if (!enabled_) return;
  if (OnClick) OnClick(this);
  else if (action_) action_->Execute();
}

// ---------------------------------------------------------------- menus

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner) {}

TMenu::~TMenu() {
  // Destroying handle_ also destroys every native submenu, so items forget those handles and
  // detach, but they are not deleted.
  for (TMenuItem* m : items_) {
    m->ForgetNative();
    m->menu_ = nullptr;
  }
  if (handle_) DestroyMenu(handle_);
}

void TMenu::Add(TMenuItem* item) {
  item->menu_ = this;
  items_.push_back(item);
  // The item is inserted natively only once the menu's handle exists; otherwise Handle inserts it
  // later.
  if (handle_) item->InsertNative();
  Redraw();
}

void TMenu::Forget(TMenuItem* item) {
  item->RemoveNative();
  Erase(items_, item);
  item->menu_ = nullptr;
  Redraw();
}

HMENU TMenu::Handle() {
  if (!handle_) {
    handle_ = NewMenu();
    for (TMenuItem* m : items_) m->InsertNative();
  }
  return handle_;
}

void TMainMenu::Redraw() {
  auto* f = dynamic_cast<TForm*>(Owner());
  // Repaints only when this is the form's current menu and its window exists.
  if (handle_ && f && f->Menu() == this && f->HandleAllocated()) DrawMenuBar(f->Handle());
}

void TPopupMenu::Popup(int x, int y) {
  // OnPopup runs before Handle(), so changes the handler makes to the items are shown, and the
  // first popup builds the native menu.
  if (OnPopup) OnPopup(this);
  HWND owner = GetActiveWindow();
  if (auto* w = dynamic_cast<TWinControl*>(Owner()))
    if (w->HandleAllocated()) owner = w->Handle();
  UINT cmd = static_cast<UINT>(TrackPopupMenu(Handle(), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
  if (cmd) ui_internal::DispatchMenuCommand(cmd);
}
