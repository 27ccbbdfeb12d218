// Applying the COM mapping from the main window, through the joiner driver's own code (with
// the virtual serial driver stand-in below it) by the bridge.
#include "com_gui_fixture.h"
#include "thovak_stub.h"

#include <com_database.h>
#include <com_driver.h>
#include <com_settings_file.h>

#include <algorithm>

namespace {

using namespace commap_test;

constexpr long kAccessDenied = long(0xC0000022);

std::vector<std::pair<uint32_t, uint32_t>> add_remove_requests()
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : bridge_kernel::requests()) {
        if (r.code != tavrex::IOCTL_ADMIN_ADD_PORT && r.code != tavrex::IOCTL_ADMIN_REMOVE_PORT) continue;
        tavrex::PortMappingRecord rec;
        std::memcpy(&rec, r.input.data(), sizeof rec);
        out.push_back({r.code, rec.com_number});
    }
    return out;
}

// The requests and store writes of an Apply, in their order.
std::vector<std::string> steps;
decltype(&DeviceIoControl) bridge_ioctl = nullptr;
BOOL WINAPI recording_ioctl(HANDLE h, DWORD code, LPVOID in, DWORD n, LPVOID out, DWORD m, LPDWORD r, LPOVERLAPPED o)
{
    if (code == tavrex::IOCTL_ADMIN_ADD_PORT) steps.push_back("add");
    if (code == tavrex::IOCTL_ADMIN_REMOVE_PORT) steps.push_back("remove");
    return bridge_ioctl(h, code, in, n, out, m, r, o);
}
LONG WINAPI recording_set(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (name && std::string(name) == "COMNO") steps.push_back("store");
    return RegSetValueExA(key, name, reserved, type, data, size);
}

TEST_F(ComGuiTest, RemovalsGoBeforeTheStoreAndAdditionsAfterIt)
{
    add_unit("10.0.0.7", {4, 7});
    add_unit("10.0.0.8", {8, 9});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    list.com_edited[0]->ports[0].com_index = 5;  // moved: removed and added
    list.com_edited[1]->ports[0].FIFO = 1;       // kept with a driver setting changed
    bridge_ioctl = com_driver.ioctl;
    com_driver.ioctl = recording_ioctl;
    com_registry.set = recording_set;
    steps.clear();
    apply();
    com_driver.ioctl = bridge_ioctl;
    com_registry.set = RegSetValueExA;
    EXPECT_EQ(steps, (std::vector<std::string>{"remove", "store", "store", "add", "remove", "add"}));
    EXPECT_EQ(boxes.back(), get_misc_text(117));
}

TEST_F(ComGuiTest, MovingAPortSendsARemoveThenAnAdd)
{
    add_unit("10.0.0.7", {4, 7});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_TRUE(comdb_bit_set(4));
    bridge_kernel::clear_requests();
    clear_log();

    list.com_edited[0]->ports[0].com_index = 5;  // COM5 -> COM6
    apply();
    const uint32_t add = tavrex::IOCTL_ADMIN_ADD_PORT, remove = tavrex::IOCTL_ADMIN_REMOVE_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 5}, {add, 6}}));
    EXPECT_EQ(log_types(), (std::vector<int>{1010, 1009}));
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_FALSE(comdb_bit_set(4));
    EXPECT_TRUE(comdb_bit_set(5));
    // The view shows what the store holds now.
    EXPECT_EQ(cell(0, 4), "COM6");
}

TEST_F(ComGuiTest, ABaudRateChangeSendsNothingAndAFifoChangeResendsThePort)
{
    add_unit("10.0.0.7", {4, 7});
    apply();
    bridge_kernel::clear_requests();
    clear_log();
    list.com_edited[0]->ports[0].baud = 16;
    EXPECT_TRUE(com->com_changed());
    apply();
    EXPECT_TRUE(add_remove_requests().empty());
    EXPECT_TRUE(log_types().empty());
    EXPECT_EQ(port_line("COM5:"), "115200,n,8,1");
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    list.com_edited[0]->ports[0].FIFO = 1;
    apply();
    const uint32_t add = tavrex::IOCTL_ADMIN_ADD_PORT, remove = tavrex::IOCTL_ADMIN_REMOVE_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 5}, {add, 5}}));
    EXPECT_TRUE(log_types().empty());
    // Nothing left to apply: said so.
    apply();
    EXPECT_EQ(boxes.back(), get_error_text(206));
    EXPECT_FALSE(com->com_changed());
}

