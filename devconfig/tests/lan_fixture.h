// A test on the test LAN: the library started, the fake units reset, units
// attached as found by a directed search, and their state read back.
#pragma once

#include <quorlink.h>

#include <fakeunit_client.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dsc_init(), 1);
    fake.reset();
  }
  void TearDown() override {
    for (int index : attached) dsc_Detach(index);
    dsc_end();
  }

  // Enables fake unit n with the settings and attaches it.
  int attach(int n, const std::string& settings = "") {
    fake.enable(n, settings);
    DSINFO d{};
    EXPECT_EQ(dsc_EnumSearch_ex(fakeunit::unit_ip(n), nullptr, &d, 1), 1) << "unit " << n;
    int index = -1;
    EXPECT_EQ(dsc_Attach(&d, &index), 1);
    attached.push_back(index);
    return index;
  }

  // The unit's "info" line as key -> value.
  std::map<std::string, std::string> info(int n) {
    std::map<std::string, std::string> out;
    const std::vector<std::string> lines = fake.command("info " + std::to_string(n));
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
    for (const fakeunit::LoggedDatagram& d : fake.log())
      if (d.unit == n && d.port == port) out.push_back(d);
    return out;
  }

  fakeunit::Client fake;
  std::vector<int> attached;
};
