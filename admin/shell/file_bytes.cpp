#include "file_bytes.h"

#include "core.h"

#include <windows.h>

bool read_file_bytes(const std::string& path, std::string* bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
        throw Exception("Cannot open file \"" + path + "\"");
    }
    std::string data;
    char buf[16384];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        data.append(buf, got);
    }
    CloseHandle(h);
    if (!ok) throw Exception("Cannot read file \"" + path + "\"");
    *bytes = std::move(data);
    return true;
}

void write_file_bytes(const std::string& path, std::string_view bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Exception("Cannot create file \"" + path + "\"");
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = static_cast<DWORD>(left > 0x100000 ? 0x100000 : left);
        DWORD put = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &put, nullptr) || put == 0) {
            ok = false;
            break;
        }
        done += put;
    }
    if (!CloseHandle(h)) ok = false;
    if (!ok) throw Exception("Cannot write file \"" + path + "\"");
}
