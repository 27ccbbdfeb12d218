#include "com_apply.h"

#include "com_database.h"
#include "com_driver.h"
#include "com_messages.h"
#include "com_seams.h"
#include "com_store.h"

#include <ds_list.h>
#include <ds_message.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <tavrex/com_mapping.h>

TDsMessage* com_log = nullptr;

namespace {

// A port's place for the driver: unit ids and address, port index.
using PortKey = std::tuple<uint32_t, uint16_t, uint32_t, int>;

PortKey key_of(const _SVRCOMINFO& u, int p) { return {com_apid(u), com_hwid(u), com_host_ip(u), p}; }

bool same_mapping(const ComPortRecord& a, const ComPortRecord& b)
{
    return a.com_index == b.com_index && a.joiner_flags == b.joiner_flags && a.JoinerMode == b.JoinerMode;
}

bool is_member(const ComPortRecord& p) { return p.PortFlag && p.JoinerMode == 1; }

// The enabled members of every group: COM index -> (port key, member number).
std::map<uint16_t, std::set<std::pair<PortKey, int32_t>>> group_members(const ComUnitList& list)
{
    std::map<uint16_t, std::set<std::pair<PortKey, int32_t>>> groups;
    for (const auto& u : list)
        for (int p = 0; p < u->port_count; ++p)
            if (is_member(u->ports[p])) groups[u->ports[p].com_index].insert({key_of(*u, p), u->ports[p].JoinerPortMinorNumber});
    return groups;
}

bool same_port_settings(const ComPortRecord& a, const ComPortRecord& b)
{
    return a.com_index == b.com_index && a.PortFlag == b.PortFlag && a.FIFO == b.FIFO &&
           a.TransmissionMode == b.TransmissionMode && a.baud == b.baud && a.parity == b.parity &&
           a.data_bits == b.data_bits && a.stop_bits == b.stop_bits && a.flow == b.flow && a.FastFlush == b.FastFlush &&
           a.NetTimeOut == b.NetTimeOut && a.JoinerMode == b.JoinerMode && a.joiner_flags == b.joiner_flags &&
           a.JoinerPortMinorNumber == b.JoinerPortMinorNumber;
}

void log_port(int type, const _SVRCOMINFO& u, int p)
{
    if (com_log) com_log->AddMessage(type, u.identity.contact_ip, p, int32_t(com_number(u.ports[p].com_index)));
}

// Whether an enabled port of the edited list still uses the number (its bit stays claimed).
bool com_still_used(const TDsList& list, uint16_t index)
{
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p)
            if (u->ports[p].PortFlag && u->ports[p].com_index == index) return true;
    return false;
}

struct ComDbBatch;
ComDbBatch* comdb_batch = nullptr;

// The COM database bits an Apply changes, written once after its removals and once after its
// additions rather than one read and write per port. While one exists, claims and releases
// collect in it.
struct ComDbBatch {
    std::vector<uint16_t> claim, release;
    ComDbBatch() { comdb_batch = this; }
    ~ComDbBatch() { comdb_batch = nullptr; }
    ComDbBatch(const ComDbBatch&) = delete;
    ComDbBatch& operator=(const ComDbBatch&) = delete;
    // A number whose port the driver kept stays claimed (another member of its group may have
    // released it).
    void keep(uint16_t index) { release.erase(std::remove(release.begin(), release.end(), index), release.end()); }
    void flush()
    {
        if (!claim.empty() || !release.empty()) comdb_update(claim, release);
        claim.clear();
        release.clear();
    }
};

void claim_bit(uint16_t index)
{
    if (comdb_batch)
        comdb_batch->claim.push_back(index);
    else
        comdb_claim(index);
}

void release_bit(uint16_t index)
{
    if (comdb_batch)
        comdb_batch->release.push_back(index);
    else
        comdb_release(index);
}

