// Add Target against the fake units of the test LAN.
#include "frame_fixture.h"

#include <add_target.h>
#include <engine.h>

#include <fakeunit_client.h>

#include <winsock2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class AddTargetLan : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        units.reset();
        dsc_SetSearchOpt(300, 2);
        engine_reports().message = [this](int id, _DSONEINFO*, uint32_t, int32_t) { messages.push_back(id); };
    }
    void TearDown() override
    {
        engine_reports() = EngineReports{};
        dsc_SetSearchOpt(1000, 5);
        FrameTest::TearDown();
    }
    fakeunit::Client units;
    std::vector<int> messages;
};

// Rescan runs the search dialog and nothing else: no reading batch, no merge into the
// Configuration list (whose "Fixed" mark stays), no message 1003, and the duplicate
// warning once, from the refilled list.
TEST_F(AddTargetLan, RescanRunsOnlyTheSearch)
{
    DSINFO typed{};
    typed.APID = htonl(0x80005201);
    typed.HWID = htons(0x527A);
    typed.contact_ip = typed.reported_ip = fakeunit::unit_ip(1);
    typed.flags = DSINFO_DIRECTED;
    int fixed = -1;
    list.AddOrUpdateDevice(typed, fixed);
    list.Record(fixed)->set(DSF_ADDED_BY_IP);
    list.device_list.push_back(fixed);
    units.enable(1, "gen=1 apid=0x80005201 hwid=0x527A");
    units.enable(2, "gen=1 apid=0x80005201 hwid=0x529A form=long contact=" + fakeunit::unit_ip_text(1));

    std::vector<std::string> shown;
    int listed = 0;
    Tm_addds_form dialog(nullptr, &list);
    dialog.mode = 1;
    SetModalHook([&](TForm* form) {
        shown.push_back(form->ClassName());
        if (form != &dialog) return;
        dialog.m_rescan->Click();
        listed = dialog.m_dslist->Items()->Count();
        dialog.m_cancel->Click();
    });
    EXPECT_EQ(dialog.ShowModal(), mrCancel);
    EXPECT_EQ(shown, (std::vector<std::string>{"Tm_addds_form", "Tenum_form"}));
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(list.device_list, (std::vector<int32_t>{fixed}));
    EXPECT_TRUE(list.Record(fixed)->has(DSF_ADDED_BY_IP));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), 1003), 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), get_error_text(231)), 1);
}

}  // namespace
