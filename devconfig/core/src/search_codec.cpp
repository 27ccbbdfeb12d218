/*
 * Builds the UDP search requests for both generations, sorts a search reply into one of its known
 * forms, decodes that reply into a DSINFO record, and decides whether two records name the same
 * unit. A request lists the units already found so they can be told apart. Only the length field
 * is written and read big-endian; the ids, addresses and MACs are copied byte for byte in host
 * order. A caller classifies a reply first, then passes the same form to record_from_reply and
 * same_unit, so the offsets and identity fields always match the form.
 */
#include <devconfig/search_codec.h>

#include <devconfig/udp.h>

#include <algorithm>
#include <cstring>

namespace devconfig {
namespace {

// Writes the low 16 bits of v most significant byte first, e.g. 0x012C becomes 01 2C.
void put_be16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Inverse of put_be16: bytes 01 2C read back as 0x012C.
unsigned be16(const uint8_t* p) { return (unsigned(p[0]) << 8) | p[1]; }

// Copies the four bytes as they stand, with no byte swap; memcpy lets p be unaligned.
uint32_t raw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t raw16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// The request is an 8-byte head and then one 12-byte entry per known unit (APID 4, HWID 2, MAC 6),
// capped at kGen1ListMax. For example, three found units give 8 + 36 = 44 bytes, so bytes 2-3 read
// 00 2C; byte 1 and bytes 4-7 stay zero.
std::vector<uint8_t> build_gen1_search_request(const std::vector<DSINFO>& found) {
  const size_t n = std::min<size_t>(found.size(), kGen1ListMax);
  std::vector<uint8_t> out(8 + 12 * n, 0);
  out[0] = kGen1SearchCode;
  // The length counts the whole datagram, head included.
  put_be16(&out[2], static_cast<unsigned>(out.size()));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = &out[8 + 12 * i];
    std::memcpy(e, &found[i].APID, 4);
    std::memcpy(e + 4, &found[i].HWID, 2);
    std::memcpy(e + 6, found[i].mac, 6);
  }
  return out;
}

// The request is a 6-byte head and then 4 bytes per unit (HWID, second_id), capped at
// kGen2ListMax; the caller picks the code byte. Two found units give 14 bytes.
std::vector<uint8_t> build_gen2_search_request(uint8_t code, const std::vector<DSINFO>& found) {
  const size_t n = std::min<size_t>(found.size(), kGen2ListMax);
  std::vector<uint8_t> out(6 + 4 * n, 0);
  out[0] = code;
  put_be16(&out[2], static_cast<unsigned>(out.size()));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = &out[6 + 4 * i];
    std::memcpy(e, &found[i].HWID, 2);
    std::memcpy(e + 2, &found[i].second_id, 2);
  }
  return out;
}

// First-generation replies are told apart by the big-endian length in bytes 2-3, which must be
// exactly 24 or 40, and the buffer must really hold that many bytes. Second-generation replies are
// told apart by their first byte. Anything shorter than 4 bytes is kNone.
ReplyForm classify_search_reply(const uint8_t* r, int length, int kind) {
  if (length < 4) return ReplyForm::kNone;
  if (kind == kGen1) {
    const unsigned declared = be16(r + 2);
    if (declared == 24 && length >= 24) return ReplyForm::kGen1Short;
    if (declared == 40 && length >= 40) return ReplyForm::kGen1Long;
    return ReplyForm::kNone;
  }
  // A 0x82 reply needs 38 bytes and a 0x81 reply is always rejected; any other first byte with at
  // least 24 bytes counts as kGen2Other.
  if (r[0] == 0x82) return length >= 38 ? ReplyForm::kGen2Code82 : ReplyForm::kNone;
  if (r[0] == 0x81) return ReplyForm::kNone;
  return length >= 24 ? ReplyForm::kGen2Other : ReplyForm::kNone;
}

// Only the total length is checked here; a first-generation reply is always taken as the short
// form.
ReplyForm classify_legacy_search_reply(const uint8_t* r, int length, int kind) {
  if (length < kLegacySearchReply) return ReplyForm::kNone;
  if (kind == kGen1) return ReplyForm::kGen1Short;
  return r[0] == 0x81 ? ReplyForm::kNone : ReplyForm::kGen2Other;
}

// Starts from an all-zero record, so kNone and any field a form lacks stay zero. The short first
// form takes its contact address from the sender, and kGen2Other takes both addresses from the
// sender.
DSINFO record_from_reply(ReplyForm form, const uint8_t* r, uint32_t sender) {
  DSINFO d;
  std::memset(&d, 0, sizeof d);
  switch (form) {
    case ReplyForm::kGen1Short:
      d.APID = raw32(r + 8);
      d.HWID = raw16(r + 12);
      std::memcpy(d.mac, r + 14, 6);
      d.reported_ip = raw32(r + 20);
      d.contact_ip = sender;
      break;
    case ReplyForm::kGen1Long:
      d.APID = raw32(r + 8);
      d.HWID = raw16(r + 12);
      d.reported_ip = raw32(r + 20);
      std::memcpy(d.mac, r + 24, 6);
      d.contact_ip = raw32(r + 30);
      std::memcpy(d.mac2, r + 34, 6);
      break;
    case ReplyForm::kGen2Code82:
      d.APID = raw32(r + 6);
      d.HWID = raw16(r + 10);
      d.second_id = raw16(r + 12);
      d.reported_ip = raw32(r + 18);
      d.contact_ip = raw32(r + 22);
      std::memcpy(d.mac, r + 26, 6);
      std::memcpy(d.mac2, r + 32, 6);
      d.flags = DSINFO_GEN2;
      break;
    case ReplyForm::kGen2Other:
      d.APID = raw32(r + 6);
      d.HWID = raw16(r + 10);
      d.second_id = raw16(r + 12);
      std::memcpy(d.mac, r + 18, 6);
      d.reported_ip = sender;
      d.contact_ip = sender;
      d.flags = DSINFO_GEN2;
      break;
    case ReplyForm::kNone:
      break;
  }
  // For example, a long reply whose bytes 30-33 are zero gets contact_ip equal to reported_ip.
  if (d.contact_ip == 0) d.contact_ip = d.reported_ip;
  return d;
}

// Each form compares only the fields its replies carry: kGen2Other compares just HWID and MAC, and
// kNone never matches.
bool same_unit(ReplyForm form, const DSINFO& a, const DSINFO& b) {
  const bool mac = std::memcmp(a.mac, b.mac, 6) == 0;
  switch (form) {
    case ReplyForm::kGen1Short:
    case ReplyForm::kGen1Long:
      return a.HWID == b.HWID && a.APID == b.APID && mac;
    case ReplyForm::kGen2Code82:
      return a.HWID == b.HWID && a.second_id == b.second_id && mac && std::memcmp(a.mac2, b.mac2, 6) == 0;
    case ReplyForm::kGen2Other:
      return a.HWID == b.HWID && mac;
    case ReplyForm::kNone:
      break;
  }
  return false;
}

}  // namespace devconfig
