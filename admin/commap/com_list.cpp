// The COM mapping members of the device list: the edited and applied lists, the view's rows
// and the COM number table with its taken count.
#include "com_database.h"
#include "com_seams.h"

#include <ds_list.h>
#include <model_table.h>
#include <shared_helpers.h>

#include <algorithm>
#include <cstring>

// ---- the COM number table -------------------------------------------------------------------

void TDsList::ClearComTable()
{
    // Also wipes the stored marks and resets the taken count; everything reads as free afterwards.
    std::memset(com_table, 0, sizeof com_table);
    com_taken = 0;
}

// com_taken counts each number that is in use or assigned once. Removing the assigned mark lowers
// it only when the number is not also in use.
void TDsList::ClearAssignedComMarks()
{
    for (uint8_t& b : com_table) {
        if (!(b & COM_ASSIGNED)) continue;
        b &= uint8_t(~COM_ASSIGNED);
        if (!(b & COM_IN_USE)) --com_taken;
    }
}

// Free means every flag is zero, so a number that is only grouped or stored is not free. When none
// is free, limit - 1 comes back.
uint16_t TDsList::FirstFreeComNumber()
{
    const uint16_t limit = max_com_number();
    for (uint16_t i = 0; i < limit; ++i)
        if (com_table[i] == 0) return i;
    return uint16_t(limit - 1);
}

// The loop counter is 32-bit, so index + 1 cannot wrap. For example, index 3 with 4 and 5 taken
// and limit 8 gives 6.
uint16_t TDsList::NextFreeComNumber(uint16_t index)
{
    const uint16_t limit = max_com_number();
    for (uint32_t i = uint32_t(index) + 1; i < limit; ++i)
        if (com_table[i] == 0) return uint16_t(i);
    return uint16_t(limit - 1);
}

// Returns the in-use bit so the caller can see that the number clashes with one in the system; an
// index out of range reads as 0.
uint8_t TDsList::MarkComAssigned(uint16_t index)
{
    if (index >= kComNumbers) return 0;
    uint8_t& b = com_table[index];
    if (!(b & COM_ASSIGNED)) {
        b |= COM_ASSIGNED;
        if (!(b & COM_IN_USE)) ++com_taken;
    }
    return b & COM_IN_USE;
}

uint8_t TDsList::UnmarkComAssigned(uint16_t index)
{
    // The mark stays while any mapped port of an edited unit still holds the index. The caller
    // therefore changes the port before calling this, or nothing is unmarked.
    if (index >= kComNumbers) return 0;
    uint8_t& b = com_table[index];
    for (const auto& u : com_edited)
        for (int p = 0; p < u->port_count && p < COM_UNIT_PORTS; ++p)
            if (u->ports[p].PortFlag && u->ports[p].com_index == index) return b & COM_IN_USE;
    if (b & COM_ASSIGNED) {
        b &= uint8_t(~COM_ASSIGNED);
        if (!(b & COM_IN_USE)) --com_taken;
    }
    return b & COM_IN_USE;
}

void TDsList::MarkComGrouped(uint16_t index)
{
    if (index < kComNumbers) com_table[index] |= COM_GROUPED;
}

void TDsList::UnmarkComGrouped(uint16_t index)
{
    if (index < kComNumbers) com_table[index] &= uint8_t(~COM_GROUPED);
}

void TDsList::MarkComStored(uint16_t index)
{
    if (index < kComNumbers) com_table[index] |= COM_STORED;
}

void TDsList::MarkAssignedComNumbers()
{
    for (const auto& u : com_edited)
        for (int p = 0; p < u->port_count && p < COM_UNIT_PORTS; ++p)
            if (u->ports[p].PortFlag) MarkComAssigned(u->ports[p].com_index);
}

