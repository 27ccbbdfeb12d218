/*
 * Builds first-framing session requests from a table of 55 commands, each giving a code, its fixed
 * payload length, a second size, a builder and, for the reading commands, a decoder.
 * session_command_request zeroes header and payload, lets the builder fill the payload from
 * SessionArgs, and sends only when the builder returns exactly the table's length; builders signal
 * a missing argument with a length that cannot match. Passwords and mail or PPP secrets never
 * travel plain: they are XORed with MD5 masks made from the login password and a tick that travels
 * in the same message, so the decoders rebuild the mask from the reply's tick.
 */
#include "wire/session_commands.h"

#include <cstdint>
#include <cstring>

#include "wire/bytes.h"
#include "wire/md5.h"
#include "wire/results.h"
#include "wire/session.h"

namespace devconfig::wire {
namespace {

// SessionArgs words hold either numbers or addresses; these turn a word back into a pointer. The
// builders test the word for zero first.
template <typename T>
const T* ptr(uintptr_t word) {
  return reinterpret_cast<const T*>(word);
}
const uint8_t* bytes(uintptr_t word) { return reinterpret_cast<const uint8_t*>(word); }

// Copies at most max characters of a text (up to its NUL) into a zeroed field.
void put_text(uint8_t* field, const char* text, size_t max) {
  // Only the characters are copied; the rest of the field keeps the zeroes laid down by
  // session_command_request. With max equal to the field size (40 in build_name) a full-length
  // text leaves no terminator.
  std::memcpy(field, text, bounded_strlen(text, max));
}

// Payload offsets below count from the first payload byte (request byte 4).

// ---- one value ---------------------------------------------------------------

size_t build_byte(const SessionArgs& a, uint8_t* p) {  // 0x12, 0x13, 0x19, 0x09
  p[0] = uint8_t(a.first);
  return 1;
}
size_t build_byte_3zero(const SessionArgs& a, uint8_t* p) {  // 0x55, 0x56
  p[0] = uint8_t(a.first);
  // One value byte, then three bytes that stay zero.
  return 4;
}
size_t build_none(const SessionArgs&, uint8_t*) { return 0; }  // 0x54, 0x0e

size_t build_save_restart(const SessionArgs& a, uint8_t* p) {  // 2: action, parameter
  p[0] = uint8_t(a.first);
  p[1] = uint8_t(a.second);
  return 2;
}

size_t build_name(const SessionArgs& a, uint8_t* p) {  // 0x10: a 40-character name has no NUL
  // Returning 0 for a missing name differs from the table's 40, so session_command_request refuses
  // the request.
  if (!a.first) return 0;
  put_text(p, ptr<char>(a.first), 40);
  return 40;
}

size_t build_change(const SessionArgs& a, uint8_t* p) {  // 0x11, 0x0a
  const auto* c = ptr<ChangeArgs>(a.first);
  if (!c || !c->new_value || !c->login_password) return 0;
  change_block(c->new_value, c->login_password, a.tick, p);
  return 40;
}

size_t build_time(const SessionArgs& a, uint8_t* p) {  // 0x1a: the caller's TIMEINFO
  if (!a.first) return 0;
  std::memcpy(p, bytes(a.first), 16);
  return 16;
}

size_t build_time_server(const SessionArgs& a, uint8_t* p) {  // 0x1b
  if (!a.first) return 0;
  // 39 characters at most, so byte 39 of the 40-byte field stays a zero terminator.
  put_text(p, ptr<char>(a.first), 39);
  return 40;
}

size_t build_time_zone(const SessionArgs& a, uint8_t* p) {  // 0x1c
  put_le32(p, uint32_t(a.first));
  put_le32(p + 4, uint32_t(a.second));
  return 8;
}

size_t build_address(const SessionArgs& a, uint8_t* p) {  // 0x21, 0x22, 0x23: IPv4, interface
  const uint32_t address = uint32_t(a.second);
  std::memcpy(p, &address, 4);  // as handed over: network order in memory
  // The interface number from the first word follows the 4 address bytes, little-endian.
  put_le16(p + 4, uint16_t(a.first));
  return 6;
}

size_t build_ip_config(const SessionArgs& a, uint8_t* p) {  // 0x24
  put_le16(p, uint16_t(a.first));
  p[2] = uint8_t(a.second);
  return 3;
}

size_t build_ip_location(const SessionArgs& a, uint8_t* p) {  // 0x25: IPLOCATIONINFO
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  put_le16(p, uint16_t(a.first));
  // Payload: interface at 0-1, zero bytes 2-3, the record's name (record bytes 0-39, at most 39
  // characters) at 4-43, and record bytes 40-43 at 44-47.
  put_text(p + 4, reinterpret_cast<const char*>(r), 39);
  std::memcpy(p + 44, r + 40, 4);  // port, period
  return 48;
}

size_t build_dns(const SessionArgs& a, uint8_t* p) {  // 0x27
  if (!a.second) return 0;
  put_le16(p, uint16_t(a.first));
  std::memcpy(p + 4, bytes(a.second), 8);
  return 12;
}

size_t build_snmp(const SessionArgs& a, uint8_t* p) {  // 0x28: SNMPINFO
  if (!a.first) return 0;
  const uint8_t* r = bytes(a.first);
  // Only the record's first byte goes to payload 0; payload 1-3 stay zero.
  p[0] = r[0];
  const char* text = reinterpret_cast<const char*>(r);
  // The record holds the contact at 44 and the location at 84; the payload wants the location
  // first, so these two trade places.
  put_text(p + 4, text + 4, 40);     // community
  put_text(p + 44, text + 84, 40);   // location
  put_text(p + 84, text + 44, 40);   // contact
  put_text(p + 124, text + 124, 40); // trap server
  return 164;
}

size_t build_mail_alert(const SessionArgs& a, uint8_t* p) {  // 0x29: MAILALERTINFO
  if (!a.first) return 0;
  const uint8_t* r = bytes(a.first);
  put_text(p, reinterpret_cast<const char*>(r), 40);
  // The first 40 bytes go as text, the remaining 324 (364 - 40) as they stand.
  std::memcpy(p + 40, r + 40, 364 - 40);
  return 364;
}

// ---- port and value or record --------------------------------------------------

size_t build_serial(const SessionArgs& a, uint8_t* p) {  // 0x31: baud index, line, flow
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  // Port at payload 0, then record bytes 0-2 at 1-3.
  std::memcpy(p + 1, bytes(a.second), 3);
  return 4;
}

size_t build_port_byte(const SessionArgs& a, uint8_t* p) {  // 0x32, 0x34
  p[0] = uint8_t(a.first);
  p[1] = uint8_t(a.second);
  return 2;
}

size_t build_alias(const SessionArgs& a, uint8_t* p) {  // 0x37
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  // At most 15 characters in the 16-byte field at 4-19, so byte 19 stays zero.
  put_text(p + 4, ptr<char>(a.second), 15);
  return 20;
}

size_t build_op_mode(const SessionArgs& a, uint8_t* p) {  // 0x41
  p[0] = uint8_t(a.first);
  p[1] = uint8_t(a.second);
  // Two bytes written, four sent: bytes 2-3 stay zero.
  return 4;
}

size_t build_packing(const SessionArgs& a, uint8_t* p) {  // 0x42: DATAPACKING
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  std::memcpy(p + 1, r, 3);      // flags, delimiters
  // Record byte 3 is skipped; payload byte 4 starts the time.
  std::memcpy(p + 4, r + 4, 4);  // force-transmit time
  return 8;
}

size_t build_port_u32(const SessionArgs& a, uint8_t* p) {  // 0x44, 0x45
  p[0] = uint8_t(a.first);
  // Port at 0, zero bytes 1-3, value little-endian at 4-7.
  put_le32(p + 4, uint32_t(a.second));
  return 8;
}

size_t build_driver_mode(const SessionArgs& a, uint8_t* p) {  // 0x46
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  p[1] = *bytes(a.second);
  return 2;
}

size_t build_tcp_server(const SessionArgs& a, uint8_t* p) {  // 0x47: TCPSERVERMODE
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, r, 4);  // command port, data port
  p[8] = r[4];               // maximum connections, low byte
  return 9;
}

void put_hosts(uint8_t* p, const uint8_t* hosts) {
  // Four 40-byte host fields at 40-byte steps, each cut to 39 characters so each keeps a zero
  // terminator; together they fill 160 bytes.
  for (int i = 0; i < 4; ++i) put_text(p + 40 * i, reinterpret_cast<const char*>(hosts + 40 * i), 39);
}

size_t build_tcp_client(const SessionArgs& a, uint8_t* p) {  // 0x48: TCPCLIENTMODE
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  p[1] = r[168];  // connection control, low byte
  // Payload: port 0, control 1, zero 2-3, hosts 4-163, ports 164-171, 172 bytes in all.
  put_hosts(p + 4, r);
  std::memcpy(p + 164, r + 160, 8);  // destination ports
  return 172;
}

size_t build_udp_mode(const SessionArgs& a, uint8_t* p) {  // 0x49: UDPMODE
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, r, 48);
  // Record bytes 0-47 go to 4-51 and bytes 48-49 to 52-53, 54 bytes in all.
  std::memcpy(p + 52, r + 48, 2);  // local port, 16 bits
  return 54;
}

