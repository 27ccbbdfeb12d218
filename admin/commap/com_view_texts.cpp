/*
 * Builds the texts shown in the COM Mapping view's rows and answers the Port Monitor's questions
 * about the applied COM mapping in a TDsList. connect_monitor_com_mapping installs two callbacks
 * that capture the list by reference, so the list must stay alive for as long as the monitors can
 * call them.
 */
#include "com_view_texts.h"

#include <ds_list.h>
#include <model_table.h>
#include <mon_polling.h>
#include <shared_helpers.h>
#include <text_store.h>

std::string com_port_text(const ComPortRecord& p)
{
    // A port whose PortFlag is zero shows only the disabled text, whatever COM index it holds.
    if (!p.PortFlag) return get_tag_text(55);
    const std::string number = std::to_string(com_number(p.com_index));
    if (p.JoinerMode == 1)
        return get_tag_text(51) + number + " (" + get_tag_text(94) + (p.stored ? ")" : ") +");
    return "COM" + number + (p.stored ? "" : " +");
}

void com_row_texts(const _SVRCOMINFO& u, int port, int row, std::string (&t)[COM_VIEW_COLUMNS])
{
    const ComPortRecord& p = u.ports[port];
    // The row and port indexes are zero-based and are shown plus one: row 0, port 2 gives "1" and
    // "3".
    t[0] = std::to_string(row + 1);
    t[1] = format_model_name(com_apid(u), com_hwid(u));
    t[2] = format_ip(u.identity.contact_ip, true);
    t[3] = std::to_string(port + 1);
    t[4] = com_port_text(p);
    t[5] = p.PortFlag ? format_port_buffering(p.TransmissionMode, p.FIFO, p.FastFlush) : "--";
    t[6] = p.PortFlag ? format_serial_params(p.baud, p.parity, p.data_bits, p.stop_bits, p.flow) : "--";
}

AppliedComPort applied_com_port(TDsList& list, uint32_t contact_ip, int port)
{
    AppliedComPort c;
    const int i = list.FindComServerByIp(contact_ip);
    // An address missing from the applied list gives back the default-constructed result;
    // unit_mapped is set only below.
    if (i < 0) return c;
    const _SVRCOMINFO& u = *list.com_applied[size_t(i)];
    c.unit_mapped = true;
    // A port index outside the unit's range still reports the unit as mapped, with enabled and
    // com_index left at their defaults.
    if (port >= 0 && port < u.port_count) {
        c.enabled = u.ports[port].PortFlag != 0;
        c.com_index = u.ports[port].com_index;
    }
    return c;
}

void connect_monitor_com_mapping(TDsList& list)
{
    // Each call copies the identities of the units in the applied list as it is at that moment.
    monitor_com_mapping().units = [&list] {
        std::vector<DSINFO> units;
        for (const auto& unit : list.com_applied) units.push_back(unit->identity);
        return units;
    };
    monitor_com_mapping().port = [&list](uint32_t contact_ip, int port) {
        return applied_com_port(list, contact_ip, port);
    };
}
