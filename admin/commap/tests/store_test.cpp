// The NT store, the COM database and the win.ini lines in Wine's registry and win.ini.
#include "registry_fixture.h"

#include <com_port_lines.h>
#include <ds_list.h>

#include <cstring>

namespace {

using namespace commap_test;

const std::string params = nt_parameters_key;
std::string server(int k) { return params + "\\Server" + std::to_string(k); }

// port_count is always 2 whatever the list holds. Ports without a COM number stay zeroed by the
// memset, so they are disabled.
_SVRCOMINFO unit(uint32_t host_ip, std::initializer_list<uint16_t> coms)
{
    _SVRCOMINFO u;
    std::memset(&u, 0, sizeof u);
    set_com_identity(u, 0x80005201, 0x529A, host_ip);
    u.port_count = 2;
    int p = 0;
    for (uint16_t c : coms) u.ports[p++] = default_com_port(c);
    return u;
}

// The values set through the registry seam, in the order they were set.
std::vector<std::string> set_order;
// This records each value name in the order it is set, then passes the call on to the real
// registry write.
LONG WINAPI recording_set(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    set_order.push_back(name ? name : "");
    return RegSetValueExA(key, name, reserved, type, data, size);
}
// The win.ini lines written through the profile seam.
std::vector<std::string> profile_writes;
BOOL WINAPI recording_profile(LPCSTR section, LPCSTR key, LPCSTR value)
{
    // The entries look like "Ports|COM5:=...". A null value, which deletes the line, is recorded
    // as "<delete>".
    profile_writes.push_back(std::string(section) + "|" + key + "=" + (value ? value : "<delete>"));
    return WriteProfileStringA(section, key, value);
}
// Creating a unit key fails for the key named here.
std::string refused_key;
LONG WINAPI refusing_create(HKEY root, LPCSTR path, DWORD reserved, LPSTR cls, DWORD options, REGSAM sam,
                            LPSECURITY_ATTRIBUTES sa, PHKEY out, LPDWORD disposition)
{
    // Only the one path named in refused_key fails. All other creates go to the real registry
    // call.
    if (path && refused_key == path) return ERROR_ACCESS_DENIED;
    return RegCreateKeyExA(root, path, reserved, cls, options, sam, sa, out, disposition);
}

using NtStore = RegistryTest;

TEST_F(NtStore, WritesTheUnitKeyByteForByteAndInOrder)
{
    // Before: five unit keys, and someone set SessionRecovery to 0.
    for (int k = 1; k <= 5; ++k) write_dword(server(k), "APID", 0x80005201);
    // SessionRecovery is set to 0 in advance to show that an existing value is kept (expected 0
    // below) and never rewritten.
    write_dword(params, "SessionRecovery", 0);
    write_dword(params, "Servers", 5);

    // Indexes 4 and 255 are COM5 and COM256.
    const _SVRCOMINFO u = unit(0x0A000007, {4, 255});  // COM5 and COM256
    set_order.clear();
    profile_writes.clear();
    com_registry.set = recording_set;
    com_profile.write = recording_profile;
    ASSERT_EQ(write_servers_nt(&u, 1), 1);
    // The seams are reset right after the write, so the checks below and later tests use the real
    // calls.
    reset_com_seams();
    // Each win.ini line is written with a trailing blank after the settings.
    EXPECT_EQ(profile_writes, (std::vector<std::string>{"Ports|COM5:=9600,n,8,1 ", "Ports|COM256:=9600,n,8,1 "}));

    // Servers comes first, then the one unit's values, then Ports last. SessionRecovery does not
    // appear because it already existed.
    const std::vector<std::string> expected = {
        "Servers",    "APID",       "HWID",       "IPAddress",             "PortFlag",
        "COMNO",      "TransmissionMode", "FIFO", "FastFlush",             "NetTimeOut",
        "JoinerMode", "JoinerPortMajorNumber", "JoinerPortMinorNumber", "JoinerSignalStatusPort",
        "JoinerPortEnableRead", "JoinerPortEnableWrite", "Ports"};
    EXPECT_EQ(set_order, expected);
    std::vector<uint8_t> v;
    ASSERT_TRUE(read_value(server(1), "APID", &v));
    // The APID 0x80005201 is stored little-endian, as 01 52 00 80.
    EXPECT_EQ(v, (std::vector<uint8_t>{0x01, 0x52, 0x00, 0x80}));
    ASSERT_TRUE(read_value(server(1), "IPAddress", &v));
    EXPECT_EQ(v, (std::vector<uint8_t>{0x07, 0x00, 0x00, 0x0A}));
    ASSERT_TRUE(read_value(server(1), "COMNO", &v));
    // COMNO has 16 bytes, one COM number per slot. COM256 does not fit in a byte and is stored as
    // 256 mod 256 = 0. The unused slots hold 1.
    std::vector<uint8_t> comno(16, 1);
    comno[0] = 5;
    comno[1] = 0;
    EXPECT_EQ(v, comno);
    ASSERT_TRUE(read_value(server(1), "NetTimeOut", &v));
    ASSERT_EQ(v.size(), 64u);
    // The NetTimeOut value is 64 bytes long. Its first four bytes are 5000 = 0x1388,
    // little-endian.
    EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + 4), (std::vector<uint8_t>{0x88, 0x13, 0x00, 0x00}));
    EXPECT_EQ(read_dword(params, "Servers"), 1u);
    EXPECT_EQ(read_dword(params, "Ports"), 2u);
    EXPECT_EQ(read_dword(params, "SessionRecovery"), 0u);
    // Keys 2 to 5 belonged to the old five-unit store and are deleted now that only one unit is
    // written.
    for (int k = 2; k <= 5; ++k) EXPECT_FALSE(key_present(server(k))) << k;
    EXPECT_EQ(port_line("COM5:"), "9600,n,8,1");  // Wine drops the trailing blank when it reads
    EXPECT_EQ(port_line("COM256:"), "9600,n,8,1");

    // Read back: COM256 again, and the ports carry the stored mark.
    _SVRCOMINFO table[4];
    TDsList marks(0);
    ASSERT_EQ(read_servers_nt(table, 4, &marks), 1);
    EXPECT_EQ(table[0].ports[0].com_index, 4);
    // Index 255 comes back even though its COMNO byte was 0.
    EXPECT_EQ(table[0].ports[1].com_index, 255);
    EXPECT_EQ(table[0].ports[1].stored, 1);
    EXPECT_TRUE(marks.IsComStored(255));
    marks.Shutdown();
}

