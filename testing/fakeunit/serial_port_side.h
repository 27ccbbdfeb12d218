// The unit side of a serial port's command connection: requests in, fixed-size replies
// out, the port's line settings kept as the unit would keep them. Platform-free; the
// daemon feeds it the bytes of one command connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace fakeunit {

struct SerialPortState {
  uint8_t baud_code = 8;
  uint32_t rate = 38400;
  uint8_t mode = 3;
  uint8_t flow[4] = {0, 0, 0, 0};
  uint8_t dtr = 0;
  uint8_t rts = 0;
  uint8_t xon = 0x11;
  uint8_t xoff = 0x13;
  uint8_t xoff_sent = 0;
  uint8_t break_on = 0;
  uint16_t break_count = 0;
  // What the port reports.
  uint8_t dsr = 1;
  uint8_t cts = 1;
  uint8_t dcd = 1;
  uint16_t in_queue = 0;
  uint16_t out_queue = 0;
  int8_t data_status = 0;
};

// One command connection: its partial request, and the port it drives (shared by the
// port's connections).
class SerialPortSide {
 public:
  using Bytes = std::vector<uint8_t>;

  struct Port {
    SerialPortState state;
    // Scripting: requests with these codes get this reply instead, or none (empty).
    std::map<uint8_t, Bytes> replies_for;
  };

  explicit SerialPortSide(Port& port) : port_(port) {}

  // Takes received bytes (requests may arrive in pieces), appends each complete
  // request to requests and the replies to replies.
  void feed(const uint8_t* data, size_t n, std::vector<Bytes>* requests, Bytes* replies);

 private:
  Bytes reply(const Bytes& request);
  Port& port_;
  Bytes pending_;
};

}  // namespace fakeunit
