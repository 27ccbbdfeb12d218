/*
 * Builds and checks the fixed-layout byte messages of upload and download transfers, and reads the
 * two-entry section table of a firmware file. Each builder writes into a caller-supplied array of
 * the size its header names, and each checker returns kOk or a result code. parse_firmware maps
 * section types through section_upload_code. section_timeout and plan_file_system then decide how
 * long to wait for each section and whether to send the file-system section.
 */
#include "wire/transfer.h"

#include <cstring>

#include "wire/bytes.h"
#include "wire/results.h"
#include "wire/session.h"

namespace devconfig::wire {

static_assert(kBadFirmware == kStatus252or255, "a bad file and the unit's bad-firmware status map alike");

void upload_header(uint8_t code, uint32_t total, uint8_t out[kUploadHeaderSize]) {
  out[0] = code;
  out[1] = 1;
  // The length word 4 counts the four total bytes that follow, which makes the header 8 bytes.
  put_be16(out + 2, 4);
  put_be32(out + 4, total);
}

const char* path_base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

void named_upload_header(uint32_t total, const char* path, uint8_t parameter,
                         uint8_t out[kNamedHeaderSize]) {
  // Zeroing first leaves the name padded with zeros and the three trailing bytes zero.
  std::memset(out, 0, kNamedHeaderSize);
  out[0] = kUpNamedFile;
  out[1] = 1;
  put_be16(out + 2, uint16_t(kNamedHeaderSize - 4));
  put_be32(out + 4, total);
  const char* base = path_base_name(path);
  // At most 39 characters are copied, so the last byte of the name field stays zero.
  std::memcpy(out + 8, base, bounded_strlen(base, kNamedFieldSize - 1));
  out[8 + kNamedFieldSize] = parameter;
}

void gen2_upload_header(uint32_t total, uint8_t out[kGen2UploadHeaderSize]) {
  out[0] = kUpGen2Image;
  put_le32(out + 1, total);
}

int final_status_result(uint8_t code, const uint8_t* reply, size_t length) {
  if (length < kFinalStatusSize || reply[0] != code || get_be16(reply + 2) != 0) return kBadReply;
  return session_status_result(code, reply[1]);
}

int gen2_final_status_result(const uint8_t* reply, size_t length) {
  if (length < kGen2FinalStatusSize || reply[0] != kUpGen2Image) return kBadReply;
  const uint8_t status = reply[1];
  if (status == 252 || status == 255) return kStatus252or255;
  if (status == 253) return kTimeout;
  if (status == 254) return kStatus254;
  return kOk;
}

void download_request(uint8_t code, uint8_t out[kDownloadRequestSize]) {
  out[0] = code;
  out[1] = 1;
  out[2] = out[3] = 0;
}

int download_total(const uint8_t* reply, size_t length, uint32_t* total) {
  if (length < kDownloadReplySize) return kBadReply;
  *total = get_be32(reply + 4);
  return kOk;
}

uint32_t progress_percent(int64_t done, int64_t total, bool exact) {
  if (total <= 0 || done >= total) return 100;
  if (done <= 0) return 0;
  uint32_t percent = uint32_t(done * 100 / total);  // done < total: no overflow below 2^56
  // When the percentage is not exact, 57 of 100 becomes 50.
  if (!exact) percent -= percent % 10;
  return percent > 100 ? 100 : percent;
}

uint8_t section_upload_code(uint32_t type) {
  switch (type & 0xFFFF) {
    case 1: return kUpKernel;
    case 2: return kUpFile;
    case 3: return kUpApplication;
    default: return 0;
  }
}

int parse_firmware(const uint8_t* head, size_t n, uint64_t file_size, FirmwareSection out[2]) {
  if (n < sizeof kFirmwareMagic || std::memcmp(head, kFirmwareMagic, sizeof kFirmwareMagic) != 0)
    return kBadFirmware;
  if (n < kFirmwareHeadSize) return kBadFirmware;
  for (int i = 0; i < 2; ++i) {
    const uint8_t* e = head + kFirmwareTableAt + 16 * i;
    FirmwareSection s;
    s.type = get_le32(e);
    s.offset = get_le32(e + 4);
    s.length = get_le32(e + 8);
    s.code = section_upload_code(s.type);
    // The offset and length are added in 64 bits so the sum cannot wrap. For example, offset
    // 0xFFFFFFF0 plus length 0x20 still exceeds any smaller file.
    if (s.code == 0 || uint64_t(s.offset) + s.length > file_size) return kBadFirmware;
    out[i] = s;
  }
  return kOk;
}

int32_t section_timeout(uint32_t length, uint32_t length1, uint32_t length2, int32_t timeout) {
  const uint64_t sum = uint64_t(length1) + length2;
  if (sum == 0) return timeout;
  // For example, length 300 with sections 300 and 700 and a timeout of 10000 gives 3000.
  return int32_t(int64_t(length) * timeout / int64_t(sum));
}

FileSystemPlan plan_file_system(const uint8_t unit[kFsInfoSize], const uint8_t image[kFileSystemHeaderSize],
                                uint32_t section_length) {
  const uint8_t* unit_name = unit + 4;
  if (std::memcmp(unit_name, kGenericFileSystem, sizeof kGenericFileSystem - 1) == 0)
    return FileSystemPlan::kUploadBoth;
  // The first 32 bytes of the image header must equal the unit's name, which starts at FSINFO
  // offset 4.
  if (std::memcmp(unit_name, image, 32) != 0) return FileSystemPlan::kRefuse;
  uint8_t ids_and_size[12];
  std::memcpy(ids_and_size, image + 32, 8);
  // The image's 8 bytes at offset 32 plus its section length in little-endian are compared with
  // the unit's 12 bytes at offset 36. A match skips the first section.
  put_le32(ids_and_size + 8, section_length);
  return std::memcmp(unit + 36, ids_and_size, 12) == 0 ? FileSystemPlan::kSkipFirst : FileSystemPlan::kUploadBoth;
}

}  // namespace devconfig::wire