TEST_F(ComGuiTest, AGroupWhoseFirstMemberIsDisabledStaysRemovableAfterAnOpen)
{
    add_unit("10.0.0.7", {10, 11});
    add_unit("10.0.0.8", {12, 13});
    // X (disabled), Y and Z share COM7.
    group({{0, 0}, {0, 1}, {1, 0}}, 6);
    list.com_edited[0]->ports[0].PortFlag = 0;
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_EQ(bridge_kernel::members_attached(7), 2);
    ASSERT_GE(commap_bridge::open_port(7), 0);
    commap_bridge::close_port(7);

    // Z goes: every request succeeds, and the group keeps Y alone.
    list.com_edited[1]->ports[0].PortFlag = 0;
    boxes.clear();
    apply();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_misc_text(117)}));
    EXPECT_EQ(bridge_kernel::members_attached(7), 1);
    EXPECT_TRUE(comdb_bit_set(6));  // Y still holds COM7
    ASSERT_GE(commap_bridge::open_port(7), 0);
    commap_bridge::close_port(7);
    // And after a restart the store gives the driver the same member.
    ASSERT_TRUE(commap_bridge::restart());
    EXPECT_EQ(bridge_kernel::members_attached(7), 1);
}

TEST_F(ComGuiTest, OpenPortsStopTheApply)
{
    add_unit("10.0.0.7", {10, 11});
    add_unit("10.0.0.8", {12, 13});
    group({{0, 0}, {1, 0}}, 6);
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    ASSERT_GE(commap_bridge::open_port(7), 0);

    // Removing a member of the open port: 240, then the discard question (answered Cancel).
    next_answers = {IDYES, IDOK, IDCANCEL};
    boxes.clear();
    list.com_edited[1]->ports[0].PortFlag = 0;
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(240, 7), get_misc_text(102)}));
    EXPECT_EQ(list.com_edited[1]->ports[0].PortFlag, 0);  // the edit is still there

    // Changing a kept member of the open port: 241.
    list.com_edited[1]->ports[0].PortFlag = 1;
    list.com_edited[0]->ports[0].FIFO = 1;
    next_answers = {IDYES, IDOK, IDCANCEL};
    boxes.clear();
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(241, 7), get_misc_text(102)}));
    commap_bridge::close_port(7);
    EXPECT_EQ(bridge_kernel::members_attached(7), 2);
}

TEST_F(ComGuiTest, RefusedRequestsAreSentAgainByTheNextApply)
{
    add_unit("10.0.0.7", {4, 5});
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, kAccessDenied);
    boxes.clear();
    apply();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(242, 5), com_error_text(242, 6)}));
    EXPECT_EQ(log_types(), (std::vector<int>{1020, 1020}));
    EXPECT_FALSE(comdb_bit_set(4));
    // Still shown as not applied, and the close would ask about it.
    EXPECT_EQ(cell(0, 4), "COM5 +");
    EXPECT_TRUE(com->com_changed());

    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, 0);
    bridge_kernel::clear_requests();
    clear_log();
    apply();
    const uint32_t add = tavrex::IOCTL_ADMIN_ADD_PORT, remove = tavrex::IOCTL_ADMIN_REMOVE_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{add, 5}, {add, 6}}));
    EXPECT_EQ(log_types(), (std::vector<int>{1009, 1009}));
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_EQ(cell(0, 4), "COM5");

    // A refused removal, too.
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_REMOVE_PORT, kAccessDenied);
    list.com_edited[0]->ports[1].PortFlag = 0;
    boxes.clear();
    apply();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(243, 6)}));
    EXPECT_TRUE(com->com_changed());
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_REMOVE_PORT, 0);
    bridge_kernel::clear_requests();
    apply();
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 6}}));
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_FALSE(com->com_changed());

    // A kept port sent again for a changed FIFO: its add refused is reported and sent again.
    list.com_edited[0]->ports[0].FIFO = 1;
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, kAccessDenied);
    boxes.clear();
    apply();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(242, 5)}));
    EXPECT_EQ(cell(0, 4), "COM5 +");
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, 0);
    bridge_kernel::clear_requests();
    apply();
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{add, 5}}));
    EXPECT_EQ(cell(0, 4), "COM5");
}

