// Select File, Add Target and IP Location Settings.
#include "frame_fixture.h"

#include <add_target.h>
#include <ip_report.h>
#include <model_table.h>
#include <search.h>
#include <select_file.h>

#include <fstream>

namespace {

// Creates or truncates the file and writes one byte so that it exists on disk; the temporary
// stream closes at the end of the statement.
void touch(const std::string& name) { std::ofstream(name) << "x"; }

// The cases show that force_file_ending replaces only the last extension of the file part. In
// "C:\\a.b\\log" the dot belongs to the directory, so ".txt" is appended. "ports.ini.bak" loses
// only ".bak". Mode 0x00 leaves the name unchanged.
TEST(SelectFile, FilterAndForcedEnding)
{
    EXPECT_EQ(select_file_filter(0x02), "Firmware File (*.rom)|*.rom|All File (*.*)|*.*");
    EXPECT_EQ(select_file_filter(0x88), "Log File (*.txt)|*.txt|All File (*.*)|*.*");
    struct Case {
        const char* in;
        uint8_t mode;
        const char* out;
    } cases[] = {
        {"C:\\fw\\update.bin", 0x02, "C:\\fw\\update.rom"},
        {"C:\\fw\\update", 0x02, "C:\\fw\\update.rom"},
        {"C:\\a.b\\log", 0x88, "C:\\a.b\\log.txt"},
        {"C:\\x\\ports.ini.bak", 0x04, "C:\\x\\ports.ini.ini"},
        {"C:\\x\\both.dat", 0x11, "C:\\x\\both.wav"},
        {"C:\\x\\any.dat", 0x00, "C:\\x\\any.dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(force_file_ending(c.in, c.mode), c.out) << c.in;
}

using Dialogs = FrameTest;

// The existence and overwrite checks must use the name after its ending is forced. So fw.bin,
// which exists, is reported as a missing fw.rom. A pick of log.bin is warned about as the existing
// log.txt.
TEST_F(Dialogs, SelectFileChecksTheNameWithItsForcedEnding)
{
    const std::string dir = dir_.path();
    touch(dir + "\\fw.bin");    // exists only with the wrong ending
    touch(dir + "\\log.txt");   // the save target exists
    struct Case {
        uint8_t mode;
        DWORD options;
        const char* picked;
        int answer;              // to the box
        const char* box_start;   // "" : no box
        bool ok;
        const char* chosen;
    } cases[] = {
        {0x02, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, "fw.bin", IDOK, "", false, ""},
        {0x88, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "log.bin", IDNO, "", false, ""},
        {0x88, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "log.bin", IDYES, "", true, "log.txt"},
        {0x88, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "new.log", IDOK, "", true, "new.txt"},
    };
    for (const Case& c : cases) {
        // Cleared per case so that the size checks below count only this case's boxes.
        boxes.clear();
        box_answer = c.answer;
        int runs = 0;
        // The hook asserts that the dialog is opened without OFN_FILEMUSTEXIST and
        // OFN_OVERWRITEPROMPT. Those requests in the case options must therefore be checked by
        // ask_file itself, against the forced name.
        SetFileDialogHook([&](TOpenDialog& d, bool saving) {
            EXPECT_EQ(saving, (c.mode & 0x80) != 0);
            EXPECT_FALSE(d.Options & (OFN_FILEMUSTEXIST | OFN_OVERWRITEPROMPT));
            // If ask_file shows the dialog again after a refused pick, this second call returns
            // false, as a cancelling user would. A refused pick therefore ends with ask_file
            // returning false instead of looping.
            if (runs++) return false;  // the second time the user gives up
            d.FileName = dir + "\\" + c.picked;
            return true;
        });
        // The confirmation form must open with OK disabled. Button1 is clicked first; OK is
        // pressed only if that enabled it, otherwise Cancel.
        SetModalHook([](TForm* f) {
            auto* s = static_cast<Taskfirmfile_form*>(f);
            EXPECT_FALSE(s->m_okbtn->Enabled());
            s->Button1->Click();
            if (s->m_okbtn->Enabled())
                s->m_okbtn->Click();
            else
                s->m_cancelbtn->Click();
        });
        std::string name;
        // Answering IDNO to the overwrite question gives false. IDYES returns the forced name
        // log.txt, and "new.log" comes back as new.txt.
        EXPECT_EQ(ask_file(nullptr, c.mode, c.options, name), c.ok) << c.picked;
        if (c.ok) {
          EXPECT_EQ(name, dir + "\\" + c.chosen);
        }
        // The checks were about the forced name: fw.bin exists, fw.rom does not.
        if (c.mode == 0x02) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find("fw.rom\nFile not found."), std::string::npos);
        }
        // Only the log.bin picks hit the existing log.txt. "new.log" becomes new.txt, which does
        // not exist, so no box is checked for it.
        if (c.mode == 0x88 && std::string(c.picked) == "log.bin") {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find("log.txt already exists."), std::string::npos);
        }
    }
}

