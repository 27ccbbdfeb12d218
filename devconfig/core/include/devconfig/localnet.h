// Windows version class and the list of local IPv4 addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace devconfig {

// 1 Windows 9x; 2 NT 4 or older; 3 NT 5+ minor 0; 4 NT 5+ minor 2; 5 NT 5+ other minor.
int classify_os(unsigned platform_id, unsigned major, unsigned minor);
int detect_os_class();
int os_class();

constexpr int kMaxLocalAddrs = 16;

// Rebuilds the list for the current class (adapter table for class 4, host name
// otherwise). The list is built privately and published whole under a lock, so a
// reader never sees it half built. 1 when it holds an address, else 0.
int list_local_addrs();
int list_local_addrs_adapters(std::vector<uint32_t>& out);
int list_local_addrs_hostname(std::vector<uint32_t>& out);

int local_addr_count();
uint32_t local_addr_at(int i);  // 0xFFFFFFFF (-1) outside the list
std::vector<uint32_t> local_addrs();

}  // namespace devconfig
