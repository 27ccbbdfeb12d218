#pragma once
// What the Configuration function's operations share: the selection checks, the outcome
// boxes and the operation messages.

#include "ds_list.h"

#include <ui.h>

#include <string>
#include <vector>

class Tm_load_stat;

namespace ops {

// An error box with an "Error Message" text; an information box with a "Misc Message" one.
void show_error(int id);
void show_information(int id);
// An operation message of the message log for the unit (1004 "Unlock Fail:" and the like).
void post_message(int id, _DSONEINFO* unit);

// The units of `indexes` (master indexes), in the same order.
std::vector<_DSONEINFO*> records_of(TDsList& list, const std::vector<int>& indexes);

// 221 when more than one unit is selected.
bool refuse_several(TListView* view);
// 211, and the view filled again, when a unit is password protected and not unlocked.
bool refuse_locked(TDsList& list, TListView* view, const std::vector<_DSONEINFO*>& units);
// 222 when a unit's APID differs from the first one's.
bool refuse_other_model(const std::vector<_DSONEINFO*>& units);
bool is_locked(_DSONEINFO& unit);

// The "Processing" outcome boxes: 225 when aborted, `failed_id` when failed; true when the
// batch succeeded.
bool batch_succeeded(int result, int failed_id);
// Whether every job of the unit's group in the finished batch ran and none failed.
bool group_succeeded(Tm_load_stat& batch, int index);

}  // namespace ops
