// Request bytes and reply checks of the command protocol.
#include "protocol.h"

#include <gtest/gtest.h>

#include <vector>

using namespace netserial;

namespace {

// Copies the first length bytes of the request into ints, so failures print numbers rather than
// characters.
std::vector<int> bytes(const Request& r) { return std::vector<int>(r.bytes, r.bytes + r.length); }

}  // namespace

TEST(Protocol, RequestsCarryCodeCountAndParameters) {
  struct Case {
    const char* what;
    Request request;
    std::vector<int> want;
  };
  // Each request is the command code, then a parameter count, then the parameters. For flow
  // control, each of the value's four low bits becomes one byte, lowest bit first: 5 gives 1,0,1,0
  // and 10 gives 0,1,0,1. Baud writes the rate as four little-endian bytes: 115200 is 0x01C200.
  const Case cases[] = {
      {"ioctl", make_ioctl(8, 3), {16, 2, 8, 3}},
      {"flow 5", make_flowctrl(5), {17, 4, 1, 0, 1, 0}},
      {"flow 10", make_flowctrl(10), {17, 4, 0, 1, 0, 1}},
      {"lctrl DTR", make_lctrl(1), {18, 2, 1, 0}},
      {"lctrl RTS", make_lctrl(2), {18, 2, 0, 1}},
      {"line status", make_request(kCmdLineStatus), {19, 0}},
      {"flush", make_flush(2), {20, 1, 2}},
      {"baud 115200", make_baud(115200), {23, 4, 0x00, 0xC2, 0x01, 0x00}},
      {"baud 921600", make_baud(921600), {23, 4, 0x00, 0x10, 0x0E, 0x00}},
      {"characters", make_xonxoff_chars(0x11, 0x13), {24, 2, 0x11, 0x13}},
      {"break on", make_request(kCmdBreakOn), {33, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes(c.request), c.want) << c.what;
}

TEST(Protocol, BaudIndexMapsToDeviceCodeAndKeptRate) {
  struct Case {
    int index;
    int code;
    bool kept;
    uint32_t rate;
  };
  // Both 8 and 14 map to device code 8. Index 2 maps to code 16, which has no kept rate. Indices
  // -1 and 20 are out of range and give -1.
  const Case cases[] = {
      {0, 18, true, 50},     {2, 16, false, 0},      {5, 0, true, 300},    {8, 8, true, 38400},
      {14, 8, true, 38400},  {15, 9, true, 57600},   {16, 10, true, 115200}, {19, 13, true, 921600},
      {-1, -1, false, 0},    {20, -1, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baud_device_code(c.index), c.code) << c.index;
    // kept_rate_of_code is only called for valid codes. Presetting rate to 12345 shows whether the
    // call wrote it.
    if (c.code < 0) continue;
    uint32_t rate = 12345;
    EXPECT_EQ(kept_rate_of_code(c.code, &rate), c.kept) << c.index;
    if (c.kept) EXPECT_EQ(rate, c.rate) << c.index;
    else EXPECT_EQ(rate, 12345u) << "a code without a kept rate leaves it alone";
  }
}

TEST(Protocol, ReplySizes) {
  // Reply sizes count the code and count bytes too: line status has three flag bytes, so 5.
  EXPECT_EQ(reply_size(kCmdLineStatus), 5);
  for (Command c : {kCmdInQueue, kCmdOutQueue, kCmdBreakCount, kCmdDataStatus}) EXPECT_EQ(reply_size(c), 4);
  for (Command c : {kCmdIoctl, kCmdFlowCtrl, kCmdBaud, kCmdBreakOn, kCmdSetXoff}) EXPECT_EQ(reply_size(c), 3);
}

TEST(Protocol, ReplyChecksAndValues) {
  struct Case {
    const char* what;
    int32_t (*parse)(const uint8_t*, int);
    std::vector<uint8_t> reply;
    int32_t want;
  };
  // A line-status reply needs code 19, count 3 and five bytes in all. A flag counts only when its
  // byte is exactly 1; a 2 adds nothing. The in-queue reply is two little-endian bytes placed in
  // the upper 16 bits ({0x34, 0x12} gives 0x12340000). The out-queue reply is the same value left
  // unshifted. Break count is big-endian, and its count byte is not checked. Data status reads its
  // third byte as signed, so 0xFF is -1.
  const Case cases[] = {
      {"status all set", parse_lstatus, {19, 3, 1, 0, 1}, 10},
      {"status DSR and CTS", parse_lstatus, {19, 3, 1, 1, 0}, 3},
      {"status only 1 counts", parse_lstatus, {19, 3, 2, 2, 2}, 0},
      {"status wrong code", parse_lstatus, {18, 3, 1, 1, 1}, kSocketError},
      {"status wrong count", parse_lstatus, {19, 2, 1, 1, 1}, kSocketError},
      {"status short", parse_lstatus, {19, 3, 1}, kSocketError},
      // Counts are unsigned bytes: 0x80 and above add, never subtract.
      {"in queue", parse_iqueue, {21, 2, 0x34, 0x12}, 0x12340000},
      {"in queue high bytes", parse_iqueue, {21, 2, 0x80, 0x7F}, 0x7F800000},
      {"in queue wrong form", parse_iqueue, {22, 2, 0, 0}, kSocketError},
      {"out queue", parse_oqueue, {22, 2, 0x34, 0x12}, 0x1234},
      {"out queue high bytes", parse_oqueue, {22, 2, 0x80, 0xFF}, 0xFF80},
      {"out queue wrong count", parse_oqueue, {22, 3, 0, 0}, kSocketError},
      {"break count", parse_breakcount, {55, 0, 0x12, 0x34}, 0x1234},
      {"break count high bytes", parse_breakcount, {55, 9, 0x80, 0x90}, 0x8090},
      {"break count wrong code", parse_breakcount, {56, 2, 0, 1}, kSocketError},
      {"data status signed", parse_data_status, {56, 0, 0xFF, 0}, -1},
      {"data status", parse_data_status, {56, 0, 5, 0}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.parse(c.reply.data(), static_cast<int>(c.reply.size())), c.want) << c.what;
}

TEST(Protocol, BreakRepliesMustSayOk) {
  // A reply counts as success only when it repeats the command's own code and is followed by
  // 'O','K'.
  const uint8_t ok_on[] = {33, 'O', 'K'}, ok_off[] = {34, 'O', 'K'}, no[] = {33, 78, 79};
  EXPECT_EQ(parse_break_ok(kCmdBreakOn, ok_on, 3), kOk);
  EXPECT_EQ(parse_break_ok(kCmdBreakOff, ok_off, 3), kOk);
  // A break-on reply given to a break-off command fails, because the code must match the command.
  EXPECT_EQ(parse_break_ok(kCmdBreakOff, ok_on, 3), kSocketError);
  EXPECT_EQ(parse_break_ok(kCmdBreakOn, no, 3), kSocketError);
}

TEST(Protocol, CheckedRepliesMustBeWholeOthersCountFromTheirFirstByte) {
  struct Case {
    const char* what;
    Command code;
    std::vector<uint8_t> reply;
    int32_t want;
  };
  // Commands without a parsed value succeed on any single first byte. An empty reply is kTimeout.
  // Commands with a parsed value need all reply_size bytes, and anything shorter is kSocketError.
  const Case cases[] = {
      {"ioctl, one byte", kCmdIoctl, {16}, kOk},
      {"flow, any byte", kCmdFlowCtrl, {0x99}, kOk},
      {"baud, whole", kCmdBaud, {23, 'O', 'K'}, kOk},
      {"flush, nothing", kCmdFlush, {}, kTimeout},
      {"status, short", kCmdLineStatus, {19, 3, 1, 0}, kSocketError},
      {"status, whole", kCmdLineStatus, {19, 3, 1, 0, 1}, 10},
      {"in queue, short", kCmdInQueue, {21, 2, 1}, kSocketError},
      {"break on, short", kCmdBreakOn, {33, 'O'}, kSocketError},
      {"break off, whole", kCmdBreakOff, {34, 'O', 'K'}, kOk},
      {"break count, short", kCmdBreakCount, {55}, kSocketError},
      {"data status, whole", kCmdDataStatus, {56, 0, 3, 0}, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command_result(c.code, c.reply.data(), static_cast<int>(c.reply.size())), c.want) << c.what;
}
