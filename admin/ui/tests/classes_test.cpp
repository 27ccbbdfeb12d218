// The non-window classes: string list, INI files (memory and registry), threads.
#include "ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

TEST(StringList, TextSplitsOnAnyLineEndAndJoinsWithCrLf) {
  TStringList l;
  // SetText accepts CRLF, LF and a lone CR as line ends, while Text() always joins with CRLF and
  // ends with one.
  l.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Strings(3), "d");
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  l.SetText("Port=4002\r\nPeriod=500\r\n");
  // Name lookups ignore case, and so does IndexOf on a whole line, as "PERIOD=500" shows.
  EXPECT_EQ(l.Values("PORT"), "4002");
  EXPECT_EQ(l.IndexOfName("period"), 1);
  EXPECT_EQ(l.Names(1), "Period");
  EXPECT_EQ(l.IndexOf("PERIOD=500"), 1);
  EXPECT_EQ(l.IndexOf("x"), -1);
  l.SetText("b\nA\nc\na");
  l.Sort();
  EXPECT_EQ(l.Text(), "A\r\na\r\nb\r\nc\r\n");  // case-insensitive, stable
  // An index past the end throws Exception instead of being ignored.
  EXPECT_THROW(l.Delete(9), Exception);
}

TEST(MemIniFile, ReadsTheTextFormAndWritesItBackByteForByte) {
  // The input covers a key before any section, which is dropped; a comment; blanks around
  // brackets, names and values; a key without '='; a duplicate key spelled differently; an LF-only
  // line; and a repeated section spelled in another case.
  const std::string in =
      "key before=any section\r\n"
      "; a comment\r\n"
      "  [ Basic ]  \r\n"
      "  Server Name =  unit 1  \r\n"
      "\r\n"
      "Flag\r\n"
      "server name=ignored duplicate\r\n"
      "[Network]\r\n"
      "IP=10.0.0.1\n"
      "[basic]\r\n"
      "Location=lab\r\n";
  TMemIniFile ini("");
  ini.SetText(in);
  EXPECT_EQ(ini.ReadString("BASIC", "server name", "?"), "unit 1");
  // A key without '=' exists with an empty value, so ReadString returns "" and not the default.
  EXPECT_EQ(ini.ReadString("Basic", "Flag", "?"), "");
  EXPECT_TRUE(ini.ValueExists("Basic", "Flag"));
  EXPECT_EQ(ini.ReadString("Basic", "Location", "?"), "lab");  // a repeated section continues the first
  EXPECT_EQ(ini.ReadString("Basic", "key before", "?"), "?");
  ini.WriteString("Network", "ip", "10.0.0.2");  // keeps its place and the first spelling
  ini.WriteString("Mail", "Server", "");
  // Text() writes a canonical form: sections in order of first appearance with their first
  // spelling, "key=value" without blanks, a blank line after each section, and no comments. A new
  // section is appended at the end.
  EXPECT_EQ(ini.Text(),
            "[Basic]\r\nServer Name=unit 1\r\nFlag=\r\nLocation=lab\r\n\r\n"
            "[Network]\r\nIP=10.0.0.2\r\n\r\n"
            "[Mail]\r\nServer=\r\n\r\n");

  // Through a file: a missing file is an empty object; UpdateFile writes Text().
  char dir[MAX_PATH];
  GetTempPathA(sizeof(dir), dir);
  std::string path = std::string(dir) + "tavrex_ui_ini_test.ini";
  // Removing any leftover file means the constructor below sees a missing file.
  DeleteFileA(path.c_str());
  {
    TMemIniFile missing(path);
    EXPECT_FALSE(missing.SectionExists("Basic"));
    missing.SetText(in);
    missing.UpdateFile();
  }
  TMemIniFile again(path);
  std::ifstream f(path, std::ios::binary);
  std::stringstream bytes;
  bytes << f.rdbuf();
  // The file's bytes equal the reloaded Text(), so UpdateFile wrote the canonical form, and
  // reading that form back reproduces it.
  EXPECT_EQ(bytes.str(), again.Text());
  EXPECT_EQ(again.ReadString("Network", "IP", ""), "10.0.0.1");
  f.close();
  DeleteFileA(path.c_str());
}

