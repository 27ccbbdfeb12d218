// Actions with idle-time update, action lists, and main and pop-up menus.
#pragma once

#include "window.h"

class TActionList;
class TMenuItem;

// A command shared by menu items, buttons and tool buttons: they show its caption,
// enabled, visible and checked state, and a click on them executes it. A client whose
// property was set on the client itself to a value of its own keeps it.
class TAction : public TComponent {
public:
  // The action joins `list` (or its owner when that is an action list).
  explicit TAction(TComponent* AOwner, TActionList* list = nullptr);
  ~TAction() override;
  const char* ClassName() const override { return "TAction"; }

  TActionList* ActionList() const { return list_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& s);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  // Checking an action of a GroupIndex > 0 unchecks the others of that group in its list.
  bool Checked() const { return checked_; }
  void SetChecked(bool c);

  std::string Category;
  int GroupIndex = 0;
  // Executing toggles Checked first (or checks it, in a group).
  bool AutoCheck = false;
  int ImageIndex = -1;
  int HelpContext = 0;
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  // Runs OnUpdate; true when there is one.
  bool Update();
  // Updates, then runs OnExecute when the action is enabled; true when it ran.
  bool Execute();

  // Internal: the controls and menu items that show this action.
  void RegisterClient(TControl* c);
  void UnregisterClient(TControl* c);
  void RegisterClient(TMenuItem* m);
  void UnregisterClient(TMenuItem* m);

private:
  friend class TActionList;
  void Changed();
  TActionList* list_;
  std::string caption_;
  bool enabled_ = true, visible_ = true, checked_ = false;
  std::vector<TControl*> controls_;
  std::vector<TMenuItem*> items_;
};

class TActionList : public TComponent {
public:
  explicit TActionList(TComponent* AOwner);
  ~TActionList() override;
  const char* ClassName() const override { return "TActionList"; }
  int ActionCount() const { return static_cast<int>(actions_.size()); }
  TAction* Actions(int i) const { return actions_.at(static_cast<size_t>(i)); }
  // Asks every action to update itself (what the idle time does).
  void UpdateActions();

private:
  friend class TAction;
  std::vector<TAction*> actions_;
};

class TMenu;

// One menu entry; an item with children opens a submenu.
class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  const char* ClassName() const override { return "TMenuItem"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& s);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  // Checking a radio item unchecks the radio items of its GroupIndex under the same parent.
  bool Checked() const { return checked_; }
  void SetChecked(bool c);
  bool RadioItem = false;
  int GroupIndex = 0;
  TAction* Action() const { return action_; }
  // Links the item to the action and takes all of its properties; caption, enabled,
  // visible or checked set on the item afterwards to a value other than the action's
  // stop following the action (until set to the action's value again).
  void SetAction(TAction* a);
  // Called by the action when one of its properties changed.
  void ActionChanged();
  TNotifyEvent OnClick;

  void Add(TMenuItem* child);
  void Remove(TMenuItem* child);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<size_t>(i)); }
  TMenuItem* Parent() const { return parent_; }
  UINT Command() const { return command_; }
  // What choosing the item does: OnClick, else its action.
  void Click();
  // Shows this item's children as a pop-up menu at screen point (x, y) and runs the chosen one.
  void PopupChildren(int x, int y, HWND owner);

private:
  friend class TMenu;
  // The native menu the item sits in (its parent's submenu or the menu's own), or
  // nullptr while that one is not built. An item is in it while it is visible.
  HMENU Container() const;
  int NativePosition() const;
  bool Inserted() const { return visible_ && Container() != nullptr; }
  void FillInfo(MENUITEMINFOA& mi) const;
  // Each change touches only the item's own native entry.
  void InsertNative();
  void RemoveNative();
  void UpdateNative();
  // The native submenus went with their container.
  void ForgetNative();
  void Redraw();
  void ApplyVisible(bool v);
  // A property set on the item: its own unless it is the action's value.
  void Own(unsigned property, bool same_as_action);
  std::string caption_;
  bool enabled_ = true, visible_ = true, checked_ = false;
  TAction* action_ = nullptr;
  unsigned own_ = 0;  // the action-linked properties (al*) set on the item itself
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;  // set on the top items of a menu
  std::vector<TMenuItem*> items_;
  HMENU sub_ = nullptr;  // the children's native submenu, while built
  UINT command_;
};

// The common part of main and pop-up menus: Items holds the top-level entries. The
// native menu is built once; later changes of items are made in place.
class TMenu : public TComponent {
public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  void Add(TMenuItem* item);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<size_t>(i)); }
  HMENU Handle();

protected:
  friend class TMenuItem;
  virtual HMENU NewMenu() = 0;
  // Shows a change of the top-level entries (the main menu repaints its bar).
  virtual void Redraw() {}
  void Forget(TMenuItem* item);
  std::vector<TMenuItem*> items_;
  HMENU handle_ = nullptr;
};

class TMainMenu : public TMenu {
public:
  explicit TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
  const char* ClassName() const override { return "TMainMenu"; }

protected:
  void Redraw() override;
  HMENU NewMenu() override { return CreateMenu(); }
};

class TPopupMenu : public TMenu {
public:
  explicit TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
  const char* ClassName() const override { return "TPopupMenu"; }
  // Shows the menu at screen point (x, y) and runs the chosen item.
  void Popup(int x, int y);
  TNotifyEvent OnPopup;

protected:
  HMENU NewMenu() override { return CreatePopupMenu(); }
};

namespace ui_internal {
bool DispatchMenuCommand(UINT id);
void UpdateActions();
}
