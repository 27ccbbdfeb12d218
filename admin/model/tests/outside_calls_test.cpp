// The calls that reach outside the program go through one table that tests record.
#include "outside_recorder.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>
#include <vector>

namespace {

// Checks that while a recorder is alive each call through the table is logged instead of run, and
// that once it is gone the table points at the real functions again.
TEST(OutsideCalls, TestsRecordThemAndTheRealCallsComeBack)
{
    const uint8_t mac[6] = {0x02, 0x77, 0x00, 0x00, 0x01, 0x03};
    // inet_addr gives network-order addresses, which the log prints back in dotted form, so
    // 0xFFFFFFFF shows as 255.255.255.255.
    const uint32_t unit = inet_addr("10.77.1.3"), local = inet_addr("10.77.0.1");
    {
        // The inner scope ends the recorder's lifetime, so the checks after it see the restored
        // table.
        OutsideRecorder recorder;
        OutsideCalls& calls = outside_calls();
        const INT_PTR opened = reinterpret_cast<INT_PTR>(
            calls.shell_execute(nullptr, "open", "http://10.77.1.3", nullptr, nullptr, SW_SHOWNORMAL));
        EXPECT_GT(opened, 32);
        EXPECT_EQ(calls.set_ip_net_entry(unit, mac, local), 1);
        EXPECT_EQ(calls.set_ip_forward_entry(unit, 0xFFFFFFFF, local, local, 1), 1);
        EXPECT_EQ(calls.delete_ip_net_entry(unit, local, mac), 1);
        EXPECT_EQ(calls.delete_ip_forward_entry(unit), 1);
        // Entries keep call order, and SW_SHOWNORMAL appears as show=1.
        EXPECT_EQ(recorder.calls(), (std::vector<std::string>{
                                        "ShellExecute open http://10.77.1.3 show=1",
                                        "DoSetIpNetEntry 10.77.1.3 02:77:00:00:01:03 10.77.0.1",
                                        "DoSetIpForwardEntry 10.77.1.3 255.255.255.255 10.77.0.1 10.77.0.1 1",
                                        "DoDeleteIpNetEntry 10.77.1.3 10.77.0.1 02:77:00:00:01:03",
                                        "DoDeleteIpForwardEntry 10.77.1.3",
                                    }));
    }
    // Read after the recorder is destroyed, so each field must hold the real function's address.
    const OutsideCalls& real = outside_calls();
    EXPECT_EQ(real.shell_execute, &ShellExecuteA);
    EXPECT_EQ(real.set_ip_net_entry, &DoSetIpNetEntry);
    EXPECT_EQ(real.delete_ip_net_entry, &DoDeleteIpNetEntry);
    EXPECT_EQ(real.set_ip_forward_entry, &DoSetIpForwardEntry);
    EXPECT_EQ(real.delete_ip_forward_entry, &DoDeleteIpForwardEntry);
}

}  // namespace
