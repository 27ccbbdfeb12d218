/*
 * Converts IPv4 addresses between 32-bit values and dotted text. format_ip prints the low byte
 * first, so on a little-endian host the network-order value from inet_addr reads back in the order
 * it was typed. parse_ip either hands the text to inet_addr or strips leading zeros first.
 */
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "address_text.h"

#include <cstdio>
#include <string>

std::string format_ip(uint32_t v, bool all_ones_empty)
{
    if (v == 0 || (all_ones_empty && v == 0xFFFFFFFFu)) return std::string();
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v & 0xFFu, (v >> 8) & 0xFFu, (v >> 16) & 0xFFu,
                  v >> 24);
    return buf;
}

uint32_t parse_ip(std::string_view text, bool strict)
{
    std::string s(text);
    if (!strict) return inet_addr(s.c_str());

    std::size_t dots = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '.') {
            ++dots;
            ++i;
            continue;
        }
        if (s[i] == '0') {
            if (i + 1 == s.size()) break;  // a last zero stays
            if (i == 0 || (s[i - 1] == '.' && s[i + 1] != '.')) {
                s.erase(i, 1);
                continue;
            }
        }
        ++i;
    }
    for (; i < s.size(); ++i) {
        if (s[i] == '.') ++dots;
    }
    if (dots < 3) return 0xFFFFFFFFu;
    const uint32_t v = inet_addr(s.c_str());
    return v == 0 ? 0xFFFFFFFFu : v;
}
