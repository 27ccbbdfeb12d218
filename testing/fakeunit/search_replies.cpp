// Search and identity requests: first-generation code 1 (which is also the
// identity command), second-generation codes 0x49 and 2. A unit that the request
// lists as already found stays silent.
#include "udp_commands.h"

#include <cstring>

namespace fakeunit {
namespace {

bool listed_gen1(const Unit& u, const Datagram& dg) {
  const size_t declared = get_be16(dg.data + 2);
  const size_t end = std::min(declared, dg.length);
  for (size_t at = 8; at + 12 <= end; at += 12) {
    const uint8_t* e = dg.data + at;
    if (get_be32(e) == u.apid && get_be16(e + 4) == u.hwid && std::memcmp(e + 6, u.mac, 6) == 0) return true;
  }
  return false;
}

bool listed_gen2(const Unit& u, const Datagram& dg) {
  const size_t declared = get_be16(dg.data + 2);
  const size_t end = std::min(declared, dg.length);
  for (size_t at = 6; at + 4 <= end; at += 4) {
    const uint8_t* e = dg.data + at;
    if (get_be16(e) == u.hwid && get_be16(e + 2) == u.second_id) return true;
  }
  return false;
}

// Short form: 24 bytes. Long form: the same 24 bytes, then MAC, contact address
// and second MAC (40 bytes).
bool gen1_search(Daemon&, Unit& u, const Datagram& dg, std::vector<uint8_t>& r) {
  if (dg.length < 8 || listed_gen1(u, dg)) return false;
  r = gen1_reply(u, dg, u.long_form ? 40 : 24);
  put_be32(&r[8], u.apid);
  put_be16(&r[12], u.hwid);
  std::memcpy(&r[14], u.mac, 6);
  const uint32_t reported = u.reported_ip();
  std::memcpy(&r[20], &reported, 4);
  if (u.long_form) {
    std::memcpy(&r[24], u.mac, 6);
    std::memcpy(&r[30], &u.contact, 4);
    std::memcpy(&r[34], u.mac2, 6);
  }
  return true;
}

// A short-form unit answers code 0x49 (24 bytes), a long-form one code 2 (0x82,
// 38 bytes with reported and contact address and second MAC).
bool gen2_search49(Daemon&, Unit& u, const Datagram& dg, std::vector<uint8_t>& r) {
  if (u.long_form || dg.length < 6 || listed_gen2(u, dg)) return false;
  r = gen2_reply(u, dg, 24);
  put_be32(&r[6], u.token);
  put_be16(&r[10], u.hwid);
  put_be16(&r[12], u.second_id);
  std::memcpy(&r[18], u.mac, 6);
  return true;
}

bool gen2_search2(Daemon&, Unit& u, const Datagram& dg, std::vector<uint8_t>& r) {
  if (!u.long_form || dg.length < 6 || listed_gen2(u, dg)) return false;
  r = gen2_reply(u, dg, 38);
  put_be32(&r[6], u.token);
  put_be16(&r[10], u.hwid);
  put_be16(&r[12], u.second_id);
  const uint32_t reported = u.reported_ip();
  std::memcpy(&r[18], &reported, 4);
  std::memcpy(&r[22], &u.contact, 4);
  std::memcpy(&r[26], u.mac, 6);
  std::memcpy(&r[32], u.mac2, 6);
  return true;
}

FAKEUNIT_GEN1_COMMAND(1, gen1_search);
FAKEUNIT_GEN2_COMMAND(0x49, gen2_search49);
FAKEUNIT_GEN2_COMMAND(2, gen2_search2);

}  // namespace
}  // namespace fakeunit
