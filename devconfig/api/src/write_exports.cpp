// The exports that change a unit or make it act, the PPP exports and the
// extended port settings. First-generation writes run as session commands and
// need a login; second-generation writes that have a connectionless code of
// their own go out as authenticated requests and need no session.
#include "export_shape.h"

#include <devconfig/session.h>

#include "wire/session.h"
#include "wire/session_commands.h"

#include <cstring>

using namespace quorlink;
using namespace devconfig;

namespace {

// Whether text has more than max characters. The length is taken with a bound of max + 1, which is
// enough to decide: with max 30, a 31-character name is too long and 30 passes.
bool longer_than(const char* text, size_t max) { return wire::bounded_strlen(text, max + 1) > max; }

template <typename T>
uintptr_t word(T* p) {
  // Passes a pointer as the integer argument of a session or connectionless command. The object
  // pointed to must stay alive for the call.
  return reinterpret_cast<uintptr_t>(p);
}

// The checks of every write: a slot in use and the pointers given (-5), for a
// first-generation unit an open session (-12), then the other arguments (-5).
// Null when the export may not go on; *rc holds the result.
device_slot* writable(int index, int* rc, bool pointer_ok = true, bool arguments_ok = true) {
  device_slot* slot = slot_in_use(index);
  // The slot and the pointer are checked first, so a null pointer gives -5 even without a session.
  if (!slot || !pointer_ok) {
    *rc = DSC_ERR_BADARG;
    return nullptr;
  }
  // Only a first-generation unit needs the session here. A second-generation unit passes with no
  // socket.
  if (!is_gen2(*slot) && slot->session_socket == INVALID_SOCKET) {
    *rc = DSC_ERR_NO_SESSION;
    return nullptr;
  }
  // Other arguments are judged after the session gate. A bad port on a first-generation unit with
  // no session therefore returns -12, not -5.
  if (!arguments_ok) {
    *rc = DSC_ERR_BADARG;
    return nullptr;
  }
  return slot;
}

int session(device_slot& s, uint16_t code, uintptr_t first = 0, uintptr_t second = 0) {
  // A session command on the slot's socket with up to two integer arguments. The private result is
  // mapped to the public code.
  return map_result(session_dispatch(code, s, first, second, s.parameters));
}

int gen2_send(device_slot& s, uint16_t code, gen2_request_args& args, void* output = nullptr) {
  // The args block from gen2_args_of, filled in by the caller, goes by address through run_udp.
  // Any reply lands in output.
  return run_udp(s, code, word(&args), output);
}

// A session command with its checks: the session gate, then the argument check.
#define SESSION_WRITE(index, check, code, first, second)    \
  do {                                                      \
    int rc_ = DSC_OK;                                       \
    device_slot* s_ = writable(index, &rc_, true, (check)); \
    if (!s_) return rc_;                                    \
    return session(*s_, code, first, second);               \
  } while (0)

// Second-generation address or netmask: 0x133 carries both; the other half comes
// from the slot's cache, which is read first when it is not filled yet.
int gen2_address(device_slot& s, const uint32_t* address, const uint32_t* netmask) {
  gen2_cache_view cache;
  int rc = gen2_cache_ensure(s, &cache);
  // A failed cache read is mapped and returned before 0x133 is sent.
  if (rc != kOk) return map_result(rc);
  gen2_request_args args = gen2_args_of(s);
  args.params.address = address ? *address : cache.address;
  args.params.netmask = netmask ? *netmask : cache.netmask;
  rc = gen2_send(s, 0x133, args);
  // Only a success updates the cache, so it keeps matching what the unit accepted.
  if (rc == DSC_OK) gen2_cache_set_address(s, args.params.address, args.params.netmask);
  return rc;
}

// The PPP settings of one port, read or written with the login's password.
int ppp_port_command(int index, uint16_t code, int port, const void* config) {
  int rc = DSC_OK;
  // Port 0..16 and config are checked after the session gate.
  device_slot* s = writable(index, &rc, true, valid_port(port) && config);
  if (!s) return rc;
  // The port and the login password go in one block, and config goes as the second argument. Both
  // the set and the get exports use this same layout.
  wire::PppArgs args{uint32_t(port), s->password};
  return session(*s, code, word(&args), word(config));
}

// The PPP user table (0..16 users), written with the login's password.
int user_table_write(int index, uint16_t code, int users, const void* table) {
  int rc = DSC_OK;
  // A user count of 0..16 and a table are required.
  device_slot* s = writable(index, &rc, true, users >= 0 && users <= 16 && table);
  if (!s) return rc;
  wire::PppUsersArgs args{uint32_t(users), s->password};
  return session(*s, code, word(&args), word(table));
}

int user_table_read(int index, uint16_t code, int* users, void* table, size_t size) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, users && table);
  if (!s) return rc;
  // The caller's table is cleared for its full size before the command, so it reads zero even on
  // failure.
  std::memset(table, 0, size);
  wire::PppUsersArgs args{0, s->password};
  rc = session(*s, code, word(&args), word(table));
  // users starts at 0 in the block, and *users takes the block's value only after a successful
  // command.
  if (rc == DSC_OK) *users = int(args.users);
  return rc;
}

}  // namespace

