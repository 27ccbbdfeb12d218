/*
 * Holds the fixed tables behind the Configuration dialog's lists: the IP configuration choices,
 * the time zone names with their offsets, the interface text ids, the event rows and the serial
 * option lists. The zone names and offsets are parallel arrays, and time_zone_offset_of_index
 * reads them with a 1-based index. Most option tables pair the code stored in the record with the
 * text shown, so a stored value is looked up by code, not by list position.
 */
#include "cfg_tables.h"

// Here each code equals its row's position, 0 to 3.
const IpConfigRow ip_config_table[4] = {
    {0, "Static"},
    {1, "DHCP"},
    {2, "DHCP/BOOTP"},
    {3, "BOOTP"},
};

// Same order as time_zone_offsets below; entry i belongs to zone index i + 1.
const char* const time_zone_names[TIME_ZONE_COUNT] = {
    "(GMT-12:00) Eniwetok, Kwajalein",
    "(GMT-11:00) Midway Island, Samoa",
    "(GMT-10:00) Hawaii",
    "(GMT-09:00) Alaska",
    "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
    "(GMT-07:00) Arizona",
    "(GMT-07:00) Mountain Time (US & Canada)",
    "(GMT-06:00) Central Time (US & Canada)",
    "(GMT-06:00) Mexico City, Tegucigalpa",
    "(GMT-06:00) Saskatchewan",
    "(GMT-05:00) Bogota, Lima, Quito",
    "(GMT-05:00) Eastern Time (US & Canada)",
    "(GMT-05:00) Indiana (East)",
    "(GMT-04:00) Atlantic Time (Canada)",
    "(GMT-04:00) Caracas, La Paz",
    "(GMT-04:00) Santiago",
    "(GMT-03:30) Newfoundland",
    "(GMT-03:00) Brasilia",
    "(GMT-03:00) Buenos Aires, Georgetown",
    "(GMT-02:00) Mid-Atlantic",
    "(GMT-01:00) Azores, Cape Verde Is.",
    "(GMT) Casablanca, Monrovia",
    "(GMT) Greenwich Mean Time: Dublin, Edinburgh, Lisbon, London",
    "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
    "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague",
    "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris",
    "(GMT+01:00) Sarajevo, Skopje, Sofija, Warsaw, Zagreb",
    "(GMT+02:00) Athens, Istanbul, Minsk",
    "(GMT+02:00) Bucharest",
    "(GMT+02:00) Cairo",
    "(GMT+02:00) Harare, Pretoria",
    "(GMT+02:00) Helsinki, Riga, Tallinn",
    "(GMT+02:00) Jerusalem",
    "(GMT+03:00) Baghdad, Kuwait, Riyadh",
    "(GMT+03:00) Moscow, St. Petersburg, Volgograd",
    "(GMT+03:00) Nairobi",
    "(GMT+03:30) Tehran",
    "(GMT+04:00) Abu Dhabi, Muscat",
    "(GMT+04:00) Baku, Tbilisi",
    "(GMT+04:30) Kabul",
    "(GMT+05:00) Ekaterinburg",
    "(GMT+05:00) Islamabad, Karachi, Tashkent",
    "(GMT+05:30) Bombay, Calcutta, Madras, New Delhi",
    "(GMT+06:00) Astana, Almaty, Dhaka",
    "(GMT+06:00) Colombo",
    "(GMT+07:00) Bangkok, Hanoi, Jakarta",
    "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi",
    "(GMT+08:00) Perth",
    "(GMT+08:00) Singapore",
    "(GMT+08:00) Taipei",
    "(GMT+09:00) Osaka, Sapporo, Tokyo",
    "(GMT+09:00) Seoul",
    "(GMT+09:00) Yakutsk",
    "(GMT+09:30) Adelaide",
    "(GMT+09:30) Darwin",
    "(GMT+10:00) Brisbane",
    "(GMT+10:00) Canberra, Melbourne, Sydney",
    "(GMT+10:00) Guam, Port Moresby",
    "(GMT+10:00) Hobart",
    "(GMT+10:00) Vladivostok",
    "(GMT+11:00) Magadan, Solomon Is., New Caledonia",
    "(GMT+12:00) Auckland, Wellington",
    "(GMT+12:00) Fiji, Kamchatka, Marshall Is.",
};

