#include <devconfig/gen1.h>

#include <devconfig/result.h>

#include <cstring>

namespace devconfig {

void put_device_identity(uint8_t* header, const DSINFO& unit) {
  std::memcpy(header + 8, &unit.APID, 4);
  std::memcpy(header + 12, &unit.HWID, 2);
  std::memcpy(header + 14, unit.mac, 6);
}

std::vector<uint8_t> build_identity_request() { return {1, 0, 0, 8, 0, 0, 0, 0}; }

int apply_identity_reply(const uint8_t* reply, int length, DSINFO& rec) {
  if (length < kIdentityReplySize) return kFail;
  DSINFO updated = rec;
  uint32_t apid;
  uint16_t hwid;
  uint32_t reported;
  std::memcpy(&apid, reply + 8, 4);
  std::memcpy(&hwid, reply + 12, 2);
  std::memcpy(&reported, reply + 20, 4);
  const uint8_t* mac = reply + 14;
  static const uint8_t kZeroMac[6] = {};

  if (updated.APID == 0)
    updated.APID = apid;
  else if (updated.APID != apid)
    return kFail;
  if (updated.HWID == 0)
    updated.HWID = hwid;
  else if (updated.HWID != hwid)
    return kFail;
  if (std::memcmp(updated.mac, kZeroMac, 6) == 0)
    std::memcpy(updated.mac, mac, 6);
  else if (std::memcmp(updated.mac, mac, 6) != 0)
    return kFail;
  if (updated.reported_ip == 0) updated.reported_ip = reported;
  rec = updated;
  return kOk;
}

int udp_exchange_gen1(uint8_t code, udp_socket_set& set, uint32_t addr, const uint8_t* request, int length,
                      uint8_t* reply, int reply_max, int* reply_length, const session_params& parameters) {
  reply_filter filter;
  filter.code = code;
  filter.sequence = 0;
  filter.only_from = addr;
  const int tries = parameters.tries < 1 ? 1 : parameters.tries;
  for (int attempt = 1;; ++attempt) {
    if (udp_send_kind(set, addr, kGen1Port, request, length, kGen1) != kOk) return kSocketError;
    received_reply got;
    const int rc = udp_wait_reply(set, filter, reply, reply_max, parameters, got);
    if (rc == kOk) {
      *reply_length = got.length;
      return kOk;
    }
    if (rc != kTimeout || attempt >= tries) return rc;
  }
}

}  // namespace devconfig