extern "C" {

// ---- actions -----------------------------------------------------------------------

int QUORLINK_CALL dsc_SaveAndRestart(int index) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc);
  if (!s) return rc;
  // Second generation saves and restarts with the connectionless request 0x102 and needs no
  // session.
  if (is_gen2(*s)) {
    gen2_request_args args = gen2_args_of(*s);
    return gen2_send(*s, 0x102, args);
  }
  // First generation uses session code 2 with both arguments 0. dsc_Reset and
  // dsc_SaveAndRestart_Ex use the same code with other arguments.
  return session(*s, 2, 0, 0);
}

int QUORLINK_CALL dsc_Reset(int index, int port) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc);
  if (!s) return rc;
  // Both generations go through a session command here: kSessionGen2Restart with the port, or code
  // 2 with first argument 2 and the port.
  if (is_gen2(*s)) return session(*s, kSessionGen2Restart, uint32_t(port));
  return session(*s, 2, 2, uint32_t(port));
}

int QUORLINK_CALL dsc_SaveAndRestart_Ex(int index, int parameter, int action) {
  // action goes as the first argument and parameter as the second, the reverse of their order in
  // the signature. Each is cut to a byte.
  SESSION_WRITE(index, true, 2, uint8_t(action), uint8_t(parameter));
}

// These pass their check as true, so only the slot and, for the first generation, the session are
// checked.
int QUORLINK_CALL dsc_ClearLog(int index) { SESSION_WRITE(index, true, 0x54, 0, 0); }
int QUORLINK_CALL dsc_RunOrStopUserAp(int index, int run) { SESSION_WRITE(index, true, 0x09, uint8_t(run), 0); }
int QUORLINK_CALL dsc_ClearUserAP(int index) { SESSION_WRITE(index, true, 0x0e, 0, 0); }

// ---- identity, password, key ------------------------------------------------------------

int QUORLINK_CALL dsc_SetName(int index, const char* name) {
  int rc = DSC_OK;
  // name is checked for null before the session gate. Its length is checked after, with a limit
  // that depends on the generation.
  device_slot* s = writable(index, &rc, name != nullptr);
  if (!s) return rc;
  if (is_gen2(*s)) {
    // Second generation allows 30 characters, the size of the name in its information block. First
    // generation allows 40.
    if (longer_than(name, 30)) return DSC_ERR_BADARG;
    gen2_request_args args = gen2_args_of(*s);
    args.params.name = name;
    return gen2_send(*s, 0x136, args);
  }
  if (longer_than(name, 40)) return DSC_ERR_BADARG;
  // First generation passes the string's address as the only argument.
  return session(*s, 0x10, word(name));
}

int QUORLINK_CALL dsc_SetPassword(int index, const char* password) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, password != nullptr);
  if (!s) return rc;
  // The same length limit applies to both generations.
  if (longer_than(password, wire::kPasswordMax)) return DSC_ERR_BADARG;
  // The slot keeps the password of the last login: the change is proved with it.
  if (is_gen2(*s)) {
    char padded[17] = {};  // the request takes 16 bytes of the new value
    // The copy stops at kPasswordMax characters, and the zero-filled array supplies the padding
    // after them.
    std::memcpy(padded, password, wire::bounded_strlen(password, wire::kPasswordMax));
    gen2_request_args args = gen2_args_of(*s);
    args.params.new_password = padded;
    return gen2_send(*s, 0x138, args);
  }
  // First generation sends the new and the current password together in one block, by address.
  wire::ChangeArgs change{password, s->password};
  return session(*s, 0x11, word(&change));
}