TEST(MemIniFile, IntegersSectionsAndValuesFollowTheirRules) {
  TMemIniFile ini("");
  // Decimal, negative and 0x/0X hex values parse. A bare "0x", trailing letters, an empty value, a
  // missing key and a value past 32 bits all give the default.
  ini.SetText("[S]\nd=42\nneg=-7\nhex=0x1F\nHEX=0XFFFFFFFF\nbare=0x\nword=12ab\nempty=\nbig=4294967296\n[Empty]\n");
  struct Case { const char* key; int expected; };
  const Case cases[] = {{"d", 42},      {"neg", -7},    {"hex", 31},      {"bare", -99},
                        {"word", -99},  {"empty", -99}, {"missing", -99}, {"big", -99}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, -99), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInteger("s", "HEX", 0), 31);  // "hex" came first; "HEX" is a duplicate and ignored
  EXPECT_FALSE(ini.SectionExists("Empty"));  // a section without keys does not count
  // Section names ignore case as well.
  EXPECT_TRUE(ini.SectionExists("s"));
  ini.WriteInteger("S", "d", -5);
  EXPECT_EQ(ini.ReadString("S", "d", ""), "-5");
  // "hex" reads as 31, which ReadBool takes as true.
  EXPECT_TRUE(ini.ReadBool("S", "hex", false));

  // Values can keep their blanks (the text store needs " is alive again.").
  TMemIniFile raw("", false);
  // With false as the second argument, blanks around values are kept while key names are still
  // trimmed, so "216 " is found as "216".
  raw.SetText("[Error Message]\r\n215= is alive again.\r\n216 = x \r\n");
  EXPECT_EQ(raw.ReadString("Error Message", "215", ""), " is alive again.");
  EXPECT_EQ(raw.ReadString("Error Message", "216", ""), " x ");
}

class RegistryIni : public ::testing::Test {
protected:
  // The key carries the process id, so concurrent runs use separate keys. TearDown erases the
  // whole shared parent key through a TRegistryIniFile rooted at "Software".
  std::string key = "Software\\TavrexUiTest\\" + IntToStr(GetCurrentProcessId());
  void TearDown() override {
    TRegistryIniFile parent("Software");
    parent.EraseSection("TavrexUiTest");
  }
  // Reads the raw registry type, bypassing the class under test; it gives 0 when the section key
  // cannot be opened.
  DWORD TypeOf(const std::string& section, const std::string& name) {
    HKEY k;
    DWORD type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (key + "\\" + section).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, nullptr);
    RegCloseKey(k);
    return type;
  }
  // Writes a REG_SZ directly, with its terminating NUL counted in the size, to stand for a value
  // already stored as text.
  void RawString(const std::string& section, const std::string& name, const std::string& value) {
    HKEY k;
    RegCreateKeyExA(HKEY_CURRENT_USER, (key + "\\" + section).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
  }
};

