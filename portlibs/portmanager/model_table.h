// The maker's unit models: identities and number of serial ports.
#pragma once

#include <cstdint>

namespace portmanager {

struct DeviceModel {
  uint32_t apid;
  uint16_t hwid;
  uint16_t spare;
  uint32_t kind;
  uint32_t serial_ports;
  char name[40];
  uint32_t extra[2];
};
static_assert(sizeof(DeviceModel) == 64, "a model row is 64 bytes");

constexpr int kModelCount = 61;
extern const DeviceModel device_model_table[kModelCount];

// The first row with both identities equal, or with the HWID equal and APID 0; -1 when none.
int model_find(uint32_t apid, uint32_t hwid);
// Serial ports of that row; 0 when there is none.
uint32_t model_port_count(uint32_t apid, uint32_t hwid);

}  // namespace portmanager
