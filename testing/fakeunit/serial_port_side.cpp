/*
 * Splits command-connection bytes into [code, payload length, payload] requests and answers each
 * from the shared Port: a scripted reply if one is set for the code, else a reply built from, and
 * updating, SerialPortState. Partial requests wait in this object's own pending_, while the Port
 * is held by reference, so every connection on one port sees the same settings and scripts.
 */
#include "serial_port_side.h"

namespace fakeunit {

namespace {

// Rates of the device baud codes.
uint32_t rate_of_code(uint8_t code) {
  static const uint32_t rates[] = {300,    600,    1200,   2400, 4800, 7200, 9600, 19200, 38400, 57600,
                                   115200, 230400, 460800, 921600, 150, 134, 0, 75, 50};
  // Codes past the end of the table give 0, as does any entry of 0; callers treat 0 as no known
  // rate.
  return code < sizeof rates / sizeof rates[0] ? rates[code] : 0;
}

}  // namespace

void SerialPortSide::feed(const uint8_t* data, size_t n, std::vector<Bytes>* requests, Bytes* replies) {
  pending_.insert(pending_.end(), data, data + n);
  // pending_[1] is the payload length, so the frame 16,2,7,3 is complete at 4 bytes; a shorter
  // tail stays buffered for the next feed.
  while (pending_.size() >= 2 && pending_.size() >= 2u + pending_[1]) {
    Bytes request(pending_.begin(), pending_.begin() + 2 + pending_[1]);
    pending_.erase(pending_.begin(), pending_.begin() + 2 + pending_[1]);
    requests->push_back(request);
    Bytes r = reply(request);
    replies->insert(replies->end(), r.begin(), r.end());
  }
}

SerialPortSide::Bytes SerialPortSide::reply(const Bytes& q) {
  const uint8_t code = q[0];
  auto scripted = port_.replies_for.find(code);
  // A scripted reply wins even when empty, which appends nothing, so the client gets no answer.
  if (scripted != port_.replies_for.end()) return scripted->second;
  const Bytes ok = {code, 'O', 'K'};
  SerialPortState& s = port_.state;
  switch (code) {
    case 16:  // line settings: baud code, mode
      if (q.size() < 4) return ok;
      s.baud_code = q[2];
      // An unknown baud code is still stored but keeps the previous rate.
      if (rate_of_code(q[2]) != 0) s.rate = rate_of_code(q[2]);
      s.mode = q[3];
      return ok;
    case 17:  // flow control: four flags
      for (size_t i = 0; i < 4 && 2 + i < q.size(); ++i) s.flow[i] = q[2 + i];
      return ok;
    case 18:  // DTR, RTS
      if (q.size() >= 4) {
        s.dtr = q[2];
        s.rts = q[3];
      }
      return ok;
    case 19:  // line status
      // The second byte counts the bytes that follow, as in the requests.
      return {19, 3, s.dsr, s.cts, s.dcd};
    case 20:  // flush
      // Selector 0 empties the input queue, 1 the output queue, 2 both; others only get OK.
      if (q.size() >= 3 && (q[2] == 0 || q[2] == 2)) s.in_queue = 0;
      if (q.size() >= 3 && (q[2] == 1 || q[2] == 2)) s.out_queue = 0;
      return ok;
    case 21:  // input queue, low byte first
      return {21, 2, static_cast<uint8_t>(s.in_queue), static_cast<uint8_t>(s.in_queue >> 8)};
    case 22:  // output queue, low byte first
      return {22, 2, static_cast<uint8_t>(s.out_queue), static_cast<uint8_t>(s.out_queue >> 8)};
    case 23:  // rate, least significant byte first
      // Bytes 00 C2 01 00 give 0x0001C200 = 115200; a request shorter than six bytes leaves the
      // rate alone.
      if (q.size() >= 6) s.rate = q[2] | (q[3] << 8) | (q[4] << 16) | (static_cast<uint32_t>(q[5]) << 24);
      return ok;
    case 24:  // XON and XOFF characters
      if (q.size() >= 4) {
        s.xon = q[2];
        s.xoff = q[3];
      }
      return ok;
    case 33:
      s.break_on = 1;
      ++s.break_count;
      return ok;
    case 34:
      s.break_on = 0;
      return ok;
    case 51:
      s.xoff_sent = 0;
      return ok;
    case 52:
      s.xoff_sent = 1;
      return ok;
    case 55:  // break count, high byte first
      // Unlike the queue replies, this count goes high byte first.
      return {55, 2, static_cast<uint8_t>(s.break_count >> 8), static_cast<uint8_t>(s.break_count)};
    case 56:
      return {56, 2, static_cast<uint8_t>(s.data_status), 0};
    default:
      return ok;
  }
}

}  // namespace fakeunit
