#include "wire/gen1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "quorlink_records.h"
#include "wire/bytes.h"
#include "wire/results.h"

namespace devconfig::wire {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUntouched = 0xEE;

Bytes unit_record() {
  Bytes ds(38, 0);
  const uint8_t apid[4] = {0x11, 0x22, 0x33, 0x44}, hwid[2] = {0x55, 0x66},
                mac[6] = {0x02, 0x77, 0, 0, 1, 9};
  std::memcpy(&ds[0], apid, 4);
  std::memcpy(&ds[4], hwid, 2);
  std::memcpy(&ds[20], mac, 6);
  return ds;
}

Bytes reply(uint8_t code, size_t size) {
  Bytes r(size);
  for (size_t i = 0; i < size; ++i) r[i] = uint8_t(i * 7 + 3);  // every byte tells where it came from
  r[0] = uint8_t(code | 0x80);
  r[1] = 0;
  put_be16(&r[2], uint16_t(size));
  std::memset(&r[4], 0, 4);
  return r;
}

int decode(uint8_t code, const Bytes& r, uint32_t value, Bytes* out, size_t out_size = 0) {
  const Gen1Command* c = gen1_find(code);
  EXPECT_NE(c, nullptr) << int(code);
  Gen1Args a;
  a.value = value;
  if (!out_size) out_size = c->out_size(a);
  out->assign(out_size + 32, kUntouched);  // room behind shows stray writes
  return c->decode(r.data(), r.size(), a, out->data());
}

TEST(Gen1Request, HeaderAndParameters) {
  const Bytes ds = unit_record();
  const Bytes identity = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02, 0x77, 0, 0, 1, 9};
  const struct {
    uint8_t code;
    uint32_t value, selector;
    Bytes tail;  // bytes 20 on
  } cases[] = {
      {2, 0x10001, 0, {0x01, 0x00}},    // locate: low 16 bits, raw
      {33, 255, 0, {0xff, 0x00}},       // interface, raw
      {38, 256, 0, {0x01, 0x00}},       // maximum, big-endian
      {49, 3, 1, {3, 1}},               // port, selector
      {53, 0, 0, {0}},                  // port
      {66, 4, 9, {4, 0}},               // port, 0
      {74, 16, 9, {16, 0, 0, 0}},       // port, 3 zero
      {29, 256, 2, {0x01, 0x00, 2, 0}}, // wanted (BE), page (raw)
      {22, 0, 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[kGen1RequestMax];
    Gen1Args a{c.value, c.selector};
    const size_t n = gen1_build_request(*gen1_find(c.code), ds.data(), a, out);
    ASSERT_EQ(n, 20 + c.tail.size()) << int(c.code);
    EXPECT_EQ(out[0], c.code);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(get_be16(out + 2), n);
    EXPECT_EQ(get_be32(out + 4), 0u);
    EXPECT_EQ(Bytes(out + 8, out + 20), identity) << int(c.code);
    EXPECT_EQ(Bytes(out + 20, out + n), c.tail) << int(c.code);
  }
  uint8_t out[kGen1RequestMax];
  ASSERT_EQ(gen1_build_request(*gen1_find(1), ds.data(), Gen1Args{}, out), 8u);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
}

// One case per reply layout: where each output byte comes from.
TEST(Gen1Decode, FixedLayouts) {
  const struct {
    uint8_t code;
    size_t reply_size;
    std::vector<std::pair<size_t, size_t>> copies;  // {reply offset, output offset} of each byte run
    size_t run;
  } copies[] = {
      {7, 64, {{20, 0}}, 44},   {17, 68, {{20, 0}}, 48},  {22, 36, {{20, 0}}, 16},
      {26, 36, {{20, 0}}, 16},  {41, 384, {{20, 0}}, 364}, {43, 28, {{20, 0}}, 6},
      {33, 24, {{20, 0}}, 4},   {39, 28, {{20, 0}}, 8},   {64, 208, {{24, 0}}, 184},
      {72, 196, {{24, 0}}, 172}, {84, 24, {{20, 0}}, 1},
      // SNMP: the unit sends community, location, contact, trap server.
      {40, 184, {{24, 4}, {104, 44}, {64, 84}, {144, 124}}, 40},
  };
  for (const auto& c : copies) {
    const Bytes r = reply(c.code, c.reply_size);
    Bytes out;
    ASSERT_EQ(decode(c.code, r, 0, &out), kOk) << int(c.code);
    for (const auto& [from, to] : c.copies)
      EXPECT_EQ(Bytes(out.begin() + to, out.begin() + to + c.run),
                Bytes(r.begin() + from, r.begin() + from + c.run))
          << "code " << int(c.code) << " reply " << from;
    // A reply one byte short gives a bad reply and writes nothing.
    size_t needed = 0;
    for (const auto& [from, to] : c.copies) needed = std::max(needed, from + c.run);
    const Bytes cut(r.begin(), r.begin() + needed - 1);
    ASSERT_EQ(decode(c.code, cut, 0, &out), kBadReply) << int(c.code);
    EXPECT_EQ(out, Bytes(out.size(), kUntouched)) << int(c.code);
  }
}

TEST(Gen1Decode, ValuesAndTexts) {
  Bytes out;
  Bytes r = reply(18, 22);
  put_be16(&r[20], 5);
  ASSERT_EQ(decode(18, r, 0, &out), kOk);  // watchdog: any non-zero value is 1
  EXPECT_EQ(get_le32(out.data()), 1u);
  put_be16(&r[20], 0);
  ASSERT_EQ(decode(18, r, 0, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 0u);

  for (uint8_t code : {19, 23, 24, 25}) {  // 16-bit values, big-endian
    put_be16(&r[20], 0x1234);
    ASSERT_EQ(decode(code, r, 0, &out), kOk);
    EXPECT_EQ(get_le32(out.data()), 0x1234u) << int(code);
  }

  r = reply(28, 28);
  put_be32(&r[20], uint32_t(-3600));
  put_be32(&r[24], 17);
  ASSERT_EQ(decode(28, r, 0, &out), kOk);
  EXPECT_EQ(int32_t(get_le32(out.data())), -3600);
  EXPECT_EQ(get_le32(out.data() + 4), 17u);

  r = reply(86, 28);
  put_be32(&r[20], 86400);
  ASSERT_EQ(decode(86, r, 0, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 86400u);

  r = reply(36, 21);
  r[20] = 0xC2;
  ASSERT_EQ(decode(36, r, 0, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 0xC2u);

  r = reply(82, 28);
  for (int i = 0; i < 4; ++i) put_be16(&r[20 + 2 * i], uint16_t(0x0101 * (i + 1)));
  ASSERT_EQ(decode(82, r, 0, &out), kOk);
  ALERTINFO alert;
  std::memcpy(&alert, out.data(), sizeof alert);
  EXPECT_EQ(alert.first, 0x0101);
  EXPECT_EQ(alert.relay, 0x0404);

  // Texts: at most 39 characters and a terminator, never past the reply.
  for (uint8_t code : {16, 27}) {
    r = reply(code, 60);
    std::memset(&r[20], 'n', 40);
    ASSERT_EQ(decode(code, r, 0, &out), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), std::string(39, 'n'));
    r = reply(code, 25);  // "abcde" without a NUL, then the reply ends
    std::memcpy(&r[20], "abcde", 5);
    ASSERT_EQ(decode(code, r, 0, &out), kOk);
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "abcde");
  }
}

TEST(Gen1Decode, ApInfoAndIpLocation) {
  Bytes r = reply(21, 76);
  std::memset(&r[20], 'a', 40);  // a name without terminator is kept terminated
  Bytes out;
  ASSERT_EQ(decode(21, r, 0, &out), kOk);
  APINFO ap;
  std::memcpy(&ap, out.data(), sizeof ap);
  EXPECT_EQ(std::string(ap.name), std::string(39, 'a'));
  EXPECT_EQ(ap.word1, get_le32(&r[60]));
  EXPECT_EQ(ap.word2, get_le16(&r[64]));
  EXPECT_EQ(0, std::memcmp(ap.bytes, &r[66], 4));
  EXPECT_EQ(ap.zero[0] | ap.zero[1], 0);
  EXPECT_EQ(ap.word3, get_le32(&r[72]));

  r = reply(37, 64);
  std::memcpy(&r[20], "reports.example\0zzz", 19);
  ASSERT_EQ(decode(37, r, 0, &out), kOk);
  IPLOCATIONINFO loc;
  std::memcpy(&loc, out.data(), sizeof loc);
  EXPECT_STREQ(loc.server, "reports.example");
  EXPECT_EQ(loc.server[16], 0);  // zero behind the text, not the unit's stale bytes
  EXPECT_EQ(loc.udp_port, get_le16(&r[60]));
  EXPECT_EQ(loc.period, get_le16(&r[62]));
}

struct PerPortRow {
  uint8_t code;
  size_t in, out;
};
const PerPortRow kPerPortRows[] = {
    {49, 8, 8},   {50, 1, 1},   {52, 1, 1},   {53, 1, 1},   {54, 16, 16}, {55, 16, 16},
    {58, 80, 80}, {65, 1, 4},   {66, 8, 8},   {68, 4, 2},   {69, 4, 2},   {70, 1, 1},
    {71, 8, 8},   {73, 52, 52}, {74, 44, 44}, {75, 40, 40}, {76, 8, 8},   {77, 12, 12},
    {78, 8, 8},   {79, 12, 12}, {83, 4, 4},   {113, 12, 12}, {114, 16, 16},
};

bool written(const Bytes& out, size_t at, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (out[at + i] != kUntouched) return true;
  return false;
}

// Port 0 takes byte 21 entries, at most 16 and at most what the reply holds;
// port N takes one entry to the start of the output.
TEST(Gen1Decode, PerPortCounts) {
  for (const PerPortRow& row : kPerPortRows) {
    const size_t reply_max = gen1_find(row.code)->reply_max;
    const size_t full = std::min<size_t>(16, (reply_max - 24) / row.in);
    const struct {
      uint32_t port;
      uint8_t count;
      size_t bytes;
      size_t expect;
    } cases[] = {
        {0, 20, reply_max, full},                    // count above 16
        {0, 3, reply_max, std::min<size_t>(3, full)},
        {0, 16, std::min<size_t>(24 + 2 * row.in, reply_max), std::min<size_t>(2, full)},  // fewer bytes than the count says
        {0, 0, reply_max, 0},
        {3, 9, 24 + row.in, 1},
    };
    for (const auto& c : cases) {
      Bytes r = reply(row.code, c.bytes);
      for (size_t i = 24; i < r.size(); ++i) r[i] |= 1;  // no zero bytes: every entry shows
      r[21] = c.count;
      Bytes out;
      ASSERT_EQ(decode(row.code, r, c.port, &out), kOk) << int(row.code);
      for (size_t e = 0; e < c.expect; ++e)
        EXPECT_TRUE(written(out, e * row.out, row.out)) << int(row.code) << " entry " << e;
      EXPECT_FALSE(written(out, c.expect * row.out, out.size() - c.expect * row.out))
          << "code " << int(row.code) << " port " << c.port << " count " << int(c.count);
    }
    // A port read whose reply holds no entry is not acceptable.
    Bytes out;
    EXPECT_EQ(decode(row.code, reply(row.code, 24 + row.in - 1), 2, &out), kBadReply) << int(row.code);
    EXPECT_EQ(decode(row.code, reply(row.code, 21), 0, &out), kBadReply) << int(row.code);
  }
}

TEST(Gen1Decode, PerPortEntryForms) {
  Bytes out;
  Bytes r = reply(65, 40);  // operating modes: bytes widened with their sign
  r[21] = 3;
  r[24] = 0xFF;
  r[25] = 0x0A;
  r[26] = 0x80;
  ASSERT_EQ(decode(65, r, 0, &out), kOk);
  EXPECT_EQ(int32_t(get_le32(&out[0])), -1);
  EXPECT_EQ(int32_t(get_le32(&out[4])), 10);
  EXPECT_EQ(int32_t(get_le32(&out[8])), -128);

  r = reply(68, 88);  // the first 2 bytes of each 4-byte entry
  r[21] = 2;
  ASSERT_EQ(decode(68, r, 0, &out), kOk);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{r[24], r[25], r[28], r[29]}));

