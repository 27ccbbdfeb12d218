#pragma once
// The platform calls of the COM mapping, each group a table of function pointers that holds
// the Windows functions by default. Tests swap single entries (to record what is written, to
// make a call fail, or to send driver requests to the driver's test build) and put the
// defaults back with reset_com_seams().

#include <windows.h>
#include <winsvc.h>

#include <cstdint>
#include <string>
#include <vector>

struct RegistryCalls {
    decltype(&RegOpenKeyExA) open;
    decltype(&RegCreateKeyExA) create;
    decltype(&RegQueryValueExA) query;
    decltype(&RegSetValueExA) set;
    decltype(&RegDeleteValueA) delete_value;
    decltype(&RegDeleteKeyA) delete_key;
    decltype(&RegEnumKeyExA) enum_key;
    decltype(&RegEnumValueA) enum_value;
    decltype(&RegCloseKey) close;
};

struct ProfileCalls {
    decltype(&GetProfileStringA) get;
    decltype(&WriteProfileStringA) write;
};

// Requests to the virtual serial driver's admin device.
struct DriverCalls {
    decltype(&CreateFileA) open;
    decltype(&DeviceIoControl) ioctl;
    decltype(&CloseHandle) close;
};

struct ServiceCalls {
    decltype(&OpenSCManagerA) open_manager;
    decltype(&OpenServiceA) open_service;
    decltype(&ControlService) control;
    decltype(&DeleteService) remove;
    decltype(&CloseServiceHandle) close;
};

// The port refresh library of Windows 9x.
struct LibraryCalls {
    decltype(&LoadLibraryA) load;
    decltype(&GetProcAddress) find;
    decltype(&FreeLibrary) free;
};

extern RegistryCalls com_registry;
extern ProfileCalls com_profile;
extern DriverCalls com_driver;
extern ServiceCalls com_service;
extern LibraryCalls com_library;

void reset_com_seams();

// ---- a key of HKEY_LOCAL_MACHINE (or below another key) through com_registry

class ComRegKey {
public:
    ComRegKey() = default;
    ~ComRegKey() { Close(); }
    ComRegKey(const ComRegKey&) = delete;
    ComRegKey& operator=(const ComRegKey&) = delete;

    LONG Open(const std::string& path, REGSAM access, HKEY root = HKEY_LOCAL_MACHINE);
    // Creates the key (non-volatile) when missing.
    LONG Create(const std::string& path, REGSAM access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
    void Close();
    bool IsOpen() const { return key_ != nullptr; }
    HKEY Handle() const { return key_; }

    // ERROR_SUCCESS and the value, or the query's status. Type checks are the caller's.
    LONG Query(const std::string& name, DWORD* type, std::vector<uint8_t>* data) const;
    // A REG_DWORD (a value of another type or size fails with ERROR_INVALID_DATA).
    LONG QueryDword(const std::string& name, uint32_t* value) const;
    // A REG_SZ, without its terminating zero.
    LONG QueryString(const std::string& name, std::string* value) const;
    LONG SetDword(const std::string& name, uint32_t value) const;
    LONG SetBinary(const std::string& name, const uint8_t* data, size_t size) const;
    LONG SetBinary(const std::string& name, const std::vector<uint8_t>& data) const
    {
        return SetBinary(name, data.data(), data.size());
    }
    LONG SetString(const std::string& name, const std::string& text) const;
    LONG Set(const std::string& name, DWORD type, const std::vector<uint8_t>& data) const;
    LONG DeleteValue(const std::string& name) const;
    // The name of subkey i (ERROR_NO_MORE_ITEMS past the last).
    LONG SubKey(DWORD i, std::string* name) const;
    // Value i with its data (ERROR_NO_MORE_ITEMS past the last).
    LONG Value(DWORD i, std::string* name, DWORD* type, std::vector<uint8_t>* data) const;

private:
    HKEY key_ = nullptr;
};

// Deletes every subkey of the key at `path` (below HKLM), depth first; the key stays. False
// when the key does not open or a subkey cannot be deleted.
bool delete_key_tree(const std::string& path);
// delete_key_tree, then the key itself; true when the key is gone.
bool delete_key_with_subkeys(const std::string& path);
