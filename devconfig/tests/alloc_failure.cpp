/*
 * Replaces the global new and delete so that one chosen allocation on the current thread fails.
 * arm loads a thread-local countdown, and every new form decrements it through fail_now. When it
 * reaches zero, the throwing forms throw std::bad_alloc and the nothrow forms return null. disarm
 * reports whether that happened. Pause saves and zeroes the countdown so that allocations made
 * under it are not counted.
 */
#include "alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long countdown = 0;  // 0: not armed
thread_local bool failed = false;

// True when this allocation is the one to fail.
bool fail_now() {
  // With countdown 3, the third call fails. Countdown then stays 0, so each arm fails at most one
  // allocation.
  if (countdown <= 0 || --countdown != 0) return false;
  failed = true;
  return true;
}

void* allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace allocfail {

void arm(long nth) {
  failed = false;
  countdown = nth;
}

bool disarm() {
  countdown = 0;
  return failed;
}

Pause::Pause() : saved_(countdown) { countdown = 0; }
Pause::~Pause() { countdown = saved_; }

}  // namespace allocfail

void* operator new(std::size_t size) {
  if (fail_now()) throw std::bad_alloc();
  return allocate(size);
}
void* operator new[](std::size_t size) {
  if (fail_now()) throw std::bad_alloc();
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_now()) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_now()) return nullptr;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