  r = reply(49, 152);  // serial line: 32-bit rate, two bytes, 2 zero bytes
  r[21] = 1;
  ASSERT_EQ(decode(49, r, 0, &out), kOk);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{r[24], r[25], r[26], r[27], r[28], r[29], 0, 0}));

  r = reply(55, 280);  // aliases: 16-byte fields, kept terminated
  r[21] = 2;
  std::memset(&r[24], 'x', 16);
  std::memcpy(&r[40], "com2\0junk", 9);
  ASSERT_EQ(decode(55, r, 0, &out), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[0])), std::string(15, 'x'));
  EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 32), (Bytes{'c', 'o', 'm', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  r = reply(73, 858);  // UDP mode: the four port words keep their low 16 bits
  r[21] = 1;
  for (size_t at : {8u, 20u, 32u, 44u}) put_le32(&r[24 + at], 0xABCD1234);
  ASSERT_EQ(decode(73, r, 3, &out), kOk);
  UDPMODE udp;
  std::memcpy(&udp, out.data(), sizeof udp);
  for (const UDPRANGE& range : udp.range) {
    EXPECT_EQ(range.port, 0x1234u);
  }
  EXPECT_EQ(udp.range[1].first_ip, get_le32(&r[24 + 12]));
}

TEST(Gen1Decode, IpFilter) {
  Bytes r = reply(81, 216);
  r[21] = 40;  // capped at 16
  r[22] = 1;
  Bytes out;
  ASSERT_EQ(decode(81, r, 0, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 1u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 4 + 192), Bytes(r.begin() + 24, r.begin() + 216));
  r[22] = 0;
  ASSERT_EQ(decode(81, r, 5, &out), kOk);  // one rule
  EXPECT_EQ(get_le32(out.data()), 0u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 16), Bytes(r.begin() + 24, r.begin() + 36));
  EXPECT_FALSE(written(out, 16, out.size() - 16));
}

