// Tests on the test LAN against the fake units: the library core linked in,
// started as the port libraries start it, with short search rounds.
#pragma once

#include <quorlink.h>

#include <fakeunit_client.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <string>
#include <vector>

class Lan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dsc_init(), 1);
    units.reset();
    dsc_SetSearchOpt(kRoundMs, 2);
  }
  void TearDown() override {
    for (int i = 0; i < DSC_SLOT_COUNT; ++i) dsc_Detach(i);
    dsc_SetSearchOpt(1000, 5);
    dsc_end();
  }

  static constexpr int kRoundMs = 300;
  fakeunit::Client units;
};

inline uint32_t pc_ip() { return inet_addr("10.77.0.1"); }

inline std::string hex(const std::vector<uint8_t>& v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Records that a search hands to its callback (a plain function: the library
// calls it with the standard Windows convention).
struct SearchLog {
  std::vector<DSINFO> found;
  int nulls = 0;
  int cancel_at_record = 0;  // return 0 for this record (1-based)
  int cancel_at_null = 0;    // return 0 at this end-of-round call
};
extern SearchLog* g_search_log;
int __stdcall record_search(DSINFO* info);