TEST_F(ComGuiTest, UnitsWithOnlyDisabledPortsAreAppliedToo)
{
    add_unit("10.0.0.7", {4, 5});
    for (int p = 0; p < 2; ++p) list.com_edited[0]->ports[p].PortFlag = 0;
    EXPECT_TRUE(com->com_changed());
    boxes.clear();
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_misc_text(117)}));
    ASSERT_EQ(list.com_applied.size(), 1u);
    EXPECT_FALSE(com->com_changed());
    // With no unit on either side there is nothing to apply: the discard question.
    list.MarkComRowDeleted(0);
    list.PurgeDeletedComServers();
    apply();
    ASSERT_TRUE(list.com_applied.empty());
    next_answers = {IDYES, IDCANCEL};
    boxes.clear();
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_misc_text(102)}));
}

TEST_F(ComGuiTest, RemovingEveryUnitSendsOneRemovalPerMappedPort)
{
    add_unit("10.0.0.7", {4, 5});
    add_unit("10.0.0.8", {6, 7});
    list.com_edited[1]->ports[1].PortFlag = 0;
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    bridge_kernel::clear_requests();
    clear_log();
    select_rows({0, 2});
    com->m_com_delExecute();
    apply();
    const uint32_t remove = tavrex::IOCTL_ADMIN_REMOVE_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 5}, {remove, 6}, {remove, 7}}));
    EXPECT_EQ(log_types(), (std::vector<int>{1010, 1010, 1010}));
    EXPECT_EQ(boxes.back(), get_misc_text(110));
    for (uint16_t c : {4, 5, 6}) EXPECT_FALSE(comdb_bit_set(c)) << c;
    EXPECT_FALSE(key_present(nt_parameters_key + std::string("\\Server1")));
}

// Opening SERIALCOMM for writing is refused: the user may not change the device map.
LONG WINAPI no_device_map(HKEY root, LPCSTR path, DWORD reserved, LPSTR cls, DWORD options, REGSAM sam,
                          LPSECURITY_ATTRIBUTES sa, PHKEY out, LPDWORD disposition)
{
    if (path && _stricmp(path, serialcomm_key) == 0) return ERROR_ACCESS_DENIED;
    return RegCreateKeyExA(root, path, reserved, cls, options, sam, sa, out, disposition);
}

TEST_F(ComGuiTest, WithoutTheRightToChangeTheDeviceMapNothingIsSent)
{
    add_unit("10.0.0.7", {4, 5});
    com_registry.create = no_device_map;
    bridge_kernel::clear_requests();
    next_answers = {IDYES, IDOK, IDCANCEL};
    boxes.clear();
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_error_text(244), get_misc_text(102)}));
    // The close asks nothing more.
    boxes.clear();
    EXPECT_FALSE(com->com_changed());
    EXPECT_EQ(boxes, (std::vector<std::string>{get_error_text(244)}));
    EXPECT_TRUE(add_remove_requests().empty());
    EXPECT_FALSE(key_present(nt_parameters_key));

    // Windows 9x still writes its store, and says 206.
    set_os_kind(OS_WIN9X);
    clear_fresh_port_calls();
    boxes.clear();
    com->m_com_applyExecute();
    com_registry.create = RegCreateKeyExA;
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_error_text(244), get_error_text(206)}));
    EXPECT_EQ(read_string(std::string(w9x_enum_root) + "\\ports\\0000", "PortName"), "COM5");
    EXPECT_EQ(fresh_port_calls(), 0u);
}

