// The read calls: one configuration area or piece of state of an attached unit
// into a record of the caller's. No login needed; arguments are checked before
// anything is sent.
#include "export_shape.h"

#include "wire/gen1.h"
#include "wire/gen2.h"

#include <cstring>
#include <memory>
#include <new>

using namespace quorlink;
using devconfig::gen1_selector_args;
using devconfig::slot_in_use;
namespace wire = devconfig::wire;

namespace {

// Passes the address of a request block as the command's integer argument. The block must outlive
// the run_udp call, which the callers' locals do.
uintptr_t arg_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A per-port read that also carries a selector. Port and selector travel in a gen1_selector_args
// block, and the block's address is the argument, not the port itself.
int gen1_selector_read(int index, uint16_t code, int port, int selector, void* out) {
  if (!valid_port(port)) return DSC_ERR_BADARG;
  // Only the selector's low byte is kept, so 0x1FF is sent as 0xFF. The port is already known to
  // be 0..16.
  const gen1_selector_args args{uint32_t(port), uint32_t(selector) & 0xFF};
  return gen1_read(index, code, arg_of(&args), out);
}

// The second-generation information block; kOk or a mapped failure.
int read_info_block(device_slot& slot, uint8_t block[wire::kGen2InfoBlock]) {
  // Zeroed first, so any bytes the reply leaves unwritten read as zero.
  std::memset(block, 0, wire::kGen2InfoBlock);
  // 0x101 asks for the second-generation information block and takes no argument.
  return run_udp(slot, 0x101, 0, block);
}

// Address, netmask or gateway: first generation by interface, second from the
// information block.
int address_read(int index, uint16_t code, int iface, uint32_t* out, size_t block_at) {
  device_slot* slot = slot_in_use(index);
  // The interface number is checked for both generations, though only the first generation sends
  // it.
  if (!slot || !out || !valid_interface(iface)) return DSC_ERR_BADARG;
  // First generation: code 33, 34 or 35 asks for that interface's value straight into *out.
  if (!is_gen2(*slot)) return run_udp(*slot, code, uintptr_t(iface), out);
  uint8_t block[wire::kGen2InfoBlock];
  const int rc = read_info_block(*slot, block);
  // Second generation: the four bytes at block_at are copied as they lie in the block, 68 for the
  // address, 72 for the netmask, 76 for the gateway. *out is left untouched on failure.
  if (rc == DSC_OK) std::memcpy(out, block + block_at, 4);
  return rc;
}

// Netstat (20, 29) and IfConfig (38): the table zeroed for max entries, then the
// entries the unit sent.
int table_read(int index, uint16_t code, int max, int* count, void* table, bool count_always) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !count || !table || !valid_max(max)) return DSC_ERR_BADARG;
  // The caller's table is cleared for max entries of 16 bytes before anything is sent, so it is
  // zeroed even when the command fails. With max 256 that is 4096 bytes.
  std::memset(table, 0, size_t(max) * 16);
  // The reply goes into a heap block. Nothrow new gives null instead of throwing, and that case
  // returns the mapped kNoMemory without sending anything.
  std::unique_ptr<wire::Gen1TableOut> out(new (std::nothrow) wire::Gen1TableOut());
  const int rc = out ? run_udp(*slot, code, uintptr_t(max), out.get()) : devconfig::map_result(devconfig::kNoMemory);
  // The unit's count is clamped to max: with max 10 and 12 entries sent, 10 are copied. A failure
  // takes none.
  const int taken = rc == DSC_OK ? (out->count < max ? out->count : max) : 0;
  if (rc == DSC_OK) std::memcpy(table, out->entries, size_t(taken) * 16);
  // Netstat leaves *count alone on failure, while IfConfig (count_always) sets it to 0.
  if (rc == DSC_OK || count_always) *count = taken;
  return rc;
}

}  // namespace

