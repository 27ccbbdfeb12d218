/*
 * Tests the pieces around a file transfer: the percentage reported for progress, the headers that
 * open uploads and downloads, the status word that ends a transfer, and the checks on a firmware
 * file's head, including how its sections share a time budget and when a file-system section may
 * be skipped.
 */
#include "wire/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/results.h"

namespace devconfig::wire {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TransferProgress, SharesRoundedOrExact) {
  // Without exact, the share is cut down to a multiple of ten (256 of 1000 is 25.6%, shown as 20);
  // with exact, it is cut to a whole percent (999 gives 99). A done value beyond the total is
  // capped at 100.
  const struct {
    int64_t done, total;
    bool exact;
    uint32_t percent;
  } cases[] = {
      {0, 1000, false, 0},     {256, 1000, false, 20},  {512, 1000, false, 50},   {768, 1000, false, 70},
      {256, 1000, true, 25},   {999, 1000, true, 99},   {1000, 1000, false, 100}, {1500, 1000, true, 100},
      {0, 0, false, 100},      {5, -1, true, 100},      // no time at all counts as elapsed
      {4000000000LL, 4294967295LL, false, 90},         // a 32-bit product would overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.done, c.total, c.exact), c.percent) << c.done << "/" << c.total;
}

TEST(TransferHeaders, UploadNamedSecondGenerationAndDownload) {
  uint8_t h[kUploadHeaderSize];
  // kUpFile gives first byte 6, then 1, length 4, and the size 0x01020304 big-endian.
  upload_header(kUpFile, 0x01020304, h);
  EXPECT_EQ(Bytes(h, h + 8), (Bytes{6, 1, 0, 4, 1, 2, 3, 4}));

  const struct {
    const char* path;
    std::string base;
  } names[] = {
      {"plain.bin", "plain.bin"},
      {"C:\\dir\\sub\\a.bin", "a.bin"},
      {"dir/b.bin", "b.bin"},
      {"C:c.bin", "c.bin"},
      {"dir\\", ""},
      {"0123456789012345678901234567890123456789XYZ", "012345678901234567890123456789012345678"},
  };
  // Only the part after the last backslash, slash or drive colon is kept, at most 39 characters of
  // it; a path ending in a separator leaves the field empty.
  for (const auto& n : names) {
    uint8_t named[kNamedHeaderSize];
    named_upload_header(1000, n.path, 0x01, named);
    // Code 7, 1, length 48, the size 1000 big-endian (03e8), then the 40-byte name and the last
    // argument as four little-endian bytes.
    EXPECT_EQ(Bytes(named, named + 8), (Bytes{7, 1, 0, 48, 0, 0, 0x03, 0xe8})) << n.path;
    Bytes field(40, 0);
    std::memcpy(field.data(), n.base.data(), n.base.size());
    EXPECT_EQ(Bytes(named + 8, named + 48), field) << n.path;
    EXPECT_EQ(Bytes(named + 48, named + 52), (Bytes{1, 0, 0, 0})) << n.path;
  }

  uint8_t g[kGen2UploadHeaderSize];
  gen2_upload_header(700, g);
  // 700 is 0x02bc, written little-endian after code 13.
  EXPECT_EQ(Bytes(g, g + 5), (Bytes{13, 0xbc, 0x02, 0, 0}));

  uint8_t d[kDownloadRequestSize];
  download_request(kDownLog, d);
  EXPECT_EQ(Bytes(d, d + 4), (Bytes{13, 1, 0, 0}));
  const uint8_t reply[8] = {13, 1, 0, 4, 0, 1, 0x11, 0x70};
  uint32_t total = 0;
  // The total is the four payload bytes big-endian, 0x00011170 = 70000; a seven-byte reply is too
  // short.
  EXPECT_EQ(download_total(reply, 8, &total), kOk);
  EXPECT_EQ(total, 70000u);
  EXPECT_EQ(download_total(reply, 7, &total), kBadReply);
}

TEST(TransferFinalStatus, FirstAndSecondForms) {
  // The first form needs code 6, status 0 or 1 for success, zero length and all four bytes;
  // statuses 251 to 255 keep their own results.
  const struct {
    Bytes word;
    int result;
  } first[] = {
      {{6, 1, 0, 0}, kOk},          {{6, 0, 0, 0}, kOk},          {{6, 251, 0, 0}, kStatus251},
      {{6, 252, 0, 0}, kStatus252or255}, {{6, 253, 0, 0}, kTimeout}, {{6, 254, 0, 0}, kStatus254},
      {{6, 255, 0, 0}, kStatus252or255}, {{6, 7, 0, 0}, kBadReply},  {{6, 1, 0, 4}, kBadReply},
      {{5, 1, 0, 0}, kBadReply},    {{6, 1, 0}, kBadReply},
  };
  for (const auto& c : first) EXPECT_EQ(final_status_result(6, c.word.data(), c.word.size()), c.result);
  // The second form is code 13 and a status byte; here 0, 9 and 251 pass, while 252 to 255 map to
  // their results.
  const struct {
    Bytes word;
    int result;
  } second[] = {{{13, 0}, kOk},     {{13, 251}, kOk},        {{13, 9}, kOk},  {{13, 252}, kStatus252or255},
                {{13, 253}, kTimeout}, {{13, 254}, kStatus254}, {{13, 255}, kStatus252or255},
                {{12, 0}, kBadReply}, {{13}, kBadReply}};
  for (const auto& c : second) EXPECT_EQ(gen2_final_status_result(c.word.data(), c.word.size()), c.result);
}

// A 96-byte head: the four-byte magic, then two 16-byte section entries from offset 64, each
// holding type, offset and length as little-endian words at 64 + 16·(i/3) + 4·(i%3).
Bytes firmware_head(uint32_t t1, uint32_t o1, uint32_t l1, uint32_t t2, uint32_t o2, uint32_t l2) {
  Bytes h(96, 0);
  std::memcpy(h.data(), "*FRM", 4);
  const uint32_t v[6] = {t1, o1, l1, t2, o2, l2};
  for (int i = 0; i < 6; ++i) {
    const size_t at = 64 + 16 * (i / 3) + 4 * (i % 3);
    for (int b = 0; b < 4; ++b) h[at + b] = uint8_t(v[i] >> (8 * b));
  }
  return h;
}

TEST(FirmwareFile, HeadChecks) {
  FirmwareSection s[2];
  // Section one covers 96 to 195 and section two 196 to 245, ending exactly at the file size of
  // 246.
  const Bytes good = firmware_head(0x10002, 96, 100, 1, 196, 50);
  ASSERT_EQ(parse_firmware(good.data(), good.size(), 246, s), kOk);
  EXPECT_EQ(s[0].code, kUpFile) << "the type's low 16 bits";
  EXPECT_EQ(s[1].code, kUpKernel);
  EXPECT_EQ(s[1].offset, 196u);

  Bytes magic = good;
  magic[3] = 'X';
  // A head too short for the table, a second section ending at 246 in a 245-byte file, an offset
  // whose sum with its length overflows 32 bits, and a type whose low 16 bits are 4 are each
  // rejected.
  const struct {
    const char* what;
    Bytes head;
    uint64_t size;
  } bad[] = {
      {"three bytes", Bytes{'*', 'F', 'R'}, 3},
      {"wrong magic", magic, 246},
      {"no table", Bytes(good.begin(), good.begin() + 90), 90},
      {"past the end", good, 245},
      {"offset wraps", firmware_head(2, 0xFFFFFFF0u, 0x20, 1, 96, 0), 1000},
      {"type 4", firmware_head(4, 96, 1, 1, 97, 1), 98},
  };
  for (const auto& b : bad) EXPECT_EQ(parse_firmware(b.head.data(), b.head.size(), b.size, s), kBadFirmware) << b.what;
}

TEST(FirmwareFile, SectionTimeOutSplit) {
  // The budget (last argument) is shared as budget × first / (second + third): 40000 × 300000 /
  // 400000 = 30000. A zero sum returns the whole budget, and the last row needs a product wider
  // than 32 bits to give 0x3FFFFFFF.
  EXPECT_EQ(section_timeout(300000, 300000, 100000, 40000), 30000);
  EXPECT_EQ(section_timeout(100000, 300000, 100000, 40000), 10000);
  EXPECT_EQ(section_timeout(3000, 3000, 1000, 2000), 1500);
  EXPECT_EQ(section_timeout(0, 0, 0, 2000), 2000) << "empty sections: no division by zero";
  EXPECT_EQ(section_timeout(0, 0, 10, 2000), 0);
  EXPECT_EQ(section_timeout(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFF), 0x3FFFFFFF);
}

TEST(FirmwareFile, FileSystemPlan) {
  // A 48-byte record: byte 0 set to 1, a 32-byte name at 4, then two ids and a size as
  // little-endian words at 36, 40 and 44.
  const auto fsinfo = [](const char* name, uint32_t id1, uint32_t id2, uint32_t size) {
    Bytes f(48, 0);
    f[0] = 1;
    std::strncpy(reinterpret_cast<char*>(f.data() + 4), name, 32);
    for (int b = 0; b < 4; ++b) {
      f[36 + b] = uint8_t(id1 >> (8 * b));
      f[40 + b] = uint8_t(id2 >> (8 * b));
      f[44 + b] = uint8_t(size >> (8 * b));
    }
    return f;
  };
  Bytes image(44, 0);
  std::strcpy(reinterpret_cast<char*>(image.data()), "Web 1");
  image[32] = 7;
  image[36] = 8;
  image[40] = 0x55;  // replaced by the section length
  // The image's name, both ids and the section length of 500 all matching allow skipping the first
  // upload; a size of 501 needs both uploads, another image name is refused, and the record named
  // in the first row gets both.
  EXPECT_EQ(plan_file_system(fsinfo("File System for Device Server", 0, 0, 0).data(), image.data(), 500),
            FileSystemPlan::kUploadBoth);
  EXPECT_EQ(plan_file_system(fsinfo("Web 1", 7, 8, 500).data(), image.data(), 500), FileSystemPlan::kSkipFirst);
  EXPECT_EQ(plan_file_system(fsinfo("Web 1", 7, 8, 501).data(), image.data(), 500), FileSystemPlan::kUploadBoth);
  EXPECT_EQ(plan_file_system(fsinfo("Web 2", 7, 8, 500).data(), image.data(), 500), FileSystemPlan::kRefuse);
}

}  // namespace
}  // namespace devconfig::wire
