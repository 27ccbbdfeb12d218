/*
 * Builds the read jobs that one monitor tick asks of one unit, as an ordered list with no repeats.
 * Both planners pass every job through add_once, so a read wanted by several selected items
 * appears once, at the place of the first item that asked for it.
 */
#include "poll_plan.h"

#include "port_cells.h"

#include <dsoneinfo.h>
#include <job_codes.h>
#include <model_table.h>

#include <algorithm>

namespace {

void add_once(std::vector<PollJob>& jobs, uint32_t code, uint32_t argument = 0)
{
    // Two jobs count as the same only when both code and argument match, so TCP client reads of
    // different ports all stay in the list.
    const PollJob job{code, argument};
    if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
}

}  // namespace

std::vector<PollJob> monitor_poll_jobs(const std::vector<uint32_t>& items)
{
    std::vector<PollJob> jobs;
    for (uint32_t item : items) {
        if (item == 3) add_once(jobs, CMD_GetKernelInfo);
        if (item == 4) add_once(jobs, CMD_GetName);
    }
    // With items {1, 2} no job is added, so the plan is just CMD_GetKernelInfo. With items {4} the
    // plan is only CMD_GetName, and no firmware read is added.
    if (jobs.empty()) add_once(jobs, CMD_GetKernelInfo);
    return jobs;
}

std::vector<PollJob> port_monitor_poll_jobs(const std::vector<uint32_t>& items, uint16_t capability,
                                            uint32_t model_features, const std::vector<int>& ticked_ports)
{
    std::vector<PollJob> jobs;
    // Added before the item loop so the firmware read always comes first, even when no item is
    // selected.
    add_once(jobs, CMD_GetKernelInfo);
    for (uint32_t item : items) {
        switch (item) {
        case PMI_OP_MODE:
            add_once(jobs, CMD_GetOpMode);
            break;
        case PMI_CONN_STATUS:
        case PMI_REMOTE_IP:
            add_once(jobs, CMD_GetNetstat);
            if (capability & CAP_PPP) add_once(jobs, CMD_GetPPPStatus);
            add_once(jobs, CMD_GetOpMode);
            add_once(jobs, CMD_GetTCPServerMode);
            // Port indexes are shifted to the 1-based argument: ticked ports {0, 2} add client
            // reads with arguments 1 and 3.
            for (int p : ticked_ports) add_once(jobs, CMD_GetTCPClientMode, uint32_t(p + 1));
            add_once(jobs, CMD_GetUDPMode);
            if (model_features & MODEL_CONNECTION) add_once(jobs, CMD_GetConnection);
            if (model_features & MODEL_EMODEM) add_once(jobs, CMD_GetEmodem);
            break;
        case PMI_SERIAL:
            add_once(jobs, CMD_GetSerialIOCtl);
            add_once(jobs, CMD_GetSerialFIFO);
            add_once(jobs, CMD_GetSerialInterface);
            break;
        case PMI_LINE_STATUS:
            add_once(jobs, CMD_GetSerialLineStatus);
            break;
        case PMI_TX_RX_AFTER_CONN:
        case PMI_TX_RX_AFTER_MON:
        case PMI_TX_RX_THROUGHPUT:
        case PMI_TX_RX_INTERVAL_THROUGHPUT:
            add_once(jobs, CMD_GetSerialDataCount);
            break;
        case PMI_SERVER_NAME:
            add_once(jobs, CMD_GetName);
            break;
        case PMI_ALIAS:
            add_once(jobs, CMD_GetSerialPortName);
            break;
        default:
            break;
        }
    }
    return jobs;
}
