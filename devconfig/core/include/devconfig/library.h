// Start and stop of the library: Windows Sockets, locks, slots, address list.
#pragma once

namespace devconfig {

// Starts Windows Sockets 1.1 and resets the slots; with check_addresses, also
// classifies the Windows version and lists the local addresses, and fails when the
// list is empty (the DLL then refuses to load). 1 or 0.
int library_start(bool check_addresses);
void library_stop();

}  // namespace devconfig
