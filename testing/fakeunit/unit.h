// One fake unit: its interface in the unit namespace and what it plays.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fakeunit {

struct Unit {
  int number = 0;           // 1-based, interface u<number>
  std::string ifname;
  uint32_t ip = 0;          // network byte order, read from the interface
  uint8_t mac[6] = {};      // read from the interface

  // What it plays (control: "unit"/"set" keys).
  bool enabled = false;     // a disabled unit neither answers nor logs
  int generation = 1;       // 1: UDP 4800; 2: UDP 1029
  uint32_t apid = 0;        // first generation APID
  uint16_t hwid = 0;
  uint16_t second_id = 0;   // second generation id
  uint32_t token = 0;       // second generation token
  bool long_form = false;   // gen1: 40-byte replies; gen2: answers code 2 (0x82) instead of 0x49
  uint32_t reported = 0;    // address it reports; 0 = its own
  uint32_t contact = 0;     // contact address in long replies; 0 = none
  uint8_t mac2[6] = {};
  bool silent = false;      // logs requests, never answers
  int answer_on = 1;        // answers the Nth request and every one after it
  int status = 0;           // status byte of its replies
  int reply_from = 0;       // send replies from another unit's socket (its address)
  std::map<std::string, std::string> extra;  // settings of protocol modules

  int requests_seen = 0;

  uint32_t reported_ip() const { return reported ? reported : ip; }
};

// Applies the defaults of a freshly reset unit (identity from its number).
void reset_unit(Unit& u);

}  // namespace fakeunit