int QUORLINK_CALL dsc_SetPrivateKey(int index, const char* key) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, key != nullptr);
  if (!s) return rc;
  // A key of at most 15 characters, sent with the login password the same way a password change
  // is.
  if (longer_than(key, 15)) return DSC_ERR_BADARG;
  wire::ChangeArgs change{key, s->password};
  return session(*s, 0x0a, word(&change));
}

// ---- unit settings -------------------------------------------------------------------------

int QUORLINK_CALL dsc_SetWatchdog(int index, int value) { SESSION_WRITE(index, true, 0x12, uint8_t(value), 0); }
// Integer settings are cut to a byte before sending, so 256 goes as 0.
int QUORLINK_CALL dsc_SetDebug(int index, int value) { SESSION_WRITE(index, true, 0x13, uint8_t(value), 0); }
int QUORLINK_CALL dsc_SetConsole(int index, int access) { SESSION_WRITE(index, true, 0x19, uint8_t(access), 0); }

int QUORLINK_CALL dsc_SetTime(int index, const TIMEINFO* time) {
  // The record goes by address as the first argument. It is checked for null only after the
  // session gate.
  SESSION_WRITE(index, time != nullptr, 0x1a, word(time), 0);
}

int QUORLINK_CALL dsc_SetTimeServer(int index, const char* host) {
  SESSION_WRITE(index, host != nullptr, 0x1b, word(host), 0);
}

int QUORLINK_CALL dsc_SetTimeZone(int index, int offset_seconds, int zone) {
  // The offset in seconds and the zone go as two 32-bit arguments. A negative offset is sent in
  // its two's-complement form.
  SESSION_WRITE(index, true, 0x1c, uint32_t(offset_seconds), uint32_t(zone));
}

int QUORLINK_CALL dsc_SetSNMP(int index, const SNMPINFO* snmp) {
  SESSION_WRITE(index, snmp != nullptr, 0x28, word(snmp), 0);
}

int QUORLINK_CALL dsc_SetMailAlert(int index, const MAILALERTINFO* mail) {
  SESSION_WRITE(index, mail != nullptr, 0x29, word(mail), 0);
}

int QUORLINK_CALL dsc_SetAlert(int index, const ALERTINFO* alert) {
  // Unlike the other record writes, the alert record goes as the second argument and the first is
  // 0.
  SESSION_WRITE(index, alert != nullptr, 0x52, 0, word(alert));
}

int QUORLINK_CALL dsc_SetSysPerformance(int index, int value) {
  SESSION_WRITE(index, true, 0x55, uint8_t(value), 0);
}

int QUORLINK_CALL dsc_SetLCMResetProtect(int index, int value) {
  SESSION_WRITE(index, true, 0x56, uint8_t(value), 0);
}

// ---- network ---------------------------------------------------------------------------------

int QUORLINK_CALL dsc_SetIP(int index, int interface_number, uint32_t address) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc);
  if (!s) return rc;
  const uint8_t last = reinterpret_cast<const uint8_t*>(&address)[3];  // network order
  // Both checks come after the session gate.
  if (!valid_interface(interface_number) || last == 0 || last == 255) return DSC_ERR_BADARG;
  // Second generation changes the address and keeps the cached netmask, through gen2_address.
  if (is_gen2(*s)) return gen2_address(*s, &address, nullptr);
  return session(*s, 0x21, uint32_t(interface_number), address);
}

int QUORLINK_CALL dsc_SetNetmask(int index, int interface_number, uint32_t netmask) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, valid_interface(interface_number));
  if (!s) return rc;
  // Second generation changes the netmask and keeps the cached address.
  if (is_gen2(*s)) return gen2_address(*s, nullptr, &netmask);
  return session(*s, 0x22, uint32_t(interface_number), netmask);
}

int QUORLINK_CALL dsc_SetGateway(int index, int interface_number, uint32_t gateway) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, valid_interface(interface_number));
  if (!s) return rc;
  if (is_gen2(*s)) {
    gen2_request_args args = gen2_args_of(*s);
    args.params.gateway = gateway;
    // The second-generation gateway has its own code, 0x134, and does not touch the address cache.
    return gen2_send(*s, 0x134, args);
  }
  return session(*s, 0x23, uint32_t(interface_number), gateway);
}

int QUORLINK_CALL dsc_SetIPConfig(int index, int interface_number, int mode) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, valid_interface(interface_number));
  if (!s) return rc;
  if (is_gen2(*s)) {
    gen2_request_args args = gen2_args_of(*s);
    args.params.config = uint8_t(mode);
    uint32_t dropped = 0;  // the unit's reply byte
    // The reply is read into dropped and discarded, so the caller gets only the result.
    return gen2_send(*s, 0x145, args, &dropped);
  }
  // First generation cuts the mode to a byte.
  return session(*s, 0x24, uint32_t(interface_number), uint8_t(mode));
}

