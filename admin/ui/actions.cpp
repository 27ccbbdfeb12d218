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
bool DispatchMenuCommand(UINT id) {
  auto it = AllItems().find(id);
  if (it == AllItems().end()) return false;
  it->second->Click();
  return true;
}
void UpdateActions() {
  std::vector<TActionList*> lists = AllLists();
  for (TActionList* l : lists) l->UpdateActions();
}
}  // namespace ui_internal

// ---------------------------------------------------------------- TAction

TAction::TAction(TComponent* AOwner, TActionList* list) : TComponent(AOwner), list_(list) {
  if (!list_) list_ = dynamic_cast<TActionList*>(AOwner);
  if (list_) list_->actions_.push_back(this);
}

TAction::~TAction() {
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetAction(nullptr);
  for (TMenuItem* m : std::vector<TMenuItem*>(items_)) m->SetAction(nullptr);
  if (list_) Erase(list_->actions_, this);
}

void TAction::RegisterClient(TControl* c) { controls_.push_back(c); }
void TAction::UnregisterClient(TControl* c) { Erase(controls_, c); }
void TAction::RegisterClient(TMenuItem* m) { items_.push_back(m); }
void TAction::UnregisterClient(TMenuItem* m) { Erase(items_, m); }

void TAction::Changed() {
  for (TControl* c : controls_) c->ActionChanged();
  for (TMenuItem* m : items_) m->ActionChanged();
}

void TAction::SetCaption(const std::string& s) {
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
  Update();
  if (!enabled_) return false;
  if (AutoCheck) SetChecked(GroupIndex > 0 ? true : !checked_);
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

TActionList::TActionList(TComponent* AOwner) : TComponent(AOwner) { AllLists().push_back(this); }

TActionList::~TActionList() {
  for (TAction* a : actions_) a->list_ = nullptr;
  Erase(AllLists(), this);
}

void TActionList::UpdateActions() {
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->Update();
}

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
  static UINT next = 0x8000;
  if (next >= 0xEFFF) next = 0x8000;
  while (AllItems().count(next)) ++next;
  command_ = next++;
  AllItems()[command_] = this;
}

TMenuItem::~TMenuItem() {
  if (action_) action_->UnregisterClient(this);
  for (TMenuItem* c : items_) c->parent_ = nullptr;
  AllItems().erase(command_);
  TMenu* root = Root();
  if (parent_) parent_->Remove(this);
  else if (menu_) menu_->Forget(this);
  else if (root) root->Rebuild();
}

TMenu* TMenuItem::Root() const {
  const TMenuItem* m = this;
  while (m->parent_) m = m->parent_;
  return m->menu_;
}

void TMenuItem::Changed() {
  if (TMenu* r = Root()) r->Rebuild();
}

void TMenuItem::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

void TMenuItem::SetEnabled(bool e) {
  enabled_ = e;
  Changed();
}

void TMenuItem::SetVisible(bool v) {
  visible_ = v;
  Changed();
}

void TMenuItem::SetChecked(bool c) {
  checked_ = c;
  if (c && RadioItem && parent_)
    for (TMenuItem* s : parent_->items_)
      if (s != this && s->RadioItem && s->GroupIndex == GroupIndex) s->checked_ = false;
  Changed();
}

void TMenuItem::SetAction(TAction* a) {
  if (a == action_) return;
  if (action_) action_->UnregisterClient(this);
  action_ = a;
  if (a) {
    a->RegisterClient(this);
    ActionChanged();
  }
}

void TMenuItem::ActionChanged() {
  if (!action_) return;
  caption_ = action_->Caption();
  enabled_ = action_->Enabled();
  visible_ = action_->Visible();
  checked_ = action_->Checked();
  Changed();
}

void TMenuItem::Add(TMenuItem* child) {
  if (child->parent_) child->parent_->Remove(child);
  child->parent_ = this;
  items_.push_back(child);
  Changed();
}

void TMenuItem::Remove(TMenuItem* child) {
  Erase(items_, child);
  child->parent_ = nullptr;
  Changed();
}

void TMenuItem::PopupChildren(int x, int y, HWND owner) {
  TPopupMenu tmp(nullptr);
  tmp.Build(tmp.Handle(), items_);
  UINT cmd = static_cast<UINT>(TrackPopupMenu(tmp.Handle(), TPM_RETURNCMD, x, y, 0, owner ? owner : GetActiveWindow(), nullptr));
  if (cmd) ui_internal::DispatchMenuCommand(cmd);
}

void TMenuItem::Click() {
  if (!enabled_) return;
  if (OnClick) OnClick(this);
  else if (action_) action_->Execute();
}

// ---------------------------------------------------------------- menus

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner) {}

TMenu::~TMenu() {
  for (TMenuItem* m : items_) m->menu_ = nullptr;
  if (handle_) DestroyMenu(handle_);
}

void TMenu::Add(TMenuItem* item) {
  item->menu_ = this;
  items_.push_back(item);
  Rebuild();
}

void TMenu::Forget(TMenuItem* item) {
  Erase(items_, item);
  Rebuild();
}

HMENU TMenu::Handle() {
  if (!handle_) Rebuild();
  return handle_;
}

void TMenu::Build(HMENU into, const std::vector<TMenuItem*>& items) {
  for (TMenuItem* m : items) {
    if (!m->visible_) continue;
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_ID | MIIM_STATE | MIIM_TYPE;
    if (m->caption_ == "-") {
      mi.fType = MFT_SEPARATOR;
    } else {
      mi.fType = MFT_STRING | (m->RadioItem ? MFT_RADIOCHECK : 0);
      mi.dwTypeData = const_cast<char*>(m->caption_.c_str());
    }
    mi.fState = (m->enabled_ ? MFS_ENABLED : MFS_GRAYED) | (m->checked_ ? MFS_CHECKED : 0);
    mi.wID = m->command_;
    if (!m->items_.empty()) {
      mi.fMask |= MIIM_SUBMENU;
      mi.hSubMenu = CreatePopupMenu();
      Build(mi.hSubMenu, m->items_);
    }
    InsertMenuItemA(into, GetMenuItemCount(into), TRUE, &mi);
  }
}

void TMenu::Rebuild() {
  HMENU old = handle_;
  handle_ = NewMenu();
  Build(handle_, items_);
  Attach();
  if (old) DestroyMenu(old);
}

void TMainMenu::Attach() {
  auto* f = dynamic_cast<TForm*>(Owner());
  if (f && f->Menu() == this && f->HandleAllocated()) {
    ::SetMenu(f->Handle(), handle_);
    DrawMenuBar(f->Handle());
  }
}

void TPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup(this);
  Rebuild();
  HWND owner = GetActiveWindow();
  if (auto* w = dynamic_cast<TWinControl*>(Owner()))
    if (w->HandleAllocated()) owner = w->Handle();
  UINT cmd = static_cast<UINT>(TrackPopupMenu(handle_, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
  if (cmd) ui_internal::DispatchMenuCommand(cmd);
}