extern "C" {

// Monitor read of up to four ports through the second-generation request block, sent whatever the
// slot's generation. Count 0 sends an empty list and copies nothing.
int QUORLINK_CALL dsc_GetMonitor_Old(int index, const uint32_t* port_indexes, int count, MONITOROLDENTRY* entries) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !port_indexes || !entries || count < 0 || count > 4) return DSC_ERR_BADARG;
  devconfig::gen2_request_args args = gen2_args_of(*slot);
  // Each port index is cut to its low byte.
  for (int i = 0; i < count; ++i) args.params.port_indexes[i] = uint8_t(port_indexes[i]);
  args.params.port_count = uint32_t(count);
  // Room for the maximum of four entries. Only count entries reach the caller, and only on
  // success.
  uint8_t out[4 * wire::kGen2MonitorEntry];
  const int rc = run_udp(*slot, 0x170, arg_of(&args), out);
  if (rc == DSC_OK) std::memcpy(entries, out, size_t(count) * wire::kGen2MonitorEntry);
  return rc;
}

int QUORLINK_CALL dsc_Locate(int index, int on) {
  device_slot* slot = slot_in_use(index);
  if (!slot) return DSC_ERR_BADARG;
  // First generation: code 2 with on in its low 16 bits, so 0x10001 is sent as 1.
  if (!is_gen2(*slot)) return run_udp(*slot, 2, uintptr_t(uint32_t(on) & 0xFFFF), nullptr);
  const devconfig::gen2_request_args args = gen2_args_of(*slot);
  // Second generation picks the code instead: any nonzero on sends 0x131 and zero sends 0x132.
  return run_udp(*slot, on ? 0x131 : 0x132, arg_of(&args), nullptr);
}

int QUORLINK_CALL dsc_GetName(int index, char* name) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !name) return DSC_ERR_BADARG;
  // First generation: code 16 writes the name straight into the caller's buffer.
  if (!is_gen2(*slot)) return run_udp(*slot, 16, 0, name);
  uint8_t block[wire::kGen2InfoBlock];
  const int rc = read_info_block(*slot, block);
  if (rc != DSC_OK) {
    // Cleared on failure so the caller does not read old text as a name.
    name[0] = '\0';
    return rc;
  }
  // The 30 blank-padded bytes, trailing blanks dropped; the first character stays.
  const wire::Gen2Info info = wire::gen2_parse_info(block);
  // Trimming stops at one character. A name of 30 blanks comes back as one blank, and "AB"
  // followed by 28 blanks comes back as "AB".
  int keep = 30;
  while (keep > 1 && info.name[keep - 1] == ' ') --keep;
  std::memcpy(name, info.name, size_t(keep));
  // The terminator goes at keep, so this path writes up to 31 bytes into the caller's buffer.
  name[keep] = '\0';
  return rc;
}

// Reads with no argument: each copies the unit's reply for its code into the caller's record, and
// they differ only in code and record type.
int QUORLINK_CALL dsc_GetAudioInfo(int index, AUDIOINFO* info) { return gen1_read(index, 7, 0, info); }
int QUORLINK_CALL dsc_GetFsInfo(int index, FSINFO* info) { return gen1_read(index, 17, 0, info); }
int QUORLINK_CALL dsc_GetWatchdog(int index, int* value) { return gen1_read(index, 18, 0, value); }
int QUORLINK_CALL dsc_GetDebug(int index, int* value) { return gen1_read(index, 19, 0, value); }

// Codes 20 and 29 fill the same NETSTATENTRY table, and both leave *count unchanged on failure.
int QUORLINK_CALL dsc_GetNetstat(int index, int max, int* count, NETSTATENTRY* table) {
  return table_read(index, 20, max, count, table, false);
}
int QUORLINK_CALL dsc_GetNetstat_ex(int index, int max, int* count, NETSTATENTRY* table) {
  return table_read(index, 29, max, count, table, false);
}

int QUORLINK_CALL dsc_GetAPInfo(int index, APINFO* info) { return gen1_read(index, 21, 0, info); }

