// The COM port map from each registry layout of the sibling drivers.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "admin/model/model_table.h"
#include "model_table.h"
#include "portmap.h"
#include "registry_fixture.h"

using namespace portmanager;

namespace {

// Roots of the 9x software keys, the NT service keys, and the class key read by
// sio_map_class_keys.
const std::wstring k9x = L"Software\\IVRA\\";
const std::wstring kNt = L"SYSTEM\\CurrentControlSet\\Services\\";
const std::wstring kClass = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{50906CB8-BA12-11D1-BF5D-0000F805F530}";

// Gives the address in network byte order, as PortMapEntry holds it.
uint32_t ip(const char* text) { return inet_addr(text); }

// Comparable view of one map entry: COM number, dotted address and serial port.
struct Mapped {
  uint32_t com;
  const char* ip;
  uint32_t port;  // serial port number
  bool operator==(const Mapped& o) const { return com == o.com && std::string(ip) == o.ip && port == o.port; }
};

std::ostream& operator<<(std::ostream& os, const Mapped& m) {
  return os << "COM" << m.com << "=" << m.ip << ":" << m.port;
}

// The serial port is data_port - 949, so data port 950 is port 1. inet_ntoa reuses one buffer, so
// each text is copied into a static vector. Reserving the full size first keeps earlier c_str
// pointers valid during the loop, but the next call to mapped clears them.
std::vector<Mapped> mapped(const PortMap& map) {
  std::vector<Mapped> out;
  static std::vector<std::string> texts;
  texts.clear();
  texts.reserve(map.entries().size());
  for (const PortMapEntry& e : map.entries()) {
    in_addr a;
    a.s_addr = e.ip;
    texts.push_back(inet_ntoa(a));
    out.push_back({e.com, texts.back().c_str(), e.data_port - 949});
  }
  return out;
}

// A Windows 9x per-unit key: ports given as {PortFlag, COM}; flag -1 leaves the port key out.
void unit_9x(RegistryFixture& reg, const std::wstring& driver, const wchar_t* unit, uint32_t address,
             const wchar_t* id_name, uint32_t id, std::vector<std::pair<int, int>> ports, uint32_t apid = 0) {
  // Each call adds one unit key under the driver's 9x Parameters and sets Servers to 1. The APID
  // value is written only when it is nonzero.
  const std::wstring params = k9x + driver + L"\\Parameters";
  reg.dword(params, L"Servers", 1);
  const std::wstring u = params + L"\\" + unit;
  reg.dword(u, L"IPAddress", address);
  reg.dword(u, id_name, id);
  if (apid != 0) reg.dword(u, L"APID", apid);
  // Port keys are named Port0000, Port0001 and so on by index. A flag of -1 leaves the whole key
  // out, and a COM of -1 writes the flag alone.
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].first < 0) continue;
    wchar_t name[16];
    swprintf(name, 16, L"Port%04d", static_cast<int>(i));
    reg.dword(u + L"\\" + name, L"PortFlag", static_cast<uint32_t>(ports[i].first));
    if (ports[i].second >= 0) reg.dword(u + L"\\" + name, L"COM", static_cast<uint32_t>(ports[i].second));
  }
}

// Writes the four values a port-key layout needs: address, COM number, command port and data port.
void port_key(RegistryFixture& reg, const std::wstring& path, uint32_t address, uint32_t com, uint32_t command, uint32_t data) {
  reg.dword(path, L"IPAddress", address);
  reg.dword(path, L"COMNO", com);
  reg.dword(path, L"CommandPort", command);
  reg.dword(path, L"DataPort", data);
}

}  // namespace

TEST(ModelTable, LookupByIdentities) {
  // The table is 61 rows of 64 bytes. Rows with APID 0 match any APID, while a row that names an
  // APID needs that exact APID. An unknown HWID gives -1.
  ASSERT_EQ(sizeof device_model_table, 61u * 64u);
  EXPECT_EQ(model_port_count(0, 0x0103), 3u);
  EXPECT_EQ(model_port_count(0x12345678, 0x0103), 3u) << "a row with APID 0 matches any APID";
  EXPECT_EQ(model_port_count(0x80000001, 0x0202), 4u);
  EXPECT_EQ(model_port_count(0, 0x0202), 0u) << "a row with an APID needs it";
  EXPECT_EQ(model_find(0, 0xFFFF), -1);
}

