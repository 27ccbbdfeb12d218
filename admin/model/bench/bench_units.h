#pragma once
// Shared by the benchmarks: adding fake units of the test LAN to a list, and waiting until
// they are attached and the dispatcher has nothing left.

#include <ds_list.h>

#include <fakeunit_client.h>

#include <winsock2.h>

// Adds fake unit n as a unit of the model `hwid` (APID 0x80005201); `directed`: as added
// by address. Its master index.
inline int add_fake_unit(TDsList& list, int n, uint16_t hwid, bool directed)
{
    DSINFO d{};
    d.APID = htonl(0x80005201);
    d.HWID = htons(hwid);
    d.contact_ip = d.reported_ip = fakeunit::unit_ip(n);
    d.local_ip = inet_addr("10.77.0.1");
    if (directed) d.flags = DSINFO_DIRECTED;
    fakeunit::unit_mac(n, d.mac);
    int index = -1;
    list.AddOrUpdateDevice(d, index);
    return index;
}

// True once records 0..units-1 hold a slot and no job waits; false after `cap_ms`.
inline bool wait_attached(TDsList& list, int units, DWORD cap_ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        bool all = true;
        for (int i = 0; i < units && all; ++i) all = list.Record(i)->has(DSF_ATTACHED);
        if (all && list.dispatcher()->lists_empty()) return true;
        if (GetTickCount() - start > cap_ms) return false;
        Sleep(20);
    }
}
