#pragma once
// Records every job the workers run (the real executor does the work) and every operation
// message, for tests that run the engine against the fake units. One recorder at a time.
#include <dsoneinfo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RanJob {
    _DSONEINFO* unit;
    uint32_t code;
    uint32_t argument;
    std::optional<std::string> text;
    int32_t result;
};

class JobRecorder {
public:
    JobRecorder();   // becomes the job executor and takes the operation messages
    ~JobRecorder();  // puts the real executor back and drops the message report
    JobRecorder(const JobRecorder&) = delete;
    JobRecorder& operator=(const JobRecorder&) = delete;

    void clear();
    std::vector<RanJob> runs() const;
    std::vector<RanJob> runs_of(const _DSONEINFO* unit) const;
    std::vector<uint32_t> codes_of(const _DSONEINFO* unit) const;
    std::vector<uint32_t> arguments_of(const _DSONEINFO* unit, uint32_t code) const;
    bool ran_code(const _DSONEINFO* unit, uint32_t code) const;
    // Messages posted for the unit with this id.
    int count_messages(int id, const _DSONEINFO* unit) const;
};
