#pragma once
// What the Configuration dialog computes without a window: the Information box texts, the
// Port Event cells, the clock moves of a time zone change, and the copies of one port's
// settings to the other selected ports.

#include <dsoneinfo.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A text field of a record, read within its size (a unit may fill it without a NUL).
template <size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Writes at most `max` characters of a text into a field; the rest of it is zero.
template <size_t N>
void store_text(char (&field)[N], const std::string& text, size_t max = N - 1)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), std::min(max, N - 1)));
}

// "Ver 1.2.3" from (v >> 24, v >> 16, v >> 8); "Ver 1.2" when the third part is 0.
std::string firmware_version_text(uint32_t v);
// "1 days, 01h:01m:01s".
std::string uptime_text(uint32_t seconds);

// The bits of the unit that decide what the dialogs show.
struct UnitBits {
    uint32_t features = 0;     // model features of the unit's APID and HWID
    uint16_t capability = 0;   // capability word of the firmware information
    uint16_t firmware_flags = 0;
    uint32_t apid = 0;         // host order
    uint16_t hwid = 0;
    uint32_t firmware_version = 0;
    int interface_kind() const { return int(features & 0xF); }
};
UnitBits unit_bits_of(const _DSONEINFO& record);

enum : uint32_t { FEATURE_NO_TIME = 0x10, FEATURE_AUDIO = 0x20, FEATURE_RFC2217 = 0x400, FEATURE_FROM_110 = 0x1000,
                  FEATURE_ONE_LINK = 0x4000, FEATURE_LCM = 0x8000 };
enum : uint16_t { CAP_RELAY = 0x200, CAP_BAUD_460 = 0x1, CAP_BAUD_921 = 0x2, CAP_LEGACY_BAUD = 0x800 };
enum : uint16_t { FW_NO_AUDIO = 0x4, FW_SERIAL_CONSOLE = 0x8 };

// The two texts of an accessible-IP rule, in its row and in its editor: the address blank
// for 0 and all ones, the netmask blank for 0, and blank also for all ones beside a blank
// address.
struct RuleTexts {
    std::string address, netmask;
};
RuleTexts ipfilter_rule_texts(const IPFILTERENTRY& rule);

// One cell of the Port Event list for the bit (0x2 "DSR Changed", 0x1 "DCD Changed"):
// "Mail," "Trap," then "Relay" (capability 0x200) and "Alarm" (audio model, audio not off).
std::string port_alert_cell(const PORTALERT& alert, uint8_t bit, const UnitBits& bits);

// The unit's clock (normalised) moved by `seconds`.
SYSTEMTIME shifted_device_time(const TIMEINFO& clock, int32_t seconds);
// A date and a time of day into the unit's clock form (year from 1900, month from 0).
TIMEINFO device_time_of(const SYSTEMTIME& date, const SYSTEMTIME& time);

// Copies port `from`'s serial settings (line settings and FIFO; the interface and the
// alias when asked) to port `to`.
void copy_serial_port(DsConfigAreas& cfg, int from, int to, bool with_interface, bool with_alias);
// Copies port `from`'s 4-byte alert record to port `to`.
void copy_port_alert(DsConfigAreas& cfg, int from, int to);
