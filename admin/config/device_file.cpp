/*
 * Turns a unit record into the text of a configuration file and reads such a text back into a copy
 * of a record. Both directions walk the same tables: ValueRow entries for single keys and
 * LineField forms for the comma-separated per-port lines. Each entry gives section and key text
 * ids, a Kind that fixes width, text form and parse, and an accessor into the record. Reading
 * first checks the check code, the APID and the HWID, then takes the sections in the writer's
 * order and adds each present key's tag to tags. Operating modes must be read before the Option 1
 * lines, because mode_line picks each port's line form from the mode just read.
 */
#include <winsock2.h>

#include "device_file.h"

#include "cfg_file.h"

#include <builtin_texts.h>
#include <file_bytes.h>
#include <model_table.h>
#include <shared_helpers.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// ---- value kinds -----------------------------------------------------------------------------

// How a field is written and read. Numbers are little-endian fields of the unit record (the
// targeted machines are little-endian, so the low byte of a wider field comes first).
enum class Kind : uint8_t {
    u8,
    u16,
    u32,
    i32,
    flag,       // a 32-bit on/off field written as 1 or 0
    port32,     // a 16-bit port in a 32-bit field whose upper half the client library clears
    hex16,      // single value "0x%X"
    hex8,       // line field "0x%02X"
    ip,         // single value: dotted, empty for 0 and all ones
    rule_ip,    // line: dotted, empty for 0 and all ones; read by the system's conversion
    rule_mask,  // line: dotted, empty only for 0; read by the system's conversion
    range_ip,   // line: dotted, empty for 0 and all ones; read strictly (empty: all ones)
    ppp_ip,     // line: as range_ip, but an empty address reads back as the 0 it was written from
    text,
};

// Gives the number of bytes load and store copy. Every kind not listed, text included, counts as
// 4, so text fields must never pass through load or store.
int width_of(Kind k)
{
    switch (k) {
    case Kind::u8:
    case Kind::hex8: return 1;
    case Kind::u16:
    case Kind::hex16: return 2;
    default: return 4;
    }
}

// The largest value a number field takes (i32 is checked apart). A number is refused only
// when the field cannot hold it: whatever a unit holds, the export writes and the import
// takes back, even where the Operating Mode dialog would ask for less.
uint32_t max_of(Kind k)
{
    // port32 is bounded like u16 although its field is 32 bits wide, so a UDP range port of 70000
    // is refused on import.
    switch (k) {
    case Kind::u8:
    case Kind::hex8: return 0xFF;
    case Kind::u16:
    case Kind::port32:
    case Kind::hex16: return 0xFFFF;
    default: return 0xFFFFFFFFu;
    }
}

// Copies the field's low-order bytes into a zeroed 32-bit value, so a u16 field holding 0x1234
// loads as 0x00001234 and its neighbours are not read.
uint32_t load(const void* field, Kind k)
{
    uint32_t v = 0;
    std::memcpy(&v, field, size_t(width_of(k)));
    return v;
}

// Writes only the low width bytes of v, so a too-large value would be cut: 0x1FF stored in a u8
// field keeps 0xFF. Callers range-check narrower values first.
void store(void* field, Kind k, uint32_t v) { std::memcpy(field, &v, size_t(width_of(k))); }