bool has_access()
{
    ComRegKey key;
    return key.Create(serialcomm_key, KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

// Whether an applied port is the one whose addition the driver refused: the store keeps such a
// port as it was sent, the driver does not have it.
bool is_port_of(const ComPendingPort& m, const _SVRCOMINFO& u, int p)
{
    return m.port == p && p < u.port_count && u.ports[p].PortFlag && same_com_unit(m.unit, u) &&
           same_mapping(m.unit.ports[p], u.ports[p]);
}

const ComPendingPort* pending_addition(const std::vector<ComPendingPort>& refused, const _SVRCOMINFO& u, int p)
{
    for (const ComPendingPort& m : refused)
        if (is_port_of(m, u, p)) return &m;
    return nullptr;
}

// A step of the plan that the driver has the port of: matched in the applied list, and not
// an addition it refused (that one is sent as an addition again).
bool driver_keeps(const ComUnitList& applied, const ComApplyPlan::Step& s, const std::vector<ComPendingPort>& refused)
{
    return s.applied.unit >= 0 && !pending_addition(refused, *applied[size_t(s.applied.unit)], s.applied.port);
}

}  // namespace

// ---- the plan ---------------------------------------------------------------------------------

ComApplyPlan plan_com_apply(const ComUnitList& applied, const ComUnitList& edited)
{
    ComApplyPlan plan;
    const auto before = group_members(applied);
    const auto after = group_members(edited);
    std::set<uint16_t> resent;
    for (const auto& g : before) {
        auto it = after.find(g.first);
        if (it == after.end() || it->second != g.second) resent.insert(g.first);
    }
    for (const auto& g : after)
        if (!before.count(g.first)) resent.insert(g.first);
    auto regrouped = [&resent](const ComPortRecord& p) { return is_member(p) && resent.count(p.com_index); };

    std::map<PortKey, ComPortRef> applied_ports, edited_ports;
    for (size_t u = 0; u < applied.size(); ++u)
        for (int p = 0; p < applied[u]->port_count; ++p)
            if (applied[u]->ports[p].PortFlag) applied_ports[key_of(*applied[u], p)] = {int(u), p};
    for (size_t u = 0; u < edited.size(); ++u)
        for (int p = 0; p < edited[u]->port_count; ++p)
            if (edited[u]->ports[p].PortFlag) edited_ports[key_of(*edited[u], p)] = {int(u), p};

    auto match = [](const std::map<PortKey, ComPortRef>& other, const ComUnitList& list, const PortKey& key,
                    const ComPortRecord& port) -> ComPortRef {
        auto it = other.find(key);
        if (it == other.end()) return {-1, -1};
        const ComPortRecord& o = list[size_t(it->second.unit)]->ports[it->second.port];
        return same_mapping(o, port) ? it->second : ComPortRef{-1, -1};
    };

    for (size_t u = 0; u < applied.size(); ++u)
        for (int p = 0; p < applied[u]->port_count; ++p) {
            const ComPortRecord& port = applied[u]->ports[p];
            if (!port.PortFlag) continue;
            if (regrouped(port) || match(edited_ports, edited, key_of(*applied[u], p), port).unit < 0)
                plan.removals.push_back({int(u), p});
        }

    // Additions in list order; the members of a group sent again go in member-number order at
    // the place of the group's first member.
    std::set<uint16_t> group_done;
    for (size_t u = 0; u < edited.size(); ++u)
        for (int p = 0; p < edited[u]->port_count; ++p) {
            const ComPortRecord& port = edited[u]->ports[p];
            if (!port.PortFlag) continue;
            if (regrouped(port)) {
                if (!group_done.insert(port.com_index).second) continue;
                std::vector<std::pair<int32_t, ComPortRef>> members;
                for (size_t v = 0; v < edited.size(); ++v)
                    for (int q = 0; q < edited[v]->port_count; ++q)
                        if (is_member(edited[v]->ports[q]) && edited[v]->ports[q].com_index == port.com_index)
                            members.push_back({edited[v]->ports[q].JoinerPortMinorNumber, {int(v), q}});
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (const auto& m : members) plan.steps.push_back({m.second, {-1, -1}});
                continue;
            }
            plan.steps.push_back({{int(u), p}, match(applied_ports, applied, key_of(*edited[u], p), port)});
        }
    return plan;
}

bool com_lists_differ(const ComUnitList& applied, const ComUnitList& edited)
{
    if (applied.size() != edited.size()) return true;
    for (size_t i = 0; i < applied.size(); ++i) {
        const _SVRCOMINFO& a = *applied[i];
        const _SVRCOMINFO& e = *edited[i];
        if (!same_com_unit(a, e) || a.port_count != e.port_count) return true;
        for (int p = 0; p < a.port_count; ++p)
            if (!same_port_settings(a.ports[p], e.ports[p])) return true;
    }
    return false;
}

// ---- group rules -------------------------------------------------------------------------------

void recompute_group_signal_ports(TDsList& list)
{
    std::map<uint16_t, int> users;
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p) ++users[u->ports[p].com_index];
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p) {
            ComPortRecord& port = u->ports[p];
            if (port.JoinerMode == 1 && users[port.com_index] < 2) {
                port.JoinerMode = 0;
                port.JoinerPortMinorNumber = 0;
                port.joiner_flags = JOIN_DEFAULT;
            }
        }
    std::set<uint16_t> signalled;
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p)
            if (is_member(u->ports[p]) && (u->ports[p].joiner_flags & JOIN_SIGNAL)) signalled.insert(u->ports[p].com_index);
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p) {
            ComPortRecord& port = u->ports[p];
            if (is_member(port) && signalled.insert(port.com_index).second) port.joiner_flags |= JOIN_SIGNAL;
        }
    number_group_members(list);
}

