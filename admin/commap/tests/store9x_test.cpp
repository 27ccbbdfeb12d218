// The Windows 9x store in Wine's registry (the family switched through the OS-kind seam), and
// the port refresh through the stand-in Thovak32.dll.
#include "registry_fixture.h"
#include "thovak_stub.h"

#include <com_driver.h>
#include <ds_list.h>

#include <cstring>

namespace {

using namespace commap_test;

const std::string params = w9x_parameters_key;
// Unit keys are numbered from 1: Server1, Server2 and so on.
std::string unit_key(int n) { return params + "\\Server" + std::to_string(n); }
// This builds the device-node path with a four-digit, zero-padded number. For example, node(3)
// ends in "ports\0003". The 8-byte buffer holds the four digits and the terminator.
std::string node(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04d", n);
    return std::string(w9x_enum_root) + "\\ports\\" + b;
}
std::string class_key(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04d", n);
    return std::string(w9x_class_root) + "\\Ports\\" + b;
}

// A SERIALCOMM entry counts only when its value equals its own name, as "COM3" = "COM3". A missing
// value reads as "<missing>", which never matches.
bool serialcomm_has(const std::string& com) { return read_string(serialcomm_key, com) == com; }

// This loader always fails, so refresh_ports_9x can be checked when the library it needs cannot be
// loaded.
HMODULE WINAPI no_library(LPCSTR) { return nullptr; }

class Store9x : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The switch must come after RegistryTest::SetUp, because the guard's constructor sets the
        // OS kind to NT5.
        set_os_kind(OS_WIN9X);
        clear_fresh_port_calls();
    }
    void TearDown() override
    {
        clear_fresh_port_calls();
        RegistryTest::TearDown();
    }
};

TEST_F(Store9x, AUnitWithADisabledPortGetsOneDeviceNode)
{
    // A COM index n maps to COM(n+1), so indexes 2 and 3 are COM3 and COM4.
    const _SVRCOMINFO u = two_port_unit(0x0A000007, 2, 3, false);  // COM3 mapped, COM4 disabled
    ASSERT_EQ(write_com_mappings(&u, 1, nullptr, 0), 1);

    EXPECT_EQ(read_dword(unit_key(1), "APID"), 0x80005201u);
    EXPECT_EQ(read_dword(unit_key(1), "IPAddress"), 0x0A000007u);
    EXPECT_EQ(read_dword(unit_key(1) + "\\Port0000", "COM"), 3u);
    EXPECT_EQ(read_dword(unit_key(1) + "\\Port0000", "NetTimeOut"), 5000u);
    // A disabled port still gets its Port key, with PortFlag 0.
    EXPECT_EQ(read_dword(unit_key(1) + "\\Port0001", "PortFlag"), 0u);
    EXPECT_EQ(read_string(unit_key(1) + "\\Port0000", "PortDriver"), "Ports\\0000");
    EXPECT_EQ(read_dword(params, "Servers"), 1u);
    // Ports counts the disabled port too: 2, not 1.
    EXPECT_EQ(read_dword(params, "Ports"), 2u);
    EXPECT_EQ(read_dword(params, "SessionRecovery"), 1u);

    EXPECT_EQ(read_string(node(0), "Class"), "ports");
    EXPECT_EQ(read_string(node(0), "Driver"), "Ports\\0000");
    EXPECT_EQ(read_string(node(0), "HardwareID"), "IVPELVIN");
    EXPECT_EQ(read_string(node(0), "PortName"), "COM3");
    EXPECT_EQ(read_string(node(0), "FriendlyName"), "Device Server (COM3)");
    // Only the enabled port gets a device node and a class key. Number 1 stays unused.
    EXPECT_FALSE(key_present(node(1)));
    std::vector<uint8_t> dcb;
    ASSERT_TRUE(read_value(class_key(0), "DCB", &dcb));
    EXPECT_EQ(dcb, std::vector<uint8_t>(w9x_default_dcb, w9x_default_dcb + 26));
    EXPECT_EQ(read_string(class_key(0), "PortDriver"), "Pelvin.vxd");
    EXPECT_FALSE(key_present(class_key(1)));
    EXPECT_TRUE(serialcomm_has("COM3"));
    // COM4 is listed in SERIALCOMM even though its port is disabled.
    EXPECT_TRUE(serialcomm_has("COM4"));

    EXPECT_TRUE(refresh_ports_9x());
    EXPECT_EQ(fresh_port_calls(), 1u);
    com_library.load = no_library;
    // With the loader failing, the refresh reports false and makes no call, so the count stays at
    // 1.
    EXPECT_FALSE(refresh_ports_9x());
    EXPECT_EQ(fresh_port_calls(), 1u);

    // Read back: the stored ports, their numbers marked stored.
    _SVRCOMINFO table[4];
    TDsList marks(0);
    // After the read, marks holds only the indexes of stored, enabled ports: 2 is marked, but the
    // disabled 3 is not.
    ASSERT_EQ(read_com_mappings(table, 4, &marks), 1);
    EXPECT_TRUE(same_com_unit(table[0], u));
    EXPECT_EQ(table[0].ports[0].com_index, 2);
    EXPECT_EQ(table[0].ports[0].stored, 1);
    EXPECT_EQ(table[0].ports[1].PortFlag, 0);
    EXPECT_TRUE(marks.IsComStored(2));
    EXPECT_FALSE(marks.IsComStored(3));
    // Shutdown is called before marks goes out of scope.
    marks.Shutdown();
}

