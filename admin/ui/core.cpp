/*
 * Implements the component ownership tree, number parsing, the string list and the thread wrapper
 * declared in core.h. An owner keeps its components in a vector and deletes them newest first when
 * it dies, and each child unregisters itself unless its owner is the one deleting it. TStringList
 * sends every edit through Changed, which either notifies OnLineChange and OnChange at once or,
 * inside BeginUpdate/EndUpdate, holds them back for a single scReset. TThread creates its native
 * thread suspended and runs Execute through the static Entry, which returns ReturnValue as the
 * exit code that WaitFor reads.
 */
#include "core.h"
#include "ini_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  // Registration happens here, so creation order is the order of components_ and of Components(i).
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Newest first, so a component never outlives what it was built on.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // Clearing the child's owner_ before deleting it stops the child's destructor from calling
    // Remove on the vector this loop is emptying.
    c->owner_ = nullptr;
    delete c;
  }
  // An owner inside its own destructor loop has already popped this component, so removal happens
  // only from a live owner.
  if (owner_ && !owner_->destroying_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty search never matches, not even components with no Name.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->Name, name)) return c;
  return nullptr;
}

// ---------------------------------------------------------------- text helpers

bool SameText(const std::string& a, const std::string& b) { return IniSameText(a, b); }

std::string IntToStr(long long v) { return std::to_string(v); }

bool TryStrToInt(const std::string& s, int& out) {
  size_t i = 0;
  bool neg = false;
  // A sign is accepted only in front of the "$" or "0x" prefix: "-$10" parses to -16, but "$-10"
  // fails on the '-'.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, a lone sign or a bare prefix such as "0x" is not a number.
  if (i >= s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char ch = s[i];
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // This runs after every digit, so v never exceeds 0xFFFFFFFF before the next multiply and
    // cannot overflow its 64 bits.
    if (v > 0xFFFFFFFFull) return false;
  }
  // Hexadecimal texts may fill all 32 bits; decimal ones must fit an int.
  if (base == 10 && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  long long r = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  // Hex values above INT_MAX wrap through unsigned: "$FFFFFFFF" gives -1 and "0x80000000" gives
  // INT_MIN. Decimal "-2147483648" passes the range check and gives INT_MIN, while "2147483648"
  // was already rejected.
  out = static_cast<int>(static_cast<unsigned>(r));
  return true;
}

int StrToIntDef(const std::string& s, int def) {
  int v;
  return TryStrToInt(s, v) ? v : def;
}

// ---------------------------------------------------------------- TStringList

void TStringList::Changed(TStringsChange change, int index) {
  // Inside an update only a flag is set. The change kind and index are dropped, and the whole
  // batch is reported later as one scReset with index -1.
  if (update_count_ > 0) {
    changed_in_update_ = true;
    return;
  }
  if (OnLineChange) OnLineChange(change, index);
  if (OnChange) OnChange(this);
}

void TStringList::EndUpdate() {
  // An unmatched EndUpdate at count zero is ignored. Nested calls wait for the outermost one, and
  // a batch with no edits notifies nobody.
  if (update_count_ == 0 || --update_count_ > 0 || !changed_in_update_) return;
  changed_in_update_ = false;
  Changed();
}

void TStringList::AddStrings(const std::vector<std::string>& lines) {
  BeginUpdate();
  for (const std::string& l : lines) Add(l);
  EndUpdate();
}

void TStringList::AddStrings(const TStringList& other) {
  BeginUpdate();
  // Each line's object pointer is carried over along with its text.
  for (const Line& l : other.lines_) Add(l.text, l.object);
  EndUpdate();
}

void TStringList::SetStrings(int i, const std::string& s) {
  lines_.at(static_cast<size_t>(i)).text = s;
  Changed(scRewritten, i);
}

int TStringList::Add(const std::string& s, void* object) {
  lines_.push_back({s, object});
  Changed(scInserted, Count() - 1);
  return Count() - 1;
}

void TStringList::Insert(int i, const std::string& s) {
  // i may equal Count(), which appends. Any index outside 0..Count() throws before the list
  // changes.
  if (i < 0 || i > Count()) throw Exception("List index out of bounds (" + IntToStr(i) + ")");
  lines_.insert(lines_.begin() + i, Line{s, nullptr});
  Changed(scInserted, i);
}

void TStringList::Delete(int i) {
  if (i < 0 || i >= Count()) throw Exception("List index out of bounds (" + IntToStr(i) + ")");
  lines_.erase(lines_.begin() + i);
  Changed(scDeleted, i);
}

void TStringList::Clear() {
  lines_.clear();
  Changed(scCleared);
}

int TStringList::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(lines_[static_cast<size_t>(i)].text, s)) return i;
  return -1;
}

