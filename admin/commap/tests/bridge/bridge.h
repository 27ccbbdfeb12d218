#pragma once
// The test bridge between the administrator and the joiner driver's test build: the COM
// mapping's driver requests go to the real driver code (with the virtual serial driver
// stand-in below it), and the store that the administrator writes into Wine's registry can be
// copied into the kernel layer's registry, where the driver reads it at load and at each open.

#include "bridge_kernel.h"

namespace commap_bridge {

// Starts the drivers and points the COM mapping's driver seam at them.
bool start();
// Puts the seam back and stops the drivers; the kernel layer's misuse reports.
std::vector<std::string> stop();
// Copies Wine's HKLM store (the Parameters key and its unit keys) into the kernel layer.
void copy_store();
// copy_store, then the joiner is unloaded and loaded, as at the next start of the machine.
bool restart();
// Opens COM<n> as an application would, after copying the store (the driver reads it at open).
long open_port(int n);
void close_port(int n);

}  // namespace commap_bridge
