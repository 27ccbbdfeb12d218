// The IP address report listener: a UDP socket on the operator's port, one
// non-blocking poll per call, the report decoded into an IPLREPORT.
#include <quorlink.h>

#include "wire/iplreport.h"

#include <winsock2.h>

extern "C" {

int QUORLINK_CALL dsc_IPLocationStart(uintptr_t* socket_out, uint32_t local_ip, int port) {
  if (!socket_out) return DSC_ERR_BADARG;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return DSC_ERR_SOCKET;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(port));
  at.sin_addr.s_addr = local_ip;
  if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    closesocket(s);
    return DSC_ERR_SOCKET;
  }
  *socket_out = uintptr_t(s);
  return DSC_OK;
}

int QUORLINK_CALL dsc_IPLocationPoll(uintptr_t socket_handle, IPLREPORT* report) {
  const SOCKET s = SOCKET(socket_handle);
  if (!report || s == INVALID_SOCKET) return DSC_ERR_BADARG;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval zero{0, 0};
  const int n = select(0, &readable, nullptr, nullptr, &zero);
  if (n == SOCKET_ERROR) return DSC_ERR_SOCKET;
  if (n == 0) return DSC_ERR_FAIL;
  char datagram[devconfig::wire::kIplDatagramMax];
  sockaddr_in from{};
  int from_size = sizeof from;
  int got = recvfrom(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (got == SOCKET_ERROR) {
    // A longer datagram fills the buffer and is reported as too long: its first
    // 128 bytes are the report.
    if (WSAGetLastError() != WSAEMSGSIZE) return DSC_ERR_SOCKET;
    got = sizeof datagram;
  }
  if (got <= 0) return DSC_ERR_FAIL;
  return devconfig::wire::decode_ip_report(reinterpret_cast<const uint8_t*>(datagram), size_t(got),
                                          reinterpret_cast<uint8_t*>(report));
}

int QUORLINK_CALL dsc_IPLocationEnd(uintptr_t socket_handle) {
  closesocket(SOCKET(socket_handle));
  return DSC_OK;
}

}  // extern "C"