void number_group_members(TDsList& list)
{
    // The driver puts the member of store number m into its slot m, and gives an added member
    // the lowest free slot: only numbers 0..k-1 for the k enabled members keep the two alike.
    std::map<uint16_t, int32_t> next;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& u : list.com_edited)
            for (int p = 0; p < u->port_count; ++p) {
                ComPortRecord& port = u->ports[p];
                if (port.JoinerMode != 1 || (port.PortFlag != 0) != (pass == 0)) continue;
                port.JoinerPortMinorNumber = next[port.com_index]++;
            }
}

bool check_duplicate_com(TDsList& list)
{
    std::vector<std::pair<const _SVRCOMINFO*, int>> ports;
    for (const auto& u : list.com_edited)
        for (int p = 0; p < u->port_count; ++p)
            if (u->ports[p].PortFlag) ports.push_back({u.get(), p});
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = 0; j < ports.size(); ++j) {
            if (i == j) continue;
            const ComPortRecord& a = ports[i].first->ports[ports[i].second];
            const ComPortRecord& b = ports[j].first->ports[ports[j].second];
            if (a.com_index != b.com_index || (a.JoinerMode == 1 && b.JoinerMode == 1)) continue;
            const std::string port = get_tag_text(307);
            const std::string text = get_error_text(201) + " " + format_ip(ports[i].first->identity.contact_ip, true) +
                                     " " + port + std::to_string(ports[i].second + 1) + " , " +
                                     format_ip(ports[j].first->identity.contact_ip, true) + " " + port +
                                     std::to_string(ports[j].second + 1);
            MessageDlg(text, mtError, mbOK);
            return true;
        }
    return false;
}

// ---- requests ----------------------------------------------------------------------------------

bool TDsList::AddMappedPort(int edited_unit, int port)
{
    const _SVRCOMINFO& u = *com_edited[size_t(edited_unit)];
    if (get_os_kind() == OS_WIN9X) {
        log_port(1009, u, port);
        return true;
    }
    if (driver_port_request(u, port, DRIVER_ADD)) {
        log_port(1009, u, port);
        claim_bit(u.ports[port].com_index);
        return true;
    }
    log_port(1020, u, port);
    com_unadded.push_back({u, port});
    show_com_error(242, int(com_number(u.ports[port].com_index)));
    return false;
}

bool TDsList::RemoveMappedPort(int applied_unit, int port)
{
    const _SVRCOMINFO& u = *com_applied[size_t(applied_unit)];
    if (get_os_kind() == OS_WIN9X) {
        log_port(1010, u, port);
        return true;
    }
    if (driver_port_request(u, port, DRIVER_REMOVE)) {
        log_port(1010, u, port);
        // Members of a group share their number: it stays claimed while one of them keeps it.
        if (!com_still_used(*this, u.ports[port].com_index)) release_bit(u.ports[port].com_index);
        return true;
    }
    log_port(1019, u, port);
    com_unremoved.push_back({u, port});
    show_com_error(243, int(com_number(u.ports[port].com_index)));
    return false;
}

