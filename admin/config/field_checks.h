#pragma once
// One check per kind of field, shared by every configuration dialog: each reads the text
// of one edit, says whether it passes, and gives the value to store. The dialog that asks
// shows its own error text (the same kind of field has different texts on different
// pages: a gateway is error 235, a DNS server 236).
//
// Addresses are 32-bit in network byte order, as the unit records keep them.

#include <cstdint>
#include <string_view>

// A unicast host address written in full dotted form (strict parse).
bool read_host_address(std::string_view text, uint32_t& value);
// The same, but an empty text passes and gives `empty_value`.
bool read_optional_host_address(std::string_view text, uint32_t empty_value, uint32_t& value);
// A netmask: contiguous, first octet 128 or more; "255.255.255.255" is one. An empty
// text passes and gives `empty_value`.
bool read_netmask(std::string_view text, uint32_t empty_value, uint32_t& value);
// A port number from `min` (0 or 1) to 65535. An empty text reads as 0; any character
// other than a digit fails.
bool read_port(std::string_view text, uint32_t min, uint32_t& value);
// A number of digits only, not empty, from 0 to `max`.
bool read_bounded_number(std::string_view text, uint32_t max, uint32_t& value);
// A delimiter character as one or two hexadecimal digits; "0" and "00" are zero, any text
// that does not read as a non-zero hexadecimal number fails.
bool read_delimiter(std::string_view text, uint8_t& value);
// Hexadecimal text of the legacy records, where nothing is refused: 0 when it is not a
// hexadecimal number.
uint8_t read_hex_or_zero(std::string_view text);
// A UDP range end: empty and "0.0.0.0" are "none" (0xFFFFFFFF); any other text must be a
// full dotted address.
bool read_udp_address(std::string_view text, uint32_t& value);
// A PPP address through the system's dotted conversion: empty gives 0; a non-zero value
// must be a unicast host address.
bool read_ppp_address(std::string_view text, uint32_t& value);
// The decimal value of a text, 0 when it is empty or not a number (selection boxes and
// edits whose value only steers an enable rule).
long decimal_or_zero(std::string_view text);
