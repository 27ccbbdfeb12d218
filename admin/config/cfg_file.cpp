/*
 * Gives TCfgFile its typed value forms: hexadecimal numbers, MAC and IP addresses and fixed-size
 * text. Each one is turned into or out of a string by the shared text helpers and stored or
 * fetched with the inherited ReadString and WriteString.
 */
#include "cfg_file.h"

#include "cfg_text.h"
#include "shared_helpers.h"

void TCfgFile::WriteHex(const std::string& Section, const std::string& Ident, uint32_t Value)
{
    WriteString(Section, Ident, "0x" + cfg_hex_text(Value));
}

uint32_t TCfgFile::ReadHex(const std::string& Section, const std::string& Ident, uint32_t Default)
{
    // The fallback handed to ReadString is the bare digits, without the "0x" that WriteHex adds.
    // cfg_hex_value can therefore recognise a missing key and give back Default itself.
    return cfg_hex_value(ReadString(Section, Ident, cfg_hex_text(Default)), Default);
}

void TCfgFile::WriteMac(const std::string& Section, const std::string& Ident, const unsigned char* Mac)
{
    WriteString(Section, Ident, format_mac(Mac));
}

void TCfgFile::WriteIp(const std::string& Section, const std::string& Ident, uint32_t Address)
{
    WriteString(Section, Ident, format_ip(Address, true));
}

uint32_t TCfgFile::ReadIp(const std::string& Section, const std::string& Ident, uint32_t Default)
{
    return cfg_ip_value(ReadString(Section, Ident, format_ip(Default, true)), Default);
}

int TCfgFile::ReadFixedString(TCustomIniFile& Ini, const std::string& Section,
                              const std::string& Ident, int n, char* field)
{
    return cfg_fixed_string(Ini.ReadString(Section, Ident, std::string()), n, field);
}
