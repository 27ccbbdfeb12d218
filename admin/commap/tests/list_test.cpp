// The COM mapping members of the device list: the COM number table, the taken count, adding
// and removing units, and the scan of SERIALCOMM and the COM database.
#include "registry_fixture.h"

#include <com_view_texts.h>
#include <ds_list.h>
#include <model_table.h>
#include <mon_polling.h>

#include <winsock2.h>

namespace {

using namespace commap_test;

DSINFO unit_info(const char* ip, uint16_t hwid = 0x529A)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(hwid);
    d.contact_ip = inet_addr(ip);
    return d;
}

class ComList : public ::testing::Test {
protected:
    void SetUp() override { set_os_kind(OS_NT5); }
    void TearDown() override
    {
        list.Shutdown();
        set_os_kind(OS_NT5);
    }
    TDsList list{0};
};

TEST_F(ComList, TakenCountMovesOnlyWithTheAssignedBitOfFreeNumbers)
{
    list.ClearComTable();
    list.com_table[9] = TDsList::COM_IN_USE;
    list.com_taken = 1;
    // Marking twice counts once; a number in use does not count again.
    EXPECT_EQ(list.MarkComAssigned(4), 0);
    EXPECT_EQ(list.MarkComAssigned(4), 0);
    EXPECT_EQ(list.com_taken, 2);
    EXPECT_EQ(list.MarkComAssigned(9), TDsList::COM_IN_USE);
    EXPECT_EQ(list.com_taken, 2);
    // Unmarking a number that was never marked changes nothing.
    list.UnmarkComAssigned(20);
    EXPECT_EQ(list.com_taken, 2);
    list.UnmarkComAssigned(4);
    list.UnmarkComAssigned(4);
    EXPECT_EQ(list.com_taken, 1);
    EXPECT_FALSE(list.IsComAssigned(4));
    // Clearing and re-marking an unchanged list leaves the count as it was.
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.7"), 3), 0);
    const int taken = list.com_taken;
    list.ClearAssignedComMarks();
    list.MarkAssignedComNumbers();
    list.ClearAssignedComMarks();
    list.MarkAssignedComNumbers();
    EXPECT_EQ(list.com_taken, taken);
}

TEST_F(ComList, UnmarkKeepsANumberThatAnotherEnabledPortUses)
{
    list.ClearComTable();
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.7"), 3), 0);
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.8"), 3), 0);
    // Two members of one group on COM1; disabling one leaves the number assigned.
    _SVRCOMINFO& a = *list.com_edited[0];
    _SVRCOMINFO& b = *list.com_edited[1];
    b.ports[0].com_index = a.ports[0].com_index;
    list.ClearComTable();
    list.MarkAssignedComNumbers();
    const int taken = list.com_taken;
    b.ports[0].PortFlag = 0;
    list.UnmarkComAssigned(b.ports[0].com_index);
    EXPECT_TRUE(list.IsComAssigned(a.ports[0].com_index));
    EXPECT_EQ(list.com_taken, taken);
    a.ports[0].PortFlag = 0;
    list.UnmarkComAssigned(a.ports[0].com_index);
    EXPECT_FALSE(list.IsComAssigned(a.ports[0].com_index));
    EXPECT_EQ(list.com_taken, taken - 1);
}

TEST_F(ComList, AddingAndRemovingUnits)
{
    list.ClearComTable();
    list.com_table[1] = TDsList::COM_IN_USE | TDsList::COM_FOREIGN;  // COM2 in use
    list.com_taken = 1;
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.7"), 0x100), 0);
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.8"), 3), 0);
    const _SVRCOMINFO& u = *list.com_edited[0];
    EXPECT_EQ(u.capability, 0x100u);
    EXPECT_EQ(u.port_count, 2);
    EXPECT_EQ(u.ports[0].com_index, 0);  // COM1
    EXPECT_EQ(u.ports[1].com_index, 2);  // COM3: COM2 is taken
    EXPECT_EQ(u.ports[1].NetTimeOut, 5000);
    EXPECT_EQ(list.com_edited[1]->ports[0].com_index, 3);
    EXPECT_EQ(list.com_rows.size(), 4u);
    EXPECT_EQ(list.com_taken, 5);
    EXPECT_EQ(list.CanAddComServer(unit_info("10.0.0.7")), 1);
    // A unit of an unknown model gets no rows and no numbers.
    ASSERT_EQ(list.AddComServer(unit_info("10.0.0.9", 0x1111), 0), 0);
    EXPECT_EQ(list.com_rows.size(), 4u);
    EXPECT_EQ(list.com_taken, 5);

    // Marking any row of a unit removes the whole unit and frees its numbers.
    list.MarkComRowDeleted(1);
    list.PurgeDeletedComServers();
    ASSERT_EQ(list.com_edited.size(), 2u);
    ASSERT_EQ(list.com_rows.size(), 2u);
    EXPECT_EQ(list.com_rows[0]->unit, 0);
    EXPECT_EQ(list.com_rows[0]->row, 0);
    EXPECT_FALSE(list.IsComAssigned(0));
    EXPECT_TRUE(list.IsComAssigned(3));
    EXPECT_EQ(list.com_taken, 3);
    EXPECT_EQ(list.FirstFreeComNumber(), 0);
    EXPECT_EQ(list.NextFreeComNumber(0), 2);
}