int QUORLINK_CALL dsc_GetKernelInfo(int index, KERNELINFO* info) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !info) return DSC_ERR_BADARG;
  if (!is_gen2(*slot)) return run_udp(*slot, 22, 0, info);
  uint8_t block[wire::kGen2InfoBlock];
  const int rc = read_info_block(*slot, block);
  if (rc != DSC_OK) return rc;
  const wire::Gen2Info g = wire::gen2_parse_info(block);
  // The fields filled from the parsed second-generation block. second_word is always zero for this
  // generation.
  info->firmware_version = g.firmware_version;
  info->second_word = 0;
  info->serial_number = g.serial_word;
  info->flags = g.flag_byte;
  info->capability = 0;  // second-generation units report no capability bits
  // The same block also refreshes the slot's second-generation cache, and only after a successful
  // read.
  devconfig::gen2_cache_fill(*slot, block);
  return rc;
}

int QUORLINK_CALL dsc_GetAPStatus(int index, int* value) { return gen1_read(index, 23, 0, value); }
int QUORLINK_CALL dsc_GetEnvironmentMode(int index, int* value) { return gen1_read(index, 24, 0, value); }
int QUORLINK_CALL dsc_GetConsole(int index, int* value) { return gen1_read(index, 25, 0, value); }
int QUORLINK_CALL dsc_GetTime(int index, TIMEINFO* time) { return gen1_read(index, 26, 0, time); }
int QUORLINK_CALL dsc_GetTimeServer(int index, char* server) { return gen1_read(index, 27, 0, server); }

// Both pointers are checked here before gen1_read checks the slot. Code 28 replies with a pair,
// the offset first and then the zone, each converted to int.
int QUORLINK_CALL dsc_GetTimeZone(int index, int* offset, int* zone) {
  if (!offset || !zone) return DSC_ERR_BADARG;
  wire::Gen1PairOut pair{};
  const int rc = gen1_read(index, 28, 0, &pair);
  if (rc == DSC_OK) {
    *offset = int(pair.first);
    *zone = int(pair.second);
  }
  return rc;
}

// The last argument is where the second-generation block keeps the value: 68, 72 and 76, four
// bytes apart.
int QUORLINK_CALL dsc_GetIP(int index, int iface, uint32_t* address) {
  return address_read(index, 33, iface, address, 68);
}
int QUORLINK_CALL dsc_GetNetmask(int index, int iface, uint32_t* netmask) {
  return address_read(index, 34, iface, netmask, 72);
}
int QUORLINK_CALL dsc_GetGateway(int index, int iface, uint32_t* gateway) {
  return address_read(index, 35, iface, gateway, 76);
}

int QUORLINK_CALL dsc_GetIPConfig(int index, int iface, int* mode) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !mode || !valid_interface(iface)) return DSC_ERR_BADARG;
  if (!is_gen2(*slot)) return run_udp(*slot, 36, uintptr_t(iface), mode);
  devconfig::gen2_request_args args = gen2_args_of(*slot);
  // Second generation sends the caller's current *mode as the config byte, so *mode must hold a
  // value on entry. It is overwritten with the reply only on success.
  args.params.config = uint8_t(*mode);
  int32_t got = 0;
  const int rc = run_udp(*slot, 0x145, arg_of(&args), &got);
  if (rc == DSC_OK) *mode = got;
  return rc;
}

// Code 37 is sent whatever the slot's generation. The interface is checked before the slot.
int QUORLINK_CALL dsc_GetIPLocation(int index, int iface, IPLOCATIONINFO* info) {
  if (!valid_interface(iface)) return DSC_ERR_BADARG;
  return gen1_read(index, 37, uintptr_t(iface), info);
}

int QUORLINK_CALL dsc_GetIfConfig(int index, int max, int* count, IFCONFIGENTRY* table) {
  return table_read(index, 38, max, count, table, true);
}

