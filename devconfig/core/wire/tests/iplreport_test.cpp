/*
 * Tests decode_ip_report, which reads a four-byte magic followed by fields of tag byte, length
 * byte and value, and writes the values it knows into an IPLREPORT. Each test starts from a record
 * filled with 0x5A, so a byte-wise comparison with filled() shows exactly what the decoder wrote.
 * A bad magic gives -1 and leaves the record untouched; otherwise the result is 1, even when a
 * field is cut short or dropped.
 */
#include "wire/iplreport.h"

#include <gtest/gtest.h>
#include <test_bytes.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorlink_records.h"

namespace devconfig::wire {
namespace {

using Bytes = std::vector<uint8_t>;

using Datagram = testbytes::ReportDatagram;

IPLREPORT filled() {
  IPLREPORT r;
  std::memset(&r, 0x5A, sizeof r);
  return r;
}

int decode(const Bytes& d, IPLREPORT* r) {
  return decode_ip_report(d.data(), d.size(), reinterpret_cast<uint8_t*>(r));
}

bool same(const IPLREPORT& a, const IPLREPORT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(IpReport, MagicAndEmpty) {
  // Empty input, a three-byte prefix, a wrong fourth byte followed by a field, and a wrong first
  // byte all fail the magic check.
  const Bytes cases[] = {{}, {'I', 'V', 'R'}, {'I', 'V', 'R', 'B', 1, 1, 'x'}, {'X', 'V', 'R', 'A'}};
  for (const Bytes& d : cases) {
    IPLREPORT r = filled();
    EXPECT_EQ(decode(d, &r), -1) << d.size();
    EXPECT_TRUE(same(r, filled()));
  }
  IPLREPORT r = filled();
  EXPECT_EQ(decode(Datagram().b, &r), 1);  // magic only: nothing changes
  EXPECT_TRUE(same(r, filled()));
}

TEST(IpReport, FieldsAndUnknownTags) {
  Datagram d;
  // Fields come out of tag order, mixed with tags 7 and 8, which map to no checked member and one
  // of which has an empty value; the decoder must step over each by its length byte.
  d.field(7, Bytes(5, 0xCC))
      .field(1, {'u', 'n', 'i', 't'})
      .field(2, {0x12, 0x34})
      .field(3, {2, 0x77, 0, 0, 1, 5})
      .field(8, {})
      .field(5, {10, 77, 1, 5})
      .field(9, {0xA, 0xB, 0xC, 0xD})
      .field(4, {1, 2, 3, 4})
      .field(6, {9, 8});
  IPLREPORT r = filled();
  ASSERT_EQ(decode(d.b, &r), 1);
  EXPECT_STREQ(r.name, "unit");
  // name[39] held 0x5A before the call, so the decoder writes the last byte of the 40-byte name
  // even for a four-character value.
  EXPECT_EQ(r.name[39], 0);
  const uint8_t hwid[2] = {0x12, 0x34}, mac[6] = {2, 0x77, 0, 0, 1, 5}, ip[4] = {10, 77, 1, 5},
                apid[4] = {0xA, 0xB, 0xC, 0xD}, v32[4] = {1, 2, 3, 4}, v16[2] = {9, 8};
  EXPECT_EQ(0, std::memcmp(&r.hwid, hwid, 2));
  EXPECT_EQ(0, std::memcmp(r.mac, mac, 6));
  EXPECT_EQ(0, std::memcmp(&r.ip, ip, 4));
  EXPECT_EQ(0, std::memcmp(&r.apid, apid, 4));
  EXPECT_EQ(0, std::memcmp(&r.value32, v32, 4));
  EXPECT_EQ(0, std::memcmp(&r.value16, v16, 2));
  EXPECT_EQ(r.spare[0], 0x5A);
}

TEST(IpReport, LongNamesAreCutAndTerminated) {
  // A length of 39 fits with its zero, 40 exactly fills the field and 60 overflows it; all three
  // must end as 39 characters and a zero.
  for (size_t length : {39u, 40u, 60u}) {
    IPLREPORT r = filled();
    Datagram d;
    d.field(1, Bytes(length, 'n'));
    ASSERT_EQ(decode(d.b, &r), 1);
    EXPECT_EQ(std::string(r.name), std::string(39, 'n')) << length;
    const IPLREPORT f = filled();
    // apid starts right after the 40 name bytes, so this compares every later field against the
    // fill.
    EXPECT_EQ(0, std::memcmp(&r.apid, &f.apid, sizeof r - 40)) << "fields behind the name untouched";
  }
}

TEST(IpReport, NothingReadPastTheDatagram) {
  // Each case appends one tag-3 field, the six-byte MAC: a length of 6 with only 3 bytes present
  // stores nothing, a tag without its length byte ends the input, a 4-byte value is too short to
  // store, and an 8-byte value stores its first six.
  const struct {
    const char* what;
    Bytes tail;
    bool mac_stored;
  } cases[] = {
      {"value runs past the end", {3, 6, 1, 2, 3}, false},
      {"tag without length byte", {3}, false},
      {"short value is not stored", {3, 4, 1, 2, 3, 4}, false},
      {"longer value stores its first bytes", {3, 8, 1, 2, 3, 4, 5, 6, 7, 8}, true},
  };
  for (const auto& c : cases) {
    Bytes d = {'I', 'V', 'R', 'A'};
    d.insert(d.end(), c.tail.begin(), c.tail.end());
    // Hand over an exact copy so that the sanitizer sees any read past it.
    std::vector<uint8_t> exact(d);
    IPLREPORT r = filled();
    ASSERT_EQ(decode_ip_report(exact.data(), exact.size(), reinterpret_cast<uint8_t*>(&r)), 1) << c.what;
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(r.mac, mac, 6) == 0, c.mac_stored) << c.what;
  }
}

TEST(IpReport, OnlyTheFirst128BytesCount) {
  // 200 bytes: padding fields up to byte 120, a MAC field that straddles byte 128,
  // and an APID field wholly behind it.
  Datagram d;
  // Tag, length and 114 bytes take 116 bytes, so after the magic the next field starts at 120.
  d.field(7, Bytes(114, 0));            // bytes 4..119
  d.field(3, {1, 2, 3, 4, 5, 6});       // bytes 120..127: ends exactly at 128
  d.field(9, {0xA, 0xB, 0xC, 0xD});     // bytes 128..133: cut away
  d.b.resize(200, 0x11);
  IPLREPORT r = filled();
  ASSERT_EQ(decode(d.b, &r), 1);
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(r.mac, mac, 6));
  EXPECT_EQ(r.apid, filled().apid);
}

}  // namespace
}  // namespace devconfig::wire
