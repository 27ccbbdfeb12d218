/*
 * Provides two INI stores behind one interface. TMemIniFile holds the whole file in an
 * IniDocument, reads it once in the constructor and writes it back in full only in UpdateFile;
 * every other call works on doc_. TRegistryIniFile maps each section to a subkey of the key
 * FileName under root_. It opens a key for each single operation through OpenRead or OpenWrite and
 * mostly closes it through KeyHolder at scope end. A missing value, or one of an unexpected type,
 * reads as the caller's default.
 */
#include "ini.h"

#include <fstream>
#include <sstream>

// ---------------------------------------------------------------- TMemIniFile

TMemIniFile::TMemIniFile(const std::string& FileName, bool TrimValues)
    : TCustomIniFile(FileName), doc_(TrimValues) {
  // An empty name or a missing file gives an empty document without error; only a file that exists
  // but cannot be opened throws.
  if (FileName.empty() || GetFileAttributesA(FileName.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // Binary mode hands CR LF pairs through unchanged; IniSplitLines handles them.
  std::ifstream f(FileName, std::ios::binary);
  if (!f) throw EIniFileError("Cannot open file \"" + FileName + "\"");
  std::ostringstream ss;
  ss << f.rdbuf();
  SetText(ss.str());
}

void TMemIniFile::UpdateFile() {
  // Binary mode is used because Text() already ends lines with CR LF, and text mode on Windows
  // would add a second CR.
  std::ofstream f(FileName(), std::ios::binary | std::ios::trunc);
  if (!f) throw EIniFileError("Cannot create file \"" + FileName() + "\"");
  f << Text();
  // Flushing before the check makes a failed write throw here instead of being lost when the
  // stream closes.
  f.flush();
  if (!f) throw EIniFileError("Cannot write file \"" + FileName() + "\"");
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) {
  const std::string* v = doc_.Value(Section, Ident);
  // Only a missing key gives Default; a key with an empty value returns an empty string.
  return v ? *v : Default;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  doc_.WriteString(Section, Ident, Value);
}

int TMemIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int Default) {
  const std::string* v = doc_.Value(Section, Ident);
  int n;
  // For example, "0x1F" gives 31 and "12a" gives Default.
  return v && ParseIniInteger(*v, n) ? n : Default;
}

void TMemIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TMemIniFile::SectionExists(const std::string& Section) {
  const IniDocument::Section* s = doc_.Find(Section);
  // A section header with no keys counts as absent here, though ReadSections still lists it.
  return s && !s->keys.empty();
}

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  return doc_.Value(Section, Ident) != nullptr;
}

void TMemIniFile::ReadSection(const std::string& Section, TStringList& Keys) {
  // Cleared first, so a missing section leaves an empty list.
  Keys.Clear();
  if (const IniDocument::Section* s = doc_.Find(Section))
    for (const IniDocument::Key& k : s->keys) Keys.Add(k.name);
}

void TMemIniFile::ReadSections(TStringList& Sections) {
  Sections.Clear();
  for (const IniDocument::Section& s : doc_.Sections()) Sections.Add(s.name);
}

void TMemIniFile::EraseSection(const std::string& Section) { doc_.EraseSection(Section); }

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) { doc_.DeleteKey(Section, Ident); }

// ---------------------------------------------------------------- TRegistryIniFile

namespace {
// Closes the held key when the scope ends, including when Write throws after OpenWrite succeeded.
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
    // Always takes index 0, because each deleted subkey moves the next one to the front. The loop
    // stops when none is left or when enumeration fails, for example on a name too long for the
    // buffer.
    for (;;) {
      DWORD n = sizeof(sub);
      if (RegEnumKeyExA(k, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      DeleteTree(k, sub);
    }
    RegCloseKey(k);
  }
  // RegDeleteKeyA removes only a key without subkeys, so the children go first. The delete is
  // tried even when the key could not be opened.
  RegDeleteKeyA(parent, name.c_str());
}
}  // namespace

