#pragma once
// Fixed tables of the configuration dialogs: IP configuration kinds, time zones, serial
// interface texts, the Event page's rows, and the item lists of the Operating Mode dialog.

#include <cstdint>

// ---- Network page ----------------------------------------------------------------------

struct IpConfigRow {
    uint32_t code;
    const char* name;
};
// The list position equals the code.
extern const IpConfigRow ip_config_table[4];

// ---- time zones --------------------------------------------------------------------------

enum { TIME_ZONE_COUNT = 63 };
// The zone list in its standard order, from "(GMT-12:00) Eniwetok, Kwajalein" to
// "(GMT+12:00) Fiji, Kamchatka, Marshall Is.". A unit record keeps a zone as its 1-based
// position (0 = none) and its offset.
extern const char* const time_zone_names[TIME_ZONE_COUNT];
// UTC offset in seconds of each entry, exactly the offset its text names.
extern const int32_t time_zone_offsets[TIME_ZONE_COUNT];
// The offset of a stored 1-based zone index; 0 for none and for an index past the list.
int32_t time_zone_offset_of_index(int32_t index);

// ---- serial ports --------------------------------------------------------------------------

// Tag text ids of the interface codes 0..3: RS-232, RS-422, RS-485 2 wire, RS-485 4 wire.
extern const int interface_text_ids[4];

// ---- Event page ----------------------------------------------------------------------------

// One row of the Event page: its bit in the masks, its caption, and which of the mail,
// trap and relay boxes it has.
struct EventRow {
    uint16_t bit;
    const char* caption;
    bool mail, trap, relay;
};
extern const EventRow event_rows[8];

// ---- Operating Mode dialog -------------------------------------------------------------------

struct CodeText {
    uint16_t code;
    const char* text;
};
// Delimiter process items; their codes are the extended packing flag bits.
extern const CodeText delimiter_process_items[4];
// Connection control of the TCP client, extended (7 items) and legacy form (2 items).
extern const CodeText connection_control_items[7];
extern const CodeText legacy_connection_control_items[2];
// Map CR-LF of reverse telnet; the stored byte is the item index.
extern const char* const crlf_items[3];
// TCP/IP compression and PAP check.
extern const char* const no_yes_items[2];
