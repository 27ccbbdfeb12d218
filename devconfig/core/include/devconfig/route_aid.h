// Static ARP entries and host routes: the four exported helpers, and the temporary
// aid that makes a unit found by broadcast reachable around one exchange.
#pragma once

#include <quorlink.h>

#include <cstdint>

namespace devconfig {

int set_ip_net_entry(uint32_t unit, const uint8_t* mac, uint32_t local);
int delete_ip_net_entry(uint32_t unit, uint32_t local, const uint8_t* mac);
int set_ip_forward_entry(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local);
int delete_ip_forward_entry(uint32_t destination);

// A destination that no ARP entry or route of ours may name: 0.0.0.0, the limited
// broadcast, multicast and reserved, loopback, and the machine's own addresses.
bool refused_destination(uint32_t address);

// The temporary ARP entry and host route around one exchange with a unit found by
// broadcast (DSINFO_DIRECTED clear). It adds only what is missing and, at the end,
// removes only what it added; entries that existed before stay as they are.
class ExchangeAid {
 public:
  explicit ExchangeAid(const DSINFO& unit);
  ~ExchangeAid();
  ExchangeAid(const ExchangeAid&) = delete;
  ExchangeAid& operator=(const ExchangeAid&) = delete;

 private:
  uint32_t unit_ = 0;
  uint32_t local_ = 0;
  uint32_t if_index_ = 0;
  uint8_t mac_[6] = {};
  bool added_arp_ = false;
  bool added_route_ = false;
};

}  // namespace devconfig
