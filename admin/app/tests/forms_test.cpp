// Every form of the program opens, is found among the open forms by its name, and is on
// screen: each one made afresh from the program's list of forms, and each one that the
// main window opens through its own command (against a fake unit of the test LAN).
#include <program_forms.h>

#include <ds_list.h>
#include <ds_message.h>
#include <engine.h>
#include <fakeunit_client.h>
#include <main_form.h>
#include <mon_box.h>
#include <mon_message.h>
#include <mon_polling.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class Forms : public ::testing::Test {
protected:
    void SetUp() override
    {
        missing_texts_allowed = 1;
        ASSERT_TRUE(load_text_store());
        // The window's settings go to a key of their own.
        write_text("Program", "401", "SoftWare\\IVRA\\Ombri2G forms test");
        SetMessageBoxHook([](const TMessageBoxRequest&) { return IDOK; });
        units.reset();
        connect_engine_messages(&log);
        connect_monitor_events(&monitor_log);
        main_form = new Tmain_form(Application, &list, &log);
        new TMonitorPolling(main_form, &monitor_log);
        alert = new Tm_mon_box(Application);
        monitor_log.SetAlertBox(alert);
        about = new TAboutBox(Application);
        main_form->Show();
        Application->ProcessMessages();
        SetModalHook([this](TForm* f) {
            seen[f->Name] = Screen()->FindForm(f->Name) == f && f->Visible() && IsWindowVisible(f->Handle());
            end(f);
        });
    }
    void TearDown() override
    {
        SetModalHook(nullptr);
        SetMessageBoxHook(nullptr);
        engine_reports().message = nullptr;
        list.StopSearch();
        list.Shutdown();
        list.DetachAll();
        delete about;
        delete main_form;
        disconnect_monitor_events();
        delete alert;
        main_form = nullptr;
        free_text_store();
    }
    // Ends a modal form the way a user would: the search by Stop once the fake unit has
    // answered, a batch by itself, the rest by Cancel.
    void end(TForm* f)
    {
        if (SameText(f->Name, "Tenum_form")) {
            const DWORD start = GetTickCount();
            while (units_enabled && list.SearchResultCount() == 0 && GetTickCount() - start < 10000) {
                Application->ProcessMessages();
                Sleep(10);
            }
            list.StopSearch();
        }
        else if (!SameText(f->Name, "m_load_stat"))
            f->SetModalResult(mrCancel);
    }
    // A search the form started ends before the next form.
    void wait_search_end()
    {
        list.StopSearch();
        for (int i = 0; i < 1000 && !list.SearchFinished(); ++i) Sleep(10);
    }

    TDsList list;
    TDsMessage log{"."};
    TMonMessage monitor_log;
    TAboutBox* about = nullptr;
    Tm_mon_box* alert = nullptr;
    fakeunit::Client units;
    bool units_enabled = false;
    std::map<std::string, bool> seen;  // form name: found by name and visible
};

const std::set<std::string> program_form_names = {
    "m_addds_form",  "Tenum_form",       "Taddip_form",     "m_status_form", "m_mon_form",   "m_load_stat",
    "m_cfg_form",    "m_pass_form",      "m_port_form",     "m_opmode_form", "m_portalert_form",
    "askfirmfile_form", "m_iploc_form",  "m_ipfilterform",  "m_comport_form",  "locate_form",
    "m_mon_box",     "AboutBox",         "main_form",       "m_mailpass_form"};

TEST_F(Forms, EveryFormOfTheProgramOpensByName)
{
    std::set<std::string> names;
    for (const DumpedForm& d : program_forms(&list)) {
        TForm* f = d.create();
        ASSERT_NE(f, nullptr);
        names.insert(f->Name);
        SCOPED_TRACE(f->Name);
        if (f->Visible()) {
            seen[f->Name] = Screen()->FindForm(f->Name) == f && IsWindowVisible(f->Handle());
        } else {
            f->ShowModal();
            wait_search_end();
        }
        EXPECT_TRUE(seen[f->Name]);
        if (d.stays) continue;
        const std::string name = f->Name;
        delete f;
        EXPECT_EQ(Screen()->FindForm(name), nullptr);
    }
    EXPECT_EQ(names, program_form_names);
}

// A dialog's list is as wide as its columns: with more rows than it can show, its vertical
// scroll bar takes room, and still no column hides behind a horizontal one.
TEST_F(Forms, EveryDialogsListShowsAllItsColumnsBesideAVerticalScrollBar)
{
    std::set<std::string> with_lists;
    for (const DumpedForm& d : program_forms(&list)) {
        if (d.stays) continue;  // the main window's views scroll sideways by design
        TForm* f = d.create();
        SCOPED_TRACE(f->Name);
        SetModalHook([&](TForm* shown) {
            for (int i = 0; i < shown->ComponentCount(); ++i) {
                auto* v = dynamic_cast<TListView*>(shown->Components(i));
                if (!v) continue;
                SCOPED_TRACE(v->Name);
                with_lists.insert(shown->Name);
                for (int row = 0; row < 60; ++row) v->Items()->Add()->SetCaption(std::to_string(row + 1));
                int columns = 0;
                for (int c = 0; c < v->Columns()->Count(); ++c) columns += v->Columns()->Items(c)->Width();
                RECT client{};
                GetClientRect(v->Handle(), &client);
                const LONG_PTR style = GetWindowLongPtrA(v->Handle(), GWL_STYLE);
                EXPECT_TRUE(style & WS_VSCROLL);
                EXPECT_LE(columns, client.right);
                EXPECT_FALSE(style & WS_HSCROLL);
            }
            end(shown);
        });
        f->ShowModal();
        wait_search_end();
        delete f;
    }
    EXPECT_EQ(with_lists, (std::set<std::string>{"m_addds_form", "Tenum_form", "m_status_form", "m_cfg_form",
                                                  "m_opmode_form", "m_comport_form"}));
}

TEST_F(Forms, TheMainWindowOpensEachDialogThroughItsCommands)
{
    units.enable(1, "gen=1 apid=0x80005201 hwid=0x527A");
    units_enabled = true;
    EXPECT_TRUE(Screen()->FindForm("main_form")->Visible());
    const std::vector<std::pair<const char*, std::vector<const char*>>> commands = {
        {"m_addsvr_action", {"Tenum_form", "m_load_stat"}},  // the search, then reading the units found
        {"m_cfg_action", {"m_load_stat", "m_cfg_form"}},     // reading the unit found, then its settings
        {"m_addip_action", {"Taddip_form"}},
        {"m_mon_add", {"m_addds_form"}},
        {"m_monp_add", {"m_addds_form"}},
        {"m_mon_set", {"m_mon_form"}},
        {"m_monp_set", {"m_mon_form"}},
        {"m_iploc_set", {"m_iploc_form"}},
        {"m_msg_save", {"askfirmfile_form"}},
        {"m_about", {"AboutBox"}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.first);
        seen.clear();
        TAction* a = FindOwned<TAction>(main_form, c.first);
        ASSERT_NE(a, nullptr);
        log.FlushMessages();
        if (a == main_form->m_cfg_action) main_form->m_mag_view->SelectAll();
        EXPECT_TRUE(a->Execute());
        for (const char* name : c.second) EXPECT_TRUE(seen[name]) << name;
        EXPECT_EQ(seen.size(), c.second.size());
    }
}

}  // namespace
