/*
 * Parses the COM names found in the device map's SERIALCOMM values and edits the COM Name
 * Arbiter's ComDB bitmap. comdb_bit and comdb_set read and change bits of a byte vector in memory.
 * comdb_update wraps them in one registry read and one write. It releases before it claims, so a
 * number named in both lists ends up claimed.
 */
#include "com_database.h"

#include "com_seams.h"

#include <shared_helpers.h>

const char serialcomm_key[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char comdb_key[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";
const char comdb_value[] = "ComDB";

int serialcomm_com_number(const std::string& text)
{
    // Four to eight characters means "COM" plus one to five digits, so the sum always fits an int.
    if (text.size() < 4 || text.size() > 8) return 0;
    // Clearing bit 0x20 folds lowercase letters to uppercase, so "com3" also gives 3.
    for (int i = 0; i < 3; ++i)
        if ((text[size_t(i)] & ~0x20) != "COM"[i]) return 0;
    int n = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

bool comdb_bit(const std::vector<uint8_t>& bits, uint16_t com_index)
{
    const size_t byte = com_index / 8u;
    return byte < bits.size() && (bits[byte] >> (com_index % 8u) & 1) != 0;
}

void comdb_set(std::vector<uint8_t>& bits, uint16_t com_index, bool claimed, size_t min_size)
{
    const size_t byte = com_index / 8u;
    if (bits.size() < min_size) bits.resize(min_size, 0);
    // An index past the end grows the vector: index 20 needs byte 2, so a 2-byte bitmap becomes 3
    // bytes.
    if (bits.size() <= byte) bits.resize(byte + 1, 0);
    const uint8_t mask = uint8_t(1u << (com_index % 8u));
    if (claimed)
        bits[byte] |= mask;
    else
        bits[byte] &= uint8_t(~mask);
}

bool read_comdb(std::vector<uint8_t>* bits)
{
    ComRegKey key;
    if (key.Open(comdb_key, KEY_READ) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    return key.Query(comdb_value, &type, bits) == ERROR_SUCCESS;
}

long comdb_update(const std::vector<uint16_t>& claim, const std::vector<uint16_t>& release)
{
    ComRegKey key;
    LONG r = key.Open(comdb_key, KEY_ALL_ACCESS);
    if (r != ERROR_SUCCESS) return r;
    std::vector<uint8_t> bits;
    DWORD type = 0;
    r = key.Query(comdb_value, &type, &bits);
    if (r != ERROR_SUCCESS) return r;
    const size_t min_size = max_com_number() / 8u;
    for (uint16_t i : release) comdb_set(bits, i, false, min_size);
    for (uint16_t i : claim) comdb_set(bits, i, true, min_size);
    return key.SetBinary(comdb_value, bits);
}

long comdb_claim(uint16_t com_index) { return comdb_update({com_index}, {}); }
long comdb_release(uint16_t com_index) { return comdb_update({}, {com_index}); }
