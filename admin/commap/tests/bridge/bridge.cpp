/*
 * Connects the COM mapping's driver seam (the open, ioctl and close members of com_driver) to the
 * admin device of the kernel layer. It also copies Wine's registry store under nt_parameters_key
 * into the kernel layer's registry. start must succeed before the seam is used, and stop puts the
 * seam back. A fresh copy_store comes before each driver reload and each port open, because the
 * driver reads the store at those points.
 */
#include "bridge.h"

#include <com_seams.h>
#include <com_store.h>

#include <tavrex/com_mapping.h>

#include <windows.h>

#include <cstring>

namespace commap_bridge {
namespace {

// A handle value the seam hands out for an admin device file of the kernel layer.
HANDLE WINAPI bridge_open(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    // Only the admin device path is accepted, and a null path or any other name fails as not
    // found.
    if (!path || std::strcmp(path, tavrex::ntstore::admin_device_path.a) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    void* file = bridge_kernel::open_admin();
    if (!file) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The kernel layer's file pointer itself becomes the handle, and bridge_ioctl and bridge_close
    // pass it back unchanged.
    return static_cast<HANDLE>(file);
}

BOOL WINAPI bridge_ioctl(HANDLE file, DWORD code, LPVOID in, DWORD in_length, LPVOID out, DWORD out_length,
                         LPDWORD returned, LPOVERLAPPED)
{
    uint32_t got = 0;
    const long status = bridge_kernel::admin_ioctl(file, code, in, in_length, out, out_length, &got);
    // The byte count is written before the status check, so a failed request still reports the
    // bytes it returned.
    if (returned) *returned = got;
    // A negative status is an NTSTATUS error, and every such error maps to one Win32 error code.
    if (status < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI bridge_close(HANDLE file)
{
    bridge_kernel::close_admin(file);
    return TRUE;
}

bridge_kernel::StoreKey read_key(const std::string& path, const std::string& subkey)
{
    bridge_kernel::StoreKey k;
    k.subkey = subkey;
    ComRegKey key;
    // A key that cannot be opened still yields a StoreKey with its subkey name and no values.
    if (key.Open(path, KEY_READ) != ERROR_SUCCESS) return k;
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
    // Values are read by index until Value stops returning ERROR_SUCCESS.
    for (DWORD i = 0; key.Value(i, &name, &type, &data) == ERROR_SUCCESS; ++i) k.values.emplace_back(name, uint32_t(type), data);
    return k;
}

}  // namespace

bool start()
{
    if (!bridge_kernel::start()) return false;
    com_driver.open = bridge_open;
    com_driver.ioctl = bridge_ioctl;
    com_driver.close = bridge_close;
    // The store is copied before the reload because the driver reads it at load.
    copy_store();
    return bridge_kernel::reload();
}

std::vector<std::string> stop()
{
    // The seam is put back first, so later requests no longer reach the drivers that are being
    // stopped.
    reset_com_seams();
    return bridge_kernel::stop();
}

void copy_store()
{
    std::vector<bridge_kernel::StoreKey> keys;
    ComRegKey params;
    if (params.Open(nt_parameters_key, KEY_READ) == ERROR_SUCCESS) {
        // The Parameters key itself is recorded with an empty subkey name, and only one level of
        // subkeys below it is copied.
        keys.push_back(read_key(nt_parameters_key, ""));
        std::string name;
        for (DWORD i = 0; params.SubKey(i, &name) == ERROR_SUCCESS; ++i)
            keys.push_back(read_key(std::string(nt_parameters_key) + "\\" + name, name));
    }
    // If Parameters is missing, set_store receives an empty list and only clears the kernel
    // layer's copy.
    bridge_kernel::set_store(keys);
}

bool restart()
{
    copy_store();
    return bridge_kernel::reload();
}

long open_port(int n)
{
    copy_store();
    return bridge_kernel::open_port(n);
}

void close_port(int n) { bridge_kernel::close_port(n); }

}  // namespace commap_bridge