TEST(Gen1Decode, ConnectionTable) {
  Bytes r = reply(20, 24 + 5 * 16);
  put_le16(&r[20], 300);  // more than the maximum and more than the bytes
  Bytes out;
  ASSERT_EQ(decode(20, r, 3, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 3u);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(Bytes(out.begin() + 4 + 16 * e, out.begin() + 4 + 16 * e + 15),
              Bytes(r.begin() + 24 + 16 * e, r.begin() + 24 + 16 * e + 15));
    EXPECT_EQ(out[4 + 16 * e + 15], 0) << "the spare byte stays 0";
  }
  ASSERT_EQ(decode(20, r, 256, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 5u);  // capped by the bytes received

  r = reply(38, 24 + 2 * 16);  // interface table: entries copied whole
  put_le16(&r[20], 2);
  ASSERT_EQ(decode(38, r, 256, &out), kOk);
  EXPECT_EQ(get_le32(out.data()), 2u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 36), Bytes(r.begin() + 24, r.begin() + 56));
}

TEST(Gen1Decode, IdentityFillsOrCompares) {
  Bytes r = reply(1, 24);
  Bytes ds(38, 0);
  ASSERT_EQ(gen1_find(1)->decode(r.data(), r.size(), Gen1Args{}, ds.data()), kOk);
  EXPECT_EQ(Bytes(ds.begin(), ds.begin() + 6), Bytes(r.begin() + 8, r.begin() + 14));
  EXPECT_EQ(Bytes(ds.begin() + 20, ds.begin() + 26), Bytes(r.begin() + 14, r.begin() + 20));
  EXPECT_EQ(Bytes(ds.begin() + 8, ds.begin() + 12), Bytes(r.begin() + 20, r.begin() + 24));
  Bytes other = ds;
  other[25] ^= 1;  // another MAC: refused, record untouched
  const Bytes before = other;
  EXPECT_EQ(gen1_find(1)->decode(r.data(), r.size(), Gen1Args{}, other.data()), kBadReply);
  EXPECT_EQ(other, before);
}

