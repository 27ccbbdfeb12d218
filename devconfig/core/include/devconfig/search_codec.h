// Search requests and replies on the wire (pure functions).
#pragma once

#include <quorlink.h>

#include <cstdint>
#include <vector>

namespace devconfig {

constexpr uint8_t kGen1SearchCode = 1;
constexpr uint8_t kGen2SearchCode49 = 0x49;
constexpr uint8_t kGen2SearchCode2 = 2;
constexpr int kMaxSearchReply = 40;   // bytes of a reply that the search keeps
constexpr int kGen1ListMax = 256;     // found units named in a first-generation request
constexpr int kGen2ListMax = 32;      // ... in a second-generation request

// First generation: code 1, length 8 + 12 n, sequence 0, then {APID, HWID, MAC}
// of the first n found units.
std::vector<uint8_t> build_gen1_search_request(const std::vector<DSINFO>& found);
// Second generation (code 0x49 or 2): length 6 + 4 n, sequence 0 (16 bits), then
// {HWID, second id} of the first n found units.
std::vector<uint8_t> build_gen2_search_request(uint8_t code, const std::vector<DSINFO>& found);

enum class ReplyForm { kNone, kGen1Short, kGen1Long, kGen2Code82, kGen2Other };

// The form of a reply that arrived on a socket of the given kind (udp.h), or kNone
// for a reply that is not a search reply or is too short for its form.
ReplyForm classify_search_reply(const uint8_t* reply, int length, int kind);

// The record a reply describes (addresses, ids and flags bit 4; the local address
// and bit 0 are the caller's). A contact address of 0 becomes the reported one.
DSINFO record_from_reply(ReplyForm form, const uint8_t* reply, uint32_t sender);

// The older search of the port manager library's build: it sends codes 1 and 0x49
// only, keeps at most 24 bytes of a reply, reads every first-generation reply in the
// short form and every second-generation one (but 0x81) in the form of the codes
// other than 0x82.
enum class SearchVariant { kStandard, kLegacy };
constexpr int kLegacySearchReply = 24;
ReplyForm classify_legacy_search_reply(const uint8_t* reply, int length, int kind);

// True when a new reply of this form names the unit of an existing record.
bool same_unit(ReplyForm form, const DSINFO& existing, const DSINFO& fresh);

}  // namespace devconfig
