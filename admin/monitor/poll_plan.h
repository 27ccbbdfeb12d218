#pragma once
// What one tick of a monitor asks of one unit: the read jobs of the selected items, each
// distinct job once. Jobs go out with selector 0 (the record's monitoring areas) and
// release-when-done set.

#include <cstdint>
#include <vector>

struct PollJob {
    uint32_t code;
    uint32_t argument;  // 0, or the port number 1..16 of a TCP client read
    bool operator==(const PollJob& o) const { return code == o.code && argument == o.argument; }
};

// The Monitor: the jobs of the items in list order. With no item that reads anything the
// unit still gets its firmware information read, the read that tells whether it answers.
std::vector<PollJob> monitor_poll_jobs(const std::vector<uint32_t>& items);

// The Port Monitor: the firmware information read first, then the items' jobs in list
// order. The connection items read the TCP client settings once for each ticked port
// (`ticked_ports`: port indexes from 0, ascending). `capability` is the unit's capability
// word, `model_features` its model's feature bits.
std::vector<PollJob> port_monitor_poll_jobs(const std::vector<uint32_t>& items, uint16_t capability,
                                            uint32_t model_features, const std::vector<int>& ticked_ports);
