#pragma once
// The device configuration file ("Cfg File (*.txt)"): one unit's settings as INI text in
// fifteen sections, so that an operator can keep a unit's configuration and apply it later
// to the same unit or to another of the same model. The writer and the reader work on
// text; export_configuration and import_configuration put the file calls around them.
//
// Section and key names come from the built-in string table, never from the translated
// text store, so a translation never changes the file.

#include <ds_list.h>
#include <dsoneinfo.h>

#include <cstdint>
#include <string>
#include <vector>

enum {
    CFG_IMPORT_OK = 0,
    CFG_IMPORT_FORMAT = -1,    // not a configuration file, a bad value, or a read error
    CFG_IMPORT_MODEL = -2,     // check code or APID/HWID not of this model
    CFG_IMPORT_FIRMWARE = -3,  // a legacy unit given an extended file
};

// What a read learned beyond the values it stored.
struct DeviceFileFacts {
    std::string check_code;
    bool password = false;       // the file carries the unit's login password
    bool mail_password = false;  // the file carries the mail account's password
};

// "cfgIA" (capability 0x200), "cfg1" (no 0x100) or "cfg2".
std::string device_file_check_code(uint16_t capability);
// Whether a unit with this capability takes a file with this check code (compared
// exactly): CFG_IMPORT_OK, CFG_IMPORT_MODEL or CFG_IMPORT_FIRMWARE.
int check_device_file_code(const std::string& code, uint16_t capability);

// The file's text for a unit record; `features` are its model's feature bits. Texts that
// come from the unit lose their control characters, so no value can start a line.
std::string write_device_file(const _DSONEINFO& unit, uint32_t features);

// Reads the file's text into `copy` (a unit record of the same model) and appends to
// `tags` the ModifyGroup tag of every key found, in reading order. Every number is
// checked against its field before it is stored: one that the field cannot hold refuses
// the file with CFG_IMPORT_FORMAT, so any file written from a unit reads back. After any
// refusal the copy may hold some of the values; the caller discards it.
int read_device_file(const std::string& text, _DSONEINFO& copy, uint32_t features, std::vector<int32_t>& tags,
                     DeviceFileFacts* facts = nullptr);

// Writes the file of the unit at `position` of the Configuration list. The new text goes
// to a temporary file first that then replaces the old one, so a failed write keeps the
// old file. Throws Exception when the file cannot be written.
void export_configuration(TDsList& list, int position, const std::string& file_name);

// Reads the file into `copy` (see read_device_file); CFG_IMPORT_FORMAT also when the file
// cannot be read.
int import_configuration(TDsList& list, _DSONEINFO* copy, const std::string& file_name, std::vector<int32_t>& tags,
                         DeviceFileFacts* facts = nullptr);
