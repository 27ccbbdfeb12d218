// The library frame without a network: slot table, options, argument checks,
// result mapping.
#include <quorlink.h>

#include <devconfig/result.h>
#include <devconfig/slots.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Both addresses are 0x0100000A with last ORed into the high byte, which is the last dotted number
// in network order; for example, last 4 gives 10.0.0.5. The MAC ends in last.
DSINFO unit_record(uint8_t last) {
  DSINFO d;
  std::memset(&d, 0, sizeof d);
  d.contact_ip = d.reported_ip = 0x0100000A | (uint32_t(last) << 24);
  d.mac[5] = last;
  return d;
}

// Every test starts with a successful dsc_init. Teardown detaches every slot before dsc_end, so no
// slot carries over into the next test.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dsc_init(), 1); }
  void TearDown() override {
    for (int i = 0; i < DSC_SLOT_COUNT; ++i) dsc_Detach(i);
    dsc_end();
  }
};

// Slots are handed out from 0 upward. With all of them taken, Attach returns -10 and writes -2 to
// index. The freed slots 17 and 300 come back lowest first.
TEST_F(Frame, SlotTableFillsUpReusesLowestFreeAndRefusesThe513th) {
  DSINFO d = unit_record(7);
  for (int i = 0; i < DSC_SLOT_COUNT; ++i) {
    int index = -100;
    ASSERT_EQ(dsc_Attach(&d, &index), 1);
    ASSERT_EQ(index, i);
  }
  int index = 0;
  EXPECT_EQ(dsc_Attach(&d, &index), -10);
  EXPECT_EQ(index, -2);

  EXPECT_EQ(dsc_Detach(300), 1);
  EXPECT_EQ(dsc_Detach(17), 1);
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  EXPECT_EQ(index, 17);
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  EXPECT_EQ(index, 300);
}

TEST_F(Frame, BadIndexFreeSlotAndNullPointersGiveMinus5) {
  DSINFO d = unit_record(1);
  int index = -1;
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  ASSERT_EQ(dsc_Detach(index), 1);  // now free
  char password[17] = "secret";
  // Each index is either outside the table or a slot that was just freed, and every call must give
  // -5.
  for (int bad : {-1, 512, 513, index}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(dsc_LibSetTimeout(bad, 10, 1), -5);
    EXPECT_EQ(dsc_LibSetProc(bad, nullptr, 0), -5);
    EXPECT_EQ(dsc_LibSetUpgTimeout(bad, 1), -5);
    EXPECT_EQ(dsc_set_quorlink_password_old(bad, password), -5);
    EXPECT_EQ(dsc_Detach(bad), -5);
    EXPECT_EQ(dsc_GetDSINFO(bad, &d), -5);
    EXPECT_EQ(dsc_UpdateDSINFO(bad, &d), -5);
  }
  EXPECT_EQ(dsc_Attach(nullptr, &index), -5);
  EXPECT_EQ(dsc_Attach(&d, nullptr), -5);
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  EXPECT_EQ(dsc_set_quorlink_password_old(index, nullptr), -5);
  EXPECT_EQ(dsc_GetDSINFO(index, nullptr), -5);
  EXPECT_EQ(dsc_UpdateDSINFO(index, nullptr), -5);
  EXPECT_EQ(dsc_EnumSearch(0, nullptr), -5);
}

// Only registered by the options test, never called.
int __stdcall never_called(uint32_t, uint32_t, uint32_t, DSC_CONTEXT) { return 1; }

// A negative time-out or try count keeps the current value of that field. Detaching then restores
// every option to its default.
TEST_F(Frame, OptionsKeepFieldsForNegativeValuesAndResetAfterDetach) {
  DSINFO d = unit_record(2);
  int index = -1;
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  devconfig::device_slot* slot = devconfig::slot_in_use(index);
  ASSERT_NE(slot, nullptr);

  EXPECT_EQ(dsc_LibSetTimeout(index, -1, 3), 1);
  EXPECT_EQ(slot->parameters.reply_timeout, 1000);
  EXPECT_EQ(slot->parameters.tries, 3);
  EXPECT_EQ(dsc_LibSetTimeout(index, 250, -1), 1);
  EXPECT_EQ(slot->parameters.reply_timeout, 250);
  EXPECT_EQ(slot->parameters.tries, 3);
  EXPECT_EQ(dsc_LibSetProc(index, never_called, DSC_CONTEXT(0x1234)), 1);
  EXPECT_EQ(dsc_LibSetUpgTimeout(index, 5), 1);
  EXPECT_EQ(slot->parameters.long_timeout, 5);

  ASSERT_EQ(dsc_Detach(index), 1);
  int again = -1;
  ASSERT_EQ(dsc_Attach(&d, &again), 1);
  ASSERT_EQ(again, index);
  slot = devconfig::slot_in_use(again);
  EXPECT_EQ(slot->parameters.reply_timeout, 1000);
  EXPECT_EQ(slot->parameters.tries, 5);
  EXPECT_EQ(slot->parameters.callback, nullptr);
  EXPECT_EQ(slot->parameters.context, 0u);
  EXPECT_EQ(slot->parameters.long_timeout, 60000);
  EXPECT_EQ(slot->session_socket, INVALID_SOCKET);
}