TEST(ModelTable, HoldsEveryModelTheAdministratorKnows) {
  int known = 0;
  // Rows with neither APID nor HWID are empty and skipped. Every other row must be found with the
  // same port count and name.
  for (const ModelRow& row : model_table) {
    if (row.apid == 0 && row.hwid == 0) continue;  // an empty row
    SCOPED_TRACE(row.name);
    ++known;
    const int i = model_find(row.apid, row.hwid);
    ASSERT_GE(i, 0);
    EXPECT_EQ(device_model_table[i].serial_ports, row.port_count);
    EXPECT_STREQ(device_model_table[i].name, row.name);
  }
  EXPECT_GT(known, 0);
}

// Halvo Server1's model has three ports, so COM6 (flag 0) and COM8 (index 3) drop out. Server2
// maps by HWID and APID. Kintro is read only by the APID reader: its Server1 has no HWID and APID
// and is skipped, and its Server2's flags {0, 1} leave COM41 on port 2.
TEST(PortMap, NtServerKeysMapFlaggedPortsOfTheModel) {
  RegistryFixture reg;
  const std::wstring halvo = kNt + L"Halvo\\Parameters";
  reg.dword(halvo, L"Servers", 2);
  reg.dword(halvo + L"\\Server1", L"IPAddress", RegistryFixture::stored(10, 77, 1, 1));
  reg.binary(halvo + L"\\Server1", L"PortFlag", {1, 0, 1, 1});
  reg.binary(halvo + L"\\Server1", L"COMNO", {5, 6, 7, 8});
  reg.dword(halvo + L"\\Server1", L"DeviceType", 0x00010103);  // three ports (low 16 bits)
  reg.dword(halvo + L"\\Server2", L"IPAddress", RegistryFixture::stored(10, 77, 1, 2));
  reg.binary(halvo + L"\\Server2", L"PortFlag", {1, 1});
  reg.binary(halvo + L"\\Server2", L"COMNO", {20, 21});
  reg.dword(halvo + L"\\Server2", L"HWID", 0x0201);
  reg.dword(halvo + L"\\Server2", L"APID", 0x80000001);
  const std::wstring kintro = kNt + L"Kintro\\Parameters";
  reg.dword(kintro, L"Servers", 2);
  reg.dword(kintro + L"\\Server1", L"IPAddress", RegistryFixture::stored(10, 77, 1, 3));
  reg.binary(kintro + L"\\Server1", L"PortFlag", {1});
  reg.binary(kintro + L"\\Server1", L"COMNO", {30});
  reg.dword(kintro + L"\\Server1", L"DeviceType", 0x0101);  // no HWID and APID: skipped
  reg.dword(kintro + L"\\Server2", L"IPAddress", RegistryFixture::stored(10, 77, 1, 4));
  reg.binary(kintro + L"\\Server2", L"PortFlag", {0, 1});
  reg.binary(kintro + L"\\Server2", L"COMNO", {40, 41});
  reg.dword(kintro + L"\\Server2", L"HWID", 0x0201);
  reg.dword(kintro + L"\\Server2", L"APID", 0x80000001);

  PortMap map;
  sio_map_nt_servers(map);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{5, "10.77.1.1", 1}, {7, "10.77.1.1", 3}, {20, "10.77.1.2", 1},
                                             {21, "10.77.1.2", 2}}));
  ASSERT_FALSE(map.entries().empty());
  // Port 1's command port is 966. The type keeps the whole DeviceType value, high bits included.
  EXPECT_EQ(map.entries()[0].command_port, 966u);
  EXPECT_EQ(map.entries()[0].type, 0x00010103u);
  EXPECT_EQ(map.entries()[2].apid, 0x80000001u);
  map.clear();
  sio_map_nt_servers_apid(map);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{41, "10.77.1.4", 2}}));
}

