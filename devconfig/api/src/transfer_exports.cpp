// The transfer calls: firmware images, files and the application configuration
// go up over the slot's session, the event log and the application configuration
// come down. Each transfer has the temporary ARP entry and host route around it.
#include "export_shape.h"

#include <devconfig/route_aid.h>
#include <devconfig/transfer.h>

#include "wire/results.h"
#include "wire/transfer.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace quorlink;
using devconfig::slot_in_use;
namespace wire = devconfig::wire;

namespace {

// A file opened for reading; closed when it goes out of scope, on every path.
class InputFile {
 public:
  InputFile() = default;
  bool open(const char* name) {
    handle_ = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return is_open();
  }
  ~InputFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool size(uint64_t* out) const {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(handle_, &s)) return false;
    *out = uint64_t(s.QuadPart);
    return true;
  }
  bool seek(uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0;
  }
  // Reads up to n bytes; the number read, or -1.
  long read_some(uint8_t* out, DWORD n) {
    DWORD got = 0;
    if (!::ReadFile(handle_, out, n, &got, nullptr)) return -1;
    return long(got);
  }
  bool read_exact(uint8_t* out, int n) {
    while (n > 0) {
      const long got = read_some(out, DWORD(n));
      if (got <= 0) return false;
      out += got;
      n -= int(got);
    }
    return true;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Reads ahead in large blocks; the stream takes its pieces from the block.
class FileSource : public devconfig::upload_source {
 public:
  FileSource(InputFile& file, uint32_t total) : file_(file), left_(total), block_(kBlock) {}
  bool read(uint8_t* out, int n) override {
    while (n > 0) {
      if (at_ == filled_) {
        const uint32_t want = left_ < kBlock ? left_ : kBlock;
        if (want == 0 || !file_.read_exact(block_.data(), int(want))) return false;
        left_ -= want;
        at_ = 0;
        filled_ = want;
      }
      const uint32_t take = std::min<uint32_t>(uint32_t(n), filled_ - at_);
      std::memcpy(out, block_.data() + at_, take);
      at_ += take;
      out += take;
      n -= int(take);
    }
    return true;
  }

 private:
  static constexpr uint32_t kBlock = 64 * 1024;
  InputFile& file_;
  uint32_t left_;  // bytes of the upload not yet read from the file
  std::vector<uint8_t> block_;
  uint32_t at_ = 0, filled_ = 0;
};

class BufferSource : public devconfig::upload_source {
 public:
  explicit BufferSource(const uint8_t* data) : at_(data) {}
  bool read(uint8_t* out, int n) override {
    std::memcpy(out, at_, size_t(n));
    at_ += n;
    return true;
  }

 private:
  const uint8_t* at_;
};

// The checks every transfer makes after its arguments: a first-generation unit
// needs an open session. 1, or the public code to return.
int session_ready(const device_slot& slot) {
  if (slot.session_socket != INVALID_SOCKET) return DSC_OK;
  return is_gen2(slot) ? DSC_ERR_SOCKET : DSC_ERR_NO_SESSION;
}

// One upload on the slot's session with the temporary aid around it. Private result.
int upload(device_slot& slot, const devconfig::upload_plan& plan) {
  return devconfig::no_throw([&] {
    devconfig::ExchangeAid aid(*slot.record);
    return devconfig::upload_stream(slot.session_socket, plan, slot.parameters);
  });
}

// Uploads count bytes of a file from where it stands, under code.
// A whole image for a second-generation unit goes up in that generation's form.
// Private result.
int upload_file_bytes(device_slot& slot, InputFile& file, uint8_t code, uint32_t count, const char* name,
                      uint8_t parameter, bool image = false) {
  return devconfig::no_throw([&] {
    FileSource source(file, count);
    devconfig::upload_plan plan;
    plan.code = code;
    plan.total = count;
    plan.source = &source;
    uint8_t header[wire::kNamedHeaderSize];
    if (image && is_gen2(slot)) {
      plan.code = wire::kUpGen2Image;
      plan.form = devconfig::upload_form::kSecondGeneration;
      wire::gen2_upload_header(count, header);
      plan.header_length = int(wire::kGen2UploadHeaderSize);
    } else if (code == wire::kUpNamedFile) {
      wire::named_upload_header(count, name, parameter, header);
      plan.header_length = int(wire::kNamedHeaderSize);
    } else {
      wire::upload_header(code, count, header);
      plan.header_length = int(wire::kUploadHeaderSize);
    }
    plan.header = header;
    return upload(slot, plan);
  });
}

// The steps before an upload from a file: arguments, session, the file and its size.
int prepare_file_upload(int index, const char* name, device_slot** slot, InputFile& file, uint64_t* size) {
  *slot = slot_in_use(index);
  if (!*slot || !name) return DSC_ERR_BADARG;
  const int ready = session_ready(**slot);
  if (ready != DSC_OK) return ready;
  if (!file.open(name) || !file.size(size)) return DSC_ERR_FILE;
  return DSC_OK;
}

// Uploads a whole file. Public result.
int upload_whole_file(int index, const char* name, uint8_t code, uint8_t parameter = 0, bool image = false) {
  device_slot* slot = nullptr;
  InputFile file;
  uint64_t size = 0;
  const int prepared = prepare_file_upload(index, name, &slot, file, &size);
  if (prepared != DSC_OK) return prepared;
  if (size > 0xFFFFFFFFu) return DSC_ERR_BADARG;  // the stream states 32-bit lengths
  return devconfig::map_result(upload_file_bytes(*slot, file, code, uint32_t(size), name, parameter, image));
}

// The two sections of a firmware file; the file-system section is compared with
// the unit's first when unit_fs is given. Public result.
int upload_firmware(int index, const char* name, const FSINFO* unit_fs) {
  device_slot* slot = nullptr;
  InputFile file;
  uint64_t size = 0;
  const int prepared = prepare_file_upload(index, name, &slot, file, &size);
  if (prepared != DSC_OK) return prepared;
  uint8_t head[wire::kFirmwareHeadSize] = {};
  const long got = file.read_some(head, sizeof head);
  wire::FirmwareSection sections[2];
  if (got < 0 || wire::parse_firmware(head, size_t(got), size, sections) != wire::kOk) return DSC_ERR_REFUSED;

  bool send_first = true;
  if (unit_fs && (unit_fs->first_word & 0xFF) != 0) {
    uint8_t image[wire::kFileSystemHeaderSize];
    if (sections[0].length < sizeof image || !file.seek(sections[0].offset) || !file.read_exact(image, sizeof image))
      return DSC_ERR_REFUSED;
    switch (wire::plan_file_system(reinterpret_cast<const uint8_t*>(unit_fs), image, sections[0].length)) {
      case wire::FileSystemPlan::kRefuse: return DSC_ERR_REFUSED;
      case wire::FileSystemPlan::kSkipFirst: send_first = false; break;
      case wire::FileSystemPlan::kUploadBoth: break;
    }
  }

  const int32_t saved = slot->parameters.long_timeout;
  int rc = devconfig::kOk;
  for (int i = send_first ? 0 : 1; i < 2 && rc == devconfig::kOk; ++i) {
    const wire::FirmwareSection& s = sections[i];
    slot->parameters.long_timeout =
        wire::section_timeout(s.length, sections[0].length, sections[1].length, saved);
    if (!file.seek(s.offset)) {
      rc = devconfig::kFail;
      break;
    }
    rc = upload_file_bytes(*slot, file, s.code, s.length, name, 0);
  }
  slot->parameters.long_timeout = saved;
  return devconfig::map_result(rc);
}

// One download on the slot's session with the temporary aid around it.
int download(int index, uint8_t code, uint8_t* buffer, int size, uint32_t* length) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !buffer || size <= 0) return DSC_ERR_BADARG;
  const int ready = session_ready(*slot);
  if (ready != DSC_OK) return ready;
  return devconfig::map_result(devconfig::no_throw([&] {
    devconfig::ExchangeAid aid(*slot->record);
    return devconfig::download_stream(slot->session_socket, code, buffer, uint32_t(size), length, slot->parameters);
  }));
}

}  // namespace

