// Records, request codes and registry names shared by the administrator's COM mapping
// and the port joiner driver. Header-only; usable in user mode and in the driver (no
// Windows headers, no runtime).
#pragma once

#include <stdint.h>

namespace tavrex {

// Device control codes: CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED,
// FILE_ANY_ACCESS).
constexpr uint32_t serial_ctl_code(uint32_t function) { return (0x1Bu << 16) | (function << 2); }

// Requests of the administrator to the virtual serial driver's admin device.
constexpr uint32_t IOCTL_ADMIN_ADD_PORT = serial_ctl_code(0x864);
constexpr uint32_t IOCTL_ADMIN_REMOVE_PORT = serial_ctl_code(0x865);
constexpr uint32_t IOCTL_ADMIN_QUERY_PORT_OPEN = serial_ctl_code(0x866);
// Requests of the port joiner driver to the virtual serial driver's control device.
constexpr uint32_t IOCTL_JOINER_ATTACH_MEMBER = serial_ctl_code(0x900);
constexpr uint32_t IOCTL_JOINER_DETACH_MEMBER = serial_ctl_code(0x901);
constexpr uint32_t IOCTL_QUERY_REGISTRY_PATH = serial_ctl_code(0x903);

static_assert(IOCTL_ADMIN_ADD_PORT == 0x1B2190, "admin add code");
static_assert(IOCTL_ADMIN_REMOVE_PORT == 0x1B2194, "admin remove code");
static_assert(IOCTL_ADMIN_QUERY_PORT_OPEN == 0x1B2198, "admin query code");
static_assert(IOCTL_JOINER_ATTACH_MEMBER == 0x1B2400, "attach code");
static_assert(IOCTL_JOINER_DETACH_MEMBER == 0x1B2404, "detach code");
static_assert(IOCTL_QUERY_REGISTRY_PATH == 0x1B240C, "registry path code");

// Highest COM number a mapping request may name.
constexpr uint32_t max_com_number = 256;

#pragma pack(push, 1)
// Input of the add and remove requests; little-endian.
struct PortMappingRecord {
  uint32_t ip_address;        // first octet in the most significant byte
  uint32_t port_number;       // serial port of the unit, 1..16
  uint32_t com_number;        // local COM number, 1..256
  uint8_t transmission_mode;  // 0 Hi-Performance, 1 Classical
  uint8_t fifo;               // 0 FIFO on, 1 FIFO off
  uint16_t reserved1;
  uint32_t apid;
  uint32_t hwid;
  uint32_t joined_com_number;  // 0: an ordinary mapped port; N: member of joined COM<N>
  uint8_t read_enable;
  uint8_t write_enable;
  uint16_t reserved2;
};

// Input of the member attach and detach requests.
struct JoinerMemberRequest {
  PortMappingRecord record;
  uint32_t slot;  // member slot index within the joined port, 0..255
};
#pragma pack(pop)

static_assert(sizeof(PortMappingRecord) == 32, "PortMappingRecord is 32 bytes");
static_assert(sizeof(JoinerMemberRequest) == 36, "JoinerMemberRequest is 36 bytes");

// The NT form of the mapping store: the virtual serial driver's service key.
namespace ntstore {

struct Name {
  const char* a;     // for the ANSI registry API
  const wchar_t* w;  // for the UTF-16 registry API and the driver
};
#define TAVREX_STORE_NAME(id, text) constexpr Name id{text, L"" text};

TAVREX_STORE_NAME(service_key, "SYSTEM\\CurrentControlSet\\Services\\Pelvin")
TAVREX_STORE_NAME(parameters_key, "SYSTEM\\CurrentControlSet\\Services\\Pelvin\\Parameters")
TAVREX_STORE_NAME(parameters_subkey, "\\Parameters")
TAVREX_STORE_NAME(server_subkey_prefix, "\\Server")  // followed by the key number 1..512
TAVREX_STORE_NAME(service_name, "Pelvin")
TAVREX_STORE_NAME(admin_device_path, "\\\\.\\Pelvinadm")

// Values of the parameters key.
TAVREX_STORE_NAME(servers, "Servers")
TAVREX_STORE_NAME(session_recovery, "SessionRecovery")
TAVREX_STORE_NAME(ports, "Ports")

// Values of one server key. The per-port arrays hold 16 entries.
TAVREX_STORE_NAME(apid, "APID")
TAVREX_STORE_NAME(hwid, "HWID")
TAVREX_STORE_NAME(ip_address, "IPAddress")
TAVREX_STORE_NAME(port_flag, "PortFlag")
TAVREX_STORE_NAME(comno, "COMNO")
TAVREX_STORE_NAME(transmission_mode, "TransmissionMode")
TAVREX_STORE_NAME(fifo, "FIFO")
TAVREX_STORE_NAME(fast_flush, "FastFlush")
TAVREX_STORE_NAME(net_timeout, "NetTimeOut")
TAVREX_STORE_NAME(joiner_mode, "JoinerMode")
TAVREX_STORE_NAME(joiner_major, "JoinerPortMajorNumber")
TAVREX_STORE_NAME(joiner_minor, "JoinerPortMinorNumber")
TAVREX_STORE_NAME(joiner_signal_status, "JoinerSignalStatusPort")
TAVREX_STORE_NAME(joiner_enable_read, "JoinerPortEnableRead")
TAVREX_STORE_NAME(joiner_enable_write, "JoinerPortEnableWrite")
// Written only by the port joiner driver (defaults when missing).
TAVREX_STORE_NAME(joiner_write_block_mode, "JoinerPortWriteBlockMode")
TAVREX_STORE_NAME(joiner_read_block_mode, "JoinerPortReadBlockMode")
TAVREX_STORE_NAME(joiner_ignore_rxtx_clear, "JoinerPortIgnoreRxTxClear")

#undef TAVREX_STORE_NAME

constexpr uint32_t max_servers = 512;
constexpr uint32_t ports_per_server = 16;

}  // namespace ntstore
}  // namespace tavrex
