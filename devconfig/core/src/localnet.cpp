/*
 * Keeps the OS class and the published list of local IPv4 addresses. detect_os_class sets the
 * class from the version info, and list_local_addrs picks its source by that class: the adapter
 * list for class 4, host-name resolution otherwise. The new list is built with no lock held and
 * swapped in under list_lock, so readers see either the old list or the new one, whole.
 */
#include <devconfig/localnet.h>

#include <devconfig/netos.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace devconfig {
namespace {

// Class 5 holds until detect_os_class runs, and stays when the version cannot be read.
std::atomic<int> current_class{5};
std::mutex list_lock;
std::vector<uint32_t> published;  // guarded by list_lock

}  // namespace

// Example: a 9x platform id gives 1, NT major 4 gives 2, major 5 minor 0 gives 3, minor 2 gives 4,
// and minor 1 gives 5.
int classify_os(unsigned platform_id, unsigned major, unsigned minor) {
  if (platform_id == VER_PLATFORM_WIN32_WINDOWS) return 1;
  if (major <= 4) return 2;
  if (minor == 0) return 3;
  if (minor == 2) return 4;
  return 5;
}

int detect_os_class() {
  OSVERSIONINFOA info;
  int cls = 5;
  if (netos().GetVersion(info)) cls = classify_os(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
  current_class = cls;
  return cls;
}

int os_class() { return current_class; }

int list_local_addrs_adapters(std::vector<uint32_t>& out) {
  ULONG size = 0;
  DWORD rc = netos().GetAdaptersInfo(nullptr, &size);
  if (rc != ERROR_BUFFER_OVERFLOW && rc != NO_ERROR) return 0;
  std::vector<unsigned char> buffer(size ? size : sizeof(IP_ADAPTER_INFO));
  auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  // A size of zero after the first call means there is nothing to read, so the list fails.
  if (size == 0 || netos().GetAdaptersInfo(first, &size) != NO_ERROR) return 0;
  for (IP_ADAPTER_INFO* a = first; a && out.size() < kMaxLocalAddrs; a = a->Next) {
    for (IP_ADDR_STRING* s = &a->IpAddressList; s && out.size() < kMaxLocalAddrs; s = s->Next) {
      // An adapter without an address lists 0.0.0.0 (a socket bound to it takes any).
      unsigned long address = inet_addr(s->IpAddress.String);
      out.push_back(address == INADDR_NONE ? 0 : static_cast<uint32_t>(address));
    }
  }
  return out.empty() ? 0 : 1;
}

int list_local_addrs_hostname(std::vector<uint32_t>& out) {
  std::vector<uint32_t> resolved;
  if (!netos().ResolveHostName(resolved)) return 0;
  for (uint32_t a : resolved) {
    if (out.size() >= kMaxLocalAddrs) break;
    out.push_back(a);
  }
  return out.empty() ? 0 : 1;
}

int list_local_addrs() {
  std::vector<uint32_t> fresh;
  // The helpers' return values are not used; only whether the new list is empty decides the
  // result.
  if (os_class() == 4)
    list_local_addrs_adapters(fresh);
  else
    list_local_addrs_hostname(fresh);
  std::lock_guard<std::mutex> hold(list_lock);
  published.swap(fresh);
  return published.empty() ? 0 : 1;
}

int local_addr_count() {
  std::lock_guard<std::mutex> hold(list_lock);
  return static_cast<int>(published.size());
}

uint32_t local_addr_at(int i) {
  std::lock_guard<std::mutex> hold(list_lock);
  // An index out of range yields all-ones rather than an address.
  if (i < 0 || i >= static_cast<int>(published.size())) return 0xFFFFFFFFu;
  return published[i];
}

std::vector<uint32_t> local_addrs() {
  std::lock_guard<std::mutex> hold(list_lock);
  return published;
}

}  // namespace devconfig
