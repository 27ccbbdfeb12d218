/*
 * An in-memory INI model with case-insensitive lookup, plus whole-file read and write helpers for
 * Windows and for other platforms. Sections live in a vector in order of first appearance. A map
 * from the lowercased name to the vector position indexes them, and each section indexes its keys
 * the same way. find_or_add and add_key are the only places that grow the vectors, and each
 * updates its index alongside. Because of this, positions stay valid until clear drops both.
 */
#include "ini_text.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// Only ASCII letters fold. Bytes from 0x80 up are compared exactly, so non-ASCII names that differ
// in case are different names.
std::string fold(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_blank(char c)
{
    // The unsigned cast keeps bytes from 0x80 up from being taken as blanks, which a negative
    // signed char would be.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

const IniText::Section* IniText::find(std::string_view section) const
{
    const auto it = index_.find(fold(section));
    // The pointer is into sections_ and is invalidated when find_or_add grows the vector.
    return it == index_.end() ? nullptr : &sections_[it->second];
}

IniText::Section& IniText::find_or_add(std::string_view section)
{
    const std::string folded = fold(section);
    const auto it = index_.find(folded);
    if (it != index_.end()) return sections_[it->second];
    // The position is the size before push_back, so it names the section about to be added.
    index_.emplace(folded, sections_.size());
    sections_.push_back(Section{std::string(section), {}, {}});
    return sections_.back();
}

bool IniText::add_key(Section& s, std::string_view key, std::string_view value)
{
    // emplace fails on an existing folded key, which is how the first value wins.
    const auto inserted = s.index.emplace(fold(key), s.keys.size());
    if (!inserted.second) return false;
    s.keys.emplace_back(std::string(key), std::string(value));
    return true;
}

void IniText::parse(std::string_view text)
{
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For a last line without LF, pos becomes size + 1 and the loop ends.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == ';') continue;
        // The size test keeps a lone "[" from counting as a section line. "[]" opens a section
        // with an empty name.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            current = &find_or_add(trim(trimmed.substr(1, trimmed.size() - 2)));
            continue;
        }
        if (!current) continue;

        // The '=' is searched in the untrimmed line. Without one, substr(0, npos) takes the whole
        // line as the key and the value stays empty.
        const std::size_t eq = line.find('=');
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) continue;
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = line.substr(eq + 1);
            // For example, "  Port = 80 " gives key "Port" and value "80" when trimmed, or " 80 "
            // when verbatim.
            if (mode_ == ValueMode::Trimmed) value = trim(value);
        }
        add_key(*current, key, value);
    }
}

std::string IniText::to_text() const
{
    std::string out;
    for (const Section& s : sections_) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const auto& kv : s.keys) {
            out += kv.first;
            out += '=';
            out += kv.second;
            out += "\r\n";
        }
        // Each section, the last one included, is followed by an empty line.
        out += "\r\n";
    }
    return out;
}

bool IniText::read(std::string_view section, std::string_view key, std::string* value) const
{
    const Section* s = find(section);
    if (!s) return false;
    const auto it = s->index.find(fold(key));
    if (it == s->index.end()) return false;
    // A null value pointer only tests for the key, as value_exists does.
    if (value) *value = s->keys[it->second].second;
    return true;
}

std::string IniText::read(std::string_view section, std::string_view key,
                          std::string_view default_value) const
{
    std::string value;
    if (!read(section, key, &value)) value = std::string(default_value);
    return value;
}

void IniText::write(std::string_view section, std::string_view key, std::string_view value)
{
    Section& s = find_or_add(section);
    const auto it = s.index.find(fold(key));
    if (it != s.index.end()) {
        // An existing key keeps its first spelling and its place; only the value changes.
        s.keys[it->second].second = std::string(value);
    } else {
        add_key(s, key, value);
    }
}

bool IniText::section_exists(std::string_view section) const
{
    const Section* s = find(section);
    // A section that only appeared as a header line, with no keys, counts as missing.
    return s && !s->keys.empty();
}

bool IniText::value_exists(std::string_view section, std::string_view key) const
{
    return read(section, key, nullptr);
}

std::vector<std::string> IniText::section_names() const
{
    std::vector<std::string> names;
    for (const Section& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<std::string> IniText::key_names(std::string_view section) const
{
    std::vector<std::string> names;
    if (const Section* s = find(section)) {
        for (const auto& kv : s->keys) names.push_back(kv.first);
    }
    return names;
}

void IniText::clear()
{
    sections_.clear();
    index_.clear();
}

#ifdef _WIN32

bool read_file_bytes(const std::string& path, std::string* bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Only a missing file or folder gives false; every other open failure throws.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
        throw IniFileError("Cannot open file " + path);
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
    if (!ok) throw IniFileError("Cannot read file " + path);
    *bytes = std::move(data);
    return true;
}

void write_file_bytes(const std::string& path, std::string_view bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw IniFileError("Cannot create file " + path);
    // Writes go in chunks of at most 1 MiB (0x100000 bytes), and each chunk is advanced by what
    // WriteFile reports as written.
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(
            bytes.size() - done > 0x100000 ? 0x100000 : bytes.size() - done);
        // A zero-byte write counts as failure; otherwise the loop would never end.
        if (!WriteFile(h, bytes.data() + done, chunk, &put, nullptr) || put == 0) {
            ok = false;
            break;
        }
        done += put;
    }
    // A failing close also fails the write, since buffered data may be lost there.
    if (!CloseHandle(h)) ok = false;
    if (!ok) throw IniFileError("Cannot write file " + path);
}

#else

bool read_file_bytes(const std::string& path, std::string* bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // ENOTDIR covers a path whose folder part is a file, which is treated like a missing file.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw IniFileError("Cannot open file " + path);
    }
    std::string data;
    char buf[16384];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    // fread returns 0 both at end of file and on error; ferror tells them apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw IniFileError("Cannot read file " + path);
    *bytes = std::move(data);
    return true;
}

void write_file_bytes(const std::string& path, std::string_view bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw IniFileError("Cannot create file " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) throw IniFileError("Cannot write file " + path);
}

#endif