size_t build_filter_rule(const SessionArgs& a, uint8_t* p) {  // 0x51
  const auto* f = ptr<FilterRuleArgs>(a.first);
  if (!f || !a.second) return 0;
  // Both header bytes come from the FilterRuleArgs record in the first word, not from a port
  // number.
  p[0] = uint8_t(f->filter_on);
  p[1] = uint8_t(f->rule_index);
  std::memcpy(p + 4, bytes(a.second), 12);  // active, IPv4, netmask
  return 16;
}

size_t build_alert(const SessionArgs& a, uint8_t* p) {  // 0x52: ALERTINFO
  if (!a.second) return 0;
  // No port byte here: the 8 record bytes are the whole payload.
  std::memcpy(p, bytes(a.second), 8);
  return 8;
}

size_t build_port_alert(const SessionArgs& a, uint8_t* p) {  // 0x53: PORTALERT
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, bytes(a.second), 4);
  return 8;
}

// Port at 0, zero bytes 1-3, record at 4: 44 bytes give 48 for 0x4a and 40 give 44 for 0x4b, as
// the table says.
size_t build_port_record(const SessionArgs& a, uint8_t* p, size_t size) {
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, bytes(a.second), size);
  return 4 + size;
}
size_t build_connection(const SessionArgs& a, uint8_t* p) { return build_port_record(a, p, 44); }  // 0x4a
size_t build_emodem(const SessionArgs& a, uint8_t* p) { return build_port_record(a, p, 40); }      // 0x4b

