/*
 * Holds the global call tables that the COM mapping code uses for registry, profile, driver,
 * service and library access, filled with the Windows ANSI functions. reset_com_seams puts every
 * table back after a test has swapped entries. ComRegKey and the key-tree deletion go through
 * com_registry only, so a swapped entry reaches them too. ComRegKey owns one open HKEY and closes
 * it when reopened or destroyed. It also turns the two-step sizing of registry queries and
 * enumerations into vectors and strings.
 */
#include "com_seams.h"

namespace {
RegistryCalls registry_defaults()
{
    return {RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA, RegDeleteValueA,
            RegDeleteKeyA, RegEnumKeyExA,   RegEnumValueA,    RegCloseKey};
}
ProfileCalls profile_defaults() { return {GetProfileStringA, WriteProfileStringA}; }
DriverCalls driver_defaults() { return {CreateFileA, DeviceIoControl, CloseHandle}; }
ServiceCalls service_defaults()
{
    return {OpenSCManagerA, OpenServiceA, ControlService, DeleteService, CloseServiceHandle};
}
LibraryCalls library_defaults() { return {LoadLibraryA, GetProcAddress, FreeLibrary}; }
}  // namespace

RegistryCalls com_registry = registry_defaults();
ProfileCalls com_profile = profile_defaults();
DriverCalls com_driver = driver_defaults();
ServiceCalls com_service = service_defaults();
LibraryCalls com_library = library_defaults();

void reset_com_seams()
{
    com_registry = registry_defaults();
    com_profile = profile_defaults();
    com_driver = driver_defaults();
    com_service = service_defaults();
    com_library = library_defaults();
}

// ---- ComRegKey ------------------------------------------------------------------------------

LONG ComRegKey::Open(const std::string& path, REGSAM access, HKEY root)
{
    // Closing first keeps a reopen from leaving the previous handle open; a failed open leaves the
    // key closed.
    Close();
    HKEY k = nullptr;
    const LONG r = com_registry.open(root, path.c_str(), 0, access, &k);
    if (r == ERROR_SUCCESS) key_ = k;
    return r;
}

LONG ComRegKey::Create(const std::string& path, REGSAM access, HKEY root)
{
    Close();
    HKEY k = nullptr;
    DWORD disposition = 0;
    // The disposition is not passed on, so callers cannot tell a new key from an existing one.
    const LONG r = com_registry.create(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k,
                                       &disposition);
    if (r == ERROR_SUCCESS) key_ = k;
    return r;
}

void ComRegKey::Close()
{
    if (key_) com_registry.close(key_);
    key_ = nullptr;
}

LONG ComRegKey::Query(const std::string& name, DWORD* type, std::vector<uint8_t>* data) const
{
    // Most values fit a small buffer at once; a larger one is asked for at the size it reports
    // (it may grow between the calls).
    DWORD t = 0, size = 256;
    for (int tries = 0; tries < 4; ++tries) {
        data->resize(size);
        DWORD got = size;
        const LONG r = com_registry.query(key_, name.c_str(), nullptr, &t, data->data(), &got);
        if (r == ERROR_MORE_DATA) {
            size = got > size ? got : size * 2;
            continue;
        }
        if (r != ERROR_SUCCESS) return r;
        // Shrinks the buffer to the bytes actually returned. For example, a 1000-byte value first
        // gives ERROR_MORE_DATA with got 1000, then fits on the second try.
        data->resize(got);
        if (type) *type = t;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG ComRegKey::QueryDword(const std::string& name, uint32_t* value) const
{
    DWORD type = 0, v = 0, size = sizeof v;
    // The buffer is exactly four bytes, so a larger value returns the query's ERROR_MORE_DATA
    // unchanged.
    const LONG r = com_registry.query(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    if (r != ERROR_SUCCESS) return r;
    if (type != REG_DWORD || size != sizeof v) return ERROR_INVALID_DATA;
    *value = v;
    return ERROR_SUCCESS;
}

LONG ComRegKey::QueryString(const std::string& name, std::string* value) const
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    const LONG r = Query(name, &type, &data);
    if (r != ERROR_SUCCESS) return r;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    size_t n = 0;
    while (n < data.size() && data[n]) ++n;
    value->assign(reinterpret_cast<const char*>(data.data()), n);
    return ERROR_SUCCESS;
}

LONG ComRegKey::SetDword(const std::string& name, uint32_t value) const
{
    const DWORD v = value;
    return com_registry.set(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

LONG ComRegKey::SetBinary(const std::string& name, const uint8_t* data, size_t size) const
{
    return com_registry.set(key_, name.c_str(), 0, REG_BINARY, data, static_cast<DWORD>(size));
}

LONG ComRegKey::SetString(const std::string& name, const std::string& text) const
{
    // The size includes the terminating zero.
    return com_registry.set(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
}

LONG ComRegKey::Set(const std::string& name, DWORD type, const std::vector<uint8_t>& data) const
{
    return com_registry.set(key_, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LONG ComRegKey::DeleteValue(const std::string& name) const { return com_registry.delete_value(key_, name.c_str()); }

LONG ComRegKey::SubKey(DWORD i, std::string* name) const
{
    char buf[MAX_PATH + 1];
    DWORD n = sizeof buf;
    const LONG r = com_registry.enum_key(key_, i, buf, &n, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_SUCCESS) name->assign(buf, n);
    return r;
}

LONG ComRegKey::Value(DWORD i, std::string* name, DWORD* type, std::vector<uint8_t>* data) const
{
    char buf[MAX_PATH + 1];
    DWORD n = sizeof buf, size = 0, t = 0;
    // The first call only learns the data size. The second reads the data, so the name length n is
    // reset between them. The data holds at least one byte so that data() is never null. A value
    // that grows between the calls returns the second call's status.
    LONG r = com_registry.enum_value(key_, i, buf, &n, nullptr, &t, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    data->assign(size ? size : 1, 0);
    n = sizeof buf;
    r = com_registry.enum_value(key_, i, buf, &n, nullptr, &t, data->data(), &size);
    if (r != ERROR_SUCCESS) return r;
    data->resize(size);
    name->assign(buf, n);
    if (type) *type = t;
    return ERROR_SUCCESS;
}

// ---- key trees ----------------------------------------------------------------------------------

bool delete_key_tree(const std::string& path)
{
    ComRegKey key;
    if (key.Open(path, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    // Each round deletes the first subkey; a subkey that cannot be deleted ends the walk, so
    // the loop cannot run on a key that keeps coming back.
    for (;;) {
        std::string name;
        // Any status other than success, including no more items, ends the walk as true.
        if (key.SubKey(0, &name) != ERROR_SUCCESS) return true;
        const std::string sub = path + "\\" + name;
        // Its result is not checked; whether the subtree is gone shows in the delete of name
        // below.
        delete_key_tree(sub);
        if (com_registry.delete_key(key.Handle(), name.c_str()) != ERROR_SUCCESS) return false;
    }
}

bool delete_key_with_subkeys(const std::string& path)
{
    // Success is judged by the final delete alone, not by the tree walk.
    delete_key_tree(path);
    return com_registry.delete_key(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}
