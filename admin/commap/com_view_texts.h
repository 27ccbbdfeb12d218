#pragma once
// The texts of the COM Mapping view and of the mapped port's settings.

#include <com_records.h>

#include <string>

// "COM5", "COM5 +" (not applied yet), "COM7 (Group)", "COM7 (Group) +", or "(Disabled)".
std::string com_port_text(const ComPortRecord& port);
// "Hi-Performance, FIFO Enable, Fast Flush Disable".
std::string com_buffering_text(const ComPortRecord& port);
// "9600, None, 8, 1, None".
std::string com_serial_text(const ComPortRecord& port);

enum { COM_VIEW_COLUMNS = 7 };
// The caption and the six sub-item texts of a row (unit, port index, row index).
void com_row_texts(const _SVRCOMINFO& unit, int port, int row, std::string (&texts)[COM_VIEW_COLUMNS]);
