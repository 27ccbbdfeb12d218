/*
 * Holds every user-visible text in one in-memory INI store keyed by section and key.
 * load_text_store fills it from the table file, and save_text_store writes it back through a
 * one-byte XOR. Id getters map to a section whose name is itself a built-in text and fall back to
 * the id's built-in text; read_text rejects a stored value whose printf conversions differ from
 * the default's. Dump functions copy current texts into the store so a later save writes a
 * complete table. Without a load, getters return defaults and save resolves the file name in the
 * current directory.
 */
#include "text_store.h"

#include "builtin_texts.h"
#include "file_bytes.h"
#include "switches.h"

#include "core.h"
#include "dialogs.h"
#include "ini.h"

#include <windows.h>

#include <memory>
#include <vector>

const char text_table_file_name[] = ".\\Wistal.dll";
const char stale_text_file_name[] = ".\\msgfile";

namespace {

// Section names are built-in texts that are never translated.
enum SectionId {
    kProgram = 501,
    kColumnString = 502,
    kColumnWidth = 503,
    kDialogMessage = 504,
    kErrorMessage = 505,
    kTagString = 506,
    kMiscMessage = 507,
    kAction = 508,
    kMenu = 509,
    kLogMessage = 510,
};

// Built-in text of a column's default width: column id + this offset.
constexpr int kWidthIdOffset = 900;
// Width used when neither the file nor the built-in width text parses as an integer.
constexpr int kFallbackWidth = 100;

// Each byte of the file is the byte of the text XOR this value (its own inverse).
constexpr unsigned char kTextTableKey = 0x5A;

// The store is an in-memory INI file that keeps values as written; it is never written to
// a file of its own (save_text_store scrambles its text into the text table file).
std::unique_ptr<TMemIniFile> store;

// Replaces any previous store, dropping its entries.
void create_store()
{
    store = std::make_unique<TMemIniFile>(std::string(), false);
}
// Set by load_text_store and cleared by free_text_store; empty means save_text_store resolves the
// name at save time.
std::string store_path;

std::string section_name(SectionId id)
{
    return builtin_string(id);
}

std::string id_key(int id)
{
    return std::to_string(id);
}

// The default comes from the built-in table by the bare id, so every section shares one default
// per id.
std::string get_id_text(SectionId section, int id)
{
    return read_text(section_name(section), id_key(id), builtin_string(id));
}

// Writes back the text a reader would get now, so an accepted translation survives a dump and a
// rejected one is replaced by the built-in text.
void dump_id_text(SectionId section, int id)
{
    write_text(section_name(section), id_key(id), get_id_text(section, id));
}

// Resolves against the current directory at call time; if the call fails or the buffer is too
// small, the relative name comes back unchanged.
std::string full_path(const char* name)
{
    char buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(name, sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) return name;
    return std::string(buf, n);
}

// One printf conversion starting at s[i] == '%': returns its text and moves i past it.
std::string next_conversion(std::string_view s, std::size_t& i)
{
    const std::size_t start = i++;
    auto take = [&](const char* set) {
        while (i < s.size() && std::string_view(set).find(s[i]) != std::string_view::npos) ++i;
    };
    take("-+ #0'");
    take("*0123456789");
    if (i < s.size() && s[i] == '.') {
        ++i;
        take("*0123456789");
    }
    take("hlLqjztI36");
    // A trailing "%" takes no character here, so "%d%" yields two conversions.
    if (i < s.size()) ++i;  // the conversion character (or whatever stands there)
    return std::string(s.substr(start, i - start));
}

// Lists conversions in order and skips "%%" pairs, so "100%% of %d" gives just "%d".
std::vector<std::string> conversions(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '%') {
            i += 2;
            continue;
        }
        out.push_back(next_conversion(s, i));
    }
    return out;
}

}  // namespace

std::string scramble_text_table(std::string_view text)
{
    std::string out(text);
    // XORs each byte as unsigned, so the length is unchanged.
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kTextTableKey);
    return out;
}

std::string unscramble_text_table(std::string_view stored)
{
    return scramble_text_table(stored);  // XOR is its own inverse
}

bool same_format_conversions(std::string_view a, std::string_view b)
{
    return conversions(a) == conversions(b);
}

// The leftover file is deleted and the store recreated before the read, and the path is fixed
// first so save writes back to the same file.
bool load_text_store()
{
    DeleteFileA(stale_text_file_name);
    create_store();
    store_path = full_path(text_table_file_name);

    std::string bytes;
    bool present = false;
    // A read that throws counts as a missing file instead of ending the start.
    try {
        present = read_file_bytes(store_path, &bytes);
    } catch (const Exception&) {
        present = false;
    }
    // Only a present file fills the store; otherwise it stays empty and every getter returns its
    // default.
    if (present) store->SetText(unscramble_text_table(bytes));
    if (present || dump_texts_mode || missing_texts_allowed) return true;

    // The store is empty here, so the error box shows the built-in text of 230.
    MessageDlg(get_error_text(230) + text_table_file_name, mtError, mbOK);
    return false;
}