std::string TStringList::Names(int i) const {
  const std::string& s = Strings(i);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = lines_[static_cast<size_t>(i)].text;
    size_t eq = s.find('=');
    if (eq != std::string::npos && SameText(s.substr(0, eq), name)) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  // The value is everything after the first '=', so "a=b=c" gives "b=c" for name "a". A missing
  // name gives an empty string, the same result as an empty value.
  return i < 0 ? std::string() : Strings(i).substr(Strings(i).find('=') + 1);
}

std::string TStringList::Text() const {
  std::string r;
  // Every line, the last one included, gets CR LF, so an empty list gives an empty string.
  for (const Line& l : lines_) r += l.text + "\r\n";
  return r;
}

void TStringList::SetText(const std::string& text) {
  lines_.clear();
  for (std::string& line : IniSplitLines(text)) lines_.push_back({std::move(line), nullptr});
  // Replacing all lines is reported once as scReset, with no per-line events.
  Changed();
}

void TStringList::Sort() {
  std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
    // lstrcmpiA compares by the user's locale rather than by byte value. stable_sort keeps lines
    // that compare equal in their old order.
    return lstrcmpiA(a.text.c_str(), b.text.c_str()) < 0;
  });
  Changed();
}

void TStringList::LoadFromFile(const std::string& path) {
  // Binary mode keeps CR LF pairs intact, so SetText's splitting sees the file's own line ends.
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Exception("Cannot open file \"" + path + "\"");
  std::ostringstream ss;
  ss << f.rdbuf();
  SetText(ss.str());
}

void TStringList::SaveToFile(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw Exception("Cannot create file \"" + path + "\"");
  f << Text();
  // This second check catches a write that failed after the file was opened.
  if (!f) throw Exception("Cannot write file \"" + path + "\"");
}

// ---------------------------------------------------------------- TThread

TThread::TThread() : suspended_(true) {
  // The thread is created suspended with this object as its argument, so Entry cannot run until
  // Resume is called.
  handle_ = CreateThread(nullptr, 0, &TThread::Entry, this, CREATE_SUSPENDED, &id_);
  if (!handle_) throw Exception("Thread creation error: " + IntToStr(GetLastError()));
}

TThread::~TThread() {
  if (!handle_) return;
  // When the thread deletes itself from Entry through FreeOnTerminate, it must not wait on its own
  // handle, which would never signal.
  if (GetCurrentThreadId() != id_) {
    Terminate();
    if (suspended_) {
      // Never started: end it without running Execute (the derived part is gone).
      InterlockedExchange(&never_started_, 1);
      Resume();
    }
    WaitForSingleObject(handle_, INFINITE);
  }
  CloseHandle(handle_);
}

DWORD WINAPI TThread::Entry(LPVOID p) {
  auto* self = static_cast<TThread*>(p);
  try {
    if (!self->never_started_) self->Execute();
  } catch (...) {
    // An escaping exception ends the thread; it must not take the process down.
  }
  // Both fields are copied before finished_ is raised and before delete, because after either step
  // the object may no longer exist.
  int rv = self->ReturnValue;
  bool free_it = self->FreeOnTerminate;
  InterlockedExchange(&self->finished_, 1);
  if (free_it) delete self;
  return static_cast<DWORD>(rv);
}

void TThread::Resume() {
  // Repeated Resume or Start calls are ignored, so ResumeThread is called at most once.
  if (!suspended_) return;
  suspended_ = false;
  ResumeThread(handle_);
}

int TThread::WaitFor() {
  WaitForSingleObject(handle_, INFINITE);
  DWORD code = 0;
  // The exit code is the ReturnValue that Entry read when Execute returned.
  GetExitCodeThread(handle_, &code);
  return static_cast<int>(code);
}
