#include "ini.h"

#include <fstream>
#include <sstream>

namespace {
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Decimal, or "0x"/"0X" hexadecimal longer than 2 characters; the result wraps to
// 32 bits for hexadecimal. False for anything else.
bool ParseIniInteger(const std::string& s, int& out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    unsigned long long v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<int>(static_cast<unsigned>(v));
    return true;
  }
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 0x80000000ll) return false;
  }
  if (neg) v = -v;
  if (v > 0x7FFFFFFFll) return false;
  out = static_cast<int>(v);
  return true;
}
}  // namespace

// ---------------------------------------------------------------- TMemIniFile

TMemIniFile::TMemIniFile(const std::string& FileName, bool TrimValues)
    : TCustomIniFile(FileName), trim_values_(TrimValues) {
  if (FileName.empty() || GetFileAttributesA(FileName.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::ifstream f(FileName, std::ios::binary);
  if (!f) throw EIniFileError("Cannot open file \"" + FileName + "\"");
  std::ostringstream ss;
  ss << f.rdbuf();
  SetText(ss.str());
}

void TMemIniFile::SetText(const std::string& text) {
  sections_.clear();
  TStringList lines;
  lines.SetText(text);
  Section* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string raw = lines.Strings(i);
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = Trim(line.substr(1, line.size() - 2));
      current = Find(name);
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    if (!current) continue;
    std::string key = line, value;
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      key = Trim(line.substr(0, eq));
      if (trim_values_) {
        value = Trim(line.substr(eq + 1));
      } else {
        // Only the line end goes; the value's own blanks stay.
        size_t raw_eq = raw.find('=');
        value = raw.substr(raw_eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      }
    }
    if (!FindKey(current, key)) current->keys.push_back({key, value});
  }
}

std::string TMemIniFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const Key& k : s.keys) out += k.name + "=" + k.value + "\r\n";
    out += "\r\n";
  }
  return out;
}

void TMemIniFile::UpdateFile() {
  std::ofstream f(FileName(), std::ios::binary | std::ios::trunc);
  if (!f) throw EIniFileError("Cannot create file \"" + FileName() + "\"");
  f << Text();
  f.flush();
  if (!f) throw EIniFileError("Cannot write file \"" + FileName() + "\"");
}

TMemIniFile::Section* TMemIniFile::Find(const std::string& name) {
  for (Section& s : sections_)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

TMemIniFile::Key* TMemIniFile::FindKey(Section* s, const std::string& name) {
  if (!s) return nullptr;
  for (Key& k : s->keys)
    if (SameText(k.name, name)) return &k;
  return nullptr;
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) {
  Key* k = FindKey(Find(Section), Ident);
  return k ? k->value : Default;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  struct Section* s = Find(Section);
  if (!s) {
    sections_.push_back({Section, {}});
    s = &sections_.back();
  }
  if (Key* k = FindKey(s, Ident)) k->value = Value;
  else s->keys.push_back({Ident, Value});
}

int TMemIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  Key* k = FindKey(Find(Section), Ident);
  int v;
  return k && ParseIniInteger(k->value, v) ? v : Default;
}

void TMemIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TMemIniFile::SectionExists(const std::string& Section) {
  struct Section* s = Find(Section);
  return s && !s->keys.empty();
}

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  return FindKey(Find(Section), Ident) != nullptr;
}

void TMemIniFile::ReadSection(const std::string& Section, TStringList& Keys) {
  Keys.Clear();
  if (struct Section* s = Find(Section))
    for (const Key& k : s->keys) Keys.Add(k.name);
}

void TMemIniFile::ReadSections(TStringList& Sections) {
  Sections.Clear();
  for (const Section& s : sections_) Sections.Add(s.name);
}

void TMemIniFile::EraseSection(const std::string& Section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameText(it->name, Section)) {
      sections_.erase(it);
      return;
    }
}

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  struct Section* s = Find(Section);
  if (!s) return;
  for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
    if (SameText(it->name, Ident)) {
      s->keys.erase(it);
      return;
    }
}

// ---------------------------------------------------------------- TRegistryIniFile

namespace {
struct KeyHolder {
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) RegCloseKey(key);
  }
};

void DeleteTree(HKEY parent, const std::string& name) {
  HKEY k;
  if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &k) == ERROR_SUCCESS) {
    char sub[256];
    for (;;) {
      DWORD n = sizeof(sub);
      if (RegEnumKeyExA(k, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      DeleteTree(k, sub);
    }
    RegCloseKey(k);
  }
  RegDeleteKeyA(parent, name.c_str());
}
}  // namespace

