#pragma once
// The win.ini "Ports" line of a mapped port ("COM5:=9600,n,8,1 "), which carries its serial
// settings on both Windows families.

#include <com_records.h>

#include <string>

// "COM5:" for COM index 4.
std::string port_line_key(uint16_t com_index);
// The line of a port's five serial indexes; an index outside its table counts as its default
// (9600, none, 8, 1, none), so no text is ever read past a table.
std::string format_port_line(const ComPortRecord& port);
// Reads a line into the five serial indexes. Text outside the tables gives the defaults.
void parse_port_line(const std::string& line, ComPortRecord& port);

void write_port_line_settings(const _SVRCOMINFO& unit, int port);
// An empty or missing line reads as "9600,n,8,1", which is written back.
void read_port_line_settings(_SVRCOMINFO& unit, int port);
