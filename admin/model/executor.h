#pragma once
// The job executor: runs one job of a unit on that unit's worker thread. It makes sure the
// unit holds a client-library slot, refreshes a stale identity, then runs the job code's
// handler from the job table; each handler makes one client-library call (or only changes
// the record) and returns its result.

#include "engine.h"

#include <cstdint>

class TDsList;

struct JobContext {
    Tdsthread* worker;
    _CMDOBJ& job;
    _DSONEINFO& record;
    const _DSONEINFO& job_template;  // values of the set jobs
    bool talked;                     // preset from the table; a handler that sends nothing clears it
};
using JobHandler = int32_t (*)(JobContext& ctx);

// Adds or replaces the handler of a job code. `talks`: the handler exchanges data with the
// unit, so its result tells whether the unit is online.
void register_job_handler(uint32_t code, JobHandler handler, bool talks);
// Whether the table has a handler for the code.
bool has_job_handler(uint32_t code);

// Runs the job; the worker stores the result.
JobOutcome execute_job(Tdsthread* worker, _CMDOBJ* job);

// Index of a baud rate in the unit's baud table; 18 for a rate that is not in it.
int baud_index(uint32_t rate);
extern const uint32_t baud_table[21];

// Throughput statistics after a data-count read with port monitoring on, for the port read
// (argument 1..16) or every port of the model (argument 0); `now` is the sample tick. The
// caller holds the record lock.
void update_throughput(_DSONEINFO& record, uint32_t port_argument, uint32_t now);

// Moves the users of a PPP user table (rows with a name) to the top, in order; rows
// behind the last moved one keep their content. Returns the number of users.
int compact_ppp_users(PPPAUTHTABLE_EX& table);
