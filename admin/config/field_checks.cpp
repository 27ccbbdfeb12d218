/*
 * Turns the text of one edit into the value a unit record stores, or refuses it. Two local
 * scanners handle decimal and hexadecimal digits. Addresses go through the strict dotted parse, or
 * `inet_addr` for PPP. The host and netmask validity tests come from the shared helpers. Where a
 * field allows it, an empty text becomes a caller-given value.
 */
#include <winsock2.h>

#include "field_checks.h"

#include <shared_helpers.h>

#include <string>

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Digits only, at least one; false on an overflow past `max`.
bool digits_value(std::string_view text, uint32_t max, uint32_t& value)
{
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > max) return false;
    }
    value = uint32_t(v);
    return true;
}

// At most eight digits, so the 32-bit sum cannot overflow. There is no sign and no "0x" prefix.
// "1ff" gives 511.
bool hex_value(std::string_view text, uint32_t& value)
{
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + uint32_t(d);
    }
    value = v;
    return true;
}

// "0.0.0.0", with any number of zeros in each octet.
bool is_zero_address(std::string_view text)
{
    int dots = 0;
    size_t zeros = 0;
    for (char c : text) {
        if (c == '.') {
            if (zeros == 0) return false;
            ++dots;
            zeros = 0;
        } else if (c == '0') {
            ++zeros;
        } else {
            return false;
        }
    }
    return dots == 3 && zeros > 0;
}

}  // namespace

bool read_host_address(std::string_view text, uint32_t& value)
{
    const uint32_t v = parse_ip(text, true);
    if (!is_valid_host_ip(v)) return false;
    value = v;
    return true;
}

bool read_optional_host_address(std::string_view text, uint32_t empty_value, uint32_t& value)
{
    if (text.empty()) {
        value = empty_value;
        return true;
    }
    return read_host_address(text, value);
}

bool read_netmask(std::string_view text, uint32_t empty_value, uint32_t& value)
{
    if (text.empty()) {
        value = empty_value;
        return true;
    }
    // The strict parse gives all ones for a failure, so the one mask of all ones is told
    // apart by its text.
    const uint32_t v = parse_ip(text, true);
    if (v == kAllOnes && text != "255.255.255.255") return false;
    if (!is_valid_netmask(v)) return false;
    value = v;
    return true;
}

bool read_port(std::string_view text, uint32_t min, uint32_t& value)
{
    uint32_t v = 0;
    // An empty text leaves v at 0, so it passes only when `min` is 0. "0" with min 1 fails just as
    // an empty text does.
    if (!text.empty() && !digits_value(text, 65535, v)) return false;
    if (v < min) return false;
    value = v;
    return true;
}

bool read_bounded_number(std::string_view text, uint32_t max, uint32_t& value)
{
    return digits_value(text, max, value);
}

bool read_delimiter(std::string_view text, uint8_t& value)
{
    // Zero has to be written as exactly "0" or "00". "000" reads as 0 and is refused by the v == 0
    // test. "100" reads as 256 and fails the 0xFF bound.
    if (text == "0" || text == "00") {
        value = 0;
        return true;
    }
    uint32_t v = 0;
    if (!hex_value(text, v) || v == 0 || v > 0xFF) return false;
    value = uint8_t(v);
    return true;
}

uint8_t read_hex_or_zero(std::string_view text)
{
    uint32_t v = 0;
    return hex_value(text, v) ? uint8_t(v) : 0;
}

bool read_udp_address(std::string_view text, uint32_t& value)
{
    if (text.empty() || is_zero_address(text)) {
        value = kAllOnes;
        return true;
    }
    const uint32_t v = parse_ip(text, true);
    if (v == kAllOnes && text != "255.255.255.255") return false;
    value = v;
    return true;
}

bool read_ppp_address(std::string_view text, uint32_t& value)
{
    // An empty text stores 0, and so does a text the conversion turns into 0; a zero value skips
    // the host test.
    const uint32_t v = text.empty() ? 0 : inet_addr(std::string(text).c_str());
    if (v != 0 && !is_valid_host_ip(v)) return false;
    value = v;
    return true;
}

long decimal_or_zero(std::string_view text)
{
    uint32_t v = 0;
    // Capped at 0x7FFFFFFF, so the result always fits a long. A longer number gives 0, like a
    // non-number.
    return digits_value(text, 0x7FFFFFFF, v) ? long(v) : 0;
}
