#include "com_view_texts.h"

#include <model_table.h>
#include <shared_helpers.h>
#include <text_store.h>

namespace {
template <class T, size_t N>
T at(const T (&table)[N], int32_t i, int32_t fallback)
{
    return table[i >= 0 && size_t(i) < N ? i : fallback];
}
}  // namespace

std::string com_port_text(const ComPortRecord& p)
{
    if (!p.PortFlag) return get_tag_text(55);
    const std::string number = std::to_string(com_number(p.com_index));
    if (p.JoinerMode == 1)
        return get_tag_text(51) + number + " (" + get_tag_text(94) + (p.stored ? ")" : ") +");
    return "COM" + number + (p.stored ? "" : " +");
}

std::string com_buffering_text(const ComPortRecord& p)
{
    return get_tag_text(p.TransmissionMode ? 61 : 60) + ", " + get_tag_text(90) + " " + get_tag_text(p.FIFO ? 63 : 62) +
           ", " + get_tag_text(91) + " " + get_tag_text(p.FastFlush ? 62 : 63);
}

std::string com_serial_text(const ComPortRecord& p)
{
    static const char* const data_bits[] = {"5", "6", "7", "8"};
    return std::to_string(at(com_baud_rates, p.baud, COM_BAUD_9600)) + ", " + at(parity_names, p.parity, 0) + ", " +
           at(data_bits, p.data_bits, 3) + ", " + at(stop_bit_names, p.stop_bits, 0) + ", " +
           at(flow_control_names, p.flow, 0);
}

void com_row_texts(const _SVRCOMINFO& u, int port, int row, std::string (&t)[COM_VIEW_COLUMNS])
{
    const ComPortRecord& p = u.ports[port];
    t[0] = std::to_string(row + 1);
    t[1] = format_model_name(com_apid(u), com_hwid(u));
    t[2] = format_ip(u.identity.contact_ip, true);
    t[3] = std::to_string(port + 1);
    t[4] = com_port_text(p);
    t[5] = p.PortFlag ? com_buffering_text(p) : "--";
    t[6] = p.PortFlag ? com_serial_text(p) : "--";
}
