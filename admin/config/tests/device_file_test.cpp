// The device configuration file: the writer against a file written by hand, the check
// codes, what the reader stores and refuses, and the safe replacement of the file.
#include "device_file.h"

#include <file_bytes.h>
#include <model_table.h>
#include <shared_helpers.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

uint32_t ip(const char* text) { return inet_addr(text); }

// The features of the two-port model of the fixture: interface kind 8, port alerts numbered
// from 1, connection settings, RFC 2217; no audio.
const uint32_t kFeatures = 0x748;

// Zeroes the whole field first, then copies at most N - 1 bytes, so the field always ends in a
// zero. For example, "hunter2" fits a char[8] exactly, and a longer text is cut to N - 1
// characters.
template <size_t N>
void set_text(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// A two-port unit with capability 0x100 and a value in nearly every field the file carries.
std::unique_ptr<_DSONEINFO> sample_unit()
{
    // The identity is stored the way the unit reports it, with APID and HWID passed through
    // htonl/htons, so the writer must swap them back to print APID=0x80005201 and HWID=0x529A.
    auto u = std::make_unique<_DSONEINFO>();
    _DSONEINFO& r = *u;
    r.identity.APID = htonl(0x80005201);
    r.identity.HWID = htons(0x529A);
    r.identity.contact_ip = r.identity.reported_ip = ip("192.168.127.254");
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x01, 0x02, 0x03};
    std::memcpy(r.identity.mac, mac, 6);
    r.port_count = 2;
    // Both this password and the mail password below are set only so that the writer test can show
    // neither text reaches the file.
    set_text(r.password, "hunter2");
    DsConfigAreas& c = r.cfg;
    c.firmware.serial_number = 1234;
    c.firmware.firmware_version = 0x01020300;
    // With CAP_EXTENDED the expected file carries CheckCode=cfg2 and the longer, extended forms of
    // the Operating Mode Option lines.
    c.firmware.capability = CAP_EXTENDED;
    set_text(c.name, "unit-a");
    c.time_zone_value = 28800;
    c.time_zone_index = 56;
    // The expected text takes Date_Year=126, Date_Month=11, Date_Day=17 and the time from this
    // record; the fourth value, 4, has no line in the file.
    c.time = TIMEINFO{126, 11, 4, 17, 8, 30, 15, 250};
    set_text(c.time_server, "time.example");
    c.console = 3;
    c.netmask[0] = ip("255.255.255.0");
    c.gateway[0] = ip("192.168.127.1");
    c.ip_config[0] = 0;
    c.dns1 = ip("192.168.127.2");
    // The file shows Enable SNMP=4, so only the low byte 0x04 of 0x104 is written;
    // RangeChecksRefuseTheFile refuses 256 on the way in.
    c.snmp.flags = 0x104;
    set_text(c.snmp.community, "public");
    set_text(c.snmp.contact, "ops");
    set_text(c.snmp.location, "lab");
    set_text(c.snmp.trap_server, "10.0.0.9");
    set_text(c.mail_alert.server, "mail.example");
    c.mail_alert.needs_login = 1;
    set_text(c.mail_alert.from, "a@example");
    set_text(c.mail_alert.to[0], "b@example");
    set_text(c.mail_user, "mailer");
    set_text(c.mail_password, "secret");
    c.ip_filter_on = 1;
    // Only rule 1 is filled; the writer still emits all sixteen rules, and each empty one comes
    // out as "0,,".
    c.ip_filter[0] = IPFILTERENTRY{1, ip("10.1.0.0"), ip("255.255.0.0")};
    // Each Serial line is these three values, then fifo, then the interface byte, then the port
    // name. Port 1 therefore reads 9600,3,0,1,0,alias, with the 1 coming from fifo[0].
    c.serial[0] = SERIALIOCTL{9600, 3, 0, {0, 0}};
    c.serial[1] = SERIALIOCTL{115200, 19, 1, {0, 0}};
    c.fifo[0] = 1;
    set_text(c.port_names[0], "alias");
    set_text(c.port_names[1], "p2");
    // Mode 10 makes port 1's Option 1 line come from tcp_server_ex[0], and mode 13 makes port 2's
    // come from tcp_client_ex[1]; the modes choose which record each line carries.
    c.op_mode[0] = 10;
    c.op_mode[1] = 13;
    // The first byte is written in decimal and the two delimiters in hex: {0x10, 0x0D, 0x0A, 0, 0}
    // becomes "16,0x0D,0x0A,0,0".
    c.data_packing_ex[0] = DATAPACKING_EX{0x10, 0x0D, 0x0A, 0, 0, {}};
    c.data_packing_ex[1] = DATAPACKING_EX{0x13, 0, 0, 100, 512, {}};
    c.tcp_alive_time[0] = c.tcp_alive_time[1] = 7;
    c.inactivity_time[1] = 100;
    // Written as Port1=0,7,1,4001,966,0,0: the inactivity time 0 and alive time 7 come first, then
    // connections 1, port 4001 and 966 in the order the file uses.
    c.tcp_server_ex[0] = TCPSERVERMODE_EX{966, 4001, 1, 0, 0, {}};
    TCPCLIENTMODE_EX& cli = c.tcp_client_ex[1];
    set_text(cli.host[0], "10.0.0.5");
    cli.dest_port[0] = 4001;
    cli.control = 0x11;
    cli.local_port[1] = 5002;
    cli.further = 1;
    // This gives Mail=0x3 and Trap=0x10. kFeatures lacks 0x20, so no Alarm or Relay line is
    // written and the fourth value is not printed.
    c.alert = ALERTINFO{0, 0x3, 0x10, 0};
    // The third mask of each port alert is left out without feature 0x20, giving Port1=0x01,0x02.
    c.port_alert[0] = PORTALERT{0, 0x01, 0x02, 0};
    c.port_alert[1] = PORTALERT{0, 0x00, 0x03, 0};
    set_text(c.ip_location[0].server, "10.0.0.7");
    c.ip_location[0].udp_port = 4002;
    c.ip_location[0].period = 10;
    c.reset_protection = 2;
    return u;
}

