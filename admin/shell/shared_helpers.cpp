/*
 * Works directly on raw bytes and network-order values: unit records are compared at fixed byte
 * offsets, and IPv4 values are tested with their first octet in the low byte. The Windows family
 * is held in one file-level variable that detect_os_kind or set_os_kind fills and get_os_kind and
 * max_com_number read. Until either one runs, the variable stays OS_UNKNOWN and max_com_number
 * gives 256.
 */
#include <winsock2.h>

#include "shared_helpers.h"

#include "text_store.h"

#include <cstdio>

namespace {

int os_kind = OS_UNKNOWN;

constexpr std::size_t kApidOffset = 0;
constexpr std::size_t kHwidOffset = 4;
constexpr std::size_t kContactIpOffset = 12;
constexpr std::size_t kMacOffset = 20;
// The fields are compared as 4 bytes of APID, 2 of HWID, 4 of contact IPv4 and 6 of MAC.
constexpr std::size_t kMacSize = 6;

bool mac_is_zero(const unsigned char* mac)
{
    for (std::size_t i = 0; i < kMacSize; ++i) {
        if (mac[i] != 0) return false;
    }
    return true;
}

// Host-order value of a network-order address (first octet most significant).
uint32_t host_order(uint32_t v)
{
    // Reverses the bytes: 0x0100A8C0 gives 0xC0A80001.
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

// The first decimal number of a dotted text (blanks skipped, stops at a non-digit).
unsigned long first_octet_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    unsigned long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits stop accumulating once n reaches 100000, so "1234567" gives 123456, which is
        // still outside any octet range; text with no digits gives 0.
        if (n < 100000) n = n * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return n;
}

}  // namespace

bool is_same_device_record(void* a, void* b)
{
    unsigned char* pa = static_cast<unsigned char*>(a);
    unsigned char* pb = static_cast<unsigned char*>(b);
    if (std::memcmp(pa + kApidOffset, pb + kApidOffset, 4) != 0) return false;
    if (std::memcmp(pa + kHwidOffset, pb + kHwidOffset, 2) != 0) return false;

    unsigned char* mac_a = pa + kMacOffset;
    unsigned char* mac_b = pb + kMacOffset;
    const bool zero_a = mac_is_zero(mac_a);
    const bool zero_b = mac_is_zero(mac_b);
    if (std::memcmp(pa + kContactIpOffset, pb + kContactIpOffset, 4) == 0) {
        if (!zero_a && !zero_b) return std::memcmp(mac_a, mac_b, kMacSize) == 0;
        // Both records are written through: when the ids and contact addresses match, the record
        // with the zero MAC takes the other's.
        if (zero_a && !zero_b) std::memcpy(mac_a, mac_b, kMacSize);
        if (zero_b && !zero_a) std::memcpy(mac_b, mac_a, kMacSize);
        return true;
    }
    // With different addresses a zero MAC never matches, whatever the other record holds.
    return !zero_a && std::memcmp(mac_a, mac_b, kMacSize) == 0;
}

void normalize_device_time(const WORD src[8], SYSTEMTIME* dst)
{
    dst->wYear = static_cast<WORD>(src[0] + 1900);
    dst->wMonth = static_cast<WORD>(src[1] + 1);
    dst->wDayOfWeek = src[2];
    dst->wDay = src[3];
    dst->wHour = src[4];
    dst->wMinute = src[5];
    dst->wSecond = src[6];
    dst->wMilliseconds = src[7];
    // Year and day of week are not checked, and day 31 passes in any month; a source month of 12
    // becomes 13 and is reset to 1.
    if (dst->wMonth < 1 || dst->wMonth > 12) dst->wMonth = 1;
    if (dst->wDay == 0 || dst->wDay > 31) dst->wDay = 1;
    if (dst->wHour > 23) dst->wHour = 0;
    if (dst->wMinute > 59) dst->wMinute = 0;
    if (dst->wSecond > 59) dst->wSecond = 0;
}

std::string format_up_time(double days)
{
    const long long whole_days = static_cast<long long>(days);
    // Seconds are truncated, so 0.25 days gives 21600 seconds, which prints as "0:6:0:0".
    const long long seconds = static_cast<long long>((days - static_cast<double>(whole_days)) * 86400.0);
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 - hours * 60;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld:%lld:%lld:%lld", whole_days, hours, minutes, seconds % 60);
    return buf;
}