// A text of the unit: the field's characters up to its first zero byte (at most `chars`),
// without control characters, so that no value can end its line and start another.
std::string unit_text(const void* field, int chars)
{
    const char* p = static_cast<const char*>(field);
    std::string out;
    for (size_t i = 0; i < size_t(chars) && p[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // Bytes from 0x80 up are kept; only C0 controls and DEL are dropped, so a name holding a
        // tab is written without it.
        if (c >= 0x20 && c != 0x7F) out += char(c);
    }
    return out;
}

std::string format_field(const void* field, Kind k, int chars)
{
    char buf[24];
    // Text kinds skip the load, whose four bytes would be characters rather than a number.
    const uint32_t v = k == Kind::text ? 0 : load(field, k);
    switch (k) {
    // The bits are shown signed: a field holding 0xFFFFFFFF is written as -1, which reads back to
    // the same bits.
    case Kind::i32: std::snprintf(buf, sizeof buf, "%d", int(int32_t(v))); return buf;
    // Any nonzero value writes 1, so a flag field holding 5 comes back as 1 after an import.
    case Kind::flag: return v != 0 ? "1" : "0";
    case Kind::hex16: std::snprintf(buf, sizeof buf, "0x%X", unsigned(v)); return buf;
    case Kind::hex8: std::snprintf(buf, sizeof buf, "0x%02X", unsigned(v)); return buf;
    case Kind::ip:
    case Kind::rule_ip:
    case Kind::range_ip:
    case Kind::ppp_ip: return format_ip(v, true);
    case Kind::rule_mask: return format_ip(v, false);
    case Kind::text: return unit_text(field, chars);
    // u8, u16, u32 and port32 print as unsigned decimal.
    default: std::snprintf(buf, sizeof buf, "%u", unsigned(v)); return buf;
    }
}

std::string trimmed(const std::string& s)
{
    // Every byte up to and including space, controls included, counts as blank at either end; an
    // all-blank text becomes empty.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A decimal integer with an optional sign, or (`hex_too`) "0x"/"0X" and more than zero
// hexadecimal digits. The value saturates far beyond 32 bits, so a huge number still reads
// as one that does not fit.
bool parse_number(const std::string& text, bool hex_too, int64_t& out, bool& was_hex)
{
    const std::string s = trimmed(text);
    was_hex = false;
    // 2^40 exceeds every field bound, so once v reaches it the value stays there.
    // "99999999999999999999" parses as 2^40 and fits refuses it instead of seeing a wrapped
    // number; one step past the cap stays far below int64 overflow.
    const int64_t cap = int64_t(1) << 40;
    // Needs a digit after the prefix: "0x" alone falls to the decimal path and fails at the x. Hex
    // text never carries a sign.
    if (hex_too && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        int64_t v = 0;
        for (size_t i = 2; i < s.size(); ++i) {
            const char c = s[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            // Any non-hex character fails the whole number, unlike leading_hex, which stops there.
            if (d < 0) return false;
            v = v < cap ? v * 16 + d : cap;
        }
        out = v;
        was_hex = true;
        return true;
    }
    size_t i = 0;
    bool negative = false;
    // A lone sign leaves nothing after it and fails at the next check, as an empty text does.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v < cap ? v * 10 + (s[i] - '0') : cap;
    }
    // Saturated negative values stay below INT32_MIN, so fits refuses them too.
    out = negative ? -v : v;
    return true;
}

// Whether a number fits the field; the bits to store when it does.
bool fits(Kind k, int64_t v, bool was_hex, uint32_t& bits)
{
    // Decimal text must lie in INT32_MIN..INT32_MAX and hex text in 0..0xFFFFFFFF. So "0xFFFFFFFF"
    // stores bits read as -1, while "4294967295" is refused.
    if (k == Kind::i32) {
        // Hexadecimal text is the field's bits, as the INI reader takes it.
        const int64_t low = was_hex ? 0 : INT32_MIN;
        const int64_t high = was_hex ? int64_t(0xFFFFFFFFu) : INT32_MAX;
        if (v < low || v > high) return false;
        bits = uint32_t(v);
        return true;
    }
    // The other kinds take no negative numbers; a u8 accepts 0..255 and a port32 0..65535.
    if (v < 0 || v > int64_t(max_of(k))) return false;
    bits = uint32_t(v);
    return true;
}

// The value of the hexadecimal digits after a leading "0x" (0 without digits); saturates.
int64_t leading_hex(const std::string& s)
{
    // Starts at index 2, so callers must have checked the "0x" prefix. "0x1Fzz" yields 0x1F and a
    // bare "0x" yields 0.
    int64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        // Past 2^40 further digits are ignored rather than added, leaving a value that every field
        // bound refuses.
        v = v < (int64_t(1) << 40) ? v * 16 + d : v;
    }
    return v;
}

std::string key_text(int id) { return builtin_string(id); }
// Called with 1-based numbers, giving Port1 for the first port. The port alert keys are the
// exception: their base depends on feature 0x40.
std::string port_key(int n) { return "Port" + std::to_string(n); }

// ---- single values --------------------------------------------------------------------------

// When a row is written and read beyond the plain case.
enum class When : uint8_t {
    always,
    read_only,  // passwords: read when present, never written
    relay,      // capability 0x200
    alarm,      // written: no capability 0x200 and model feature 0x20; read: feature 0x20
};

// A single key. section and key are text ids for key_text, and key 0 stands for "Enabled". tag is
// pushed into the reader's tags whenever the key is present, and at returns the field inside the
// record.
struct ValueRow {
    int section;
    int key;
    const char* key_suffix;  // "1".."4" of the To Address keys
    Kind kind;
    uint8_t chars;  // texts: the most characters
    int32_t tag;
    When when;
    void* (*at)(_DSONEINFO&);
};

// A capture-free lambda converts to the plain function pointer that at expects, yielding the
// member's address in whichever record is passed.
#define AT(expr) [](_DSONEINFO& r) -> void* { return &r.expr; }

// The writer and the reader walk these rows in table order, so the file's key order follows the
// table, e.g. key 742 before 741. The read-only mail password row never appears in a written file.
const ValueRow basic_rows[] = {
    {703, 721, "", Kind::text, 39, 1, When::always, AT(cfg.name)},
    {703, 722, "", Kind::i32, 0, 2, When::always, AT(cfg.time_zone_value)},
    {703, 723, "", Kind::i32, 0, 2, When::always, AT(cfg.time_zone_index)},
    {703, 724, "", Kind::u16, 0, 2, When::always, AT(cfg.time.year_since_1900)},
    {703, 725, "", Kind::u16, 0, 2, When::always, AT(cfg.time.month)},
    {703, 726, "", Kind::u16, 0, 2, When::always, AT(cfg.time.day)},
    {703, 727, "", Kind::u16, 0, 2, When::always, AT(cfg.time.hour)},
    {703, 728, "", Kind::u16, 0, 2, When::always, AT(cfg.time.minute)},
    {703, 729, "", Kind::u16, 0, 2, When::always, AT(cfg.time.second)},
    {703, 730, "", Kind::u16, 0, 2, When::always, AT(cfg.time.millisecond)},
    {703, 731, "", Kind::text, 39, 2, When::always, AT(cfg.time_server)},
    {703, 732, "", Kind::u32, 0, 3, When::always, AT(cfg.console)},

    {704, 733, "", Kind::ip, 0, 4, When::always, AT(identity.contact_ip)},
    {704, 734, "", Kind::ip, 0, 5, When::always, AT(cfg.netmask[0])},
    {704, 735, "", Kind::ip, 0, 5, When::always, AT(cfg.gateway[0])},
    {704, 736, "", Kind::u32, 0, 5, When::always, AT(cfg.ip_config[0])},
    {704, 737, "", Kind::ip, 0, 5, When::always, AT(cfg.dns1)},
    {704, 738, "", Kind::ip, 0, 5, When::always, AT(cfg.dns2)},

    // The low byte of the SNMP flags, as the unit stores it.
    {705, 739, "", Kind::u8, 0, 6, When::always, AT(cfg.snmp.flags)},
    {705, 740, "", Kind::text, 39, 6, When::always, AT(cfg.snmp.community)},
    {705, 742, "", Kind::text, 39, 6, When::always, AT(cfg.snmp.location)},
    {705, 741, "", Kind::text, 39, 6, When::always, AT(cfg.snmp.contact)},
    {705, 743, "", Kind::text, 39, 12, When::always, AT(cfg.snmp.trap_server)},

    {706, 744, "", Kind::text, 39, 10, When::always, AT(cfg.mail_alert.server)},
    {706, 745, "", Kind::flag, 0, 11, When::always, AT(cfg.mail_alert.needs_login)},
    {706, 746, "", Kind::text, 15, 11, When::always, AT(cfg.mail_user)},
    {706, 756, "", Kind::text, 15, 11, When::read_only, AT(cfg.mail_password)},
    {706, 747, "", Kind::text, 63, 10, When::always, AT(cfg.mail_alert.from)},
    {706, 748, "1", Kind::text, 63, 10, When::always, AT(cfg.mail_alert.to[0])},
    {706, 748, "2", Kind::text, 63, 10, When::always, AT(cfg.mail_alert.to[1])},
    {706, 748, "3", Kind::text, 63, 10, When::always, AT(cfg.mail_alert.to[2])},
    {706, 748, "4", Kind::text, 63, 10, When::always, AT(cfg.mail_alert.to[3])},
};

// Key 0 makes row_key give "Enabled" in the IP filter section, which also holds the Rule lines.
const ValueRow ip_filter_row = {707, 0, "", Kind::flag, 0, 9, When::always, AT(cfg.ip_filter_on)};

// Both relay rows target cfg.alert.relay under different keys: 759 for units with capability
// 0x200, and 93 for models with feature 0x20 otherwise.
const ValueRow warning_rows[] = {
    {712, 751, "", Kind::hex16, 0, 13, When::always, AT(cfg.alert.mail)},
    {712, 743, "", Kind::hex16, 0, 13, When::always, AT(cfg.alert.trap)},
    {712, 759, "", Kind::hex16, 0, 13, When::relay, AT(cfg.alert.relay)},
    {712, 93, "", Kind::hex16, 0, 13, When::alarm, AT(cfg.alert.relay)},
};

const ValueRow closing_rows[] = {
    {714, 753, "", Kind::text, 39, 15, When::always, AT(cfg.ip_location[0].server)},
    {714, 754, "", Kind::u16, 0, 15, When::always, AT(cfg.ip_location[0].udp_port)},
    {714, 755, "", Kind::u16, 0, 15, When::always, AT(cfg.ip_location[0].period)},
    {715, 756, "", Kind::text, 15, 16, When::read_only, AT(password)},
    {715, 758, "", Kind::u8, 0, 16, When::always, AT(cfg.reset_protection)},
};

#undef AT

std::string row_key(const ValueRow& row) { return row.key ? key_text(row.key) + row.key_suffix : "Enabled"; }

// ---- lines --------------------------------------------------------------------------------

struct LineField {
    Kind kind;
    uint8_t chars;
    bool tail;  // added by an extended form: reads as 0 when the line ends before it
    // Takes the port index, or the rule index 0..15 for Rule lines, and returns the field in that
    // entry of the record's arrays.
    void* (*at)(_DSONEINFO&, int port);
};

struct LineForm {
    // A fields array and its length; count 0 with null fields stands for a mode without an Option
    // 1 line.
    const LineField* fields;
    size_t count;
};

// Takes the length from the array type, so a form's count always matches its table.
template <size_t N>
constexpr LineForm form_of(const LineField (&f)[N])
{
    return {f, N};
}

// Relative to r.cfg, unlike the value rows' macro, which starts at the whole record.
#define AT(expr) [](_DSONEINFO& r, int p) -> void* { return &r.cfg.expr; }

// Six fields, read with count 6; the reader normalises interface_type after the line is read.
const LineField serial_line[] = {
    {Kind::u32, 0, false, AT(serial[p].baud)},   {Kind::u8, 0, false, AT(serial[p].line)},
    {Kind::u8, 0, false, AT(serial[p].flow)},    {Kind::u8, 0, false, AT(fifo[p])},
    {Kind::u8, 0, false, AT(interface_type[p])}, {Kind::text, 15, false, AT(port_names[p])},
};

const LineField packing_line[] = {
    {Kind::u8, 0, false, AT(data_packing[p].flags)},
    {Kind::hex8, 0, false, AT(data_packing[p].delimiter1)},
    {Kind::hex8, 0, false, AT(data_packing[p].delimiter2)},
    {Kind::u32, 0, false, AT(data_packing[p].force_time)},
};
// Compared with packing_line, force_time shrinks to 16 bits and packing_length is added as a tail
// field. A four-field line therefore still reads, with packing_length set to 0.
const LineField packing_line_ex[] = {
    {Kind::u8, 0, false, AT(data_packing_ex[p].flags)},
    {Kind::hex8, 0, false, AT(data_packing_ex[p].delimiter1)},
    {Kind::hex8, 0, false, AT(data_packing_ex[p].delimiter2)},
    {Kind::u16, 0, false, AT(data_packing_ex[p].force_time)},
    {Kind::u16, 0, true, AT(data_packing_ex[p].packing_length)},
};

const LineField pair_slave_line[] = {
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u16, 0, false, AT(connection[p].local_port)},
};
const LineField pair_master_line[] = {
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::text, 39, false, AT(connection[p].host)},
    {Kind::u16, 0, false, AT(connection[p].dest_port)},
};
const LineField real_com_line[] = {
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u8, 0, false, AT(driver_mode[p])},
};
// The two added bytes are tails, so a two-field line reads max_connections and sets both of them
// to 0.
const LineField real_com_line_ex[] = {
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u8, 0, false, AT(driver_mode_ex[p].max_connections)},
    {Kind::u8, 0, true, AT(driver_mode_ex[p].driver_control)},
    {Kind::u8, 0, true, AT(driver_mode_ex[p].ignore_jammed_ip)},
};
const LineField rtelnet_line[] = {
    {Kind::u16, 0, false, AT(inactivity_time[p])},
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u16, 0, false, AT(rtelnet[p].local_port)},
    {Kind::u8, 0, false, AT(rtelnet[p].crlf)},
};
const LineField tcp_server_line[] = {
    {Kind::u16, 0, false, AT(inactivity_time[p])},
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u32, 0, false, AT(tcp_server[p].max_connections)},
    {Kind::u16, 0, false, AT(tcp_server[p].data_port)},
    {Kind::u16, 0, false, AT(tcp_server[p].command_port)},
};
const LineField tcp_server_line_ex[] = {
    {Kind::u16, 0, false, AT(inactivity_time[p])},
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::u8, 0, false, AT(tcp_server_ex[p].max_connections)},
    {Kind::u16, 0, false, AT(tcp_server_ex[p].data_port)},
    {Kind::u16, 0, false, AT(tcp_server_ex[p].command_port)},
    {Kind::u8, 0, true, AT(tcp_server_ex[p].driver_control)},
    {Kind::u8, 0, true, AT(tcp_server_ex[p].ignore_jammed_ip)},
};
const LineField tcp_client_line[] = {
    {Kind::u16, 0, false, AT(inactivity_time[p])},  {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::text, 39, false, AT(tcp_client[p].host[0])}, {Kind::u16, 0, false, AT(tcp_client[p].dest_port[0])},
    {Kind::text, 39, false, AT(tcp_client[p].host[1])}, {Kind::u16, 0, false, AT(tcp_client[p].dest_port[1])},
    {Kind::text, 39, false, AT(tcp_client[p].host[2])}, {Kind::u16, 0, false, AT(tcp_client[p].dest_port[2])},
    {Kind::text, 39, false, AT(tcp_client[p].host[3])}, {Kind::u16, 0, false, AT(tcp_client[p].dest_port[3])},
    {Kind::u16, 0, false, AT(tcp_client[p].control)},
};
// The five tails let an eleven-field line of the legacy form read here, with the local ports and
// further set to 0.
const LineField tcp_client_line_ex[] = {
    {Kind::u16, 0, false, AT(inactivity_time[p])},
    {Kind::u16, 0, false, AT(tcp_alive_time[p])},
    {Kind::text, 39, false, AT(tcp_client_ex[p].host[0])},
    {Kind::u16, 0, false, AT(tcp_client_ex[p].dest_port[0])},
    {Kind::text, 39, false, AT(tcp_client_ex[p].host[1])},
    {Kind::u16, 0, false, AT(tcp_client_ex[p].dest_port[1])},
    {Kind::text, 39, false, AT(tcp_client_ex[p].host[2])},
    {Kind::u16, 0, false, AT(tcp_client_ex[p].dest_port[2])},
    {Kind::text, 39, false, AT(tcp_client_ex[p].host[3])},
    {Kind::u16, 0, false, AT(tcp_client_ex[p].dest_port[3])},
    {Kind::u16, 0, false, AT(tcp_client_ex[p].control)},
    {Kind::u16, 0, true, AT(tcp_client_ex[p].local_port[0])},
    {Kind::u16, 0, true, AT(tcp_client_ex[p].local_port[1])},
    {Kind::u16, 0, true, AT(tcp_client_ex[p].local_port[2])},
    {Kind::u16, 0, true, AT(tcp_client_ex[p].local_port[3])},
    {Kind::u8, 0, true, AT(tcp_client_ex[p].further)},  // ignore jammed IP
};
const LineField udp_line[] = {
    {Kind::u32, 0, false, AT(udp[p].local_port)},  // read from the unit in all 32 bits
    {Kind::range_ip, 0, false, AT(udp[p].range[0].first_ip)},
    {Kind::range_ip, 0, false, AT(udp[p].range[0].last_ip)},
    {Kind::port32, 0, false, AT(udp[p].range[0].port)},
    {Kind::range_ip, 0, false, AT(udp[p].range[1].first_ip)},
    {Kind::range_ip, 0, false, AT(udp[p].range[1].last_ip)},
    {Kind::port32, 0, false, AT(udp[p].range[1].port)},
    {Kind::range_ip, 0, false, AT(udp[p].range[2].first_ip)},
    {Kind::range_ip, 0, false, AT(udp[p].range[2].last_ip)},
    {Kind::port32, 0, false, AT(udp[p].range[2].port)},
    {Kind::range_ip, 0, false, AT(udp[p].range[3].first_ip)},
    {Kind::range_ip, 0, false, AT(udp[p].range[3].last_ip)},
    {Kind::port32, 0, false, AT(udp[p].range[3].port)},
};
const LineField ppp_line[] = {
    {Kind::u8, 0, false, AT(ppp_config_ex[p].tcpip_compression)},
    {Kind::u8, 0, false, AT(ppp_config_ex[p].pap_check)},
    {Kind::ppp_ip, 0, false, AT(ppp_config_ex[p].source_ip)},
    {Kind::ppp_ip, 0, false, AT(ppp_config_ex[p].destination_ip)},
    {Kind::ppp_ip, 0, false, AT(ppp_config_ex[p].netmask)},
    {Kind::text, 15, false, AT(ppp_config_ex[p].modem_init)},
    {Kind::text, 7, false, AT(ppp_config_ex[p].text)},
};

