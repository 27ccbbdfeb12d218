#pragma once
// In-memory INI text shared by the text store and the configuration file class.
//
// Model: sections in the order of their first appearance; in each section the keys in the
// order in which they were first read or written. Section and key names match without
// regard to (ASCII) letter case; the spelling of the first appearance is kept.
//
// Reading (parse):
//   - lines end at LF; a CR before it is dropped;
//   - a line that, trimmed, is empty or starts with ';' is skipped;
//   - a line that, trimmed, starts with '[' and ends with ']' opens the section named by
//     the trimmed text between them;
//   - lines before the first section line are ignored;
//   - otherwise the key is the trimmed text before the first '=' and the value the text
//     after it; a line without '=' is a key with an empty value; a line with an empty key
//     is ignored;
//   - values are trimmed (ValueMode::Trimmed) or kept byte for byte (ValueMode::Verbatim);
//     "trimmed" removes leading and trailing blanks and control characters;
//   - duplicates, first wins: a section that appears again continues the first one (it
//     keeps its first place and gains the keys it did not have yet); a key that appears
//     again in the same section is ignored, its first value stays.
//
// Writing (to_text): for each section "[" name "]", then one line key "=" value per key,
// then one empty line; every line ends with CR LF; nothing else. A section without keys
// is written as its section line and the empty line.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A file that could not be read or written.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniText {
public:
    enum class ValueMode { Trimmed, Verbatim };

    explicit IniText(ValueMode mode = ValueMode::Trimmed) : mode_(mode) {}

    // Adds the lines of an INI text to the content (first wins, see above).
    void parse(std::string_view text);
    // The whole content in the written form.
    std::string to_text() const;

    // True and the value when the section has the key.
    bool read(std::string_view section, std::string_view key, std::string* value) const;
    std::string read(std::string_view section, std::string_view key,
                     std::string_view default_value) const;
    // Sets a key's value; a new key goes to the end of its section, a new section to the end.
    void write(std::string_view section, std::string_view key, std::string_view value);

    // True only for a section with at least one key.
    bool section_exists(std::string_view section) const;
    // True when the section has the key, whatever its value (an empty one included).
    bool value_exists(std::string_view section, std::string_view key) const;

    std::vector<std::string> section_names() const;
    std::vector<std::string> key_names(std::string_view section) const;
    void clear();

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::unordered_map<std::string, std::size_t> index;  // folded key -> position
    };

    const Section* find(std::string_view section) const;
    Section& find_or_add(std::string_view section);
    // Adds a key only when the section lacks it; returns whether it was added.
    static bool add_key(Section& s, std::string_view key, std::string_view value);

    ValueMode mode_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> index_;  // folded section name -> position
};

// Whole-file helpers (binary, no line-end translation). read_file_bytes returns false when
// the file does not exist and throws IniFileError when it exists but cannot be read;
// write_file_bytes replaces the file and throws IniFileError when it cannot.
bool read_file_bytes(const std::string& path, std::string* bytes);
void write_file_bytes(const std::string& path, std::string_view bytes);