size_t build_rtelnet(const SessionArgs& a, uint8_t* p) {  // 0x4c: RTELNETMODE
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  // Three bytes at 4-6; the rest up to 12 stays zero.
  std::memcpy(p + 4, r, 3);  // local port, CR-LF mapping
  return 12;
}

size_t build_packing_ex(const SessionArgs& a, uint8_t* p) {  // 0x4d: DATAPACKING_EX
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, r, 7);  // flags, delimiters, force time, packing length
  return 16;
}

size_t build_driver_mode_ex(const SessionArgs& a, uint8_t* p) {  // 0x4e: DRIVERMODE_EX
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, bytes(a.second), 3);
  return 12;
}

size_t build_tcp_server_ex(const SessionArgs& a, uint8_t* p) {  // 0x4f: TCPSERVERMODE_EX
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, bytes(a.second), 7);
  return 16;
}

size_t build_tcp_client_ex(const SessionArgs& a, uint8_t* p) {  // 0x40: TCPCLIENTMODE_EX
  if (!a.second) return 0;
  const uint8_t* r = bytes(a.second);
  p[0] = uint8_t(a.first);
  put_hosts(p + 4, r);
  // Unlike 0x48, payload byte 1 stays zero: port 0, hosts 4-163, record bytes 160-178 at 164-182,
  // zeroes up to 188.
  std::memcpy(p + 164, r + 160, 19);  // ports, local ports, control, the further byte
  return 188;
}