// DNS entry numbers 0..256. The first and second server addresses are copied out only on success.
int QUORLINK_CALL dsc_GetDNS(int index, int entry, uint32_t* first, uint32_t* second) {
  if (!first || !second || !valid_interface(entry)) return DSC_ERR_BADARG;
  wire::Gen1PairOut pair{};
  const int rc = gen1_read(index, 39, uintptr_t(entry), &pair);
  if (rc == DSC_OK) {
    *first = pair.first;
    *second = pair.second;
  }
  return rc;
}

int QUORLINK_CALL dsc_GetSNMP(int index, SNMPINFO* info) { return gen1_read(index, 40, 0, info); }
int QUORLINK_CALL dsc_GetMailAlert(int index, MAILALERTINFO* info) { return gen1_read(index, 41, 0, info); }

// The MAC bytes go into the caller's buffer as the unit sends them, for interface 0..256.
int QUORLINK_CALL dsc_GetMAC(int index, int iface, uint8_t* mac) {
  if (!valid_interface(iface)) return DSC_ERR_BADARG;
  return gen1_read(index, 43, uintptr_t(iface), mac);
}

int QUORLINK_CALL dsc_GetSerialIOCtl(int index, int port, int selector, SERIALIOCTL* entries) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !entries || !valid_port(port)) return DSC_ERR_BADARG;
  // Only the first generation uses the selector.
  if (!is_gen2(*slot)) return gen1_selector_read(index, 49, port, selector, entries);
  devconfig::gen2_request_args args = gen2_args_of(*slot);
  args.params.port = uint32_t(port);
  SERIALIOCTL one{};
  // Second generation sends the port alone with code 0x13f and returns one SERIALIOCTL, even for
  // port 0.
  const int rc = run_udp(*slot, 0x13f, arg_of(&args), &one);
  // Copied out only on success, so the caller's entry keeps its old contents on failure.
  if (rc == DSC_OK) *entries = one;
  return rc;
}

int QUORLINK_CALL dsc_GetSerialFIFO(int index, int port, int selector, uint8_t* fifo) {
  return gen1_selector_read(index, 50, port, selector, fifo);
}
int QUORLINK_CALL dsc_GetSerialDataCount(int index, int port, SERIALCOUNT* entries) {
  return gen1_port_read(index, 54, port, entries);
}
int QUORLINK_CALL dsc_GetSerialLineStatus(int index, int port, uint8_t* status) {
  return gen1_port_read(index, 53, port, status);
}
int QUORLINK_CALL dsc_GetSerialInterface(int index, int port, int selector, uint8_t* iface) {
  return gen1_selector_read(index, 52, port, selector, iface);
}
int QUORLINK_CALL dsc_GetSerialPortName(int index, int port, char (*alias)[16]) {
  return gen1_port_read(index, 55, port, alias);
}
int QUORLINK_CALL dsc_GetRedundantCOMStatus(int index, int port, REDUNDANTCOMSTATUS* entries) {
  return gen1_port_read(index, 58, port, entries);
}

int QUORLINK_CALL dsc_GetOpMode(int index, int port, int32_t* mode) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !mode || !valid_port(port)) return DSC_ERR_BADARG;
  // First generation: code 65 writes the unit's modes into mode directly.
  if (!is_gen2(*slot)) return run_udp(*slot, 65, uintptr_t(port), mode);
  const devconfig::gen2_request_args args = gen2_args_of(*slot);
  uint8_t modes[16];
  // Second generation always fetches all 16 port modes, one byte each, then picks the ones asked
  // for.
  const int rc = run_udp(*slot, 0x141, arg_of(&args), modes);
  if (rc != DSC_OK) return rc;
  // Widened with their sign, as the first generation's are.
  if (port == 0) {
    // Port 0 writes 16 int32 values, so mode must then have room for 16. A byte 0xFF comes back as
    // -1.
    for (int i = 0; i < 16; ++i) mode[i] = int8_t(modes[i]);
  } else {
    // Port 3 takes modes[2].
    mode[0] = int8_t(modes[port - 1]);
  }
  return rc;
}

