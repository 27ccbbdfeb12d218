// Command protocol of a network serial port: request building and reply checks.
// Platform-free: the library, the fake units and the host tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace netserial {

// Result codes of the library.
enum : int32_t {
  kOk = 0,
  kBadHandle = -1,
  kBadArgument = -2,
  kNoThread = -3,
  kLoginRefused = -100,
  kLoginNoAnswer = -101,
  kUnitNotFound = -102,
  kConnectFailed = -200,
  kNoSocket = -201,
  kSocketError = -202,
  kTimeout = -203,
  kTooManyConnections = -204,
  kLockTimeout = -301,
  // Internals of the keep-alive and reconnect threads.
  kNoReplyYet = -901,
  kProbeWaiting = -902,
  kNotBroken = -903,   // the connection is no longer waiting for reconnection
  kLockBusy = -904,    // a lock was busy: try again in a later round
};

// Command codes on the command connection.
enum Command : uint8_t {
  kCmdIoctl = 16,
  kCmdFlowCtrl = 17,
  kCmdLineCtrl = 18,
  kCmdLineStatus = 19,
  kCmdFlush = 20,
  kCmdInQueue = 21,
  kCmdOutQueue = 22,
  kCmdBaud = 23,
  kCmdXonXoffChars = 24,
  kCmdBreakOn = 33,
  kCmdBreakOff = 34,
  kCmdSetXon = 51,
  kCmdSetXoff = 52,
  kCmdBreakCount = 55,
  kCmdDataStatus = 56,
};

// One request: code, parameter count, parameters.
struct Request {
  uint8_t bytes[8];
  int length;
};

constexpr int kMaxBaudIndex = 19;
constexpr int kMaxMode = 39;
constexpr uint32_t kMaxRate = 921600;

// Device baud code of a baud index 0..19; -1 outside the range.
int baud_device_code(int baud_index);
// The rate kept for a device code; false for a code without one (16 and unknown codes).
bool kept_rate_of_code(int device_code, uint32_t* rate);

// Request builders. The callers check the ranges first.
Request make_request(Command code);  // commands without parameters
Request make_ioctl(int device_code, int mode);
Request make_flowctrl(int flags);
Request make_lctrl(int value);
Request make_flush(int value);
Request make_baud(uint32_t rate);
Request make_xonxoff_chars(uint8_t xon, uint8_t xoff);

// Size of the fixed reply of a command.
int reply_size(Command code);
// Whether the command's reply is checked (it echoes the code). Such a reply is read
// until it is whole; any other reply counts once its first byte is there.
bool reply_is_tested(Command code);
// Whether n received bytes are enough reply for the command.
bool reply_complete(Command code, int n);
// The command's result from its reply as received (n bytes, at most its size): the
// value or kOk, kSocketError for a tested reply of the wrong form, kTimeout for none.
int32_t command_result(Command code, const uint8_t* r, int n);

// Reply checks. Each takes the reply bytes as received (n of them) and returns the
// command's result or kSocketError for a reply of the wrong form.
int32_t parse_lstatus(const uint8_t* r, int n);
int32_t parse_iqueue(const uint8_t* r, int n);
int32_t parse_oqueue(const uint8_t* r, int n);
int32_t parse_breakcount(const uint8_t* r, int n);
int32_t parse_data_status(const uint8_t* r, int n);
// Break on/off: the code followed by "OK".
int32_t parse_break_ok(Command code, const uint8_t* r, int n);

}  // namespace netserial