extern "C" {

int QUORLINK_CALL dsc_Upgrade(int index, const char* file_name) {
  return upload_whole_file(index, file_name, wire::kUpKernel, 0, true);
}
int QUORLINK_CALL dsc_UpgradeKernel(int index, const char* file_name) {
  return upload_whole_file(index, file_name, wire::kUpKernel, 0, true);
}
int QUORLINK_CALL dsc_UpgradeFile(int index, const char* file_name) {
  return upload_whole_file(index, file_name, wire::kUpFile);
}
int QUORLINK_CALL dsc_UpgradeFile_Ex(int index, const char* file_name, int parameter) {
  return upload_whole_file(index, file_name, wire::kUpNamedFile, uint8_t(parameter));
}
int QUORLINK_CALL dsc_UpgradeAP(int index, const char* file_name) {
  return upload_whole_file(index, file_name, wire::kUpApplication);
}

int QUORLINK_CALL dsc_UpgradeAPKernel(int index, const char* file_name) {
  return upload_firmware(index, file_name, nullptr);
}
int QUORLINK_CALL dsc_Upgrade_WebKernel(int index, const char* file_name, const FSINFO* unit_fs) {
  return upload_firmware(index, file_name, unit_fs);
}

int QUORLINK_CALL dsc_UpgradeAPConfig(int index, const uint8_t* buffer, int length) {
  device_slot* slot = slot_in_use(index);
  if (!slot || !buffer || length <= 0) return DSC_ERR_BADARG;
  const int ready = session_ready(*slot);
  if (ready != DSC_OK) return ready;
  BufferSource source(buffer);
  uint8_t header[wire::kUploadHeaderSize];
  wire::upload_header(wire::kUpApConfig, uint32_t(length), header);
  devconfig::upload_plan plan;
  plan.code = wire::kUpApConfig;
  plan.header = header;
  plan.header_length = sizeof header;
  plan.form = devconfig::upload_form::kUnacknowledged;
  plan.exact_percent = true;
  plan.total = uint32_t(length);
  plan.source = &source;
  return devconfig::map_result(upload(*slot, plan));
}

int QUORLINK_CALL dsc_RecvAPConfig(int index, uint8_t* buffer, int size) {
  return download(index, wire::kDownApConfig, buffer, size, nullptr);
}

int QUORLINK_CALL dsc_RecvLog(int index, uint8_t* buffer, int size, uint32_t* length) {
  if (!length) return DSC_ERR_BADARG;
  return download(index, wire::kDownLog, buffer, size, length);
}

}  // extern "C"
