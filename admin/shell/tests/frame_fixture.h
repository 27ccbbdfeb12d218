#pragma once
// A main window over a device list and a message log of its own, in an empty current
// directory, with message boxes answered by the test.

#include "text_store_fixture.h"

#include <ds_list.h>
#include <ds_message.h>
#include <main_form.h>
#include <settings.h>
#include <switches.h>
#include <text_store.h>

#include <ui.h>

#include <gtest/gtest.h>

#include <shlwapi.h>
#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

class FrameTest : public FreshTextStoreTest {
protected:
    void SetUp() override
    {
        FreshTextStoreTest::SetUp();
        missing_texts_allowed = 1;
        diagnostic_mode = 0;
        ASSERT_TRUE(load_text_store());
        // A settings key of this process's own: the program's start-up test uses the real
        // one, and the test programs running beside this one share the wineserver's
        // registry, where a window's show would load the monitored units another saved.
        settings_key_ = "SoftWare\\IVRA\\Ombri2G frame test " + std::to_string(GetCurrentProcessId());
        write_text("Program", "401", settings_key_);
        SHDeleteKeyA(HKEY_CURRENT_USER, settings_key_.c_str());
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return box_answer;
        });
    }
    void TearDown() override
    {
        delete form;
        form = nullptr;
        list.Shutdown();
        list.DetachAll();
        SHDeleteKeyA(HKEY_CURRENT_USER, settings_key_.c_str());
        SetMessageBoxHook(nullptr);
        SetModalHook(nullptr);
        SetFileDialogHook(nullptr);
        diagnostic_mode = 0;
        FreshTextStoreTest::TearDown();
    }
    // Makes and shows the window (its show handler runs).
    void open()
    {
        form = new Tmain_form(nullptr, &list, &log);
        form->Show();
        Application->ProcessMessages();
    }
    void close()
    {
        form->FormClose();
    }
    // A unit in the Configuration list.
    int add_unit(const char* ip, uint8_t last_mac_byte, uint32_t apid = 0x80005201, uint16_t hwid = 0x529A)
    {
        DSINFO d{};
        d.APID = htonl(apid);
        d.HWID = htons(hwid);
        d.contact_ip = d.reported_ip = inet_addr(ip);
        const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x00, 0x00, last_mac_byte};
        std::memcpy(d.mac, mac, 6);
        int index = -1;
        list.AddOrUpdateDevice(d, index);
        list.device_list.push_back(index);
        return index;
    }

    TDsList list;
    TDsMessage log{dir_.path()};
    Tmain_form* form = nullptr;
    std::vector<std::string> boxes;
    int box_answer = IDOK;

private:
    std::string settings_key_;
};
