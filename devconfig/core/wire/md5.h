// MD5 message digest (RFC 1321), used for the login digests, the proofs of
// second-generation requests and the masks of password changes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t length);
  // Finishes the digest into out; the object must not be updated afterwards.
  void final(uint8_t out[16]);

 private:
  void block(const uint8_t* p);
  uint32_t state_[4];
  uint64_t bits_ = 0;
  uint8_t buffer_[64];
  size_t used_ = 0;
};

void md5_digest(uint8_t out[16], const void* data, size_t length);

}  // namespace devconfig::wire