// Holds the mail, trap and relay masks. Callers pass count 2 when the unit has no third mask, so
// the relay byte is then neither written nor read.
const LineField port_alert_line[] = {
    {Kind::hex8, 0, false, AT(port_alert[p].mail)},
    {Kind::hex8, 0, false, AT(port_alert[p].trap)},
    {Kind::hex8, 0, false, AT(port_alert[p].relay)},
};

// Rules are indexed 0..15 through the port parameter.
const LineField rule_line[] = {
    {Kind::u32, 0, false, AT(ip_filter[p].active)},
    {Kind::rule_ip, 0, false, AT(ip_filter[p].ip)},
    {Kind::rule_mask, 0, false, AT(ip_filter[p].netmask)},
};

#undef AT

// The Option 1 line of a port's operating mode; no fields for modes without one.
LineForm mode_line(uint32_t mode, bool extended)
{
    // Modes 0 and 12 share a form, as do 10 and 20. For any other code no Option 1 key is written
    // or read.
    switch (mode) {
    case 0:
    case 12: return form_of(pair_slave_line);
    case 1: return form_of(pair_master_line);
    case 2: return extended ? form_of(real_com_line_ex) : form_of(real_com_line);
    case 8: return form_of(rtelnet_line);
    case 10:
    case 20: return extended ? form_of(tcp_server_line_ex) : form_of(tcp_server_line);
    case 13: return extended ? form_of(tcp_client_line_ex) : form_of(tcp_client_line);
    case 14: return form_of(udp_line);
    case 15: return form_of(ppp_line);
    default: return {nullptr, 0};
    }
}

