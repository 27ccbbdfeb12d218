// The entry routine of Thovak32 against a recording ThunkConnect32 in place of
// KERNEL32's service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "thovak32.h"

namespace {

// One recorded ThunkConnect32 call. The three names are copied into strings so the test can still
// compare them after the call returns.
struct ConnectCall {
  void *block;
  std::string block16, dll16, dll32;
  HINSTANCE instance;
  DWORD reason;
};

// Every call of the recording ThunkConnect32 since the last clear, in call order; the tests expect
// exactly one per DllEntry call.
std::vector<ConnectCall> calls;
// The value the recording ThunkConnect32 returns; the tests set it to steer DllEntry's answer.
BOOL connect_result = TRUE;

class EntryTest : public ::testing::Test {
 protected:
  // Resets the shared globals, so each test starts with no recorded calls and a service that
  // succeeds.
  void SetUp() override {
    calls.clear();
    connect_result = TRUE;
  }
};

// An arbitrary non-null handle; DllEntry must pass it through unchanged.
HINSTANCE fake_instance() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10000000)); }

TEST_F(EntryTest, ConnectsWithTheBlockTheNamesTheInstanceAndTheReasonInOrder) {
  for (DWORD reason : {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_PROCESS_DETACH}}) {
    SCOPED_TRACE(reason);
    // Cleared for each reason, so calls[0] is this reason's call and not the earlier attach call.
    calls.clear();
    DllEntry(fake_instance(), reason, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    const ConnectCall &c = calls[0];
    EXPECT_EQ(c.block, static_cast<void *>(&thk_ThunkData32));
    EXPECT_EQ(c.block16, "thk_ThunkData16");
    EXPECT_EQ(c.dll16, "Thovak16.DLL");
    EXPECT_EQ(c.dll32, "Thovak32.DLL");
    EXPECT_EQ(c.instance, fake_instance());
    EXPECT_EQ(c.reason, reason);
  }
}

TEST_F(EntryTest, AnswersOneWhenTheConnectionSucceedsAndZeroWhenItFails) {
  struct Case {
    DWORD reason;
    BOOL connect;
    BOOL expected;
  };
  // Any non-zero answer of the service counts as success, and the loader gets
  // exactly 1 for it.
  const Case cases[] = {
      {DLL_PROCESS_ATTACH, 1, 1}, {DLL_PROCESS_ATTACH, 0, 0}, {DLL_PROCESS_ATTACH, -1, 1},
      {DLL_PROCESS_ATTACH, 2, 1}, {DLL_PROCESS_DETACH, 1, 1}, {DLL_PROCESS_DETACH, 0, 0},
      {DLL_PROCESS_DETACH, 0x100, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << c.reason << ", service answers " << c.connect);
    connect_result = c.connect;
    EXPECT_EQ(DllEntry(fake_instance(), c.reason, nullptr), c.expected);
  }
}

}  // namespace

// Defined with C linkage and the declared signature, so DllEntry's call reaches this recorder.
extern "C" BOOL WINAPI ThunkConnect32(void *block32, LPCSTR block16_name, LPCSTR dll16_name,
                                      LPCSTR dll32_name, HINSTANCE instance, DWORD reason) {
  calls.push_back({block32, block16_name, dll16_name, dll32_name, instance, reason});
  return connect_result;
}
