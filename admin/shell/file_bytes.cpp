#include "file_bytes.h"

#include "core.h"
#include "shared_helpers.h"

bool read_file_bytes(const std::string& path, std::string* bytes)
{
    FileCalls& f = file_calls();
    HANDLE h = f.create_file(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
        if (!f.read_file(h, buf, sizeof buf, &got, nullptr)) {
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

namespace {

// Writes in pieces of at most 1 MiB; false when a write fails or puts nothing.
bool write_all(HANDLE h, std::string_view bytes, decltype(&WriteFile) write)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = static_cast<DWORD>(left > 0x100000 ? 0x100000 : left);
        DWORD put = 0;
        if (!write(h, bytes.data() + done, chunk, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

void write_file_bytes(const std::string& path, std::string_view bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Exception("Cannot create file \"" + path + "\"");
    bool ok = write_all(h, bytes, &WriteFile);
    if (!CloseHandle(h)) ok = false;
    if (!ok) throw Exception("Cannot write file \"" + path + "\"");
}

FileCalls& file_calls()
{
    static FileCalls calls;
    return calls;
}

namespace {

// The folder the file is in. A root keeps its separator: "C:" names the drive's current
// directory, the folder of "C:x.txt" but not of "C:\x.txt".
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (slash == std::string::npos) return drive ? path.substr(0, 2) : ".";
    const bool root = slash == 0 || (drive && slash == 2);
    return path.substr(0, root ? slash + 1 : slash);
}

// A new empty file of a unique name in the folder; false when none can be made.
bool new_temporary_file(const std::string& folder, std::string& name)
{
    char made[MAX_PATH];
    if (!file_calls().temp_file_name(folder.c_str(), "tvx", 0, made)) return false;
    name = made;
    return true;
}

void write_whole(const std::string& temp, std::string_view bytes, const std::string& path)
{
    FileCalls& f = file_calls();
    HANDLE h = f.create_file(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Exception("Cannot create file \"" + path + "\"");
    bool ok = write_all(h, bytes, f.write_file);
    if (!FlushFileBuffers(h)) ok = false;
    if (!CloseHandle(h)) ok = false;
    if (!ok) throw Exception("Cannot write file \"" + path + "\"");
}

// Windows 9x has no MoveFileEx: the old file steps aside under a name of its own, the new
// one takes its place, and the old one comes back when that fails.
bool swap_in_without_replace(const std::string& temp, const std::string& path, const std::string& folder)
{
    FileCalls& f = file_calls();
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return f.move_file(temp.c_str(), path.c_str());
    std::string aside;
    if (!new_temporary_file(folder, aside)) return false;
    DeleteFileA(aside.c_str());
    if (!f.move_file(path.c_str(), aside.c_str())) return false;
    if (!f.move_file(temp.c_str(), path.c_str())) {
        f.move_file(aside.c_str(), path.c_str());
        return false;
    }
    DeleteFileA(aside.c_str());
    return true;
}

}  // namespace

void replace_file_bytes(const std::string& path, std::string_view bytes)
{
    const std::string folder = folder_of(path);
    std::string temp;
    if (!new_temporary_file(folder, temp)) throw Exception("Cannot create file \"" + path + "\"");
    try {
        write_whole(temp, bytes, path);
    } catch (...) {
        DeleteFileA(temp.c_str());
        throw;
    }
    const bool moved = get_os_kind() == OS_WIN9X
                           ? swap_in_without_replace(temp, path, folder)
                           : file_calls().move_file_ex(temp.c_str(), path.c_str(),
                                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) {
        DeleteFileA(temp.c_str());
        throw Exception("Cannot write file \"" + path + "\"");
    }
}
