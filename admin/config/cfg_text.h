#pragma once
// The value forms of the configuration files as text, platform-free: TCfgFile reads
// its values through these, and the fuzz target reads imported files with them.

#include <cstdint>
#include <string>

// "%X" of a value.
std::string cfg_hex_text(uint32_t value);
// The default when the text equals "%X" of the default; otherwise the hexadecimal
// digits after a leading "0x" (up to the first other character), and 0 for any other
// text or a number beyond 32 bits.
uint32_t cfg_hex_value(const std::string& text, uint32_t default_value);
// The default when the text equals the default's dotted form (empty for 0 and
// 0xFFFFFFFF); otherwise the strict parse: 0xFFFFFFFF unless it is a dotted address
// with three dots.
uint32_t cfg_ip_value(const std::string& text, uint32_t default_value);
// Copies at most n characters of text into field (n + 1 bytes, zero-filled first, so
// always zero-terminated); 1 when a text was copied, 0 for an empty one.
int cfg_fixed_string(const std::string& text, int n, char* field);