// Joins at most count fields with commas. A count below form.count drops the trailing fields, as
// the two-mask port alert lines do.
std::string write_line(_DSONEINFO& r, int port, LineForm form, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < form.count; ++i) {
        const LineField& f = form.fields[i];
        if (i) out += ',';
        out += format_field(f.at(r, port), f.kind, f.chars);
    }
    return out;
}

// Reads one line's fields into the record; false on a field that does not read.
bool read_line(_DSONEINFO& r, int port, LineForm form, size_t count, const std::string& line)
{
    // Splitting keeps empty fields: "5,,7" gives three, and an empty line gives one empty field.
    // Fields past count are ignored.
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (size_t i = 0; i < count && i < form.count; ++i) {
        const LineField& f = form.fields[i];
        void* field = f.at(r, port);
        // A missing field reads as empty text. That clears text fields, leaves hex8 fields alone,
        // and fails a numeric field unless it is a tail.
        const bool present = i < fields.size();
        const std::string text = present ? fields[i] : std::string();
        switch (f.kind) {
        case Kind::text:
            // Zero-fills chars + 1 bytes first, so the copy, cut to chars, always ends in a zero.
            // Text fields are not trimmed.
            std::memset(field, 0, size_t(f.chars) + 1);
            std::memcpy(field, text.data(), text.size() < f.chars ? text.size() : f.chars);
            break;
        case Kind::hex8:
            // Only "0x" text is taken. A missing field, empty text or plain decimal keeps the
            // current byte; "0x" alone stores 0, and a value above 0xFF fails the line.
            if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
                const int64_t v = leading_hex(text);
                if (v > 0xFF) return false;
                store(field, f.kind, uint32_t(v));
            }
            break;
        case Kind::rule_ip:
        case Kind::rule_mask: {
            const std::string a = trimmed(text);
            // An empty address reads as 0; other text goes through the non-strict parse.
            store(field, f.kind, a.empty() ? 0 : parse_ip(a, false));
            break;
        }
        // There is no empty test here: the range field gets whatever the strict parse makes of
        // empty text.
        case Kind::range_ip: store(field, f.kind, parse_ip(trimmed(text), true)); break;
        case Kind::ppp_ip: {
            const std::string a = trimmed(text);
            store(field, f.kind, a.empty() ? 0 : parse_ip(a, true));
            break;
        }
        default: {
            // A tail missing from a shorter line is set to 0 instead of failing.
            if (!present && f.tail) {
                store(field, f.kind, 0);
                break;
            }
            int64_t v = 0;
            bool was_hex = false;
            uint32_t bits = 0;
            // Line numbers are decimal only (hex_too is false), so "0x10" in a numeric line field
            // fails the whole import.
            if (!parse_number(text, false, v, was_hex) || !fits(f.kind, v, was_hex, bits)) return false;
            store(field, f.kind, bits);
        }
        }
    }
    return true;
}

