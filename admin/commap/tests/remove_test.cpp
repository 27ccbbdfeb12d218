// "/remove": on the NT family in this process, and on Windows 9x by the program itself run
// with Wine's reported version set to win98.
#include "registry_fixture.h"
#include "thovak_stub.h"

#include <com_driver.h>

#include <cstring>

namespace {

using namespace commap_test;

// Reads the COM database value as raw bytes; it comes back empty when the key or value is missing,
// because read_value leaves the vector as it was on failure.
std::vector<uint8_t> comdb()
{
    std::vector<uint8_t> bits;
    read_value(comdb_key, comdb_value, &bits);
    return bits;
}

// True only when the service can be opened; a service manager that cannot be opened also reads as
// false, so a failed open looks the same as a service that is gone.
bool service_exists(const char* name)
{
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!m) return false;
    SC_HANDLE s = OpenServiceA(m, name, SERVICE_ALL_ACCESS);
    if (s) CloseServiceHandle(s);
    CloseServiceHandle(m);
    return s != nullptr;
}

using RemoveAll = RegistryTest;

TEST_F(RemoveAll, OnNtTheStoreTheServiceAndOnlyTheClaimedBitsGo)
{
    // Creates a Pelvin kernel-driver service, so the test can check that remove_all_com_mappings
    // deletes the service as well as its key.
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m, nullptr);
    SC_HANDLE s = CreateServiceA(m, "Pelvin", "Pelvin", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_IGNORE, "C:\\windows\\system32\\drivers\\pelvin.sys", nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
    CloseServiceHandle(m);

    // COM3, COM4 and COM5 mapped; COM10 is a disabled port's number, claimed by something else.
    const _SVRCOMINFO units[2] = {two_port_unit(0x0A000001, 2, 3, true), two_port_unit(0x0A000002, 4, 9, false)};
    // Three enabled ports are stored: indexes 2, 3 and 4 (COM3 to COM5). The second unit's index 9
    // (COM10) is on a disabled port.
    ASSERT_EQ(write_com_mappings(units, 2, nullptr, 0), 1);
    std::vector<uint8_t> bits(32, 0);
    // Bit i of byte b stands for COM(8b+i+1). For example, COM10 is index 9, which is byte 1, bit
    // 1, or 0x02.
    bits[0] = 0x01 | 0x04 | 0x08 | 0x10;  // COM1, COM3, COM4, COM5
    bits[1] = 0x02;                       // COM10
    write_value(comdb_key, comdb_value, REG_BINARY, bits);

    // Removal should clear only the bits of stored, enabled ports. Byte 0 drops from 0x1D to 0x01,
    // while the COM1 and COM10 bits stay.
    remove_all_com_mappings();
    EXPECT_FALSE(key_present("SYSTEM\\CurrentControlSet\\Services\\Pelvin"));
    EXPECT_FALSE(service_exists("Pelvin"));
    std::vector<uint8_t> after = comdb();
    ASSERT_EQ(after.size(), 32u);
    EXPECT_EQ(after[0], 0x01);
    EXPECT_EQ(after[1], 0x02);
}

TEST_F(RemoveAll, OnNtWithoutAStoreTheDatabaseStaysAndTheServiceStillGoes)
{
    // The 0x5A pattern fills every byte, so any bit that removal cleared would show up as a
    // difference.
    std::vector<uint8_t> bits(32, 0x5A);
    write_value(comdb_key, comdb_value, REG_BINARY, bits);
    // Writing a value creates the service key directly, with no unit store behind it.
    write_dword("SYSTEM\\CurrentControlSet\\Services\\Pelvin", "Type", 1);
    remove_all_com_mappings();
    EXPECT_EQ(comdb(), bits);
    EXPECT_FALSE(key_present("SYSTEM\\CurrentControlSet\\Services\\Pelvin"));
}