TEST_F(RegistryIni, IntegersAreDwordsUnlessTheValueIsAlreadyAString) {
  TRegistryIniFile reg(key);
  EXPECT_FALSE(reg.SectionExists("Server Monitor"));
  EXPECT_EQ(reg.ReadInteger("Server Monitor", "MonPeriod", 3), 3);
  // A new integer is stored as REG_DWORD. The read below shows that section names ignore case, as
  // registry key names do.
  reg.WriteInteger("Server Monitor", "MonPeriod", 5);
  EXPECT_EQ(TypeOf("Server Monitor", "MonPeriod"), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(reg.ReadInteger("server monitor", "MonPeriod", 3), 5);

  RawString("IP Address Report", "Port", "4001");
  EXPECT_EQ(reg.ReadInteger("IP Address Report", "Port", 4002), 4001);
  // Because the value is already a string, WriteInteger keeps it REG_SZ and writes the number as
  // decimal text.
  reg.WriteInteger("IP Address Report", "Port", 4003);
  EXPECT_EQ(TypeOf("IP Address Report", "Port"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(reg.ReadString("IP Address Report", "Port", ""), "4003");

  struct Case { const char* text; int expected; };
  // Text values parse only as plain decimal with an optional sign. Hex, trailing blanks and empty
  // text give the default, unlike TMemIniFile, which accepts hex.
  for (Case c : {Case{"12", 12}, Case{"-3", -3}, Case{"abc", 77}, Case{"", 77}, Case{"0x10", 77}, Case{"1 ", 77}}) {
    RawString("S", "v", c.text);
    EXPECT_EQ(reg.ReadInteger("S", "v", 77), c.expected) << '"' << c.text << '"';
  }
  reg.WriteString("S", "MusicFile", "C:\\alert.wav");
  EXPECT_EQ(reg.ReadString("S", "MusicFile", ""), "C:\\alert.wav");
  EXPECT_EQ(reg.ReadString("S", "missing", "dflt"), "dflt");
  reg.WriteInteger("S", "n", 1);
  EXPECT_EQ(reg.ReadString("S", "n", "dflt"), "dflt");  // a DWORD is not a text
  EXPECT_TRUE(reg.ValueExists("S", "n"));
  // DeleteKey with a section and a name removes that single value.
  reg.DeleteKey("S", "n");
  EXPECT_FALSE(reg.ValueExists("S", "n"));
}

TEST_F(RegistryIni, SectionsNestAsSubkeysAndBinaryValuesRoundTrip) {
  TRegistryIniFile reg(key);
  reg.WriteInteger("MonPortList", "Item Count", 2);
  // A backslash in a section name makes nested subkeys. 0x80005201 exceeds INT_MAX and round-trips
  // as the same bits through the unsigned cast.
  reg.WriteInteger("MonPortList\\1", "apid", 0x80005201);
  reg.WriteBinaryData("MonPortList\\1", "port", {1, 0});
  reg.WriteBinaryData("MonPortList\\2", "port", {});
  EXPECT_EQ(reg.ReadBinaryData("MonPortList\\1", "port"), (std::vector<std::uint8_t>{1, 0}));
  // An empty binary value is stored and exists. Reading a DWORD as binary also gives empty, so
  // only ValueExists tells an empty value from a missing or mistyped one.
  EXPECT_TRUE(reg.ReadBinaryData("MonPortList\\2", "port").empty());
  EXPECT_TRUE(reg.ValueExists("MonPortList\\2", "port"));
  EXPECT_TRUE(reg.ReadBinaryData("MonPortList\\1", "apid").empty());  // not binary
  EXPECT_EQ(static_cast<unsigned>(reg.ReadInteger("MonPortList\\1", "apid", 0)), 0x80005201u);

  // Rooted at the list key, ReadSections lists the subkeys "1" and "2", and ReadSection("1") lists
  // that subkey's value names, apid and port.
  TRegistryIniFile list(key + "\\MonPortList");
  TStringList names;
  list.ReadSections(names);
  EXPECT_EQ(names.Count(), 2);
  list.ReadSection("1", names);
  EXPECT_EQ(names.Count(), 2);
  EXPECT_GE(names.IndexOf("port"), 0);

  // Erasing a section also removes its nested subkeys.
  reg.EraseSection("MonPortList");
  EXPECT_FALSE(reg.SectionExists("MonPortList"));
  EXPECT_FALSE(reg.SectionExists("MonPortList\\1"));
}

class CountingThread : public TThread {
public:
  CountingThread() = default;
  std::atomic<int> loops{0};
  std::atomic<bool> started{false};

protected:
  // Counts loops until Terminate is requested; the ReturnValue set at the end is what WaitFor
  // returns.
  void Execute() override {
    started = true;
    while (!Terminated()) {
      ++loops;
      Sleep(1);
    }
    ReturnValue = 42;
  }
};

TEST(Thread, CreatedSuspendedRunsOnResumeAndEndsOnTerminate) {
  CountingThread t;
  // The pause gives the thread time to run had it started; started stays false because a new
  // thread waits suspended.
  Sleep(50);
  EXPECT_FALSE(t.started);
  EXPECT_TRUE(t.Suspended());
  t.Resume();
  DWORD start = GetTickCount();
  while (t.loops < 3 && GetTickCount() - start < 10000) Sleep(1);
  EXPECT_GE(t.loops, 3);
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  EXPECT_EQ(t.WaitFor(), 42);
  EXPECT_TRUE(t.Finished());

  // A thread that never ran ends without running Execute.
  auto* idle = new CountingThread;
  // Deleting a thread that was never resumed must end it without Execute running.
  delete idle;
}

class SelfFreeing : public TThread {
public:
  // With FreeOnTerminate the object deletes itself; the counter bumped in its destructor is the
  // only sign the test can see of that.
  explicit SelfFreeing(std::atomic<int>* done) : done_(done) { FreeOnTerminate = true; }
  ~SelfFreeing() override { *done_ += 1; }

protected:
  void Execute() override {}

private:
  std::atomic<int>* done_;
};

TEST(Thread, FreeOnTerminateDeletesTheObjectWhenExecuteEnds) {
  std::atomic<int> done{0};
  (new SelfFreeing(&done))->Resume();
  DWORD start = GetTickCount();
  while (done == 0 && GetTickCount() - start < 10000) Sleep(1);
  EXPECT_EQ(done, 1);
}

TEST(CriticalSection, KeepsConcurrentIncrementsWhole) {
  TCriticalSection lock;
  long counter = 0;
  class Adder : public TThread {
  public:
    Adder(TCriticalSection* l, long* c) : l_(l), c_(c) {}

  protected:
    void Execute() override {
      for (int i = 0; i < 20000; ++i) {
        l_->Enter();
        // The read and the write are separate steps, so without the lock two threads could
        // interleave and lose increments. Two threads of 20000 each must give 40000.
        long v = *c_;
        *c_ = v + 1;
        l_->Leave();
      }
    }

  private:
    TCriticalSection* l_;
    long* c_;
  };
  {
    // Each thread is waited for, and its object destroyed, before the total is checked.
    Adder a(&lock, &counter), b(&lock, &counter);
    a.Resume();
    b.Resume();
    a.WaitFor();
    b.WaitFor();
  }
  EXPECT_EQ(counter, 40000);
}

}  // namespace
