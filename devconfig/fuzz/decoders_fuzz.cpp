// Feeds arbitrary replies to every reply decoder, the IP address report decoder
// and the session reply checks. Each output buffer has exactly the size the
// decoder may write, so the sanitizer reports any write or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/dsinfo.h"
#include "wire/gen1.h"
#include "wire/gen2.h"
#include "wire/iplreport.h"
#include "wire/session.h"

using namespace devconfig::wire;

namespace {

// Copies the input into a buffer of its exact size.
std::vector<uint8_t> exact(const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); }

void fuzz_gen1(uint8_t pick, uint32_t value, const uint8_t* data, size_t size) {
  size_t count = 0;
  const Gen1Command* all = gen1_commands(&count);
  const Gen1Command& c = all[pick % count];
  Gen1Args a;
  a.value = value;
  std::vector<uint8_t> reply = exact(data, size);
  if (c.decode) {
    std::vector<uint8_t> out(c.out_size(a));
    c.decode(reply.data(), reply.size(), a, out.empty() ? nullptr : out.data());
    return;
  }
  // Command 29: a few pages of the same bytes.
  Gen1NetstatPager pager(value % 300);
  Gen1TableOut* table = new Gen1TableOut;
  bool more = true;
  for (int page = 0; page < 3 && more; ++page) pager.take_page(reply.data(), reply.size(), table, &more);
  delete table;
}

void fuzz_gen2(uint8_t pick, uint32_t value, const uint8_t* data, size_t size) {
  size_t count = 0;
  const Gen2Command* all = gen2_commands(&count);
  const Gen2Command& c = all[pick % count];
  Gen2Params p;
  p.port_count = value % 6;
  std::vector<uint8_t> reply = exact(data, size);
  std::vector<uint8_t> out(gen2_out_size(c, p));
  uint8_t ds[kDsinfoSize] = {};
  gen2_decode(c, reply.data(), reply.size(), p, out.empty() ? nullptr : out.data(), ds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t which = data[0], pick = data[1];
  const uint32_t value = data[2] % 20 == 19 ? 256 : data[2] % 20;  // ports 0..18 and 256
  data += 3;
  size -= 3;
  switch (which % 4) {
    case 0:
      fuzz_gen1(pick, value, data, size);
      break;
    case 1:
      fuzz_gen2(pick, value, data, size);
      break;
    case 2: {
      std::vector<uint8_t> d = exact(data, size);
      uint8_t report[kIplReportSize];
      decode_ip_report(d.data(), d.size(), report);
      break;
    }
    case 3: {
      if (size < 4) return 0;
      size_t length = 0;
      session_reply_header(pick, data, size - 4, &length);
      session_status_result(pick, data[1]);
      session_short_result(pick, data[1]);
      uint8_t challenge[4];
      std::vector<uint8_t> rest = exact(data + 4, size - 4);
      gen1_challenge_from_data(rest.data(), rest.size(), challenge);
      break;
    }
  }
  return 0;
}