// ---- mail account ------------------------------------------------------------------

void xor_into(uint8_t* field, const uint8_t* mask, size_t n) {
  for (size_t i = 0; i < n; ++i) field[i] ^= mask[i];
}

size_t build_mail_account(const SessionArgs& a, uint8_t* p) {  // 0x60
  const auto* m = ptr<MailArgs>(a.first);
  if (!m || !m->user || !m->mail_password || !m->login_password) return 0;
  // The tick must be in place before short_mask reads it from p[0..3]; the unit gets the same 4
  // bytes.
  put_le32(p, a.tick);
  put_text(p + 4, m->user, 15);
  put_text(p + 20, m->mail_password, 15);
  uint8_t mask[16];
  short_mask(m->login_password, p, mask);
  // The whole 16-byte field is masked, the zero padding behind the password included.
  xor_into(p + 20, mask, 16);
  return 36;
}

size_t build_mail_read(const SessionArgs& a, uint8_t*) {  // 0x61: the bare request
  const auto* m = ptr<MailArgs>(a.first);
  // The bare read has payload length 0: all three texts present give 0 and a match; otherwise
  // SIZE_MAX never matches. The user and password buffers are where decode_mail_account writes.
  return m && m->user && m->mail_password && m->login_password ? 0 : SIZE_MAX;
}

int decode_mail_account(const uint8_t* r, size_t n, const SessionArgs& a) {  // 0x61
  const auto* m = ptr<MailArgs>(a.first);
  // Reply bytes used: tick at 4, user at 8-23, masked password at 24-39, 40 in all.
  if (n < 40) return kBadReply;
  uint8_t mask[16];
  // The mask follows the same recipe as build_mail_account, with the tick the reply carries at
  // byte 4.
  short_mask(m->login_password, r + 4, mask);
  uint8_t password[16];
  std::memcpy(password, r + 24, 16);
  // Unmasking is done on a copy, so the reply buffer is left as received.
  xor_into(password, mask, 16);
  std::memset(m->user, 0, 16);
  // Each output is zeroed over 16 bytes and receives at most 15 characters, so it always ends with
  // a NUL.
  std::memcpy(m->user, r + 8, bounded_strlen(reinterpret_cast<const char*>(r + 8), 15));
  std::memset(m->mail_password, 0, 16);
  std::memcpy(m->mail_password, password, bounded_strlen(reinterpret_cast<const char*>(password), 15));
  return kOk;
}

// ---- PPP -------------------------------------------------------------------------------

// The older PPP block from byte 8 of the request or reply (tick at 8).
void ppp_record_to_block(const uint8_t* record, const uint8_t mask[20], uint8_t* block) {
  std::memcpy(block + 12, record, 4);
  // Block layout: record 0-3 at 12, 4-23 at 16, the password at 36-55, 44-59 at 56, 60-61 at 72,
  // 64-115 at 76-127. Block bytes 52-55 and 74-75 and record bytes 62-63 are not carried.
  std::memcpy(block + 16, record + 4, 20);
  put_text(block + 36, reinterpret_cast<const char*>(record + 24), 19);  // at most 19 characters
  // All 20 bytes are masked, the padding behind the at most 19 characters included.
  xor_into(block + 36, mask, 20);
  std::memcpy(block + 56, record + 44, 16);
  std::memcpy(block + 72, record + 60, 2);
  std::memcpy(block + 76, record + 64, 52);
}

