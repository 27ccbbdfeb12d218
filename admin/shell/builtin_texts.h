#pragma once
// The built-in string table of the administrator (one table for every section).

#include <string>

// The built-in text of a string id, or nullptr when the id has none.
const char* builtin_text(int id);

// The same as a string; empty when the id has no text.
std::string builtin_string(int id);
