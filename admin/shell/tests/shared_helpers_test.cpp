/*
 * Table-driven checks of the shared helpers: IP parsing and validation, decimal reading, text
 * formatting, device time repair, up-time text, token cutting, mode names, device matching and
 * Windows family detection. Most tests loop over a case array and print the input on failure. The
 * family detection test runs a separate probe program, whose Windows version is set per program
 * through Wine's registry, and reads the family from its exit code.
 */
#include <winsock2.h>

#include "shared_helpers.h"
#include "text_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// For example, ip(10, 0, 0, 1) is 0x0100000A.
uint32_t ip(int a, int b, int c, int d)
{
    // Network order: the first octet in the lowest-addressed (least significant) byte.
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

// Strict parsing needs exactly four decimal parts and accepts leading zeros ("010" is 10). Lenient
// parsing follows inet_addr: "010" is octal 8, and in "10.1.1" the last part fills the remaining
// bytes, giving 10.1.0.1.
TEST(ParseIp, StrictAndLenient)
{
    struct Case {
        const char* text;
        bool strict;
        uint32_t expected;
    } cases[] = {
        {"192.168.1.2", true, ip(192, 168, 1, 2)},
        {"010.001.000.009", true, ip(10, 1, 0, 9)},
        {"192.168.001.002", true, ip(192, 168, 1, 2)},
        {"10.0.0.1", true, ip(10, 0, 0, 1)},   // a lone zero octet stays
        {"10.1.1.0", true, ip(10, 1, 1, 0)},   // a last zero stays
        {"10.1.1", true, kInvalid},            // two dots
        {"0.0.0.0", true, kInvalid},
        {"0.1.2.3", true, kInvalid},           // a leading zero octet is lost
        {"", true, kInvalid},
        {"1.2.3.4.5", true, kInvalid},
        {"a.b.c.d", true, kInvalid},
        {"255.255.255.255", true, kInvalid},
        {"010.1.1.1", false, ip(8, 1, 1, 1)},  // inet_addr reads 010 as octal
        {"10.1.1", false, ip(10, 1, 0, 1)},
        {"192.168.1.2", false, ip(192, 168, 1, 2)},
        {"not an address", false, kInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_ip(c.text, c.strict), c.expected) << c.text << (c.strict ? " strict" : " lenient");
}

TEST(AddressChecks, HostNetmaskRangeAndUnicastPair)
{
    struct HostCase {
        uint32_t v;
        bool valid;
    } hosts[] = {
        {ip(192, 168, 1, 1), true},    {ip(192, 168, 1, 254), true},
        {ip(192, 168, 1, 0), false},   {ip(192, 168, 1, 255), false},
        {ip(0, 0, 0, 5), false},       // typing "5"
        {ip(127, 0, 0, 1), false},     {ip(224, 0, 0, 1), false},
        {ip(239, 1, 1, 1), false},     {ip(255, 255, 255, 254), false},
        {ip(1, 0, 0, 1), true},        {ip(223, 255, 255, 1), true},
        {0, false},                    {kInvalid, false},
    };
    // Rejected hosts include last octet 0 or 255, first octet 0, loopback, 224-239, and
    // 255.255.255.254.
    for (const HostCase& c : hosts) EXPECT_EQ(is_valid_host_ip(c.v), c.valid) << format_ip(c.v, false);

    struct MaskCase {
        uint32_t v;
        bool valid;
    } masks[] = {
        {ip(255, 255, 255, 0), true},   {ip(255, 255, 255, 255), true},
        {ip(128, 0, 0, 0), true},       {ip(255, 255, 254, 0), true},
        {ip(127, 255, 255, 0), false},  {ip(0, 0, 0, 0), false},
        {ip(255, 0, 255, 0), false},    {ip(255, 255, 255, 1), false},
    };
    // Only masks made of ones from the top down pass. All ones passes, and zero does not.
    for (const MaskCase& c : masks) EXPECT_EQ(is_valid_netmask(c.v), c.valid) << format_ip(c.v, false);

    EXPECT_TRUE(in_range(5, 5, 5));
    EXPECT_FALSE(in_range(4, 5, 9));
    // in_range includes both bounds, including the top of the 32-bit range.
    EXPECT_TRUE(in_range(0xFFFFFFFFu, 1, 0xFFFFFFFFu));

    struct PairCase {
        const char* a;
        const char* b;
        bool unicast;
    } pairs[] = {
        {"224.1.1.1", "10.0.0.1", false}, {"223.1.1.1", "10.0.0.1", true},
        {"10.0.0.1", "239.255.255.255", false}, {"240.0.0.1", "1.1.1.1", true},
        {"  230", "", false},             {"", "", true},
        {"0225.1.1.1", "x", false},       {"224\n", "1", false},
        {"2240.1.1.1", "x", true},
    };
    // Only the leading number of each text matters. If it is 224 to 239 in either text, the pair
    // is not unicast: "  230" fails despite the spaces, and "0225" is read as decimal 225, not
    // octal. Leading numbers like 2240 or 240, or empty texts, pass.
    for (const PairCase& c : pairs) EXPECT_EQ(is_unicast_pair(c.a, c.b), c.unicast) << c.a << " / " << c.b;
}

TEST(ReadDecimal, DigitsAndASignOnly)
{
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"4002", 4002}, {"010", 10},   {"+7", 7},        {"-5", -5},          {"0x10", 0},
                 {"$10", 0},     {" 10", 0},    {"10 ", 0},       {"", 0},             {"-", 0},
                 {"1e3", 0},     {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN}};
    // The whole text must be an optional sign and decimal digits. Spaces, hex prefixes, an
    // exponent, an empty text, a lone sign, or a value beyond int32 all give 0. INT32_MIN is
    // accepted while 2147483648 is not.
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
}