TRegistryIniFile::TRegistryIniFile(const std::string& FileName, HKEY Root) : TCustomIniFile(FileName), root_(Root) {}

std::string TRegistryIniFile::Path(const std::string& Section) const {
  return Section.empty() ? FileName() : FileName() + "\\" + Section;
}

HKEY TRegistryIniFile::OpenRead(const std::string& Section) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root_, Path(Section).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return nullptr;
  return k;
}

HKEY TRegistryIniFile::OpenWrite(const std::string& Section) {
  HKEY k = nullptr;
  LONG r = RegCreateKeyExA(root_, Path(Section).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
  if (r != ERROR_SUCCESS) throw ERegistryException("Failed to create key " + Path(Section) + " (" + IntToStr(r) + ")");
  return k;
}

void TRegistryIniFile::Write(const std::string& Section, const std::string& Ident, DWORD type, const void* data,
                             DWORD size) {
  KeyHolder k{OpenWrite(Section)};
  LONG r = RegSetValueExA(k.key, Ident.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  if (r != ERROR_SUCCESS) throw ERegistryException("Failed to set data for '" + Ident + "' (" + IntToStr(r) + ")");
}

std::string TRegistryIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                         const std::string& Default) {
  KeyHolder k{OpenRead(Section)};
  if (!k.key) return Default;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return Default;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Default;
  std::string s(size, '\0');
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&s[0]), &size) != ERROR_SUCCESS)
    return Default;
  s.resize(size);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void TRegistryIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  Write(Section, Ident, REG_SZ, Value.c_str(), static_cast<DWORD>(Value.size() + 1));
}

int TRegistryIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  KeyHolder k{OpenRead(Section)};
  if (!k.key) return Default;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return Default;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    int v;
    std::string s = ReadString(Section, Ident, "");
    bool decimal = !s.empty() && s.find_first_not_of("0123456789", s[0] == '-' ? 1 : 0) == std::string::npos;
    return decimal && TryStrToInt(s, v) ? v : Default;
  }
  if ((type == REG_DWORD || type == REG_BINARY) && size == 4) {
    DWORD v = 0;
    if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS)
      return static_cast<int>(v);
  }
  return Default;
}

void TRegistryIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  DWORD type = 0;
  {
    KeyHolder k{OpenRead(Section)};
    if (!k.key || RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) type = 0;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    WriteString(Section, Ident, IntToStr(Value));
    return;
  }
  DWORD v = static_cast<DWORD>(Value);
  Write(Section, Ident, REG_DWORD, &v, sizeof(v));
}

std::vector<std::uint8_t> TRegistryIniFile::ReadBinaryData(const std::string& Section, const std::string& Ident) {
  KeyHolder k{OpenRead(Section)};
  if (!k.key) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY)
    return {};
  std::vector<std::uint8_t> data(size);
  if (size && RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

void TRegistryIniFile::WriteBinaryData(const std::string& Section, const std::string& Ident,
                                       const std::vector<std::uint8_t>& Data) {
  Write(Section, Ident, REG_BINARY, Data.data(), static_cast<DWORD>(Data.size()));
}

bool TRegistryIniFile::SectionExists(const std::string& Section) {
  KeyHolder k{OpenRead(Section)};
  return k.key != nullptr;
}

bool TRegistryIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  KeyHolder k{OpenRead(Section)};
  return k.key && RegQueryValueExA(k.key, Ident.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void TRegistryIniFile::ReadSection(const std::string& Section, TStringList& Keys) {
  Keys.Clear();
  KeyHolder k{OpenRead(Section)};
  if (!k.key) return;
  char name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof(name);
    if (RegEnumValueA(k.key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Keys.Add(std::string(name, n));
  }
}

void TRegistryIniFile::ReadSections(TStringList& Sections) {
  Sections.Clear();
  KeyHolder k{OpenRead("")};
  if (!k.key) return;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof(name);
    if (RegEnumKeyExA(k.key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Sections.Add(std::string(name, n));
  }
}

void TRegistryIniFile::EraseSection(const std::string& Section) {
  HKEY parent;
  if (RegOpenKeyExA(root_, FileName().c_str(), 0, KEY_READ | KEY_WRITE, &parent) != ERROR_SUCCESS) return;
  DeleteTree(parent, Section);
  RegCloseKey(parent);
}

void TRegistryIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  HKEY k;
  if (RegOpenKeyExA(root_, Path(Section).c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, Ident.c_str());
  RegCloseKey(k);
}
