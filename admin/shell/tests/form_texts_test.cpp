/*
 * Tests how captions of forms, actions, menu items and list columns are read from the text store,
 * and how built-in texts are dumped to it. Each test starts from a fresh store, writes the text
 * table it needs, loads it, and collects message boxes instead of showing them. translation_key
 * gives each control a key from its name and the first matching kind. localize_form looks those
 * keys up in the section named after the form. Forms are built in code, so texts_of can compare
 * the same set of controls before and after translating, dumping and reloading.
 */
#include "builtin_texts.h"
#include "form_texts.h"
#include "switches.h"
#include "text_store_fixture.h"
#include "text_store.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The control is owned by form, so it is listed in the form's Components and freed with it; parent
// only places it on screen.
template <class T>
T* make(TForm* form, TWinControl* parent, const std::string& name, const std::string& caption)
{
    T* c = new T(form);
    c->Name = name;
    c->SetParent(parent);
    c->SetCaption(caption);
    return c;
}

// A dialog with every translated kind and some that are not translated.
TForm* make_add_target_form(TComponent* owner = nullptr, const std::string& name = "m_addds_form")
{
    // Holds 14 components: translated kinds, kinds without keys, an empty caption, and a timer.
    TForm* form = new TForm(owner);
    form->Name = name;
    form->SetCaption("Add Target");
    make<TLabel>(form, form, "m_ip_label", "IP Address:");
    TBitBtn* ok = make<TBitBtn>(form, form, "m_ok", "");
    ok->SetKind(bkOK);
    make<TButton>(form, form, "m_cancel", "Cancel");
    make<TRadioButton>(form, form, "m_by_ip", "By IP");
    make<TCheckBox>(form, form, "m_keep", "Keep open");
    make<TGroupBox>(form, form, "m_group", "Target");
    TPageControl* pages = make<TPageControl>(form, form, "m_pages", "");
    // A tab sheet is attached through SetPageControl rather than SetParent, so it is made by hand.
    TTabSheet* sheet = new TTabSheet(form);
    sheet->Name = "m_sheet";
    sheet->SetPageControl(pages);
    sheet->SetCaption("General");
    TToolBar* bar = make<TToolBar>(form, form, "m_bar", "");
    make<TToolButton>(form, bar, "m_tool", "Search");
    make<TEdit>(form, form, "m_ip_edit", "192.168.1.1");
    make<TPanel>(form, form, "m_panel", "Panel text");
    make<TLabel>(form, form, "m_empty_label", "");
    auto* timer = new TTimer(form);
    timer->Name = "m_timer";
    timer->SetEnabled(false);
    return form;
}

// Every control's text by name, and the form caption under "".
std::map<std::string, std::string> texts_of(const TForm* form)
{
    // The form caption goes under "", so one map compares the form and all its controls.
    // Components that are not controls are left out.
    std::map<std::string, std::string> texts{{"", form->Caption()}};
    for (int i = 0; i < form->ComponentCount(); ++i) {
        if (auto* c = dynamic_cast<const TControl*>(form->Components(i))) texts[c->Name] = c->Caption();
    }
    return texts;
}

class FormTextsTest : public FreshTextStoreTest {
protected:
    void SetUp() override
    {
        FreshTextStoreTest::SetUp();
        // Every box is answered IDOK and recorded for the checks.
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes_.push_back(r);
            return IDOK;
        });
    }

    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        FreshTextStoreTest::TearDown();
    }

    // An assertion here only ends this helper, not the calling test.
    static void load_table(const std::string& text)
    {
        write_text_table(text);
        ASSERT_TRUE(load_text_store());
    }

    std::vector<TMessageBoxRequest> boxes_;
};

// A bitmap button matches the button kind first, so its key says TButton. Page control, tool bar,
// edit, panel and timer match no kind and get "", which means they are never translated. An empty
// caption still gets a key.
TEST_F(FormTextsTest, TranslationKeysFollowTheFirstMatchingKind)
{
    std::unique_ptr<TForm> form(make_add_target_form());
    const std::map<std::string, std::string> expected = {
        {"m_ip_label", "m_ip_label(TLabel *)"},
        {"m_ok", "m_ok(TButton *)"},  // a bitmap button is a button
        {"m_cancel", "m_cancel(TButton *)"},
        {"m_by_ip", "m_by_ip(TRadioButton *)"},
        {"m_keep", "m_keep(TCheckBox *)"},
        {"m_group", "m_group(TGroupBox *)"},
        {"m_sheet", "m_sheet(TTabSheet *)"},
        {"m_tool", "m_tool(TToolButton *)"},
        {"m_empty_label", "m_empty_label(TLabel *)"},
        {"m_pages", ""},
        {"m_bar", ""},
        {"m_ip_edit", ""},
        {"m_panel", ""},
        {"m_timer", ""},
    };
    ASSERT_EQ(form->ComponentCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < form->ComponentCount(); ++i) {
        const TComponent* c = form->Components(i);
        EXPECT_EQ(translation_key(c), expected.at(c->Name)) << c->Name;
    }
}

