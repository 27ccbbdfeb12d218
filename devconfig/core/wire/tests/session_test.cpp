/*
 * Tests the low-level session steps: mapping a reply's code and status byte to a result in each of
 * two framings, building and checking the four-byte request and reply headers, and the login
 * messages whose answer is the MD5 of the password text followed by a four-byte challenge. The
 * second framing also reports how many extra bytes follow a status.
 */
#include "wire/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wire/md5.h"
#include "wire/results.h"

namespace devconfig::wire {
namespace {

TEST(SessionStatus, FirstFraming) {
  // Status 1 succeeds for any code here; status 0 passes for codes 4 to 8 and 11 to 13 but not for
  // 1, 9 or 0x10; statuses 251 to 255 map to their own results, with 252 and 255 sharing one, and
  // other values are bad replies.
  const struct {
    uint8_t code, status;
    int result;
  } cases[] = {
      {1, 1, kOk},          {0x10, 1, kOk},        {1, 0, kBadReply},     {0x10, 0, kBadReply},
      {4, 0, kOk},          {5, 0, kOk},           {6, 0, kOk},           {7, 0, kOk},
      {8, 0, kOk},          {11, 0, kOk},          {12, 0, kOk},          {13, 0, kOk},
      {9, 0, kBadReply},    {1, 251, kStatus251},  {1, 252, kStatus252or255},
      {1, 253, kTimeout},   {1, 254, kStatus254},  {1, 255, kStatus252or255},
      {1, 2, kBadReply},    {1, 250, kBadReply},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_status_result(c.code, c.status), c.result)
        << "code " << int(c.code) << " status " << int(c.status);
}

TEST(SessionStatus, SecondFraming) {
  // The answer code needs status 1, the challenge code needs status 4 and then has four extra
  // bytes, code 13 passes 0 and 251, and the restart code passes even 77.
  const struct {
    uint8_t code, status;
    int result;
    size_t extra;
  } cases[] = {
      {kGen2AnswerCode, 1, kOk, 0},        {kGen2AnswerCode, 0, kBadReply, 0},
      {kGen2AnswerCode, 4, kBadReply, 0},  {kGen2ChallengeCode, 4, kOk, 4},
      {kGen2ChallengeCode, 1, kBadReply, 0}, {13, 0, kOk, 0},
      {13, 251, kOk, 0},                   {13, 253, kTimeout, 0},
      {13, 254, kStatus254, 0},            {13, 252, kStatus252or255, 0},
      {13, 255, kStatus252or255, 0},       {kGen2RestartCode, 77, kOk, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_short_result(c.code, c.status), c.result)
        << "code " << int(c.code) << " status " << int(c.status);
    EXPECT_EQ(session_short_extra(c.code, c.status), c.extra) << "code " << int(c.code);
  }
}

TEST(SessionFrame, RequestAndReplyHeader) {
  const uint8_t payload[3] = {9, 8, 7};
  uint8_t out[8];
  // Code, 1, big-endian length, payload: 4 + 3 = 7 bytes; with room for only 6, the result is 0.
  ASSERT_EQ(session_frame(0x19, payload, 3, out, sizeof out), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0x19, 1, 0, 3, 9, 8, 7}));
  EXPECT_EQ(session_frame(0x19, payload, 3, out, 6), 0u);

  size_t length = 99;
  const uint8_t good[4] = {0x19, 1, 0x01, 0x02};
  // The last two header bytes are a big-endian length, here 0x0102, which must not exceed the room
  // given as the third argument.
  EXPECT_EQ(session_reply_header(0x19, good, 0x102, &length), kOk);
  EXPECT_EQ(length, 0x102u);
  EXPECT_EQ(session_reply_header(0x19, good, 0x101, &length), kBadReply);  // more than the room
  const uint8_t wrong_echo[4] = {0x18, 1, 0, 0};
  EXPECT_EQ(session_reply_header(0x19, wrong_echo, 16, &length), kBadReply);
}

TEST(Login, MessagesOfBothGenerations) {
  const uint8_t challenge[4] = {0xde, 0xad, 0x01, 0x00};
  uint8_t digest[16];
  // The password characters and the four challenge bytes are hashed back to back, with no
  // terminator between them.
  login_digest("secret", challenge, digest);
  uint8_t expect[16];
  const uint8_t input[] = {'s', 'e', 'c', 'r', 'e', 't', 0xde, 0xad, 0x01, 0x00};
  md5_digest(expect, input, sizeof input);
  EXPECT_EQ(0, std::memcmp(digest, expect, 16));

  uint8_t c1[4];
  gen1_challenge_request(c1);
  // The first generation's challenge request is a bare header with code 0 and zero length; its
  // answer is code 1 with the 16-byte digest as payload.
  EXPECT_EQ(std::vector<uint8_t>(c1, c1 + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
  uint8_t a1[20];
  gen1_answer_request(digest, a1);
  EXPECT_EQ(std::vector<uint8_t>(a1, a1 + 4), (std::vector<uint8_t>{1, 1, 0, 16}));
  EXPECT_EQ(0, std::memcmp(a1 + 4, digest, 16));

  uint8_t a2[17];
  gen2_answer_request(digest, a2);
  EXPECT_EQ(a2[0], 0);
  EXPECT_EQ(0, std::memcmp(a2 + 1, digest, 16));
  uint8_t r2[2];
  gen2_restart_request(0x1203, r2);
  EXPECT_EQ(std::vector<uint8_t>(r2, r2 + 2), (std::vector<uint8_t>{2, 3}));

  uint8_t got[4];
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(gen1_challenge_from_data(data, 4, got), kOk);
  EXPECT_EQ(0, std::memcmp(got, data, 4));
  EXPECT_EQ(gen1_challenge_from_data(data, 3, got), kBadReply);  // too short: nothing stale taken
}

TEST(Login, DigestUsesAtMostSixteenCharacters) {
  const uint8_t challenge[4] = {1, 2, 3, 4};
  char field[17];
  // There is no zero within the first 16 bytes, so the digest must stop after 16 characters rather
  // than look for a terminator.
  std::memcpy(field, "0123456789abcdefXYZ", 17);  // 17 bytes, no NUL within 16
  uint8_t a[16], b[16];
  login_digest(field, challenge, a);
  login_digest("0123456789abcdef", challenge, b);
  EXPECT_EQ(0, std::memcmp(a, b, 16));
}

}  // namespace
}  // namespace devconfig::wire
