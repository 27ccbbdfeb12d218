// One fake unit: its interface in the unit namespace and what it plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// A protocol module's setting of a unit (the control's "unit"/"set" keys that the unit
// itself does not know), or the fallback when it is not set.
inline std::string setting(const Unit& u, const char* key, const std::string& fallback = "") {
  auto it = u.extra.find(key);
  return it == u.extra.end() ? fallback : it->second;
}

// A numeric setting (decimal, 0x hexadecimal or 0 octal); the fallback when unset or empty.
inline long number(const Unit& u, const char* key, long fallback) {
  const std::string v = setting(u, key);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 0);
}

// Bytes as lower-case hexadecimal, for the daemon's log and settings.
std::string hex_of(const uint8_t* p, size_t n);

}  // namespace fakeunit
