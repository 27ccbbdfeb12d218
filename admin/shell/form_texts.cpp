/*
 * Translates forms, actions and menus from the text store and writes the same texts back out for
 * the dump. translation_key is shared by both directions, so a control is read under the same key
 * it was dumped with. The kind table decides which controls take part.
 */
#include "form_texts.h"

#include "text_store.h"

#include "actions.h"
#include "bars.h"
#include "lists.h"
#include "pages.h"
#include "widgets.h"

namespace {

// Used to build each table entry's test, so a subclass matches its base's entry.
template <class T>
bool is_a(const TComponent* c)
{
    return dynamic_cast<const T*>(c) != nullptr;
}

struct TranslatedKind {
    const char* type_name;
    bool (*matches)(const TComponent*);
};

// The order matters: translation_key takes the first entry that matches. A control that is more
// than one of these kinds gets the key of the earliest one.
const TranslatedKind translated_kinds[] = {
    {"TLabel *", is_a<TLabel>},
    {"TButton *", is_a<TButton>},
    {"TRadioButton *", is_a<TRadioButton>},
    {"TCheckBox *", is_a<TCheckBox>},
    {"TGroupBox *", is_a<TGroupBox>},
    {"TTabSheet *", is_a<TTabSheet>},
    {"TToolButton *", is_a<TToolButton>},
};

// Section name of a form in the dump: a second instance's "_1" is not part of it.
std::string dump_section_name(const std::string& name)
{
    // For example, "m_iploc_form_1" becomes "m_iploc_form", so both instances share one section.
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "_1") == 0)
        return name.substr(0, name.size() - 2);
    return name;
}

}  // namespace

std::string translation_key(const TComponent* component)
{
    for (const TranslatedKind& kind : translated_kinds) {
        // For example, a button named m_ok gives "m_ok(TButton *)".
        if (kind.matches(component)) return component->Name + "(" + kind.type_name + ")";
    }
    return std::string();
}

void localize_form(TForm* form)
{
    const std::string& section = form->Name;
    if (!text_section_exists(section)) return;
    // The current caption is the default, so a missing key leaves the text as built.
    form->SetCaption(read_text(section, "Caption", form->Caption()));
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        const std::string key = translation_key(c);
        if (key.empty()) continue;
        // The cast rests on every kind in the table being a control.
        TControl* control = static_cast<TControl*>(c);
        control->SetCaption(read_text(section, key, control->Caption()));
    }
}

void localize_actions(TActionList* actions)
{
    for (int i = 0; i < actions->ActionCount(); ++i) {
        TAction* a = actions->Actions(i);
        a->SetCaption(get_action_text(a->Name, a->Caption()));
    }
}

void localize_menus(TMainMenu* menu)
{
    for (int i = 0; i < menu->Count(); ++i) {
        TMenuItem* item = menu->Items(i);
        // Items with an action are skipped, as they are in the dump.
        if (item->Action()) continue;
        item->SetCaption(get_menu_text(item->Name, item->Caption()));
    }
}

void dump_form_texts(const TForm* form)
{
    const std::string section = dump_section_name(form->Name);
    write_text(section, "Caption", form->Caption());
    for (int i = 0; i < form->ComponentCount(); ++i) {
        const TComponent* c = form->Components(i);
        const std::string key = translation_key(c);
        if (key.empty()) continue;
        const std::string& text = static_cast<const TControl*>(c)->Caption();
        // Empty captions are not written, so no key in the dump holds an empty value.
        if (!text.empty()) write_text(section, key, text);
    }
}

void dump_ui_texts(const std::vector<DumpedForm>& forms, TActionList* actions, TMainMenu* menu)
{
    // All forms are created before any is deleted. created is indexed in step with forms.
    std::vector<TForm*> created;
    for (const DumpedForm& f : forms) {
        TForm* form = f.create();
        created.push_back(form);
        dump_form_texts(form);
    }
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (!forms[i].stays) delete created[i];
    }

    dump_id_texts();

    if (actions) {
        for (int i = 0; i < actions->ActionCount(); ++i) {
            const TAction* a = actions->Actions(i);
            dump_action_text(a->Name, a->Caption());
        }
    }
    if (menu) {
        for (int i = 0; i < menu->Count(); ++i) {
            const TMenuItem* item = menu->Items(i);
            if (!item->Action()) dump_menu_text(item->Name, item->Caption());
        }
    }
}

void setup_list_columns(const int* ids, int count, TListView* view)
{
    for (int i = 0; i < count; ++i) {
        TListColumn* column = view->Columns()->Add();
        column->SetCaption(get_column_text(ids[i]));
        column->SetWidth(get_column_width(ids[i]));
        // Every column gets the same Tag, whatever its id.
        column->Tag = 2;
    }
}
