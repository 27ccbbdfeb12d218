/*
 * Starts Winsock 1.1 and clears every slot; with the address check it also classifies the OS and
 * fails unless a local address is found.
 */
#include <devconfig/library.h>

#include <devconfig/localnet.h>
#include <devconfig/slots.h>

#include <winsock2.h>

namespace devconfig {

int library_start(bool check_addresses) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 0;
  reset_all_slots();
  if (!check_addresses) return 1;
  detect_os_class();
  if (!list_local_addrs()) {
    WSACleanup();
    return 0;
  }
  return 1;
}

void library_stop() { WSACleanup(); }

}  // namespace devconfig
