// The units' UDP side: port 4800 for the first generation, 1029 for the second.
// A request goes to the command table of the unit's generation; the unit answers
// according to its silent / answer_on / status settings.
#include "udp_commands.h"

namespace fakeunit {

std::map<uint8_t, CommandHandler>& gen1_commands() {
  static std::map<uint8_t, CommandHandler> table;
  return table;
}

std::map<uint8_t, CommandHandler>& gen2_commands() {
  static std::map<uint8_t, CommandHandler> table;
  return table;
}

namespace {

// Code | 0x80, the unit's status, the length, and the request's sequence (bytes 4
// up to sequence_end).
std::vector<uint8_t> reply_header(const Unit& u, const Datagram& request, size_t length, size_t sequence_end) {
  std::vector<uint8_t> r(length, 0);
  r[0] = uint8_t(request.data[0] | 0x80);
  r[1] = uint8_t(u.status);
  put_be16(&r[2], unsigned(length));
  if (request.length >= sequence_end) std::copy(request.data + 4, request.data + sequence_end, r.begin() + 4);
  return r;
}

}  // namespace

std::vector<uint8_t> gen1_reply(const Unit& u, const Datagram& request, size_t length) {
  return reply_header(u, request, length, 8);
}

std::vector<uint8_t> gen2_reply(const Unit& u, const Datagram& request, size_t length) {
  return reply_header(u, request, length, 6);
}

namespace {

class UdpUnits : public Module {
 public:
  const char* name() const override { return "udp"; }
  void open(Daemon& d) override {
    d.add_udp(4800, [&d](Unit& u, const Datagram& dg) { serve(d, u, dg, 1, gen1_commands()); });
    d.add_udp(1029, [&d](Unit& u, const Datagram& dg) { serve(d, u, dg, 2, gen2_commands()); });
  }

 private:
  static void serve(Daemon& d, Unit& u, const Datagram& dg, int generation,
                    std::map<uint8_t, CommandHandler>& table) {
    if (u.generation != generation || dg.length < 4) return;
    auto it = table.find(dg.data[0]);
    if (it == table.end()) return;
    std::vector<uint8_t> reply;
    if (!it->second(d, u, dg, reply)) return;  // not for this unit (e.g. listed as found)
    if (!d.should_answer(u)) return;
    d.reply(u, dg, reply.data(), reply.size());
  }
};

FAKEUNIT_MODULE(UdpUnits);

}  // namespace
}  // namespace fakeunit
