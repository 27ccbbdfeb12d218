// The operating-system calls behind the local-network helpers: version, host-name
// lookup, adapter and address tables, ARP and route tables, the clock. The library uses the
// real calls; tests install a recording stand-in with set_netos().
#pragma once

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <vector>

namespace devconfig {

class NetOs {
 public:
  virtual ~NetOs() = default;
  virtual bool GetVersion(OSVERSIONINFOA& info);
  // The addresses the machine's host name resolves to; false when it does not.
  virtual bool ResolveHostName(std::vector<uint32_t>& addresses);
  virtual DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);
  virtual DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL sort);
  virtual DWORD GetIpNetTable(MIB_IPNETTABLE* table, ULONG* size, BOOL sort);
  virtual DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL sort);
  virtual DWORD SetIpNetEntry(MIB_IPNETROW* row);
  virtual DWORD CreateIpNetEntry(MIB_IPNETROW* row);
  virtual DWORD DeleteIpNetEntry(MIB_IPNETROW* row);
  virtual DWORD SetIpForwardEntry(MIB_IPFORWARDROW* row);
  virtual DWORD CreateIpForwardEntry(MIB_IPFORWARDROW* row);
  virtual DWORD DeleteIpForwardEntry(MIB_IPFORWARDROW* row);
  // Milliseconds of the system clock (the age of the aid's table views).
  virtual DWORD TickCount();
};

NetOs& netos();
// Installs a stand-in (null restores the real calls). For tests.
void set_netos(NetOs* os);
// Counts the installs, so that what was read from an earlier system is dropped.
unsigned netos_generation();

}  // namespace devconfig
