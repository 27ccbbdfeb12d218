// The pure forms of the COM mapping: the identity rule, COM number bytes, the request
// record, win.ini lines, the COM database bitmap, SERIALCOMM names and the COM settings file.
#include <com_database.h>
#include <com_driver.h>
#include <com_port_lines.h>
#include <com_settings_file.h>
#include <com_store.h>
#include <com_view_texts.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies an object's raw bytes so that tests compare layout and byte order, not only the values
// the accessors return.
std::vector<uint8_t> bytes_of(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

_SVRCOMINFO two_port_unit(uint32_t host_ip = 0x0A000007)
{
    _SVRCOMINFO u;
    std::memset(&u, 0, sizeof u);
    set_com_identity(u, 0x80005201, 0x529A, host_ip);
    u.port_count = 2;
    u.ports[0] = default_com_port(4);    // COM5
    u.ports[1] = default_com_port(255);  // COM256
    return u;
}

TEST(ComIdentity, OneRuleBetweenTheUnitsWireOrderAndNumbers)
{
    // The unit sends its ids big-endian and DSINFO keeps them so; the address is in network order.
    DSINFO d{};
    // The ids and the address are written byte for byte in the big-endian order the unit sends.
    const uint8_t apid_wire[] = {0x80, 0x00, 0x52, 0x01};
    const uint8_t hwid_wire[] = {0x52, 0x9A};
    const uint8_t ip_wire[] = {10, 0, 0, 7};
    std::memcpy(&d.APID, apid_wire, 4);
    std::memcpy(&d.HWID, hwid_wire, 2);
    std::memcpy(&d.contact_ip, ip_wire, 4);
    _SVRCOMINFO u{};
    u.identity = d;
    // The accessors turn those stored bytes into host numbers.
    EXPECT_EQ(com_apid(u), 0x80005201u);
    EXPECT_EQ(com_hwid(u), 0x529A);
    EXPECT_EQ(com_host_ip(u), 0x0A000007u);

    _SVRCOMINFO back{};
    set_com_identity(back, 0x80005201, 0x529A, 0x0A000007);
    // set_com_identity writes host numbers back to the same wire bytes, so a round trip leaves the
    // identity unchanged.
    EXPECT_EQ(bytes_of(&back.identity.APID, 4), bytes_of(apid_wire, 4));
    EXPECT_EQ(bytes_of(&back.identity.HWID, 2), bytes_of(hwid_wire, 2));
    EXPECT_EQ(bytes_of(&back.identity.contact_ip, 4), bytes_of(ip_wire, 4));
    // The record built from host numbers and the one filled from wire bytes are recognised as the
    // same unit.
    EXPECT_TRUE(same_com_unit(u, back));
}

TEST(ComNumbers, IndexNumberAndStoreByte)
{
    struct Case {
        uint16_t index;
        uint32_t number;
        uint8_t byte;
    } cases[] = {{0, 1, 1}, {4, 5, 5}, {254, 255, 255}, {255, 256, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(com_number(c.index), c.number);
        EXPECT_EQ(com_store_byte(c.index), c.byte);
        EXPECT_EQ(com_index_from_byte(c.byte), c.index);
    }
}

TEST(PortMappingRecord, BytesOfAnOrdinaryAndAGroupedPort)
{
    _SVRCOMINFO u = two_port_unit();
    u.port_count = 3;
    u.ports[2] = default_com_port(11);  // port 3 on COM12
    u.ports[2].TransmissionMode = 1;
    u.ports[2].FIFO = 1;
    // Builds the driver record for the unit's third port, index 2.
    tavrex::PortMappingRecord r = make_port_mapping_record(u, 2);
    const std::vector<uint8_t> expected = {0x07, 0x00, 0x00, 0x0A, 0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
                                           0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x52, 0x00, 0x80, 0x9A, 0x52,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The whole record is compared byte for byte, so any change to its size, field order or byte
    // order breaks this expectation.
    EXPECT_EQ(bytes_of(&r, sizeof r), expected);

    // Grouped with read and signal status: joined number = its COM number, read 1, write 0.
    u.ports[2].JoinerMode = 1;
    u.ports[2].joiner_flags = JOIN_READ | JOIN_SIGNAL;
    r = make_port_mapping_record(u, 2);
    // The joined number is the port's COM number, index 11 plus one.
    EXPECT_EQ(r.joined_com_number, 12u);
    EXPECT_EQ(r.read_enable, 1);
    // JOIN_WRITE is absent from the flags, so write stays 0.
    EXPECT_EQ(r.write_enable, 0);
    // The same flags on an ungrouped port say nothing to the driver.
    u.ports[2].JoinerMode = 0;
    r = make_port_mapping_record(u, 2);
    EXPECT_EQ(r.joined_com_number, 0u);
    EXPECT_EQ(r.read_enable, 0);
    EXPECT_EQ(r.write_enable, 0);
}

TEST(PortLines, FormatAndParse)
{
    ComPortRecord p = default_com_port(4);
    // The key is the COM number (index plus one) with a trailing colon.
    EXPECT_EQ(port_line_key(4), "COM5:");
    // Defaults give 9600 baud, no parity, 8 data bits and one stop bit. The one-stop-bit text
    // keeps a trailing space, and no flow control adds no field.
    EXPECT_EQ(format_port_line(p), "9600,n,8,1 ");
    p.stop_bits = 2;
    p.flow = 2;
    // Stop index 2 prints as "2 " and flow index 2 appends ",x".
    EXPECT_EQ(format_port_line(p), "9600,n,8,2 ,x");
    p.baud = 19;
    p.parity = 4;
    p.data_bits = 0;
    p.stop_bits = 1;
    p.flow = 1;
    // Baud index 19 is 921600, parity 4 is s, data index 0 is 5 bits, stop index 1 is 1.5, and
    // flow 1 appends ",p".
    EXPECT_EQ(format_port_line(p), "921600,s,5,1.5,p");
    // Indexes outside the tables never reach past them.
    p.baud = 20;
    p.parity = -1;
    p.data_bits = 9;
    p.stop_bits = 3;
    p.flow = 7;
    // Each out-of-range field falls back to its default text.
    EXPECT_EQ(format_port_line(p), "9600,n,8,1 ");

    struct Case {
        const char* line;
        int baud, parity, data, stop, flow;
    } cases[] = {
        {"19200,e,7,2 ,p", 13, 2, 2, 2, 1},
        {"9600,n,8,1", 12, 0, 3, 0, 0},
        {"115200,o,6,1.5,x", 16, 1, 1, 1, 2},
        {"12345,E,9,3,q", 12, 0, 3, 0, 0},  // unknown rate, upper case, out of range
        {"50", 0, 0, 3, 0, 0},              // missing fields
        {"", 12, 0, 3, 0, 0},
    };
    // The defaults are baud 12, parity 0, data 3, stop 0 and flow 0. Unknown rates, unknown
    // letters and out-of-range fields take these, while "50" sets baud index 0 and defaults the
    // rest.
    for (const Case& c : cases) {
        // q starts zeroed, yet an empty line yields baud 12 and data 3, so the parser writes a
        // default into every field it cannot read.
        ComPortRecord q{};
        parse_port_line(c.line, q);
        EXPECT_EQ(q.baud, c.baud) << c.line;
        EXPECT_EQ(q.parity, c.parity) << c.line;
        EXPECT_EQ(q.data_bits, c.data) << c.line;
        EXPECT_EQ(q.stop_bits, c.stop) << c.line;
        EXPECT_EQ(q.flow, c.flow) << c.line;
    }
}

TEST(ComDatabase, BitsAndSerialcommNames)
{
    std::vector<uint8_t> bits(16, 0);
    // Setting a bit grows the vector to the 32-byte minimum given. Index 2 is bit 2 of byte 0,
    // giving 0x04.
    comdb_set(bits, 2, true, 32);  // COM3 in a 16-byte database
    ASSERT_EQ(bits.size(), 32u);
    EXPECT_EQ(bits[0], 0x04);
    EXPECT_TRUE(comdb_bit(bits, 2));
    comdb_set(bits, 255, true, 32);
    // Index 255 lands in byte 31, bit 7, giving 0x80.
    EXPECT_EQ(bits[31], 0x80);
    comdb_set(bits, 2, false, 32);
    EXPECT_EQ(bits[0], 0x00);
    EXPECT_FALSE(comdb_bit(bits, 2));
    // A database already longer than the minimum keeps its 64 bytes, and clearing index 0 turns
    // 0xFF into 0xFE.
    std::vector<uint8_t> big(64, 0xFF);  // a longer database keeps its length
    comdb_set(big, 0, false, 32);
    EXPECT_EQ(big.size(), 64u);
    EXPECT_EQ(big[0], 0xFE);

    struct Case {
        const char* text;
        int number;
    } names[] = {{"COM1", 1}, {"COM12", 12}, {"com7", 7}, {"COM256", 256}, {"COM", 0}, {"LPT1", 0},
                 {"COM1a", 0}, {"CO", 0},   {"COM 3", 0}, {"", 0}};
    // A name counts only when it is COM, in either case, followed by digits alone; any other text
    // gives 0.
    for (const Case& c : names) EXPECT_EQ(serialcomm_com_number(c.text), c.number) << c.text;
}

TEST(NtStoreValues, InOrderAndByteForByte)
{
    const std::vector<StoreValue> v = nt_unit_values(two_port_unit());
    const char* order[] = {"APID",     "HWID",       "IPAddress",    "PortFlag",
                           "COMNO",    "TransmissionMode", "FIFO",   "FastFlush",
                           "NetTimeOut", "JoinerMode", "JoinerPortMajorNumber", "JoinerPortMinorNumber",
                           "JoinerSignalStatusPort", "JoinerPortEnableRead", "JoinerPortEnableWrite"};
    ASSERT_EQ(v.size(), 15u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].name, order[i]);
    // APID is a REG_DWORD holding the host value 0x80005201 in little-endian bytes. HWID and the
    // address follow the same rule.
    EXPECT_EQ(v[0].data, (std::vector<uint8_t>{0x01, 0x52, 0x00, 0x80}));
    EXPECT_EQ(v[0].type, DWORD(REG_DWORD));
    EXPECT_EQ(v[1].data, (std::vector<uint8_t>{0x9A, 0x52, 0x00, 0x00}));
    EXPECT_EQ(v[2].data, (std::vector<uint8_t>{0x07, 0x00, 0x00, 0x0A}));
    // COMNO has one byte per slot: 5 for COM5, 0 for COM256 by the store-byte rule, and 1 in the
    // unused slots.
    std::vector<uint8_t> comno(16, 1);
    comno[0] = 5;
    comno[1] = 0;
    EXPECT_EQ(v[4].data, comno);
    EXPECT_EQ(v[10].data, comno);  // the major numbers are the same bytes
    std::vector<uint8_t> flags(16, 0);
    flags[0] = flags[1] = 1;
    // PortFlag holds 1 for each mapped port and 0 in the fourteen unused entries.
    EXPECT_EQ(v[3].data, flags);
    EXPECT_EQ(v[13].data, flags);  // read enabled on mapped ports, 0 on unused entries
    // NetTimeOut holds four bytes per slot. 0x88 0x13 is 5000 in little-endian for each of the two
    // ports, followed by zeros.
    ASSERT_EQ(v[8].data.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(v[8].data.begin(), v[8].data.begin() + 12),
              (std::vector<uint8_t>{0x88, 0x13, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Every value from PortFlag on is REG_BINARY.
    for (size_t i = 3; i < v.size(); ++i) EXPECT_EQ(v[i].type, DWORD(REG_BINARY)) << v[i].name;
}

TEST(NtStoreValues, ReaderSkipsDamagedKeysAndFillsDefaults)
{
    const _SVRCOMINFO u = two_port_unit();
    std::vector<StoreValue> values = nt_unit_values(u);
    // Turns a value list into the reader callback that parse_nt_unit takes. It fills the type and
    // data for a known name and returns false for a missing one.
    auto lookup = [](const std::vector<StoreValue>& vs) {
        return [vs](const char* name, DWORD* type, std::vector<uint8_t>* data) {
            for (const StoreValue& v : vs)
                if (v.name == name) {
                    *type = v.type;
                    *data = v.data;
                    return true;
                }
            return false;
        };
    };
    // Copies the values minus the named ones, to stand for a key with those values absent.
    auto without = [&](std::initializer_list<const char*> names) {
        std::vector<StoreValue> out;
        for (const StoreValue& v : values) {
            bool drop = false;
            for (const char* n : names) drop = drop || v.name == n;
            if (!drop) out.push_back(v);
        }
        return out;
    };

    _SVRCOMINFO r{};
    std::vector<uint16_t> stored;
    // A full round trip restores the port count, the indexes and the identity, and lists the
    // stored indexes.
    ASSERT_TRUE(parse_nt_unit(lookup(values), r, &stored));
    EXPECT_EQ(r.port_count, 2);
    EXPECT_EQ(r.ports[0].com_index, 4);
    EXPECT_EQ(r.ports[1].com_index, 255);  // byte 0 is COM256
    // A port read back from the store is marked stored.
    EXPECT_EQ(r.ports[1].stored, 1);
    EXPECT_EQ(stored, (std::vector<uint16_t>{4, 255}));
    EXPECT_TRUE(same_com_unit(r, u));

    // Missing any one of these five values makes the reader reject the unit.
    for (const char* required : {"COMNO", "APID", "IPAddress", "PortFlag", "FastFlush"}) {
        _SVRCOMINFO x{};
        EXPECT_FALSE(parse_nt_unit(lookup(without({required})), x, nullptr)) << required;
    }
    std::vector<StoreValue> short_flags = values;
    // A PortFlag shorter than 16 bytes is rejected.
    short_flags[3].data.resize(15);
    _SVRCOMINFO x{};
    EXPECT_FALSE(parse_nt_unit(lookup(short_flags), x, nullptr));
    std::vector<StoreValue> unknown = values;
    // HWID 0x1234 is not a known model, so the unit is rejected.
    unknown[1].data = {0x34, 0x12, 0, 0};
    EXPECT_FALSE(parse_nt_unit(lookup(unknown), x, nullptr));

    // No joiner values: ungrouped, read and write; no NetTimeOut: 5000.
    std::vector<StoreValue> grouped = values;
    grouped[9].data[0] = 1;                    // JoinerMode
    grouped[12].data = std::vector<uint8_t>(16, 0);  // no signal status
    _SVRCOMINFO g{};
    ASSERT_TRUE(parse_nt_unit(lookup(grouped), g, nullptr));
    EXPECT_EQ(g.ports[0].JoinerMode, 1);
    // With JoinerMode set and all signal-status bytes zero, the member gets read and write but not
    // JOIN_SIGNAL.
    EXPECT_EQ(g.ports[0].joiner_flags, JOIN_READ | JOIN_WRITE);
    _SVRCOMINFO plain{};
    ASSERT_TRUE(parse_nt_unit(lookup(without({"JoinerMode", "JoinerPortMajorNumber", "JoinerPortMinorNumber",
                                              "JoinerSignalStatusPort", "JoinerPortEnableRead",
                                              "JoinerPortEnableWrite", "NetTimeOut"})),
                              plain, nullptr));
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(plain.ports[p].JoinerMode, 0);
        // The value 3 is the read-and-write default named in the comment above.
        EXPECT_EQ(plain.ports[p].joiner_flags, 3);
        EXPECT_EQ(plain.ports[p].NetTimeOut, 5000);
    }
    // The driver takes any non-zero JoinerMode byte as a member, and so does the reader.
    grouped[9].data[0] = 2;
    ASSERT_TRUE(parse_nt_unit(lookup(grouped), g, nullptr));
    EXPECT_EQ(g.ports[0].JoinerMode, 1);
}

TEST(ComSettingsFile, PortLinesOfTheThreeForms)
{
    // Fields run PortFlag, COM number, FIFO, FastFlush, Tx mode, baud, parity, data bits, stop
    // bits, flow, time-out; index 11 is written as COM number 12.
    EXPECT_EQ(format_com_port_line(default_com_port(11)), "1,12,0,0,0,12,0,3,0,0,5000");
    struct Case {
        const char* line;
        bool ok;
        int flag = 0, com = 0, fifo = 0, flush = 0, tx = 0, baud = 0, timeout = 0, mode = 0, flags = 0;
    } cases[] = {
        {"1,12,0,0,0,12,0,3,0,0,5000", true, 1, 11, 0, 0, 0, 12, 5000, 9, 9},
        {"1,12,0,1,1,12,0,3,0,0", true, 1, 11, 0, 1, 1, 12, 5000, 9, 9},      // nine commas: no time-out
        {"2,12,1,1,13,0,3,0,0", true, 1, 11, 1, 0, 1, 13, 5000, 0, 3},        // eight: the older order
        {"0,0,0,0,0,0,0,0,0,0,0", true, 0, 0, 0, 0, 0, 0, 0, 9, 9},           // empty port
        {"0,1,0,0,0,0,0,0,0,0,0", true, 0, 0, 0, 0, 0, 0, 0, 9, 9},           // unmapped, no time-out
        {"1,300,0,0,0,12,0,3,0,0,5000", false},                                 // COM number
        {"1,0,0,0,0,12,0,3,0,0,5000", false},
        {"1,12,0,0,0,20,0,3,0,0,5000", false},                                  // baud index
        {"1,12,0,0,0,12,5,3,0,0,5000", false},                                  // parity
        {"1,12,0,0,0,12,0,4,0,0,5000", false},                                  // data bits
        {"1,12,0,0,0,12,0,3,3,0,5000", false},                                  // stop bits
        {"1,12,0,0,0,12,0,3,0,3,5000", false},                                  // flow
        {"1,12,2,0,0,12,0,3,0,0,5000", false},                                  // FIFO
        {"1,12,0,2,0,12,0,3,0,0,5000", false},                                  // FastFlush
        {"1,12,0,0,2,12,0,3,0,0,5000", false},                                  // Tx mode
        {"1,12,0,0,0,12,0,3,0,0,499", false},                                   // time-out
        {"1,12,0,0,0,12,0,3,0,0,20001", false},
        {"1,12,0,0,0,12,0,3,0,0,x", false},                                     // not a number
        {"1,12,0,0,0,12,0,3", false},                                           // too few
        {"1,12,0,0,0,12,0,3,0,0,5000,1", false},                                // too many
        {"1,99999999999,0,0,0,12,0,3,0,0,5000", false},
    };
    // JoinerMode and joiner_flags start at 9 to show which forms touch them. The eleven- and
    // ten-field forms leave them alone, and the nine-field form resets them to 0 and 3; that form
    // also turns PortFlag 2 into 1.
    for (const Case& c : cases) {
        ComPortRecord p{};
        p.JoinerMode = 9;
        p.joiner_flags = 9;
        // Values above these are refused: COM number above the limit, baud index 19, parity 4,
        // data 3, stop bits and flow 2, FIFO, FastFlush and Tx mode 1. Time-outs outside 500 to
        // 20000 and overflowing numbers are also refused. A disabled line passes with number and
        // time-out 0.
        ASSERT_EQ(parse_com_port_line(c.line, 256, p), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(p.PortFlag, c.flag) << c.line;
        EXPECT_EQ(p.com_index, c.com) << c.line;
        EXPECT_EQ(p.FIFO, c.fifo) << c.line;
        EXPECT_EQ(p.FastFlush, c.flush) << c.line;
        EXPECT_EQ(p.TransmissionMode, c.tx) << c.line;
        EXPECT_EQ(p.baud, c.baud) << c.line;
        EXPECT_EQ(p.NetTimeOut, c.timeout) << c.line;
        EXPECT_EQ(p.JoinerMode, c.mode) << c.line;
        EXPECT_EQ(p.joiner_flags, c.flags) << c.line;
    }
    ComPortRecord p{};
    // With a limit of 128, COM129 is refused.
    EXPECT_FALSE(parse_com_port_line("1,129,0,0,0,12,0,3,0,0,5000", 128, p));  // Windows 9x: COM128 at most
    // Grouping_Status is JoinerMode, minor number and flags, and any non-zero mode becomes 1.
    EXPECT_TRUE(parse_grouping_status("2,3,5", p));
    EXPECT_EQ(p.JoinerMode, 1);
    EXPECT_EQ(p.JoinerPortMinorNumber, 3);
    EXPECT_EQ(p.joiner_flags, 5);
    // Refused here: minor number 256, flags 8, a missing field, a non-number and a negative value.
    for (const char* bad : {"1,256,3", "1,0,8", "1,0", "a,0,3", "1,-1,3"}) EXPECT_FALSE(parse_grouping_status(bad, p)) << bad;
}

TEST(ComSettingsFile, ExportText)
{
    _SVRCOMINFO u = two_port_unit();
    u.ports[1] = default_com_port(11);
    u.ports[1].JoinerMode = 1;
    u.ports[1].JoinerPortMinorNumber = 2;
    u.ports[1].joiner_flags = 5;
    const std::string text = export_com_settings({&u});
    // Each section ends with a blank line, and every port line is followed by its Grouping_Status
    // line. The ungrouped default port writes 0,0,3.
    EXPECT_EQ(text,
              "[Summary]\r\nTotal_Server=1\r\n\r\n"
              "[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.7\r\n"
              "Port1=1,5,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status1=0,0,3\r\n"
              "Port2=1,12,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status2=1,2,5\r\n\r\n");
}

TEST(ComSettingsFile, ReadsAHostileFileWithinBounds)
{
    // Total_Server claims far more units than are read.
    const std::string text =
        "[Summary]\r\nTotal_Server=2147483647\r\n"
        "[Server1]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.1.1\r\nPort1=1,5,0,0,0,12,0,3,0,0,5000\r\n"
        "[Server2]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.9\r\nPort1=1,300,0,0,0,12,0,3,0,0,5000\r\n"
        "[Server3]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.10\r\nPort1=1,6,0,0,0,12,0,3,0,0,5000\r\n"
        "Grouping_Status1=2,0,7\r\nPort2=1,6,0,0,0,12,0,3,0,0,5000\r\nGrouping_Status2=1,1,3\r\n"
        "[Server4]\r\nAPID=0x80005201\r\nHWID=0x529A\r\nIP=10.0.0.11\r\nPort1=1,256,0,0,0,12,0,3,0,0,5000\r\n"
        "Grouping_Status1=1,0,7\r\n"
        "[Server5]\r\nAPID=0x80005201\r\nHWID=0x527A\r\nIP=10.0.0.12\r\n"
        "[Server600]\r\nAPID=0x80005201\r\nHWID=0x527A\r\nIP=10.0.0.13\r\n";
    // A limit of 256 with true allows COM256 and groups.
    const ComSettingsFile f = parse_com_settings(text, 256, true);
    ASSERT_TRUE(f.has_summary);
    ASSERT_EQ(f.units.size(), 4u);  // Server2..5: "10.1.1" is no address; nothing past 512 is looked for
    EXPECT_TRUE(f.units[0].bad);   // COM300
    EXPECT_FALSE(f.units[1].bad);  // JoinerMode 2 is a member
    EXPECT_EQ(f.units[1].record->ports[0].JoinerMode, 1);
    EXPECT_EQ(f.units[1].record->ports[0].joiner_flags, 7);
    EXPECT_TRUE(f.units[2].bad);   // a group on COM256 cannot be stored
    // A unit without port lines: a disabled port with read and write (no Grouping_Status).
    EXPECT_FALSE(f.units[3].bad);
    EXPECT_EQ(f.units[3].record->port_count, 1);
    EXPECT_EQ(f.units[3].record->ports[0].PortFlag, 0);
    // HWID 0x527A has one port.
    EXPECT_EQ(f.units[3].record->ports[0].joiner_flags, 3);

    // Windows 9x has no groups: the members come ungrouped.
    const ComSettingsFile nine = parse_com_settings(text, 128, false);
    EXPECT_EQ(nine.units[1].record->ports[0].JoinerMode, 0);
    // Flags 7 are replaced by the ungrouped read-and-write value 3.
    EXPECT_EQ(nine.units[1].record->ports[0].joiner_flags, 3);
    EXPECT_TRUE(nine.units[2].bad);  // COM256 is beyond Windows 9x's COM128

    // Without a [Summary] section, has_summary is false.
    EXPECT_FALSE(parse_com_settings("[Server1]\r\nAPID=0x1\r\n", 256, true).has_summary);
}

TEST(ComViewTexts, ComPortColumn)
{
    ComPortRecord p = default_com_port(4);
    // A trailing plus marks a port not yet stored, and grouping adds "(Group)". A disabled port
    // shows "(Disabled)" whatever else is set.
    EXPECT_EQ(com_port_text(p), "COM5 +");
    p.stored = 1;
    EXPECT_EQ(com_port_text(p), "COM5");
    p.JoinerMode = 1;
    p.com_index = 6;
    EXPECT_EQ(com_port_text(p), "COM7 (Group)");
    p.stored = 0;
    EXPECT_EQ(com_port_text(p), "COM7 (Group) +");
    p.PortFlag = 0;
    EXPECT_EQ(com_port_text(p), "(Disabled)");
}

}  // namespace