TEST_F(ComGuiTest, WithoutTheDriverEveryPortCountsAsOpen)
{
    add_unit("10.0.0.7", {4, 5});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    // The system's own CreateFileA: Wine has no such device.
    const auto bridge_open = com_driver.open;
    com_driver.open = CreateFileA;
    list.com_edited[0]->ports[1].PortFlag = 0;
    next_answers = {IDYES, IDOK, IDCANCEL};
    boxes.clear();
    com->m_com_applyExecute();
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(240, 6), get_misc_text(102)}));
    list.com_edited[0]->ports[1].PortFlag = 1;
    list.com_edited[0]->ports[0].com_index = 7;
    next_answers = {IDYES, IDOK, IDCANCEL};
    boxes.clear();
    com->m_com_applyExecute();
    com_driver.open = bridge_open;
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(240, 5), get_misc_text(102)}));
}

TEST_F(ComGuiTest, ReActiveAllResendsRefusedPortsWithoutAWord)
{
    add_unit("10.0.0.7", {4, 5});
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, kAccessDenied);
    apply();
    ASSERT_EQ(cell(0, 4), "COM5 +");
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, 0);
    bridge_kernel::clear_requests();
    boxes.clear();
    com->m_com_activeExecute();
    EXPECT_TRUE(boxes.empty());
    const uint32_t add = tavrex::IOCTL_ADMIN_ADD_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{add, 5}, {add, 6}}));
    EXPECT_EQ(cell(0, 4), "COM5");
    EXPECT_TRUE(comdb_bit_set(4));
    EXPECT_FALSE(com->com_changed());
}

TEST_F(ComGuiTest, WithTheDiagnosticSwitchARefusedRequestStillEndsInTheOutcome)
{
    diagnostic_mode = 1;
    add_unit("10.0.0.7", {4, 5});
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, kAccessDenied);
    boxes.clear();
    apply();
    bridge_kernel::set_admin_status(tavrex::IOCTL_ADMIN_ADD_PORT, 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), com_error_text(242, 5), com_error_text(242, 6),
                                               get_misc_text(117)}));
    EXPECT_EQ(cell(0, 4), "COM5 +");
}

// The store as the next start of the program reads it.
std::vector<_SVRCOMINFO> stored_units()
{
    std::vector<_SVRCOMINFO> table(512);
    std::memset(table.data(), 0, table.size() * sizeof(_SVRCOMINFO));
    const int n = read_com_mappings(table.data(), int(table.size()), nullptr);
    table.resize(size_t(n < 0 ? 0 : n));
    return table;
}

// Whether the store maps port p of the unit at the address to the COM index.
bool store_maps(const char* ip, int p, uint16_t com_index)
{
    for (const _SVRCOMINFO& u : stored_units())
        if (u.identity.contact_ip == inet_addr(ip) && p < u.port_count)
            return u.ports[p].PortFlag && u.ports[p].com_index == com_index;
    return false;
}