int QUORLINK_CALL dsc_SetIPLocation(int index, int interface_number, const IPLOCATIONINFO* location) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, location != nullptr, valid_interface(interface_number));
  if (!s) return rc;
  // Sent as a session command for either generation.
  return session(*s, 0x25, uint32_t(interface_number), word(location));
}

int QUORLINK_CALL dsc_SetDNS(int index, int entry, uint32_t first_server, uint32_t second_server) {
  const uint32_t servers[2] = {first_server, second_server};
  // Entry must be 1..256 here, while dsc_GetDNS also accepts 0. The two addresses go by address as
  // a local pair that lives through the call.
  SESSION_WRITE(index, entry >= 1 && entry <= 256, 0x27, uint32_t(entry), word(servers));
}

int QUORLINK_CALL dsc_SetACL_old(int index, const ACLLIST* list) {
  // No session gate and no generation check: the list goes straight out as the second-generation
  // request 0x13c.
  device_slot* s = slot_in_use(index);
  if (!s || !list) return DSC_ERR_BADARG;
  gen2_request_args args = gen2_args_of(*s);
  args.params.acl = reinterpret_cast<const uint8_t*>(list);
  return gen2_send(*s, 0x13c, args);
}

int QUORLINK_CALL dsc_SetIPFilter(int index, int filter_on, const IPFILTERENTRY* table) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, table != nullptr);
  if (!s) return rc;
  if (is_gen2(*s)) {
    // Second generation builds an ACLLIST with header 40, 0, 40 and the usable rules packed from
    // index 0. filter_on is not sent.
    ACLLIST list{};
    list.header[0] = 40;
    list.header[1] = 0;
    list.header[2] = 40;
    int n = 0;
    for (int i = 0; i < 16; ++i) {
      const IPFILTERENTRY& e = table[i];
      // Entries with address 0, 0xFFFFFFFF or no active flag are dropped. If only entries 0 and 2
      // are usable, they become rule[0] and rule[1] and the rest stay zero.
      if (e.ip == 0 || e.ip == 0xFFFFFFFFu || e.active == 0) continue;
      list.rule[n].ip = e.ip;
      list.rule[n].netmask = e.netmask;
      list.rule[n].active = uint16_t(e.active);
      ++n;
    }
    gen2_request_args args = gen2_args_of(*s);
    args.params.acl = reinterpret_cast<const uint8_t*>(&list);
    return gen2_send(*s, 0x13c, args);
  }
  // Every rule with the filter on, then the filter's own switch with rule 0.
  for (uint32_t i = 0; i < 16; ++i) {
    wire::FilterRuleArgs rule{i, 1};
    // Each rule goes with flag 1. The first failure returns at once, and the rules already written
    // stay on the unit.
    rc = session(*s, 0x51, word(&rule), word(&table[i]));
    if (rc != DSC_OK) return rc;
  }
  wire::FilterRuleArgs last{0, uint32_t(filter_on)};
  return session(*s, 0x51, word(&last), word(&table[0]));
}

// ---- serial ports ---------------------------------------------------------------------------

int QUORLINK_CALL dsc_SetSerialIOCtl(int index, int port, int baud_index, int line, int flow) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, valid_port(port));
  if (!s) return rc;
  if (is_gen2(*s)) {
    // Second generation puts the port and three settings, each cut to a byte, into request 0x13e.
    gen2_request_args args = gen2_args_of(*s);
    args.params.port = uint32_t(port);
    args.params.baud_index = uint8_t(baud_index);
    args.params.line = uint8_t(line);
    args.params.flow = uint8_t(flow);
    return gen2_send(*s, 0x13e, args);
  }
  const uint8_t values[3] = {uint8_t(baud_index), uint8_t(line), uint8_t(flow)};
  // First generation sends the three bytes by address, with the port.
  return session(*s, 0x31, uint32_t(port), word(values));
}

int QUORLINK_CALL dsc_SetSerialFIFO(int index, int port, int value) {
  // The value is cut to a byte.
  SESSION_WRITE(index, valid_port(port), 0x32, uint32_t(port), uint8_t(value));
}