void save_text_store()
{
    // A null store writes an empty file.
    const std::string path = store_path.empty() ? full_path(text_table_file_name) : store_path;
    const std::string text = store ? store->Text() : std::string();
    write_file_bytes(path, scramble_text_table(text));
}

void free_text_store()
{
    // After this, getters return defaults until the next load or write_text.
    store.reset();
    store_path.clear();
}

std::string text_table_path()
{
    return store_path;
}

std::string read_text(std::string_view section, std::string_view key,
                      std::string_view default_value)
{
    const std::string name(section), ident(key);
    // A missing key returns the default, while a present empty value is returned as the text.
    if (!store || !store->ValueExists(name, ident)) return std::string(default_value);
    std::string value = store->ReadString(name, ident, std::string());
    // Example: the default "COM%d..." gives ["%d"] and a stored "COM%s" gives ["%s"], so the
    // default wins. A default with no conversions accepts any stored value.
    if (!same_format_conversions(value, default_value) && !conversions(default_value).empty())
        return std::string(default_value);
    return value;
}

void write_text(std::string_view section, std::string_view key, std::string_view value)
{
    // Writing before any load creates the store lazily and leaves store_path empty.
    if (!store) create_store();
    store->WriteString(std::string(section), std::string(key), std::string(value));
}

bool text_section_exists(std::string_view section)
{
    return store && store->SectionExists(std::string(section));
}

std::string get_program_text(int id) { return get_id_text(kProgram, id); }
std::string get_column_text(int id) { return get_id_text(kColumnString, id); }
std::string get_dialog_text(int id) { return get_id_text(kDialogMessage, id); }
std::string get_error_text(int id) { return get_id_text(kErrorMessage, id); }
std::string get_tag_text(int id) { return get_id_text(kTagString, id); }
std::string get_misc_text(int id) { return get_id_text(kMiscMessage, id); }
std::string get_logmsg_text(int id) { return get_id_text(kLogMessage, id); }

int default_column_width(int id)
{
    int width = 0;
    // Column 33 uses the built-in text of 933.
    return TryStrToInt(builtin_string(id + kWidthIdOffset), width) ? width : kFallbackWidth;
}

int get_column_width(int id)
{
    int width = 0;
    // The empty default has no conversions, so any stored value reaches TryStrToInt; a failed
    // parse falls back to the built-in width.
    const std::string text = read_text(section_name(kColumnWidth), id_key(id), "");
    return TryStrToInt(text, width) ? width : default_column_width(id);
}

std::string get_action_text(std::string_view name, std::string_view default_caption)
{
    return read_text(section_name(kAction), name, default_caption);
}

std::string get_menu_text(std::string_view name, std::string_view default_caption)
{
    return read_text(section_name(kMenu), name, default_caption);
}

void dump_program_text(int id) { dump_id_text(kProgram, id); }
void dump_column_text(int id) { dump_id_text(kColumnString, id); }
void dump_dialog_text(int id) { dump_id_text(kDialogMessage, id); }
void dump_error_text(int id) { dump_id_text(kErrorMessage, id); }
void dump_tag_text(int id) { dump_id_text(kTagString, id); }
void dump_misc_text(int id) { dump_id_text(kMiscMessage, id); }
void dump_logmsg_text(int id) { dump_id_text(kLogMessage, id); }

// Writes the built-in width, so a width read from the file is overwritten by the dump.
void dump_column_width(int id)
{
    write_text(section_name(kColumnWidth), id_key(id), std::to_string(default_column_width(id)));
}

void dump_action_text(std::string_view name, std::string_view caption)
{
    write_text(section_name(kAction), name, caption);
}

void dump_menu_text(std::string_view name, std::string_view caption)
{
    write_text(section_name(kMenu), name, caption);
}

void dump_id_texts()
{
    // Fixed id ranges per section; ids outside them are not written, but entries already in the
    // store stay.
    for (int id = 401; id <= 405; ++id) dump_program_text(id);
    for (int id = 10; id <= 45; ++id) dump_column_text(id);
    for (int id = 10; id <= 45; ++id) dump_column_width(id);
    for (int id = 601; id <= 602; ++id) dump_dialog_text(id);
    for (int id = 200; id <= 252; ++id) dump_error_text(id);
    for (int id = 51; id <= 93; ++id) dump_tag_text(id);
    for (int id = 101; id <= 117; ++id) dump_misc_text(id);
    dump_misc_text(120);  // the question before a unit's password is removed
    for (int id = 1001; id <= 1020; ++id) dump_logmsg_text(id);
}