// Runs the program with "/remove" and Wine told to report Windows 98 to it, from a folder that
// holds the program, the client library and the stand-in Thovak32.dll.
DWORD run_remove_as_win98()
{
    char tmp[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // GetTempFileNameA creates a unique empty file. Deleting it and making a directory of the same
    // name gives a fresh folder nobody else uses.
    GetTempFileNameA(tmp, "rm9", 0, dir);
    DeleteFileA(dir);
    CreateDirectoryA(dir, nullptr);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string here(self);
    // This keeps the directory of the running test executable, where the two libraries are copied
    // from.
    here = here.substr(0, here.rfind('\\'));
    const std::string folder = dir;
    CopyFileA(MARVANE_EXE, (folder + "\\Marvane.exe").c_str(), FALSE);
    CopyFileA((here + "\\Quorlink.dll").c_str(), (folder + "\\Quorlink.dll").c_str(), FALSE);
    CopyFileA((here + "\\Thovak32.dll").c_str(), (folder + "\\Thovak32.dll").c_str(), FALSE);
    const std::string defaults = "Software\\Wine\\AppDefaults\\Marvane.exe";
    HKEY h;
    RegCreateKeyExA(HKEY_CURRENT_USER, defaults.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    // Under Wine's AppDefaults key for the executable, a Version of "win98" makes Wine report
    // Windows 98 to that program only. The length 6 includes the terminating zero.
    RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win98"), 6);
    RegCloseKey(h);

    std::string command = "\"" + folder + "\\Marvane.exe\" /remove";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The 0xFFFFFFFF value stays when the process cannot start or does not end within 60 seconds,
    // so the caller's expectation of exit code 0 fails.
    DWORD code = 0xFFFFFFFF;
    // The command goes in as a writable buffer because CreateProcessA may change it in place. The
    // working directory is the new folder, so the program finds the copied libraries.
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // The cleanup runs whatever the outcome, so later runs of any program named Marvane.exe are
    // not told they run on Windows 98.
    RegDeleteKeyA(HKEY_CURRENT_USER, defaults.c_str());
    for (const char* f : {"Marvane.exe", "Quorlink.dll", "Thovak32.dll"}) DeleteFileA((folder + "\\" + f).c_str());
    RemoveDirectoryA(dir);
    return code;
}

TEST_F(RemoveAll, TheProgramOnWindows98RemovesTheTreeAndRefreshesThePorts)
{
    // The seam makes write_com_mappings in this process build the Windows 9x store that the child
    // process then removes.
    set_os_kind(OS_WIN9X);
    const _SVRCOMINFO units[2] = {two_port_unit(0x0A000001, 2, 3, true), two_port_unit(0x0A000002, 4, 9, false)};
    ASSERT_EQ(write_com_mappings(units, 2, nullptr, 0), 1);
    // The three enabled ports get device nodes 0000, 0001 and 0002. The disabled COM10 port gets
    // none.
    ASSERT_TRUE(key_present(std::string(w9x_enum_root) + "\\ports\\0002"));
    std::vector<uint8_t> bits(32, 0);
    bits[0] = 0x04 | 0x08 | 0x10;
    bits[1] = 0x02;
    write_value(comdb_key, comdb_value, REG_BINARY, bits);
    // The counter is zeroed so that the one refresh expected from the child process is the only
    // call counted.
    clear_fresh_port_calls();

    EXPECT_EQ(run_remove_as_win98(), 0u);
    EXPECT_EQ(fresh_port_calls(), 1u);
    EXPECT_FALSE(key_present(w9x_driver_key));
    for (const char* n : {"0000", "0001", "0002"}) {
        EXPECT_FALSE(key_present(std::string(w9x_enum_root) + "\\ports\\" + n)) << n;
        EXPECT_FALSE(key_present(std::string(w9x_class_root) + "\\Ports\\" + n)) << n;
    }
    // Only the COM10 bit survives, because that number belongs to a disabled port and is not
    // claimed by the store.
    EXPECT_EQ(comdb(), (std::vector<uint8_t>{0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The counter is cleared again so that later tests start from zero.
    clear_fresh_port_calls();
}

}  // namespace