// Clamps the record's port count into 0..DS_PORTS, so every per-port loop stays inside the arrays
// even for a negative or oversized count.
int ports_of(const _DSONEINFO& r) { return r.port_count < 0 ? 0 : r.port_count > DS_PORTS ? DS_PORTS : r.port_count; }

// The serial interface code a port of the model can have.
uint8_t normalized_interface(uint8_t code, uint32_t features, int port)
{
    // Feature bits are tested in order. 0x1 forces 0 on every port; 0x2 keeps codes 1..3 and turns
    // any other into 2; 0x4 does the same except that port 0 becomes 0. A code 0 read for port 1
    // of a 0x2 model thus becomes 2.
    if (features & 0x1) return 0;
    const auto two_or_four_wire = [](uint8_t c) { return uint8_t(c >= 1 && c <= 3 ? c : 2); };
    if (features & 0x2) return two_or_four_wire(code);
    if (features & 0x4) return port == 0 ? 0 : two_or_four_wire(code);
    return code;
}

// Read-only rows are never written, yet row_read's default reads them. The alarm row is written
// only without capability 0x200, but row_read takes it whenever feature 0x20 is set.
bool row_written(const ValueRow& row, uint16_t capability, uint32_t features)
{
    switch (row.when) {
    case When::read_only: return false;
    case When::relay: return (capability & 0x200) != 0;
    case When::alarm: return !(capability & 0x200) && (features & 0x20);
    default: return true;
    }
}