void ppp_block_to_record(const uint8_t* block, const uint8_t mask[20], uint8_t* record) {
  // Record bytes the block does not carry (62-63, and any beyond 115) come out zero.
  std::memset(record, 0, kPppConfigSize);
  std::memcpy(record, block + 12, 4);
  std::memcpy(record + 4, block + 16, 20);
  std::memcpy(record + 24, block + 36, 20);
  // XOR with the same mask undoes 702-703; the 20 bytes are taken whole, so a 20-character result
  // has no NUL.
  xor_into(record + 24, mask, 20);
  std::memcpy(record + 44, block + 56, 16);
  std::memcpy(record + 60, block + 72, 2);
  std::memcpy(record + 64, block + 76, 52);
}

// Payloads start at request byte 4; the blocks' offsets count from byte 0.
size_t build_ppp_config(const SessionArgs& a, uint8_t* p) {  // 0x71
  const auto* c = ptr<PppArgs>(a.first);
  if (!c || !c->login_password || !a.second) return 0;
  // The block's offsets count from request byte 0, so block[4] is payload byte 0 (the port); bytes
  // 0-3 are the header, written later by session_command_request.
  uint8_t* block = p - 4;
  block[4] = uint8_t(c->port);
  put_le32(block + 8, a.tick);
  uint8_t mask[20];
  // The tick has to be at block 8 before the mask is made from it.
  ppp_old_mask(c->login_password, block + 8, mask);
  ppp_record_to_block(bytes(a.second), mask, block);
  // The 128-byte block minus the 4-byte header.
  return 124;
}

size_t build_ppp_port(const SessionArgs& a, uint8_t* p) {  // 0x72: port in the argument record
  const auto* c = ptr<PppArgs>(a.first);
  if (!c || !c->login_password || !a.second) return 0;
  // The port comes from the PppArgs record; the second word is required only as the target
  // decode_ppp_config writes into.
  p[0] = uint8_t(c->port);
  return 4;
}

size_t build_users_read(const SessionArgs& a, uint8_t*) {  // 0x74, 0x78: the bare request
  const auto* u = ptr<PppUsersArgs>(a.first);
  return u && u->login_password && a.second ? 0 : SIZE_MAX;
}

int decode_ppp_config(const uint8_t* r, size_t n, const SessionArgs& a) {  // 0x72
  const auto* c = ptr<PppArgs>(a.first);
  // 128 bytes: the block that ppp_block_to_record reads up to byte 127.
  if (n < 128) return kBadReply;
  uint8_t mask[20];
  // The mask is rebuilt from the reply's tick at byte 8.
  ppp_old_mask(c->login_password, r + 8, mask);
  ppp_block_to_record(r, mask, reinterpret_cast<uint8_t*>(a.second));
  return kOk;
}

// The two user table forms: where a name and a password stand in the caller's
// table and in the block, and which mask covers the passwords.
struct UserLayout {
  size_t name_size, password_size;              // bytes of the fields
  size_t table_name, table_password, table_stride;
  size_t block_name, block_password, block_stride;
  size_t block_size;                            // the whole request or reply
  bool older;                                   // 20-byte mask, else 16-byte
};
// Older: 20-byte fields, names at table 0 and passwords at table 320 (16 x 20), each in steps of
// 20; block names at 12, passwords at 332 (12 + 320), block 652 (332 + 320).
constexpr UserLayout kOlderUsers{20, 20, 0, 320, 20, 12, 332, 20, 652, true};
// Extended: 16-byte fields interleaved at 32-byte steps, table name 0 and password 16, block name
// 12 and password 28; 12 + 16 x 32 = 524.
constexpr UserLayout kExtendedUsers{16, 16, 0, 16, 32, 12, 28, 32, 524, false};

