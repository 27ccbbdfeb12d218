// Transfers on the test LAN: uploads with their headers, progress and final
// statuses, firmware files with their sections, downloads.
#include "lan_fixture.h"

#include <devconfig/slots.h>

#include <quorlink_records.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one progress report. long_timeout is read from the slot when the report arrives, which
// lets tests see how the library changes the upload time-out between firmware sections and whether
// it restores it.
struct Report {
  uint32_t code, phase, percent;
  DWORD t;
  int32_t long_timeout;  // the slot's upload time-out when the report came
};
// cancel_at 0 never matches, because the report count is at least 1 once a report is pushed.
// percents() keeps arrival order within one phase.
struct ProgressLog {
  std::vector<Report> reports;
  int cancel_at = 0;  // return 0 at this report (1-based)
  std::vector<uint32_t> percents(uint32_t phase) const {
    std::vector<uint32_t> out;
    for (const Report& r : reports)
      if (r.phase == phase) out.push_back(r.percent);
    return out;
  }
};
ProgressLog* g_progress = nullptr;

// Ignores phase-0 reports and works only while a fixture has set g_progress. The context holds the
// slot index given in session(), which is used to read that slot's current time-out. Returns 0
// only on the cancel_at-th report.
int __stdcall record_progress(uint32_t code, uint32_t phase, uint32_t percent, DSC_CONTEXT context) {
  if (!g_progress || phase == 0) return 1;
  const int32_t limit = devconfig::slot_in_use(int(context))->parameters.long_timeout;
  g_progress->reports.push_back(Report{code, phase, percent, GetTickCount(), limit});
  return int(g_progress->reports.size()) == g_progress->cancel_at ? 0 : 1;
}

// Produces deterministic bytes. The i >> 8 term shifts each 256-byte block, so blocks differ: with
// seed 1, b[0] is 1, b[1] is 32 and b[256] is 2, because 256 × 31 is a multiple of 256.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed + (i >> 8));
  return b;
}

// Computes a 32-bit FNV-1a hash as eight lowercase hex digits, compared against the unit's up_sum.
std::string fnv(const Bytes& b) {
  uint32_t h = 2166136261u;
  for (uint8_t c : b) h = (h ^ c) * 16777619u;
  char s[16];
  std::snprintf(s, sizeof s, "%08x", h);
  return s;
}

void write_file(const std::string& name, const Bytes& data) {
  FILE* f = std::fopen(name.c_str(), "wb");
  // ASSERT here returns only from this helper, not from the calling test. Empty data skips fwrite
  // and leaves an empty file.
  ASSERT_NE(f, nullptr) << name;
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  std::fclose(f);
}

