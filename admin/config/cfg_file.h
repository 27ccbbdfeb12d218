#pragma once
// TCfgFile: the administrator's INI text file held in memory (the device configuration
// file and the COM settings file), with the value forms those files use. It is the layer's
// TMemIniFile (values trimmed; comments and keys before the first section dropped; of a
// duplicate section or key the first one counts) with these helpers; nothing reaches the
// disk before UpdateFile.

#include "ini.h"

#include <cstdint>
#include <string>

class TCfgFile : public TMemIniFile {
public:
    // Loads the file when it exists (a missing file gives an empty object). Throws
    // EIniFileError when the file exists but cannot be read.
    explicit TCfgFile(const std::string& FileName) : TMemIniFile(FileName) {}
    const char* ClassName() const override { return "TCfgFile"; }

    // "0x" and upper-case hexadecimal digits ("0x%X").
    void WriteHex(const std::string& Section, const std::string& Ident, uint32_t Value);
    // The default when the text equals "%X" of the default (a missing key included);
    // otherwise the hexadecimal digits after a leading "0x", and 0 for any other text.
    uint32_t ReadHex(const std::string& Section, const std::string& Ident, uint32_t Default);
    // "%02X:%02X:%02X:%02X:%02X:%02X".
    void WriteMac(const std::string& Section, const std::string& Ident, const unsigned char* Mac);
    // Dotted decimal of a network-order address; 0 and 0xFFFFFFFF give an empty value.
    void WriteIp(const std::string& Section, const std::string& Ident, uint32_t Address);
    // The default when the text equals its dotted form (empty for 0 and 0xFFFFFFFF);
    // otherwise the strict parse: 0xFFFFFFFF unless it is a dotted address with three dots.
    uint32_t ReadIp(const std::string& Section, const std::string& Ident, uint32_t Default);

    // Copies at most n characters of the value into field (n + 1 bytes, zero-filled first,
    // so always zero-terminated); 1 when a text was copied, 0 for a missing or empty value.
    // Works on any INI object.
    static int ReadFixedString(TCustomIniFile& Ini, const std::string& Section,
                               const std::string& Ident, int n, char* field);
};