// In Fendra, Port0000 maps COM3 and the missing Port0001 ends that reader, so COM4 and all of
// Halvo are absent. In Kintro, flag 0 and a missing COM are skipped, and flag 2 at index 3 maps as
// port 4. Sarvel maps both P1 and P2 although Ports is 1, and it skips P3, which lacks values.
TEST(PortMap, NineXUnitKeysAndAMissingPortKeyEndingOnlyThatReader) {
  RegistryFixture reg;
  // Fendra: a three-port unit whose port 1 key is missing; Halvo (a later key of the same
  // reader) is then not read at all.
  unit_9x(reg, L"Fendra", L"A", RegistryFixture::stored(10, 77, 2, 1), L"DeviceType", 0x0103, {{1, 3}, {-1, 0}, {1, 4}});
  unit_9x(reg, L"Halvo", L"B", RegistryFixture::stored(10, 77, 2, 2), L"DeviceType", 0x0102, {{1, 9}, {1, 10}});
  unit_9x(reg, L"Kintro", L"C", RegistryFixture::stored(10, 77, 2, 3), L"HWID", 0x0202, {{1, 11}, {0, 12}, {1, -1}, {2, 13}},
          0x80000001);
  const std::wstring sarvel = k9x + L"Sarvel\\Parameters";
  reg.dword(sarvel, L"Ports", 1);
  port_key(reg, sarvel + L"\\P1", RegistryFixture::stored(10, 77, 2, 4), 14, 976, 960);
  port_key(reg, sarvel + L"\\P2", RegistryFixture::stored(10, 77, 2, 5), 15, 977, 961);
  reg.dword(sarvel + L"\\P3", L"IPAddress", RegistryFixture::stored(10, 77, 2, 6));  // incomplete

  PortMap map;
  build_port_map(map, WindowsFamily::k9x, nullptr);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{3, "10.77.2.1", 1},
                                             {11, "10.77.2.3", 1},
                                             {13, "10.77.2.3", 4},
                                             {14, "10.77.2.4", 11},
                                             {15, "10.77.2.5", 12}}));
  EXPECT_EQ(map.entries()[1].type, 0x0202u);
  EXPECT_EQ(map.entries()[1].apid, 0x80000001u);
  EXPECT_EQ(map.entries()[3].command_port, 976u);
}

// Ports 3 limits the reader to Port0001 through Port0003. Port0002 has COMNO alone and is skipped.
// Data ports 955 and 956 become serial ports 6 and 7.
TEST(PortMap, NtPortKeysNeedAllFourValues) {
  RegistryFixture reg;
  const std::wstring sarvel = kNt + L"Sarvel\\Parameters";
  reg.dword(sarvel, L"Ports", 3);
  port_key(reg, sarvel + L"\\Port0001", RegistryFixture::stored(10, 77, 3, 1), 261, 980, 955);
  reg.dword(sarvel + L"\\Port0002", L"COMNO", 4);
  port_key(reg, sarvel + L"\\Port0003", RegistryFixture::stored(10, 77, 3, 3), 5, 981, 956);
  port_key(reg, sarvel + L"\\Port0004", RegistryFixture::stored(10, 77, 3, 4), 6, 982, 957);  // beyond "Ports"
  PortMap map;
  build_port_map(map, WindowsFamily::kNtBefore5, nullptr);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{261, "10.77.3.1", 6}, {5, "10.77.3.3", 7}}));
  uint32_t address, port;
  EXPECT_EQ(map.find_com(5, &address, &port), 1);
  EXPECT_EQ(port, 7u) << "COM261 and COM5 share their low byte, not their number";
  EXPECT_EQ(map.find_com(261, &address, &port), 1);
  EXPECT_EQ(port, 6u);
  EXPECT_EQ(map.find_com(4, &address, &port), 0);
}

// An instance key with DeviceType and address gives ports in subkey order a, b, c as ports 1, 2,
// 3. Each number is taken from the "COMn" PortName. Subkey b has no name, so port 2 is unmapped,
// and instance 0001 has no address.
TEST(PortMap, MultiportClassKeysGivePortNamesInOrder) {
  RegistryFixture reg;
  const std::wstring inst = kClass + L"\\0000\\Parameters";
  reg.dword(inst, L"DeviceType", 0x0104);
  reg.dword(inst, L"IPAddress", RegistryFixture::stored(10, 77, 4, 1));
  reg.text(inst + L"\\a", L"PortName", L"COM12");
  reg.key(inst + L"\\b");  // no name: port 2 unmapped
  reg.text(inst + L"\\c", L"PortName", L"COM3");
  reg.text(kClass + L"\\0001\\Parameters\\a", L"PortName", L"COM40");  // no address: skipped
  PortMap map;
  sio_map_class_keys(map);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{12, "10.77.4.1", 1}, {3, "10.77.4.1", 3}}));
}

