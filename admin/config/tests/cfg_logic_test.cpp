// The configuration dialogs' tables, field checks and conversions, without windows.
#include "cfg_logic.h"
#include "cfg_tables.h"
#include "field_checks.h"
#include "opmode_logic.h"
#include "serial_logic.h"

#include <shared_helpers.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Same packing as the file tests: the first octet goes in the lowest byte.
uint32_t ip(int a, int b, int c, int d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

TEST(TimeZones, ListFixedPointsAndOrder)
{
    EXPECT_STREQ(time_zone_names[0], "(GMT-12:00) Eniwetok, Kwajalein");
    EXPECT_STREQ(time_zone_names[TIME_ZONE_COUNT - 1], "(GMT+12:00) Fiji, Kamchatka, Marshall Is.");
    EXPECT_EQ(TIME_ZONE_COUNT, 63);
    // Stored 1-based: Casablanca is index 22, and a read of 0 becomes index 23 (GMT).
    EXPECT_STREQ(time_zone_names[22 - 1], "(GMT) Casablanca, Monrovia");
    EXPECT_EQ(time_zone_offset_of_index(22), 0);
    EXPECT_EQ(time_zone_offset_of_index(23), 0);
    EXPECT_EQ(time_zone_offset_of_index(0), 0);
    EXPECT_EQ(time_zone_offset_of_index(64), 0);
    EXPECT_EQ(time_zone_offsets[0], -43200);
    EXPECT_EQ(time_zone_offsets[TIME_ZONE_COUNT - 1], 43200);
    int newfoundland = -1, taipei = -1;
    for (int i = 0; i < TIME_ZONE_COUNT; ++i) {
        if (std::string(time_zone_names[i]) == "(GMT-03:30) Newfoundland") newfoundland = i;
        if (std::string(time_zone_names[i]) == "(GMT+08:00) Taipei") taipei = i;
        // Every offset is the one its text names, and the list never goes back west.
        int hours = 0, minutes = 0;
        const std::string name = time_zone_names[i];
        // Names starting with "(GMT)" carry no numbers, so hours and minutes stay 0 and the offset
        // must be 0.
        if (name.compare(0, 5, "(GMT)") != 0) {
            ASSERT_EQ(std::sscanf(name.c_str(), "(GMT%d:%d)", &hours, &minutes), 2) << name;
        }
        // Minutes take the sign of the hours. "(GMT-03:30)" reads -3 and 30, giving -10800 - 1800
        // = -12600, which is checked for Newfoundland below.
        const int offset = hours * 3600 + (hours < 0 ? -minutes : minutes) * 60;
        EXPECT_EQ(time_zone_offsets[i], offset) << name;
        if (i > 0) {
            // GE rather than GT, because neighbouring names may share one offset.
            EXPECT_GE(time_zone_offsets[i], time_zone_offsets[i - 1]) << name;
        }
    }
    ASSERT_GE(newfoundland, 0);
    EXPECT_EQ(time_zone_offsets[newfoundland], -12600);
    ASSERT_GE(taipei, 0);
    EXPECT_EQ(time_zone_offsets[taipei], 28800);
}

TEST(FieldChecks, AddressesAndNetmasks)
{
    // read_host_address refuses empty, all-zero, all-ones, mask-shaped and short text.
    // read_netmask returns the supplied default for empty text and accepts only contiguous masks
    // other than 0.0.0.0.
    struct Case {
        const char* text;
        bool host;  // read_host_address
        bool mask;  // read_netmask with empty = all ones
        uint32_t mask_value;
    } cases[] = {
        {"", false, true, 0xFFFFFFFFu},
        {"192.168.1.10", true, false, 0},
        {"255.255.255.255", false, true, 0xFFFFFFFFu},
        {"255.255.255.0", false, true, ip(255, 255, 255, 0)},
        {"0.0.0.0", false, false, 0},
        {"255.255.0.255", false, false, 0},
        {"255.0.255.0", false, false, 0},
        {"10.1.1", false, false, 0},
        {"x", false, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(read_host_address(c.text, v), c.host) << c.text;
        uint32_t m = 0;
        EXPECT_EQ(read_netmask(c.text, 0xFFFFFFFFu, m), c.mask) << c.text;
        // The stored mask is compared only when the text is accepted, since m is not checked after
        // a refusal.
        if (c.mask) {
            EXPECT_EQ(m, c.mask_value) << c.text;
        }
    }
    uint32_t v = 7;
    EXPECT_TRUE(read_optional_host_address("", 0, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(read_optional_host_address("10.0.0.0", 0, v));
}

TEST(FieldChecks, NumbersPortsAndDelimiters)
{
    uint32_t v = 0;
    // Empty text is a valid port only when min is 0, and then stores 0. Accepted values run from
    // min to 65535, with no sign or trailing letters.
    struct Port {
        const char* text;
        uint32_t min;
        bool ok;
        uint32_t value;
    } ports[] = {
        {"", 0, true, 0}, {"", 1, false, 0}, {"0", 1, false, 0}, {"1", 1, true, 1}, {"65535", 1, true, 65535},
        {"65536", 1, false, 0}, {"12a", 0, false, 0}, {"-1", 0, false, 0},
    };
    for (const Port& p : ports) {
        EXPECT_EQ(read_port(p.text, p.min, v), p.ok) << p.text;
        if (p.ok) {
            EXPECT_EQ(v, p.value) << p.text;
        }
    }
    // Empty text is refused. 0 up to max inclusive is accepted, and text too long for 32 bits is
    // refused rather than wrapped.
    struct Number {
        const char* text;
        uint32_t max;
        bool ok;
    } numbers[] = {
        {"1024", 1024, true}, {"1025", 1024, false}, {"12a", 1024, false}, {"", 99, false},
        {"99", 99, true},     {"100", 99, false},    {"0", 99, true},      {"99999999999", 65535, false},
    };
    for (const Number& n : numbers) EXPECT_EQ(read_bounded_number(n.text, n.max, v), n.ok) << n.text;

    // One or two hex digits in either case become the byte, and three digits are refused.
    struct Delimiter {
        const char* text;
        bool ok;
        uint8_t value;
    } delimiters[] = {{"0", true, 0}, {"00", true, 0}, {"0d", true, 0x0D}, {"FF", true, 0xFF},
                      {"G1", false, 0}, {"", false, 0}, {"000", false, 0}};
    for (const Delimiter& d : delimiters) {
        // b starts at 0xAA so that a successful "0" is seen to store 0 rather than leave b alone.
        uint8_t b = 0xAA;
        EXPECT_EQ(read_delimiter(d.text, b), d.ok) << d.text;
        if (d.ok) {
            EXPECT_EQ(b, d.value) << d.text;
        }
    }
    // Non-hex text gives 0 instead of a refusal.
    EXPECT_EQ(read_hex_or_zero("G1"), 0);
    EXPECT_EQ(read_hex_or_zero("1a"), 0x1A);
}

TEST(FieldChecks, UdpAndPppAddresses)
{
    uint32_t v = 0;
    // Empty text and any all-zero address both store 0xFFFFFFFF, and other valid addresses are
    // stored as given.
    EXPECT_TRUE(read_udp_address("", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_TRUE(read_udp_address("224.1.1.1", v));
    EXPECT_EQ(v, ip(224, 1, 1, 1));
    // A mistyped address is refused, not stored as "none".
    EXPECT_FALSE(read_udp_address("10.1.1", v));
    EXPECT_FALSE(read_udp_address("10.1.1.300", v));
    // The zero address is "none" too, however its octets are written.
    for (const char* none : {"0.0.0.0", "00.000.0.0"}) {
        // Resetting v shows that the call itself wrote 0xFFFFFFFF.
        v = 0;
        EXPECT_TRUE(read_udp_address(none, v)) << none;
        EXPECT_EQ(v, 0xFFFFFFFFu) << none;
    }
    // Each text is all zeros but malformed in shape, so the all-zero case still requires a full
    // four-octet parse.
    for (const char* wrong : {"0.0.0", "0.0.0.0.0", "0..0.0", "0.0.0.", "0.0.0.0x"})
        EXPECT_FALSE(read_udp_address(wrong, v)) << wrong;

    // Here empty text stores 0, not 0xFFFFFFFF.
    EXPECT_TRUE(read_ppp_address("", v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(read_ppp_address("10.0.0.1", v));
    EXPECT_FALSE(read_ppp_address("10.0.0.0", v));
    EXPECT_FALSE(read_ppp_address("junk", v));
}

TEST(InfoTexts, VersionUptimeAndPortAlertCells)
{
    // The top byte gives the major number and the next byte the minor, with the third byte shown
    // only when non-zero. Minor 0x0A prints as "a", so the parts are printed in hex.
    EXPECT_EQ(firmware_version_text(0x01020000), "Ver 1.2");
    EXPECT_EQ(firmware_version_text(0x01020300), "Ver 1.2.3");
    EXPECT_EQ(firmware_version_text(0x010A0000), "Ver 1.a");
    // 90061 = 86400 + 3600 + 60 + 1, which is 1 day, 1 hour, 1 minute and 1 second.
    EXPECT_EQ(uptime_text(90061), "1 days, 01h:01m:01s");
    EXPECT_EQ(uptime_text(0), "0 days, 00h:00m:00s");

    // With mask 0x2 the second field gives "Mail", and with mask 0x1 the third field gives "Trap".
    // The fourth field adds "Relay" on a CAP_RELAY unit, or "Alarm" on a FEATURE_AUDIO unit
    // without FW_NO_AUDIO. The comma stays even when that word is empty.
    PORTALERT a{0, 0x2, 0x1, 0x2};
    UnitBits relay;
    relay.capability = CAP_RELAY;
    EXPECT_EQ(port_alert_cell(a, 0x2, relay), "Mail,Relay");
    EXPECT_EQ(port_alert_cell(a, 0x1, relay), "Trap,");
    UnitBits alarm;
    alarm.features = FEATURE_AUDIO;
    EXPECT_EQ(port_alert_cell(a, 0x2, alarm), "Mail,Alarm");
    alarm.firmware_flags = FW_NO_AUDIO;
    EXPECT_EQ(port_alert_cell(a, 0x2, alarm), "Mail,");
}

TEST(ClockMoves, TaipeiToCasablancaAndBack)
{
    TIMEINFO clock{126, 0, 0, 1, 3, 4, 5, 0};  // 1 January 2026 03:04:05
    // -28800 s is Taipei's offset reversed. 03:04:05 on 1 January 2026 moves back 8 hours to
    // 19:04:05 on 31 December 2025, crossing the year boundary.
    const SYSTEMTIME back = shifted_device_time(clock, -28800);
    EXPECT_EQ(back.wYear, 2025);
    EXPECT_EQ(back.wMonth, 12);
    EXPECT_EQ(back.wDay, 31);
    EXPECT_EQ(back.wHour, 19);
    EXPECT_EQ(back.wMinute, 4);
    // The result is a TIMEINFO with a 0-based month and years since 1900, so December 2025 is
    // month 11, year 125. Shifting by +28800 then restores the starting clock.
    const TIMEINFO stored = device_time_of(back, back);
    EXPECT_EQ(stored.year_since_1900, 125);
    EXPECT_EQ(stored.month, 11);
    const SYSTEMTIME again = shifted_device_time(stored, 28800);
    EXPECT_EQ(again.wYear, 2026);
    EXPECT_EQ(again.wMonth, 1);
    EXPECT_EQ(again.wDay, 1);
    EXPECT_EQ(again.wHour, 3);
    EXPECT_EQ(again.wSecond, 5);
}

TEST(SerialSettings, BaudListsByUnit)
{
    // A plain unit offers 18 rates from 50 to 230400, and capability 0x3 extends the list to
    // 921600 with 20 rates. FEATURE_FROM_110 starts at 110 with 16 rates. baud_item gives a rate's
    // position in the offered list, or -1 when the rate is not offered.
    UnitBits plain;
    EXPECT_EQ(offered_baud_rates(plain).front(), 50u);
    EXPECT_EQ(offered_baud_rates(plain).back(), 230400u);
    EXPECT_EQ(offered_baud_rates(plain).size(), 18u);
    UnitBits fast;
    fast.capability = 0x3;
    EXPECT_EQ(offered_baud_rates(fast).back(), 921600u);
    EXPECT_EQ(offered_baud_rates(fast).size(), 20u);
    UnitBits from110;
    from110.features = FEATURE_FROM_110;
    const auto rates = offered_baud_rates(from110);
    EXPECT_EQ(rates.size(), 16u);
    EXPECT_EQ(rates.front(), 110u);  // the first item stores 110
    EXPECT_EQ(baud_item(rates, 9600), 10);
    EXPECT_EQ(baud_item(rates, 50), -1);
    // The same capability on this APID with firmware_version 1 stops again at 230400.
    UnitBits legacy = fast;
    legacy.apid = 0x80000312;
    legacy.firmware_version = 1;
    EXPECT_EQ(offered_baud_rates(legacy).back(), 230400u);
}

TEST(SerialSettings, LineByteBothWays)
{
    // line_items_of splits the line byte into list positions for parity, data bits and stop bits,
    // and line_byte_of builds the byte back.
    const LineItems even = line_items_of(0x1B);
    EXPECT_EQ(even.parity, 2);     // Even
    EXPECT_EQ(even.data_bits, 3);  // 8
    EXPECT_EQ(even.stop_bits, 0);  // 1
    // 5 data bits with the second stop item store 0x04 and show "1.5"; 8 bits show "2".
    const uint8_t five = line_byte_of(LineItems{0, 0, 1}, 0x03);
    EXPECT_EQ(five & 0x07, 0x04);
    EXPECT_EQ(line_items_of(five).stop_bits, 1);
    EXPECT_EQ(line_items_of(0x07).stop_bits, 2);
    // An unknown parity pattern selects nothing; nothing selected keeps what was stored.
    EXPECT_EQ(line_items_of(0x10).parity, -1);
    EXPECT_EQ(line_byte_of(LineItems{-1, -1, -1}, 0x3F), 0x3F);
    // Parity -1 keeps the stored 0x10 bits, and data item 3 with stop item 0 supply 0x03, giving
    // 0x13.
    EXPECT_EQ(line_byte_of(LineItems{-1, 3, 0}, 0x10), 0x13);
    // Flow and FIFO: out-of-range values select nothing and are kept.
    EXPECT_EQ(code_item(7, 4), -1);
    EXPECT_EQ(code_of_item(-1, 7), 7);
    EXPECT_EQ(code_of_item(2, 7), 2);
}

TEST(SerialSettings, InterfacesByKind)
{
    // The offered list depends on both arguments: (1, 1) and (4, 0) offer {0}, (4, 1) offers {1,
    // 2, 3}, (8, 0) offers all four, and (3, 0) offers none. interface_item gives the position or
    // -1, but on the one-entry list it gives 0 even for a value not in the list.
    EXPECT_EQ(offered_interfaces(1, 1), std::vector<uint8_t>({0}));
    EXPECT_EQ(offered_interfaces(4, 0), std::vector<uint8_t>({0}));
    EXPECT_EQ(offered_interfaces(4, 1), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(offered_interfaces(8, 0), std::vector<uint8_t>({0, 1, 2, 3}));
    EXPECT_TRUE(offered_interfaces(3, 0).empty());
    EXPECT_EQ(interface_item(offered_interfaces(2, 0), 3), 2);
    EXPECT_EQ(interface_item(offered_interfaces(2, 0), 0), -1);
    EXPECT_EQ(interface_item(offered_interfaces(1, 0), 3), 0);
}

TEST(OperatingMode, OfferedModesAndItems)
{
    UnitBits basic;
    int offered = 0;
    // Counts how many of the first 11 table rows a unit with no bits set offers.
    for (int row = 0; row < 11; ++row) offered += opmode_offered(op_mode_table[row].code, basic);
    EXPECT_EQ(offered, 4);  // Real COM, TCP Server, TCP Client, UDP
    UnitBits ppp;
    ppp.capability = CAP_PPP;
    // CAP_PPP offers modes 15 and 20, while FEATURE_RFC2217 offers 20 but not 15.
    EXPECT_TRUE(opmode_offered(15, ppp));
    EXPECT_TRUE(opmode_offered(20, ppp));
    UnitBits rfc;
    rfc.features = FEATURE_RFC2217;
    EXPECT_FALSE(opmode_offered(15, rfc));
    EXPECT_TRUE(opmode_offered(20, rfc));

    // Several control codes share an item. 0, 0x11 and 0x21 all select item 0, and 0x12 and 1 both
    // select item 1.
    struct Conn {
        uint16_t code;
        int item;
    } conns[] = {{0, 0}, {0x11, 0}, {0x21, 0}, {0x12, 1}, {1, 1}, {0x22, 2}, {0x44, 3}, {0x14, 4}, {0x88, 5}, {0x18, 6}};
    for (const Conn& c : conns) EXPECT_EQ(connection_control_item(c.code), c.item) << c.code;
    // Bit 0x40 together with the low bits 0x3 selects item 2.
    EXPECT_EQ(delimiter_process_item(0x40 | 0x3), 2);
    EXPECT_EQ(delimiter_process_item(0), 0);
    // The item count depends on the APID: 8 for 0x80005201 and 4 for 0x80000312.
    EXPECT_EQ(max_connection_items(0x80005201), 8);
    EXPECT_EQ(max_connection_items(0x80000312), 4);
}

TEST(OperatingMode, CopyToSelectedPortsSpreadsPortNumbers)
{
    DsConfigAreas c{};
    c.op_mode[0] = 10;
    c.tcp_server[0].data_port = 4001;
    c.tcp_server[0].command_port = 966;
    c.tcp_server_ex[0].data_port = 4001;
    c.tcp_alive_time[0] = 7;
    // Every copy is made from port 0, so port q gets each port number plus q, for example data
    // port 4001 + 3 = 4004.
    for (int q = 1; q < 4; ++q) copy_opmode_port(c, 0, q);
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(c.op_mode[q], 10u);
        EXPECT_EQ(c.tcp_server[q].data_port, 4001 + q);
        EXPECT_EQ(c.tcp_server[q].command_port, 966 + q);
        EXPECT_EQ(c.tcp_server_ex[q].data_port, 4001 + q);
        EXPECT_EQ(c.tcp_alive_time[q], 7);
    }

    // TCP client: extended local ports step by four per port; a local port of 0 stays 0.
    c.op_mode[1] = 13;
    // The offset is four times the port distance: 5000 + 4 × (2 - 1) = 5004, and 5000 + 4 × (3 -
    // 1) = 5008.
    c.tcp_client_ex[1].local_port[0] = 0;
    c.tcp_client_ex[1].local_port[1] = 5000;
    copy_opmode_port(c, 1, 2);
    copy_opmode_port(c, 1, 3);
    EXPECT_EQ(c.tcp_client_ex[2].local_port[0], 0);
    EXPECT_EQ(c.tcp_client_ex[2].local_port[1], 5004);
    EXPECT_EQ(c.tcp_client_ex[3].local_port[1], 5008);

    // Pair master: only the destination port; the host of the other port stays.
    c.op_mode[0] = 1;
    // The destination port is copied without an offset, so it stays 4100.
    c.connection[0].dest_port = 4100;
    std::strcpy(c.connection[0].host, "a.test");
    std::strcpy(c.connection[2].host, "b.test");
    copy_opmode_port(c, 0, 2);
    EXPECT_EQ(c.connection[2].dest_port, 4100);
    EXPECT_STREQ(c.connection[2].host, "b.test");

    // Spreading past 65535 is refused beforehand.
    c.op_mode[0] = 10;
    // 65534 spread to ports {0, 1} reaches 65535 and fits, but adding port 2 reaches 65536 and is
    // refused.
    c.tcp_server[0].data_port = 65534;
    EXPECT_TRUE(opmode_spread_fits(c, 0, {0, 1}));
    EXPECT_FALSE(opmode_spread_fits(c, 0, {0, 1, 2}));
    c.op_mode[0] = 14;
    c.udp[0].local_port = 0;
    // A UDP local port of 0 fits even when spread over all four ports.
    EXPECT_TRUE(opmode_spread_fits(c, 0, {0, 1, 2, 3}));
}

// Only the record form the unit uses (extended with capability 0x100) is spread and sent;
// a port near 65535 in the other form refuses nothing.
TEST(OperatingMode, SpreadCheckTestsTheRecordFormTheUnitUses)
{
    // Mode 10 checks the legacy command port without CAP_EXTENDED and the extended data port with
    // it, and mode 20 checks neither. For mode 13 with CAP_EXTENDED, local_port[3] 65530 plus 4 ×
    // 2 for port 2 gives 65538, which is refused.
    enum Where { legacy_server, extended_server, extended_client };
    struct Case {
        uint32_t mode;
        uint16_t capability;
        Where where;
        bool fits;
    } cases[] = {
        {10, 0, legacy_server, false},          {10, 0, extended_server, true},
        {10, CAP_EXTENDED, legacy_server, true}, {10, CAP_EXTENDED, extended_server, false},
        {20, 0, extended_server, true},          {20, CAP_EXTENDED, legacy_server, true},
        {13, CAP_EXTENDED, extended_client, false}, {13, 0, extended_client, true},
    };
    for (const Case& k : cases) {
        DsConfigAreas c{};
        c.firmware.capability = k.capability;
        c.op_mode[0] = k.mode;
        switch (k.where) {
        case legacy_server: c.tcp_server[0].command_port = 65534; break;
        case extended_server: c.tcp_server_ex[0].data_port = 65534; break;
        case extended_client: c.tcp_client_ex[0].local_port[3] = 65530; break;
        }
        // k.where prints as its enum number.
        EXPECT_EQ(opmode_spread_fits(c, 0, {0, 1, 2}), k.fits)
            << "mode " << k.mode << " capability " << k.capability << " record " << k.where;
    }
}

}  // namespace