// The function returns its second argument even when it is -1. The last call restores 1000 and 5
// because these options are global and are not reset by the fixture.
TEST_F(Frame, SearchOptionsNegativeKeepsAndReturnsTheQuietArgument) {
  EXPECT_EQ(dsc_SetSearchOpt(300, 4), 4);
  EXPECT_EQ(dsc_SetSearchOpt(-1, -1), -1);
  EXPECT_EQ(devconfig::search_options().round_timeout.load(), 300);
  EXPECT_EQ(devconfig::search_options().quiet_rounds.load(), 4);
  EXPECT_EQ(dsc_SetSearchOpt(-1, 2), 2);
  EXPECT_EQ(devconfig::search_options().round_timeout.load(), 300);
  EXPECT_EQ(devconfig::search_options().quiet_rounds.load(), 2);
  dsc_SetSearchOpt(1000, 5);
}

TEST_F(Frame, OldPasswordTakesAtMost16CharactersAndStopsAtItsNul) {
  DSINFO d = unit_record(3);
  int index = -1;
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  devconfig::device_slot* slot = devconfig::slot_in_use(index);

  struct Case {
    std::vector<char> input;
    const char* stored;
  };
  const Case cases[] = {
      {{'a', 'b', 'c', 0}, "abc"},
      {std::vector<char>(17, 'x'), "xxxxxxxxxxxxxxxx"},  // no NUL at all
      {{0}, ""},
  };
  for (const Case& c : cases) {
    // The buffer ends right after the input: reading past a NUL or past 16
    // characters would read what lies behind it.
    std::vector<char> buffer = c.input;
    // The trailing 'Z' sits right after the input, so it must never show up in the stored
    // password.
    buffer.push_back('Z');
    ASSERT_EQ(dsc_set_quorlink_password_old(index, buffer.data()), 1);
    EXPECT_STREQ(slot->password, c.stored);
    EXPECT_EQ(slot->password[16], 0);
  }
}

TEST_F(Frame, UpdateReplacesTheRecordButNotWhileASessionIsOpen) {
  DSINFO d = unit_record(4);
  int index = -1;
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  DSINFO other = unit_record(5);
  EXPECT_EQ(dsc_UpdateDSINFO(index, &other), 1);
  devconfig::device_slot* slot = devconfig::slot_in_use(index);
  EXPECT_EQ(std::memcmp(slot->record, &other, sizeof other), 0);

  // Any socket other than INVALID_SOCKET counts as an open session. It is reset afterwards so the
  // slot is left without a session for teardown.
  slot->session_socket = 1234;  // as an open session leaves it
  DSINFO third = unit_record(6);
  EXPECT_EQ(dsc_UpdateDSINFO(index, &third), -1);
  EXPECT_EQ(std::memcmp(slot->record, &other, sizeof other), 0);
  slot->session_socket = INVALID_SOCKET;
}

// A zero or negative capacity gives -5, and the array, filled with 0xAB, must stay untouched.
TEST_F(Frame, EnumSearchExRefusesAnArrayWithoutRoom) {
  DSINFO array[2];
  std::memset(array, 0xAB, sizeof array);
  for (int capacity : {0, -1, -100}) {
    EXPECT_EQ(dsc_EnumSearch_ex(0, nullptr, array, capacity), -5);
    EXPECT_EQ(dsc_EnumSearch_ex(0x0100000A, nullptr, array, capacity), -5);
  }
  for (size_t i = 0; i < sizeof array; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(array)[i], 0xAB);
}

// Codes that have no public counterpart, including 0, all map to -1.
TEST(ResultMapping, EveryPrivateCodeMapsAsTheTableSays) {
  const struct {
    int private_code, public_code;
  } table[] = {
      {1, 1},    {2, 2},     {512, 512}, {-11, -2},  {-12, -3}, {-13, -4}, {-14, -5}, {-15, -7},
      {-17, -9}, {-18, -10}, {-20, -13}, {0, -1},    {-1, -1},  {-16, -1}, {-19, -1}, {-21, -1},
      {-5, -1},  {-10, -1},
  };
  for (const auto& row : table) EXPECT_EQ(devconfig::map_result(row.private_code), row.public_code) << row.private_code;
}

// The other tests compare records with memcmp and raw copies, which relies on this fixed size of
// 38 bytes and these offsets.
TEST(Records, DsinfoLayoutIsTheWireLayout) {
  EXPECT_EQ(sizeof(DSINFO), 38u);
  EXPECT_EQ(offsetof(DSINFO, HWID), 4u);
  EXPECT_EQ(offsetof(DSINFO, flags), 6u);
  EXPECT_EQ(offsetof(DSINFO, reported_ip), 8u);
  EXPECT_EQ(offsetof(DSINFO, contact_ip), 12u);
  EXPECT_EQ(offsetof(DSINFO, local_ip), 16u);
  EXPECT_EQ(offsetof(DSINFO, mac), 20u);
  EXPECT_EQ(offsetof(DSINFO, mac2), 26u);
  EXPECT_EQ(offsetof(DSINFO, second_id), 34u);
}

}  // namespace
