// Wire forms of the search and of the identity command, and the version classes.
#include <devconfig/gen1.h>
#include <devconfig/localnet.h>
#include <devconfig/result.h>
#include <devconfig/search_codec.h>
#include <devconfig/udp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace devconfig;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a zeroed record with the given values stored exactly as passed. Its MAC differs only in
// the last byte, so records can be told apart.
DSINFO found_unit(uint32_t apid_raw, uint16_t hwid_raw, uint8_t mac_last, uint16_t sid_raw) {
  DSINFO d;
  std::memset(&d, 0, sizeof d);
  d.APID = apid_raw;
  d.HWID = hwid_raw;
  const uint8_t mac[6] = {0x02, 0x77, 0, 0, 1, mac_last};
  std::memcpy(d.mac, mac, 6);
  d.second_id = sid_raw;
  return d;
}

// The gen1 header starts with 1 and holds the total length big-endian in bytes 2 and 3, which is 8
// when empty. The gen2 header keeps the given first byte and has length 6.
TEST(SearchRequests, EmptyListsAreTheBareHeaders) {
  EXPECT_EQ(build_gen1_search_request({}), (Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
  EXPECT_EQ(build_gen2_search_request(0x49, {}), (Bytes{0x49, 0, 0, 6, 0, 0}));
  EXPECT_EQ(build_gen2_search_request(2, {}), (Bytes{2, 0, 0, 6, 0, 0}));
}

TEST(SearchRequests, FoundUnitsAreListedAsStored) {
  // Values as stored in the records (wire order), whatever the generation.
  std::vector<DSINFO> found = {found_unit(0x04030201, 0x0605, 9, 0x0807), found_unit(0x0D0C0B0A, 0x0F0E, 10, 0)};
  // Gen1 lists 12 bytes per unit: the APID's four stored bytes, the HWID's two, then the MAC. On
  // this little-endian platform, 0x04030201 comes out as 1,2,3,4, and the length is 8 + 2 * 12 =
  // 32.
  EXPECT_EQ(build_gen1_search_request(found),
            (Bytes{1, 0, 0, 32, 0, 0, 0, 0,                                      //
                   1, 2, 3, 4, 5, 6, 0x02, 0x77, 0, 0, 1, 9,                    //
                   10, 11, 12, 13, 14, 15, 0x02, 0x77, 0, 0, 1, 10}));
  // Gen2 lists 4 bytes per unit, the HWID and then the second id. 0x0605 gives 5,6, 0x0807 gives
  // 7,8, and the second unit's zero id gives 0,0, so the length is 6 + 2 * 4 = 14.
  EXPECT_EQ(build_gen2_search_request(0x49, found), (Bytes{0x49, 0, 0, 14, 0, 0, 5, 6, 7, 8, 14, 15, 0, 0}));
}

TEST(SearchRequests, ListsStopAt256And32Units) {
  // 300 units exceed both caps. Gen1 keeps 256 entries of 12 bytes and gen2 keeps 32 of 4, and the
  // length field matches the truncated size.
  std::vector<DSINFO> found(300, found_unit(1, 2, 3, 4));
  const Bytes gen1 = build_gen1_search_request(found);
  EXPECT_EQ(gen1.size(), 8u + 12u * 256u);
  EXPECT_EQ((gen1[2] << 8) | gen1[3], 8 + 12 * 256);
  const Bytes gen2 = build_gen2_search_request(2, found);
  EXPECT_EQ(gen2.size(), 6u + 4u * 32u);
  EXPECT_EQ((gen2[2] << 8) | gen2[3], 6 + 4 * 32);
}

// Builds a zero-filled reply of the given length, with each piece copied at its byte offset. Every
// piece must fit inside length.
Bytes reply(std::initializer_list<std::pair<int, Bytes>> pieces, size_t length) {
  Bytes r(length, 0);
  for (const auto& p : pieces) std::copy(p.second.begin(), p.second.end(), r.begin() + p.first);
  return r;
}

const uint32_t kSender = 0x0501A8C0;  // 192.168.1.5

TEST(SearchReplies, EachFormFillsItsFields) {
  // Short gen1 reply, 24 bytes: ids at offset 8, MAC at 14, reported address at 20.
  const Bytes short1 = reply({{0, {0x81, 0, 0, 24}}, {8, {1, 2, 3, 4, 5, 6}}, {14, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}},
                              {20, {10, 0, 0, 9}}},
                             24);
  // Long gen1 reply, 40 bytes: ids at 8, reported address at 20, MAC at 24, contact address at 30,
  // second MAC at 34.
  const Bytes long1 = reply({{0, {0x81, 0, 0, 40}}, {8, {1, 2, 3, 4, 5, 6}}, {20, {10, 0, 0, 9}},
                             {24, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}}, {30, {10, 0, 0, 8}}, {34, {1, 1, 1, 1, 1, 1}}},
                            40);
  // The contact field is zero here, so the expected contact address falls back to the reported
  // one.
  const Bytes long1_no_contact = reply({{0, {0x81, 0, 0, 40}}, {20, {10, 0, 0, 9}}}, 40);
  // Code 0x82 reply, 38 bytes: APID, HWID and second id at 6, reported at 18, contact at 22, MAC
  // at 26, second MAC at 32.
  const Bytes gen2_82 = reply({{0, {0x82, 0, 0, 38}}, {6, {7, 7, 7, 7, 0, 5, 0, 9}}, {18, {10, 0, 0, 9}},
                               {22, {10, 0, 0, 8}}, {26, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}}, {32, {2, 2, 2, 2, 2, 2}}},
                              38);
  // Any other gen2 code, here 0xC9, carries only ids at 6 and the MAC at 18, so both addresses
  // come from the sender.
  const Bytes gen2_other = reply({{0, {0xC9, 0, 0, 24}}, {6, {7, 7, 7, 7, 0, 5, 0, 9}},
                                  {18, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}}},
                                 24);
  struct Case {
    const char* name;
    const Bytes& bytes;
    int kind;
    ReplyForm form;
    uint32_t reported, contact;
    uint16_t flags;
  };
  // Bytes 10,0,0,9 read as a little-endian uint32 give 0x0900000A, which is the address the
  // replies carry; ip8 is built the same way from 10,0,0,8.
  const uint32_t ip9 = 0x0900000A, ip8 = 0x0800000A;
  // The short gen1 form and the other gen2 form have no contact field, so contact_ip is the
  // sender. Only the gen2 forms set DSINFO_GEN2.
  const Case cases[] = {
      {"gen1 short", short1, kGen1, ReplyForm::kGen1Short, ip9, kSender, 0},
      {"gen1 long", long1, kGen1, ReplyForm::kGen1Long, ip9, ip8, 0},
      {"gen1 long without contact", long1_no_contact, kGen1, ReplyForm::kGen1Long, ip9, ip9, 0},
      {"gen2 0x82", gen2_82, kGen2, ReplyForm::kGen2Code82, ip9, ip8, DSINFO_GEN2},
      {"gen2 other", gen2_other, kGen2, ReplyForm::kGen2Other, kSender, kSender, DSINFO_GEN2},
  };
  // Whatever the form, local_ip must stay 0, because the reply never fills it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(classify_search_reply(c.bytes.data(), int(c.bytes.size()), c.kind), c.form);
    const DSINFO d = record_from_reply(c.form, c.bytes.data(), kSender);
    EXPECT_EQ(d.reported_ip, c.reported);
    EXPECT_EQ(d.contact_ip, c.contact);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.local_ip, 0u);
  }
  const DSINFO s = record_from_reply(ReplyForm::kGen1Short, short1.data(), kSender);
  EXPECT_EQ(s.APID, 0x04030201u);
  EXPECT_EQ(s.HWID, 0x0605);
  EXPECT_EQ(s.mac[0], 0xA);
  EXPECT_EQ(s.mac[5], 0xF);
  const DSINFO l = record_from_reply(ReplyForm::kGen1Long, long1.data(), kSender);
  EXPECT_EQ(l.mac[0], 0xA);
  EXPECT_EQ(l.mac2[0], 1);
  // The gen2 ids are copied in memory order, so the bytes 0,5 read back as HWID 0x0500 and the
  // bytes 0,9 as second_id 0x0900.
  const DSINFO g = record_from_reply(ReplyForm::kGen2Code82, gen2_82.data(), kSender);
  EXPECT_EQ(g.APID, 0x07070707u);
  EXPECT_EQ(g.HWID, 0x0500);
  EXPECT_EQ(g.second_id, 0x0900);
  EXPECT_EQ(g.mac[5], 0xF);
  EXPECT_EQ(g.mac2[5], 2);
  const DSINFO o = record_from_reply(ReplyForm::kGen2Other, gen2_other.data(), kSender);
  EXPECT_EQ(o.mac[0], 0xA);
  EXPECT_EQ(o.second_id, 0x0900);
}