namespace {

// Lets the plain-function source reach the test's registry, since PresentPortsSource cannot
// capture.
RegistryFixture* g_present_reg;

// Explicit lengths keep the embedded nulls of each hardware-ID list. The keys' data ports 951 and
// 953 give serial ports 2 and 4, so only d1 and d3, not d2, are expected in the map.
bool two_present_ports(std::vector<PresentPort>* out) {
  const std::wstring base = L"Software\\TavrexTest\\Devices\\Parameters";
  port_key(*g_present_reg, base + L"\\d1", RegistryFixture::stored(10, 77, 5, 1), 7, 990, 951);
  port_key(*g_present_reg, base + L"\\d2", RegistryFixture::stored(10, 77, 5, 2), 8, 991, 952);
  port_key(*g_present_reg, base + L"\\d3", RegistryFixture::stored(10, 77, 5, 3), 9, 992, 953);
  out->push_back({std::wstring(L"ROOT\\ZEMTIK2Port\0Other\0", 24), g_present_reg->key(base + L"\\d1")});
  out->push_back({std::wstring(L"Other\0ZEMTIK2Port\0", 19), g_present_reg->key(base + L"\\d2")});
  out->push_back({std::wstring(L"ZEMTIK2Port", 11), g_present_reg->key(base + L"\\d3")});
  return true;
}

// Stands in for a class query that fails, so the reader adds nothing.
bool failing_class_query(std::vector<PresentPort>*) { return false; }

}  // namespace

TEST(PortMap, PresentPortsDevicesMatchOnTheirFirstHardwareId) {
  RegistryFixture reg;
  g_present_reg = &reg;
  PortMap map;
  sio_map_setupapi_ports(map, two_present_ports);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{7, "10.77.5.1", 2}, {9, "10.77.5.3", 4}}));
  map.clear();
  sio_map_setupapi_ports(map, failing_class_query);
  EXPECT_TRUE(map.entries().empty());
  std::vector<PresentPort> real;
  // The real query must succeed here. Its keys are closed as sio_map_setupapi_ports would close
  // them.
  EXPECT_TRUE(setupapi_present_ports(&real)) << "the class query works on this system";
  for (PresentPort& p : real) RegCloseKey(p.key);
}

// Both the class keys and the Fendra server keys map COM9, giving three entries. find_com returns
// the first match, which is the class-key one at port 1.
TEST(PortMap, TheEarlierReaderWinsOnTheSameComNumber) {
  RegistryFixture reg;
  const std::wstring inst = kClass + L"\\0000\\Parameters";
  reg.dword(inst, L"DeviceType", 0x0101);
  reg.dword(inst, L"IPAddress", RegistryFixture::stored(10, 77, 6, 1));
  reg.text(inst + L"\\a", L"PortName", L"COM9");
  const std::wstring fendra = kNt + L"Fendra\\Parameters";
  reg.dword(fendra, L"Servers", 1);
  reg.dword(fendra + L"\\Server1", L"IPAddress", RegistryFixture::stored(10, 77, 6, 2));
  reg.binary(fendra + L"\\Server1", L"PortFlag", {1, 1});
  reg.binary(fendra + L"\\Server1", L"COMNO", {10, 9});
  reg.dword(fendra + L"\\Server1", L"DeviceType", 0x0102);
  PortMap map;
  build_port_map(map, WindowsFamily::kNt5OrLater, failing_class_query);
  ASSERT_EQ(map.entries().size(), 3u);
  uint32_t address, port;
  ASSERT_EQ(map.find_com(9, &address, &port), 1);
  EXPECT_EQ(address, ip("10.77.6.1")) << "the class keys are read first";
  EXPECT_EQ(port, 1u);
}

