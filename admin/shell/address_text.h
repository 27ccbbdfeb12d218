#pragma once
// The text forms of IPv4 addresses, platform-free (the configuration file readers are
// built natively too). Values are 32-bit in network byte order as inet_addr returns them.

#include <cstdint>
#include <string>
#include <string_view>

// Dotted decimal; 0 gives an empty text, and 0xFFFFFFFF too when all_ones_empty is set.
std::string format_ip(uint32_t v, bool all_ones_empty);
// Not strict: inet_addr of the text. Strict: leading zeros of the octets dropped, three
// dots needed, and 0 counts as invalid. Invalid gives 0xFFFFFFFF.
uint32_t parse_ip(std::string_view text, bool strict);
