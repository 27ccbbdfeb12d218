// The mapping store: joined ports made at load, defaults written at open.
#include "fixture.h"

namespace glemora_test {
namespace {

using ConfigTest = JoinerTest;
namespace ns = tavrex::ntstore;

// Builds a store port entry that belongs to joined COM port `major` at slot `minor` and has its
// own COM number `com`; every other field keeps its StorePort default.
StorePort joined(uint8_t major, int32_t minor, uint8_t com) {
  StorePort p;
  p.joined = true;
  p.major = major;
  p.minor = minor;
  p.com = com;
  return p;
}

std::vector<uint32_t> attached_slots(pelvinsim::Pelvin& pelvin, uint32_t n) {
  std::vector<uint32_t> slots;
  for (const auto& r : pelvin.member_requests())
    if (r.attach && r.record.joined_com_number == n) slots.push_back(r.slot);
  return slots;
}

// Each case writes a fresh store, loads the driver, and checks that COM5 exists and which slots
// were attached. In the second case, server 0's only port is disabled and gets no member, so
// server 1's port at minor 0 gives slots {0}.
TEST_F(ConfigTest, TheStoreExamples) {
  struct Case {
    const char* what;
    std::vector<StoreServer> servers;
    uint32_t ports;
    std::vector<uint32_t> slots;  // attached members of COM5
  };
  StorePort disabled = joined(5, 3, 40);
  disabled.enabled = false;
  std::vector<Case> cases = {
      {"two servers, three members", {{}, {}}, 3, {0, 1, 2}},
      {"a server with only a disabled port comes first", {{}, {}}, 1, {0}},
  };
  cases[0].servers[0].ports = {joined(5, 0, 21), joined(5, 1, 22)};
  cases[0].servers[1].ports = {joined(5, 2, 23)};
  cases[1].servers[0].ports = {disabled};
  cases[1].servers[1].ports = {joined(5, 0, 23)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleting the parameters key first keeps values written by one case from reaching the next.
    kmsim::registry::delete_key(parameters_path());
    write_store(c.servers, c.ports);
    ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
    EXPECT_NE(kmsim::find_device(L"\\Device\\Glemora5"), nullptr);
    EXPECT_EQ(attached_slots(*pelvin_, 5), c.slots);
    kmsim::unload_driver(driver_);
    // Nulling driver_ after the unload keeps TearDown from unloading the same driver again.
    driver_ = nullptr;
    // Clearing the requests lets attached_slots see only the next case's requests.
    pelvin_->clear_requests();
  }
}

// The member is the server's second port entry, and its record carries port_number 2. Slot 4 comes
// from minor 4, and read=false gives read_enable 0 while writing stays enabled.
TEST_F(ConfigTest, LoadFillsTheMembersRecords) {
  StoreServer s;
  s.apid = 0xABCD;
  s.hwid = 0x12;
  s.ip = 0x0A000105;
  s.ports = {StorePort{false}, joined(6, 4, 33)};
  s.ports[1].read = false;
  write_store({s}, 1);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  auto requests = pelvin_->member_requests();
  ASSERT_EQ(requests.size(), 1u);
  const pelvinsim::MappingFields& r = requests[0].record;
  EXPECT_EQ(requests[0].slot, 4u);
  EXPECT_EQ(r.ip_address, 0x0A000105u);
  EXPECT_EQ(r.port_number, 2u);
  EXPECT_EQ(r.com_number, 33u);
  EXPECT_EQ(r.apid, 0xABCDu);
  EXPECT_EQ(r.hwid, 0x12u);
  EXPECT_EQ(r.joined_com_number, 6u);
  EXPECT_EQ(r.read_enable, 0);
  EXPECT_EQ(r.write_enable, 1);
  // The remove request names the stored values.
  PortMappingRecord stored{};
  stored.ip_address = 0x0A000105;
  stored.port_number = 2;
  stored.com_number = 33;
  stored.apid = 0xABCD;
  stored.hwid = 0x12;
  stored.joined_com_number = 6;
  // Removing COM6's only member by its stored values also takes the \Device\Glemora6 device away.
  EXPECT_EQ(remove(stored), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora6"), nullptr);
}

// Four server keys. The first lacks its fifo value and the second its joiner-mode value, so
// neither COM5 nor COM6 is made. The major of 0 makes no joined port. That leaves one member
// request in all: slot 0 of COM7.
TEST_F(ConfigTest, KeysThatCannotBeUsedAreSkipped) {
  StoreServer missing_value, no_joiner_mode, good, major_zero;
  missing_value.ports = {joined(5, 0, 21)};
  missing_value.omit = {ns::fifo.w};
  no_joiner_mode.ports = {joined(6, 0, 22)};
  no_joiner_mode.omit = {ns::joiner_mode.w};
  good.ports = {joined(7, 0, 23), joined(7, 300, 24)};  // slot 300 cannot exist
  major_zero.ports = {joined(0, 0, 25)};
  write_store({missing_value, no_joiner_mode, good, major_zero}, 5);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora5"), nullptr);
  EXPECT_EQ(kmsim::find_device(L"\\Device\\Glemora6"), nullptr);
  EXPECT_EQ(attached_slots(*pelvin_, 7), std::vector<uint32_t>{0});
  EXPECT_EQ(pelvin_->member_requests().size(), 1u);
  // The unreadable key does not keep COM7 from opening either.
  EXPECT_NE(open_port(7), nullptr);
}

// The first server lacks NetTimeOut, and no server is given the three joiner values. Opening COM5
// must write all four missing values into server 1 as 16-entry REG_BINARY values with the defaults
// listed below, and leave server 2's own value alone.
TEST_F(ConfigTest, TheFirstOpenWritesTheMissingDriverValues) {
  StoreServer plain, own;
  plain.ports = {joined(5, 0, 21)};
  plain.omit = {ns::net_timeout.w};
  own.ports = {joined(5, 1, 22)};  // keeps its NetTimeOut of 7000
  write_store({plain, own}, 2);
  ASSERT_EQ(load_joiner(), STATUS_SUCCESS);
  ASSERT_NE(open_port(5), nullptr);

  struct Expected {
    const wchar_t* name;
    std::vector<uint8_t> data;
  } expected[] = {
      {ns::joiner_ignore_rxtx_clear.w, std::vector<uint8_t>(16, 0)},
      {ns::joiner_write_block_mode.w, dwords16(std::vector<uint32_t>(16, 1))},
      {ns::joiner_read_block_mode.w, dwords16(std::vector<uint32_t>(16, 2))},
      {ns::net_timeout.w, dwords16(std::vector<uint32_t>(16, 5000))},
  };
  for (const Expected& e : expected) {
    // SCOPED_TRACE takes a narrow string, so each wide character of the value name is narrowed one
    // by one.
    SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
    auto value = kmsim::registry::value(server_path(1), e.name);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, static_cast<ULONG>(REG_BINARY));
    EXPECT_EQ(value->data, e.data);
  }
  auto kept = kmsim::registry::value(server_path(2), ns::net_timeout.w);
  ASSERT_TRUE(kept.has_value());
  // Server 2 already had its value, so the open leaves all 16 entries at 7000.
  EXPECT_EQ(read_dwords16(kept->data), std::vector<uint32_t>(16, 7000));
}

}  // namespace
}  // namespace glemora_test
