// The command exports: each one exchange on the connection's command channel.
#include "netserial.h"
#include "vantrel.h"

using namespace netserial;

namespace {

// The port of a handle that has been checked once: its record stays in place even when
// a close on another thread frees the entry meanwhile.
PortRecord& port_of(int32_t handle) { return library().servers[handle >> 16].ports[handle & 0xFF]; }

// Break and the two reads of counts and states are not activity of the program.
bool counts_as_activity(Command code) {
  // The keep-alive probes a connection once `activity_ms` is older than its idle limit, so these
  // four commands leave that clock alone: only the program's other commands count as activity.
  return code != kCmdBreakOn && code != kCmdBreakOff && code != kCmdBreakCount && code != kCmdDataStatus;
}

// One exchange; the result is the command's, from its reply.
int32_t run(int32_t handle, const Request& request) {
  HandleParts h;
  // The handle is checked here, before `port_of` uses it to index the tables.
  if (!decode_handle(handle, &h)) return kBadHandle;
  // The first request byte is the command code, which `command_result` needs to read the reply.
  const Command code = static_cast<Command>(request.bytes[0]);
  uint8_t reply[8];
  int got = 0;
  // A transport failure (bad handle, socket error, time-out) comes back unchanged, and the reply
  // is then never parsed.
  int32_t r = port_command(handle, request, reply, &got);
  if (r != kOk) return r;
  r = command_result(code, reply, got);
  // Only a non-negative result from the reply notes activity.
  if (r >= 0 && counts_as_activity(code)) note_activity(port_of(handle));
  return r;
}

int32_t set_line_control(int32_t handle, int32_t value) {
  int32_t r = run(handle, make_lctrl(value));
  // The kept value changes only after the unit accepted the command, because `set_line_bit` builds
  // its next value on it.
  if (r == kOk) port_of(handle).line_control = static_cast<uint8_t>(value);
  return r;
}

int32_t set_line_bit(int32_t handle, int32_t on, uint8_t bit) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (on != 0 && on != 1) return kBadArgument;
  uint8_t value = port_of(handle).line_control;
  // Sets or clears one bit of the kept value and sends the whole byte: with 2 kept, turning DTR
  // (bit 1) on sends 3, and turning it off again sends 2.
  value = static_cast<uint8_t>(on ? (value | bit) : (value & ~bit));
  return set_line_control(handle, value);
}

// Commands without arguments.
int32_t plain(int32_t handle, Command code) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  return run(handle, make_request(code));
}

}  // namespace

extern "C" int32_t WINAPI osio_ioctl(int32_t handle, int32_t baud_index, int32_t mode) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  // The index is mapped to the unit's own code; a negative code means the index is unknown.
  int code = baud_device_code(baud_index);
  if (code < 0 || mode < 0 || mode > kMaxMode) return kBadArgument;
  int32_t r = run(handle, make_ioctl(code, mode));
  if (r != kOk) return r;
  PortRecord& port = port_of(handle);
  uint32_t rate;
  // The rate is kept only when the code has a rate of its own, while the mode is always kept.
  // `reconnect_port` reads both before it replays index 8, and then sends the copied rate through
  // `osio_baud`.
  if (kept_rate_of_code(code, &rate)) port.rate = rate;
  port.mode = static_cast<uint8_t>(mode);
  return kOk;
}

extern "C" int32_t WINAPI osio_flowctrl(int32_t handle, int32_t flags) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (flags < 0 || flags > 15) return kBadArgument;
  int32_t r = run(handle, make_flowctrl(flags));
  if (r == kOk) port_of(handle).flow = static_cast<uint8_t>(flags);
  return r;
}

extern "C" int32_t WINAPI osio_lctrl(int32_t handle, int32_t value) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  // The value is limited to the two bits that `osio_DTR` (1) and `osio_RTS` (2) change one at a
  // time.
  if (value < 0 || value > 3) return kBadArgument;
  return set_line_control(handle, value);
}

extern "C" int32_t WINAPI osio_DTR(int32_t handle, int32_t on) { return set_line_bit(handle, on, 1); }

extern "C" int32_t WINAPI osio_RTS(int32_t handle, int32_t on) { return set_line_bit(handle, on, 2); }

extern "C" int32_t WINAPI osio_lstatus(int32_t handle) { return plain(handle, kCmdLineStatus); }

extern "C" int32_t WINAPI osio_flush(int32_t handle, int32_t value) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (value < 0 || value > 2) return kBadArgument;
  return run(handle, make_flush(value));
}

extern "C" int32_t WINAPI osio_iqueue(int32_t handle) { return plain(handle, kCmdInQueue); }

extern "C" int32_t WINAPI osio_oqueue(int32_t handle) { return plain(handle, kCmdOutQueue); }

extern "C" int32_t WINAPI osio_baud(int32_t handle, int32_t rate) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (rate < 0 || static_cast<uint32_t>(rate) > kMaxRate) return kBadArgument;
  int32_t r = run(handle, make_baud(static_cast<uint32_t>(rate)));
  if (r == kOk) port_of(handle).rate = static_cast<uint32_t>(rate);
  return r;
}

extern "C" int32_t WINAPI osio_xonxoff_chars(int32_t handle, int32_t xon, int32_t xoff) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  // Only the low byte of each argument is kept: 0x111 becomes 0x11.
  uint8_t on = static_cast<uint8_t>(xon), off = static_cast<uint8_t>(xoff);
  int32_t r = run(handle, make_xonxoff_chars(on, off));
  if (r == kOk) {
    // Both characters are kept so that a reconnect can replay them.
    port_of(handle).xon = on;
    port_of(handle).xoff = off;
  }
  return r;
}

extern "C" int32_t WINAPI osio_set_xon(int32_t handle) {
  int32_t r = plain(handle, kCmdSetXon);
  // `xoff_state` follows the last successful command: 0 after XON, 1 after XOFF.
  if (r == kOk) port_of(handle).xoff_state = 0;
  return r;
}

extern "C" int32_t WINAPI osio_set_xoff(int32_t handle) {
  int32_t r = plain(handle, kCmdSetXoff);
  if (r == kOk) port_of(handle).xoff_state = 1;
  return r;
}

extern "C" int32_t WINAPI osio_break_on(int32_t handle) { return plain(handle, kCmdBreakOn); }

extern "C" int32_t WINAPI osio_break_off(int32_t handle) { return plain(handle, kCmdBreakOff); }

extern "C" int32_t WINAPI osio_break(int32_t handle, int32_t milliseconds) {
  HandleParts h;
  if (!decode_handle(handle, &h)) return kBadHandle;
  if (milliseconds < 0) return kBadArgument;
  // Neither exchange notes activity, and their results are not looked at.
  osio_break_on(handle);
  // The calling thread blocks for the whole break, so the break lasts at least the given time plus
  // the two exchanges.
  Sleep(static_cast<DWORD>(milliseconds));
  osio_break_off(handle);
  // The break as a whole is noted once as activity, after it ends.
  note_activity(port_of(handle));
  return kOk;
}

extern "C" int32_t WINAPI osio_breakcount(int32_t handle) { return plain(handle, kCmdBreakCount); }

extern "C" int32_t WINAPI osio_data_status(int32_t handle) { return plain(handle, kCmdDataStatus); }
