#pragma once
// Whole files as bytes (no line-end translation), for the scrambled text table.

#include <string>
#include <string_view>

// False when the file does not exist; throws Exception when it exists but cannot be read.
bool read_file_bytes(const std::string& path, std::string* bytes);
// Replaces the file; throws Exception when it cannot.
void write_file_bytes(const std::string& path, std::string_view bytes);
