// Tests on the test LAN against the fake units: the library core linked in,
// started as the port libraries start it, with short search rounds.
#pragma once

#include <quorlink.h>

#include <fakeunit_client.h>
#include <test_bytes.h>

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <map>
#include <sstream>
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

  // Enables fake unit n with the settings and attaches it as found by a directed
  // search; returns the slot index.
  int attach(int n, const std::string& settings = "") {
    units.enable(n, settings);
    DSINFO d{};
    EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(n), nullptr, &d, 1), 1) << "unit " << n;
    int index = -1;
    EXPECT_EQ(dsc_Attach(&d, &index), 1);
    return index;
  }

  // The unit's "info" line as key -> value (protocol modules add their state).
  std::map<std::string, std::string> info(int n) {
    std::map<std::string, std::string> out;
    const std::vector<std::string> lines = units.command("info " + std::to_string(n));
    std::istringstream words(lines.empty() ? "" : lines[0]);
    for (std::string w; words >> w;) {
      const size_t eq = w.find('=');
      if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return out;
  }

  // The datagrams unit n received on a port.
  std::vector<fakeunit::LoggedDatagram> received(int n, int port) {
    std::vector<fakeunit::LoggedDatagram> out;
    for (const fakeunit::LoggedDatagram& d : units.log())
      if (d.unit == n && d.port == port) out.push_back(d);
    return out;
  }

  static constexpr int kRoundMs = 300;
  fakeunit::Client units;
};

inline uint32_t pc_ip() { return inet_addr("10.77.0.1"); }

using testbytes::hex;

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