TEST_F(ComGuiTest, AnAdditionOnANumberTheDriverKeptWaitsForTheNextApply)
{
    add_unit("10.0.0.7", {4, 7});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    bridge_kernel::set_port_open(5, true);
    bridge_kernel::clear_requests();
    list.com_edited[0]->ports[0].com_index = 5;  // COM5 -> COM6 while COM5 is held open
    boxes.clear();
    com->m_com_apply_func();  // as the close runs it: no open-port check first
    const uint32_t add = tavrex::IOCTL_ADMIN_ADD_PORT, remove = tavrex::IOCTL_ADMIN_REMOVE_PORT;
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 5}}));
    EXPECT_EQ(boxes, (std::vector<std::string>{com_error_text(243, 5)}));
    EXPECT_TRUE(store_maps("10.0.0.7", 0, 4));
    EXPECT_TRUE(comdb_bit_set(4));
    EXPECT_FALSE(comdb_bit_set(5));
    // The edit stays, not applied, and the close would ask about it.
    EXPECT_EQ(cell(0, 4), "COM6 +");
    EXPECT_TRUE(com->com_changed());

    bridge_kernel::set_port_open(5, false);
    bridge_kernel::clear_requests();
    apply();
    EXPECT_EQ(add_remove_requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{remove, 5}, {add, 6}}));
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_TRUE(store_maps("10.0.0.7", 0, 5));
    EXPECT_FALSE(comdb_bit_set(4));
    EXPECT_TRUE(comdb_bit_set(5));
    EXPECT_FALSE(com->com_changed());
}

// The main window's close with question 103 answered Yes, and the program started again over
// the registry and the drivers as the close left them.
class ComCloseTest : public ComGuiTest {
protected:
    void close_program()
    {
        boxes.clear();
        form->FormClose();
    }
    void start_program_again()
    {
        delete com;
        com = nullptr;
        delete form;
        form = new Tmain_form(nullptr, &next_list_, &log);
        com = new Tcom_mapping(form, &next_list_);
        form->Show();
        Application->ProcessMessages();
        form->switch_function(FUNC_COM);
    }
    TDsList& next_list() { return next_list_; }

private:
    TDsList next_list_;
};

struct KeptPortCase {
    const char* what;
    bool grouped;             // first ports of two units joined on COM7, opened through the joiner
    bool freed_by_remove_all; // "/remove" after the next start, instead of Remove Target and Apply
};

void PrintTo(const KeptPortCase& c, std::ostream* os) { *os << c.what; }

class ComKeptAtClose : public ComCloseTest, public ::testing::WithParamInterface<KeptPortCase> {};

// An application holds the port when the close's Apply removes it: the driver keeps it, and so
// does the store, so that the next start lists it and it can be removed then.
TEST_P(ComKeptAtClose, IsListedAfterTheNextStartAndCanBeRemovedThen)
{
    const KeptPortCase& c = GetParam();
    const uint16_t kept = c.grouped ? 6 : 4;
    const char* kept_ip = c.grouped ? "10.0.0.8" : "10.0.0.7";
    // The ports the driver lets go.
    const std::vector<uint16_t> released = c.grouped ? std::vector<uint16_t>{11, 13} : std::vector<uint16_t>{5};
    if (c.grouped) {
        add_unit("10.0.0.7", {10, 11});
        add_unit("10.0.0.8", {12, 13});
        group({{0, 0}, {1, 0}}, kept);
    } else {
        add_unit("10.0.0.7", {4, 5});
    }
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    if (c.grouped) {
        ASSERT_GE(commap_bridge::open_port(7), 0);
        select_rows({0, 2});
    } else {
        bridge_kernel::set_port_open(5, true);
        select_rows({0});
    }
    com->m_com_delExecute();
    ASSERT_TRUE(list.com_edited.empty());

    close_program();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), get_misc_text(103));
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), com_error_text(243, kept + 1)), boxes.end());
    EXPECT_TRUE(store_maps(kept_ip, 0, kept));
    EXPECT_TRUE(comdb_bit_set(kept));
    for (uint16_t gone : released) EXPECT_FALSE(comdb_bit_set(gone)) << gone;
    if (c.grouped)
        commap_bridge::close_port(7);
    else
        bridge_kernel::set_port_open(5, false);

    start_program_again();
    ASSERT_EQ(next_list().com_edited.size(), 1u);
    EXPECT_EQ(cell(0, 2), kept_ip);
    EXPECT_EQ(cell(0, 4), c.grouped ? "COM7 (Group)" : "COM5");
    EXPECT_EQ(cell(1, 4), "(Disabled)");
    EXPECT_FALSE(next_list().IsComForeign(kept));

    bridge_kernel::clear_requests();
    if (c.freed_by_remove_all) {
        remove_all_com_mappings();
    } else {
        select_rows({0});
        com->m_com_delExecute();
        boxes.clear();
        apply();
        EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(101), get_misc_text(110)}));
        EXPECT_TRUE(stored_units().empty());
        // The joiner takes the requests of grouped ports itself.
        if (c.grouped) {
            EXPECT_FALSE(bridge_kernel::joined_port_exists(7));
        } else {
            EXPECT_EQ(add_remove_requests(),
                      (std::vector<std::pair<uint32_t, uint32_t>>{{tavrex::IOCTL_ADMIN_REMOVE_PORT, kept + 1u}}));
        }
    }
    EXPECT_FALSE(comdb_bit_set(kept));
}