TEST_F(NtStore, ANewStoreGetsSessionRecovery)
{
    const _SVRCOMINFO u = unit(0x0A000007, {4, 5});
    ASSERT_EQ(write_servers_nt(&u, 1), 1);
    // With no SessionRecovery value beforehand, the write sets it to 1.
    EXPECT_EQ(read_dword(params, "SessionRecovery"), 1u);
}

TEST_F(NtStore, ReaderSkipsADamagedKeyAndReadsTheNext)
{
    const _SVRCOMINFO units[3] = {unit(0x0A000001, {2, 3}), unit(0x0A000002, {4, 5}), unit(0x0A000003, {6, 7})};
    ASSERT_EQ(write_servers_nt(units, 3), 1);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, server(2).c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    // Without COMNO, Server2 is damaged.
    RegDeleteValueA(h, "COMNO");
    RegCloseKey(h);
    // Servers now says 2 while three keys exist. The reader is expected to return units 1 and 3,
    // so the damaged key does not count toward the total.
    write_dword(params, "Servers", 2);
    // Unit 3 without joiner values and time-outs.
    for (const char* name : {"JoinerMode", "JoinerPortEnableRead", "NetTimeOut"}) {
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, server(3).c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
        RegDeleteValueA(h, name);
        RegCloseKey(h);
    }
    // This gives unit 3's first port (index 6, COM7) settings that differ from the default.
    WriteProfileStringA("Ports", "COM7:", "19200,e,7,2 ,p");
    WriteProfileStringA("Ports", "COM8:", nullptr);  // a missing line reads as 9600 8N1
    _SVRCOMINFO table[3];
    ASSERT_EQ(read_servers_nt(table, 3, nullptr), 2);
    EXPECT_EQ(com_host_ip(table[0]), 0x0A000001u);
    EXPECT_EQ(com_host_ip(table[1]), 0x0A000003u);
    // Without its joiner values and time-out, the port is expected to read joiner_flags 3 and
    // NetTimeOut 5000.
    EXPECT_EQ(table[1].ports[0].joiner_flags, 3);
    EXPECT_EQ(table[1].ports[0].NetTimeOut, 5000);
    EXPECT_EQ(table[0].ports[0].NetTimeOut, 5000);  // its own value, which was 5000 too
    // These are the expected encoded fields for the line "19200,e,7,2 ,p".
    EXPECT_EQ(table[1].ports[0].baud, 13);
    EXPECT_EQ(table[1].ports[0].parity, 2);
    EXPECT_EQ(table[1].ports[0].data_bits, 2);
    EXPECT_EQ(table[1].ports[0].stop_bits, 2);
    EXPECT_EQ(table[1].ports[0].flow, 1);
    // The missing COM8 line gives the same baud code as the default line.
    EXPECT_EQ(table[1].ports[1].baud, 12);
    EXPECT_EQ(port_line("COM8:"), "9600,n,8,1");
    // Without the parameters key there is nothing to read.
    delete_tree(params);
    // A missing parameters key gives -1, which is different from a store that holds zero units.
    EXPECT_EQ(read_servers_nt(table, 3, nullptr), -1);
}

