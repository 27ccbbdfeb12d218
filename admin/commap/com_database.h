#pragma once
// Where the system records COM numbers: the SERIALCOMM values of the device map and the COM
// Name Arbiter's bitmap "ComDB" (bit (n - 1) mod 8 of byte (n - 1) / 8 stands for COMn).

#include <cstdint>
#include <string>
#include <vector>

extern const char serialcomm_key[];  // HARDWARE\DEVICEMAP\SERIALCOMM
extern const char comdb_key[];       // SYSTEM\CurrentControlSet\Control\COM Name Arbiter
extern const char comdb_value[];     // ComDB

// The COM number a SERIALCOMM text names ("COM12" gives 12), or 0 when the text is not "COM"
// followed by decimal digits alone.
int serialcomm_com_number(const std::string& text);

// ---- the bitmap as bytes
bool comdb_bit(const std::vector<uint8_t>& bits, uint16_t com_index);
// Sets or clears the bit of a COM index, growing the bitmap to at least min_size bytes and to
// the byte the index needs.
void comdb_set(std::vector<uint8_t>& bits, uint16_t com_index, bool claimed, size_t min_size);

// ---- the registry
// Reads the whole bitmap, whatever its length; false when the key or value is missing.
bool read_comdb(std::vector<uint8_t>* bits);
// Set or clear one bit; the result is the registry status (nothing is written when the key
// or the value cannot be read). The bitmap keeps its length, raised to max_com_number() / 8.
long comdb_claim(uint16_t com_index);
long comdb_release(uint16_t com_index);
// The same for several numbers in one read and one write.
long comdb_update(const std::vector<uint16_t>& claim, const std::vector<uint16_t>& release);
