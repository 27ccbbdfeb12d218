#pragma once
// The text store: every user-visible text of the administrator, by section and key, with
// the built-in texts as defaults. It is read from the scrambled text table file at start
// and written back by the "/o" dump.

#include <string>
#include <string_view>

// The text table file, looked up in the current directory at start.
extern const char text_table_file_name[];  // ".\Wistal.dll"
// A leftover file of that name in the current directory is deleted at start.
extern const char stale_text_file_name[];  // ".\msgfile"

// The byte transform of the text table file (see README): every byte on its own.
std::string scramble_text_table(std::string_view text);
std::string unscramble_text_table(std::string_view stored);

// Creates the store and reads the text table file into it. The file's full path is fixed
// here, so a later change of the current directory does not move it. True when the program
// may go on: the file exists, or "/o" or "/e" was given; otherwise the error box
// "Fail to Load File:" followed by the file name has been shown.
bool load_text_store();
// Writes the whole store, scrambled, to the text table file fixed at load (the current
// directory's when nothing was loaded). Throws Exception when the file cannot be written.
void save_text_store();
void free_text_store();
// Full path of the text table file that load_text_store fixed (empty before).
std::string text_table_path();

// One text of the store. A stored text is taken only when its printf conversions are the
// same as those of the default; otherwise the default comes back (the guard keeps a
// translated format text from taking other arguments than the code passes).
std::string read_text(std::string_view section, std::string_view key,
                      std::string_view default_value);
void write_text(std::string_view section, std::string_view key, std::string_view value);
bool text_section_exists(std::string_view section);

// Id getters: key = the id in decimal, default = the built-in text of the id.
std::string get_program_text(int id);  // "Program"
std::string get_column_text(int id);   // "Column String"
std::string get_dialog_text(int id);   // "Dialog Message"
std::string get_error_text(int id);    // "Error Message"
std::string get_tag_text(int id);      // "Tag String"
std::string get_misc_text(int id);     // "Misc Message"
std::string get_logmsg_text(int id);   // "LogMessage"
// "Column Width": an integer; default the built-in text of id + 900, or 100.
int get_column_width(int id);
// The built-in width of a column id (the default of get_column_width).
int default_column_width(int id);

// Name getters: key = the name, default = the given caption.
std::string get_action_text(std::string_view name, std::string_view default_caption);  // "Action"
std::string get_menu_text(std::string_view name, std::string_view default_caption);    // "Menu"

// Per-section writers of the "/o" dump: the current text of the id (the given caption for
// actions and menus) goes into the store.
void dump_program_text(int id);
void dump_column_text(int id);
void dump_column_width(int id);  // always the built-in width
void dump_dialog_text(int id);
void dump_error_text(int id);
void dump_tag_text(int id);
void dump_misc_text(int id);
void dump_logmsg_text(int id);
void dump_action_text(std::string_view name, std::string_view caption);
void dump_menu_text(std::string_view name, std::string_view caption);
// Writes every id section's texts (the ranges the dump covers).
void dump_id_texts();

// True when both texts carry the same printf conversions in the same order ("%%" is text).
bool same_format_conversions(std::string_view a, std::string_view b);