TEST_F(Store9x, RemovingAUnitLeavesOtherUnitsNodes)
{
    // B's disabled port links to the lowest free device number without taking it; A, added
    // afterwards, takes that number.
    const _SVRCOMINFO b = two_port_unit(0x0A000002, 5, 6, false);
    _SVRCOMINFO b_off = b;
    b_off.ports[0].PortFlag = 0;
    // With both of B's ports disabled, B gets no device nodes at all.
    ASSERT_EQ(write_com_mappings(&b_off, 1, nullptr, 0), 1);
    const _SVRCOMINFO both[2] = {b_off, two_port_unit(0x0A000001, 2, 3)};
    // The previous list is passed as the old state. A's enabled ports then take nodes 0 and 1,
    // even though B's port already names Ports\0000.
    ASSERT_EQ(write_com_mappings(both, 2, &b_off, 1), 1);
    ASSERT_EQ(read_string(unit_key(1) + "\\Port0000", "PortDriver"), "Ports\\0000");
    ASSERT_EQ(read_string(node(0), "PortName"), "COM3");  // A's node
    // B goes: A's node and class key stay.
    ASSERT_EQ(write_com_mappings(&both[1], 1, both, 2), 1);
    EXPECT_FALSE(key_present(unit_key(1)));
    EXPECT_EQ(read_string(node(0), "PortName"), "COM3");
    EXPECT_EQ(read_string(node(1), "PortName"), "COM4");
    EXPECT_TRUE(key_present(class_key(0)));
    EXPECT_TRUE(key_present(class_key(1)));
}

TEST_F(Store9x, RemovalsComeBeforeAdditions)
{
    // A moves from COM3 to COM4 while a new unit C takes COM3: C's SERIALCOMM value stays.
    const _SVRCOMINFO a = two_port_unit(0x0A000001, 2, 9);
    ASSERT_EQ(write_com_mappings(&a, 1, nullptr, 0), 1);
    _SVRCOMINFO moved = a;
    moved.ports[0].com_index = 3;
    // A's first port moves from COM3 to COM4, and C takes COM3 (index 2) and COM11. If additions
    // ran first, removing A's old COM3 would delete C's new SERIALCOMM entry.
    const _SVRCOMINFO next[2] = {moved, two_port_unit(0x0A000003, 2, 10)};
    ASSERT_EQ(write_com_mappings(next, 2, &a, 1), 1);
    EXPECT_TRUE(serialcomm_has("COM3"));
    EXPECT_TRUE(serialcomm_has("COM4"));
    // A's existing node 0 is renamed in place rather than replaced by a new node.
    EXPECT_EQ(read_string(node(0), "PortName"), "COM4");  // A's node takes the new names
    EXPECT_EQ(read_string(node(0), "FriendlyName"), "Device Server (COM4)");
}