INSTANTIATE_TEST_SUITE_P(Ports, ComKeptAtClose,
                         ::testing::Values(KeptPortCase{"ordinary", false, false},
                                           KeptPortCase{"ordinary_then_remove_switch", false, true},
                                           KeptPortCase{"last_member_of_a_group", true, false}),
                         [](const ::testing::TestParamInfo<KeptPortCase>& i) { return std::string(i.param.what); });

// The driver refuses additions: every one (0) or those of one COM number. Requests pass the
// admin device's seam before they reach the joiner driver, so grouped ports are refused too.
uint32_t refused_com = 0;
BOOL WINAPI refusing_ioctl(HANDLE h, DWORD code, LPVOID in, DWORD n, LPVOID out, DWORD m, LPDWORD r, LPOVERLAPPED o)
{
    if (code == tavrex::IOCTL_ADMIN_ADD_PORT && in && n >= sizeof(tavrex::PortMappingRecord)) {
        tavrex::PortMappingRecord rec;
        std::memcpy(&rec, in, sizeof rec);
        if (refused_com == 0 || rec.com_number == refused_com) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return bridge_ioctl(h, code, in, n, out, m, r, o);
}
struct RefusedAdds {
    explicit RefusedAdds(uint32_t com_number = 0)
    {
        refused_com = com_number;
        bridge_ioctl = com_driver.ioctl;
        com_driver.ioctl = refusing_ioctl;
    }
    ~RefusedAdds() { com_driver.ioctl = bridge_ioctl; }
    RefusedAdds(const RefusedAdds&) = delete;
    RefusedAdds& operator=(const RefusedAdds&) = delete;
};

std::string settings_file(const TDsList& list)
{
    std::vector<const _SVRCOMINFO*> units;
    for (const auto& u : list.com_edited) units.push_back(u.get());
    return export_com_settings(units);
}

struct RefusedAddCase {
    const char* what;
    bool at_close;         // the close's Apply with every addition refused, else "Apply Change"
    uint32_t refused_com;  // 0: every addition
    std::vector<int> refused;  // the 242 boxes' COM numbers, in their order
};

void PrintTo(const RefusedAddCase& c, std::ostream* os) { *os << c.what; }

class ComRefusedAdd : public ComCloseTest, public ::testing::WithParamInterface<RefusedAddCase> {};

// Additions the driver refuses are still the operator's mapping: the store keeps them as
// edited, and the driver takes them from there at its next start. The next start of the
// program lists them mapped, with their numbers and settings, and exports the same file.
TEST_P(ComRefusedAdd, KeepsTheMappingInTheStoreForTheNextStart)
{
    const RefusedAddCase& c = GetParam();
    add_unit("10.0.0.7", {4, 6});  // COM5, and COM7 as a group with the next unit's port 2
    add_unit("10.0.0.8", {5, 6});  // COM6
    group({{0, 1}, {1, 1}}, 6);
    recompute_group_signal_ports(list);  // as the COM Port Settings dialog leaves a group
    list.com_edited[0]->ports[0].baud = 16;
    list.com_edited[0]->ports[1].FIFO = 1;
    list.com_edited[1]->ports[0].TransmissionMode = 1;
    list.com_edited[1]->ports[0].NetTimeOut = 7000;
    const std::string before = settings_file(list);
    {
        RefusedAdds refusing(c.refused_com);
        if (c.at_close) {
            close_program();
        } else {
            boxes.clear();
            apply();
        }
    }
    std::vector<std::string> expected = {get_misc_text(c.at_close ? 103 : 101)};
    for (int com : c.refused) expected.push_back(com_error_text(242, com));
    EXPECT_EQ(boxes, expected);
    const struct {
        const char* ip;
        int port;
        uint16_t com_index;
    } mapped[] = {{"10.0.0.7", 0, 4}, {"10.0.0.7", 1, 6}, {"10.0.0.8", 0, 5}, {"10.0.0.8", 1, 6}};
    for (const auto& m : mapped) EXPECT_TRUE(store_maps(m.ip, m.port, m.com_index)) << m.ip << " " << m.port;
    if (!c.at_close) {
        // Still to be sent: shown as not applied, and the close would ask about it.
        EXPECT_EQ(cell(2, 4), "COM6 +");
        EXPECT_TRUE(com->com_changed());
    }

    start_program_again();
    const std::vector<std::string> coms = {"COM5", "COM7 (Group)", "COM6", "COM7 (Group)"};
    for (int row = 0; row < 4; ++row) EXPECT_EQ(cell(row, 4), coms[size_t(row)]) << row;
    EXPECT_EQ(settings_file(next_list()), before);
    for (uint16_t com : {4, 5, 6}) EXPECT_FALSE(next_list().IsComForeign(com)) << com;
}

INSTANTIATE_TEST_SUITE_P(Ports, ComRefusedAdd,
                         ::testing::Values(RefusedAddCase{"every_addition_at_close", true, 0, {5, 7, 7, 6}},
                                           RefusedAddCase{"one_addition_by_apply_change", false, 6, {6}}),
                         [](const ::testing::TestParamInfo<RefusedAddCase>& i) { return std::string(i.param.what); });

// A port that an application holds keeps its number in the store; an edit that gave the number
// to another port waits, stored unmapped, so the store never holds the number twice.
TEST_F(ComCloseTest, ARefusedRemovalKeepsItsNumberOnceInTheStore)
{
    add_unit("10.0.0.7", {4, 7});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    bridge_kernel::set_port_open(5, true);
    list.com_edited[0]->ports[0].com_index = 9;  // COM5 -> COM10, refused while COM5 is open
    list.com_edited[0]->ports[1].com_index = 4;  // COM8 -> COM5
    close_program();
    bridge_kernel::set_port_open(5, false);
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(103), com_error_text(243, 5)}));
    int holding_com5 = 0;
    for (const _SVRCOMINFO& u : stored_units())
        for (int p = 0; p < u.port_count; ++p) holding_com5 += u.ports[p].PortFlag && u.ports[p].com_index == 4;
    EXPECT_EQ(holding_com5, 1);
    EXPECT_TRUE(store_maps("10.0.0.7", 0, 4));
    EXPECT_TRUE(comdb_bit_set(4));

    start_program_again();
    EXPECT_EQ(cell(0, 4), "COM5");
    EXPECT_EQ(cell(1, 4), "(Disabled)");
}