// Each reply is refused: a gen1 length other than 24 or 40, a reply shorter than its length field,
// code 0x81 when gen2 is expected, and a truncated 0x82 reply.
TEST(SearchReplies, UnknownAndTruncatedRepliesAreIgnored) {
  const Bytes other_length = reply({{0, {0x81, 0, 0, 30}}}, 30);
  const Bytes short_truncated = reply({{0, {0x81, 0, 0, 24}}}, 20);
  const Bytes gen2_81 = reply({{0, {0x81, 0, 0, 24}}}, 24);
  const Bytes gen2_82_truncated = reply({{0, {0x82, 0, 0, 38}}}, 30);
  EXPECT_EQ(classify_search_reply(other_length.data(), 30, kGen1), ReplyForm::kNone);
  EXPECT_EQ(classify_search_reply(short_truncated.data(), 20, kGen1), ReplyForm::kNone);
  EXPECT_EQ(classify_search_reply(gen2_81.data(), 24, kGen2), ReplyForm::kNone);
  EXPECT_EQ(classify_search_reply(gen2_82_truncated.data(), 30, kGen2), ReplyForm::kNone);
}

// Addresses never count toward identity. APID decides for the long gen1 form but not for the other
// gen2 form, and mac2 and second_id decide only for the 0x82 form.
TEST(SearchReplies, DuplicatesAreJudgedByTheFormsIdentity) {
  DSINFO a = found_unit(1, 2, 3, 4);
  DSINFO b = a;
  b.reported_ip = 99;  // addresses never decide
  EXPECT_TRUE(same_unit(ReplyForm::kGen1Short, a, b));
  b.APID = 5;
  EXPECT_FALSE(same_unit(ReplyForm::kGen1Long, a, b));
  EXPECT_TRUE(same_unit(ReplyForm::kGen2Other, a, b));  // HWID and MAC only
  b = a;
  b.mac2[0] = 1;
  EXPECT_FALSE(same_unit(ReplyForm::kGen2Code82, a, b));
  EXPECT_TRUE(same_unit(ReplyForm::kGen2Other, a, b));
  b = a;
  b.second_id = 7;
  EXPECT_FALSE(same_unit(ReplyForm::kGen2Code82, a, b));
}