int QUORLINK_CALL dsc_GetDataPacking(int index, int port, DATAPACKING* entries) {
  return gen1_port_read(index, 66, port, entries);
}
int QUORLINK_CALL dsc_GetInactivityTime(int index, int port, uint16_t* time) {
  return gen1_port_read(index, 68, port, time);
}
int QUORLINK_CALL dsc_GetTCPAliveTime(int index, int port, uint16_t* time) {
  return gen1_port_read(index, 69, port, time);
}
int QUORLINK_CALL dsc_GetDriverMode(int index, int port, uint8_t* mode) {
  return gen1_port_read(index, 70, port, mode);
}
int QUORLINK_CALL dsc_GetTCPServerMode(int index, int port, TCPSERVERMODE* entries) {
  return gen1_port_read(index, 71, port, entries);
}

int QUORLINK_CALL dsc_GetTCPClientMode(int index, int port, TCPCLIENTMODE* mode) {
  // Unlike the other per-port reads, port 0 is refused here: only 1..16 pass.
  if (port < 1 || port > 16) return DSC_ERR_BADARG;
  return gen1_read(index, 72, uintptr_t(port), mode);
}

int QUORLINK_CALL dsc_GetUDPMode(int index, int port, UDPMODE* entries) {
  return gen1_port_read(index, 73, port, entries);
}

int QUORLINK_CALL dsc_GetIPFilter(int index, int entry, int* enabled, IPFILTERENTRY* table) {
  device_slot* slot = slot_in_use(index);
  // Entry 0..255, where 0 asks for the whole table.
  if (!slot || !enabled || !table || entry < 0 || entry > 255) return DSC_ERR_BADARG;
  if (!is_gen2(*slot)) {
    wire::Gen1FilterOut out{};
    const int rc = run_udp(*slot, 81, uintptr_t(entry), &out);
    if (rc == DSC_OK) {
      *enabled = out.enabled;
      // Entry 0 copies every rule in the reply. Any other entry copies the one IPFILTERENTRY the
      // unit returned for it.
      std::memcpy(table, out.rules, entry == 0 ? sizeof out.rules : sizeof(IPFILTERENTRY));
    }
    return rc;
  }
  const devconfig::gen2_request_args args = gen2_args_of(*slot);
  ACLLIST list;
  // Cleared before the request so a short reply leaves zero rules.
  std::memset(&list, 0, sizeof list);
  const int rc = run_udp(*slot, 0x13b, arg_of(&args), &list);
  *enabled = 1;
  std::memset(table, 0, 16 * sizeof(IPFILTERENTRY));
  if (rc != DSC_OK) return rc;
  // The list holds room for 40 rules, whatever count the unit states.
  const int count = list.header[2] < 40 ? list.header[2] : 40;
  int kept = 0, filled = 0;
  for (int i = 0; i < count; ++i) {
    const ACLRULE& r = list.rule[i];
    // Rules with address 0, address 0xFFFFFFFF or no active flag are skipped and not counted, so
    // entry numbers count only usable rules.
    if (r.ip == 0 || r.ip == 0xFFFFFFFFu || r.active == 0) continue;
    ++kept;
    // With entry 2 and rules [usable, address 0, usable], the rule at index 2 is the second kept,
    // and it lands in table[0].
    if (entry != 0 && kept != entry) continue;
    table[filled].active = r.active;
    table[filled].ip = r.ip;
    table[filled].netmask = r.netmask;
    // Entry 0 stops after 16 filled entries, the table's room. A single entry stops after its one
    // copy.
    if (++filled == 16 || entry != 0) break;
  }
  return rc;
}

int QUORLINK_CALL dsc_GetAlert(int index, ALERTINFO* alert) { return gen1_read(index, 82, 0, alert); }

// Per-port reads like this one take port 0..16 through gen1_port_read and need no session.
int QUORLINK_CALL dsc_GetPortAlert(int index, int port, PORTALERT* entries) {
  return gen1_port_read(index, 83, port, entries);
}

}  // extern "C"
