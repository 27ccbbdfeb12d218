#pragma once
// The calls that reach outside the program: the shell's ShellExecute (the web console opens
// a unit's page in the user's browser) and the client library's exports that change the
// system's ARP and route tables. The program makes them through this table; tests put
// recorders in (tests/outside_recorder.h), so that no browser opens and no table changes.

#include <windows.h>

#include <shellapi.h>

#include <quorlink.h>

struct OutsideCalls {
    decltype(&ShellExecuteA) shell_execute = &ShellExecuteA;
    decltype(&DoSetIpNetEntry) set_ip_net_entry = &DoSetIpNetEntry;
    decltype(&DoDeleteIpNetEntry) delete_ip_net_entry = &DoDeleteIpNetEntry;
    decltype(&DoSetIpForwardEntry) set_ip_forward_entry = &DoSetIpForwardEntry;
    decltype(&DoDeleteIpForwardEntry) delete_ip_forward_entry = &DoDeleteIpForwardEntry;
};

// The table the program calls through (user-interface thread); `= OutsideCalls{}` puts the
// real calls back.
OutsideCalls& outside_calls();
