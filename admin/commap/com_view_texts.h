#pragma once
// The texts of the COM Mapping view and of the mapped port's settings.

#include <com_records.h>
#include <port_cells.h>

#include <string>

class TDsList;

// "COM5", "COM5 +" (not applied yet), "COM7 (Group)", "COM7 (Group) +", or "(Disabled)".
std::string com_port_text(const ComPortRecord& port);

enum { COM_VIEW_COLUMNS = 7 };
// The caption and the six sub-item texts of a row (unit, port index, row index).
void com_row_texts(const _SVRCOMINFO& unit, int port, int row, std::string (&texts)[COM_VIEW_COLUMNS]);

// What the applied COM mapping holds for port `port` of the unit at this address (network
// order): the Port Monitor's COM Number cell.
AppliedComPort applied_com_port(TDsList& list, uint32_t contact_ip, int port);

// Gives the monitors the applied COM mapping: its units (Load Configured COM Port) and the
// COM Number cells.
void connect_monitor_com_mapping(TDsList& list);