// Section and key names match regardless of case ("[M_ADDDS_FORM]", "M_IP_LABEL"). Values keep
// their spaces. Keys under a kind the control does not resolve to, such as m_cancel(TBitBtn *),
// are never read, so m_cancel keeps "Cancel". The edit and panel entries are ignored.
TEST_F(FormTextsTest, FormIsTranslatedFromItsSection)
{
    load_table("[M_ADDDS_FORM]\r\n"
               "Caption=Ziel hinzufuegen\r\n"
               "m_ok(TButton *)=Jawohl\r\n"
               "m_cancel(TBitBtn *)=never looked up\r\n"
               "m_ok(TBitBtn *)=never looked up\r\n"
               "M_IP_LABEL(TLabel *)= IP-Adresse: \r\n"
               "m_sheet(TTabSheet *)=Allgemein\r\n"
               "m_tool(TToolButton *)=Suchen\r\n"
               "m_ip_edit(TEdit *)=10.0.0.1\r\n"
               "m_panel(TPanel *)=never\r\n"
               "[other_form]\r\nCaption=Other\r\n");
    std::unique_ptr<TForm> form(make_add_target_form());
    std::map<std::string, std::string> want = texts_of(form.get());
    want[""] = "Ziel hinzufuegen";
    want["m_ok"] = "Jawohl";
    want["m_ip_label"] = " IP-Adresse: ";
    want["m_sheet"] = "Allgemein";
    want["m_tool"] = "Suchen";
    localize_form(form.get());
    EXPECT_EQ(texts_of(form.get()), want);

    // A form without a section keeps every built-in text.
    std::unique_ptr<TForm> other(make_add_target_form(nullptr, "m_locate_form"));
    const auto before = texts_of(other.get());
    localize_form(other.get());
    EXPECT_EQ(texts_of(other.get()), before);
}

// Actions are read from [Action] by name, and top-level menu items from [Menu]. m_go has an
// action, so its [Menu] entry is ignored and it shows the action's caption. Names without a key
// keep their built-in text.
TEST_F(FormTextsTest, ActionsAndTopLevelMenuItemsWithoutActionAreTranslated)
{
    load_table("[Action]\r\nm_cfg_action=Konfigurieren\r\n[Menu]\r\nm_file=&Datei\r\nm_go=never\r\n");
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* actions = new TActionList(form.get());
    auto* cfg = new TAction(form.get(), actions);
    cfg->Name = "m_cfg_action";
    cfg->SetCaption("Configure");
    auto* search = new TAction(form.get(), actions);
    search->Name = "m_search_action";
    search->SetCaption("Search");
    auto* menu = new TMainMenu(form.get());
    auto* file = new TMenuItem(form.get());
    file->Name = "m_file";
    file->SetCaption("&File");
    menu->Add(file);
    auto* go = new TMenuItem(form.get());
    go->Name = "m_go";
    go->SetAction(search);
    menu->Add(go);
    auto* help = new TMenuItem(form.get());
    help->Name = "m_help";
    help->SetCaption("&Help");
    menu->Add(help);

    localize_actions(actions);
    localize_menus(menu);
    EXPECT_EQ(cfg->Caption(), "Konfigurieren");
    EXPECT_EQ(search->Caption(), "Search");
    EXPECT_EQ(file->Caption(), "&Datei");
    EXPECT_EQ(go->Caption(), "Search");  // an item with an action shows the action's caption
    EXPECT_EQ(help->Caption(), "&Help");
}

TEST_F(FormTextsTest, ListColumnsTakeTextAndWidthFromTheStoreAndStartUnsorted)
{
    // Only id 33 is in the table. Id 10's width "wide" is not a number, so it keeps its built-in
    // 70. Id 44 gets built-in "User Name" at 100.
    load_table("[Column String]\r\n33=Beschreibung\r\n[Column Width]\r\n33=200\r\n10=wide\r\n");
    std::unique_ptr<TForm> form(new TForm(nullptr));
    TListView* view = make<TListView>(form.get(), form.get(), "m_msg_view", "");
    const int ids[] = {10, 33, 44};
    setup_list_columns(ids, 3, view);

    struct Want {
        const char* caption;
        int width;
    } want[] = {{"No", 70}, {"Beschreibung", 200}, {"User Name", 100}};
    ASSERT_EQ(view->Columns()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TListColumn* c = view->Columns()->Items(i);
        EXPECT_EQ(c->Caption(), want[i].caption) << i;
        EXPECT_EQ(c->Width(), want[i].width) << i;
        EXPECT_EQ(c->Tag, 2) << i;
    }
}