TEST_F(ComList, TooFewNumbersRefusesAndTheSearchStopsAtTheTop)
{
    list.ClearComTable();
    for (int i = 0; i < 255; ++i) list.com_table[i] = TDsList::COM_IN_USE;
    list.com_taken = 255;
    EXPECT_EQ(list.CanAddComServer(unit_info("10.0.0.7")), 2);  // two ports, one number
    EXPECT_EQ(list.AddComServer(unit_info("10.0.0.7"), 0), 2);
    EXPECT_TRUE(list.com_edited.empty());
    EXPECT_EQ(list.CanAddComServer(unit_info("10.0.0.7", 0x527A)), 0);  // one port fits
    list.com_table[255] = TDsList::COM_IN_USE;
    EXPECT_EQ(list.FirstFreeComNumber(), 255);
    EXPECT_EQ(list.NextFreeComNumber(3), 255);
    set_os_kind(OS_WIN9X);
    EXPECT_EQ(list.FirstFreeComNumber(), 127);
}

TEST_F(ComList, ThePortMonitorsComNumberComesFromTheAppliedList)
{
    _SVRCOMINFO u{};
    set_com_identity(u, 0x80005201, 0x529A, 0x0A000007);
    u.port_count = 2;
    u.ports[0] = default_com_port(11);
    u.ports[1] = default_com_port(12);
    u.ports[1].PortFlag = 0;
    list.AddAppliedComServer(u);
    const uint32_t ip = inet_addr("10.0.0.7");
    EXPECT_EQ(format_port_com_number(applied_com_port(list, ip, 0)), "COM12");
    EXPECT_EQ(format_port_com_number(applied_com_port(list, ip, 1)), "(Disabled)");
    EXPECT_EQ(format_port_com_number(applied_com_port(list, inet_addr("10.0.0.8"), 0)), "---");

    // The monitors see the same through their seam, and the applied units for Load
    // Configured COM Port.
    const MonitorComMapping saved = monitor_com_mapping();
    connect_monitor_com_mapping(list);
    EXPECT_EQ(format_port_com_number(monitor_com_mapping().port(ip, 0)), "COM12");
    const std::vector<DSINFO> units = monitor_com_mapping().units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].contact_ip, list.com_applied[0]->identity.contact_ip);
    monitor_com_mapping() = saved;
}

using ComScan = RegistryTest;

TEST_F(ComScan, SerialcommAndComDatabaseGiveInUseAndForeign)
{
    TDsList list(0);
    write_string(serialcomm_key, "\\Device\\Serial7", "COM7");
    write_string(serialcomm_key, "\\Device\\Odd", "COMX");      // no number: not a port
    write_string(serialcomm_key, "\\Device\\Big", "COM200");
    std::vector<uint8_t> db(64, 0);                              // read whole, not refused
    db[0] = 0x40 | 0x01;                                         // COM7 again, and COM1
    db[1] = 0x01;                                                // COM9
    db[40] = 0xFF;                                               // past COM256: ignored
    write_value(comdb_key, comdb_value, REG_BINARY, db);
    list.ClearComTable();
    list.MarkComStored(6);  // COM7 belongs to the stored mapping
    list.ScanComNumbers();
    EXPECT_EQ(list.com_table[6], TDsList::COM_IN_USE);
    EXPECT_EQ(list.com_table[0], TDsList::COM_IN_USE | TDsList::COM_FOREIGN);  // Wine's COM1
    EXPECT_EQ(list.com_table[8], TDsList::COM_IN_USE | TDsList::COM_FOREIGN);
    EXPECT_EQ(list.com_table[199], TDsList::COM_IN_USE | TDsList::COM_FOREIGN);
    EXPECT_EQ(list.com_taken, 4);  // COM1 and COM7 are in both places, counted once

    // Windows 9x: SERIALCOMM above COM128 is not looked at; the database's bits are.
    set_os_kind(OS_WIN9X);
    db[20] = 0x01;  // COM161
    write_value(comdb_key, comdb_value, REG_BINARY, db);
    list.ScanComNumbers();
    EXPECT_EQ(list.com_table[199], 0);
    EXPECT_EQ(list.com_table[160], TDsList::COM_IN_USE | TDsList::COM_FOREIGN);
    list.Shutdown();
}

}  // namespace
