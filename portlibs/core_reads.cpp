/*
 * Reads and resets an attached unit through the slot table: each call looks up the slot for an
 * index, sends one numbered request with `udp_dispatch` or over the slot's session, and turns the
 * raw code into a public result with `map_result`. The slot's record flags decide whether a unit
 * is second generation. On such a unit, `read_kernel_info` stores the unit's serial word in the
 * slot's `gen2_cache`, and `authenticated` copies that cache and the slot password into the
 * arguments of later requests such as the port monitor read. So the kernel information read has to
 * run first for those arguments to carry the serial.
 */
#include "core_reads.h"

#include <devconfig/commands.h>
#include <devconfig/dispatch.h>
#include <devconfig/result.h>
#include <devconfig/session.h>
#include <devconfig/slots.h>

#include <cstring>
#include <memory>

#include "wire/gen2.h"
#include "wire/session.h"

namespace portlibs {

using namespace devconfig;

namespace {

bool gen2(const device_slot& slot) { return (slot.record->flags & DSINFO_GEN2) != 0; }

// Starts from zeroed arguments, so any field set neither here nor by the caller goes out as zero.
gen2_request_args authenticated(const device_slot& slot) {
  gen2_request_args args{};
  std::memcpy(&args.serial, slot.gen2_cache, 4);
  std::memcpy(args.password, slot.password, sizeof args.password);
  return args;
}

}  // namespace

bool is_second_generation(int index) {
  device_slot* slot = slot_in_use(index);
  return slot != nullptr && gen2(*slot);
}

int read_tcp_server_mode(int index, TCPSERVERMODE out[kSerialPorts]) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  std::memset(out, 0, sizeof(TCPSERVERMODE) * kSerialPorts);
  return map_result(udp_dispatch(71, slot->record, 0, out, slot->parameters));
}

int read_kernel_info(int index) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  // On a first-generation unit the information is received and then dropped: only the result code
  // comes back.
  if (!gen2(*slot)) {
    KERNELINFO info{};
    return map_result(udp_dispatch(22, slot->record, 0, &info, slot->parameters));
  }
  uint8_t block[wire::kGen2InfoBlock] = {};
  const int rc = udp_dispatch(0x101, slot->record, 0, block, slot->parameters);
  // On a failed request the slot's cache keeps its old contents.
  if (rc != kOk) return map_result(rc);
  const uint32_t serial = wire::gen2_parse_info(block).serial_word;
  std::memcpy(slot->gen2_cache, &serial, 4);
  return DSC_OK;
}

int read_connections(int index, NETSTATENTRY out[256], int* count) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  // The table is built on the heap rather than on the stack.
  auto table = std::make_unique<wire::Gen1TableOut>();
  const int rc = udp_dispatch(29, slot->record, 256, table.get(), slot->parameters);
  if (rc != kOk) return map_result(rc);
  *count = table->count < 0 ? 0 : (table->count > 256 ? 256 : table->count);
  // The count is first clamped to 0..256, so the copy never goes past the 256 entries of `out`: a
  // count of 300 copies 256 entries, and -1 copies none.
  std::memcpy(out, table->entries, sizeof(NETSTATENTRY) * size_t(*count));
  return DSC_OK;
}

int read_port_monitor(int index, int port, uint8_t* first_byte) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  gen2_request_args args = authenticated(*slot);
  // Ports are numbered from 1, but the unit indexes them from 0: port 3 is sent as index 2.
  args.params.port_indexes[0] = uint8_t(port - 1);
  args.params.port_count = 1;
  uint8_t entry[wire::kGen2MonitorEntry] = {};
  // The arguments travel by address in the request's integer parameter.
  const int rc = udp_dispatch(0x170, slot->record, reinterpret_cast<uintptr_t>(&args), entry, slot->parameters);
  if (rc != kOk) return map_result(rc);
  *first_byte = entry[0];
  return DSC_OK;
}

int reset_port(int index, int port) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  // Both paths need an open session socket, so without one nothing is sent.
  if (slot->session_socket == INVALID_SOCKET) return DSC_ERR_NO_SESSION;
  if (gen2(*slot))
    return map_result(session_dispatch(kSessionGen2Restart, *slot, uintptr_t(port), 0, slot->parameters));
  // First generation: save-and-restart request, action 2 with the port.
  const uint8_t payload[2] = {2, uint8_t(port)};
  uint8_t request[8];
  // The 2-byte payload is framed into `request`, and `length` is the frame's actual size.
  const size_t length = wire::session_frame(2, payload, sizeof payload, request, sizeof request);
  uint8_t reply[8];
  return map_result(session_exchange(2, slot->session_socket, request, int(length), reply, sizeof reply,
                                     slot->parameters));
}

}  // namespace portlibs
