// The text of an in-memory INI file and the document read from it, without any
// platform: TMemIniFile keeps its content in an IniDocument, and the readers of
// imported files can be built and fuzzed on their own.
#pragma once

#include <string>
#include <vector>

// Section and key names compare without regard to (ASCII) case.
bool IniSameText(const std::string& a, const std::string& b);

// The lines of a text: split at CR LF, LF or CR; a last line without an end counts.
std::vector<std::string> IniSplitLines(const std::string& text);

// Decimal, or "0x"/"0X" hexadecimal longer than 2 characters (wrapping to 32 bits).
// False for anything else, an empty text too.
bool ParseIniInteger(const std::string& s, int& out);

// Reading: every line is trimmed of blanks and control characters; empty lines and
// lines starting with ";" are skipped; "[name]" opens a section; lines before the
// first section are ignored; "key=value" gives a key and a value, both trimmed
// (with TrimValues false the value keeps its blanks, only the line end goes); a line
// without "=" is a key with an empty value. A section that appears twice continues
// the first one, and of a key that appears twice in a section the first one counts.
//
// Writing (Text): per section "[name]", its "key=value" lines and an empty line, all
// ending in CR LF. Sections stay where they first appeared and keys where they were
// first read or written.
class IniDocument {
public:
  struct Key {
    std::string name, value;
  };
  struct Section {
    std::string name;
    std::vector<Key> keys;
  };

  explicit IniDocument(bool TrimValues = true) : trim_values_(TrimValues) {}

  void SetText(const std::string& text);
  std::string Text() const;
  void Clear() { sections_.clear(); }
  const std::vector<Section>& Sections() const { return sections_; }

  Section* Find(const std::string& name);
  Key* FindKey(Section* s, const std::string& name);
  // The value of a key, or null when the section or the key is missing.
  const std::string* Value(const std::string& Section, const std::string& Ident);
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);

private:
  std::vector<Section> sections_;
  bool trim_values_;
};
