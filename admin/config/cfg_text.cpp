/*
 * Converts configuration-file text into unit values. The hexadecimal and dotted-address readers
 * return the default when the text equals the default's own written form. The fixed-field copier
 * zero-fills the field before copying.
 */
#include "cfg_text.h"

#include "address_text.h"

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

}  // namespace

std::string cfg_hex_text(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
    return buf;
}

uint32_t cfg_hex_value(const std::string& text, uint32_t default_value)
{
    if (text == cfg_hex_text(default_value)) return default_value;
    // Only a lowercase "0x" followed by at least one more character gets past this test, so
    // "0X10", "10" and "0x" all give 0.
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return 0;
    uint32_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;               // the number ends at the first other character
        // Checked before the shift because above 0x0FFFFFFF a further nibble would push bits past
        // 32, so "0x123456789" returns 0.
        if (v > 0x0FFFFFFFu) return 0;  // does not fit 32 bits
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

uint32_t cfg_ip_value(const std::string& text, uint32_t default_value)
{
    if (text == format_ip(default_value, true)) return default_value;
    return parse_ip(text, true);
}

int cfg_fixed_string(const std::string& text, int n, char* field)
{
    if (n < 0) n = 0;
    // Clears n + 1 bytes, so a text of exactly n characters still ends in a zero byte; field must
    // hold that many bytes.
    std::memset(field, 0, static_cast<std::size_t>(n) + 1);
    if (text.empty()) return 0;
    std::memcpy(field, text.data(), text.size() < static_cast<std::size_t>(n) ? text.size()
                                                                              : static_cast<std::size_t>(n));
    return 1;
}