TEST(PortMap, ReadersFollowTheWindowsFamily) {
  // A 9x platform gives k9x. NT major 4 gives kNtBefore5, and NT major 5 and up give kNt5OrLater.
  EXPECT_EQ(windows_family_of(VER_PLATFORM_WIN32_WINDOWS, 4), WindowsFamily::k9x);
  EXPECT_EQ(windows_family_of(VER_PLATFORM_WIN32_NT, 4), WindowsFamily::kNtBefore5);
  EXPECT_EQ(windows_family_of(VER_PLATFORM_WIN32_NT, 5), WindowsFamily::kNt5OrLater);
  EXPECT_EQ(windows_family_of(VER_PLATFORM_WIN32_NT, 10), WindowsFamily::kNt5OrLater);
}

TEST(PortMap, AFullMapTakesNoMore) {
  PortMap map;
  // Fills the map to exactly kMapCapacity. The next add fails and the size stays put.
  for (size_t i = 0; i < kMapCapacity; ++i) ASSERT_TRUE(map.add({1, 966, 950, 0, 0, 1}));
  EXPECT_TRUE(map.full());
  EXPECT_FALSE(map.add({1, 966, 950, 0, 0, 2}));
  EXPECT_EQ(map.entries().size(), kMapCapacity);
}

TEST(PortMap, TheAdministratorsModelsMapThroughEveryReaderOfApidAndHwid) {
  // One unit of each model per layout; each names more COM numbers than the model has
  // serial ports, so that the model's count decides.
  struct Model {
    uint32_t hwid;
    uint32_t ports;
  };
  // HWID 0x527A has one serial port and 0x529A has two. base sets COM numbers 100+, 40+ or 60+ per
  // layout, plus 10 or 20 per model.
  const Model models[] = {{0x527A, 1}, {0x529A, 2}};
  const uint32_t apid = 0x80005201;
  RegistryFixture reg;
  for (int m = 0; m < 2; ++m) {
    const uint8_t base = static_cast<uint8_t>(m == 0 ? 10 : 20);
    // Reader 2: Windows 9x per-unit keys with APID and HWID.
    unit_9x(reg, L"Kintro", m == 0 ? L"A" : L"B", RegistryFixture::stored(10, 77, 7, uint8_t(1 + m)), L"HWID",
            models[m].hwid, {{1, 100 + base}, {1, 101 + base}, {1, 102 + base}}, apid);
    // Reader 4 in its APID and HWID form, and reader 5.
    for (const wchar_t* driver : {L"Torwen", L"Kintro"}) {
      const std::wstring params = kNt + driver + L"\\Parameters";
      const std::wstring server = params + (m == 0 ? L"\\Server1" : L"\\Server2");
      const uint8_t first = static_cast<uint8_t>((driver[0] == L'T' ? 40 : 60) + base);
      reg.dword(params, L"Servers", 2);
      reg.dword(server, L"IPAddress", RegistryFixture::stored(10, 77, driver[0] == L'T' ? 8 : 9, uint8_t(1 + m)));
      reg.binary(server, L"PortFlag", {1, 1, 1});
      reg.binary(server, L"COMNO", {first, uint8_t(first + 1), uint8_t(first + 2)});
      reg.dword(server, L"HWID", models[m].hwid);
      reg.dword(server, L"APID", apid);
    }
  }
  PortMap map;
  // The 9x build reads only the 9x Kintro keys: COM110 for the one-port model, COM120 and COM121
  // for the two-port one.
  build_port_map(map, WindowsFamily::k9x, nullptr);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{110, "10.77.7.1", 1}, {120, "10.77.7.2", 1}, {121, "10.77.7.2", 2}}));
  map.clear();
  // The NT 5 build reads the Torwen and Kintro server keys, again cut to each model's port count.
  build_port_map(map, WindowsFamily::kNt5OrLater, failing_class_query);
  EXPECT_EQ(mapped(map), (std::vector<Mapped>{{50, "10.77.8.1", 1},
                                             {60, "10.77.8.2", 1},
                                             {61, "10.77.8.2", 2},
                                             {70, "10.77.9.1", 1},
                                             {80, "10.77.9.2", 1},
                                             {81, "10.77.9.2", 2}}));
  // Each entry keeps the APID, and its type is the HWID.
  for (const PortMapEntry& e : map.entries()) {
    EXPECT_EQ(e.apid, apid);
    EXPECT_TRUE(e.type == 0x527A || e.type == 0x529A) << e.type;
  }
}
