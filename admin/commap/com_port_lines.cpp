/*
 * Converts a port's five serial indexes to and from its "Ports" profile line, and reads and writes
 * that line through com_profile under a key made from its COM number. format_port_line and
 * parse_port_line undo each other over the tables' entries. For example, the stop text ",2 "
 * carries a space that strip removes again on reading. read_port_line_settings writes the default
 * line back when the stored one is empty.
 */
#include "com_port_lines.h"

#include "com_seams.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* const parity_texts[] = {",n", ",o", ",e", ",m", ",s"};
const char* const data_texts[] = {",5", ",6", ",7", ",8"};
const char* const stop_texts[] = {",1", ",1.5", ",2 "};
const char* const flow_texts[] = {" ", ",p", ",x"};
const char ports_section[] = "Ports";
const char default_line[] = "9600,n,8,1";

// An index outside the table uses the fallback entry. For example, data_bits 7 gives fallback 3,
// which is ",8".
template <size_t N>
const char* pick(const char* const (&table)[N], int32_t index, int32_t fallback)
{
    return table[index >= 0 && size_t(index) < N ? index : fallback];
}

std::string strip(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string port_line_key(uint16_t com_index) { return "COM" + std::to_string(com_number(com_index)) + ":"; }

std::string format_port_line(const ComPortRecord& p)
{
    const int32_t baud = p.baud >= 0 && p.baud < COM_BAUD_COUNT ? p.baud : COM_BAUD_9600;
    return std::to_string(com_baud_rates[baud]) + pick(parity_texts, p.parity, 0) + pick(data_texts, p.data_bits, 3) +
           pick(stop_texts, p.stop_bits, 0) + pick(flow_texts, p.flow, 0);
}

// Splits at the first four commas, and the fifth field keeps the rest. The rate field is not
// stripped, so a leading space reads as rate 0 and gives 9600. Only lowercase letters are
// recognised. For example, "19200,e,7,2,x" gives parity 2, data_bits 2, stop_bits 2 and flow 2,
// and gives the baud index of 19200 when the table holds it.
void parse_port_line(const std::string& line, ComPortRecord& p)
{
    std::string fields[5];
    size_t at = 0;
    for (int f = 0; f < 5 && at <= line.size(); ++f) {
        const size_t comma = f < 4 ? line.find(',', at) : std::string::npos;
        fields[f] = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (f > 0) fields[f] = strip(fields[f]);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    uint32_t rate = 0;
    for (char c : fields[0]) {
        if (c < '0' || c > '9') break;
        // Digits stop counting past 10000000, so the rate cannot overflow. Such a rate matches no
        // table entry.
        if (rate > 10000000u) break;
        rate = rate * 10 + uint32_t(c - '0');
    }
    p.baud = COM_BAUD_9600;
    for (int i = 0; i < COM_BAUD_COUNT; ++i)
        if (com_baud_rates[i] == rate) p.baud = i;
    const char parity = fields[1].empty() ? 0 : fields[1][0];
    p.parity = parity == 'o' ? 1 : parity == 'e' ? 2 : parity == 'm' ? 3 : parity == 's' ? 4 : 0;
    const char data = fields[2].empty() ? 0 : fields[2][0];
    p.data_bits = data >= '5' && data <= '8' ? data - '5' : 3;
    p.stop_bits = fields[3] == "1.5" ? 1 : fields[3] == "2" ? 2 : 0;
    const char flow = fields[4].empty() ? 0 : fields[4][0];
    p.flow = flow == 'p' ? 1 : flow == 'x' ? 2 : 0;
}

void write_port_line_settings(const _SVRCOMINFO& unit, int port)
{
    const ComPortRecord& p = unit.ports[port];
    com_profile.write(ports_section, port_line_key(p.com_index).c_str(), format_port_line(p).c_str());
}

void read_port_line_settings(_SVRCOMINFO& unit, int port)
{
    ComPortRecord& p = unit.ports[port];
    const std::string key = port_line_key(p.com_index);
    // The line is at most 80 characters, plus its terminating zero.
    char buf[81] = {};
    com_profile.get(ports_section, key.c_str(), "", buf, sizeof buf);
    std::string line = strip(buf);
    if (line.empty()) {
        line = default_line;
        com_profile.write(ports_section, key.c_str(), default_line);
    }
    parse_port_line(line, p);
}
