// Loads Quorlink.dll the way a program does (by import), searches by broadcast
// through its exports and asks the first unit found for its identity. Prints
// "loaded", "found <result> local <address>" and "identity <result>". A Quorlink
// that refuses to load keeps this program from starting at all.
#include <quorlink.h>

#include <winsock2.h>

#include <cstdio>
#include <cstring>

int main() {
  std::printf("loaded\n");
  std::fflush(stdout);
  DSINFO found[4];
  std::memset(found, 0, sizeof found);
  dsc_SetSearchOpt(500, 2);
  const int n = dsc_EnumSearch_ex(0, nullptr, found, 4);
  in_addr local;
  local.s_addr = found[0].local_ip;
  std::printf("found %d local %s\n", n, inet_ntoa(local));
  int index = -1;
  if (n >= 1 && dsc_Attach(&found[0], &index) == 1) {
    std::printf("identity %d\n", dsc_GetDSINFO(index, &found[0]));
    dsc_Detach(index);
  }
  return n == 1 ? 0 : 1;
}