namespace {
// Minutes take the sign of the hours, so h(-3, 30) is -10800 - 1800 = -12600 seconds and h(5, 30)
// is 18000 + 1800 = 19800.
constexpr int32_t h(int hours, int minutes = 0) { return hours * 3600 + (hours < 0 ? -minutes : minutes) * 60; }
}  // namespace

// Seconds east of GMT, one per name above in the same order; both GMT rows are 0.
const int32_t time_zone_offsets[TIME_ZONE_COUNT] = {
    h(-12), h(-11), h(-10), h(-9), h(-8), h(-7), h(-7), h(-6), h(-6), h(-6), h(-5), h(-5), h(-5),
    h(-4),  h(-4),  h(-4),  h(-3, 30), h(-3), h(-3), h(-2), h(-1), 0, 0,
    h(1), h(1), h(1), h(1), h(2), h(2), h(2), h(2), h(2), h(2), h(3), h(3), h(3), h(3, 30),
    h(4), h(4), h(4, 30), h(5), h(5), h(5, 30), h(6), h(6), h(7), h(8), h(8), h(8), h(8),
    h(9), h(9), h(9), h(9, 30), h(9, 30), h(10), h(10), h(10), h(10), h(10), h(11), h(12), h(12),
};

// Index 3 reads time_zone_offsets[2], h(-10) = -36000; index 0 or anything past the count gives 0,
// the same as GMT.
int32_t time_zone_offset_of_index(int32_t index)
{
    return index >= 1 && index <= TIME_ZONE_COUNT ? time_zone_offsets[index - 1] : 0;
}

// Read by position; positions 2 and 3 hold 67 and 66, so the list is not in id order.
const int interface_text_ids[4] = {64, 65, 67, 66};

// Each row's bit is 1 << (row - 1), 0x01 through 0x80, for the eight event rows; the first flag is
// set in all eight rows, the third only in the last three.
const EventRow event_rows[8] = {
    {0x01, "Cold Start", true, true, false},
    {0x02, "Warm Start", true, true, false},
    {0x04, "Authentication Failure", true, true, false},
    {0x08, "IP Address Changed", true, false, false},
    {0x10, "Password Changed", true, false, false},
    {0x20, "Power Failure", true, false, true},
    {0x40, "Ethernet 1 Link Down", true, true, true},
    {0x80, "Ethernet 2 Link Down", true, true, true},
};

// Each code is one bit from 0x10 to 0x80; the record keeps the code, not the position.
const CodeText delimiter_process_items[4] = {
    {0x10, "Do Nothing"},
    {0x20, "Delimiter + 1"},
    {0x40, "Delimiter + 2"},
    {0x80, "Strip Delimiter"},
};

// The low nibble picks the connect condition (1 Startup, 2 Any Character, 4 DSR ON, 8 DCD ON) and
// the high nibble the disconnect (1 None, 2 Inactivity Time, 4 DSR OFF, 8 DCD OFF): 0x22 is Any
// Character with Inactivity Time.
const CodeText connection_control_items[7] = {
    {0x11, "Startup/None"},
    {0x12, "Any Character/None"},
    {0x22, "Any Character/Inactivity Time"},
    {0x44, "DSR ON/DSR OFF"},
    {0x14, "DSR ON/None"},
    {0x88, "DCD ON/DCD OFF"},
    {0x18, "DCD ON/None"},
};

// Here the codes are 0 and 1, equal to their positions.
const CodeText legacy_connection_control_items[2] = {
    {0, "Startup"},
    {1, "Any Character"},
};

// Text by position: position 1 is "<CR>", position 2 "<LF>".
const char* const crlf_items[3] = {"<CR-LF>", "<CR>", "<LF>"};
// Position 0 is "No" and 1 is "Yes", so a 0/1 value indexes it directly.
const char* const no_yes_items[2] = {"No", "Yes"};