TEST(TextForms, MacAndIp)
{
    const unsigned char mac[6] = {0x00, 0x90, 0xe8, 0x0a, 0xbc, 0xff};
    EXPECT_EQ(format_mac(mac), "00:90:E8:0A:BC:FF");
    EXPECT_EQ(format_ip(ip(192, 168, 127, 254), false), "192.168.127.254");
    // Zero always formats as empty text. All ones is empty only when the second argument is true.
    EXPECT_EQ(format_ip(kInvalid, true), "");
    EXPECT_EQ(format_ip(kInvalid, false), "255.255.255.255");
    EXPECT_EQ(format_ip(0, false), "");
    EXPECT_EQ(format_ip(0, true), "");
    // The same text as the system's conversion.
    in_addr a;
    a.s_addr = ip(10, 0, 200, 3);
    EXPECT_EQ(format_ip(a.s_addr, false), inet_ntoa(a));
}

// The eight source words follow SYSTEMTIME's field order. The year is added to 1900 and the month
// is zero-based (11 becomes 12). Out-of-range fields are reset: month 12 or 65535 to 1, day 32 to
// 1, second 60 to 0. Day of week and milliseconds pass unchanged, even 5000.
TEST(DeviceTime, OutOfRangeFieldsAreFixed)
{
    struct Case {
        WORD src[8];
        SYSTEMTIME want;
    } cases[] = {
        // year 106, month 0, day 0, hour 24, minute 60, second 59: 1 January 2006 00:00:59
        {{106, 0, 3, 0, 24, 60, 59, 7}, {2006, 1, 3, 1, 0, 0, 59, 7}},
        {{126, 11, 4, 31, 23, 59, 59, 999}, {2026, 12, 4, 31, 23, 59, 59, 999}},
        {{100, 12, 0, 32, 0, 0, 60, 0}, {2000, 1, 0, 1, 0, 0, 0, 0}},
        {{100, 65535, 9, 15, 12, 30, 30, 5000}, {2000, 1, 9, 15, 12, 30, 30, 5000}},
    };
    for (const Case& c : cases) {
        SYSTEMTIME got;
        // Filling the output with 0xEE first means any field the function leaves unwritten fails
        // the comparison.
        std::memset(&got, 0xEE, sizeof got);
        normalize_device_time(c.src, &got);
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << got.wYear << "-" << got.wMonth << "-" << got.wDay << " " << got.wHour << ":"
            << got.wMinute << ":" << got.wSecond << " dow " << got.wDayOfWeek << " ms "
            << got.wMilliseconds;
    }
}