bool TDsList::UpdateMappedPort(int applied_unit, int applied_port, int edited_unit, int edited_port, int mode)
{
    const _SVRCOMINFO& au = *com_applied[size_t(applied_unit)];
    const _SVRCOMINFO& eu = *com_edited[size_t(edited_unit)];
    const ComPortRecord& a = au.ports[applied_port];
    const ComPortRecord& e = eu.ports[edited_port];
    if (a.com_index == e.com_index && a.TransmissionMode == e.TransmissionMode && a.FIFO == e.FIFO &&
        a.FastFlush == e.FastFlush && a.NetTimeOut == e.NetTimeOut) {
        if (a.baud != e.baud || a.parity != e.parity || a.data_bits != e.data_bits || a.stop_bits != e.stop_bits ||
            a.flow != e.flow)
            return true;
        return mode != COM_APPLY_CHANGED;
    }
    if (get_os_kind() == OS_WIN9X) return true;
    switch (mode) {
    case COM_APPLY_SEND: {
        // The driver reads the port's settings at the add: it goes away and comes back. While
        // it refuses to let the port go, the port stays as it was.
        if (!driver_port_request(au, applied_port, DRIVER_REMOVE)) {
            com_unremoved.push_back({au, applied_port});
            show_com_error(243, int(com_number(a.com_index)));
            return false;
        }
        if (!driver_port_request(eu, edited_port, DRIVER_ADD)) {
            com_unadded.push_back({eu, edited_port});
            show_com_error(242, int(com_number(e.com_index)));
            return false;
        }
        return true;
    }
    case COM_APPLY_ASK_OPEN:
        return driver_port_request(au, applied_port, DRIVER_QUERY) && driver_port_request(eu, edited_port, DRIVER_QUERY);
    default:
        return true;
    }
}

bool TDsList::ApplyComMapping(int mode, const std::function<void()>& between)
{
    if (mode == COM_APPLY_SEND) {
        com_unremoved.clear();
        com_waiting.clear();
    }
    if (!has_access()) {
        show_com_error(244, mtInformation);
        return false;
    }
    const ComApplyPlan plan = plan_com_apply(com_applied, com_edited);
    const bool changed = com_lists_differ(com_applied, com_edited);
    bool result = false;
    int failures = 0;

    if (mode == COM_APPLY_CHANGED) {
        // A port the driver refused to add is still to be sent.
        if (changed || !plan.removals.empty() || !com_unadded.empty()) return true;
        for (const auto& s : plan.steps) {
            if (s.applied.unit < 0) return true;
            if (UpdateMappedPort(s.applied.unit, s.applied.port, s.edited.unit, s.edited.port, mode)) return true;
        }
        return false;
    }

    if (mode == COM_APPLY_ASK_OPEN) {
        auto open_now = [](const _SVRCOMINFO& u, int p) { return !driver_port_request(u, p, DRIVER_QUERY); };
        for (const ComPortRef& r : plan.removals) {
            result = true;
            const _SVRCOMINFO& u = *com_applied[size_t(r.unit)];
            if (!pending_addition(com_unadded, u, r.port) && open_now(u, r.port)) {
                show_com_error(240, int(com_number(u.ports[r.port].com_index)));
                return false;
            }
        }
        for (const auto& s : plan.steps) {
            const _SVRCOMINFO& u = *com_edited[size_t(s.edited.unit)];
            const int com = int(com_number(u.ports[s.edited.port].com_index));
            if (driver_keeps(com_applied, s, com_unadded)) {
                if (UpdateMappedPort(s.applied.unit, s.applied.port, s.edited.unit, s.edited.port, mode)) {
                    result = true;
                    continue;
                }
                show_com_error(241, com);
                return false;
            }
            result = true;
            if (open_now(u, s.edited.port)) {
                show_com_error(241, com);
                return false;
            }
        }
        // Edits of unmapped ports (an added unit with every port disabled, say) are applied too.
        return result || changed;
    }

    // COM_APPLY_SEND: removals, the caller's step (the store), then additions and kept ports.
    // The ports whose addition was refused last time are in the applied list, as the store
    // keeps them, but the driver never had them: no removal goes for them, and one still
    // asked for is sent as an addition.
    std::vector<ComPendingPort> earlier;
    earlier.swap(com_unadded);
    ComDbBatch batch;
    for (const ComPortRef& r : plan.removals) {
        result = true;
        const _SVRCOMINFO& u = *com_applied[size_t(r.unit)];
        if (const ComPendingPort* m = pending_addition(earlier, u, r.port)) {
            const uint16_t index = u.ports[r.port].com_index;
            if (m->bit_held && !com_still_used(*this, index)) release_bit(index);
            continue;
        }
        if (!RemoveMappedPort(r.unit, r.port)) ++failures;
    }
    for (const ComPendingPort& r : com_unremoved) batch.keep(r.unit.ports[r.port].com_index);
    batch.flush();
    // A port the driver would not let go still holds its COM number and its place: an
    // addition on either is not sent, and waits for the next Apply.
    auto held = [this](const _SVRCOMINFO& u, int p) {
        for (const ComPendingPort& r : com_unremoved)
            if (r.unit.ports[r.port].com_index == u.ports[p].com_index || (r.port == p && same_com_unit(r.unit, u)))
                return true;
        return false;
    };
    std::vector<bool> waiting(plan.steps.size(), false);
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const ComApplyPlan::Step& s = plan.steps[i];
        const _SVRCOMINFO& u = *com_edited[size_t(s.edited.unit)];
        if (s.applied.unit >= 0 || !held(u, s.edited.port)) continue;
        waiting[i] = true;
        com_waiting.push_back({u, s.edited.port});
        result = true;
        ++failures;
    }
    if (between) between();
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const ComApplyPlan::Step& s = plan.steps[i];
        if (waiting[i]) continue;
        if (driver_keeps(com_applied, s, earlier)) {
            if (UpdateMappedPort(s.applied.unit, s.applied.port, s.edited.unit, s.edited.port, mode))
                result = true;
            else
                ++failures;
            continue;
        }
        result = true;
        if (!AddMappedPort(s.edited.unit, s.edited.port)) ++failures;
    }
    // A refused addition on a number the mapping held (a kept port sent again, a group sent
    // again whole) leaves that number's bit claimed; on any other number it claimed nothing.
    auto held_by_mapping = [&](uint16_t index) {
        for (const auto& a : com_applied)
            for (int p = 0; p < a->port_count; ++p)
                if (a->ports[p].PortFlag && a->ports[p].com_index == index && !pending_addition(earlier, *a, p))
                    return true;
        for (const ComPendingPort& m : earlier)
            if (m.bit_held && m.unit.ports[m.port].com_index == index) return true;
        return false;
    };
    for (ComPendingPort& m : com_unadded) m.bit_held = held_by_mapping(m.unit.ports[m.port].com_index);
    batch.flush();
    return result && failures == 0;
}