// Pages: count raw at 20, mark raw at 22 (0 on the last page), next page = mark + 1.
Bytes page(uint16_t count, uint16_t mark, size_t entries) {
  Bytes r = reply(29, 24 + 16 * entries);
  put_le16(&r[20], count);
  put_le16(&r[22], mark);
  return r;
}

TEST(Gen1Netstat, PagesAddUp) {
  const Bytes ds = unit_record();
  Gen1NetstatPager pager(256);
  Gen1TableOut table{};
  uint8_t req[kGen1RequestMax];
  bool more = false;
  const Bytes pages[] = {page(10, 1, 10), page(7, 2, 7), page(3, 0, 3)};
  uint16_t expect_page = 0;
  uint32_t expect_wanted = 256;
  for (const Bytes& p : pages) {
    ASSERT_EQ(pager.build_request(ds.data(), req), 24u);
    EXPECT_EQ(get_be16(req + 20), expect_wanted);
    EXPECT_EQ(get_le16(req + 22), expect_page);
    ASSERT_EQ(pager.take_page(p.data(), p.size(), &table, &more), kOk);
    expect_page = uint16_t(get_le16(&p[22]) + 1);
    expect_wanted = 256 - pager.total();
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(pager.total(), 20u);
  EXPECT_EQ(table.count, 20);
  EXPECT_EQ(0, std::memcmp(table.entries + 17 * 16, &pages[2][24], 15));
}

TEST(Gen1Netstat, Bounded) {
  Gen1TableOut table{};
  bool more = true;
  {  // the wanted number ends it
    Gen1NetstatPager pager(5);
    const Bytes p = page(9, 1, 9);
    ASSERT_EQ(pager.take_page(p.data(), p.size(), &table, &more), kOk);
    EXPECT_FALSE(more);
    EXPECT_EQ(pager.total(), 5u);
  }
  {  // an empty page ends it even when the unit says more follow
    Gen1NetstatPager pager(256);
    const Bytes p = page(0, 4, 0);
    ASSERT_EQ(pager.take_page(p.data(), p.size(), &table, &more), kOk);
    EXPECT_FALSE(more);
  }
  {  // a unit that never says "last" is asked at most kMaxPages times
    Gen1NetstatPager pager(256);
    int asked = 0;
    do {
      const Bytes p = page(1, 7, 1);
      ASSERT_EQ(pager.take_page(p.data(), p.size(), &table, &more), kOk);
      ++asked;
    } while (more && asked < 10000);
    EXPECT_LE(asked, Gen1NetstatPager::kMaxPages);
    EXPECT_LE(pager.total(), 256u);
  }
}

}  // namespace
}  // namespace devconfig::wire