TRegistryIniFile::TRegistryIniFile(const std::string& FileName, HKEY Root) : TCustomIniFile(FileName), root_(Root) {}

std::string TRegistryIniFile::Path(const std::string& Section) const {
  // An empty section names the file's own key, which ReadSections enumerates.
  return Section.empty() ? FileName() : FileName() + "\\" + Section;
}

HKEY TRegistryIniFile::OpenRead(const std::string& Section) {
  HKEY k = nullptr;
  // A missing key gives nullptr, which every reader treats like a missing value.
  if (RegOpenKeyExA(root_, Path(Section).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return nullptr;
  return k;
}

HKEY TRegistryIniFile::OpenWrite(const std::string& Section) {
  HKEY k = nullptr;
  // Opens an existing key or creates it, creating any missing parents too.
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
  // The first query learns only the type and byte size; the second fills a buffer of that size.
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return Default;
  // REG_EXPAND_SZ text is returned with its variables unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Default;
  std::string s(size, '\0');
  if (RegQueryValueExA(k.key, Ident.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&s[0]), &size) != ERROR_SUCCESS)
    return Default;
  // The second query reports the bytes it wrote. Stored strings may end in one or more NULs, and
  // these are removed.
  s.resize(size);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void TRegistryIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  // The size counts the terminating NUL, which REG_SZ data includes.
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
    // A string counts only as plain decimal with an optional leading minus. "-12" passes this
    // check; "+5", "0x10" and " 7" give Default, although TMemIniFile accepts hex.
    bool decimal = !s.empty() && s.find_first_not_of("0123456789", s[0] == '-' ? 1 : 0) == std::string::npos;
    return decimal && TryStrToInt(s, v) ? v : Default;
  }
  // A 4-byte binary value is read like a DWORD; the cast makes 0xFFFFFFFF read as −1.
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
  // An existing string value stays a string: writing 7 over "5" stores "7" as REG_SZ.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    WriteString(Section, Ident, IntToStr(Value));
    return;
  }
  // Negative numbers keep their bits, so −1 is stored as 0xFFFFFFFF and reads back as −1.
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
  // A zero-length value skips the second query and returns an empty vector.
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
  // Unlike TMemIniFile, a key with no values still counts as an existing section.
  return k.key != nullptr;
}

bool TRegistryIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  KeyHolder k{OpenRead(Section)};
  // True for a value of any type.
  return k.key && RegQueryValueExA(k.key, Ident.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void TRegistryIniFile::ReadSection(const std::string& Section, TStringList& Keys) {
  Keys.Clear();
  KeyHolder k{OpenRead(Section)};
  if (!k.key) return;
  // Holds the longest value name the registry allows plus its terminator.
  char name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof(name);
    // Indexes run up from 0, and the first failure, normally the end of the list, stops the loop.
    // n returns the name length without the terminator.
    if (RegEnumValueA(k.key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Keys.Add(std::string(name, n));
  }
}

void TRegistryIniFile::ReadSections(TStringList& Sections) {
  Sections.Clear();
  KeyHolder k{OpenRead("")};
  if (!k.key) return;
  // Key names are at most 255 characters, so 256 bytes hold any of them with the terminator.
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof(name);
    if (RegEnumKeyExA(k.key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Sections.Add(std::string(name, n));
  }
}

void TRegistryIniFile::EraseSection(const std::string& Section) {
  HKEY parent;
  // The parent is the file's key; without it there is nothing to erase.
  if (RegOpenKeyExA(root_, FileName().c_str(), 0, KEY_READ | KEY_WRITE, &parent) != ERROR_SUCCESS) return;
  DeleteTree(parent, Section);
  RegCloseKey(parent);
}

void TRegistryIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  HKEY k;
  // A missing key or value is ignored, and the delete result is not checked.
  if (RegOpenKeyExA(root_, Path(Section).c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, Ident.c_str());
  RegCloseKey(k);
}