TEST(UpTime, DaysHoursMinutesSeconds)
{
    struct Case {
        double days;
        const char* text;
    } cases[] = {
        {1.5, "1:12:0:0"},
        {(3600.0 + 300 + 9) / 86400.0, "0:1:5:9"},
        {0.0, "0:0:0:0"},
        {12.0 + 86399.5 / 86400.0, "12:23:59:59"},
        {400.25, "400:6:0:0"},
    };
    // Output is days:hours:minutes:seconds without padding. The fraction of a second is dropped,
    // so 86399.5 seconds gives 23:59:59, and days have no upper limit.
    for (const Case& c : cases) EXPECT_EQ(format_up_time(c.days), c.text) << c.days;
}

TEST(CutToken, SplitsAtTheFirstDelimiter)
{
    struct Case {
        const char* source;
        const char* delimiters;
        const char* token;
        const char* rest;
    } cases[] = {
        {"a,b", ",", "a", "b"},
        {",b", ",", "", "b"},
        {"abc", ",", "abc", ""},
        {"", ",", "", ""},
        {"1,,3", ",", "1", ",3"},
        {"x;y,z", ",;", "x", "y,z"},
        {"a,", ",", "a", ""},
    };
    // cut_token returns the text before the first delimiter and leaves the source holding what
    // follows it. Only that one delimiter is removed ("1,,3" leaves ",3"), and any character of
    // the delimiter set counts.
    for (const Case& c : cases) {
        std::string source = c.source;
        EXPECT_EQ(cut_token(source, c.delimiters), c.token) << c.source;
        EXPECT_EQ(source, c.rest) << c.source;
    }
}

TEST(Texts, PortSelectionOpModesAndSerialNames)
{
    // The second argument is a zero-based port index: 1 is shown as Port 2.
    EXPECT_EQ(format_port_selection(3, 1), "3 Port(s) Selected. 1st port is Port 2");
    EXPECT_EQ(format_port_selection(1, 0), "1 Port(s) Selected. 1st port is Port 1");

    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {0x14, "RFC 2217 Mode"}, {0x02, "Real COM Mode"},   {0x00, "Pair Conn. Slave Mode"},
        {0x07, "Disable"},       {0x0F, "PPP/Dial-in Mode"}, {0x03, "Unknown mode"},
        {-1, "Unknown mode"},
    };
    for (const Case& c : cases) EXPECT_EQ(op_mode_name(c.code), c.name) << c.code;
    // For all 11 entries, each table entry's tab equals its index and its name fits with its
    // terminator in the array.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(op_mode_table[i].tab, i);
        EXPECT_LT(std::strlen(op_mode_table[i].name), sizeof op_mode_table[i].name);
    }
    EXPECT_STREQ(parity_names[4], "Space");
    EXPECT_STREQ(stop_bit_names[1], "1.5");
    EXPECT_STREQ(flow_control_names[3], "DTR/DSR");
}

#pragma pack(push, 1)
// Packing to 1 removes padding so the layout is exactly 38 bytes. The static_assert stops the
// build if it changes.
struct Identity {  // the 38-byte search record
    uint32_t apid;
    uint16_t hwid;
    uint16_t flags;
    uint32_t reported_ip;
    uint32_t contact_ip;
    uint32_t local_ip;
    unsigned char mac[6];
    unsigned char mac2[6];
    uint16_t reserved1;
    uint16_t second_id;
    uint16_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(Identity) == 38, "record size");

