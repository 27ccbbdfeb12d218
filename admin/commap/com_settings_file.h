#pragma once
// The COM settings file: the edited COM list as INI text ("Summary", then one "Server<i>"
// section per unit with its port lines and grouping states), written by Export COM Mapping
// and read back by Import COM Mapping.

#include <com_records.h>

#include <memory>
#include <string>
#include <vector>

class TDsList;

// The text of a list of units.
std::string export_com_settings(const std::vector<const _SVRCOMINFO*>& units);

// One port line of the file: "PortFlag,COM,FIFO,FastFlush,Tx,baud,parity,data,stop,flow,timeout"
// as written; ten values without the time-out, or the nine values of older files
// (PortFlag,COM,FIFO,Tx,baud,parity,data,stop,flow).
std::string format_com_port_line(const ComPortRecord& port);
// False when the line is not one of the three forms of decimal numbers or a value is outside
// its range (the COM number up to max_com); an all-zero line is an unmapped port.
bool parse_com_port_line(const std::string& line, int max_com, ComPortRecord& port);
// "JoinerMode,minor,flags"; false when malformed or out of range.
bool parse_grouping_status(const std::string& line, ComPortRecord& port);

struct ImportedUnit {
    std::unique_ptr<_SVRCOMINFO> record;
    bool bad = false;  // a value out of range, an unknown model or a group on COM256
};

struct ComSettingsFile {
    bool has_summary = false;
    std::vector<ImportedUnit> units;
};

// Reads the text. At most 512 units are read whatever "Total_Server" claims. On Windows 9x
// (`groups_allowed` false) every port comes ungrouped.
ComSettingsFile parse_com_settings(const std::string& text, int max_com, bool groups_allowed);

// What an import did, for its closing messages.
struct ComImportResult {
    int added = 0;
    bool same_ip = false;       // a unit's address was mapped already (200)
    bool no_numbers = false;    // the import ended for lack of free COM numbers (205)
    bool bad_values = false;    // a unit with bad values was refused (202)
    // The first port refused because its COM number is in use elsewhere on the system (201):
    // its unit's address (network order) and its port number from 1; 0 when none.
    uint32_t conflict_ip = 0;
    int conflict_port = 0;
};

// Appends the file's units to the edited list. A unit whose address is mapped already is
// refused first; then one whose enabled port would take a number in use elsewhere on the
// system (foreign). Numbers shared with ports already listed are taken as they are: Apply's
// duplicate check stops them.
ComImportResult import_com_units(TDsList& list, ComSettingsFile& file);
