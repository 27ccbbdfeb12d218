/*
 * Wraps the Windows version, host-name and IP Helper calls in NetOs and keeps one replaceable
 * current instance. netos() returns the installed one; set_netos installs another and bumps a
 * counter that netos_generation reports, so callers can tell that a switch happened and drop what
 * they read from the earlier instance.
 */
#include <devconfig/netos.h>

#include <atomic>
#include <cstring>

namespace devconfig {

bool NetOs::GetVersion(OSVERSIONINFOA& info) {
  std::memset(&info, 0, sizeof info);
  // GetVersionExA needs the size field set before the call.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return ::GetVersionExA(&info) != 0;
#pragma GCC diagnostic pop
}

bool NetOs::ResolveHostName(std::vector<uint32_t>& addresses) {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps its last byte zero, so the name always
  // ends.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  hostent* host = gethostbyname(name);
  // Only 4-byte IPv4 results are taken; addresses are appended to whatever the vector already
  // holds.
  if (!host || host->h_addrtype != AF_INET || host->h_length != 4) return false;
  for (char** a = host->h_addr_list; *a; ++a) {
    uint32_t address;
    std::memcpy(&address, *a, 4);
    addresses.push_back(address);
  }
  return true;
}

DWORD NetOs::GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) { return ::GetAdaptersInfo(info, size); }
DWORD NetOs::GetIpAddrTable(MIB_IPADDRTABLE* t, ULONG* size, BOOL sort) { return ::GetIpAddrTable(t, size, sort); }
DWORD NetOs::GetIpNetTable(MIB_IPNETTABLE* t, ULONG* size, BOOL sort) { return ::GetIpNetTable(t, size, sort); }
DWORD NetOs::GetIpForwardTable(MIB_IPFORWARDTABLE* t, ULONG* size, BOOL sort) {
  return ::GetIpForwardTable(t, size, sort);
}
DWORD NetOs::SetIpNetEntry(MIB_IPNETROW* row) { return ::SetIpNetEntry(row); }
DWORD NetOs::CreateIpNetEntry(MIB_IPNETROW* row) { return ::CreateIpNetEntry(row); }
DWORD NetOs::DeleteIpNetEntry(MIB_IPNETROW* row) { return ::DeleteIpNetEntry(row); }
DWORD NetOs::SetIpForwardEntry(MIB_IPFORWARDROW* row) { return ::SetIpForwardEntry(row); }
DWORD NetOs::CreateIpForwardEntry(MIB_IPFORWARDROW* row) { return ::CreateIpForwardEntry(row); }
DWORD NetOs::DeleteIpForwardEntry(MIB_IPFORWARDROW* row) { return ::DeleteIpForwardEntry(row); }
DWORD NetOs::TickCount() { return ::GetTickCount(); }

namespace {
NetOs real_os;
std::atomic<NetOs*> current_os{&real_os};
std::atomic<unsigned> installs{0};
}  // namespace

NetOs& netos() { return *current_os; }
void set_netos(NetOs* os) {
  // Null puts back the built-in instance.
  current_os = os ? os : &real_os;
  // Every install counts, including a reset to the built-in instance.
  ++installs;
}
unsigned netos_generation() { return installs; }

}  // namespace devconfig