// The ids must match. Two known MACs decide alone, whatever the address. With both MACs zero, the
// contact addresses must match. When exactly one MAC is zero and the addresses match, the known
// MAC is copied into the other record. mac_after is null where MACs are not checked.
TEST(SameDevice, IdsAddressesAndMacs)
{
    const unsigned char zero[6] = {};
    const unsigned char m1[6] = {0, 0x90, 0xE8, 1, 2, 3};
    const unsigned char m2[6] = {0, 0x90, 0xE8, 1, 2, 4};
    struct Side {
        uint32_t apid;
        uint16_t hwid;
        uint32_t ip;
        const unsigned char* mac;
    };
    struct Case {
        Side a, b;
        bool same;
        const unsigned char* mac_after;  // both records' MAC afterwards
    } cases[] = {
        {{1, 2, 10, m1}, {1, 2, 10, m1}, true, m1},
        {{1, 2, 10, m1}, {1, 2, 10, m2}, false, nullptr},
        {{1, 2, 10, zero}, {1, 2, 10, m1}, true, m1},  // a gets b's MAC
        {{1, 2, 10, m1}, {1, 2, 10, zero}, true, m1},  // b gets a's MAC
        {{1, 2, 10, zero}, {1, 2, 10, zero}, true, zero},
        {{1, 2, 10, m1}, {1, 2, 11, m1}, true, m1},     // address changed, MAC known
        {{1, 2, 10, zero}, {1, 2, 11, zero}, false, zero},
        {{1, 2, 10, m1}, {1, 2, 11, m2}, false, nullptr},
        {{1, 3, 10, m1}, {1, 2, 10, m1}, false, nullptr},
        {{7, 2, 10, m1}, {1, 2, 10, m1}, false, nullptr},
    };
    for (const Case& c : cases) {
        Identity a{}, b{};
        a.apid = c.a.apid;
        a.hwid = c.a.hwid;
        a.contact_ip = c.a.ip;
        std::memcpy(a.mac, c.a.mac, 6);
        b.apid = c.b.apid;
        b.hwid = c.b.hwid;
        b.contact_ip = c.b.ip;
        std::memcpy(b.mac, c.b.mac, 6);
        EXPECT_EQ(is_same_device(a, b), c.same) << &c - cases;
        if (c.mac_after) {
            EXPECT_EQ(std::memcmp(a.mac, c.mac_after, 6), 0) << &c - cases;
            EXPECT_EQ(std::memcmp(b.mac, c.mac_after, 6), 0) << &c - cases;
        }
    }
}

TEST(OsKind, ComLimitFollowsTheFamily)
{
    // The family is global state, so it is saved and restored to keep later tests on the detected
    // value. Win9x allows 128 COM numbers, and both NT kinds allow 256.
    const int saved = get_os_kind();
    struct Case {
        int kind;
        uint16_t max;
    } cases[] = {{OS_WIN9X, 128}, {OS_NT4, 256}, {OS_NT5, 256}};
    for (const Case& c : cases) {
        set_os_kind(c.kind);
        EXPECT_EQ(get_os_kind(), c.kind);
        EXPECT_EQ(max_com_number(), c.max);
    }
    set_os_kind(saved);
}

// Runs the probe program and returns its exit code (the family it detected).
int run_probe(const std::string& exe)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + exe + "\"";
    // -1 means the probe could not be started. A probe whose detection fails exits 100.
    if (!CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

TEST(OsKind, DetectedFromTheReportedWindowsVersion)
{
    // The exported wine_get_version marks a Wine run. Elsewhere the per-program version cannot be
    // set, so the test is skipped.
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "the reported version is set through Wine's per-program settings";

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string exe = self;
    exe = exe.substr(0, exe.find_last_of('\\') + 1) + OS_KIND_PROBE_NAME;
    // The version is set only for the probe's executable name, so this process keeps Wine's
    // default version for the checks at the end.
    const std::string key = std::string("Software\\Wine\\AppDefaults\\") + OS_KIND_PROBE_NAME;

    struct Case {
        const char* version;
        int kind;
    } cases[] = {{"win98", OS_WIN9X}, {"win95", OS_WIN9X}, {"nt40", OS_NT4},
                 {"win2k", OS_NT5},   {"win10", OS_NT5}};
    for (const Case& c : cases) {
        HKEY h;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.version),
                       static_cast<DWORD>(std::strlen(c.version) + 1));
        RegCloseKey(h);
        EXPECT_EQ(run_probe(exe), c.kind) << c.version;
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());

    // This process: what Wine reports by default is an NT-family version.
    ASSERT_TRUE(detect_os_kind());
    EXPECT_EQ(get_os_kind(), OS_NT5);
    EXPECT_EQ(max_com_number(), 256);
}

}  // namespace
