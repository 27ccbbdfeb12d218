// The TCP session's two framings, their status decoding and the login
// messages of both generations. Pure functions: the socket work is in core.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

constexpr uint16_t kSessionPortGen1 = 4900;
constexpr uint16_t kSessionPortGen2 = 4000;
constexpr size_t kPasswordMax = 16;   // characters, without the NUL
constexpr size_t kSessionHeader = 4;  // code, 1 (request) or status (reply), length (BE)

// First framing: [code, 1, payload length BE, payload]. Returns the frame length,
// or 0 when it does not fit into cap or the payload is longer than 65535 bytes.
size_t session_frame(uint8_t code, const uint8_t* payload, size_t payload_length, uint8_t* out,
                     size_t cap);

// Checks the 4-byte header of a first-framing reply against the request's code and
// the room the caller has for the data behind it. On kOk, *data_length is the
// stated length, which the caller then reads exactly. A wrong code echo or a stated
// length beyond data_max gives kBadReply.
int session_reply_header(uint8_t code, const uint8_t header[4], size_t data_max,
                         size_t* data_length);

// The result that a first-framing status byte gives for a request code.
int session_status_result(uint8_t code, uint8_t status);

// Second framing: [code, status] and, for some codes, data behind. How many bytes
// follow the two status bytes for this code and status (the challenge's 4 bytes).
size_t session_short_extra(uint8_t code, uint8_t status);
// The result that a second-framing status gives for a request code.
int session_short_result(uint8_t code, uint8_t status);

// The login digest: MD5 over the password's characters (at most 16, up to the
// NUL) followed by the 4 challenge bytes as received.
void login_digest(const char* password, const uint8_t challenge[4], uint8_t out[16]);

// Length of a password up to its NUL, looking at no more than limit bytes.
size_t bounded_strlen(const char* s, size_t limit);

// First-generation login. Session codes 0 (challenge) and 1 (answer).
constexpr uint8_t kGen1ChallengeCode = 0;
constexpr uint8_t kGen1AnswerCode = 1;
constexpr size_t kGen1ChallengeRequestLength = 4;
constexpr size_t kGen1AnswerRequestLength = 20;
void gen1_challenge_request(uint8_t out[4]);
// Takes the challenge from the data behind a first-framing reply header.
int gen1_challenge_from_data(const uint8_t* data, size_t data_length, uint8_t challenge[4]);
void gen1_answer_request(const uint8_t digest[16], uint8_t out[20]);

// Second-generation login and restart. Wire codes 20, 0 and 2.
constexpr uint8_t kGen2ChallengeCode = 20;
constexpr uint8_t kGen2AnswerCode = 0;
constexpr uint8_t kGen2RestartCode = 2;
constexpr uint8_t kGen2ChallengeStatus = 4;
constexpr size_t kGen2AnswerRequestLength = 17;
void gen2_answer_request(const uint8_t digest[16], uint8_t out[17]);
void gen2_restart_request(uint32_t argument, uint8_t out[2]);

}  // namespace devconfig::wire
