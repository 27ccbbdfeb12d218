#include "cfg_file.h"

#include "shared_helpers.h"

#include <cstdio>
#include <cstring>

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_text(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
    return buf;
}

}  // namespace

void TCfgFile::WriteHex(const std::string& Section, const std::string& Ident, uint32_t Value)
{
    WriteString(Section, Ident, "0x" + hex_text(Value));
}

uint32_t TCfgFile::ReadHex(const std::string& Section, const std::string& Ident, uint32_t Default)
{
    const std::string default_text = hex_text(Default);
    const std::string text = ReadString(Section, Ident, default_text);
    if (text == default_text) return Default;
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return 0;
    uint32_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;               // the number ends at the first other character
        if (v > 0x0FFFFFFFu) return 0;  // does not fit 32 bits
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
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
    const std::string default_text = format_ip(Default, true);
    const std::string text = ReadString(Section, Ident, default_text);
    if (text == default_text) return Default;
    return parse_ip(text, true);
}

int TCfgFile::ReadFixedString(TCustomIniFile& Ini, const std::string& Section,
                              const std::string& Ident, int n, char* field)
{
    if (n < 0) n = 0;
    std::memset(field, 0, static_cast<std::size_t>(n) + 1);
    const std::string text = Ini.ReadString(Section, Ident, std::string());
    if (text.empty()) return 0;
    std::memcpy(field, text.data(), text.size() < static_cast<std::size_t>(n) ? text.size()
                                                                              : static_cast<std::size_t>(n));
    return 1;
}