// A kept port is sent again (removed, then added) when a setting the driver reads changes. Its
// addition refused, the store keeps it with the new settings and its number's bit stays: after
// the next start the number is the mapping's, not foreign, and "/remove" frees it.
TEST_F(ComCloseTest, AKeptPortWhoseAdditionIsRefusedStaysTheMappings)
{
    add_unit("10.0.0.7", {4, 5});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    list.com_edited[0]->ports[0].FIFO = 1;
    {
        RefusedAdds refusing;
        close_program();
    }
    EXPECT_EQ(boxes, (std::vector<std::string>{get_misc_text(103), com_error_text(242, 5)}));
    ASSERT_TRUE(store_maps("10.0.0.7", 0, 4));
    EXPECT_EQ(stored_units()[0].ports[0].FIFO, 1);
    EXPECT_TRUE(comdb_bit_set(4));

    start_program_again();
    EXPECT_EQ(cell(0, 4), "COM5");
    EXPECT_FALSE(next_list().IsComForeign(4));
    remove_all_com_mappings();
    EXPECT_FALSE(comdb_bit_set(4));
    EXPECT_FALSE(comdb_bit_set(5));
}

// No removal goes for a port the driver never took, yet the mapping's COM database bits stay
// right: a bit kept for a port sent again goes when the port leaves its number; a refused
// addition on a number that something else on the system holds frees nothing.
TEST_F(ComGuiTest, APortTheDriverDidNotTakeLetsGoOfOnlyTheBitsTheMappingHeld)
{
    add_unit("10.0.0.7", {4, 5});
    apply();
    ASSERT_EQ(boxes.back(), get_misc_text(117));
    list.com_edited[0]->ports[0].FIFO = 1;
    {
        RefusedAdds refusing;
        apply();
    }
    ASSERT_EQ(boxes.back(), com_error_text(242, 5));
    EXPECT_TRUE(comdb_bit_set(4));
    EXPECT_EQ(cell(0, 4), "COM5 +");

    bridge_kernel::clear_requests();
    list.com_edited[0]->ports[0].PortFlag = 0;
    apply();
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_TRUE(add_remove_requests().empty());
    EXPECT_FALSE(comdb_bit_set(4));
    EXPECT_FALSE(com->com_changed());

    comdb_claim(8);  // COM9 belongs to another device
    list.com_edited[0]->ports[1].com_index = 8;
    {
        RefusedAdds refusing;
        apply();
    }
    ASSERT_EQ(boxes.back(), com_error_text(242, 9));
    EXPECT_FALSE(comdb_bit_set(5));
    list.com_edited[0]->ports[1].com_index = 10;
    apply();
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_TRUE(comdb_bit_set(8));
    EXPECT_TRUE(comdb_bit_set(10));
}

