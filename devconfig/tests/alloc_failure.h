// Makes one allocation fail on demand. Linked into a test program, it replaces the
// program's operator new: once armed, the n-th allocation of the arming thread
// throws std::bad_alloc (a nothrow new gives null). Other threads never fail.
#pragma once

namespace allocfail {

void arm(long nth);
// Stops counting; true when the armed allocation did fail.
bool disarm();

// Holds the count while it lives: a stand-in of the system, whose calls cannot run
// out of memory, allocates under it.
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  long saved_;
};

}  // namespace allocfail