// ---- the apply run ---------------------------------------------------------------------------

void ComStoreTables::free()
{
    stored.clear();
    stored.shrink_to_fit();
    fresh.clear();
    fresh.shrink_to_fit();
    stored_count = -1;
}

namespace {

// The ports whose addition the driver refused show as not applied: the store has them, the
// driver does not.
void mark_unadded_edits(TDsList& list)
{
    for (const auto& e : list.com_edited)
        for (const ComPendingPort& m : list.com_unadded)
            if (m.port < e->port_count && same_com_unit(*e, m.unit)) e->ports[m.port].stored = 0;
}

}  // namespace

void load_com_lists(TDsList& list, ComStoreTables& tables)
{
    list.ClearComServers(1);
    list.ClearComServers(0);
    list.ClearComRows();
    tables.free();
    const int capacity = int(tavrex::ntstore::max_servers);
    tables.stored.resize(size_t(capacity));
    std::memset(tables.stored.data(), 0, tables.stored.size() * sizeof(_SVRCOMINFO));
    tables.stored_count = read_com_mappings(tables.stored.data(), capacity, &list);
    for (int i = 0; i < tables.stored_count; ++i) list.AddAppliedComServer(tables.stored[size_t(i)]);
    // A refused addition stays to be sent while the store still has the port as it was sent.
    std::vector<ComPendingPort> refused;
    refused.swap(list.com_unadded);
    for (const ComPendingPort& m : refused)
        for (const auto& a : list.com_applied)
            if (is_port_of(m, *a, m.port)) list.com_unadded.push_back(m);
    list.CopyAppliedToEdited();
    mark_unadded_edits(list);
    list.ScanComNumbers();
    list.MarkAssignedComNumbers();
}

