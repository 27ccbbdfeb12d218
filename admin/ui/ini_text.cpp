/*
 * Parses INI text into an ordered list of sections, each holding an ordered list of keys, and
 * writes it back as text. SetText rebuilds everything through IniSplitLines and Trim. Find and
 * FindKey match names without regard to case and are used by every read and write, so each name is
 * stored once, in the case it first had. Comments, blank lines and lines before the first header
 * are dropped, so Text() gives a normalized form rather than the text that was read.
 */
#include "ini_text.h"

#include <cctype>

namespace {
// Every byte up to space counts as blank, tab and CR included; the unsigned cast keeps bytes above
// 127 non-blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}
}  // namespace

bool IniSameText(const std::string& a, const std::string& b) {
  // Strings of different length never match; otherwise characters are compared after tolower, so
  // "Main" matches "MAIN".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::vector<std::string> IniSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    // CR, LF and CR LF each end one line. "a", LF, LF, "b" gives three lines with an empty middle
    // one; a final line end adds no empty line, and empty text gives no lines.
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, e - i));
    i = e + 1;
    if (text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

bool ParseIniInteger(const std::string& s, int& out) {
  // Hex needs a digit after the prefix, so "0x" alone takes the decimal path and fails there.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    unsigned long long v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
      // The limit is 32 bits, and larger values wrap to negative: 0xFFFFFFFF gives −1.
      if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<int>(static_cast<unsigned>(v));
    return true;
  }
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // A sign alone, or empty text, is not a number.
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stops at 2^31, the largest magnitude a negative int allows, before v can overflow.
    if (v > 0x80000000ll) return false;
  }
  if (neg) v = -v;
  // 2147483648 gets through the loop but is rejected here unless it was negative; "-2147483648" is
  // accepted.
  if (v > 0x7FFFFFFFll) return false;
  out = static_cast<int>(v);
  return true;
}

void IniDocument::SetText(const std::string& text) {
  sections_.clear();
  Section* current = nullptr;
  for (const std::string& raw : IniSplitLines(text)) {
    std::string line = Trim(raw);
    // Only lines that start with ';' after trimming are comments.
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = Trim(line.substr(1, line.size() - 2));
      // A header repeated in any case reopens the earlier section, so the keys of both merge.
      current = Find(name);
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // Keys before the first section header are dropped.
    if (!current) continue;
    // A line without '=' becomes a key with an empty value.
    std::string key = line, value;
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      key = Trim(line.substr(0, eq));
      if (trim_values_) {
        value = Trim(line.substr(eq + 1));
      } else {
        // Only the line end goes; the value's own blanks stay.
        size_t raw_eq = raw.find('=');
        // The first '=' of the raw line is the one found in the trimmed line, since trimming
        // removes only blanks.
        value = raw.substr(raw_eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      }
    }
    // A repeated key keeps its first value.
    if (!FindKey(current, key)) current->keys.push_back({key, value});
  }
}

std::string IniDocument::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    // Each section ends with a blank line; a section without keys is still written as its header.
    out += "[" + s.name + "]\r\n";
    for (const Key& k : s.keys) out += k.name + "=" + k.value + "\r\n";
    out += "\r\n";
  }
  return out;
}

IniDocument::Section* IniDocument::Find(const std::string& name) {
  for (Section& s : sections_)
    if (IniSameText(s.name, name)) return &s;
  return nullptr;
}

IniDocument::Key* IniDocument::FindKey(Section* s, const std::string& name) {
  if (!s) return nullptr;
  for (Key& k : s->keys)
    if (IniSameText(k.name, name)) return &k;
  return nullptr;
}

const std::string* IniDocument::Value(const std::string& Section, const std::string& Ident) {
  Key* k = FindKey(Find(Section), Ident);
  return k ? &k->value : nullptr;
}

void IniDocument::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  struct Section* s = Find(Section);
  if (!s) {
    sections_.push_back({Section, {}});
    s = &sections_.back();
  }
  // An existing key keeps the case of its stored name and changes only its value; new sections and
  // keys are appended.
  if (Key* k = FindKey(s, Ident)) k->value = Value;
  else s->keys.push_back({Ident, Value});
}

void IniDocument::EraseSection(const std::string& Section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (IniSameText(it->name, Section)) {
      // Only the first match is erased; SetText and WriteString never create a second section with
      // the same name.
      sections_.erase(it);
      return;
    }
}

void IniDocument::DeleteKey(const std::string& Section, const std::string& Ident) {
  struct Section* s = Find(Section);
  if (!s) return;
  for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
    if (IniSameText(it->name, Ident)) {
      // Only the first match is removed; SetText and WriteString never store a key name twice in
      // one section.
      s->keys.erase(it);
      return;
    }
}