TEST(IdentityCommand, RequestIsTheEightByteHeader) {
  EXPECT_EQ(build_identity_request(), (Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
}

// A zeroed record takes the ids and the reported address from a 24-byte reply. A different APID,
// HWID or MAC must give kFail and leave the record byte-for-byte unchanged. An existing reported
// address is kept, and a 23-byte reply fails.
TEST(IdentityCommand, FillsZeroFieldsAndRefusesMismatches) {
  const Bytes r = reply({{0, {0x81, 0, 0, 24}}, {8, {1, 2, 3, 4, 5, 6}}, {14, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}},
                         {20, {10, 0, 0, 9}}},
                        24);
  DSINFO unit;
  std::memset(&unit, 0, sizeof unit);
  ASSERT_EQ(apply_identity_reply(r.data(), 24, unit), kOk);
  EXPECT_EQ(unit.APID, 0x04030201u);
  EXPECT_EQ(unit.HWID, 0x0605);
  EXPECT_EQ(unit.mac[5], 0xF);
  EXPECT_EQ(unit.reported_ip, 0x0900000Au);

  struct Case {
    const char* name;
    void (*change)(DSINFO&);
    int result;
  };
  const Case cases[] = {
      {"all equal", [](DSINFO&) {}, kOk},
      {"APID differs", [](DSINFO& d) { d.APID = 1; }, kFail},
      {"HWID differs", [](DSINFO& d) { d.HWID = 1; }, kFail},
      {"MAC differs", [](DSINFO& d) { d.mac[2] = 0x55; }, kFail},
      {"reported kept", [](DSINFO& d) { d.reported_ip = 0x0700000A; }, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DSINFO d = unit;
    c.change(d);
    const DSINFO before = d;
    EXPECT_EQ(apply_identity_reply(r.data(), 24, d), c.result);
    if (c.result == kFail) {
      EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    }
  }
  DSINFO kept;
  std::memset(&kept, 0, sizeof kept);
  kept.reported_ip = 0x0700000A;
  ASSERT_EQ(apply_identity_reply(r.data(), 24, kept), kOk);
  EXPECT_EQ(kept.reported_ip, 0x0700000Au);
  EXPECT_EQ(apply_identity_reply(r.data(), 23, kept), kFail);
}

// Platform 1 gives class 1. On platform 2, majors below 5 give 2, minor 0 of 5, 6 and 10 gives 3,
// minor 2 gives 4, and 5.1, 6.1 and 6.3 give 5.
TEST(VersionClass, ChoosesByPlatformMajorAndMinor) {
  const struct {
    unsigned platform, major, minor;
    int cls;
  } table[] = {
      {1, 4, 10, 1},  // Windows 98
      {2, 4, 0, 2},   // NT 4
      {2, 3, 51, 2},  {2, 5, 0, 3},  {2, 6, 0, 3}, {2, 5, 2, 4}, {2, 6, 2, 4},
      {2, 5, 1, 5},   {2, 6, 1, 5},  {2, 6, 3, 5}, {2, 10, 0, 3},
  };
  for (const auto& row : table)
    EXPECT_EQ(classify_os(row.platform, row.major, row.minor), row.cls) << row.major << "." << row.minor;
}

}  // namespace
