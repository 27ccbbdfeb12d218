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
// broadcast (DSINFO_DIRECTED clear), on the interface that heard the unit, whatever
// subnet the unit's address is on. It adds what is missing and, at the end, removes
// only what it added. An ARP entry for the address with another MAC is replaced for
// the exchange and put back afterwards; one with the unit's MAC, and a host route
// that exists already, stay as they are. Exchanges with the same unit share one
// entry; an exchange with another unit on the same address waits for the first to
// end (at most 30 s, then it goes ahead without the entry). Whether an entry exists
// comes from a shared view of the table, read at most once a second (less often
// when a read takes long) and never under a lock; the locks cover only the set,
// create and delete calls.
// The constructor may throw std::bad_alloc, before it has changed anything.
class ExchangeAid {
 public:
  explicit ExchangeAid(const DSINFO& unit);
  ~ExchangeAid();
  ExchangeAid(const ExchangeAid&) = delete;
  ExchangeAid& operator=(const ExchangeAid&) = delete;

 private:
  void hold_arp();
  void release_arp() noexcept;
  void hold_route();
  void release_route() noexcept;

  uint32_t unit_ = 0;
  uint32_t local_ = 0;
  uint32_t if_index_ = 0;
  uint8_t mac_[6] = {};
  bool holds_arp_ = false;
  bool holds_route_ = false;
};

}  // namespace devconfig
