// Components, string lists, threads and locks: the non-window base of the
// administrator's class layer (see README.md for the property conventions).
#pragma once

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TComponent;
class TObject;

// Every class of the layer derives from TObject, so an event handler can take
// "the sender" as one type and is-a tests work with dynamic_cast.
class TObject {
public:
  virtual ~TObject() = default;
  // The class's own type name ("TBitBtn"); is-a tests use dynamic_cast.
  virtual const char* ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Errors of the layer (registry, files, bad arguments).
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

// A component belongs to its owner, which deletes it. The owner lists its
// components in creation order.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  const char* ClassName() const override { return "TComponent"; }

  std::string Name;
  long Tag = 0;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<size_t>(i)); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& name) const;

private:
  void Remove(TComponent* c);
  TComponent* owner_;
  std::vector<TComponent*> components_;
  bool destroying_ = false;
};

// Owned component `name` when it is a T (nullptr otherwise).
template <class T>
T* FindOwned(const TComponent* owner, const std::string& name) {
  return dynamic_cast<T*>(owner->FindComponent(name));
}

// Case-insensitive comparison of ANSI texts (section, key and component names).
bool SameText(const std::string& a, const std::string& b);
std::string IntToStr(long long v);
// Decimal (or "0x"/"$" hexadecimal) text to int; false when it is not a number.
bool TryStrToInt(const std::string& s, int& out);
int StrToIntDef(const std::string& s, int def);

// What changed in a string list: one line (inserted, deleted or rewritten), all of
// them cleared, or anything at all (several changes at once, a sort, a new text).
enum TStringsChange { scInserted, scDeleted, scRewritten, scCleared, scReset };

// An ordered list of texts with an optional object per line.
class TStringList : public TObject {
public:
  const char* ClassName() const override { return "TStringList"; }
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& Strings(int i) const { return lines_.at(static_cast<size_t>(i)).text; }
  void SetStrings(int i, const std::string& s);
  void* Objects(int i) const { return lines_.at(static_cast<size_t>(i)).object; }
  void SetObjects(int i, void* o) { lines_.at(static_cast<size_t>(i)).object = o; }
  int Add(const std::string& s, void* object = nullptr);
  void Insert(int i, const std::string& s);
  void Delete(int i);
  void Clear();
  // Many changes as one: between BeginUpdate and the last EndUpdate nobody is told;
  // then OnChange fires once (a control showing the list refills it once).
  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  void AddStrings(const std::vector<std::string>& lines);
  void AddStrings(const TStringList& other);
  // First line equal to s (case-insensitive), or -1.
  int IndexOf(const std::string& s) const;
  // "name=value" lines.
  std::string Names(int i) const;
  std::string Values(const std::string& name) const;
  int IndexOfName(const std::string& name) const;
  // All lines joined with CR LF (each line ends with one); SetText splits on CR LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& text);
  void Assign(const TStringList& other) { lines_ = other.lines_; Changed(); }
  // Ascending, case-insensitive, stable.
  void Sort();
  void LoadFromFile(const std::string& path);  // throws Exception when unreadable
  void SaveToFile(const std::string& path) const;

  TNotifyEvent OnChange;
  // Internal: the controls that show the list follow each change in place.
  std::function<void(TStringsChange change, int index)> OnLineChange;

private:
  void Changed(TStringsChange change = scReset, int index = -1);
  struct Line { std::string text; void* object = nullptr; };
  std::vector<Line> lines_;
  int update_count_ = 0;
  bool changed_in_update_ = false;
};

class TCriticalSection : public TObject {
public:
  TCriticalSection() { InitializeCriticalSection(&cs_); }
  ~TCriticalSection() override { DeleteCriticalSection(&cs_); }
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  const char* ClassName() const override { return "TCriticalSection"; }
  void Enter() { EnterCriticalSection(&cs_); }
  void Leave() { LeaveCriticalSection(&cs_); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

private:
  CRITICAL_SECTION cs_;
};

// A thread object: Execute runs on its own thread. It is created suspended (its
// Execute cannot run before the derived object is complete); Resume starts it;
// Terminate only raises the flag that Execute polls. Delete a started thread only
// after Terminate and WaitFor (or FreeOnTerminate): its derived part is destroyed
// before this base. A thread that never started is ended without running Execute.
class TThread : public TObject {
public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  const char* ClassName() const override { return "TThread"; }

  void Resume();
  void Start() { Resume(); }
  void Terminate() { terminated_ = 1; }
  bool Terminated() const { return terminated_ != 0; }
  bool Suspended() const { return suspended_; }
  bool Finished() const { return finished_ != 0; }
  // Waits for Execute to return; the result is ReturnValue.
  int WaitFor();
  HANDLE Handle() const { return handle_; }
  DWORD ThreadID() const { return id_; }

  // Set before the end: the thread object deletes itself when Execute returns.
  bool FreeOnTerminate = false;
  int ReturnValue = 0;

protected:
  virtual void Execute() = 0;

private:
  static DWORD WINAPI Entry(LPVOID self);
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
  bool suspended_;
  volatile LONG terminated_ = 0;
  volatile LONG finished_ = 0;
  volatile LONG never_started_ = 0;
};
