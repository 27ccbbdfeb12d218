// The upload and download streams on a slot's session.
#pragma once

#include "slots.h"

#include <winsock2.h>

#include <cstdint>

namespace devconfig {

// Where the bytes of an upload come from (a file section or a caller's buffer).
class upload_source {
 public:
  virtual ~upload_source() = default;
  // Fills out with the next n bytes; false when they cannot be read.
  virtual bool read(uint8_t* out, int n) = 0;
};

enum class upload_form {
  kAcknowledged,    // first framing: header, acknowledgement, data, [code, status, 0, 0]
  kUnacknowledged,  // the buffer upload: the header goes without waiting for an answer
  kSecondGeneration // [13, total LE], [13, status] answer, data, [13, status]
};

struct upload_plan {
  uint8_t code = 0;
  const uint8_t* header = nullptr;  // the header request as built by the wire codecs
  int header_length = 0;
  upload_form form = upload_form::kAcknowledged;
  bool exact_percent = false;  // the buffer upload reports exact shares
  uint32_t total = 0;
  upload_source* source = nullptr;
};

// Sends the header, the data in pieces of at most 256 bytes and waits for the
// final status within the parameters' long time-out, reporting progress (phases 20
// and 40). Private result.
int upload_stream(SOCKET s, const upload_plan& plan, const session_params& parameters);

// Requests a download of code, writes the announced size to *total (when given),
// reads min(total, size) bytes into buffer and drops the rest. Private result; a
// unit that closes the session before the announced bytes came gives kSocketError.
int download_stream(SOCKET s, uint8_t code, uint8_t* buffer, uint32_t size, uint32_t* total,
                    const session_params& parameters);

}  // namespace devconfig