TEST_F(NtStore, AFullStoreHolds512UnitsAndNoMore)
{
    // One-port units with the port disabled: no win.ini lines to write.
    std::vector<_SVRCOMINFO> units(513);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = unit(0x0A010000 + uint32_t(i), {});
        // The identity is set again with a different model value. Each unit has one zeroed,
        // disabled port.
        set_com_identity(units[i], 0x80005201, 0x527A, 0x0A010000 + uint32_t(i));
        units[i].port_count = 1;
    }
    // The write still succeeds with 513 units. Only the first 512 are stored and the 513th is
    // dropped.
    ASSERT_EQ(write_servers_nt(units.data(), int(units.size())), 1);
    EXPECT_EQ(read_dword(params, "Servers"), 512u);
    EXPECT_EQ(read_dword(params, "Ports"), 0u);
    EXPECT_TRUE(key_present(server(512)));
    EXPECT_FALSE(key_present(server(513)));
    std::vector<_SVRCOMINFO> table(513);
    ASSERT_EQ(read_servers_nt(table.data(), 513, nullptr), 512);
    // The order is kept: slot 511 holds the 512th unit's address.
    EXPECT_EQ(com_host_ip(table[511]), 0x0A010000u + 511);
}

TEST_F(NtStore, AKeyPassingToAnotherUnitLosesTheDriversOwnValues)
{
    const _SVRCOMINFO a = unit(0x0A000001, {2, 3});
    const _SVRCOMINFO b = unit(0x0A000002, {4, 5});
    ASSERT_EQ(write_servers_nt(&a, 1), 1);
    // Each value that only the driver writes is planted with 16 bytes of 7.
    for (const char* name : nt_driver_only_values) write_value(server(1), name, REG_BINARY, std::vector<uint8_t>(16, 7));
    std::vector<uint8_t> v;
    // The same unit again: the driver's values stay.
    ASSERT_EQ(write_servers_nt(&a, 1), 1);
    for (const char* name : nt_driver_only_values) EXPECT_TRUE(read_value(server(1), name, &v)) << name;
    // Another unit in key 1: they go.
    ASSERT_EQ(write_servers_nt(&b, 1), 1);
    for (const char* name : nt_driver_only_values) EXPECT_FALSE(read_value(server(1), name, &v)) << name;
}

TEST_F(NtStore, AUnitKeyThatCannotBeWrittenFailsTheWrite)
{
    const _SVRCOMINFO units[2] = {unit(0x0A000001, {2, 3}), unit(0x0A000002, {4, 5})};
    refused_key = server(2);
    com_registry.create = refusing_create;
    // The refused Server2 makes the write report 0, yet the write goes on with the rest.
    EXPECT_EQ(write_servers_nt(units, 2), 0);
    com_registry.create = RegCreateKeyExA;
    // The rest is written, and the ports of the refused key still count.
    EXPECT_TRUE(key_present(server(1)));
    // Both units' two ports still count, giving Ports 4.
    EXPECT_EQ(read_dword(params, "Ports"), 4u);
    refused_key = params;
    com_registry.create = refusing_create;
    // Refusing the parameters key itself also makes the write report 0.
    EXPECT_EQ(write_servers_nt(units, 2), 0);
}

TEST_F(NtStore, ComDatabaseClaimAndRelease)
{
    // The database starts at 16 bytes, but after the claim it reads back as 32.
    write_value(comdb_key, comdb_value, REG_BINARY, std::vector<uint8_t>(16, 0));
    // Index 2 is byte 0, bit 2, or 0x04.
    ASSERT_EQ(comdb_claim(2), ERROR_SUCCESS);
    std::vector<uint8_t> v;
    ASSERT_TRUE(read_value(comdb_key, comdb_value, &v));
    ASSERT_EQ(v.size(), 32u);
    EXPECT_EQ(v[0], 0x04);
    ASSERT_EQ(comdb_release(2), ERROR_SUCCESS);
    ASSERT_TRUE(read_value(comdb_key, comdb_value, &v));
    EXPECT_EQ(v[0], 0x00);
    // A longer database is read and written whole.
    std::vector<uint8_t> big(64, 0);
    big[63] = 0x5A;
    write_value(comdb_key, comdb_value, REG_BINARY, big);
    // Index 255 is byte 31, bit 7, or 0x80. The rest of the 64-byte database, such as byte 63, is
    // kept.
    ASSERT_EQ(comdb_claim(255), ERROR_SUCCESS);
    ASSERT_TRUE(read_value(comdb_key, comdb_value, &v));
    ASSERT_EQ(v.size(), 64u);
    EXPECT_EQ(v[31], 0x80);
    EXPECT_EQ(v[63], 0x5A);
    // No database: nothing is written.
    delete_tree(comdb_key);
    // Without the key, the claim fails and does not create it.
    EXPECT_NE(comdb_claim(2), ERROR_SUCCESS);
    EXPECT_FALSE(key_present(comdb_key));
}

}  // namespace
