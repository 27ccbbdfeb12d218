// First-generation connectionless commands on UDP 4800.
#pragma once

#include "slots.h"
#include "udp.h"

#include <quorlink.h>

#include <cstdint>
#include <vector>

namespace devconfig {

constexpr int kGen1HeaderSize = 20;

// Writes APID, HWID and MAC of the unit into bytes 8-19 of a request header.
void put_device_identity(uint8_t* header, const DSINFO& unit);

// Command 1 (identity): the 8-byte request, and the reply's effect on a record.
std::vector<uint8_t> build_identity_request();
constexpr int kIdentityReplySize = 24;
// Fills the zero APID, HWID, MAC and reported address of rec from the reply and
// checks the others against it. kOk, or kFail on a mismatch (rec unchanged).
int apply_identity_reply(const uint8_t* reply, int length, DSINFO& rec);

}  // namespace devconfig
