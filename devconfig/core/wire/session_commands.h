// The session commands that change a unit or make it act, and the few session
// reads: one request builder per command code, the masked password and key
// change block, the mail account block and the PPP blocks with their masks.
// Pure functions: the socket work is in core.
//
// A request is [code, 1, payload length BE, payload]; numbers inside payloads
// are little-endian, IPv4 addresses go as the caller hands them, unused bytes
// are zero. Texts are cut to their field, never written past it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

// The argument words of a command: a value, or a pointer to the caller's text,
// record or argument record (below), as each code says.
struct SessionArgs {
  uintptr_t first = 0;
  uintptr_t second = 0;
  uint32_t tick = 0;  // the PC's millisecond tick: the masks' salt
};

// Argument records of the masked commands.
struct ChangeArgs {  // 0x11 password, 0x0a private key
  const char* new_value;
  const char* login_password;  // the slot's password field
};
struct MailArgs {  // 0x60 (in), 0x61 (out: char[16] each)
  char* user;
  char* mail_password;
  const char* login_password;
};
struct FilterRuleArgs {  // 0x51; the second word points to one IPFILTERENTRY
  uint32_t rule_index;
  uint32_t filter_on;
};
struct PppArgs {  // 0x71, 0x72; the second word points to the PPPCONFIG
  uint32_t port;
  const char* login_password;
};
struct PppUsersArgs {  // 0x73, 0x74, 0x77, 0x78; the second word points to the table
  uint32_t users;      // reads write the number of users back (at most 16)
  const char* login_password;
};

constexpr size_t kPppConfigSize = 116;
constexpr size_t kPppConfigExSize = 40;
constexpr size_t kPppAuthTableSize = 640;
constexpr size_t kPppAuthTableExSize = 512;
constexpr size_t kPppMaxUsers = 16;

using SessionBuild = size_t (*)(const SessionArgs& args, uint8_t* payload);
using SessionDecode = int (*)(const uint8_t* reply, size_t length, const SessionArgs& args);

struct SessionCommand {
  uint16_t code;
  uint16_t payload_length;
  uint16_t reply_max;     // bytes of the reply kept, header included
  SessionBuild build;     // writes the payload (zeroed before); returns its length
  SessionDecode decode;   // reads only; null for the commands that answer with a status
};

// The command of a code (the first-framing commands only: not the login and
// second-generation rows), or null.
const SessionCommand* session_command_find(uint16_t code);
const SessionCommand* session_commands(size_t* count);

constexpr size_t kSessionRequestMax = 4 + 648;

// Builds a whole request. Returns its length, or 0 when a needed pointer is null.
size_t session_command_request(const SessionCommand& command, const SessionArgs& args, uint8_t* out,
                               size_t cap);

// The 40-byte change block of the password (0x11) and private key (0x0a):
// tick LE, the new value padded to 16 XOR MD5(login password, tick LE), tick BE,
// MD5(new value, tick BE).
void change_block(const char* new_value, const char* login_password, uint32_t tick, uint8_t out[40]);

// Masks. The mail account and extended PPP masks: MD5(login password cut to 15
// characters, tick bytes). The older PPP mask: MD5(K, T) followed by the first
// four bytes of K || T, K the login password (at most 19 characters).
void short_mask(const char* login_password, const uint8_t tick[4], uint8_t out[16]);
void ppp_old_mask(const char* login_password, const uint8_t tick[4], uint8_t out[20]);

// The unit's port count of a PPP settings reply (0x72, 0x76): byte 6.
int ppp_reply_port_count(const uint8_t* reply, size_t length);

}  // namespace devconfig::wire
