// The IP address report listener against reports sent by the fake units.
#include "lan_fixture.h"

#include <test_bytes.h>

#include <quorlink_records.h>

#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Listening port for the reports; a second start on it returns -3.
constexpr int kPort = 4702;

using Datagram = testbytes::ReportDatagram;

class IpReport : public Lan {
 protected:
  void SetUp() override {
    Lan::SetUp();
    units.enable(1);
    ASSERT_EQ(dsc_IPLocationStart(&socket_, 0, kPort), 1);
    // Fills the report with 0x5A so unchanged() can show that a poll wrote nothing.
    std::memset(&report_, 0x5A, sizeof report_);
  }
  void TearDown() override {
    dsc_IPLocationEnd(socket_);
    Lan::TearDown();
  }
  // Unit 1 sends the datagram; the poll runs once it has arrived.
  int deliver(const Bytes& datagram) {
    // The fake unit sends the hex-encoded datagram to the PC's address on kPort.
    units.set(1, "report=10.77.0.1:" + std::to_string(kPort) + ":" + hex(datagram));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(SOCKET(socket_), &readable);
    timeval tv{5, 0};
    // Waits up to 5 seconds, so the poll runs only once the datagram is queued; with nothing
    // queued, the poll returns -1.
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &tv), 1) << "the report arrives";
    return dsc_IPLocationPoll(socket_, &report_);
  }
  IPLREPORT untouched() const {
    IPLREPORT r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
  }
  bool unchanged() const {
    const IPLREPORT u = untouched();
    return std::memcmp(&u, &report_, sizeof u) == 0;
  }

  uintptr_t socket_ = uintptr_t(INVALID_SOCKET);
  IPLREPORT report_;
};

TEST_F(IpReport, NothingWaitingAndBadArguments) {
  EXPECT_EQ(dsc_IPLocationPoll(socket_, &report_), -1);
  // A null record or an invalid socket gives -5, and neither call writes the report.
  EXPECT_EQ(dsc_IPLocationPoll(socket_, nullptr), -5);
  EXPECT_EQ(dsc_IPLocationPoll(uintptr_t(INVALID_SOCKET), &report_), -5);
  EXPECT_TRUE(unchanged());
}

TEST_F(IpReport, PortAlreadyBoundGivesMinus3) {
  uintptr_t second = 0;
  EXPECT_EQ(dsc_IPLocationStart(&second, 0, kPort), -3);
}

TEST_F(IpReport, WrongMagicAndMagicOnly) {
  // A datagram without the expected magic gives -1; a datagram holding only the magic gives 1 but
  // fills no field.
  EXPECT_EQ(deliver({'I', 'V', 'R', 'B', 1, 1, 'x'}), -1);
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(deliver(Datagram().b), 1);
  EXPECT_TRUE(unchanged());
}

TEST_F(IpReport, FieldsWithUnknownTagsSteppedOver) {
  Datagram d;
  // Tags 7, 8 and 9 here: 7 and 8 are stepped over by their lengths, while 9 fills apid.
  d.field(7, {1, 2, 3})
      .field(1, {'u', 'n', 'i', 't', '1'})
      .field(2, {0x01, 0x01})
      .field(3, {2, 0x77, 0, 0, 1, 1})
      .field(8, {9})
      .field(5, {10, 77, 1, 1})
      .field(9, {0x80, 0, 0, 1});
  ASSERT_EQ(deliver(d.b), 1);
  EXPECT_STREQ(report_.name, "unit1");
  const uint8_t mac[6] = {2, 0x77, 0, 0, 1, 1}, ip[4] = {10, 77, 1, 1}, apid[4] = {0x80, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(report_.mac, mac, 6));
  EXPECT_EQ(0, std::memcmp(&report_.ip, ip, 4));
  EXPECT_EQ(0, std::memcmp(&report_.apid, apid, 4));
  // Tag 2's two bytes 0x01, 0x01 read as 0x0101.
  EXPECT_EQ(report_.hwid, 0x0101);
  EXPECT_EQ(report_.value16, untouched().value16) << "no tag 6 in this report";
}

TEST_F(IpReport, SixtyByteNameIsCutAndTerminated) {
  Datagram d;
  d.field(1, Bytes(60, 'n'));
  ASSERT_EQ(deliver(d.b), 1);
  // A 60-byte name keeps its first 39 bytes, followed by a terminator.
  EXPECT_EQ(std::string(report_.name), std::string(39, 'n'));
  EXPECT_EQ(report_.apid, untouched().apid);
}

TEST_F(IpReport, OversizedDatagramDecodedFromItsFirst128Bytes) {
  Datagram d;
  // Each field takes 2 bytes of tag and length ahead of its data: 2 + 114 fills bytes 4..119, and
  // 2 + 6 fills 120..127.
  d.field(7, Bytes(114, 0));          // bytes 4..119
  d.field(3, {1, 2, 3, 4, 5, 6});     // bytes 120..127
  d.field(9, {0xA, 0xB, 0xC, 0xD});   // behind byte 128
  // The datagram is padded to 200 bytes; tag 9 lies past byte 128 and is never decoded.
  d.b.resize(200, 0x11);
  ASSERT_EQ(deliver(d.b), 1);
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(report_.mac, mac, 6));
  EXPECT_EQ(report_.apid, untouched().apid);
}

}  // namespace