// Each case types into a fresh form that starts at 4002. A refused OK leaves ModalResult at
// mrNone, so the hook falls back to Cancel and port stays 4002. Only plain decimal text in
// 1..65535 is taken, and leading zeros are allowed ("010" gives 10). "0", "65536", hex forms and a
// leading space are refused with exactly one box.
TEST_F(Dialogs, IpLocationSettingsRefusesBadPorts)
{
    struct Case {
        const char* text;
        bool accepted;
        uint16_t port;
    } cases[] = {{"0", false, 4002},  {"65536", false, 4002}, {"abc", false, 4002}, {"0x10", false, 4002},
                 {"$10", false, 4002}, {" 10", false, 4002},   {"1", true, 1},        {"65535", true, 65535},
                 {"010", true, 10}};
    for (const Case& c : cases) {
        boxes.clear();
        // A new form per case, so the check at the start of the hook always sees 4002.
        Tm_iploc_form form(nullptr, 4002);
        int result = -1;
        SetModalHook([&](TForm*) {
            EXPECT_EQ(form.m_iploc_port->Text(), "4002");
            form.m_iploc_port->SetText(c.text);
            form.m_okbtn->Click();
            if (form.ModalResult() == mrNone) form.m_cancelbtn->Click();
        });
        result = form.ShowModal();
        EXPECT_EQ(result, c.accepted ? mrOk : mrCancel) << c.text;
        EXPECT_EQ(form.port, c.port);
        EXPECT_EQ(boxes, c.accepted ? std::vector<std::string>{} : std::vector<std::string>{"Port number is invalid."});
    }
}

// The search's address dialog is translated from its section like every other form.
TEST_F(Dialogs, AddressDialogIsTranslated)
{
    // Keys are looked up in the section named after the form's class, using the name(type *) form.
    // m_btn_cancel is given no key, so it keeps its built-in "Cancel".
    write_text("Taddip_form", "Caption", "IP-Adresse");
    write_text("Taddip_form", "m_group(TGroupBox *)", "Adresse eingeben");
    write_text("Taddip_form", "m_btn_ok(TButton *)", "Jawohl");
    Taddip_form form(nullptr);
    EXPECT_EQ(form.Caption(), "IP-Adresse");
    EXPECT_EQ(form.m_group->Caption(), "Adresse eingeben");
    EXPECT_EQ(form.m_btn_ok->Caption(), "Jawohl");
    EXPECT_EQ(form.m_btn_cancel->Caption(), "Cancel");
}

// Add Target: fills the list, refuses, adds and remembers.
class AddTarget : public FrameTest {
protected:
    // Builds an Add Target form over the fixture's list and routes COM additions into com_added.
    // In the modal hook it runs act, presses OK and, if OK refused (ModalResult still mrNone),
    // presses Cancel. The return is therefore mrOk when the add went through and mrCancel after a
    // refusal.
    int run(int mode, uint8_t port_flag, const std::function<void(Tm_addds_form*)>& act)
    {
        Tm_addds_form form(nullptr, &list);
        form.mode = mode;
        form.port_flag = port_flag;
        // Copied at each run, so a test can replace can_add_com before calling run.
        form.can_add_com = can_add_com;
        form.add_com = [this](const DSINFO& d, uint16_t) { com_added.push_back(d); };
        SetModalHook([&](TForm*) {
            act(&form);
            form.m_ok->Click();
            if (form.ModalResult() == mrNone) form.m_cancel->Click();
        });
        return form.ShowModal();
    }
    // Returns 0 for every unit, which lets the add go on. The COM test returns 2 for one address
    // to get the limit refusal.
    std::function<int(const DSINFO&)> can_add_com = [](const DSINFO&) { return 0; };
    std::vector<DSINFO> com_added;
};

// Mode 1 with port_flag 0 fills monitor_list. With port_flag 1 it fills the port monitor lists
// instead. Each default unit gives two port rows, so two units give 4 rows.
TEST_F(AddTarget, MonitorFromListAndRefusals)
{
    add_unit("10.0.0.1", 1);
    add_unit("10.0.0.2", 2);
    // Both new: rows start checked and OK adds them.
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) { EXPECT_EQ(f->m_dslist->Items()->Count(), 2); }), mrOk);
    EXPECT_EQ(list.monitor_list.size(), 2u);
    // All monitored now: every row unchecked and OK refuses with 208.
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) {
                  for (int i = 0; i < 2; ++i) EXPECT_FALSE(f->m_dslist->Items()->Item(i)->Checked());
              }),
              mrCancel);
    EXPECT_EQ(boxes.back(), "No QL-SD-2E-xSER is Selected.");
    // Checking a monitored one: 200.
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) { f->m_dslist->Items()->Item(0)->SetChecked(true); }), mrCancel);
    EXPECT_EQ(boxes.back(), "Newly added QL-SD-2E-xSER IP Address is the same as previous selected. Abort.");
    // The refused add leaves only the two units from the first run.
    EXPECT_EQ(list.monitor_list.size(), 2u);
    // Port Monitor: one row per port of the model.
    EXPECT_EQ(run(1, 1, [](Tm_addds_form*) {}), mrOk);
    EXPECT_EQ(list.port_monitor_list.size(), 2u);
    EXPECT_EQ(list.port_monitor_rows.size(), 4u);
}

