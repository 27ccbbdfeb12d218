#pragma once
// Tests of the COM mapping write Wine's registry and win.ini: the keys they touch are saved
// when a test starts and put back as they were when it ends. Wine's SERIALCOMM already holds
// COM1, and there is no COM database key.

#include <com_database.h>
#include <com_seams.h>
#include <com_store.h>
#include <com_store_9x.h>

#include <shared_helpers.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace commap_test {

// A key tree of HKLM held in memory.
struct SavedKey {
    bool exists = false;
    std::vector<std::tuple<std::string, DWORD, std::vector<uint8_t>>> values;
    std::map<std::string, SavedKey> subkeys;
};

// The names of a key's subkeys.
inline std::vector<std::string> subkey_names(HKEY h)
{
    std::vector<std::string> subs;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD n = sizeof name;
        if (RegEnumKeyExA(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subs.push_back(name);
    }
    return subs;
}

inline SavedKey save_key(const std::string& path)
{
    SavedKey k;
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return k;
    k.exists = true;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD n = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(h, i, name, &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<uint8_t> data(size ? size : 1);
        n = sizeof name;
        RegEnumValueA(h, i, name, &n, nullptr, &type, data.data(), &size);
        data.resize(size);
        k.values.emplace_back(name, type, data);
    }
    const std::vector<std::string> subs = subkey_names(h);
    RegCloseKey(h);
    for (const std::string& s : subs) k.subkeys[s] = save_key(path + "\\" + s);
    return k;
}

inline void delete_tree(const std::string& path)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    for (;;) {
        char name[512];
        DWORD n = sizeof name;
        if (RegEnumKeyExA(h, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::string sub = path + "\\" + name;
        delete_tree(sub);
        HKEY still;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &still) == ERROR_SUCCESS) {
            RegCloseKey(still);
            break;
        }
    }
    RegCloseKey(h);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

// Puts a key back as it was saved. A key that existed is emptied and refilled rather than
// made again: Wine's device map is volatile, and a volatile key cannot be created anew
// as an ordinary one.
inline void restore_key(const std::string& path, const SavedKey& k)
{
    if (!k.exists) {
        delete_tree(path);
        return;
    }
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
            ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (;;) {
        char name[512];
        DWORD n = sizeof name;
        if (RegEnumValueA(h, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (RegDeleteValueA(h, name) != ERROR_SUCCESS) break;
    }
    const std::vector<std::string> subs = subkey_names(h);
    for (const auto& v : k.values)
        RegSetValueExA(h, std::get<0>(v).c_str(), 0, std::get<1>(v), std::get<2>(v).data(),
                       DWORD(std::get<2>(v).size()));
    RegCloseKey(h);
    for (const std::string& s : subs)
        if (!k.subkeys.count(s)) delete_tree(path + "\\" + s);
    for (const auto& s : k.subkeys) restore_key(path + "\\" + s.first, s.second);
}

// A two-port unit of the known model at a host-order address, mapped to two COM indexes.
inline _SVRCOMINFO two_port_unit(uint32_t host_ip, uint16_t com1, uint16_t com2, bool second_enabled = true)
{
    _SVRCOMINFO u;
    std::memset(&u, 0, sizeof u);
    set_com_identity(u, 0x80005201, 0x529A, host_ip);
    u.port_count = 2;
    u.ports[0] = default_com_port(com1);
    u.ports[1] = default_com_port(com2);
    u.ports[1].PortFlag = second_enabled ? 1 : 0;
    return u;
}

// ---- reading and writing values of HKLM in tests

inline bool read_value(const std::string& path, const std::string& name, std::vector<uint8_t>* data, DWORD* type = nullptr)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    DWORD size = 0, t = 0;
    LONG r = RegQueryValueExA(h, name.c_str(), nullptr, &t, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        data->assign(size ? size : 1, 0);
        r = RegQueryValueExA(h, name.c_str(), nullptr, &t, data->data(), &size);
        data->resize(size);
    }
    RegCloseKey(h);
    if (type) *type = t;
    return r == ERROR_SUCCESS;
}

inline bool key_present(const std::string& path)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

inline uint32_t read_dword(const std::string& path, const std::string& name)
{
    std::vector<uint8_t> d;
    if (!read_value(path, name, &d) || d.size() != 4) return 0xDEADBEEF;
    return d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24;
}

inline std::string read_string(const std::string& path, const std::string& name)
{
    std::vector<uint8_t> d;
    if (!read_value(path, name, &d)) return "<missing>";
    return std::string(d.begin(), std::find(d.begin(), d.end(), uint8_t(0)));
}

inline void write_value(const std::string& path, const std::string& name, DWORD type, const std::vector<uint8_t>& data)
{
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, name.c_str(), 0, type, data.data(), DWORD(data.size()));
    RegCloseKey(h);
}

inline void write_dword(const std::string& path, const std::string& name, uint32_t v)
{
    write_value(path, name, REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

inline void write_string(const std::string& path, const std::string& name, const std::string& text)
{
    std::vector<uint8_t> d(text.begin(), text.end());
    d.push_back(0);
    write_value(path, name, REG_SZ, d);
}

inline std::string port_line(const std::string& key)
{
    char buf[128] = {};
    GetProfileStringA("Ports", key.c_str(), "<missing>", buf, sizeof buf);
    return buf;
}

// Saves every key the COM mapping writes and the win.ini "Ports" section while it lives, and
// puts them back; starts with an empty 32-byte COM database and no store.
class RegistryGuard {
public:
    static std::vector<std::string> saved_paths()
    {
        return {serialcomm_key,
                comdb_key,
                "SYSTEM\\CurrentControlSet\\Services\\Pelvin",
                w9x_driver_key,
                std::string(w9x_enum_root) + "\\ports",
                std::string(w9x_class_root) + "\\Ports"};
    }
    RegistryGuard()
    {
        reset_com_seams();
        set_os_kind(OS_NT5);
        for (const std::string& p : saved_paths()) saved_[p] = save_key(p);
        char buf[32768];
        const DWORD n = GetProfileSectionA("Ports", buf, sizeof buf);
        ports_section_.assign(buf, n);
        delete_tree(comdb_key);
        write_value(comdb_key, comdb_value, REG_BINARY, std::vector<uint8_t>(32, 0));
        delete_tree("SYSTEM\\CurrentControlSet\\Services\\Pelvin");
        delete_tree(w9x_driver_key);
        delete_tree(std::string(w9x_enum_root) + "\\ports");
        delete_tree(std::string(w9x_class_root) + "\\Ports");
    }
    ~RegistryGuard()
    {
        reset_com_seams();
        for (const auto& s : saved_) restore_key(s.first, s.second);
        // An empty section text removes the section; then the saved lines come back.
        WriteProfileSectionA("Ports", "\0");
        std::string section = ports_section_;
        section.push_back('\0');
        WriteProfileSectionA("Ports", section.c_str());
        set_os_kind(OS_NT5);
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    std::map<std::string, SavedKey> saved_;
    std::string ports_section_;
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { guard_ = std::make_unique<RegistryGuard>(); }
    void TearDown() override { guard_.reset(); }

private:
    std::unique_ptr<RegistryGuard> guard_;
};

}  // namespace commap_test