int QUORLINK_CALL dsc_SetSerialInterface(int index, int port, int value) {
  SESSION_WRITE(index, valid_port(port), 0x34, uint32_t(port), uint8_t(value));
}

int QUORLINK_CALL dsc_SetSerialPortName(int index, int port, const char* alias) {
  SESSION_WRITE(index, valid_port(port) && alias, 0x37, uint32_t(port), word(alias));
}

int QUORLINK_CALL dsc_SetOPMode(int index, int port, int mode) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, valid_port(port));
  if (!s) return rc;
  // First generation: session code 0x41 with the mode cut to a byte.
  if (!is_gen2(*s)) return session(*s, 0x41, uint32_t(port), uint8_t(mode));
  // All 16 modes go together: the cached ones with the changed port.
  gen2_cache_view cache;
  rc = gen2_cache_ensure(*s, &cache);
  // A failed cache read is returned, mapped, before anything is sent.
  if (rc != kOk) return map_result(rc);
  gen2_request_args args = gen2_args_of(*s);
  std::memcpy(args.params.modes, cache.modes, 16);
  // Port 0 sets every mode to the new value. Port 3 changes modes[2] and keeps the other 15 from
  // the cache.
  if (port == 0) std::memset(args.params.modes, uint8_t(mode), 16);
  else args.params.modes[port - 1] = uint8_t(mode);
  rc = gen2_send(*s, 0x137, args);
  // Only a success updates the cached modes.
  if (rc == DSC_OK) gen2_cache_set_modes(*s, args.params.modes);
  return rc;
}

int QUORLINK_CALL dsc_SetDataPacking(int index, int port, const DATAPACKING* packing) {
  SESSION_WRITE(index, valid_port(port) && packing, 0x42, uint32_t(port), word(packing));
}

int QUORLINK_CALL dsc_SetInactivityTime(int index, int port, int time) {
  // The time is cut to 16 bits, so 70000 goes as 4464.
  SESSION_WRITE(index, valid_port(port), 0x44, uint32_t(port), uint16_t(time));
}

int QUORLINK_CALL dsc_SetTCPAlive(int index, int port, int time) {
  SESSION_WRITE(index, valid_port(port), 0x45, uint32_t(port), uint16_t(time));
}