// Nobody holds the file open: an exclusive open succeeds.
bool file_is_free(const std::string& name) {
  // Share mode 0 makes the open fail while any other handle is open on the file. A missing file
  // also gives false.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Writes v least-significant byte first at offset at. The caller must have sized b to hold at + 4.
void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A firmware file: "*FRM", the section table at 64, the sections' data behind.
struct Section {
  uint32_t type;
  Bytes data;
};
// Lays out a 96-byte header with "*FRM" first. Two 16-byte table entries at 64 and 80 each hold
// type, offset and length, and the section data is appended in order. With 100- and 50-byte
// sections, the offsets are 96 and 196 and the file is 246 bytes.
Bytes firmware(const Section& s1, const Section& s2) {
  Bytes f(96, 0);
  std::memcpy(f.data(), "*FRM", 4);
  uint32_t at = 96;
  const Section* sections[2] = {&s1, &s2};
  for (int i = 0; i < 2; ++i) {
    put_le32(f, 64 + 16 * i, sections[i]->type);
    put_le32(f, 68 + 16 * i, at);
    put_le32(f, 72 + 16 * i, uint32_t(sections[i]->data.size()));
    f.insert(f.end(), sections[i]->data.begin(), sections[i]->data.end());
    at += uint32_t(sections[i]->data.size());
  }
  return f;
}

// A file-system image: the 44-byte header (name, two ids, a word) and its body.
Bytes file_system(const char* name, uint32_t id1, uint32_t id2, size_t body) {
  Bytes b(44, 0);
  // The buffer starts zeroed and strncpy pads, so names shorter than 32 bytes are zero-filled. A
  // 32-byte name would have no terminator.
  std::strncpy(reinterpret_cast<char*>(b.data()), name, 32);
  put_le32(b, 32, id1);
  put_le32(b, 36, id2);
  put_le32(b, 40, 0xDEADBEEF);  // replaced by the section length in the comparison
  const Bytes rest = pattern(body, 9);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Gives the value's eight hex digits, most significant first. This is the big-endian order the
// upload header carries; 10 becomes "0000000a".
std::string be32_hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", v);
  return s;
}

class Transfers : public Lan {
 protected:
  void SetUp() override {
    Lan::SetUp();
    g_progress = &progress;
  }
  // Deletes every file made through file() before the LAN fixture is torn down. g_progress is
  // cleared first so no late report writes into a destroyed log.
  void TearDown() override {
    g_progress = nullptr;
    for (const std::string& f : files) DeleteFileA(f.c_str());
    Lan::TearDown();
  }
  // Attaches unit n, logs in and installs the progress recorder.
  int session(int n, const std::string& settings = "") {
    // "password=pw" is put in front of any extra settings. The slot index is passed as the
    // callback context so record_progress can find the slot.
    const int index = attach(n, "password=pw " + settings);
    EXPECT_EQ(dsc_Login(index, "pw"), 1);
    EXPECT_EQ(dsc_LibSetProc(index, record_progress, DSC_CONTEXT(index)), 1);
    return index;
  }
  // Records the name so TearDown deletes the file even when the test fails.
  std::string file(const std::string& name, const Bytes& data) {
    write_file(name, data);
    files.push_back(name);
    return name;
  }
  ProgressLog progress;
  std::vector<std::string> files;
};

TEST_F(Transfers, UploadHeaderBytesAndProgressPhases) {
  // The unit takes 1300 ms to write, well inside the 10000 ms upload time-out, so several phase-40
  // polls occur before the final status.
  const int index = session(1, "flash_ms=1300");
  ASSERT_EQ(dsc_LibSetUpgTimeout(index, 10000), 1);
  const Bytes data = pattern(1000);
  const std::string name = file("upload_1000.bin", data);
  ASSERT_EQ(dsc_UpgradeFile(index, name.c_str()), 1);
  auto state = info(1);
  // The header ends with 000003e8, the 1000-byte length, in big-endian order.
  EXPECT_EQ(state["up_header"], "06010004000003e8");
  EXPECT_EQ(state["up_bytes"], "1000");
  EXPECT_EQ(state["up_sum"], fnv(data));

  EXPECT_EQ(progress.percents(20), (std::vector<uint32_t>{0, 20, 50, 70, 100})) << "before each of four pieces, then 100";
  const std::vector<uint32_t> flash = progress.percents(40);
  // 1300 ms of writing, polled at least every 500 ms, gives at least three reports. Each one is a
  // multiple of ten and never decreases.
  ASSERT_GE(flash.size(), 3u) << "polled at least every 500 ms while the unit writes";
  EXPECT_EQ(flash.front(), 0u);
  EXPECT_EQ(flash.back(), 100u);
  for (size_t i = 1; i < flash.size(); ++i) {
    EXPECT_GE(flash[i], flash[i - 1]);
    EXPECT_EQ(flash[i] % 10, 0u);
  }
  // Every report, in both phases, carries code 6 with the top bit set.
  for (const Report& r : progress.reports) EXPECT_EQ(r.code, 6u | 0x80000000u);
  EXPECT_TRUE(file_is_free(name));

  // The buffer upload: no acknowledgement, exact shares.
  progress.reports.clear();
  units.set(1, "flash_ms=0");
  ASSERT_EQ(dsc_UpgradeAPConfig(index, data.data(), int(data.size())), 1);
  EXPECT_EQ(info(1)["up_header"], "0b010004000003e8");
  EXPECT_EQ(info(1)["up_sum"], fnv(data));
  // These shares match pieces of 256 bytes: 256/1000 is 25.6 %, truncated to 25, and 512 and 768
  // give 51 and 76. The file upload reported the same points rounded down to tens.
  EXPECT_EQ(progress.percents(20), (std::vector<uint32_t>{0, 25, 51, 76, 100}));
  EXPECT_EQ(progress.percents(40).back(), 100u);
}

TEST_F(Transfers, FinalStatusAndAcknowledgementMapping) {
  const int index = session(1);
  const std::string name = file("upload_status.bin", pattern(300));
  const struct {
    std::string settings;
    int expected;
    bool data_sent;
  } cases[] = {
      {"final=1", 1, true},
      {"final=0", 1, true},
      {"final=251", -5, true},
      {"final=252", -9, true},
      {"final=253", -2, true},
      {"final=254", -7, true},
      {"final=255", -9, true},
      {"final=7", -1, true},
      {"final=1 final_length=4", -1, true},
      {"final=1 final_code=9", -1, true},
      {"ack=0", 1, true},
      {"ack=254", -7, false},
      {"ack=2", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Each case first restores the defaults, so one case's settings never carry into the next.
    // up_bytes=0 resets the unit's byte counter.
    units.set(1, "ack=1 final=1 final_length=0 final_code=6 up_bytes=0 " + c.settings);
    EXPECT_EQ(dsc_UpgradeFile(index, name.c_str()), c.expected);
    EXPECT_EQ(info(1)["up_bytes"], c.data_sent ? "300" : "0");
    if (!c.data_sent) {  // the unit still waits for the data it was promised: start afresh
      // When the acknowledgement refuses the upload, no data is sent. A fresh login then puts the
      // unit back into a state where it accepts commands.
      ASSERT_EQ(dsc_Login(index, "pw"), 1);
    }
  }
}

TEST_F(Transfers, SecondGenerationImage) {
  const int index = session(2, "gen=2");
  const Bytes data = pattern(700);
  const std::string name = file("upload_gen2.bin", data);
  const struct {
    int status, expected;
  } cases[] = {{0, 1}, {1, 1}, {251, 1}, {7, 1}, {252, -9}, {253, -2}, {254, -7}, {255, -9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    units.set(2, "final=" + std::to_string(c.status));
    EXPECT_EQ(dsc_Upgrade(index, name.c_str()), c.expected);
    EXPECT_EQ(info(2)["up_header"], "0dbc020000") << "code 13, 700 little-endian";
    EXPECT_EQ(info(2)["up_sum"], fnv(data));
  }
}

TEST_F(Transfers, NamedUploadHeader) {
  const int index = session(1);
  char cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  const std::string dir(cwd);
  const Bytes data = pattern(10);
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH.wav";  // 48 characters
  const struct {
    std::string path, on_disk, base;
  } cases[] = {
      {"chime.wav", "chime.wav", "chime.wav"},
      {dir + "\\ring.wav", "ring.wav", "ring.wav"},
      {dir + "/beep.wav", "beep.wav", "beep.wav"},
      {dir.substr(0, 2) + "tone.wav", "tone.wav", "tone.wav"},  // drive-relative: "X:tone.wav"
      {dir + "\\" + long_name, long_name, long_name.substr(0, 39)},
  };
  // Each path, whether relative, backslash, forward slash or drive-relative, names a file written
  // in the current directory. The header must carry only the base name, zero-padded to 40 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    file(dir + "\\" + c.on_disk, data);
    ASSERT_EQ(dsc_UpgradeFile_Ex(index, c.path.c_str(), 0x101), 1);
    Bytes field(40, 0);
    std::memcpy(field.data(), c.base.data(), c.base.size());
    EXPECT_EQ(info(1)["up_header"], "07010030" + be32_hex(10) + hex(field) + "01000000");
  }
}

TEST_F(Transfers, WithoutSessionOrFile) {
  const int index = attach(1);
  const std::string name = file("upload_nosession.bin", pattern(10));
  // Without a login, both the upload and the download give -12 and no connection is opened. After
  // a login with an empty password, a missing file gives -6 and no upload is recorded.
  EXPECT_EQ(dsc_UpgradeFile(index, name.c_str()), -12);
  EXPECT_EQ(dsc_RecvLog(index, std::vector<uint8_t>(16).data(), 16, std::vector<uint32_t>(1).data()), -12);
  EXPECT_EQ(info(1)["accepted"], "");
  ASSERT_EQ(dsc_Login(index, ""), 1);
  EXPECT_EQ(dsc_UpgradeFile(index, "no-such-file.bin"), -6);
  EXPECT_EQ(dsc_UpgradeAPKernel(index, "no-such-file.rom"), -6);
  EXPECT_EQ(info(1)["uploads"], "");
}

TEST_F(Transfers, BadFirmwareFilesSendNothingAndAreClosed) {
  const int index = session(1);
  Bytes past_end = firmware({2, pattern(100)}, {1, pattern(50)});
  // Offset 88 is the second table entry's length field. Setting it to 51 claims one more byte than
  // the 50 that follow.
  put_le32(past_end, 72 + 16, 51);  // section 2 one byte longer than the file
  Bytes unknown_type = firmware({4, pattern(100)}, {1, pattern(50)});
  Bytes wrong_magic = firmware({2, pattern(100)}, {1, pattern(50)});
  wrong_magic[0] = '#';
  const struct {
    const char* what;
    Bytes content;
  } cases[] = {
      {"three bytes", Bytes{'*', 'F', 'R'}},
      {"wrong magic", wrong_magic},
      {"no section table", Bytes{'*', 'F', 'R', 'M', 0, 0}},
      {"section past the end", past_end},
      {"unknown section type", unknown_type},
  };
  // The log is cleared so the final "uploads" check covers only these malformed files.
  units.clear_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = file("bad_firmware.rom", c.content);
    // Both firmware entry points must reject every case with -9 and release the file.
    EXPECT_EQ(dsc_UpgradeAPKernel(index, name.c_str()), -9);
    EXPECT_EQ(dsc_Upgrade_WebKernel(index, name.c_str(), nullptr), -9);
    EXPECT_TRUE(file_is_free(name)) << "the file is closed";
  }
  EXPECT_EQ(info(1)["uploads"], "") << "nothing was sent";
}

TEST_F(Transfers, SectionTimeOutSplitIn64Bits) {
  const int index = session(1);
  // Each section's time-out is its share of 40000 ms by size: 300000/400000 gives 30000 and
  // 100000/400000 gives 10000. The product 300000 × 40000 is 1.2e10, beyond the 32-bit limit of
  // about 4.29e9.
  ASSERT_EQ(dsc_LibSetUpgTimeout(index, 40000), 1);
  const Bytes s1 = pattern(300000, 3), s2 = pattern(100000, 4);
  const std::string name = file("split.rom", firmware({2, s1}, {1, s2}));
  ASSERT_EQ(dsc_UpgradeAPKernel(index, name.c_str()), 1);
  // The type-2 section goes out as code 6 and the type-1 kernel as code 5. up_sum reflects only
  // the last upload, the kernel.
  EXPECT_EQ(info(1)["up_codes"], "6,5") << "file-system section as a file, then the kernel";
  EXPECT_EQ(info(1)["up_sum"], fnv(s2));
  std::vector<int32_t> limits;
  // Collects each distinct time-out in the order it appears during phase-40 reports.
  for (const Report& r : progress.reports)
    if (r.phase == 40 && (limits.empty() || limits.back() != r.long_timeout)) limits.push_back(r.long_timeout);
  EXPECT_EQ(limits, (std::vector<int32_t>{30000, 10000})) << "300000 x 40000 overflows 32 bits";
  EXPECT_EQ(devconfig::slot_in_use(index)->parameters.long_timeout, 40000);
}

TEST_F(Transfers, SectionTimeOutSplitWithShortTimes) {
  const int index = session(1);
  ASSERT_EQ(dsc_LibSetUpgTimeout(index, 2000), 1);
  // Sections of 3000 and 1000 bytes split 2000 ms into 1500 and 500 ms. The type-3 section goes
  // out as code 8.
  const std::string name = file("short.rom", firmware({3, pattern(3000)}, {1, pattern(1000)}));
  units.set(1, "final=1,none");  // the second section's status never comes
  EXPECT_EQ(dsc_UpgradeAPKernel(index, name.c_str()), -2);
  EXPECT_EQ(info(1)["up_codes"], "8,5");
  DWORD first = 0, last = 0;
  for (const Report& r : progress.reports) {
    // Keeps only reports made under the second section's 500 ms limit. Their time span shows how
    // long the missing status was awaited.
    if (r.phase != 40 || r.long_timeout != 500) continue;
    if (!first) first = r.t;
    last = r.t;
  }
  ASSERT_NE(first, 0u) << "the second section waits a quarter of the time";
  EXPECT_GE(last - first, 450u);
  EXPECT_LT(last - first, 1400u) << "not the first section's 1500 ms";
  EXPECT_EQ(devconfig::slot_in_use(index)->parameters.long_timeout, 2000);

  // The first section fails: the second is not sent, the time-out is restored.
  progress.reports.clear();
  // Clears the unit's counters and withholds the first status. A new login is needed because the
  // earlier time-out left the session out of step.
  units.set(1, "uploads=0 up_codes= final=none");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  EXPECT_EQ(dsc_UpgradeAPKernel(index, name.c_str()), -2);
  EXPECT_EQ(info(1)["up_codes"], "8");
  EXPECT_EQ(devconfig::slot_in_use(index)->parameters.long_timeout, 2000);

  // Two empty sections: each gets the whole time, nothing divides by zero.
  units.set(1, "uploads=0 up_codes= final=1");
  ASSERT_EQ(dsc_Login(index, "pw"), 1);
  // Both sections have length 0, so the total is 0. Each section then keeps the full time-out
  // instead of a share computed by dividing by zero.
  const std::string empty = file("empty.rom", firmware({2, {}}, {1, {}}));
  EXPECT_EQ(dsc_UpgradeAPKernel(index, empty.c_str()), 1);
  EXPECT_EQ(info(1)["up_codes"], "6,5");
}

TEST_F(Transfers, WebKernelComparesTheFileSystem) {
  const int index = session(1);
  const Bytes image = file_system("Unit Web FS 2.1", 0x11, 0x22, 200);
  const std::string name = file("web.rom", firmware({2, image}, {1, pattern(400)}));
  // Builds the record the caller claims the unit currently holds. size is compared with the image
  // section's length, 44 + 200 = 244.
  const auto fs = [&](uint32_t first, const char* fs_name, uint32_t id1, uint32_t id2, uint32_t size) {
    FSINFO f{};
    f.first_word = first;
    std::strncpy(f.name, fs_name, sizeof f.name);
    f.id1 = id1;
    f.id2 = id2;
    f.size = size;
    return f;
  };
  const uint32_t size = uint32_t(image.size());
  const struct {
    const char* what;
    bool given;
    FSINFO unit;
    int expected;
    std::string codes;
  } cases[] = {
      {"generic file system", true, fs(1, "File System for Device Server", 0, 0, 0), 1, "6,5"},
      {"same image", true, fs(1, "Unit Web FS 2.1", 0x11, 0x22, size), 1, "5"},
      {"same name, other id", true, fs(1, "Unit Web FS 2.1", 0x11, 0x23, size), 1, "6,5"},
      {"same name, other size", true, fs(1, "Unit Web FS 2.1", 0x11, 0x22, size + 1), 1, "6,5"},
      {"other file system", true, fs(1, "Other FS", 0x11, 0x22, size), -9, ""},
      {"no record", false, FSINFO{}, 1, "6,5"},
      {"first byte zero", true, fs(0x100, "Other FS", 0, 0, 0), 1, "6,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the unit's upload counters so up_codes shows only this case.
    units.set(1, "uploads=0 up_codes=");
    EXPECT_EQ(dsc_Upgrade_WebKernel(index, name.c_str(), c.given ? &c.unit : nullptr), c.expected);
    EXPECT_EQ(info(1)["up_codes"], c.codes);
    EXPECT_TRUE(file_is_free(name));
  }
}

TEST_F(Transfers, DownloadsIntoSmallBuffersAndClosedSessions) {
  const int index = session(1, "download=70000");
  std::vector<uint8_t> buffer(65536 + 16, 0xEE);
  uint32_t length = 0;
  // The unit sends 70000 bytes into a 65536-byte buffer. length reports the full 70000, the buffer
  // holds the first 65536 bytes of the 7i + 3 pattern, and the guard byte just past the capacity
  // stays untouched.
  ASSERT_EQ(dsc_RecvLog(index, buffer.data(), 65536, &length), 1);
  EXPECT_EQ(length, 70000u);
  bool same = true;
  for (uint32_t i = 0; i < 65536; ++i) same = same && buffer[i] == uint8_t(7 * i + 3);
  EXPECT_TRUE(same) << "the buffer holds the first 65536 bytes";
  EXPECT_EQ(buffer[65536], 0xEE);
  const std::vector<uint32_t> shares = progress.percents(20);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.front(), 0u);

  units.set(1, "download=0");
  // length is preset to 5 so the test can show it is overwritten with 0 by an empty download.
  length = 5;
  ASSERT_EQ(dsc_RecvLog(index, buffer.data(), 16, &length), 1) << "the dropped rest left the session in step";
  EXPECT_EQ(length, 0u);

  units.set(1, "download=100");
  std::vector<uint8_t> config(200, 0xEE);
  // A 100-byte answer fills only the start of the 200-byte buffer; byte 100 keeps its fill value.
  ASSERT_EQ(dsc_RecvAPConfig(index, config.data(), 200), 1);
  EXPECT_EQ(config[99], uint8_t(7 * 99 + 3));
  EXPECT_EQ(config[100], 0xEE);

  units.set(1, "download=1000 download_send=10");
  // The unit closes the session partway through the download: the call gives -3, and length still
  // gives 1000.
  EXPECT_EQ(dsc_RecvLog(index, buffer.data(), 65536, &length), -3) << "the unit closed the session";
  EXPECT_EQ(length, 1000u);
}

// Session replies that do not keep to their length field each give their own
// result, and what they leave on the stream answers nothing: not the download that
// follows at once (its data follows its header on the stream), nor the next command.
TEST_F(Transfers, RepliesOutOfShapeLeaveTheSessionInStep) {
  const int index = session(1, "download=3000");
  // A time-out of 200 × 2 keeps the malformed cases fast. The short2 case, for example, gives -1
  // without a long wait.
  ASSERT_EQ(dsc_LibSetTimeout(index, 200, 2), 1);
  const struct {
    const char* shape;
    int result;
  } cases[] = {{"", 1}, {"extra4", 1}, {"short2", -1}, {"split", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("reply ") + c.shape);
    if (*c.shape) units.set(1, std::string("next_reply=") + c.shape);
    // Each buffer holds 16 characters plus a terminator.
    char user[17] = {}, mail[17] = {};
    EXPECT_EQ(dsc_RetriveMailAcount(index, user, mail), c.result);
    if (c.result == 1) {
      EXPECT_STREQ(user, "unit-user");
    }
    std::vector<uint8_t> buffer(4000, 0xEE);
    uint32_t length = 0;
    // Whatever the malformed reply left on the stream, the download must still receive exactly its
    // 3000 bytes.
    ASSERT_EQ(dsc_RecvLog(index, buffer.data(), int(buffer.size()), &length), 1);
    EXPECT_EQ(length, 3000u);
    bool same = true;
    for (uint32_t i = 0; i < 3000; ++i) same = same && buffer[i] == uint8_t(7 * i + 3);
    EXPECT_TRUE(same) << "the download received all its data";
    EXPECT_EQ(dsc_SetWatchdog(index, 1), 1) << "the next command";
  }
}

TEST_F(Transfers, CallbackCancels) {
  const int index = session(1);
  const std::string name = file("cancel.bin", pattern(1000));
  // The second progress report returns 0, which cancels the upload with -4. The file must still be
  // closed afterwards.
  progress.cancel_at = 2;
  EXPECT_EQ(dsc_UpgradeFile(index, name.c_str()), -4);
  EXPECT_TRUE(file_is_free(name));
}

}  // namespace
