// The host side of os_sync.h: compiled without the kernel headers.
#include <kmsim/os_sync.h>

#include <windows.h>

// The casts below read each state_ member as an SRWLOCK or CONDITION_VARIABLE, so these checks
// stop the build if either object is larger than one pointer.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "SRWLOCK fits in a pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "CONDITION_VARIABLE fits in a pointer");

namespace kmsim::os {

void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

// The caller must already hold mutex through lock(). The wait releases it while sleeping and holds
// it again on return, and flag 0 means exclusive mode, which matches Mutex::lock.
void CondVar::wait(Mutex& mutex) {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_), reinterpret_cast<PSRWLOCK>(&mutex.state_),
                              INFINITE, 0);
}

// The result is true when woken and false when timeout_ms ran out; the mutex is held again in both
// cases.
bool CondVar::wait_for(Mutex& mutex, unsigned long timeout_ms) {
    return SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_),
                                     reinterpret_cast<PSRWLOCK>(&mutex.state_), timeout_ms, 0) != 0;
}

void CondVar::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }
void CondVar::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }

}  // namespace kmsim::os
