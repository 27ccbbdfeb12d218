// This library's build of the core searches the older way: codes 1 and 0x49 only, and
// at most 24 bytes of each reply, read in the short forms.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <devconfig/search.h>
#include <devconfig/search_codec.h>
#include <fakeunit_client.h>
#include <test_bytes.h>
#include <quorlink.h>

#include <cstring>
#include <set>
#include <string>

using devconfig::ReplyForm;

namespace {

// Switches the core to its legacy search variant and search options 300 and 2 for each test.
// TearDown puts back options 1000 and 5 and the standard variant, so later tests in the same
// process search the usual way.
class LegacySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    devconfig::set_search_variant(devconfig::SearchVariant::kLegacy);
    // A failed init ends the test here, before any search runs against the fake units.
    ASSERT_EQ(dsc_init(), 1);
    units.reset();
    dsc_SetSearchOpt(300, 2);
  }
  void TearDown() override {
    dsc_SetSearchOpt(1000, 5);
    dsc_end();
    devconfig::set_search_variant(devconfig::SearchVariant::kStandard);
  }
  fakeunit::Client units;
};

using testbytes::hex;

}  // namespace

// Kind 1 accepts code 0x81 as kGen1Short from 24 bytes up, and gives kNone at 20 bytes. Kind 0
// takes 0xC9 and 0x82 as kGen2Other but not 0x81.
TEST(LegacySearchReplies, FormsByKindAndLength) {
  uint8_t r[40] = {};
  struct Case {
    const char* what;
    uint8_t code;
    int length;
    int kind;
    ReplyForm want;
  } cases[] = {
      {"first generation, 24 bytes", 0x81, 24, 1, ReplyForm::kGen1Short},
      {"first generation, length field 40", 0x81, 24, 1, ReplyForm::kGen1Short},
      {"first generation, short", 0x81, 20, 1, ReplyForm::kNone},
      {"second generation, 0xC9", 0xC9, 24, 0, ReplyForm::kGen2Other},
      {"second generation, 0x82", 0x82, 24, 0, ReplyForm::kGen2Other},
      {"second generation, 0x81 ignored", 0x81, 24, 0, ReplyForm::kNone},
  };
  for (const Case& c : cases) {
    r[0] = c.code;
    // Byte 3 becomes 40 only for the case whose text contains "40". That case still expects
    // kGen1Short, so the length field does not lift a reply out of the short form.
    r[3] = std::strstr(c.what, "40") ? 40 : 24;
    EXPECT_EQ(devconfig::classify_legacy_search_reply(r, c.length, c.kind), c.want) << c.what;
  }
}

// Unit 4 answers code 2 only and unit 10 never answers, so only units 1 and 3 are found. Unit 1
// replies in the long form, but read short it gives no second MAC, and its contact is the sender's
// address.
TEST_F(LegacySearch, SendsCodes1And49OnlyAndReadsLongRepliesInTheShortForm) {
  units.enable(1, "gen=1 apid=0x55667788 hwid=0x0502 form=long contact=10.77.9.9 mac2=02:00:00:00:00:22");
  units.enable(3, "gen=2 token=0x0A0B0C0D hwid=0x0601 sid=0x3003 form=short");
  units.enable(4, "gen=2 token=0x01020304 hwid=0x0602 sid=0x4004 form=long");  // answers code 2 only
  units.enable(10, "silent=1");
  DSINFO found[8] = {};
  ASSERT_EQ(dsc_EnumSearch_ex(0, nullptr, found, 8), 2);
  std::set<uint32_t> addresses;
  for (int i = 0; i < 2; ++i) {
    addresses.insert(found[i].reported_ip);
    EXPECT_EQ(found[i].contact_ip, found[i].reported_ip) << "the contact is the sender";
    const uint8_t zero[6] = {};
    EXPECT_EQ(std::memcmp(found[i].mac2, zero, 6), 0) << "no second MAC";
    if (found[i].flags & DSINFO_GEN2) {
      EXPECT_EQ(found[i].second_id, htons(0x3003));
    } else {
      EXPECT_EQ(found[i].APID, htonl(0x55667788));
      EXPECT_EQ(found[i].HWID, htons(0x0502));
    }
  }
  EXPECT_EQ(addresses, (std::set<uint32_t>{fakeunit::unit_ip(1), fakeunit::unit_ip(3)}));
  std::multiset<std::string> sent;
  // Silent unit 10 logs every datagram. Each one is recorded as destination port plus its first
  // byte in hex, giving two of code 1 to port 4800 and two of 0x49 to port 1029.
  for (const auto& d : units.log())
    if (d.unit == 10) sent.insert(std::to_string(d.port) + ":" + hex(d.data).substr(0, 2));
  EXPECT_EQ(sent, (std::multiset<std::string>{"4800:01", "4800:01", "1029:49", "1029:49"}));
}

// Unit 2 replies from unit 1's address, so a search aimed at unit 2 takes nothing and returns -2.
// A search aimed at unit 1 finds it there.
TEST_F(LegacySearch, ADirectedSearchTakesRepliesOnlyFromItsTarget) {
  units.enable(1, "gen=1 apid=0x11223344 hwid=0x0501");
  units.enable(2, "gen=1 apid=0x11223345 hwid=0x0501 reply_from=1");  // answers from unit 1's address
  DSINFO found{};
  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(2), nullptr, &found, 1), -2);
  EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(1), nullptr, &found, 1), 1);
  EXPECT_EQ(found.contact_ip, fakeunit::unit_ip(1));
}
