// Transfers on the session: the upload and download stream messages, the final
// status, the progress shares and the firmware file with its section table.
// Pure functions: the socket and file work is in core.
#pragma once
#include <cstddef>
#include <cstdint>

namespace devconfig::wire {

// Transfer codes: the first byte of a transfer's request.
constexpr uint8_t kUpKernel = 5;
constexpr uint8_t kUpFile = 6;
constexpr uint8_t kUpNamedFile = 7;
constexpr uint8_t kUpApplication = 8;
constexpr uint8_t kUpApConfig = 11;
constexpr uint8_t kDownApConfig = 12;
constexpr uint8_t kDownLog = 13;
constexpr uint8_t kUpGen2Image = 13;

constexpr size_t kTransferPiece = 256;  // bytes per send or receive of the stream
constexpr size_t kDrainPiece = 1024;    // bytes per receive of what the buffer cannot hold
constexpr int kProgressSending = 20;    // phase while bytes move
constexpr int kProgressFlashing = 40;   // phase while the unit writes its flash
constexpr uint32_t kProgressFlag = 0x80000000u;

// [code, 1, 0, 4, total BE32]
constexpr size_t kUploadHeaderSize = 8;
void upload_header(uint8_t code, uint32_t total, uint8_t out[kUploadHeaderSize]);

// [7, 1, 0, 48, total BE32, base name in 40 bytes (at most 39 characters,
// zero-filled), parameter byte, 3 zero bytes]
constexpr size_t kNamedHeaderSize = 52;
constexpr size_t kNamedFieldSize = 40;
void named_upload_header(uint32_t total, const char* path, uint8_t parameter,
                         uint8_t out[kNamedHeaderSize]);
// The part of a path behind its last '\', '/' or ':' (the whole path without any).
const char* path_base_name(const char* path);

// Second-generation image upload: [13, total LE32]; final status [13, status].
constexpr size_t kGen2UploadHeaderSize = 5;
void gen2_upload_header(uint32_t total, uint8_t out[kGen2UploadHeaderSize]);

// [code, status, 0, 0]: the unit's word after the last byte of an upload.
constexpr size_t kFinalStatusSize = 4;
// kOk, kBadReply (short, another code, a non-zero length, an unknown status) or
// the status results of the session (251, 252/255, 253, 254).
int final_status_result(uint8_t code, const uint8_t* reply, size_t length);
constexpr size_t kGen2FinalStatusSize = 2;
int gen2_final_status_result(const uint8_t* reply, size_t length);

// Download request [code, 1, 0, 0]; the reply header [code, status, 0, 4, total BE32]
// is read by the first-framing exchange.
constexpr size_t kDownloadRequestSize = 4;
constexpr size_t kDownloadReplySize = 8;
void download_request(uint8_t code, uint8_t out[kDownloadRequestSize]);
int download_total(const uint8_t* reply, size_t length, uint32_t* total);

// The share done of a total in percent, at most 100: rounded down to a multiple of
// 10, or exact. A total of 0 (or less) counts as done.
uint32_t progress_percent(int64_t done, int64_t total, bool exact);

// ---- firmware files -----------------------------------------------------------

constexpr char kFirmwareMagic[4] = {'*', 'F', 'R', 'M'};
constexpr size_t kFirmwareTableAt = 64;
constexpr size_t kFirmwareHeadSize = 96;  // magic, unread bytes, two section entries

struct FirmwareSection {
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint8_t code = 0;  // upload code of the type
};

// The upload code of a section type (looked up by its low 16 bits): 1 kernel (5),
// 2 file (6), 3 user application (8); 0 for any other.
uint8_t section_upload_code(uint32_t type);

// Reads the head of a firmware file of file_size bytes (head_length of its first
// bytes). kOk with both sections; kBadFirmware for a head shorter than the magic or
// the table, a wrong magic, a section type without an upload code, or a section that
// reaches past the end of the file.
constexpr int kBadFirmware = -17;
int parse_firmware(const uint8_t* head, size_t head_length, uint64_t file_size, FirmwareSection out[2]);

// The upload time-out of one section: floor(length x T / (length1 + length2)), in
// 64 bits; T itself when both sections are empty.
int32_t section_timeout(uint32_t length, uint32_t length1, uint32_t length2, int32_t timeout);

// What to do with the file-system section (section 1) given the unit's FSINFO (48
// bytes) and the 44-byte header at the start of the section's data.
enum class FileSystemPlan { kUploadBoth, kSkipFirst, kRefuse };
constexpr size_t kFileSystemHeaderSize = 44;
constexpr size_t kFsInfoSize = 48;
// A unit whose file-system name begins with this holds the generic file system and
// takes any image.
constexpr char kGenericFileSystem[] = "File System for Device Server";
FileSystemPlan plan_file_system(const uint8_t unit_fsinfo[kFsInfoSize],
                                const uint8_t image_header[kFileSystemHeaderSize], uint32_t section_length);

}  // namespace devconfig::wire
