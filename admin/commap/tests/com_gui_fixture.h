#pragma once
// The main window with its COM Mapping function, over the registry guard and the bridge to
// the joiner driver's test build. Message boxes are answered from `next_answers` (then OK,
// or Yes for a question) and their texts collected in `boxes`.

#include "frame_fixture.h"
#include "registry_fixture.h"

#include <bridge.h>
#include <com_apply.h>
#include <com_function.h>
#include <com_messages.h>
#include <com_view_texts.h>
#include <comport_form.h>
#include <tavrex/com_mapping.h>

#include <deque>

namespace commap_test {

class ComGuiTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        guard_ = std::make_unique<RegistryGuard>();
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            if (!next_answers.empty()) {
                const int a = next_answers.front();
                next_answers.pop_front();
                return a;
            }
            return r.Buttons() == MB_YESNO || r.Buttons() == MB_YESCANCEL ? IDYES : IDOK;
        });
        if (use_bridge_) {
            ASSERT_TRUE(commap_bridge::start());
        }
        form = new Tmain_form(nullptr, &list, &log);
        com = new Tcom_mapping(form, &list);
        form->Show();
        Application->ProcessMessages();
        form->switch_function(FUNC_COM);
    }
    void TearDown() override
    {
        delete com;
        com = nullptr;
        com_log = nullptr;
        if (use_bridge_) {
            EXPECT_EQ(commap_bridge::stop(), std::vector<std::string>());
        }
        guard_.reset();
        FrameTest::TearDown();
    }

    // A two-port unit added to the edited list with the given COM indexes.
    void add_unit(const char* ip, std::initializer_list<uint16_t> coms)
    {
        DSINFO d{};
        d.APID = htonl(0x80005201);
        d.HWID = htons(0x529A);
        d.contact_ip = inet_addr(ip);
        ASSERT_EQ(list.AddComServer(d, 3), 0);
        _SVRCOMINFO& u = *list.com_edited.back();
        int p = 0;
        for (uint16_t c : coms) u.ports[p++].com_index = c;
        list.ClearAssignedComMarks();
        list.MarkAssignedComNumbers();
        com->refresh_com_view();
    }
    // Puts ports (unit, port) into one group on the COM index.
    void group(std::initializer_list<std::pair<int, int>> ports, uint16_t com_index)
    {
        for (const auto& p : ports) {
            ComPortRecord& r = list.com_edited[size_t(p.first)]->ports[p.second];
            r.com_index = com_index;
            r.JoinerMode = 1;
        }
        com->refresh_com_view();
    }
    // Selects the view's lines of these COM rows, and only them.
    void select_rows(std::initializer_list<int> rows)
    {
        TListItems* items = form->m_com_view->Items();
        for (int i = 0; i < items->Count(); ++i) items->Item(i)->SetSelected(false);
        for (int r : rows)
            for (int i = 0; i < items->Count(); ++i)
                if (reinterpret_cast<intptr_t>(items->Item(i)->Data) == r) items->Item(i)->SetSelected(true);
    }
    // "Apply Change" with its question answered Yes.
    void apply() { com->m_com_applyExecute(); }

    // The operation message log's entry types since the last clear.
    std::vector<int> log_types()
    {
        log.FlushMessages();
        std::vector<int> out;
        TListItems* rows = form->m_msg_view->Items();
        for (int i = logged_; i < rows->Count(); ++i) {
            const std::string text = rows->Item(i)->SubItems()->Strings(1);
            for (int type : {1009, 1010, 1019, 1020})
                if (text.rfind(get_logmsg_text(type), 0) == 0) out.push_back(type);
        }
        return out;
    }
    void clear_log()
    {
        log.FlushMessages();
        logged_ = form->m_msg_view->Items()->Count();
    }
    std::string cell(int row, int column)
    {
        TListItem* item = form->m_com_view->Items()->Item(row);
        return column == 0 ? item->Caption() : item->SubItems()->Strings(column - 1);
    }
    bool comdb_bit_set(uint16_t index)
    {
        std::vector<uint8_t> bits;
        return read_value(comdb_key, comdb_value, &bits) && comdb_bit(bits, index);
    }

    Tcom_mapping* com = nullptr;
    std::deque<int> next_answers;
    bool use_bridge_ = true;

private:
    std::unique_ptr<RegistryGuard> guard_;
    int logged_ = 0;
};

}  // namespace commap_test