TEST_F(Store9x, DisablingAndEnablingAKeptPort)
{
    const _SVRCOMINFO a = two_port_unit(0x0A000001, 2, 3);
    ASSERT_EQ(write_com_mappings(&a, 1, nullptr, 0), 1);
    ASSERT_TRUE(key_present(node(1)));
    _SVRCOMINFO off = a;
    off.ports[0].PortFlag = 0;
    // Disabling port 0 deletes its node and class key. Port 1 keeps node 1, so nodes are not
    // renumbered.
    ASSERT_EQ(write_com_mappings(&off, 1, &a, 1), 1);
    EXPECT_FALSE(key_present(node(0)));
    EXPECT_FALSE(key_present(class_key(0)));
    EXPECT_TRUE(key_present(node(1)));
    // Enabling the port again makes it take the lowest free number, which is 0.
    ASSERT_EQ(write_com_mappings(&a, 1, &off, 1), 1);
    EXPECT_EQ(read_string(unit_key(1) + "\\Port0000", "PortDriver"), "Ports\\0000");  // the lowest free again
    EXPECT_EQ(read_string(node(0), "PortName"), "COM3");
    EXPECT_TRUE(key_present(class_key(0)));
}

TEST_F(Store9x, APortKeyWithoutItsTimeOutReads5000)
{
    const _SVRCOMINFO u = two_port_unit(0x0A000001, 2, 3);
    ASSERT_EQ(write_com_mappings(&u, 1, nullptr, 0), 1);
    // Port 1 gets its own 7000, so the default of 5000 applies only to the port whose value was
    // deleted.
    write_dword(unit_key(1) + "\\Port0001", "NetTimeOut", 7000);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (unit_key(1) + "\\Port0000").c_str(), 0, KEY_ALL_ACCESS, &h),
              ERROR_SUCCESS);
    RegDeleteValueA(h, "NetTimeOut");
    RegCloseKey(h);
    _SVRCOMINFO table[2];
    ASSERT_EQ(read_servers_9x(table, 2, nullptr), 1);
    EXPECT_EQ(table[0].ports[0].NetTimeOut, 5000);
    EXPECT_EQ(table[0].ports[1].NetTimeOut, 7000);
}

TEST_F(Store9x, TheLastFreeUnitNumberIs512)
{
    // Keys 1..511 belong to units of some earlier store (they hold no identity).
    for (int n = 1; n <= 511; ++n) write_dword(unit_key(n), "Other", 1);
    const _SVRCOMINFO a = two_port_unit(0x0A000001, 2, 3);
    // Numbers 1 to 511 are already taken, so A's key becomes Server512.
    ASSERT_EQ(write_com_mappings(&a, 1, nullptr, 0), 1);
    EXPECT_EQ(read_dword(unit_key(512), "IPAddress"), 0x0A000001u);
    EXPECT_TRUE(serialcomm_has("COM3"));
    // With all 512 taken a new unit gets no key and no devices.
    const _SVRCOMINFO b = two_port_unit(0x0A000002, 6, 7);
    const _SVRCOMINFO both[2] = {a, b};
    // The result is not checked here. The test looks only at what B is left without.
    write_com_mappings(both, 2, &a, 1);
    EXPECT_FALSE(key_present(unit_key(513)));
    // A's two enabled ports hold nodes 0 and 1, so a node 2 would have to belong to B.
    EXPECT_FALSE(key_present(node(2)));
    // COM7 is B's index 6.
    EXPECT_FALSE(serialcomm_has("COM7"));
}

LONG WINAPI refusing_delete(HKEY key, LPCSTR name)
{
    if (name && std::strstr(name, "Server2")) return ERROR_ACCESS_DENIED;
    return RegDeleteKeyA(key, name);
}

TEST_F(Store9x, RemoveEverythingEndsAndLeavesNoDevices)
{
    const _SVRCOMINFO units[2] = {two_port_unit(0x0A000001, 2, 3), two_port_unit(0x0A000002, 4, 5)};
    ASSERT_EQ(write_com_mappings(units, 2, nullptr, 0), 1);
    // Two units with two enabled ports each give nodes 0 to 3.
    ASSERT_TRUE(key_present(node(3)));
    // A unit key that cannot be deleted is stepped over.
    com_registry.delete_key = refusing_delete;
    // The first pass finishes even though deleting Server2 is refused. The second pass, with the
    // real delete restored, clears everything left.
    remove_all_mappings_9x();
    com_registry.delete_key = RegDeleteKeyA;
    EXPECT_TRUE(key_present(unit_key(2)));
    remove_all_mappings_9x();
    EXPECT_FALSE(key_present(w9x_driver_key));
    for (int n = 0; n < 4; ++n) {
        EXPECT_FALSE(key_present(node(n))) << n;
        EXPECT_FALSE(key_present(class_key(n))) << n;
    }
}

}  // namespace