std::string cut_token(std::string& source, std::string_view delimiters)
{
    // The pointer and length form is used, so the delimiters need not end in a null.
    const std::size_t pos = source.find_first_of(delimiters.data(), 0, delimiters.size());
    std::string token;
    if (pos == std::string::npos) {
        token.swap(source);
        return token;
    }
    token = source.substr(0, pos);
    // Only the one delimiter is removed, so "a,,b" with "," yields "a", then "", then "b".
    source.erase(0, pos + 1);
    return token;
}

std::string format_port_selection(int count, int first)
{
    // The index is printed counting from 1.
    return std::to_string(count) + " " + get_dialog_text(602) + " " + std::to_string(first + 1);
}

bool is_valid_host_ip(uint32_t v)
{
    const uint32_t first = v & 0xFFu;
    if (first == 0 || first == 127 || first >= 224) return false;
    return v >= 0x01000000u && v <= 0xFEFFFFFFu;
}

bool is_valid_netmask(uint32_t v)
{
    if (v == 0 || (v & 0xFFu) < 128) return false;
    const uint32_t h = host_order(v);
    // Contiguous ones from the top: the inverted mask plus one is a power of two.
    const uint32_t inv = ~h;
    return (inv & (inv + 1)) == 0;
}

bool in_range(uint32_t v, uint32_t low, uint32_t high)
{
    return low <= v && v <= high;
}

int32_t read_decimal(std::string_view text)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    if (i == text.size()) return 0;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + (text[i] - '0');
        // The limit is INT32_MAX + 1 so that "-2147483648" parses; "+2147483648" passes here and
        // is then refused by the final range check.
        if (v > int64_t(INT32_MAX) + 1) return 0;
    }
    if (negative) v = -v;
    return v < INT32_MIN || v > INT32_MAX ? 0 : int32_t(v);
}

bool is_unicast_pair(std::string_view a, std::string_view b)
{
    for (std::string_view text : {a, b}) {
        // With no '.' or newline the whole text is read.
        const std::size_t end = text.find_first_of(".\n");
        const unsigned long n = first_octet_number(text.substr(0, end));
        if (n >= 224 && n <= 239) return false;
    }
    return true;
}

std::string format_mac(const unsigned char* mac)
{
    // The buffer holds the 17 characters plus the terminating null.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}

BOOL detect_os_kind()
{
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    const BOOL ok = GetVersionExA(&info);
    // If the query fails, the zeroed record takes the else branch with major version 0, so OS_NT4
    // is recorded.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        os_kind = OS_WIN9X;
    } else {
        os_kind = info.dwMajorVersion < 5 ? OS_NT4 : OS_NT5;
    }
    return ok;
}

int get_os_kind()
{
    return os_kind;
}

void set_os_kind(int kind)
{
    os_kind = kind;
}

uint16_t max_com_number()
{
    return os_kind == OS_WIN9X ? 128 : 256;
}

const char* const parity_names[5] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const stop_bit_names[3] = {"1", "1.5", "2"};
const char* const flow_control_names[4] = {"None", "RTS/CTS", "XON/XOFF", "DTR/DSR"};

// Codes are distinct, so a lookup by code finds at most one row; the tab index is not used for
// lookup.
const OpModeRow op_mode_table[11] = {
    {0, 0x02, "Real COM Mode"},
    {1, 0x14, "RFC 2217 Mode"},
    {2, 0x0A, "TCP Server Mode"},
    {3, 0x0D, "TCP Client Mode"},
    {4, 0x0E, "UDP Mode"},
    {5, 0x00, "Pair Conn. Slave Mode"},
    {6, 0x01, "Pair Conn. Master Mode"},
    {7, 0x0C, "Ethernet Modem Mode"},
    {8, 0x08, "Reverse Telnet Mode"},
    {9, 0x0F, "PPP/Dial-in Mode"},
    {10, 0x07, "Disable"},
};

std::string op_mode_name(int code)
{
    for (const OpModeRow& row : op_mode_table) {
        // A linear search by code: 0x0A gives "TCP Server Mode".
        if (row.code == code) return row.name;
    }
    return "Unknown mode";
}