// With no table file the load returns false after one error box with OK only. This is what stops
// the start.
TEST_F(FormTextsTest, MissingTextTableStopsTheStartWithAnErrorBox)
{
    EXPECT_FALSE(load_text_store());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, "Fail to Load File:.\\Wistal.dll");
    EXPECT_EQ(boxes_[0].Icon(), static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes_[0].Buttons(), static_cast<UINT>(MB_OK));

    // A present file, even an empty one, lets the start go on without a box.
    free_text_store();
    // The store is freed first, so this load starts from nothing. The box count staying at 1 shows
    // an empty file is taken without complaint.
    write_file_bytes(".\\Wistal.dll", std::string());  // present but empty: start goes on
    EXPECT_TRUE(load_text_store());
    EXPECT_EQ(boxes_.size(), 1u);
}

// With dump_texts_mode 1 and no file, loading succeeds and the store is filled from the built-in
// texts.
TEST_F(FormTextsTest, DumpThenLoadGivesTheSameTextsAndOneChangedKeyChangesOneText)
{
    // "/o" without a file: the built-in texts of every form, section and action.
    dump_texts_mode = 1;
    ASSERT_TRUE(load_text_store());
    std::unique_ptr<TForm> main_form(new TForm(nullptr));
    main_form->Name = "main_form";
    auto* actions = new TActionList(main_form.get());
    auto* cfg = new TAction(main_form.get(), actions);
    cfg->Name = "m_cfg_action";
    cfg->SetCaption("Configure");
    auto* menu = new TMainMenu(main_form.get());
    auto* file = new TMenuItem(main_form.get());
    file->Name = "m_file";
    file->SetCaption("&File");
    menu->Add(file);

    TForm* kept = nullptr;
    int created = 0;
    // dump_ui_texts must call each factory exactly once. A form flagged true is left alive for the
    // caller, who must delete it. A name ending in "_1" is written under the section without that
    // suffix.
    std::vector<DumpedForm> forms = {
        {[&] { ++created; return make_add_target_form(); }, false},
        // A second instance gets the suffix "_1"; its section is the form's own.
        {[&] { ++created; return make_add_target_form(nullptr, "m_locate_form_1"); }, false},
        {[&] { ++created; return kept = make_add_target_form(nullptr, "m_alert_form"); }, true},
    };
    dump_ui_texts(forms, actions, menu);
    EXPECT_EQ(created, 3);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Name, "m_alert_form");  // still alive
    delete kept;
    save_text_store();
    free_text_store();

    std::unique_ptr<TMemIniFile> table = read_text_table();
    TMemIniFile& file_text = *table;
    // Forms come first in dump order, then the fixed id sections, then Action and Menu.
    EXPECT_EQ(section_names(file_text),
              (std::vector<std::string>{"m_addds_form", "m_locate_form", "m_alert_form", "Program",
                                        "Column String", "Column Width", "Dialog Message",
                                        "Error Message", "Tag String", "Misc Message", "LogMessage",
                                        "Action", "Menu"}));
    // Only kinds with a key are written, with Caption first and then component order. Untranslated
    // controls and the timer add nothing.
    EXPECT_EQ(key_names(file_text, "m_addds_form"),
              (std::vector<std::string>{"Caption", "m_ip_label(TLabel *)", "m_ok(TButton *)",
                                        "m_cancel(TButton *)", "m_by_ip(TRadioButton *)",
                                        "m_keep(TCheckBox *)", "m_group(TGroupBox *)",
                                        "m_sheet(TTabSheet *)", "m_tool(TToolButton *)"}));
    EXPECT_EQ(file_text.ReadString("m_addds_form", "m_ok(TButton *)", "?"), "OK");
    EXPECT_EQ(file_text.ReadString("Action", "m_cfg_action", "?"), "Configure");
    EXPECT_EQ(file_text.ReadString("Menu", "m_file", "?"), "&File");

    // Loaded back, every form shows its built-in texts and every id text is unchanged.
    dump_texts_mode = 0;
    ASSERT_TRUE(load_text_store());
    std::unique_ptr<TForm> fresh(make_add_target_form());
    const auto built_in = texts_of(fresh.get());
    localize_form(fresh.get());
    EXPECT_EQ(texts_of(fresh.get()), built_in);
    // Every id from 0 to 1100 must read back as its built-in text, or as "" where there is none.
    for (int id = 0; id <= 1100; ++id) {
        const char* text = builtin_text(id);
        ASSERT_EQ(get_error_text(id), text ? text : "") << id;
        ASSERT_EQ(get_tag_text(id), text ? text : "") << id;
    }
    free_text_store();

    // One changed key changes that text only.
    table->WriteString("m_addds_form", "m_keep(TCheckBox *)", "Offen lassen");
    write_text_table(table->Text());
    ASSERT_TRUE(load_text_store());
    std::unique_ptr<TForm> again(make_add_target_form());
    localize_form(again.get());
    auto want = built_in;
    want["m_keep"] = "Offen lassen";
    EXPECT_EQ(texts_of(again.get()), want);
}

}  // namespace