// A record of the same unit with nothing else in it: what an import starts from.
std::unique_ptr<_DSONEINFO> empty_like(const _DSONEINFO& r)
{
    // The identity, port count and firmware, including the capability, are copied so that the
    // reader accepts the same check code and uses the same record forms; every other field stays
    // zero, and the round trips have to restore it.
    auto u = std::make_unique<_DSONEINFO>();
    u->identity = r.identity;
    u->port_count = r.port_count;
    u->cfg.firmware = r.cfg.firmware;
    return u;
}

// Each entry gets "\r\n", so an empty entry makes a blank line. The expected file therefore ends
// with the last key's line followed by one blank line.
std::string crlf_lines(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\r\n";
    return out;
}

// A file with the title and check code and the given sections' lines after them.
std::string file_with(const char* code, const std::string& rest)
{
    // The title line, the CheckCode line and a blank line come before `rest`, which is the minimum
    // the reader needs before it looks at any section.
    return std::string("[QL-SD-2E-xSER Configuration File]\r\nCheckCode=") + code + "\r\n\r\n" + rest;
}

TEST(DeviceFile, TwoPortExtendedUnitWritesTheFileByHand)
{
    const std::string expected = crlf_lines({
        "[QL-SD-2E-xSER Configuration File]",
        "CheckCode=cfg2",
        "",
        "[Basic Information (not changeable)]",
        "APID=0x80005201",
        "HWID=0x529A",
        "Serial No=1234",
        "MAC Address=00:90:E8:01:02:03",
        "Firmware version=0x1020300",
        "",
        "[Basic Settings]",
        "Server Name=unit-a",
        "Time Zone=28800",
        "Time Zone index=56",
        "Date_Year=126",
        "Date_Month=11",
        "Date_Day=17",
        "Time_Hour=8",
        "Time_Minute=30",
        "Time_Second=15",
        "Time_Milliseconds=250",
        "Time Server=time.example",
        "Console Enabled=3",
        "",
        "[Network Settings]",
        "IP Address=192.168.127.254",
        "Netmask=255.255.255.0",
        "Gateway=192.168.127.1",
        "IP Configuration=0",
        "DNS Server 1=192.168.127.2",
        "DNS Server 2=",
        "",
        "[SNMP]",
        "Enable SNMP=4",
        "Community=public",
        "Location=lab",
        "Contact=ops",
        "Trap=10.0.0.9",
        "",
        "[Mail]",
        "Mail Server=mail.example",
        "Mail Server Login=1",
        "User Name=mailer",
        "From Address=a@example",
        "To Address1=b@example",
        "To Address2=",
        "To Address3=",
        "To Address4=",
        "",
        "[Accessible IP List]",
        "Enabled=1",
        "Rule1=1,10.1.0.0,255.255.0.0",
        "Rule2=0,,",
        "Rule3=0,,",
        "Rule4=0,,",
        "Rule5=0,,",
        "Rule6=0,,",
        "Rule7=0,,",
        "Rule8=0,,",
        "Rule9=0,,",
        "Rule10=0,,",
        "Rule11=0,,",
        "Rule12=0,,",
        "Rule13=0,,",
        "Rule14=0,,",
        "Rule15=0,,",
        "Rule16=0,,",
        "",
        "[Serial]",
        "Port1=9600,3,0,1,0,alias",
        "Port2=115200,19,1,0,0,p2",
        "",
        "[Operating Mode]",
        "Port1=10",
        "Port2=13",
        "",
        "[Operating Mode Option 2]",
        "Port1=16,0x0D,0x0A,0,0",
        "Port2=19,0x00,0x00,100,512",
        "",
        "[Operating Mode Option 1]",
        "Port1=0,7,1,4001,966,0,0",
        "Port2=100,7,10.0.0.5,4001,,0,,0,,0,17,0,5002,0,0,1",
        "",
        "[Auto Warning]",
        "Mail=0x3",
        "Trap=0x10",
        "",
        "[Port Auto Warning]",
        "Port1=0x01,0x02",
        "Port2=0x00,0x03",
        "",
        "[IP Address Report]",
        "Server=10.0.0.7",
        "Port=4002",
        "Period=10",
        "",
        "[Password]",
        "LCM & Reset Protect=2",
        "",
    });
    const auto unit = sample_unit();
    // kFeatures has 0x40 but not 0x20, so port alerts are numbered from 1 with two masks each, as
    // the expected text shows.
    const std::string text = write_device_file(*unit, kFeatures);
    EXPECT_EQ(text, expected);
    // Neither the unit password nor the mail password may appear anywhere in the text, not even
    // under another key.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(DeviceFile, CheckCodesByCapability)
{
    // Any capability with the 0x200 bit gives cfgIA, whether or not 0x100 is set too. Otherwise
    // 0x100 gives cfg2, and none of these bits gives cfg1.
    EXPECT_EQ(device_file_check_code(0), "cfg1");
    EXPECT_EQ(device_file_check_code(0x100), "cfg2");
    EXPECT_EQ(device_file_check_code(0x300), "cfgIA");
    EXPECT_EQ(device_file_check_code(0x200), "cfgIA");

    // A 0x200 unit accepts only cfgIA, and a 0x100 unit accepts cfg1 or cfg2. Both answer -2 to
    // any other code, and the match is case sensitive. A unit without either bit accepts only cfg1
    // and answers -3 to anything else, the empty code included.
    const struct {
        uint16_t capability;
        const char* code;
        int result;
    } cases[] = {
        {0x200, "cfgIA", 0},  {0x200, "cfg2", -2}, {0x200, "cfg1", -2},  {0x100, "cfg1", 0},
        {0x100, "cfg2", 0},   {0x100, "CFG2", -2}, {0x100, "cfgIA", -2}, {0, "cfg1", 0},
        {0, "cfg2", -3},      {0, "CFG1", -3},     {0, "", -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_device_file_code(c.code, c.capability), c.result) << c.capability << " " << c.code;
        // The reader gives the same answer and leaves the copy alone.
        const auto unit = sample_unit();
        unit->cfg.firmware.capability = c.capability;
        std::vector<int32_t> tags;
        const std::string text = file_with(c.code, "[Basic Settings]\r\nServer Name=other\r\n");
        EXPECT_EQ(read_device_file(text, *unit, kFeatures, tags), c.result) << c.code;
        // A refused code must leave the record untouched and add no tag, even though the file also
        // carries a Server Name.
        if (c.result != 0) {
            EXPECT_STREQ(unit->cfg.name, "unit-a");
            EXPECT_TRUE(tags.empty());
        }
    }
}

TEST(DeviceFile, TitleCheckCodeAndModelIds)
{
    const auto unit = sample_unit();
    std::vector<int32_t> tags;
    // Not a configuration file: no title section, or no check code in it.
    EXPECT_EQ(read_device_file("[Basic Settings]\r\nServer Name=x\r\n", *unit, kFeatures, tags), -1);
    // The key must be exactly CheckCode; "Check=" counts as no check code.
    EXPECT_EQ(read_device_file("[QL-SD-2E-xSER Configuration File]\r\nCheck=cfg2\r\n", *unit, kFeatures, tags), -1);
    // Missing ids pass; other ids are another model. Only the low 16 bits of HWID count.
    EXPECT_EQ(read_device_file(file_with("cfg2", ""), *unit, kFeatures, tags), 0);
    const struct {
        const char* ids;
        int result;
    } cases[] = {
        {"APID=0x80005201\r\nHWID=0x529A\r\n", 0},
        {"HWID=0x1529A\r\n", 0},
        {"APID=0x80005202\r\n", -2},
        {"HWID=0x527A\r\n", -2},
        {"APID=80005201\r\n", 0},   // the default's own text gives the default
        {"APID=80005202\r\n", -2},  // any other text without "0x" reads as 0
    };
    // The same tags vector is kept across every call; it stays empty because identity keys never
    // add a group tag.
    for (const auto& c : cases)
        EXPECT_EQ(read_device_file(file_with("cfg2", std::string("[Basic Information (not changeable)]\r\n") + c.ids),
                                   *unit, kFeatures, tags),
                  c.result)
            << c.ids;
    EXPECT_TRUE(tags.empty());
}

TEST(DeviceFile, WrittenFileReadsBackIntoAnEmptyRecord)
{
    // These capabilities cover the three record forms: legacy (cfg1), extended (cfg2) and the
    // 0x200 form (cfgIA).
    for (uint16_t capability : {uint16_t(0), uint16_t(0x100), uint16_t(0x300)}) {
        const auto unit = sample_unit();
        unit->cfg.firmware.capability = capability;
        // Every mode that has a line, on ports of a bigger unit.
        const uint32_t modes[] = {0, 1, 2, 8, 10, 12, 13, 14, 15, 20, 7};
        // With 11 ports, modes[p] puts one port in each listed mode, so every kind of Option 1
        // line appears in the same file.
        unit->port_count = 11;
        for (int p = 0; p < 11; ++p) unit->cfg.op_mode[p] = modes[p];
        // Index 8 is port 9, which modes[] puts in mode 15; that is the mode whose Option 1 line
        // carries the PPP record, as EmptyPppAddressReadsBackAsZero shows.
        PPPCONFIG_EX& ppp = unit->cfg.ppp_config_ex[8];
        ppp.tcpip_compression = 1;
        ppp.source_ip = ip("10.2.0.1");
        set_text(ppp.modem_init, "ATZ");
        set_text(ppp.text, "abcdefg");
        // Index 7 is port 8, in mode 14, whose line carries the local port and the four ranges.
        // The unused ranges must also read back into values that write the same text.
        unit->cfg.udp[7].range[0] = UDPRANGE{ip("10.3.0.1"), ip("10.3.0.9"), 4001};
        unit->cfg.udp[7].range[1] = UDPRANGE{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        unit->cfg.udp[7].local_port = 4001;
        unit->cfg.udp[7].range[2] = UDPRANGE{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        unit->cfg.udp[7].range[3] = UDPRANGE{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        // Index 1 is port 2, which modes[] puts in mode 1, and index 3 is port 4, in mode 8. This
        // gives those ports' lines values that are not zero to carry.
        set_text(unit->cfg.connection[1].host, "10.4.0.1");
        unit->cfg.connection[1].dest_port = 4001;
        unit->cfg.rtelnet[3] = RTELNETMODE{23, 2, {}};
        const std::string text = write_device_file(*unit, kFeatures);

        const auto copy = empty_like(*unit);
        std::vector<int32_t> tags;
        DeviceFileFacts facts;
        ASSERT_EQ(read_device_file(text, *copy, kFeatures, tags, &facts), 0) << capability;
        // Writing the imported copy must give the same text byte for byte. Any key the reader
        // drops or stores in the wrong field would change a line here.
        EXPECT_EQ(write_device_file(*copy, kFeatures), text) << capability;
        EXPECT_EQ(facts.check_code, device_file_check_code(capability));
        // No password came from the file.
        EXPECT_FALSE(facts.password);
        EXPECT_FALSE(facts.mail_password);
        EXPECT_STREQ(copy->password, "");
        EXPECT_STREQ(copy->cfg.mail_password, "");
        // Every group is there, 4 (the address) included.
        for (int32_t tag = 1; tag <= 16; ++tag)
            EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag;
        EXPECT_EQ(tags.front(), 1);  // Server Name comes first
        EXPECT_EQ(tags.back(), 16);  // LCM & Reset Protect last
    }
}

TEST(DeviceFile, EmptyPppAddressReadsBackAsZero)
{
    const auto unit = sample_unit();
    unit->cfg.op_mode[0] = 15;
    unit->cfg.ppp_config_ex[0].source_ip = 0;
    unit->cfg.ppp_config_ex[0].destination_ip = ip("10.2.0.2");
    unit->cfg.ppp_config_ex[0].netmask = 0;
    const std::string text = write_device_file(*unit, kFeatures);
    ASSERT_NE(text.find("Port1=0,0,,10.2.0.2,,,\r\n"), std::string::npos) << text;
    const auto copy = empty_like(*unit);
    // The stale value proves that an empty address field stores 0 rather than keeping what the
    // record held.
    copy->cfg.ppp_config_ex[0].source_ip = 0x12345678;
    std::vector<int32_t> tags;
    ASSERT_EQ(read_device_file(text, *copy, kFeatures, tags), 0);
    EXPECT_EQ(copy->cfg.ppp_config_ex[0].source_ip, 0u);
    EXPECT_EQ(copy->cfg.ppp_config_ex[0].destination_ip, ip("10.2.0.2"));
    EXPECT_EQ(copy->cfg.ppp_config_ex[0].netmask, 0u);
    // An address that does not read is still "none", as the dialog shows it.
    const std::string bad = file_with("cfg2", "[Operating Mode]\r\nPort1=15\r\n\r\n[Operating Mode Option 1]\r\n"
                                              "Port1=0,0,10.2.0,,,,\r\n");
    // "10.2.0" is not a full address, yet the file is still accepted; the field is stored as
    // 0xFFFFFFFF.
    ASSERT_EQ(read_device_file(bad, *copy, kFeatures, tags), 0);
    EXPECT_EQ(copy->cfg.ppp_config_ex[0].source_ip, 0xFFFFFFFFu);
}

// Values that do not fit their field refuse the file; values at the limits are stored.
TEST(DeviceFile, RangeChecksRefuseTheFile)
{
    // Port 1 in mode 10 and port 2 in mode 13 make the Option 1 lines below read as the server
    // record and the client record.
    const std::string modes = "[Operating Mode]\r\nPort1=10\r\nPort2=13\r\n\r\n";
    // Mode 14 makes port 1's Option 1 line the UDP form: the local port, then four triples of two
    // addresses and a port.
    const std::string udp = "[Operating Mode]\r\nPort1=14\r\n\r\n[Operating Mode Option 1]\r\n";
    const struct {
        const char* what;
        std::string rest;
        int result;
    } cases[] = {
        {"port x", modes + "[Operating Mode Option 1]\r\nPort1=0,7,1,x,966,0,0\r\n", -1},
        {"port 70000", modes + "[Operating Mode Option 1]\r\nPort1=0,7,1,70000,966,0,0\r\n", -1},
        {"port 65535", modes + "[Operating Mode Option 1]\r\nPort1=0,7,1,65535,966,0,0\r\n", 0},
        {"empty port", modes + "[Operating Mode Option 1]\r\nPort1=0,7,1,,966,0,0\r\n", -1},
        {"negative", modes + "[Operating Mode Option 1]\r\nPort1=-1,7,1,4001,966,0,0\r\n", -1},
        {"alive 65536", modes + "[Operating Mode Option 1]\r\nPort1=0,65536,1,4001,966,0,0\r\n", -1},
        {"alive 65535", modes + "[Operating Mode Option 1]\r\nPort1=0,65535,1,4001,966,0,0\r\n", 0},
        {"connections 256", modes + "[Operating Mode Option 1]\r\nPort1=0,7,256,4001,966,0,0\r\n", -1},
        {"client local 0", modes + "[Operating Mode Option 1]\r\nPort2=0,7,,1,,1,,1,,1,17,0,0,0,0,0\r\n", 0},
        {"packing 65536", "[Operating Mode Option 2]\r\nPort1=0,0x00,0x00,0,65536\r\n", -1},
        {"packing 65535", "[Operating Mode Option 2]\r\nPort1=0,0x00,0x00,0,65535\r\n", 0},
        {"force 65536", "[Operating Mode Option 2]\r\nPort1=0,0x00,0x00,65536,0\r\n", -1},
        {"delimiter 0x100", "[Operating Mode Option 2]\r\nPort1=0,0x100,0x00,0,0\r\n", -1},
        {"baud -1", "[Serial]\r\nPort1=-1,3,0,0,0,a\r\n", -1},
        {"line 256", "[Serial]\r\nPort1=9600,256,0,0,0,a\r\n", -1},
        // The range ports are 16-bit; the local port is read from the unit in 32 bits.
        {"udp range port", udp + "Port1=0,,,65536,,,0,,,0,,,0\r\n", -1},
        {"udp local port", udp + "Port1=4294967296,,,0,,,0,,,0,,,0\r\n", -1},
        {"udp local top", udp + "Port1=4294967295,,,65535,,,0,,,0,,,0\r\n", 0},
        {"rule active", "[Accessible IP List]\r\nRule1=-1,,\r\n", -1},
        {"hour", "[Basic Settings]\r\nTime_Hour=70000\r\n", -1},
        {"console", "[Basic Settings]\r\nConsole Enabled=-1\r\n", -1},
        {"zone west", "[Basic Settings]\r\nTime Zone=-28800\r\n", 0},
        {"snmp 256", "[SNMP]\r\nEnable SNMP=256\r\n", -1},
        {"report port", "[IP Address Report]\r\nPort=65536\r\n", -1},
        {"protect", "[Password]\r\nLCM & Reset Protect=0x100\r\n", -1},
        {"mail mask", "[Auto Warning]\r\nMail=0x10000\r\n", -1},
        {"mail mask top", "[Auto Warning]\r\nMail=0xFFFF\r\n", 0},
        {"port alert", "[Port Auto Warning]\r\nPort1=0x1FF,0x00\r\n", -1},
        {"unknown mode kept", "[Operating Mode]\r\nPort1=99\r\n", 0},
    };
    // Each case starts from a fresh sample unit, so a value stored by one case cannot make a later
    // one pass.
    for (const auto& c : cases) {
        const auto unit = sample_unit();
        std::vector<int32_t> tags;
        EXPECT_EQ(read_device_file(file_with("cfg2", c.rest), *unit, kFeatures, tags), c.result) << c.what;
    }
    // The mode code the unit may hold stays as it is.
    const auto unit = sample_unit();
    std::vector<int32_t> tags;
    // A mode code the reader has no line for is stored as read, not refused.
    ASSERT_EQ(read_device_file(file_with("cfg2", "[Operating Mode]\r\nPort1=99\r\n"), *unit, kFeatures, tags), 0);
    EXPECT_EQ(unit->cfg.op_mode[0], 99u);
}

// A unit whose every field holds the largest value it can: every byte all ones, except
// what shapes the file (identity, capability, port count, one port in each operating mode
// and one in a mode without a line), the signed time zone fields, and the UDP ranges'
// ports, of which the client library keeps only the low 16 bits.
std::unique_ptr<_DSONEINFO> largest_unit(uint16_t capability)
{
    // The record starts from the sample's identity and port count, then every configuration byte
    // is set to 0xFF, giving each unsigned field its largest value.
    auto u = empty_like(*sample_unit());
    std::memset(&u->cfg, 0xFF, sizeof u->cfg);
    // The firmware area is put back so that the capability, and with it the check code and record
    // form, is the one this call asks for.
    u->cfg.firmware = sample_unit()->cfg.firmware;
    u->cfg.firmware.capability = capability;
    const uint32_t modes[] = {0, 1, 2, 8, 10, 12, 13, 14, 15, 20, 7, 0xFFFFFFFFu};
    u->port_count = int(sizeof modes / sizeof modes[0]);
    for (int p = 0; p < u->port_count; ++p) u->cfg.op_mode[p] = modes[p];
    // As int32 all ones would be -1; INT32_MAX gives the "Time Zone=2147483647" lines the test
    // looks for.
    u->cfg.time_zone_value = u->cfg.time_zone_index = INT32_MAX;
    for (UDPMODE& udp : u->cfg.udp)
        for (UDPRANGE& range : udp.range) range.port = 0xFFFF;
    return u;
}

// Whatever a unit holds, its file imports back: every key the export writes, each at the
// largest value of its field, in each record form.
TEST(DeviceFile, EveryKeyReadsBackAtTheLargestValueOfItsField)
{
    // The 0xFF texts match what the all-ones text fields write: 39 bytes for hosts and the report
    // server, 15 for port names. 0xFF bytes are kept, unlike the control bytes dropped in
    // UnitTextsCannotStartLinesOrKeys.
    const std::string t39(39, '\xFF'), t15(15, '\xFF');
    const uint32_t features = kFeatures | 0x20;  // "Alarm" and three port alert masks
    // Each expected line lists the record forms it appears in as bits. Lines shared by all forms
    // use all; others appear only in the legacy, extended or relay file.
    enum { legacy = 1, extended = 2, relay = 4, all = 7 };
    // The lines are looked for as substrings. Several of them span a blank line and a section
    // title, so the order of sections and of ports is checked as well as the values.
    const struct {
        int forms;
        std::string line;
    } lines[] = {
        {all, "Time Zone=2147483647"},
        {all, "Time Zone index=2147483647"},
        {all, "Date_Year=65535"},
        {all, "Time_Milliseconds=65535"},
        {all, "Console Enabled=4294967295"},
        {all, "IP Configuration=4294967295"},
        {all, "Enable SNMP=255"},
        {all, "Mail Server Login=1"},
        {all, "Enabled=1"},
        {all, "Rule16=4294967295,,255.255.255.255"},
        {all, "[Serial]\r\nPort1=4294967295,255,255,255,255," + t15},
        {all, "[Operating Mode]\r\nPort1=0\r\n"},
        {all, "Port12=4294967295\r\n\r\n[Operating Mode Option 2]\r\n"},
        {legacy, "[Operating Mode Option 2]\r\nPort1=255,0xFF,0xFF,4294967295\r\n"},
        {extended | relay, "[Operating Mode Option 2]\r\nPort1=255,0xFF,0xFF,65535,65535\r\n"},
        {all, "[Operating Mode Option 1]\r\nPort1=65535,65535\r\n"},
        {all, "Port2=65535," + t39 + ",65535\r\n"},
        {legacy, "Port3=65535,255\r\n"},
        {extended | relay, "Port3=65535,255,255,255\r\n"},
        {all, "Port4=65535,65535,65535,255\r\n"},
        {legacy, "Port5=65535,65535,4294967295,65535,65535\r\n"},
        {extended | relay, "Port5=65535,65535,255,65535,65535,255,255\r\n"},
        {all, "Port6=65535,65535\r\n"},
        {legacy, "Port7=65535,65535," + t39 + ",65535," + t39 + ",65535," + t39 + ",65535," + t39 + ",65535,65535\r\n"},
        {extended | relay, "Port7=65535,65535," + t39 + ",65535," + t39 + ",65535," + t39 + ",65535," + t39 +
                               ",65535,65535,65535,65535,65535,65535,255\r\n"},
        {all, "Port8=4294967295,,,65535,,,65535,,,65535,,,65535\r\n"},
        {all, "Port9=255,255,,,," + t15 + "," + std::string(7, '\xFF') + "\r\n"},
        {legacy, "Port10=65535,65535,4294967295,65535,65535\r\n\r\n[Auto Warning]"},
        {extended | relay, "Port10=65535,65535,255,65535,65535,255,255\r\n\r\n[Auto Warning]"},
        {legacy | extended, "Mail=0xFFFF\r\nTrap=0xFFFF\r\nAlarm=0xFFFF\r\n"},
        {relay, "Mail=0xFFFF\r\nTrap=0xFFFF\r\nRelay=0xFFFF\r\n"},
        {all, "Port12=0xFF,0xFF,0xFF\r\n"},
        {all, "Server=" + t39 + "\r\nPort=65535\r\nPeriod=65535\r\n"},
        {all, "LCM & Reset Protect=255"},
    };
    const struct {
        int form;
        uint16_t capability;
    } forms[] = {{legacy, 0}, {extended, CAP_EXTENDED}, {relay, 0x300}};
    for (const auto& f : forms) {
        const auto unit = largest_unit(f.capability);
        const std::string text = write_device_file(*unit, features);
        for (const auto& l : lines) {
            if (l.forms & f.form) {
                EXPECT_NE(text.find(l.line), std::string::npos) << f.capability << ": " << l.line;
            }
        }

        const auto copy = empty_like(*unit);
        std::vector<int32_t> tags;
        // The whole all-ones file must be accepted: no key written at its field's largest value
        // may fail the reader's range checks.
        ASSERT_EQ(read_device_file(text, *copy, features, tags), 0) << f.capability;
        EXPECT_EQ(write_device_file(*copy, features), text) << f.capability;
    }
}

TEST(DeviceFile, PresentKeysAddTheirTagsEvenWhenNothingChanges)
{
    const auto unit = sample_unit();
    std::vector<int32_t> tags;
    const std::string text =
        file_with("cfg2", "[Basic Settings]\r\nServer Name=\r\nConsole Enabled=\r\nTime_Hour=abc\r\n\r\n"
                          "[Accessible IP List]\r\nRule2=1,,\r\n\r\n"
                          "[Serial]\r\nPort2=9600,3,0,0,0,a,b\r\n");
    ASSERT_EQ(read_device_file(text, *unit, kFeatures, tags), 0);
    // One tag per group met, in the order the file meets them: three from the Basic Settings keys,
    // then 9 for the rule and 7 for the serial line. This holds even though Console Enabled and
    // Time_Hour store nothing.
    EXPECT_EQ(tags, (std::vector<int32_t>{1, 2, 3, 9, 7}));
    EXPECT_STREQ(unit->cfg.name, "");      // an empty text clears
    EXPECT_EQ(unit->cfg.console, 3u);      // an empty number keeps
    EXPECT_EQ(unit->cfg.time.hour, 8);     // so does a text that is not one
    EXPECT_EQ(unit->cfg.ip_filter[1].active, 1u);
    // Empty address fields in a rule are stored as 0, unlike the unreadable PPP address, which is
    // stored as 0xFFFFFFFF.
    EXPECT_EQ(unit->cfg.ip_filter[1].ip, 0u);
    EXPECT_EQ(unit->cfg.ip_filter[1].netmask, 0u);
    EXPECT_STREQ(unit->cfg.port_names[1], "a");  // an alias is cut at a comma
}

TEST(DeviceFile, LegacyLinesInAnExtendedUnit)
{
    const auto unit = sample_unit();
    // Fields that only the extended lines carry are given values that are not zero, so the test
    // can see that the shorter legacy lines clear them.
    unit->cfg.tcp_client_ex[1].local_port[1] = 5002;
    unit->cfg.tcp_client_ex[1].further = 1;
    unit->cfg.data_packing_ex[0].packing_length = 512;
    std::vector<int32_t> tags;
    // An extended unit accepts a cfg1 file. Its Option lines stop early: the server line has five
    // fields, the packing line four, and the client line ends at the control field.
    const std::string text = file_with("cfg1", "[Operating Mode]\r\nPort1=10\r\nPort2=13\r\n\r\n"
                                               "[Operating Mode Option 2]\r\nPort1=3,0x0D,0x0A,50\r\n\r\n"
                                               "[Operating Mode Option 1]\r\nPort1=0,5,2,4001,966\r\n"
                                               "Port2=100,7,10.0.0.5,4001,,0,,0,,0,1\r\n");
    ASSERT_EQ(read_device_file(text, *unit, kFeatures, tags), 0);
    const TCPCLIENTMODE_EX& cli = unit->cfg.tcp_client_ex[1];
    // The local ports, further, packing length and driver control are absent from the legacy
    // lines, so they read back as 0 instead of keeping the record's values.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cli.local_port[i], 0) << i;
    EXPECT_EQ(cli.further, 0);
    // In the legacy client line the field after the last host and port pair is the control value,
    // here 1.
    EXPECT_EQ(cli.control, 1);
    EXPECT_EQ(unit->cfg.data_packing_ex[0].packing_length, 0);
    EXPECT_EQ(unit->cfg.data_packing_ex[0].force_time, 50);
    EXPECT_EQ(unit->cfg.tcp_server_ex[0].max_connections, 2);
    EXPECT_EQ(unit->cfg.tcp_server_ex[0].driver_control, 0);

    // A legacy unit reads only the leading fields of an extended line.
    const auto legacy = sample_unit();
    legacy->cfg.firmware.capability = 0;
    // tags is not cleared here; only the stored record values are checked.
    ASSERT_EQ(read_device_file(file_with("cfg1", "[Operating Mode Option 1]\r\nPort1=0,5,2,4001,966,1,1\r\n"),
                               *legacy, kFeatures, tags),
              0);
    // A legacy unit stores into tcp_server, not tcp_server_ex. It reads the first five fields and
    // ignores the trailing ",1,1".
    EXPECT_EQ(legacy->cfg.tcp_server[0].max_connections, 2u);
    EXPECT_EQ(legacy->cfg.tcp_server[0].command_port, 966);
}

TEST(DeviceFile, PasswordsAreReadButNeverWritten)
{
    const auto unit = sample_unit();
    const std::string text = write_device_file(*unit, kFeatures);
    // No key named Password is written, in the Mail section or the Password section.
    EXPECT_EQ(text.find("Password="), std::string::npos);

    const auto copy = sample_unit();
    set_text(copy->password, "mine");
    set_text(copy->cfg.mail_password, "mymail");
    std::vector<int32_t> tags;
    DeviceFileFacts facts;
    // A file without password keys leaves the copy's own passwords in place and reports neither
    // one in facts.
    ASSERT_EQ(read_device_file(text, *copy, kFeatures, tags, &facts), 0);
    EXPECT_STREQ(copy->password, "mine");
    EXPECT_STREQ(copy->cfg.mail_password, "mymail");
    EXPECT_FALSE(facts.password);
    EXPECT_FALSE(facts.mail_password);

    tags.clear();
    // The same key name, Password, is read in both sections: under Mail it fills the mail
    // password, and under Password it fills the unit password.
    const std::string with = file_with("cfg2", "[Mail]\r\nPassword=filemail\r\n\r\n[Password]\r\nPassword=filepass\r\n");
    ASSERT_EQ(read_device_file(with, *copy, kFeatures, tags, &facts), 0);
    EXPECT_STREQ(copy->password, "filepass");
    EXPECT_STREQ(copy->cfg.mail_password, "filemail");
    EXPECT_TRUE(facts.password);
    EXPECT_TRUE(facts.mail_password);
    // Each password key adds its group's tag: 11 for the mail password and 16 for the Password
    // section.
    EXPECT_EQ(tags, (std::vector<int32_t>{11, 16}));
}

TEST(DeviceFile, UnitTextsCannotStartLinesOrKeys)
{
    const auto unit = sample_unit();
    // CR and LF inside a unit text would start a new line. The writer drops them, so "[Password]"
    // and "Password=x" stay part of the Server Name value.
    set_text(unit->cfg.name, "a\r\n[Password]\r\nPassword=x");
    // The LF, 0x01 and 0x7F bytes are all removed, which leaves "pq" as the alias.
    set_text(unit->cfg.port_names[0], "p\n\x01q\x7f");
    const std::string text = write_device_file(*unit, kFeatures);
    EXPECT_NE(text.find("Server Name=a[Password]Password=x\r\n"), std::string::npos);
    EXPECT_NE(text.find("Port1=9600,3,0,1,0,pq\r\n"), std::string::npos);
    const auto copy = empty_like(*unit);
    std::vector<int32_t> tags;
    DeviceFileFacts facts;
    // Reading back finds no Password key, because the injected text never begins a line.
    ASSERT_EQ(read_device_file(text, *copy, kFeatures, tags, &facts), 0);
    EXPECT_FALSE(facts.password);
    EXPECT_STREQ(copy->password, "");
}

TEST(DeviceFile, ModelFeaturesShapeAlertsAndInterfaces)
{
    // Audio model without capability 0x200, ports numbered from 1: "Alarm" and three masks.
    const auto unit = sample_unit();
    unit->cfg.alert.relay = 0x5;
    unit->cfg.port_alert[0].relay = 0x2;
    // Features 0x60 give both the Alarm key and the third port mask, with the port alert keys
    // numbered from 1.
    const std::string text = write_device_file(*unit, 0x60);
    EXPECT_NE(text.find("[Auto Warning]\r\nMail=0x3\r\nTrap=0x10\r\nAlarm=0x5\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Port Auto Warning]\r\nPort1=0x01,0x02,0x02\r\nPort2=0x00,0x03,0x00\r\n"),
              std::string::npos);
    // Without feature 0x40 the ports count from 0.
    EXPECT_NE(write_device_file(*unit, 0).find("[Port Auto Warning]\r\nPort0=0x01,0x02\r\nPort1=0x00,0x03\r\n"),
              std::string::npos);
    // Capability 0x200 writes "Relay".
    unit->cfg.firmware.capability = 0x300;
    // Capability 0x200 changes only the key's name; the mask 0x5 is the same alert.relay value.
    EXPECT_NE(write_device_file(*unit, 0x60).find("Trap=0x10\r\nRelay=0x5\r\n\r\n"), std::string::npos);

    // The interface byte follows the model's interface kind.
    const struct {
        uint32_t features;
        uint8_t port1, port2;
    } kinds[] = {{0x1, 0, 0}, {0x2, 2, 3}, {0x4, 0, 3}, {0x8, 5, 3}};
    for (const auto& k : kinds) {
        const auto copy = sample_unit();
        std::vector<int32_t> tags;
        ASSERT_EQ(read_device_file(file_with("cfg2", "[Serial]\r\nPort1=9600,3,0,0,5,a\r\nPort2=9600,3,0,0,3,b\r\n"),
                                   *copy, k.features, tags),
                  0);
        EXPECT_EQ(copy->cfg.interface_type[0], k.port1) << k.features;
        EXPECT_EQ(copy->cfg.interface_type[1], k.port2) << k.features;
    }
}

// ---- the file on disk ------------------------------------------------------------------------------

class DeviceFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        // The folder name includes the process id, so separate test processes work in separate
        // folders.
        folder_ = std::string(folder) + "tavrex_cfg_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        path_ = folder_ + "\\unit.txt";
        // This starting content is what each failing replacement must leave in place.
        write_file_bytes(path_, "old file\r\n");
    }
    void TearDown() override
    {
        // The hooks and the OS kind are reset first, so the cleanup below runs with the real file
        // calls.
        file_calls() = FileCalls{};
        set_os_kind(OS_UNKNOWN);
        // Every file found is deleted, including any temporary file a failing case left, so that
        // RemoveDirectoryA can remove the folder.
        for (const std::string& f : files()) DeleteFileA((folder_ + "\\" + f).c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    // Lists every entry except "." and "..". The tests compare this list with {"unit.txt"} to show
    // that no temporary file is left behind.
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA((folder_ + "\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            if (std::string(d.cFileName) != "." && std::string(d.cFileName) != "..") out.push_back(d.cFileName);
        } while (FindNextFileA(h, &d));
        FindClose(h);
        return out;
    }
    std::string content()
    {
        std::string bytes;
        EXPECT_TRUE(read_file_bytes(path_, &bytes));
        return bytes;
    }
    std::string folder_, path_;
};

// This is installed as the write hook. It fails every write with ERROR_DISK_FULL, so the
// replacement fails after the temporary file has been made.
BOOL WINAPI failing_write(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI failing_move(LPCSTR, LPCSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The counter is shared by all calls and is reset by the test before the hook is installed.
int moves = 0;
// The second move fails: the new file cannot take the old one's place.
BOOL WINAPI second_move_fails(LPCSTR from, LPCSTR to)
{
    // The first move, which puts the old file aside, really happens; only the second one, which
    // puts the new file in place, fails.
    return ++moves == 2 ? FALSE : MoveFileA(from, to);
}

std::vector<std::string> temp_folders;
// Records the folder it was asked to make a name in, then fails, so the replacement stops before
// writing any bytes.
UINT WINAPI no_temp_name(LPCSTR folder, LPCSTR, UINT, LPSTR)
{
    temp_folders.push_back(folder);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

int temp_names = 0;
// The second temporary name, the one the old file would step aside to, cannot be made.
UINT WINAPI second_temp_name_fails(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name)
{
    // The first name, for the new file, is made by GetTempFileNameA; only the second call fails.
    return ++temp_names == 2 ? 0 : GetTempFileNameA(folder, prefix, unique, name);
}

TEST_F(DeviceFileOnDisk, ExportReplacesTheFileAndAFailedWriteKeepsTheOldOne)
{
    // The record is added and then filled from the sample, so export_configuration finds the
    // sample's identity and configuration at list index 0.
    TDsList list(4);
    const auto sample = sample_unit();
    int index = -1;
    list.AddOrUpdateDevice(sample->identity, index);
    ASSERT_GE(index, 0);
    list.Record(index)->copy_data_from(*sample);
    list.device_list.push_back(index);

    file_calls().write_file = &failing_write;
    // The failed write must throw, keep the old bytes and leave no temporary file.
    EXPECT_THROW(export_configuration(list, 0, path_), Exception);
    EXPECT_EQ(content(), "old file\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});  // no new file left behind

    file_calls() = FileCalls{};
    export_configuration(list, 0, path_);
    // The exported bytes use the features that the model table gives for the sample's APID and
    // HWID.
    EXPECT_EQ(content(), write_device_file(*sample, get_model_features(0x80005201, 0x529A)));
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});

    std::vector<int32_t> tags;
    const auto copy = empty_like(*sample);
    EXPECT_EQ(import_configuration(list, copy.get(), path_, tags), 0);
    EXPECT_STREQ(copy->cfg.name, "unit-a");
    // A file that cannot be read is reported as -1, the same value as text that is not a
    // configuration file.
    EXPECT_EQ(import_configuration(list, copy.get(), folder_ + "\\missing.txt", tags), -1);
    // The workers are stopped and the units detached before the list goes out of scope.
    list.Shutdown();
    list.DetachAll();
}

TEST_F(DeviceFileOnDisk, WindowsNineXReplacesWithoutMoveFileEx)
{
    set_os_kind(OS_WIN9X);
    // With move_file_ex unset, the replacement has to use plain moves: the old file is moved
    // aside, the new one moved in, and then the old one removed.
    file_calls().move_file_ex = nullptr;  // not there on Windows 9x
    replace_file_bytes(path_, "new\r\n");
    EXPECT_EQ(content(), "new\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});

    // The new file cannot take the old one's place: the old one comes back.
    moves = 0;
    file_calls().move_file = &second_move_fails;
    EXPECT_THROW(replace_file_bytes(path_, "newer\r\n"), Exception);
    // After the second move fails, the old file is moved back, so the content is still the earlier
    // "new" text.
    EXPECT_EQ(content(), "new\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});

    // The old one cannot step aside: nothing changes.
    file_calls().move_file = &failing_move;
    EXPECT_THROW(replace_file_bytes(path_, "newer\r\n"), Exception);
    EXPECT_EQ(content(), "new\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});

    // It has no name to step aside to: the new file goes too.
    file_calls().move_file = &MoveFileA;
    temp_names = 0;
    file_calls().temp_file_name = &second_temp_name_fails;
    EXPECT_THROW(replace_file_bytes(path_, "newer\r\n"), Exception);
    // A count of 2 shows that the new file's name was made and the second name was refused; the
    // new file was then deleted, as files() shows.
    EXPECT_EQ(temp_names, 2);
    EXPECT_EQ(content(), "new\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"unit.txt"});
}

// The temporary file is made in the file's own folder. "C:" alone would be the drive's
// current directory, which is not the root's folder.
TEST_F(DeviceFileOnDisk, TemporaryFileGoesIntoTheFilesOwnFolder)
{
    // The folder keeps its separator only at a root: "C:\\x.txt" gives "C:\\", but
    // "C:\\cfg\\x.txt" gives "C:\\cfg". A bare name gives ".".
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\x.txt", "C:\\"},
        {"C:/x.txt", "C:/"},
        {"C:\\cfg\\x.txt", "C:\\cfg"},
        {"C:x.txt", "C:"},
        {"\\x.txt", "\\"},
        {"\\\\host\\share\\x.txt", "\\\\host\\share"},
        {"x.txt", "."},
    };
    file_calls().temp_file_name = &no_temp_name;
    for (const auto& c : cases) {
        temp_folders.clear();
        // Each call must throw because the name hook fails, and temp_folders must hold exactly one
        // folder, the one asked for.
        EXPECT_THROW(replace_file_bytes(c.path, "new\r\n"), Exception) << c.path;
        EXPECT_EQ(temp_folders, std::vector<std::string>{c.folder}) << c.path;
    }
}

}  // namespace