void user_mask(const UserLayout& l, const char* login_password, const uint8_t* tick, uint8_t mask[20]) {
  // Older tables use the 20-byte mask, extended ones short_mask, which fills only the first 16
  // bytes.
  if (l.older) ppp_old_mask(login_password, tick, mask);
  else short_mask(login_password, tick, mask);
}

// Sending copies the names as they stand and masks the passwords (cut to one
// character less than their field); only the first entries, as many as the
// number of users, are filled.
size_t build_users(const UserLayout& l, const SessionArgs& a, uint8_t* p) {
  const auto* u = ptr<PppUsersArgs>(a.first);
  // More users than kPppMaxUsers would write past the block, so the request is refused.
  if (!u || !u->login_password || !a.second || u->users > kPppMaxUsers) return 0;
  uint8_t* block = p - 4;
  const uint8_t* table = bytes(a.second);
  // User count at block 4 (payload 0), tick at 8, before the mask is made from it.
  block[4] = uint8_t(u->users);
  put_le32(block + 8, a.tick);
  uint8_t mask[20];
  user_mask(l, u->login_password, block + 8, mask);
  for (size_t i = 0; i < u->users; ++i) {
    std::memcpy(block + l.block_name + l.block_stride * i, table + l.table_name + l.table_stride * i, l.name_size);
    uint8_t* password = block + l.block_password + l.block_stride * i;
    put_text(password, reinterpret_cast<const char*>(table + l.table_password + l.table_stride * i),
             l.password_size - 1);
    // Passwords are cut to 19 or 15 characters, then the whole field is masked; entries past the
    // user count stay zero and unmasked.
    xor_into(password, mask, l.password_size);
  }
  // 652 - 4 = 648 for 0x73 and 524 - 4 = 520 for 0x77, the table's payload lengths.
  return l.block_size - 4;
}

// Reading takes at most 16 entries, whatever the unit's count says, and writes
// that number back.
int decode_users(const UserLayout& l, const uint8_t* r, size_t n, const SessionArgs& a) {
  auto* u = reinterpret_cast<PppUsersArgs*>(a.first);
  if (n < l.block_size) return kBadReply;
  uint8_t* table = reinterpret_cast<uint8_t*>(a.second);
  uint8_t mask[20];
  user_mask(l, u->login_password, r + 8, mask);
  const size_t users = r[4] > kPppMaxUsers ? kPppMaxUsers : r[4];
  for (size_t i = 0; i < users; ++i) {
    std::memcpy(table + l.table_name + l.table_stride * i, r + l.block_name + l.block_stride * i, l.name_size);
    uint8_t* password = table + l.table_password + l.table_stride * i;
    // The whole masked field is copied and unmasked, so a password that fills its field has no
    // NUL.
    std::memcpy(password, r + l.block_password + l.block_stride * i, l.password_size);
    xor_into(password, mask, l.password_size);
  }
  u->users = uint32_t(users);
  return kOk;
}

size_t build_ppp_users(const SessionArgs& a, uint8_t* p) { return build_users(kOlderUsers, a, p); }  // 0x73
size_t build_ppp_users_ex(const SessionArgs& a, uint8_t* p) { return build_users(kExtendedUsers, a, p); }  // 0x77
int decode_ppp_users(const uint8_t* r, size_t n, const SessionArgs& a) {  // 0x74
  return decode_users(kOlderUsers, r, n, a);
}
int decode_ppp_users_ex(const uint8_t* r, size_t n, const SessionArgs& a) {  // 0x78
  return decode_users(kExtendedUsers, r, n, a);
}

size_t build_port_only(const SessionArgs& a, uint8_t* p) {  // 0x76
  // Only the port is sent; the second word must still be present, as it is the record
  // decode_ppp_config_ex fills.
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  return 4;
}

size_t build_ppp_config_ex(const SessionArgs& a, uint8_t* p) {  // 0x75: PPPCONFIG_EX
  if (!a.second) return 0;
  p[0] = uint8_t(a.first);
  std::memcpy(p + 4, bytes(a.second), kPppConfigExSize);
  // Payload bytes 6-7 are record bytes 2-3.
  p[4 + 2] = p[4 + 3] = 0;  // spare bytes go as zero
  return 44;
}