// Both units report 10.0.0.7. Showing the form warns about the duplicate first, and OK with both
// rows checked then refuses, so nothing is monitored.
TEST_F(AddTarget, SameAddressTwiceIsRefusedAndWarned)
{
    add_unit("10.0.0.7", 1);
    add_unit("10.0.0.7", 2);
    EXPECT_EQ(run(1, 0, [](Tm_addds_form*) {}), mrCancel);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Duplicate QL-SD-2E-xSER IPs detected. Please make sure the QL-SD-2E-xSER IP Address is unique.");
    EXPECT_EQ(boxes.back(), "Selected targets included the same IP Address.");
    EXPECT_TRUE(list.monitor_list.empty());
}

// Form instances share the chosen input way and model. The second run starts with manual input
// checked, the third with model index 3, and the fourth with list selection.
TEST_F(AddTarget, ManualInputAndRememberedChoice)
{
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) {
                  f->m_input->SetChecked(true);
                  EXPECT_TRUE(f->m_ip->Enabled());
                  EXPECT_FALSE(f->m_dslist->Enabled());
                  f->m_ip->SetText("192.168.1.255");
              }),
              mrCancel);
    EXPECT_EQ(boxes.back(), "Invalid IP Address.");
    // A blank model row: ids 0 and no ports.
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) {
                  EXPECT_TRUE(f->m_input->Checked());  // remembered
                  // The change handler is invoked directly, so the port caption follows the chosen
                  // model before the address is typed.
                  f->m_model->SetItemIndex(3);
                  f->m_model->OnChange(f->m_model);
                  EXPECT_EQ(f->m_port->Caption(), "0 Port(s)");
                  f->m_ip->SetText("10.0.0.5");
              }),
              mrOk);
    ASSERT_EQ(list.monitor_list.size(), 1u);
    // Index 3 is a blank model row, so the added identity has zero APID and HWID and only the
    // typed address.
    const DSINFO d = list.Record(list.monitor_list[0])->get_identity();
    EXPECT_EQ(d.APID, 0u);
    EXPECT_EQ(d.HWID, 0u);
    EXPECT_EQ(d.contact_ip, inet_addr("10.0.0.5"));
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) {
                  EXPECT_EQ(f->m_model->ItemIndex(), 3);
                  f->m_select->SetChecked(true);
                  EXPECT_FALSE(f->m_ip->Enabled());
                  EXPECT_TRUE(f->m_dslist->Enabled());
              }),
              mrCancel);
    EXPECT_EQ(run(1, 0, [](Tm_addds_form* f) { EXPECT_TRUE(f->m_select->Checked()); }), mrCancel);
}

TEST_F(AddTarget, ComMappingResultBitsAndLogExclusiveMarks)
{
    add_unit("10.0.0.1", 1);
    add_unit("10.0.0.2", 2);
    can_add_com = [](const DSINFO& d) { return d.contact_ip == inet_addr("10.0.0.2") ? 2 : 0; };
    EXPECT_EQ(run(0, 0, [](Tm_addds_form* f) { f->m_selectall->Click(); }), mrCancel);
    EXPECT_EQ(boxes.back(), "COM port number exceeds maximum limit. Abort.");
    EXPECT_TRUE(com_added.empty());
    EXPECT_EQ(run(0, 0, [](Tm_addds_form* f) { EXPECT_TRUE(f->m_dslist->Items()->Item(0)->Checked()); }), mrOk);
    EXPECT_EQ(com_added.size(), 1u);
    // Log Management: checking a second row unchecks the first; choosing a row (a
    // selection) is no mark and is not refused.
    EXPECT_EQ(run(2, 0, [](Tm_addds_form* f) {
                  TListItems* rows = f->m_dslist->Items();
                  EXPECT_FALSE(rows->Item(0)->Checked());
                  rows->Item(0)->SetChecked(true);
                  rows->Item(1)->SetChecked(true);
                  EXPECT_FALSE(rows->Item(0)->Checked());
                  EXPECT_TRUE(rows->Item(1)->Checked());
                  rows->Item(0)->SetSelected(true);
                  EXPECT_TRUE(rows->Item(0)->Selected());
                  EXPECT_FALSE(rows->Item(0)->Checked());
                  EXPECT_TRUE(rows->Item(1)->Checked());
                  // Unchecking the marked row leaves none.
                  rows->Item(1)->SetChecked(false);
                  EXPECT_FALSE(rows->Item(1)->Checked());
                  rows->Item(1)->SetChecked(true);
              }),
              mrOk);
    ASSERT_EQ(list.log_device_list.size(), 1u);
    EXPECT_EQ(list.Record(list.log_device_list.front())->ip(), inet_addr("10.0.0.2"));
}

}  // namespace
