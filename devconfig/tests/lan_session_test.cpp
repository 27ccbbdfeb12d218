// The session on the test LAN: timed connect, login of both generations, logout.
#include "lan_fixture.h"

#include <devconfig/result.h>
#include <devconfig/session.h>
#include <devconfig/slots.h>

#include "wire/md5.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Builds the login answer the unit should receive: the password's bytes, then the challenge's
// bytes, hashed with MD5 into 16 bytes. For "secret" and the four-byte challenge, the input is 10
// bytes long.
std::vector<uint8_t> login_digest(const std::string& password, const std::vector<uint8_t>& challenge) {
  std::vector<uint8_t> input(password.begin(), password.end());
  input.insert(input.end(), challenge.begin(), challenge.end());
  std::vector<uint8_t> d(16);
  devconfig::wire::md5_digest(d.data(), input.data(), input.size());
  return d;
}

// Adds nothing to Lan, so every test works through Lan's attach, info and units helpers.
class Session : public Lan {};

// Gives both generations the same password and challenge, then compares the exact bytes each unit
// last received with a generation-specific prefix followed by the digest.
TEST_F(Session, LoginExchangesOfBothGenerations) {
  const std::vector<uint8_t> challenge = {0x0a, 0xb0, 0x00, 0xcd};
  const std::vector<uint8_t> digest = login_digest("secret", challenge);
  const struct {
    int unit, gen;
    std::string answer;  // the last request the unit saw: the login answer, byte for byte
  } cases[] = {
      {1, 1, "01010010" + hex(digest)},
      {2, 2, "00" + hex(digest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gen);
    // The challenge setting matches the challenge vector above, so the digest computed here is the
    // one the library must send.
    const int index = attach(c.unit, "gen=" + std::to_string(c.gen) + " password=secret challenge=0ab000cd");
    EXPECT_EQ(dsc_Login(index, "secret"), 1);
    auto state = info(c.unit);
    EXPECT_EQ(state["session_rx"], c.answer);
    EXPECT_EQ(state["logins"], "1");
    EXPECT_EQ(dsc_Logout(index), 1);
    // After logout, a wrong password gives -1. The unit's login count stays at 1, so a refused
    // answer is not counted as a login.
    EXPECT_EQ(dsc_Login(index, "wrong"), -1);
    EXPECT_EQ(info(c.unit)["logins"], "1");
  }
}

// A 16-character password is accepted; 17 characters or a null pointer give -5. A refused password
// opens no connection, so the unit's "accepted" stays empty.
TEST_F(Session, PasswordLength) {
  const int index = attach(1, "password=0123456789abcdef");
  EXPECT_EQ(dsc_Login(index, "0123456789abcdefX"), -5);
  EXPECT_EQ(info(1)["accepted"], "") << "no connection for a refused password";
  EXPECT_EQ(dsc_Login(index, "0123456789abcdef"), 1);
  EXPECT_EQ(info(1)["accepted"], "1");
  EXPECT_EQ(dsc_Login(index, nullptr), -5);
}

// Maps the status byte in the unit's login answer to a result. Every status in the table is a
// failure, so Logout always finds no session and returns -12.
TEST_F(Session, LoginAnswerStatuses) {
  const struct {
    int status, result;
  } cases[] = {{251, -5}, {252, -9}, {253, -2}, {254, -7}, {255, -9}, {0, -1}, {2, -1}};
  const int index = attach(1, "password=pw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    units.set(1, "login_status=" + std::to_string(c.status));
    EXPECT_EQ(dsc_Login(index, "pw"), c.result);
    EXPECT_EQ(dsc_Logout(index), -12) << "a failed login leaves no session";
  }
}

TEST_F(Session, LengthFieldThatDoesNotMatchGivesMinus1) {
  // login_length=8 makes the unit's length field disagree with the reply it actually sends.
  const int index = attach(1, "password=pw login_length=8");
  EXPECT_EQ(dsc_Login(index, "pw"), -1);
}

TEST_F(Session, RepliesSplitAcrossSegments) {
  for (int gen : {1, 2}) {
    SCOPED_TRACE(gen);
    // split=1 makes the unit send each reply in more than one segment, so the library must gather
    // a whole reply before reading it.
    const int index = attach(gen, "gen=" + std::to_string(gen) + " password=pw split=1");
    EXPECT_EQ(dsc_Login(index, "pw"), 1);
  }
}

// Counts only reports whose code is 0x80000001, into the int that the context points to. It always
// returns 1, so the connect is never cancelled.
int QUORLINK_CALL count_connect_polls(uint32_t code, uint32_t, uint32_t, DSC_CONTEXT context) {
  if (code == 0x80000001u) ++*reinterpret_cast<int*>(context);
  return 1;
}

TEST_F(Session, UnitThatNeverAcceptsGivesMinus2AfterTtimesN) {
  // An address on the test LAN that nobody holds: the connect gets no answer.
  DSINFO d{};
  d.flags = DSINFO_DIRECTED;
  // On the little-endian host the address's first two octets sit in the low 16 bits, so the mask
  // keeps unit 1's network and the OR sets the last two octets to 250.
  d.contact_ip = d.reported_ip = (fakeunit::unit_ip(1) & 0x0000FFFFu) | 0xFAFA0000u;  // 10.77.250.250
  int index = -1;
  ASSERT_EQ(dsc_Attach(&d, &index), 1);
  // A time-out of 100 with 5 tries bounds the connect at about 500 ms. The 450 ms floor allows for
  // tick granularity, and more than 5 polls shows the callback runs repeatedly while waiting.
  ASSERT_EQ(dsc_LibSetTimeout(index, 100, 5), 1);
  int polls = 0;
  ASSERT_EQ(dsc_LibSetProc(index, count_connect_polls, reinterpret_cast<DSC_CONTEXT>(&polls)), 1);
  const DWORD start = GetTickCount();
  EXPECT_EQ(dsc_Login(index, "pw"), -2);
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 450u);
  EXPECT_LT(took, 2500u);
  EXPECT_GT(polls, 5);
}