int decode_ppp_config_ex(const uint8_t* r, size_t n, const SessionArgs& a) {  // 0x76
  if (n < 48) return kBadReply;
  uint8_t* record = reinterpret_cast<uint8_t*>(a.second);
  std::memcpy(record, r + 8, kPppConfigExSize);
  // The record's bytes 2-3 are cleared whatever the unit sent.
  record[2] = record[3] = 0;
  return kOk;
}

// The first-framing commands, in the order of the session command table.
const SessionCommand kCommands[] = {
    {2, 2, 4, build_save_restart, nullptr},
    {0x10, 40, 4, build_name, nullptr},
    {0x11, 40, 4, build_change, nullptr},
    {0x12, 1, 4, build_byte, nullptr},
    {0x13, 1, 4, build_byte, nullptr},
    {0x19, 1, 4, build_byte, nullptr},
    {0x1a, 16, 4, build_time, nullptr},
    {0x1b, 40, 4, build_time_server, nullptr},
    {0x1c, 8, 4, build_time_zone, nullptr},
    {0x0a, 40, 4, build_change, nullptr},
    {0x21, 6, 4, build_address, nullptr},
    {0x22, 6, 4, build_address, nullptr},
    {0x23, 6, 4, build_address, nullptr},
    {0x24, 3, 4, build_ip_config, nullptr},
    {0x25, 48, 4, build_ip_location, nullptr},
    {0x27, 12, 4, build_dns, nullptr},
    {0x28, 164, 4, build_snmp, nullptr},
    {0x29, 364, 4, build_mail_alert, nullptr},
    {0x31, 4, 4, build_serial, nullptr},
    {0x32, 2, 4, build_port_byte, nullptr},
    {0x34, 2, 4, build_port_byte, nullptr},
    {0x37, 20, 4, build_alias, nullptr},
    {0x41, 4, 4, build_op_mode, nullptr},
    {0x42, 8, 4, build_packing, nullptr},
    {0x44, 8, 4, build_port_u32, nullptr},
    {0x45, 8, 4, build_port_u32, nullptr},
    {0x46, 2, 4, build_driver_mode, nullptr},
    {0x47, 9, 4, build_tcp_server, nullptr},
    {0x48, 172, 4, build_tcp_client, nullptr},
    {0x49, 54, 4, build_udp_mode, nullptr},
    {0x51, 16, 4, build_filter_rule, nullptr},
    {0x52, 8, 4, build_alert, nullptr},
    {0x53, 8, 4, build_port_alert, nullptr},
    {0x60, 36, 4, build_mail_account, nullptr},
    {0x61, 0, 40, build_mail_read, decode_mail_account},
    {0x54, 0, 4, build_none, nullptr},
    {0x09, 1, 4, build_byte, nullptr},
    {0x0e, 0, 4, build_none, nullptr},
    {0x71, 124, 4, build_ppp_config, nullptr},
    {0x72, 4, 1868, build_ppp_port, decode_ppp_config},
    {0x73, 648, 4, build_ppp_users, nullptr},
    {0x74, 0, 652, build_users_read, decode_ppp_users},
    {0x75, 44, 4, build_ppp_config_ex, nullptr},
    {0x76, 4, 48, build_port_only, decode_ppp_config_ex},
    {0x77, 520, 4, build_ppp_users_ex, nullptr},
    {0x78, 0, 524, build_users_read, decode_ppp_users_ex},
    {0x4a, 48, 4, build_connection, nullptr},
    {0x4b, 44, 4, build_emodem, nullptr},
    {0x4c, 12, 4, build_rtelnet, nullptr},
    {0x4d, 16, 4, build_packing_ex, nullptr},
    {0x4e, 12, 4, build_driver_mode_ex, nullptr},
    {0x4f, 16, 4, build_tcp_server_ex, nullptr},
    {0x40, 188, 4, build_tcp_client_ex, nullptr},
    {0x55, 4, 4, build_byte_3zero, nullptr},
    {0x56, 4, 4, build_byte_3zero, nullptr},
};

