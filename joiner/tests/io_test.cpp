// Reads and writes of a joined port: fan-out to the members, merge, block modes.
#include "fixture.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace glemora_test {
namespace {

using pelvinsim::Behaviour;

class IoTest : public JoinerTest {
 protected:
  // COM5 with two members of the given read and write block modes; reads return at once
  // with what a member has.
  serialfront::ComPort* open_two(uint32_t read_mode, uint32_t write_mode) {
    MemberSetup m;
    m.read_mode = read_mode;
    m.write_mode = write_mode;
    store_joined_port(5, {m, m});
    EXPECT_EQ(load_joiner(), STATUS_SUCCESS);
    serialfront::ComPort* port = open_port(5);
    if (port) immediate_reads(port);
    return port;
  }
  // Unloads the driver and starts again with fresh member ports, for the next case.
  void restart() {
    kmsim::unload_driver(driver_);
    driver_ = nullptr;
    pelvin_->unload();
    pelvin_ = std::make_unique<pelvinsim::Pelvin>();
    ASSERT_EQ(pelvin_->load(), STATUS_SUCCESS);
  }
  std::vector<pelvinsim::PortRequest> reads_of(uint32_t slot) {
    std::vector<pelvinsim::PortRequest> out;
    for (const auto& r : member(5, slot).requests())
      if (r.major == IRP_MJ_READ) out.push_back(r);
    return out;
  }
};

TEST_F(IoTest, ReadsAreServedFromTheMergeBufferFirst) {
  serialfront::ComPort* port = open_two(0, 1);
  ASSERT_NE(port, nullptr);
  member(5, 0).feed(text("0123"));
  member(5, 1).feed(text("wxyz"));
  // Both members answer the first read; what does not fit waits in the merge buffer.
  serialfront::Transfer first = port->read(4);
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.data, text("0123"));
  ASSERT_EQ(reads_of(0).size(), 1u);
  EXPECT_EQ(reads_of(0)[0].length, 4u);
  serialfront::Transfer second = port->read(4);
  EXPECT_EQ(second.data, text("wxyz"));
  EXPECT_EQ(reads_of(0).size(), 1u) << "served from the merge buffer";
  EXPECT_EQ(reads_of(1).size(), 1u);
  // A read of 4 keeps 2 of member 1's bytes; the next read of 10 asks every member for 10
  // and returns the buffered bytes first.
  member(5, 0).feed(text("abcdef"));
  member(5, 1).feed(text("XY"));
  EXPECT_EQ(port->read(4).data, text("abcd"));
  serialfront::Transfer third = port->read(10);
  EXPECT_EQ(third.data, text("XYef"));
  EXPECT_EQ(reads_of(0).back().length, 10u);
  EXPECT_EQ(reads_of(1).back().length, 10u);
  // A read of 0 bytes completes at once.
  serialfront::Transfer empty = port->read(0);
  EXPECT_EQ(empty.status, STATUS_SUCCESS);
  EXPECT_EQ(empty.bytes, 0u);
}

TEST_F(IoTest, ReadBlockModes) {
  struct Case {
    const char* what;
    uint32_t mode;
    Behaviour second;          // how member 1 answers; member 0 answers at once with "AAAA"
    std::vector<uint8_t> got;  // what the first read returns
    int cancelled;             // member 1's copies cancelled
  } cases[] = {
      {"0: waits for every member", 0, Behaviour::delay(150), text("AAAABBBB"), 0},
      {"1: first answer, the others cancelled", 1, Behaviour::pend_forever(), text("AAAA"), 1},
      {"2: first answer, the others keep running", 2, Behaviour::pend_forever(), text("AAAA"), 0},
      {"1000: polls, then cancels", 1000, Behaviour::pend_forever(), text("AAAA"), 1},
      {"8000: polls until every member answered", 8000, Behaviour::delay(20), text("AAAABBBB"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serialfront::ComPort* port = open_two(c.mode, 1);
    ASSERT_NE(port, nullptr);
    member(5, 0).feed(text("AAAA"));
    member(5, 1).feed(text("BBBB"));
    member(5, 1).script_read(c.second);
    serialfront::Transfer got = port->read(8);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.data, c.got);
    EXPECT_EQ(member(5, 1).cancelled(), c.cancelled);
    if (c.mode == 2) {
      // The member whose read is still out is not asked again.
      member(5, 0).feed(text("CC"));
      EXPECT_EQ(port->read(8).data, text("CC"));
      EXPECT_EQ(reads_of(1).size(), 1u);
      EXPECT_EQ(member(5, 1).pending_reads(), 1u);
    }
    member(5, 1).script_read(Behaviour::normal());
    close_port(port);
    restart();
  }
}

TEST_F(IoTest, LateDataOfAMemberIsKeptForTheNextRead) {
  serialfront::ComPort* port = open_two(2, 1);
  ASSERT_NE(port, nullptr);
  member(5, 0).feed(text("AAAA"));
  member(5, 1).feed(text("BBBB"));
  member(5, 1).script_read(Behaviour::delay(200));
  EXPECT_EQ(port->read(4).data, text("AAAA"));
  ASSERT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).pending_reads() == 0; }));
  size_t asked = reads_of(0).size();
  EXPECT_EQ(port->read(4).data, text("BBBB"));
  EXPECT_EQ(reads_of(0).size(), asked) << "served from the merge buffer";
}