std::vector<_SVRCOMINFO> com_units_to_store(const TDsList& list)
{
    std::vector<_SVRCOMINFO> units;
    for (const auto& u : list.com_edited) units.push_back(*u);
    auto find = [&units](const _SVRCOMINFO& u) -> _SVRCOMINFO* {
        for (_SVRCOMINFO& x : units)
            if (same_com_unit(x, u)) return &x;
        return nullptr;
    };
    for (const ComPendingPort& m : list.com_waiting)
        if (_SVRCOMINFO* u = find(m.unit)) u->ports[m.port].PortFlag = 0;
    for (const ComPendingPort& m : list.com_unremoved) {
        _SVRCOMINFO* u = find(m.unit);
        if (!u) {
            // A removed unit comes back with only the ports the driver still holds.
            _SVRCOMINFO gone = m.unit;
            for (ComPortRecord& p : gone.ports) p.PortFlag = 0;
            units.push_back(gone);
            u = &units.back();
        }
        u->ports[m.port] = m.unit.ports[m.port];
    }
    if (units.size() > tavrex::ntstore::max_servers) units.resize(tavrex::ntstore::max_servers);
    return units;
}

int write_edited_store(TDsList& list, ComStoreTables& tables)
{
    tables.fresh = com_units_to_store(list);
    const int w = write_com_mappings(tables.fresh.data(), int(tables.fresh.size()), tables.stored.data(),
                                     tables.stored_count < 0 ? 0 : tables.stored_count);
    tables.fresh.clear();
    return w;
}

namespace {

// After a reload that followed refused requests: the edited list holds the user's edits again
// over the applied list the store gave, so those ports show as not applied, the close asks
// about them and the next Apply sends them again.
void restore_unapplied_edits(TDsList& list, const std::vector<_SVRCOMINFO>& edits)
{
    list.com_lock.Enter();
    list.ClearComServers(0);
    list.ClearComRows();
    for (const _SVRCOMINFO& e : edits) {
        auto u = std::make_unique<_SVRCOMINFO>(e);
        const _SVRCOMINFO* applied = nullptr;
        for (const auto& a : list.com_applied)
            if (same_com_unit(*a, e)) applied = a.get();
        for (int p = 0; p < u->port_count && p < COM_UNIT_PORTS; ++p)
            u->ports[p].stored = applied && p < applied->port_count && same_port_settings(applied->ports[p], u->ports[p]);
        list.com_edited.push_back(std::move(u));
        list.AddComRows(*list.com_edited.back(), int(list.com_edited.size()) - 1);
    }
    mark_unadded_edits(list);
    list.com_lock.Leave();
    list.ClearAssignedComMarks();
    list.MarkAssignedComNumbers();
}

// The requests and the store write of an Apply or a Re-Active All, then the reload. Without
// the right to change the device map nothing is sent, and the store is written only when
// `store_anyway` says so.
void send_and_reload(TDsList& list, ComStoreTables& tables, ComApplyRun& run, bool store_anyway)
{
    run.changed = com_lists_differ(list.com_applied, list.com_edited) || !list.com_unadded.empty();
    std::vector<_SVRCOMINFO> edits;
    for (const auto& u : list.com_edited) edits.push_back(*u);
    bool written = false;
    auto store = [&] {
        run.written = write_edited_store(list, tables);
        written = true;
    };
    run.sent = list.ApplyComMapping(COM_APPLY_SEND, store);
    run.refused = !run.sent && !written;
    if (!written) {
        if (!store_anyway) return;
        store();
    }
    // Without the right to change the device map nothing was sent: what is listed as refused
    // is still the last run's.
    run.failed = !run.refused &&
                 (!list.com_unremoved.empty() || !list.com_unadded.empty() || !list.com_waiting.empty());
    load_com_lists(list, tables);
    if (run.failed) restore_unapplied_edits(list, edits);
}

}  // namespace

ComApplyRun run_com_apply(TDsList& list, ComStoreTables& tables)
{
    ComApplyRun run;
    if (get_os_kind() != OS_WIN9X) recompute_group_signal_ports(list);
    if (check_duplicate_com(list)) {
        run.duplicate = true;
        return run;
    }
    // Without the right to change the device map nothing is sent; the store is still written.
    send_and_reload(list, tables, run, true);
    return run;
}

ComApplyRun resend_com_mapping(TDsList& list, ComStoreTables& tables)
{
    ComApplyRun run;
    send_and_reload(list, tables, run, false);
    return run;
}