HMODULE WINAPI no_library(LPCSTR) { return nullptr; }

TEST_F(ComGuiTest, OnWindows9xTheStoreCarriesTheMappingAndThePortsAreRefreshed)
{
    set_os_kind(OS_WIN9X);
    clear_fresh_port_calls();
    add_unit("10.0.0.7", {4, 5});
    list.com_edited[0]->ports[1].PortFlag = 0;
    bridge_kernel::clear_requests();
    apply();
    EXPECT_EQ(boxes.back(), get_misc_text(117));
    EXPECT_EQ(fresh_port_calls(), 1u);
    EXPECT_TRUE(add_remove_requests().empty());  // no requests on Windows 9x
    EXPECT_EQ(log_types(), (std::vector<int>{1009}));
    EXPECT_EQ(read_string(std::string(w9x_enum_root) + "\\ports\\0000", "PortName"), "COM5");
    // Without the library the store is written all the same, and 214 says so.
    com_library.load = no_library;
    list.com_edited[0]->ports[0].com_index = 6;
    apply();
    EXPECT_EQ(boxes.back(), get_error_text(214));
    EXPECT_EQ(read_string(std::string(w9x_enum_root) + "\\ports\\0000", "PortName"), "COM7");
    EXPECT_EQ(fresh_port_calls(), 1u);
    clear_fresh_port_calls();
}

TEST_F(ComGuiTest, DuplicateNumbersStopTheApply)
{
    add_unit("10.0.0.7", {4, 5});
    add_unit("10.0.0.8", {6, 7});
    list.com_edited[1]->ports[1].com_index = list.com_edited[0]->ports[0].com_index;
    boxes.clear();
    bridge_kernel::clear_requests();
    com->m_com_apply_func();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], get_error_text(201) + " 10.0.0.7 Port1 , 10.0.0.8 Port2");
    EXPECT_TRUE(add_remove_requests().empty());
    EXPECT_FALSE(key_present(nt_parameters_key));
}

}  // namespace
