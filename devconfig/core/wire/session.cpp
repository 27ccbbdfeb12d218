/*
 * Builds and checks the TCP session's messages without touching a socket. The first framing has a
 * 4-byte header (code, 1 or a status, big-endian length): session_frame writes it,
 * session_reply_header checks a reply's code echo and stated length, and session_status_result
 * turns the status byte into a result. The second framing is [code, status] plus optional data,
 * read through session_short_extra and session_short_result. The login helpers build the challenge
 * and answer messages, and the MD5 digest goes between them.
 */
#include "wire/session.h"

#include <cstring>

#include "wire/bytes.h"
#include "wire/md5.h"
#include "wire/results.h"

namespace devconfig::wire {

size_t session_frame(uint8_t code, const uint8_t* payload, size_t payload_length, uint8_t* out,
                     size_t cap) {
  // The length field is 16 bits, so longer payloads cannot be stated. The frame needs 4 header
  // bytes plus the payload, e.g. cap 20 for a 16-byte digest.
  if (payload_length > 0xFFFF || cap < kSessionHeader + payload_length) return 0;
  out[0] = code;
  out[1] = 1;
  put_be16(out + 2, uint16_t(payload_length));
  if (payload_length) std::memcpy(out + kSessionHeader, payload, payload_length);
  return kSessionHeader + payload_length;
}

int session_reply_header(uint8_t code, const uint8_t header[4], size_t data_max,
                         size_t* data_length) {
  // Byte 1, the status, is not looked at here; session_status_result decides on it.
  if (header[0] != code) return kBadReply;
  const size_t stated = get_be16(header + 2);
  if (stated > data_max) return kBadReply;
  *data_length = stated;
  return kOk;
}

int session_status_result(uint8_t code, uint8_t status) {
  switch (status) {
    case 1:
      return kOk;
    case 0:
      // Status 0 counts as success only for codes 4, 5, 6, 7, 8, 11, 12 and 13; for every other
      // code it is a bad reply.
      switch (code) {
        case 4: case 5: case 6: case 7: case 8: case 11: case 12: case 13:
          return kOk;
        default:
          return kBadReply;
      }
    case 251:
      return kStatus251;
    case 252:
    case 255:
      return kStatus252or255;
    case 253:
      return kTimeout;
    case 254:
      return kStatus254;
    default:
      return kBadReply;
  }
}

size_t session_short_extra(uint8_t code, uint8_t status) {
  // Only the challenge (code 20 answered with status 4) carries data: the 4 challenge bytes.
  return (code == kGen2ChallengeCode && status == kGen2ChallengeStatus) ? 4 : 0;
}

int session_short_result(uint8_t code, uint8_t status) {
  switch (code) {
    case kGen2AnswerCode:
      return status == 1 ? kOk : kBadReply;
    case kGen2ChallengeCode:
      return status == kGen2ChallengeStatus ? kOk : kBadReply;
    // For the upload, every status up to 251 is success; 252, 255 and any other value above 254
    // give kStatus252or255.
    case 13:  // upload
      if (status <= 251) return kOk;
      if (status == 253) return kTimeout;
      if (status == 254) return kStatus254;
      return kStatus252or255;
    // Codes other than the answer, the challenge and the upload accept any status.
    default:
      return kOk;
  }
}

size_t bounded_strlen(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != '\0') ++n;
  return n;
}

void login_digest(const char* password, const uint8_t challenge[4], uint8_t out[16]) {
  Md5 m;
  // At most 16 characters are read, so a password field filled to its end without a NUL is still
  // read within 16 bytes.
  m.update(password, bounded_strlen(password, kPasswordMax));
  m.update(challenge, 4);
  m.final(out);
}

void gen1_challenge_request(uint8_t out[4]) {
  out[0] = kGen1ChallengeCode;
  out[1] = 1;
  out[2] = 0;
  out[3] = 0;
}

int gen1_challenge_from_data(const uint8_t* data, size_t data_length, uint8_t challenge[4]) {
  if (data_length < 4) return kBadReply;
  std::memcpy(challenge, data, 4);
  return kOk;
}

void gen1_answer_request(const uint8_t digest[16], uint8_t out[20]) {
  // 4 header bytes plus the 16-byte digest fill the 20 bytes exactly, so session_frame cannot
  // refuse here.
  session_frame(kGen1AnswerCode, digest, 16, out, 20);
}

void gen2_answer_request(const uint8_t digest[16], uint8_t out[17]) {
  // The second framing has no length field: the code, then the digest, 17 bytes.
  out[0] = kGen2AnswerCode;
  std::memcpy(out + 1, digest, 16);
}

void gen2_restart_request(uint32_t argument, uint8_t out[2]) {
  out[0] = kGen2RestartCode;
  // Only the argument's low byte is sent.
  out[1] = uint8_t(argument);
}

}  // namespace devconfig::wire
