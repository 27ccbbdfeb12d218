#include "cfg_file.h"

#include "shared_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

TCfgFile::TCfgFile(const std::string& file_name) : file_name_(file_name)
{
    std::string bytes;
    if (read_file_bytes(file_name_, &bytes)) ini_.parse(bytes);
}

std::string TCfgFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& default_value) const
{
    return ini_.read(section, key, default_value);
}

void TCfgFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value)
{
    ini_.write(section, key, value);
}

int TCfgFile::ReadInteger(const std::string& section, const std::string& key,
                          int default_value) const
{
    std::string text;
    if (!ini_.read(section, key, &text) || text.empty()) return default_value;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        uint32_t v = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const int d = hex_digit(text[i]);
            if (d < 0 || i >= 10) return default_value;  // at most eight digits
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        return static_cast<int>(v);
    }
    const char* begin = text.c_str();
    if (*begin != '-' && *begin != '+' && (*begin < '0' || *begin > '9')) return default_value;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (*end != '\0' || errno != 0 || v < -2147483647LL - 1 || v > 2147483647LL) return default_value;
    return static_cast<int>(v);
}

void TCfgFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    ini_.write(section, key, std::to_string(value));
}

bool TCfgFile::SectionExists(const std::string& section) const
{
    return ini_.section_exists(section);
}

bool TCfgFile::ValueExists(const std::string& section, const std::string& key) const
{
    return ini_.value_exists(section, key);
}

void TCfgFile::UpdateFile() const
{
    write_file_bytes(file_name_, ini_.to_text());
}

void TCfgFile::WriteHex(const std::string& section, const std::string& key, uint32_t value)
{
    ini_.write(section, key, "0x" + hex_text(value));
}

uint32_t TCfgFile::ReadHex(const std::string& section, const std::string& key,
                           uint32_t default_value) const
{
    const std::string default_text = hex_text(default_value);
    const std::string text = ReadString(section, key, default_text);
    if (text == default_text) return default_value;
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return 0;
    uint32_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;  // the number ends at the first other character
        if (v > 0x0FFFFFFFu) return 0;  // does not fit 32 bits
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

void TCfgFile::WriteMac(const std::string& section, const std::string& key, const unsigned char* mac)
{
    ini_.write(section, key, format_mac(mac));
}

void TCfgFile::WriteIp(const std::string& section, const std::string& key, uint32_t address)
{
    ini_.write(section, key, format_ip(address, true));
}

uint32_t TCfgFile::ReadIp(const std::string& section, const std::string& key,
                          uint32_t default_value) const
{
    const std::string default_text = format_ip(default_value, true);
    const std::string text = ReadString(section, key, default_text);
    if (text == default_text) return default_value;
    return parse_ip(text, true);
}