TEST_F(Session, RefusedConnectGivesMinus2) {
  const int index = attach(1, "session=refuse");
  EXPECT_EQ(dsc_Login(index, "pw"), -2);
}

TEST_F(Session, LogoutWithoutSession) {
  const int first = attach(1, "gen=1");
  const int second = attach(2, "gen=2");
  // A first-generation unit with no session gives -12, while the second-generation one returns 1.
  // Index -1 and index 512 are both rejected with -5.
  EXPECT_EQ(dsc_Logout(first), -12);
  EXPECT_EQ(dsc_Logout(second), 1);
  EXPECT_EQ(dsc_Logout(-1), -5);
  EXPECT_EQ(dsc_Login(512, "pw"), -5);
}

TEST_F(Session, SecondLoginClosesTheFirstSession) {
  const int index = attach(1, "password=pw");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  std::string open;
  // The unit sees the first session close asynchronously, so its open-session count is polled for
  // up to 100 × 50 ms = 5 s.
  for (int i = 0; i < 100 && (open = info(1)["sessions"]) != "1"; ++i) Sleep(50);
  EXPECT_EQ(open, "1");
  EXPECT_EQ(info(1)["logins"], "2");
}

TEST_F(Session, DetachClosesTheSession) {
  const int index = attach(1, "password=pw");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  EXPECT_EQ(info(1)["sessions"], "1");
  ASSERT_EQ(dsc_Detach(index), 1);
  std::string open;
  for (int i = 0; i < 100 && (open = info(1)["sessions"]) != "0"; ++i) Sleep(50);
  EXPECT_EQ(open, "0");
}

TEST_F(Session, SessionClosedByTheUnitIsASocketError) {
  const int index = attach(2, "gen=2 password=pw");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  units.reset();  // the unit drops the session
  devconfig::device_slot* slot = devconfig::slot_in_use(index);
  ASSERT_NE(slot, nullptr);
  const DWORD start = GetTickCount();
  int rc = 0;
  // Up to three dispatches are made, because the dropped session may not show on the first one.
  // Finishing under 4 s shows the result is a socket error rather than a time-out.
  for (int i = 0; i < 3 && rc != devconfig::kSocketError; ++i)
    rc = devconfig::session_dispatch(devconfig::kSessionGen2Restart, *slot, 0, 0, slot->parameters);
  EXPECT_EQ(rc, devconfig::kSocketError);
  EXPECT_LT(GetTickCount() - start, 4000u) << "not a time-out";
}

TEST_F(Session, Gen2RestartOverTheSession) {
  const int index = attach(2, "gen=2 password=pw");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  devconfig::device_slot* slot = devconfig::slot_in_use(index);
  // Argument 0x103 must arrive at the unit as the two bytes 02 03.
  EXPECT_EQ(devconfig::session_dispatch(devconfig::kSessionGen2Restart, *slot, 0x103, 0, slot->parameters), 1);
  EXPECT_EQ(info(2)["session_rx"], "0203");
}

}  // namespace
