#pragma once
// Applying the COM mapping: which ports were removed, added or kept between the applied and
// the edited list, the requests for them, the group rules that run first, and the messages
// of the Apply function.

#include <com_records.h>

#include <memory>
#include <string>
#include <vector>

class TDsList;
class TDsMessage;

// The operation message log that the requests are written to (the main window's).
extern TDsMessage* com_log;

using ComUnitList = std::vector<std::unique_ptr<_SVRCOMINFO>>;

enum ComApplyMode { COM_APPLY_SEND = 0, COM_APPLY_ASK_OPEN = 1, COM_APPLY_CHANGED = 2 };

struct ComPortRef {
    int unit;
    int port;
};

// The requests an Apply makes, in their order: the removals (applied-list ports) before the
// store is written, then, in edited-list order, the additions and the kept ports.
struct ComApplyPlan {
    std::vector<ComPortRef> removals;
    struct Step {
        ComPortRef edited;
        ComPortRef applied;  // unit -1 for an addition
    };
    std::vector<Step> steps;
};

// Two enabled ports match when their units have the same address and ids and the ports have
// the same index, COM number, joiner flags and JoinerMode. A group whose enabled members
// (with their member numbers) differ between the lists is sent again whole: every applied
// member is removed and every edited member added in member-number order, so that the
// driver's member slots (it gives an added member the lowest free one) agree with the store.
ComApplyPlan plan_com_apply(const ComUnitList& applied, const ComUnitList& edited);

// Whether the edited list differs from the applied one in anything the store holds
// (disabled ports and serial settings included).
bool com_lists_differ(const ComUnitList& applied, const ComUnitList& edited);

// The tables a store write takes: the last store read (the old side; count -1 when it could
// not be read) and the copy of the edited list being written.
struct ComStoreTables {
    std::vector<_SVRCOMINFO> stored;
    int stored_count = -1;
    std::vector<_SVRCOMINFO> fresh;
    void free();
};

// Reads the store into the tables and into both lists (which are emptied first), and
// rebuilds the COM number table.
void load_com_lists(TDsList& list, ComStoreTables& tables);
// What the store is to hold after the removals of the current mode-0 run: the edited list (at
// most 512 units), except that the store never claims less than the driver holds, nor one COM
// number twice. A port whose removal was refused stays as it was applied (a removed unit comes
// back, after the others, with only such ports mapped); an addition that waits for such a
// port's number or place is stored unmapped. A port whose addition the driver refuses is
// stored as edited: the driver reads the store when it starts.
std::vector<_SVRCOMINFO> com_units_to_store(const TDsList& list);
// Writes com_units_to_store with the last store read as the old side.
int write_edited_store(TDsList& list, ComStoreTables& tables);

// One run of the apply function, without its messages: what the caller reports.
struct ComApplyRun {
    bool duplicate = false;  // two ungrouped ports on one number: nothing done (201 shown)
    bool changed = false;    // the edited list differed from the applied one, or an addition was due again
    bool refused = false;    // no right to change the device map: nothing sent (244 shown)
    bool failed = false;     // a request was refused (242 or 243 shown), or an addition waits
    bool sent = false;       // mode 0's result: every request went through
    int written = 0;         // the store write's result
};
// The group rules (NT family), the duplicate check, the removal requests, the store, the
// additions, and the reload of both lists from the store. After refused requests the edited
// list keeps the edits the driver did not follow; the ports whose addition it refused stay
// listed (`TDsList::com_unadded`), shown as not applied, and the next Apply sends them again.
ComApplyRun run_com_apply(TDsList& list, ComStoreTables& tables);
// Re-Active All: the requests, the store and the reload as in an Apply, without the group
// rules and the duplicate check; nothing is written when nothing could be sent (`refused`).
ComApplyRun resend_com_mapping(TDsList& list, ComStoreTables& tables);

// Group rules before an Apply (NT family): a member without partners is ungrouped, every
// group gets a signal-status port, and the members are numbered: enabled ones 0..k-1 in list
// order, disabled ones after them.
void recompute_group_signal_ports(TDsList& list);
// Numbers the members of every group: the enabled ones 0..k-1 in list order, the disabled
// ones after them.
void number_group_members(TDsList& list);
// True (and message 201) when two enabled ports share a COM number without both being members.
bool check_duplicate_com(TDsList& list);
