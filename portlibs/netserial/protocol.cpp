/*
 * Builds the byte requests of the command channel and checks and decodes the replies that come
 * back on it. Each builder packs a code, a parameter count and the parameters into a Request
 * through build. reply_complete tells a reader when enough bytes have arrived, and command_result
 * then picks the parse routine for the code. Commands without a tested reply succeed on their
 * first byte and give kTimeout on none.
 */
#include "protocol.h"

#include <initializer_list>

namespace netserial {

namespace {

// Indexed by baud index 0..kMaxBaudIndex; baud_device_code range-checks before reading it, so
// index 5 gives 0 and index 20 gives -1.
constexpr int kDeviceCodeOfIndex[kMaxBaudIndex + 1] = {18, 17, 16, 15, 14, 0, 1, 2, 8, 3,
                                                       4,  5,  6,  7,  8,  9, 10, 11, 12, 13};

struct KeptRate {
  int code;
  uint32_t rate;
};
// Searched linearly by kept_rate_of_code; a code that is absent here, such as 16, makes that call
// return false and leave the rate untouched.
constexpr KeptRate kKeptRates[] = {
    {0, 300},      {1, 600},      {2, 1200},     {3, 2400},     {4, 4800},     {5, 7200},
    {6, 9600},     {7, 19200},    {8, 38400},    {9, 57600},    {10, 115200},  {11, 230400},
    {12, 460800},  {13, 921600},  {14, 150},     {15, 134},     {17, 75},      {18, 50},
};

// The parameters start at byte 2 and length counts the two header bytes. The longest list here has
// four bytes and fills 6 of the 8, so a list may hold at most six.
Request build(uint8_t code, std::initializer_list<uint8_t> params) {
  Request r{};
  r.bytes[0] = code;
  r.bytes[1] = static_cast<uint8_t>(params.size());
  int i = 2;
  for (uint8_t p : params) r.bytes[i++] = p;
  r.length = i;
  return r;
}

}  // namespace

int baud_device_code(int baud_index) {
  if (baud_index < 0 || baud_index > kMaxBaudIndex) return -1;
  return kDeviceCodeOfIndex[baud_index];
}

bool kept_rate_of_code(int device_code, uint32_t* rate) {
  for (const KeptRate& k : kKeptRates) {
    if (k.code == device_code) {
      *rate = k.rate;
      return true;
    }
  }
  return false;
}

Request make_request(Command code) { return build(code, {}); }

Request make_ioctl(int device_code, int mode) {
  return build(kCmdIoctl, {static_cast<uint8_t>(device_code), static_cast<uint8_t>(mode)});
}

Request make_flowctrl(int flags) {
  // Splits the low four bits of flags into four 0/1 parameters, lowest bit first: flags 5 gives 1,
  // 0, 1, 0.
  return build(kCmdFlowCtrl, {static_cast<uint8_t>(flags & 1), static_cast<uint8_t>((flags >> 1) & 1),
                              static_cast<uint8_t>((flags >> 2) & 1), static_cast<uint8_t>((flags >> 3) & 1)});
}

Request make_lctrl(int value) {
  return build(kCmdLineCtrl, {static_cast<uint8_t>(value & 1), static_cast<uint8_t>((value >> 1) & 1)});
}

Request make_flush(int value) { return build(kCmdFlush, {static_cast<uint8_t>(value)}); }

Request make_baud(uint32_t rate) {
  // Least significant byte first: 38400 (0x9600) goes out as 0x00, 0x96, 0x00, 0x00.
  return build(kCmdBaud, {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                          static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24)});
}

Request make_xonxoff_chars(uint8_t xon, uint8_t xoff) { return build(kCmdXonXoffChars, {xon, xoff}); }

int reply_size(Command code) {
  switch (code) {
    case kCmdLineStatus:
      return 5;
    case kCmdInQueue:
    case kCmdOutQueue:
    case kCmdBreakCount:
    case kCmdDataStatus:
      return 4;
    default:
      return 3;
  }
}

bool reply_is_tested(Command code) {
  switch (code) {
    case kCmdLineStatus:
    case kCmdInQueue:
    case kCmdOutQueue:
    case kCmdBreakOn:
    case kCmdBreakOff:
    case kCmdBreakCount:
    case kCmdDataStatus:
      return true;
    default:
      return false;
  }
}

// A tested command waits for its full reply, for example 4 bytes for kCmdInQueue; an untested one
// such as kCmdBaud is complete after one byte.
bool reply_complete(Command code, int n) { return n >= (reply_is_tested(code) ? reply_size(code) : 1); }

int32_t command_result(Command code, const uint8_t* r, int n) {
  switch (code) {
    case kCmdLineStatus:
      return parse_lstatus(r, n);
    case kCmdInQueue:
      return parse_iqueue(r, n);
    case kCmdOutQueue:
      return parse_oqueue(r, n);
    case kCmdBreakOn:
    case kCmdBreakOff:
      return parse_break_ok(code, r, n);
    case kCmdBreakCount:
      return parse_breakcount(r, n);
    case kCmdDataStatus:
      return parse_data_status(r, n);
    default:
      return n >= 1 ? kOk : kTimeout;
  }
}

int32_t parse_lstatus(const uint8_t* r, int n) {
  // The reply must echo the code with a count of 3. Each flag byte counts only when it equals 1:
  // the reply 19, 3, 1, 0, 1 gives 2 + 8 = 10.
  if (n < 5 || r[0] != kCmdLineStatus || r[1] != 3) return kSocketError;
  int32_t bits = 0;
  if (r[2] == 1) bits += 2;
  if (r[3] == 1) bits += 1;
  if (r[4] == 1) bits += 8;
  return bits;
}

// The counts are unsigned bytes; each read keeps its own byte order.
int32_t parse_iqueue(const uint8_t* r, int n) {
  if (n < 4 || r[0] != kCmdInQueue || r[1] != 2) return kSocketError;
  uint32_t swapped = (static_cast<uint32_t>(r[3]) << 8) | r[2];
  return static_cast<int32_t>(swapped << 16);
}

int32_t parse_oqueue(const uint8_t* r, int n) {
  if (n < 4 || r[0] != kCmdOutQueue || r[1] != 2) return kSocketError;
  return static_cast<int32_t>((static_cast<uint32_t>(r[3]) << 8) | r[2]);
}

int32_t parse_breakcount(const uint8_t* r, int n) {
  if (n < 4 || r[0] != kCmdBreakCount) return kSocketError;
  return static_cast<int32_t>((static_cast<uint32_t>(r[2]) << 8) | r[3]);
}

int32_t parse_data_status(const uint8_t* r, int n) {
  if (n < 4 || r[0] != kCmdDataStatus) return kSocketError;
  // The status byte is read as signed, so 0xFF gives -1 and 0x05 gives 5.
  return static_cast<int8_t>(r[2]);
}

int32_t parse_break_ok(Command code, const uint8_t* r, int n) {
  // The reply must be the command's own code followed by the two characters 'O' and 'K'.
  if (n < 3 || r[0] != code || r[1] != 'O' || r[2] != 'K') return kSocketError;
  return kOk;
}

}  // namespace netserial
