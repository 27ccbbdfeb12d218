#pragma once
// Test fixtures of the text store: a fresh empty folder that is the current directory while
// the object lives (removed afterwards with everything in it, one level of subfolders),
// and a test that starts there with no text store and no switches.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class TempWorkingDir {
public:
    TempWorkingDir()
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        char dir[MAX_PATH];
        GetTempFileNameA(tmp, "tws", 0, dir);
        DeleteFileA(dir);
        CreateDirectoryA(dir, nullptr);
        path_ = dir;
        char old[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, old);
        old_ = old;
        ok_ = SetCurrentDirectoryA(path_.c_str()) != 0;
    }
    ~TempWorkingDir()
    {
        SetCurrentDirectoryA(old_.c_str());
        remove_tree(path_, 1);
    }
    TempWorkingDir(const TempWorkingDir&) = delete;
    TempWorkingDir& operator=(const TempWorkingDir&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    static void remove_tree(const std::string& dir, int depth)
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = fd.cFileName;
                if (name == "." || name == "..") continue;
                const std::string full = dir + "\\" + name;
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    DeleteFileA(full.c_str());
                } else if (depth > 0) {
                    remove_tree(full, depth - 1);
                }
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string path_;
    std::string old_;
    bool ok_ = false;
};

#include "file_bytes.h"
#include "ini.h"
#include "switches.h"
#include "text_store.h"

#include <gtest/gtest.h>

// A test that starts in an empty current directory with no text store and no switches.
class FreshTextStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        free_text_store();
        dump_texts_mode = 0;
        missing_texts_allowed = 0;
    }
    void TearDown() override { free_text_store(); }

    TempWorkingDir dir_;
};

// The text table file as an INI object (values as written).
inline std::unique_ptr<TMemIniFile> read_text_table(const std::string& path = text_table_file_name)
{
    std::string bytes;
    EXPECT_TRUE(read_file_bytes(path, &bytes));
    auto ini = std::make_unique<TMemIniFile>(std::string(), false);
    ini->SetText(unscramble_text_table(bytes));
    return ini;
}

inline void write_text_table(const std::string& text)
{
    write_file_bytes(text_table_file_name, scramble_text_table(text));
}

inline std::vector<std::string> section_names(TMemIniFile& ini)
{
    TStringList list;
    ini.ReadSections(list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
}

inline std::vector<std::string> key_names(TMemIniFile& ini, const std::string& section)
{
    TStringList list;
    ini.ReadSection(section, list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
}
