/*
 * Keeps the table of known models and maps an APID and HWID pair to a row, giving either its name
 * or one of its numbers. Every lookup goes through find_model, which scans whichever rows
 * set_model_rows last installed; the built-in table is used until then. Ids that match no row give
 * -1 from find_model, a hex name from format_model_name, and 0 from every number getter.
 */
#include "model_table.h"

#include <cstdio>

// Two rows describe models. The three all-zero rows can never match, because find_model skips any
// row whose apid is 0.
const ModelRow model_table[5] = {
    {0x80005201, 0x527A, 0x748, 1, "QL-SD-2E-1SER", 40000, 20000},
    {0x80005201, 0x529A, 0x748, 2, "QL-SD-2E-2SER", 40000, 20000},
    {0, 0, 0, 0, "", 0, 0},
    {0, 0, 0, 0, "", 0, 0},
    {0, 0, 0, 0, "", 0, 0},
};

namespace {
const ModelRow* rows_in_use = model_table;
int row_count = 5;
}  // namespace

void set_model_rows(const ModelRow* rows, int count)
{
    // Passing null restores the built-in table and its count of 5, and `count` is then ignored.
    rows_in_use = rows ? rows : model_table;
    row_count = rows ? count : 5;
}

int find_model(uint32_t apid, uint16_t hwid)
{
    // The empty rows are no model: a unit with zero ids is not one of them.
    for (int i = 0; i < row_count; ++i)
        if (rows_in_use[i].apid != 0 && rows_in_use[i].apid == apid && rows_in_use[i].hwid == hwid) return i;
    return -1;
}

std::string format_model_name(uint32_t apid, uint16_t hwid)
{
    const int row = find_model(apid, hwid);
    if (row >= 0) return rows_in_use[row].name;
    char text[32];
    // Example: apid 0x80005201 with hwid 0x1234 matches no row, so the name becomes
    // "80005201,1234".
    std::snprintf(text, sizeof text, "%x,%x", unsigned(apid), unsigned(hwid));
    return text;
}

namespace {
// `field` is a pointer to a ModelRow member, so all four getters share one lookup. When no row
// matches, the result is 0.
template <class Field>
uint32_t row_value(uint32_t apid, uint16_t hwid, Field field)
{
    const int row = find_model(apid, hwid);
    return row >= 0 ? rows_in_use[row].*field : 0;
}
}  // namespace

uint32_t get_model_port_count(uint32_t apid, uint16_t hwid) { return row_value(apid, hwid, &ModelRow::port_count); }
uint32_t get_model_features(uint32_t apid, uint16_t hwid) { return row_value(apid, hwid, &ModelRow::features); }
uint32_t get_model_upgrade_timeout(uint32_t apid, uint16_t hwid)
{
    return row_value(apid, hwid, &ModelRow::upgrade_timeout_ms);
}
uint32_t get_model_file_upgrade_timeout(uint32_t apid, uint16_t hwid)
{
    return row_value(apid, hwid, &ModelRow::file_upgrade_timeout_ms);
}
