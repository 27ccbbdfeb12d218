/*
 * Replaces the entries of outside_calls() with recorders that turn each call into one text line in
 * a list shared by the whole file, and answer every call with success. The constructor empties
 * that list and then installs the five recorders. The destructor resets the table to a
 * default-constructed OutsideCalls. calls() hands back a copy of the lines taken under the same
 * mutex the recorders append under. Any two recorders alive at once share both the table and the
 * list.
 */
#include "outside_recorder.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex mutex;
std::vector<std::string> lines;

void record(const std::string& line)
{
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(line);
}

std::string dotted(uint32_t v)  // network order
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return text;
}

std::string mac_text(const uint8_t* mac)
{
    if (!mac) return "(none)";
    // Seventeen chars for six hex pairs and five colons, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string text_or_none(const char* s) { return s ? s : "(none)"; }

HINSTANCE WINAPI shell_execute(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show)
{
    std::string line = "ShellExecute " + text_or_none(verb) + " " + text_or_none(file);
    if (parameters) line += " parameters=" + std::string(parameters);
    if (directory) line += " directory=" + std::string(directory);
    record(line + " show=" + std::to_string(show));
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));  // above 32: done
}

int QUORLINK_CALL set_ip_net_entry(uint32_t unit_ip, const uint8_t* mac, uint32_t local_ip)
{
    // Fields are written in the order this call takes its parameters, so unit, MAC, local here but
    // unit, local, MAC for the delete. Each recorder returns 1 as its success answer.
    record("DoSetIpNetEntry " + dotted(unit_ip) + " " + mac_text(mac) + " " + dotted(local_ip));
    return 1;
}

int QUORLINK_CALL delete_ip_net_entry(uint32_t unit_ip, uint32_t local_ip, const uint8_t* mac)
{
    record("DoDeleteIpNetEntry " + dotted(unit_ip) + " " + dotted(local_ip) + " " + mac_text(mac));
    return 1;
}

int QUORLINK_CALL set_ip_forward_entry(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local_ip,
                                       uint32_t unused)
{
    // The last parameter is recorded as a number as well, so a test also sees what the caller
    // passed there.
    record("DoSetIpForwardEntry " + dotted(destination) + " " + dotted(mask) + " " + dotted(next_hop) + " " +
           dotted(local_ip) + " " + std::to_string(unused));
    return 1;
}

int QUORLINK_CALL delete_ip_forward_entry(uint32_t destination)
{
    record("DoDeleteIpForwardEntry " + dotted(destination));
    return 1;
}
}  // namespace

OutsideRecorder::OutsideRecorder()
{
    {
        // Lines left by an earlier recorder are dropped before any new call can be recorded.
        std::lock_guard<std::mutex> hold(mutex);
        lines.clear();
    }
    OutsideCalls& calls = outside_calls();
    calls.shell_execute = &shell_execute;
    calls.set_ip_net_entry = &set_ip_net_entry;
    calls.delete_ip_net_entry = &delete_ip_net_entry;
    calls.set_ip_forward_entry = &set_ip_forward_entry;
    calls.delete_ip_forward_entry = &delete_ip_forward_entry;
}

OutsideRecorder::~OutsideRecorder() { outside_calls() = OutsideCalls{}; }

std::vector<std::string> OutsideRecorder::calls() const
{
    // A copy is returned, so a test can read it while recorders on other threads keep appending.
    std::lock_guard<std::mutex> hold(mutex);
    return lines;
}
