#pragma once
// TCfgFile: the administrator's INI text file held in memory (the device configuration
// file and the COM settings file), with the value forms those files use.
//
// Text form: see ini_text.h (values trimmed; comments and keys before the first section
// are dropped; duplicate sections and keys: the first one wins). Nothing reaches the disk
// before UpdateFile.

#include "ini_text.h"

#include <cstdint>
#include <string>

class TCfgFile {
public:
    // Loads the file when it exists (a missing file gives an empty object). Throws
    // IniFileError when the file exists but cannot be read.
    explicit TCfgFile(const std::string& file_name);

    const std::string& FileName() const { return file_name_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& default_value) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Decimal, or "0x"/"0X" hexadecimal when longer than two characters; other texts (an
    // empty one included) give the default.
    int ReadInteger(const std::string& section, const std::string& key, int default_value) const;
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // True only for a section with at least one key.
    bool SectionExists(const std::string& section) const;
    // True when the key is there, an empty value included.
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Writes the whole content to the file (replacing it). Throws IniFileError.
    void UpdateFile() const;
    // The content in its written form.
    std::string Text() const { return ini_.to_text(); }

    // "0x" and upper-case hexadecimal digits ("0x%X").
    void WriteHex(const std::string& section, const std::string& key, uint32_t value);
    // The default when the text equals "%X" of the default (a missing key included);
    // otherwise the hexadecimal digits after a leading "0x", and 0 for any other text.
    uint32_t ReadHex(const std::string& section, const std::string& key, uint32_t default_value) const;
    // "%02X:%02X:%02X:%02X:%02X:%02X".
    void WriteMac(const std::string& section, const std::string& key, const unsigned char* mac);
    // Dotted decimal of a network-order address; 0 and 0xFFFFFFFF give an empty value.
    void WriteIp(const std::string& section, const std::string& key, uint32_t address);
    // The default when the text equals its dotted form (empty for 0 and 0xFFFFFFFF);
    // otherwise the strict parse: 0xFFFFFFFF unless it is a dotted address with three dots.
    uint32_t ReadIp(const std::string& section, const std::string& key, uint32_t default_value) const;

    // Copies at most n characters of the value into field (n + 1 bytes, always
    // zero-terminated, zero-filled first); 1 when a text was copied, 0 for a missing or
    // empty value. Works on any INI object with ReadString.
    template <class Ini>
    static int ReadFixedString(const Ini& ini, const std::string& section, const std::string& key,
                               int n, char* field);

private:
    std::string file_name_;
    IniText ini_{IniText::ValueMode::Trimmed};
};

template <class Ini>
int TCfgFile::ReadFixedString(const Ini& ini, const std::string& section, const std::string& key,
                              int n, char* field)
{
    if (n < 0) n = 0;
    for (int i = 0; i <= n; ++i) field[i] = '\0';
    const std::string text = ini.ReadString(section, key, std::string());
    if (text.empty()) return 0;
    const std::size_t count = text.size() < static_cast<std::size_t>(n) ? text.size()
                                                                          : static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count; ++i) field[i] = text[i];
    return 1;
}
