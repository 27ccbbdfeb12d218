#pragma once
// The job table's rows, by family: the connectionless reads and Locate
// (executor_reads.cpp) and the session jobs: writes, actions, transfers and session
// reads (executor_session.cpp). Shared by the executor's files only.

#include "executor.h"

#include <cstdint>
#include <unordered_map>

struct JobEntry {
    JobHandler handler;
    bool talks;
};
using JobEntries = std::unordered_map<uint32_t, JobEntry>;

void add_read_jobs(JobEntries& entries);
void add_session_jobs(JobEntries& entries);

// The unit takes the extended forms (capability 0x100 of its firmware information).
bool job_unit_capable(const _DSONEINFO& record);

// The port of a per-port job (its argument, 0 = all ports) and the entry of the record's
// per-port areas it uses: that of the port, or the first one for all ports. False for a
// port beyond the last one, or for 0 when `needs_port`.
bool job_port(const _CMDOBJ& job, int& port, int& entry, bool needs_port = false);

// Stores a password in the record (at most 15 characters) and sets or clears the
// protected bit of its firmware information with it.
void store_record_password(_DSONEINFO& record, const char* text);