bool row_read(const ValueRow& row, uint16_t capability, uint32_t features)
{
    switch (row.when) {
    case When::relay: return (capability & 0x200) != 0;
    case When::alarm: return (features & 0x20) != 0;
    default: return true;
    }
}

// ---- the reader's state ---------------------------------------------------------------------

class Reader {
public:
    // Holds references only, to the settings text being read, the record copy it fills and the
    // caller's tag list, so it must not outlive them.
    Reader(TCfgFile& ini, _DSONEINFO& copy, std::vector<int32_t>& tags) : ini_(ini), copy_(copy), tags_(tags) {}

    // Reads a single value when its key is present; false when its number does not fit.
    bool value(const ValueRow& row)
    {
        const std::string section = key_text(row.section), key = row_key(row);
        // An absent key leaves the field unchanged and adds no tag. A present key adds its tag
        // before the value is checked, even if the field then stays unchanged.
        if (!ini_.ValueExists(section, key)) return true;
        tags_.push_back(row.tag);
        void* field = row.at(copy_);
        switch (row.kind) {
        case Kind::text: TCfgFile::ReadFixedString(ini_, section, key, row.chars, static_cast<char*>(field)); return true;
        case Kind::ip: store(field, row.kind, ini_.ReadIp(section, key, load(field, row.kind))); return true;
        case Kind::hex16: {
            const uint32_t current = load(field, row.kind);
            const std::string text = ini_.ReadString(section, key, "");
            // ReadHex yields 32 bits and store would cut them, so "0x" text beyond 0xFFFF, e.g.
            // 0x1FFFF, fails the import first.
            if (text.size() >= 2 && text[0] == '0' && text[1] == 'x' && leading_hex(text) > max_of(row.kind))
                return false;
            store(field, row.kind, ini_.ReadHex(section, key, current));
            return true;
        }
        default: {
            // A text that is not a number keeps the value, as the INI reader's default does.
            int64_t v = 0;
            bool was_hex = false;
            uint32_t bits = 0;
            // Unlike line fields, single numbers may be hex: "0x10" sets a u16 to 16, while "abc"
            // leaves the field as it was.
            if (!parse_number(ini_.ReadString(section, key, ""), true, v, was_hex)) return true;
            if (!fits(row.kind, v, was_hex, bits)) return false;
            store(field, row.kind, bits);
            return true;
        }
        }
    }

    // Reads a line key when it is present; false when a field does not read.
    bool line(int section, const std::string& key, int32_t tag, int port, LineForm form, size_t count)
    {
        const std::string s = key_text(section);
        // As with single values, a missing line key leaves every field of that line untouched.
        if (!ini_.ValueExists(s, key)) return true;
        tags_.push_back(tag);
        return read_line(copy_, port, form, count, ini_.ReadString(s, key, ""));
    }

    bool present(int section, const std::string& key) { return ini_.ValueExists(key_text(section), key); }

private:
    TCfgFile& ini_;
    _DSONEINFO& copy_;
    std::vector<int32_t>& tags_;
};

}  // namespace

// ---- check code ---------------------------------------------------------------------------------

std::string device_file_check_code(uint16_t capability)
{
    // Capability 0x200 takes precedence over CAP_EXTENDED when choosing the written code.
    if (capability & 0x200) return key_text(803);
    if (!(capability & CAP_EXTENDED)) return key_text(801);
    return key_text(802);
}

