#pragma once
// Whole files as bytes (no line-end translation): the scrambled text table, the device
// configuration file, the COM settings file and the saved logs.

#include <windows.h>

#include <string>
#include <string_view>

// False when the file does not exist; throws Exception when it exists but cannot be read.
bool read_file_bytes(const std::string& path, std::string* bytes);
// Replaces the file; throws Exception when it cannot.
void write_file_bytes(const std::string& path, std::string_view bytes);

// The calls read_file_bytes and replace_file_bytes make; tests put failing ones in.
// `= FileCalls{}` puts the real calls back.
struct FileCalls {
    decltype(&GetTempFileNameA) temp_file_name = &GetTempFileNameA;
    decltype(&CreateFileA) create_file = &CreateFileA;
    decltype(&ReadFile) read_file = &ReadFile;
    decltype(&WriteFile) write_file = &WriteFile;
    decltype(&MoveFileExA) move_file_ex = &MoveFileExA;
    decltype(&MoveFileA) move_file = &MoveFileA;
};
FileCalls& file_calls();

// Replaces the file without ever losing the old one: the bytes go to a new file in the
// same folder, which then takes the old one's place. Throws Exception when the file cannot
// be written; the old file is then as it was.
void replace_file_bytes(const std::string& path, std::string_view bytes);
