/*
 * Checks the MD5 code in both of its forms: the one-shot md5_digest and the Md5 object fed by
 * update and closed by final. Known digests fix the results, and the piecewise test shows that
 * splitting the input never changes the digest.
 */
#include "wire/md5.h"

#include <gtest/gtest.h>
#include <test_bytes.h>

#include <cstdio>
#include <string>

namespace devconfig::wire {
namespace {

std::string hex(const uint8_t d[16]) { return testbytes::hex(d, 16); }

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    md5_digest(d, c.input, std::string(c.input).size());
    EXPECT_EQ(hex(d), c.digest) << '"' << c.input << '"';
  }
}

// Feeding the input in pieces that straddle the 64-byte blocks and the padding
// boundary (55/56 bytes) gives the same digest as one call.
TEST(Md5, PiecewiseEqualsWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += char('A' + i % 53);
  // 55 and 56 sit on either side of the point where the length still fits in the final block; 63,
  // 64 and 65 straddle one block, and 119 and 120 are the same boundary one block later.
  for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    uint8_t whole[16];
    md5_digest(whole, data.data(), total);
    for (size_t piece : {1u, 7u, 63u, 64u}) {
      Md5 m;
      // std::min shortens the last piece so the total is never overrun.
      for (size_t at = 0; at < total; at += piece) m.update(data.data() + at, std::min(piece, total - at));
      uint8_t parts[16];
      m.final(parts);
      EXPECT_EQ(hex(parts), hex(whole)) << total << " in pieces of " << piece;
    }
  }
}

TEST(Md5, MillionAs) {
  Md5 m;
  const std::string block(1000, 'a');
  // A million 'a's in 1000-byte updates; 1000 is not a multiple of 64, so most calls end partway
  // through a block.
  for (int i = 0; i < 1000; ++i) m.update(block.data(), block.size());
  uint8_t d[16];
  m.final(d);
  EXPECT_EQ(hex(d), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace devconfig::wire
