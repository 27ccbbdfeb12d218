/*
 * Gathers the pieces the device operations share: message boxes keyed by text ids, a post to the
 * engine's message callback, and the step from master indexes to records. The refuse_ checks show
 * their error themselves and return true, so a caller only returns. The outcome helpers read
 * either a finished batch's modal result or one unit's device group in that batch.
 */
#include "ops_common.h"

#include "batch_dialogs.h"
#include "search.h"

#include <text_store.h>

namespace ops {

void show_error(int id) { MessageDlg(get_error_text(id), mtError, mbOK); }
void show_information(int id) { MessageDlg(get_misc_text(id), mtInformation, mbOK); }

void post_message(int id, _DSONEINFO* unit)
{
    // When no message callback is installed, nothing is posted.
    if (engine_reports().message) engine_reports().message(id, unit, 0, 0);
}

std::vector<_DSONEINFO*> records_of(TDsList& list, const std::vector<int>& indexes)
{
    std::vector<_DSONEINFO*> out;
    for (int index : indexes)
        if (_DSONEINFO* r = list.Record(index)) out.push_back(r);
    return out;
}

bool refuse_several(TListView* view)
{
    // A null view, or a selection of zero or one unit, passes.
    if (!view || view->SelCount() <= 1) return false;
    show_error(221);
    return true;
}

// A unit counts as locked only when its firmware flags carry KERNEL_PROTECTED and the record lacks
// DSF_UNLOCKED.
bool is_locked(_DSONEINFO& unit) { return (unit.cfg.firmware.flags & KERNEL_PROTECTED) && !unit.has(DSF_UNLOCKED); }

bool refuse_locked(TDsList& list, TListView* view, const std::vector<_DSONEINFO*>& units)
{
    for (_DSONEINFO* unit : units) {
        if (!is_locked(*unit)) continue;
        // Stops at the first locked unit, so the error is shown once however many units are
        // locked.
        show_error(211);
        fill_device_view(list, view);
        return true;
    }
    return false;
}

bool refuse_other_model(const std::vector<_DSONEINFO*>& units)
{
    if (units.empty()) return false;
    const DSINFO first = units[0]->get_identity();
    for (_DSONEINFO* unit : units) {
        const DSINFO d = unit->get_identity();
        // Only APID is compared, so units that share an APID but differ in HWID pass. The raw
        // wire-order values compare equal exactly when the numbers do.
        if (d.APID == first.APID) continue;
        show_error(222);
        return true;
    }
    return false;
}

bool batch_succeeded(int result, int failed_id)
{
    if (result == BATCH_OK) return true;
    // Any result other than BATCH_OK and BATCH_ABORTED is shown as the failure `failed_id`.
    if (result == BATCH_ABORTED)
        MessageDlg(get_error_text(225), mtInformation, mbOK);
    else
        show_error(failed_id);
    return false;
}

bool group_succeeded(Tm_load_stat& batch, int index)
{
    const _SVRLIST* group = batch.find_device_group(index);
    // A unit with no group in the batch counts as not succeeded. Otherwise every job must have
    // left the group's list and the group must not be marked failed.
    return group && !group->failed && group->jobs.empty();
}

}  // namespace ops
