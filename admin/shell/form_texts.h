#pragma once
// Form translation and the "/o" dump of every user-interface text.
//
// A form is translated from the text store section named after it: "Caption" for the form,
// and for each owned control of a translated kind the key name(type name), for example
// m_ok(TButton *). The kinds are tested in this order and a control counts as the first
// kind it is an instance of: label, button (a bitmap button is a button), radio button,
// check box, group box, tab sheet, tool button.

#include <functional>
#include <string>
#include <vector>

class TActionList;
class TComponent;
class TForm;
class TListView;
class TMainMenu;

// The translation key of a component ("m_ok(TButton *)"), empty when its kind is not
// translated.
std::string translation_key(const TComponent* component);

// Translates the form and the controls it owns; a form without a section is left alone.
void localize_form(TForm* form);
// Action captions from "Action", by action name.
void localize_actions(TActionList* actions);
// Captions of the top-level menu items without an action from "Menu", by item name.
void localize_menus(TMainMenu* menu);

// Writes a form's section: its name ("_1" at the end cut off), "Caption", and every
// translated control whose text is not empty.
void dump_form_texts(const TForm* form);

// One form of the "/o" dump: how to create it afresh, and whether it stays with the
// application afterwards (otherwise the dump deletes it again).
struct DumpedForm {
    std::function<TForm*()> create;
    bool stays;
};

// The "/o" dump: the forms in order, then every id section, then the actions and the
// top-level menu items without action of the running main window. save_text_store follows.
// The program passes its forms in this order: Add Target, Searching, Add by IP, Locate,
// Status, Monitor Settings, the processing dialog, Configuration, Password, Serial
// Settings, Operating Mode, COM Port Settings, Port Alert, Select File, IP Location
// Settings, Accessible IP Settings (all freed again), then the Alert box, the About box,
// the main window and the mail-server login dialog (these stay).
void dump_ui_texts(const std::vector<DumpedForm>& forms, TActionList* actions, TMainMenu* menu);

// Appends one column per column string id, caption and width from the text store, each
// with Tag 2 (unsorted).
void setup_list_columns(const int* ids, int count, TListView* view);