// Adding or removing a row changes the count and stops the build until this number follows.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 55, "first-framing session commands");

}  // namespace

const SessionCommand* session_commands(size_t* count) {
  *count = sizeof(kCommands) / sizeof(kCommands[0]);
  return kCommands;
}

const SessionCommand* session_command_find(uint16_t code) {
  // Linear search over the 55 rows; the codes are distinct, and an unknown code gives null.
  for (const SessionCommand& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

size_t session_command_request(const SessionCommand& c, const SessionArgs& a, uint8_t* out, size_t cap) {
  if (cap < kSessionHeader + c.payload_length) return 0;
  // Zeroing first is what gives every builder its zero padding and text terminators.
  std::memset(out, 0, kSessionHeader + c.payload_length);
  const size_t length = c.build(a, out + kSessionHeader);
  // Builders return 0 or SIZE_MAX on missing arguments, which differs from any nonzero length and
  // from 0 respectively.
  if (length != c.payload_length) return 0;
  out[0] = uint8_t(c.code);
  out[1] = 1;
  // E.g. 0x28: 164 payload bytes give length bytes 00 A4 and a 168-byte request.
  put_be16(out + 2, uint16_t(length));
  return kSessionHeader + length;
}

void change_block(const char* new_value, const char* login_password, uint32_t tick, uint8_t out[40]) {
  std::memset(out, 0, 40);
  uint8_t le[4], be[4];
  put_le32(le, tick);
  put_be32(be, tick);
  std::memcpy(out, le, 4);
  // Layout: tick little-endian at 0-3, masked new value at 4-19, tick big-endian at 20-23, check
  // digest at 24-39. Tick 1 gives 01 00 00 00 and 00 00 00 01.
  std::memcpy(out + 20, be, 4);
  Md5 m1;
  m1.update(login_password, bounded_strlen(login_password, kPasswordMax));
  m1.update(le, 4);
  uint8_t mask[16];
  // Mask is MD5 over at most 16 login-password characters and the little-endian tick.
  m1.final(mask);
  const size_t n = bounded_strlen(new_value, kPasswordMax);
  std::memcpy(out + 4, new_value, n);
  // The new value (at most 16 characters) is masked over all 16 bytes, the zero padding included.
  xor_into(out + 4, mask, 16);
  Md5 m2;
  m2.update(new_value, n);
  m2.update(be, 4);
  // The check digest covers the unmasked new value and the big-endian tick.
  m2.final(out + 24);
}

void short_mask(const char* login_password, const uint8_t tick[4], uint8_t out[16]) {
  Md5 m;
  // Here the password is cut to 15 characters, one fewer than login_digest and change_block use.
  m.update(login_password, bounded_strlen(login_password, 15));
  m.update(tick, 4);
  m.final(out);
}

void ppp_old_mask(const char* login_password, const uint8_t tick[4], uint8_t out[20]) {
  uint8_t input[19 + 4];
  const size_t k = bounded_strlen(login_password, 19);
  std::memcpy(input, login_password, k);
  std::memcpy(input + k, tick, 4);
  // MD5 over at most 19 password characters and the 4 tick bytes gives mask bytes 0-15.
  md5_digest(out, input, k + 4);
  // Mask bytes 16-19 are the first 4 input bytes: for the password "ab" they are 'a', 'b' and tick
  // bytes 0 and 1.
  std::memcpy(out + 16, input, 4);
}

// The port count is reply byte 6; a reply of 6 bytes or fewer gives -1.
int ppp_reply_port_count(const uint8_t* reply, size_t length) { return length > 6 ? reply[6] : -1; }

}  // namespace devconfig::wire
