// INI files: the in-memory INI file (text form below) and the registry INI file
// (a section is a subkey of the file's key).
#pragma once

#include "core.h"
#include "ini_text.h"

#include <cstdint>

class EIniFileError : public Exception {
public:
  using Exception::Exception;
};
class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// The operations common to both kinds. Section and key names match without regard
// to case. A read of something missing gives the default.
class TCustomIniFile : public TObject {
public:
  explicit TCustomIniFile(const std::string& FileName) : file_name_(FileName) {}
  const std::string& FileName() const { return file_name_; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) = 0;
  virtual void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) = 0;
  virtual int ReadInteger(const std::string& Section, const std::string& Ident, int Default) = 0;
  virtual void WriteInteger(const std::string& Section, const std::string& Ident, int Value) = 0;
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
  }
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
    WriteInteger(Section, Ident, Value ? 1 : 0);
  }
  virtual bool SectionExists(const std::string& Section) = 0;
  virtual bool ValueExists(const std::string& Section, const std::string& Ident) = 0;
  // The key names of a section, in order.
  virtual void ReadSection(const std::string& Section, TStringList& Keys) = 0;
  virtual void ReadSections(TStringList& Sections) = 0;
  virtual void EraseSection(const std::string& Section) = 0;
  virtual void DeleteKey(const std::string& Section, const std::string& Ident) = 0;
  virtual void UpdateFile() {}

private:
  std::string file_name_;
};

// An INI file held in memory; nothing is written to disk before UpdateFile.
// The file is read once, at construction, when it exists; its text is read and
// written as IniDocument (ini_text.h) says.
class TMemIniFile : public TCustomIniFile {
public:
  // Throws EIniFileError when the file exists but cannot be read.
  explicit TMemIniFile(const std::string& FileName, bool TrimValues = true);
  const char* ClassName() const override { return "TMemIniFile"; }

  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) override;
  // Decimal, or hexadecimal when longer than 2 characters and starting "0x" or "0X";
  // anything else (an empty text too) gives the default. Writes decimal.
  int ReadInteger(const std::string& Section, const std::string& Ident, int Default) override;
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value) override;
  // True only for a section with at least one key.
  bool SectionExists(const std::string& Section) override;
  bool ValueExists(const std::string& Section, const std::string& Ident) override;
  void ReadSection(const std::string& Section, TStringList& Keys) override;
  void ReadSections(TStringList& Sections) override;
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  void Clear() { doc_.Clear(); }
  // Writes Text() to the file; throws EIniFileError when it cannot.
  void UpdateFile() override;

  // The whole content in the written form, and its replacement from INI text.
  std::string Text() const { return doc_.Text(); }
  void SetText(const std::string& text) { doc_.SetText(text); }

private:
  IniDocument doc_;
};

// A TMemIniFile that writes its file after every change.
class TIniFile : public TMemIniFile {
public:
  explicit TIniFile(const std::string& FileName) : TMemIniFile(FileName) {}
  const char* ClassName() const override { return "TIniFile"; }
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) override {
    TMemIniFile::WriteString(Section, Ident, Value);
    UpdateFile();
  }
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value) override {
    TMemIniFile::WriteInteger(Section, Ident, Value);
    UpdateFile();
  }
  void EraseSection(const std::string& Section) override {
    TMemIniFile::EraseSection(Section);
    UpdateFile();
  }
  void DeleteKey(const std::string& Section, const std::string& Ident) override {
    TMemIniFile::DeleteKey(Section, Ident);
    UpdateFile();
  }
};

// INI operations on the registry key `FileName` under `Root` (default: the current
// user). A section is a subkey ("MonList\1" nests); integers are DWORD values,
// except that a value that already exists as a string is rewritten as its decimal
// string; reading takes a string value as a decimal number (the default when it
// is not one), a DWORD (or 4-byte binary) value as it is, anything else as the
// default. Keys are opened for each operation only; writes create them. A write
// that fails throws ERegistryException.
class TRegistryIniFile : public TCustomIniFile {
public:
  explicit TRegistryIniFile(const std::string& FileName, HKEY Root = HKEY_CURRENT_USER);
  const char* ClassName() const override { return "TRegistryIniFile"; }

  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) override;
  int ReadInteger(const std::string& Section, const std::string& Ident, int Default) override;
  void WriteInteger(const std::string& Section, const std::string& Ident, int Value) override;
  // The bytes of a binary value (empty when missing or not binary).
  std::vector<std::uint8_t> ReadBinaryData(const std::string& Section, const std::string& Ident);
  void WriteBinaryData(const std::string& Section, const std::string& Ident, const std::vector<std::uint8_t>& Data);
  bool SectionExists(const std::string& Section) override;
  bool ValueExists(const std::string& Section, const std::string& Ident) override;
  void ReadSection(const std::string& Section, TStringList& Keys) override;
  void ReadSections(TStringList& Sections) override;
  // Deletes the subkey with everything below it.
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;

private:
  std::string Path(const std::string& Section) const;
  HKEY OpenRead(const std::string& Section);
  HKEY OpenWrite(const std::string& Section);
  void Write(const std::string& Section, const std::string& Ident, DWORD type, const void* data, DWORD size);
  HKEY root_;
};
