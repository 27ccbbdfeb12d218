#pragma once
// Small free functions that every part of the administrator uses: address checks and
// text forms, the Windows family and the COM limit, device clock and up-time texts,
// delimited text, serial parameter and operating mode names.
//
// IPv4 values are 32-bit in network byte order as inet_addr returns them: on the targeted
// little-endian machines the first octet is the least significant byte.

#include <windows.h>

#include "address_text.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// ---- unit identity ---------------------------------------------------------------------

// Whether two unit identity records (the 38-byte search record: APID at 0, HWID at 4,
// contact IPv4 at 12, MAC at 20) name the same unit. Ids must match; with equal contact
// addresses the MACs must match, an all-zero MAC being filled from the other record; with
// different addresses only equal non-zero MACs match.
bool is_same_device_record(void* a, void* b);

template <class Record>
bool is_same_device(Record& a, Record& b)
{
    static_assert(sizeof(Record) == 38, "unit identity record");
    return is_same_device_record(&a, &b);
}

// ---- time --------------------------------------------------------------------------------

// A unit's clock (eight 16-bit words: year from 1900, month from 0, day of week, day,
// hour, minute, second, milliseconds) as a calendar time; out-of-range fields are fixed.
void normalize_device_time(const WORD src[8], SYSTEMTIME* dst);

// "days:hours:minutes:seconds" of a duration in days (1.5 gives "1:12:0:0").
std::string format_up_time(double days);

// ---- texts -------------------------------------------------------------------------------

// Cuts the text before the first delimiter out of source (with that delimiter); without a
// delimiter the whole source is the token and source becomes empty.
std::string cut_token(std::string& source, std::string_view delimiters);

// "3 Port(s) Selected. 1st port is Port 2" for three ports from index 1.
std::string format_port_selection(int count, int first);

// ---- addresses ---------------------------------------------------------------------------

// A unicast host address: last octet 1..254, first octet neither 0, 127 nor 224 and above.
bool is_valid_host_ip(uint32_t v);
// A contiguous netmask whose first octet is 128 or more.
bool is_valid_netmask(uint32_t v);
bool in_range(uint32_t v, uint32_t low, uint32_t high);
// A number typed into a field: decimal digits with an optional sign, nothing else (no
// "0x", no blanks); 0 when the text is not such a number or does not fit 32 bits.
int32_t read_decimal(std::string_view text);
// False when either dotted text starts with a multicast first octet (224..239).
bool is_unicast_pair(std::string_view a, std::string_view b);

// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string format_mac(const unsigned char* mac);
// format_ip and parse_ip: address_text.h.

// ---- Windows family ----------------------------------------------------------------------

enum OsKind { OS_UNKNOWN = 0, OS_WIN9X = 1, OS_NT4 = 2, OS_NT5 = 3 };

// Queries the Windows version and records the family; the result is the query's.
BOOL detect_os_kind();
int get_os_kind();
// Records a family without asking Windows (tests).
void set_os_kind(int kind);
// The highest COM number: 128 on Windows 9x, 256 otherwise.
uint16_t max_com_number();

// ---- serial parameters and operating modes -------------------------------------------------

extern const char* const parity_names[5];        // by parity code 0-4
extern const char* const stop_bit_names[3];      // by stop bits code 0-2
extern const char* const flow_control_names[4];  // by flow control code 0-3

struct OpModeRow {
    int32_t tab;   // tab index of the Operating Mode dialog
    int32_t code;  // device operating mode code
    char name[24];
};
extern const OpModeRow op_mode_table[11];

// The name of a device operating mode code, "Unknown mode" for others.
std::string op_mode_name(int code);