TEST_F(IoTest, MembersAreAskedForNoMoreThanTheMergeBufferHolds) {
  serialfront::ComPort* port = open_two(0, 1);
  ASSERT_NE(port, nullptr);
  std::vector<uint8_t> a(3000, 'a'), b(3000, 'b');
  member(5, 0).feed(a);
  member(5, 1).feed(b);
  serialfront::Transfer first = port->read(3000);
  ASSERT_EQ(first.bytes, 3000u);
  ASSERT_EQ(reads_of(0).size(), 1u);
  ASSERT_EQ(reads_of(1).size(), 1u);
  // The two members share the 4096-byte buffer: each is asked for half of it.
  EXPECT_EQ(reads_of(0)[0].length, 2048u);
  EXPECT_EQ(reads_of(1)[0].length, 2048u);
  // Every byte arrives: nothing was dropped.
  std::vector<uint8_t> all = first.data;
  for (int i = 0; i < 10 && all.size() < 6000; ++i) {
    serialfront::Transfer more = port->read(3000);
    all.insert(all.end(), more.data.begin(), more.data.end());
  }
  ASSERT_EQ(all.size(), 6000u);
  EXPECT_EQ(std::count(all.begin(), all.end(), 'a'), 3000);
  EXPECT_EQ(std::count(all.begin(), all.end(), 'b'), 3000);
}

TEST_F(IoTest, SlowMembersShareTheMergeBufferAndAllDeliver) {
  // Four members that each answer 20 ms after being asked, each with its own 3000 bytes:
  // the top two bits of a byte name its member, the low six count its place.
  constexpr uint32_t kMembers = 4;
  constexpr size_t kEach = 3000;
  store_joined_port(5, std::vector<MemberSetup>(kMembers));
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  immediate_reads(port);
  std::vector<std::vector<uint8_t>> fed(kMembers);
  for (uint32_t j = 0; j < kMembers; ++j) {
    for (size_t i = 0; i < kEach; ++i) fed[j].push_back(static_cast<uint8_t>(j << 6 | (i % 64)));
    member(5, j).script_read(Behaviour::delay(20));
    member(5, j).feed(fed[j]);
  }
  // Read as an application does until every byte came or none came for a long while.
  std::vector<uint8_t> all;
  auto last_byte = std::chrono::steady_clock::now();
  while (all.size() < kMembers * kEach && std::chrono::steady_clock::now() - last_byte < std::chrono::seconds(10)) {
    serialfront::Transfer got = port->read(4096);
    ASSERT_EQ(got.status, STATUS_SUCCESS);
    all.insert(all.end(), got.data.begin(), got.data.end());
    if (got.bytes) last_byte = std::chrono::steady_clock::now();
  }
  for (uint32_t j = 0; j < kMembers; ++j) {
    SCOPED_TRACE("member " + std::to_string(j));
    ASSERT_FALSE(reads_of(j).empty()) << "never asked";
    EXPECT_EQ(reads_of(j)[0].length, 4096u / kMembers) << "an equal share of the empty buffer";
    std::vector<uint8_t> mine;
    std::copy_if(all.begin(), all.end(), std::back_inserter(mine), [&](uint8_t b) { return b >> 6 == j; });
    EXPECT_EQ(mine, fed[j]) << "every byte, in order";
  }
  EXPECT_EQ(all.size(), kMembers * kEach);
  for (uint32_t j = 0; j < kMembers; ++j) member(5, j).script_read(Behaviour::normal());
}