int check_device_file_code(const std::string& code, uint16_t capability)
{
    // Units with capability 0x200 take only their own code, and extended units also take the basic
    // code 801. A basic unit given any other code reports CFG_IMPORT_FIRMWARE rather than
    // CFG_IMPORT_MODEL.
    if (capability & 0x200) return code == key_text(803) ? CFG_IMPORT_OK : CFG_IMPORT_MODEL;
    if (capability & CAP_EXTENDED)
        return code == key_text(801) || code == key_text(802) ? CFG_IMPORT_OK : CFG_IMPORT_MODEL;
    return code == key_text(801) ? CFG_IMPORT_OK : CFG_IMPORT_FIRMWARE;
}

// ---- writer ---------------------------------------------------------------------------------------

std::string write_device_file(const _DSONEINFO& unit, uint32_t features)
{
    // The rows' field accessors serve the reader too; the writer only reads through them.
    _DSONEINFO& r = const_cast<_DSONEINFO&>(unit);
    const uint16_t capability = r.cfg.firmware.capability;
    const bool extended = (capability & CAP_EXTENDED) != 0;
    // Port alert lines carry three masks when the unit has capability 0x200 or the model has
    // feature 0x20, and two otherwise.
    const bool three_masks = (capability & 0x200) || (features & 0x20);
    const int n = ports_of(r);
    TCfgFile ini("");
    auto value = [&](const ValueRow& row) {
        if (!row_written(row, capability, features)) return;
        ini.WriteString(key_text(row.section), row_key(row), format_field(row.at(r), row.kind, row.chars));
    };
    auto lines = [&](int section, LineForm form) {
        for (int p = 0; p < n; ++p) ini.WriteString(key_text(section), port_key(p + 1), write_line(r, p, form, form.count));
    };

    // The check code goes first, under the title section, where read_device_file looks before
    // anything else.
    ini.WriteString(key_text(701), key_text(800), device_file_check_code(capability));

    const std::string basic = key_text(702);
    // The identity fields are held in network order; ntohl and ntohs give the host values, which
    // the reader compares in the same way.
    ini.WriteHex(basic, key_text(716), ntohl(r.identity.APID));
    ini.WriteHex(basic, key_text(717), ntohs(r.identity.HWID));
    ini.WriteString(basic, key_text(718), std::to_string(r.cfg.firmware.serial_number));
    ini.WriteMac(basic, key_text(719), r.identity.mac);
    ini.WriteHex(basic, key_text(720), r.cfg.firmware.firmware_version);

    for (const ValueRow& row : basic_rows) value(row);

    value(ip_filter_row);
    // All 16 rules are written whatever the port count, under keys Rule1..Rule16, with the rule
    // index passed as the port.
    for (int i = 0; i < 16; ++i)
        ini.WriteString(key_text(707), "Rule" + std::to_string(i + 1), write_line(r, i, form_of(rule_line), 3));

    lines(708, form_of(serial_line));
    // Operating modes are written as plain decimal; the import accepts decimal or hex.
    for (int p = 0; p < n; ++p) ini.WriteString(key_text(709), port_key(p + 1), std::to_string(r.cfg.op_mode[p]));
    lines(711, extended ? form_of(packing_line_ex) : form_of(packing_line));
    // A mode without an Option 1 form writes no key for that port.
    for (int p = 0; p < n; ++p) {
        const LineForm form = mode_line(r.cfg.op_mode[p], extended);
        if (form.count) ini.WriteString(key_text(710), port_key(p + 1), write_line(r, p, form, form.count));
    }

    for (const ValueRow& row : warning_rows) value(row);
    // With feature 0x40 the alert keys run Port1..Portn like the other lines. Otherwise they start
    // at Port0, e.g. Port0..Port3 for four ports; the reader uses the same base.
    const int first = (features & 0x40) ? 1 : 0;
    for (int p = 0; p < n; ++p)
        ini.WriteString(key_text(713), port_key(p + first),
                        write_line(r, p, form_of(port_alert_line), three_masks ? 3 : 2));

    for (const ValueRow& row : closing_rows) value(row);
    return ini.Text();
}

// ---- reader ---------------------------------------------------------------------------------------

