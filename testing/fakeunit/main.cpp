// fakeunitd: plays Tavrex units on the test LAN's unit interfaces u1..uN.
//   fakeunitd --control <ip>:<port> --units <N>
// Tests script it over the control connection (line protocol: README.md here).
#include "daemon.h"

#include <arpa/inet.h>
#include <sys/prctl.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  // Never outlive the test run that started us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::string control = "10.77.0.2:47000";
  int units = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--control") == 0) control = argv[i + 1];
    else if (std::strcmp(argv[i], "--units") == 0) units = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: fakeunitd --control <ip>:<port> --units <N>\n");
      return 2;
    }
  }
  const size_t colon = control.rfind(':');
  in_addr ip;
  if (colon == std::string::npos || inet_aton(control.substr(0, colon).c_str(), &ip) == 0 || units < 0) {
    std::fprintf(stderr, "fakeunitd: bad --control %s\n", control.c_str());
    return 2;
  }
  const uint16_t port = uint16_t(std::atoi(control.c_str() + colon + 1));
  fakeunit::Daemon daemon(ip.s_addr, port, units);
  return daemon.run();
}