TEST_F(IoTest, WritesReachEveryMemberAndReportTheFirstSuccess) {
  serialfront::ComPort* port = open_two(2, 1);
  ASSERT_NE(port, nullptr);
  member(5, 0).script_write(Behaviour::fail(STATUS_UNSUCCESSFUL));
  member(5, 1).script_write(Behaviour::chunks(5));
  serialfront::Transfer w = port->write(text("hello world"));
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.bytes, 5u);
  EXPECT_EQ(member(5, 1).written(), text("hello"));

  // No member moves data: success with 0 bytes.
  member(5, 1).script_write(Behaviour::fail(STATUS_UNSUCCESSFUL));
  w = port->write(text("abc"));
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  EXPECT_EQ(w.bytes, 0u);
}

TEST_F(IoTest, WriteBlockModes) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool total_timeout;
    bool slow_done_at_return;  // the slow member has written when the write returns
    int slow_cancelled;        // its copy was cancelled
  } cases[] = {
      {"0 waits for every member", 0, false, true, 0},
      {"1 waits for the first and cancels the others", 1, false, false, 1},
      {"2 waits for the first, the others keep running", 2, false, false, 0},
      {"1 with a total time-out waits for every member", 1, true, true, 0},
      {"2 with a total time-out completes at once", 2, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serialfront::ComPort* port = open_two(2, c.mode);
    ASSERT_NE(port, nullptr);
    if (c.total_timeout) {
      SERIAL_TIMEOUTS t{};
      t.ReadIntervalTimeout = 0xFFFFFFFF;
      t.WriteTotalTimeoutConstant = 5000;
      ASSERT_EQ(port->set_timeouts(t), STATUS_SUCCESS);
    }
    member(5, 1).script_write(Behaviour::delay(500));
    serialfront::Transfer w = port->write(text("data"));
    EXPECT_EQ(w.status, STATUS_SUCCESS);
    EXPECT_EQ(member(5, 1).written() == text("data"), c.slow_done_at_return);
    if (c.mode == 2 && c.total_timeout) EXPECT_LE(w.bytes, 4u);
    else EXPECT_EQ(w.bytes, 4u);
    EXPECT_EQ(member(5, 0).written(), text("data"));
    if (c.slow_cancelled) {
      EXPECT_EQ(member(5, 1).cancelled(), 1);
      EXPECT_TRUE(member(5, 1).written().empty());
    } else {
      EXPECT_TRUE(member(5, 1).wait_until([&] { return member(5, 1).written() == text("data"); }));
    }
    close_port(port);
    restart();
  }
}

TEST_F(IoTest, DisabledDirectionsGetNoCopies) {
  MemberSetup reader, writer;
  reader.write = false;
  writer.read = false;
  store_joined_port(5, {reader, writer});
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  serialfront::ComPort* port = open_port(5);
  ASSERT_NE(port, nullptr);
  immediate_reads(port);
  member(5, 0).feed(text("r0"));
  member(5, 1).feed(text("r1"));
  EXPECT_EQ(port->read(8).data, text("r0"));
  EXPECT_EQ(port->write(text("w")).bytes, 1u);
  EXPECT_TRUE(member(5, 0).written().empty());
  EXPECT_EQ(member(5, 1).written(), text("w"));
  EXPECT_TRUE(reads_of(1).empty());
}

TEST_F(IoTest, CleanupCancelsQueuedReadsAndWrites) {
  serialfront::ComPort* port = open_two(0, 0);
  ASSERT_NE(port, nullptr);
  member(5, 0).script_read(Behaviour::pend_forever());
  member(5, 0).script_write(Behaviour::pend_forever());
  auto r1 = port->begin_read(4);
  auto r2 = port->begin_read(4);
  auto w1 = port->begin_write(text("x"));
  auto w2 = port->begin_write(text("y"));
  ASSERT_TRUE(member(5, 0).wait_until([&] { return member(5, 0).pending_reads() == 1 && member(5, 0).pending_writes() == 1; }));
  EXPECT_FALSE(r2->done());
  close_port(port);
  for (auto* op : {&r1, &w1}) ASSERT_TRUE((*op)->wait(10000));
  for (auto* op : {&r2, &w2}) {
    ASSERT_TRUE((*op)->wait(10000));
    EXPECT_EQ((*op)->result().status, STATUS_CANCELLED);
  }
}

}  // namespace
}  // namespace glemora_test