void TDsList::ScanComNumbers()
{
    // If SERIALCOMM does not open, the table is left as it was.
    ComRegKey serialcomm;
    if (serialcomm.Open(serialcomm_key, KEY_READ) != ERROR_SUCCESS) return;
    // Stored marks are saved because ClearComTable wipes them. Numbers found in use without one
    // are marked foreign. Assigned and grouped marks are dropped.
    bool stored[kComNumbers];
    for (int i = 0; i < kComNumbers; ++i) stored[i] = (com_table[i] & COM_STORED) != 0;
    ClearComTable();
    auto take = [&](int index) {
        com_table[index] = COM_IN_USE;
        ++com_taken;
        if (!stored[index]) com_table[index] |= COM_FOREIGN;
    };
    const int limit = max_com_number();
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
    for (DWORD i = 0; serialcomm.Value(i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        if (type != REG_SZ) continue;
        // strnlen bounds the data, which may lack a terminating zero. COM number n is index n - 1,
        // and a repeated number is taken once.
        const int n = serialcomm_com_number(std::string(reinterpret_cast<const char*>(data.data()),
                                                        strnlen(reinterpret_cast<const char*>(data.data()), data.size())));
        if (n < 1 || n > limit || (com_table[n - 1] & COM_IN_USE)) continue;
        take(n - 1);
    }
    serialcomm.Close();

    std::vector<uint8_t> bits;
    // Without the COM database the registry result stays. Its loop covers all kComNumbers, not
    // only up to max_com_number.
    if (!read_comdb(&bits)) return;
    for (int index = 0; index < kComNumbers; ++index)
        if (comdb_bit(bits, uint16_t(index)) && !(com_table[index] & COM_IN_USE)) take(index);
}

// ---- units -----------------------------------------------------------------------------------

int TDsList::CanAddComServer(const DSINFO& info)
{
    // Returns 1 when an edited unit, even one marked deleted, has the same address. It returns 2
    // when the model's ports do not fit, for example a limit of 256 with 250 taken and 8 ports.
    for (const auto& u : com_edited)
        if (u->identity.contact_ip == info.contact_ip) return 1;
    const int ports = int(get_model_port_count(ntohl(info.APID), ntohs(info.HWID)));
    if (int(max_com_number()) < ports + com_taken) return 2;
    return 0;
}

int TDsList::AddComServer(const DSINFO& info, uint32_t capability)
{
    const int refused = CanAddComServer(info);
    if (refused) return refused;
    auto u = std::make_unique<_SVRCOMINFO>();
    std::memset(u.get(), 0, sizeof *u);
    u->identity = info;
    u->capability = capability;
    // Numbers are handed out in ascending order of free entries. Each is marked assigned so that
    // later units skip it.
    u->port_count = std::min<int>(int(get_model_port_count(com_apid(*u), com_hwid(*u))), COM_UNIT_PORTS);
    uint16_t next = FirstFreeComNumber();
    for (int p = 0; p < u->port_count; ++p) {
        u->ports[p] = default_com_port(next);
        MarkComAssigned(next);
        next = NextFreeComNumber(next);
    }
    com_lock.Enter();
    com_edited.push_back(std::move(u));
    AddComRows(*com_edited.back(), int(com_edited.size()) - 1);
    com_lock.Leave();
    return 0;
}

int TDsList::AddComServerRecord(std::unique_ptr<_SVRCOMINFO>& record)
{
    // On refusal the record stays with the caller; on success it is moved into the list.
    const int refused = CanAddComServer(record->identity);
    if (refused) return refused;
    com_lock.Enter();
    com_edited.push_back(std::move(record));
    const _SVRCOMINFO& u = *com_edited.back();
    AddComRows(u, int(com_edited.size()) - 1);
    com_lock.Leave();
    for (int p = 0; p < u.port_count && p < COM_UNIT_PORTS; ++p)
        if (u.ports[p].PortFlag) MarkComAssigned(u.ports[p].com_index);
    return 0;
}

void TDsList::AddAppliedComServer(const _SVRCOMINFO& record)
{
    com_lock.Enter();
    com_applied.push_back(std::make_unique<_SVRCOMINFO>(record));
    com_lock.Leave();
}

void TDsList::CopyAppliedToEdited()
{
    com_lock.Enter();
    for (const auto& a : com_applied) {
        com_edited.push_back(std::make_unique<_SVRCOMINFO>(*a));
        // Row unit indexes continue from the current list size.
        AddComRows(*com_edited.back(), int(com_edited.size()) - 1);
    }
    com_lock.Leave();
}

void TDsList::AddComRows(const _SVRCOMINFO& record, int index)
{
    for (int p = 0; p < record.port_count && p < COM_UNIT_PORTS; ++p) {
        // Rows are raw pointers owned by com_rows and freed by ClearComRows; each row's number is
        // its position there.
        _SVRPORTLIST* row = new _SVRPORTLIST{};
        row->row = int32_t(com_rows.size());
        row->unit = index;
        row->port = p;
        com_rows.push_back(row);
    }
}

void TDsList::MarkComRowDeleted(int row)
{
    if (row < 0 || size_t(row) >= com_rows.size()) return;
    _SVRPORTLIST* r = com_rows[size_t(row)];
    r->removed = 1;
    // Marking any row flags its whole unit. The unit stays in the list, and its index stays valid
    // until PurgeDeletedComServers.
    if (r->unit >= 0 && size_t(r->unit) < com_edited.size()) com_edited[size_t(r->unit)]->deleted = 1;
}

void TDsList::PurgeDeletedComServers()
{
    com_lock.Enter();
    com_edited.erase(std::remove_if(com_edited.begin(), com_edited.end(),
                                    [](const std::unique_ptr<_SVRCOMINFO>& u) { return u->deleted != 0; }),
                     com_edited.end());
    // The erase shifts unit indexes, so the rows and the assigned marks are rebuilt from the units
    // that remain.
    ClearComRows();
    ClearAssignedComMarks();
    MarkAssignedComNumbers();
    for (size_t i = 0; i < com_edited.size(); ++i) AddComRows(*com_edited[i], int(i));
    com_lock.Leave();
}

int TDsList::ClearComServers(int applied)
{
    (applied ? com_applied : com_edited).clear();
    return 0;
}

int TDsList::ClearComRows()
{
    for (_SVRPORTLIST* row : com_rows) delete row;
    com_rows.clear();
    return 0;
}

int TDsList::FindComServerByIp(uint32_t contact_ip)
{
    // Only the applied list is searched; -1 when no unit matches.
    for (size_t i = 0; i < com_applied.size(); ++i)
        if (com_applied[i]->identity.contact_ip == contact_ip) return int(i);
    return -1;
}