int QUORLINK_CALL dsc_SetDriverMode(int index, int port, const uint8_t* mode) {
  // The per-port record writes all pass port 0..16 and the record's address after the null check.
  // They differ only in code and record type.
  SESSION_WRITE(index, valid_port(port) && mode, 0x46, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetTCPSvrMode(int index, int port, const TCPSERVERMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x47, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetTCPCliMode(int index, int port, const TCPCLIENTMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x48, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetUDPMode(int index, int port, const UDPMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x49, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetPortAlert(int index, int port, const PORTALERT* alert) {
  SESSION_WRITE(index, valid_port(port) && alert, 0x53, uint32_t(port), word(alert));
}

int QUORLINK_CALL dsc_SetConnection(int index, int port, const CONNECTIONMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x4a, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetEmodem(int index, int port, const EMODEMMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x4b, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetRTelnet(int index, int port, const RTELNETMODE* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x4c, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetDataPacking_Ex(int index, int port, const DATAPACKING_EX* packing) {
  SESSION_WRITE(index, valid_port(port) && packing, 0x4d, uint32_t(port), word(packing));
}

int QUORLINK_CALL dsc_SetDriverMode_Ex(int index, int port, const DRIVERMODE_EX* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x4e, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetTCPSvrMode_Ex(int index, int port, const TCPSERVERMODE_EX* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x4f, uint32_t(port), word(mode));
}

int QUORLINK_CALL dsc_SetTCPCliMode_Ex(int index, int port, const TCPCLIENTMODE_EX* mode) {
  SESSION_WRITE(index, valid_port(port) && mode, 0x40, uint32_t(port), word(mode));
}

// ---- mail account ------------------------------------------------------------------------------

int QUORLINK_CALL dsc_SetMailAcount(int index, const char* user, const char* mail_password) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, user && mail_password);
  if (!s) return rc;
  // Both strings go in one block with the login password. const is cast away to fit the block's
  // fields.
  wire::MailArgs mail{const_cast<char*>(user), const_cast<char*>(mail_password), s->password};
  return session(*s, 0x60, word(&mail));
}

int QUORLINK_CALL dsc_RetriveMailAcount(int index, char* user, char* mail_password) {
  int rc = DSC_OK;
  device_slot* s = writable(index, &rc, true, user && mail_password);
  if (!s) return rc;
  // The same block layout, with the caller's buffers, under code 0x61.
  wire::MailArgs mail{user, mail_password, s->password};
  return session(*s, 0x61, word(&mail));
}

// ---- PPP ---------------------------------------------------------------------------------------------

int QUORLINK_CALL dsc_SetPPPConfig(int index, int port, const PPPCONFIG* config) {
  // Set and get of a port's PPP configuration both go through ppp_port_command and both need a
  // login.
  return ppp_port_command(index, 0x71, port, config);
}

int QUORLINK_CALL dsc_GetPPPConfig(int index, int port, PPPCONFIG* config) {
  return ppp_port_command(index, 0x72, port, config);
}

int QUORLINK_CALL dsc_SetPPPAuthTable(int index, int users, const PPPAUTHTABLE* table) {
  // The table write carries the user count and the login password in its argument block.
  return user_table_write(index, 0x73, users, table);
}

int QUORLINK_CALL dsc_GetPPPAuthTable(int index, int* users, PPPAUTHTABLE* table) {
  // The size cleared before the read is one PPPAUTHTABLE.
  return user_table_read(index, 0x74, users, table, sizeof *table);
}

int QUORLINK_CALL dsc_SetPPPConfig_Ex(int index, int port, const PPPCONFIG_EX* config) {
  // The extended PPP configuration, set and get alike, is a plain session command without the
  // password block.
  SESSION_WRITE(index, valid_port(port) && config, 0x75, uint32_t(port), word(config));
}

int QUORLINK_CALL dsc_GetPPPConfig_Ex(int index, int port, PPPCONFIG_EX* config) {
  SESSION_WRITE(index, valid_port(port) && config, 0x76, uint32_t(port), word(config));
}

int QUORLINK_CALL dsc_SetPPPAuthTable_Ex(int index, int users, const PPPAUTHTABLE_EX* table) {
  return user_table_write(index, 0x77, users, table);
}

int QUORLINK_CALL dsc_GetPPPAuthTable_Ex(int index, int* users, PPPAUTHTABLE_EX* table) {
  return user_table_read(index, 0x78, users, table, sizeof *table);
}

// ---- connectionless reads of the extended and PPP state (no session needed) -----------------------

int QUORLINK_CALL dsc_GetPPPStatus(int index, int port, PPPSTATUS* status) {
  // A connectionless read through gen1_port_read, with no session check.
  return gen1_port_read(index, 113, port, status);
}
int QUORLINK_CALL dsc_GetPPPStatistic(int index, int port, PPPSTATISTIC* statistic) {
  return gen1_port_read(index, 114, port, statistic);
}
int QUORLINK_CALL dsc_GetConnection(int index, int port, CONNECTIONMODE* mode) {
  return gen1_port_read(index, 74, port, mode);
}
int QUORLINK_CALL dsc_GetEmodem(int index, int port, EMODEMMODE* mode) {
  return gen1_port_read(index, 75, port, mode);
}
int QUORLINK_CALL dsc_GetRTelnet(int index, int port, RTELNETMODE* mode) {
  return gen1_port_read(index, 76, port, mode);
}
int QUORLINK_CALL dsc_GetDataPacking_Ex(int index, int port, DATAPACKING_EX* packing) {
  return gen1_port_read(index, 77, port, packing);
}
int QUORLINK_CALL dsc_GetDriverMode_Ex(int index, int port, DRIVERMODE_EX* mode) {
  return gen1_port_read(index, 78, port, mode);
}
int QUORLINK_CALL dsc_GetTCPServerMode_Ex(int index, int port, TCPSERVERMODE_EX* mode) {
  return gen1_port_read(index, 79, port, mode);
}
int QUORLINK_CALL dsc_GetTCPClientMode_Ex(int index, int port, TCPCLIENTMODE_EX* mode) {
  return gen1_port_read(index, 64, port, mode);
}
int QUORLINK_CALL dsc_GetSysPerformance(int index, uint8_t* value) {
  // Codes 84, 85 and 86 take no argument and copy the unit's value into the caller's variable.
  return gen1_read(index, 84, 0, value);
}
int QUORLINK_CALL dsc_GetLCMResetProtect(int index, uint8_t* value) {
  return gen1_read(index, 85, 0, value);
}
int QUORLINK_CALL dsc_GetSysUpTime(int index, uint32_t* seconds) {
  return gen1_read(index, 86, 0, seconds);
}

}  // extern "C"