int read_device_file(const std::string& text, _DSONEINFO& copy, uint32_t features, std::vector<int32_t>& tags,
                     DeviceFileFacts* facts)
{
    TCfgFile ini("");
    ini.SetText(text);
    const std::string title = key_text(701), check = key_text(800);
    // A text without the title section or its check key is refused as a format error.
    if (!ini.SectionExists(title) || !ini.ValueExists(title, check)) return CFG_IMPORT_FORMAT;
    const std::string code = ini.ReadString(title, check, "");
    // Recorded before the code is checked, so a refused file still reports its code.
    if (facts) facts->check_code = code;
    const uint16_t capability = copy.cfg.firmware.capability;
    // Any nonzero result of the check refuses the file at once.
    if (const int refused = check_device_file_code(code, capability)) return refused;

    const std::string basic = key_text(702);
    const uint32_t apid = ntohl(copy.identity.APID);
    const uint16_t hwid = ntohs(copy.identity.HWID);
    // The unit's own ids serve as the defaults, and the file's ids must equal them; the HWID is
    // compared in its low 16 bits.
    if (ini.ReadHex(basic, key_text(716), apid) != apid) return CFG_IMPORT_MODEL;
    if (uint16_t(ini.ReadHex(basic, key_text(717), hwid)) != hwid) return CFG_IMPORT_MODEL;

    const bool extended = (capability & CAP_EXTENDED) != 0;
    const bool three_masks = (capability & 0x200) || (features & 0x20);
    const int n = ports_of(copy);
    // From here on, fields are stored into copy as they are read, so a later failure returns with
    // the earlier ones already changed.
    Reader reader(ini, copy, tags);
    auto values = [&](const ValueRow* rows, size_t count) {
        // Rows are filtered by row_read, so password rows are read although they are never
        // written.
        for (size_t i = 0; i < count; ++i)
            if (row_read(rows[i], capability, features) && !reader.value(rows[i])) return false;
        return true;
    };

    if (!values(basic_rows, sizeof basic_rows / sizeof basic_rows[0])) return CFG_IMPORT_FORMAT;
    // Set only when the key is present and the field is nonempty after reading.
    if (facts) facts->mail_password = copy.cfg.mail_password[0] != 0 && reader.present(706, key_text(756));

    if (!reader.value(ip_filter_row)) return CFG_IMPORT_FORMAT;
    // Rule lines carry tag 9, the same tag as the filter's Enabled key.
    for (int i = 0; i < 16; ++i)
        if (!reader.line(707, "Rule" + std::to_string(i + 1), 9, i, form_of(rule_line), 3)) return CFG_IMPORT_FORMAT;

    for (int p = 0; p < n; ++p) {
        if (!reader.line(708, port_key(p + 1), 7, p, form_of(serial_line), 6)) return CFG_IMPORT_FORMAT;
        // Runs for every port, even when its serial key is absent, so the interface code already
        // in the copy is also fitted to the model.
        copy.cfg.interface_type[p] = normalized_interface(copy.cfg.interface_type[p], features, p);
    }
    for (int p = 0; p < n; ++p) {
        const std::string key = port_key(p + 1);
        if (!reader.present(709, key)) continue;
        // The tag is added before parsing, so a present but unreadable mode still counts. Hex is
        // accepted here, unlike in line fields.
        tags.push_back(8);
        int64_t v = 0;
        bool was_hex = false;
        uint32_t bits = 0;
        // Any code the unit may hold is kept: only the field's width bounds it.
        if (!parse_number(ini.ReadString(key_text(709), key, ""), true, v, was_hex)) continue;
        if (!fits(Kind::u32, v, was_hex, bits)) return CFG_IMPORT_FORMAT;
        copy.cfg.op_mode[p] = bits;
    }
    const LineForm packing = extended ? form_of(packing_line_ex) : form_of(packing_line);
    for (int p = 0; p < n; ++p)
        if (!reader.line(711, port_key(p + 1), 8, p, packing, packing.count)) return CFG_IMPORT_FORMAT;
    for (int p = 0; p < n; ++p) {
        // Uses the mode just read from the file, so this loop must follow the operating mode loop;
        // a changed mode also changes which fields are read.
        const LineForm form = mode_line(copy.cfg.op_mode[p], extended);
        if (form.count && !reader.line(710, port_key(p + 1), 8, p, form, form.count)) return CFG_IMPORT_FORMAT;
    }

    if (!values(warning_rows, sizeof warning_rows / sizeof warning_rows[0])) return CFG_IMPORT_FORMAT;
    const int first = (features & 0x40) ? 1 : 0;
    for (int p = 0; p < n; ++p)
        if (!reader.line(713, port_key(p + first), 14, p, form_of(port_alert_line), three_masks ? 3 : 2))
            return CFG_IMPORT_FORMAT;

    if (!values(closing_rows, sizeof closing_rows / sizeof closing_rows[0])) return CFG_IMPORT_FORMAT;
    // As for the mail password, the key must be present and the field nonempty.
    if (facts) facts->password = copy.password[0] != 0 && reader.present(715, key_text(756));
    return CFG_IMPORT_OK;
}

// ---- the file ------------------------------------------------------------------------------------

void export_configuration(TDsList& list, int position, const std::string& file_name)
{
    _DSONEINFO* unit = list.GetDevice(position);
    // Only a missing unit throws, and no file is written in that case.
    if (!unit) throw Exception("No unit at position " + std::to_string(position));
    // A snapshot taken under the record's lock: the engine may still write its areas.
    auto copy = std::make_unique<_DSONEINFO>();
    copy->copy_data_from(*unit);
    const DSINFO& id = copy->identity;
    // Model features come from the snapshot's APID and HWID, converted to host order.
    const std::string text = write_device_file(*copy, get_model_features(ntohl(id.APID), ntohs(id.HWID)));
    replace_file_bytes(file_name, text);
}

int import_configuration(TDsList&, _DSONEINFO* copy, const std::string& file_name, std::vector<int32_t>& tags,
                         DeviceFileFacts* facts)
{
    // A null copy is reported as a format error, like an unreadable file.
    if (!copy) return CFG_IMPORT_FORMAT;
    std::string text;
    try {
        // A false return and an exception from reading both end as CFG_IMPORT_FORMAT, and nothing
        // in copy has changed yet.
        if (!read_file_bytes(file_name, &text)) return CFG_IMPORT_FORMAT;
    } catch (const std::exception&) {
        return CFG_IMPORT_FORMAT;
    }
    const DSINFO& id = copy->identity;
    // The copy's own identity selects the model features, so the ids written in the file cannot
    // choose them.
    return read_device_file(text, *copy, get_model_features(ntohl(id.APID), ntohs(id.HWID)), tags, facts);
}
