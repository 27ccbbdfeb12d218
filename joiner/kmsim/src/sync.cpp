// Threads, IRQL, spin locks, dispatcher objects (events, semaphores, mutexes, threads), waits,
// delays and the clock.
#include "internal.h"
#include <kmsim/os_sync.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <pthread.h>
#include <thread>
#include <vector>

namespace kmsim::detail {
namespace {

// Dispatcher object types as the kernel numbers them in DISPATCHER_HEADER.Type.
constexpr UCHAR type_notification_event = 0;
constexpr UCHAR type_synchronization_event = 1;
constexpr UCHAR type_mutant = 2;
constexpr UCHAR type_semaphore = 5;
constexpr UCHAR type_thread = 6;

// Every violation text stays here until reset or clear_violations. Nothing takes g_dispatcher
// while holding g_violations_lock, so violation may be called with the dispatcher held.
std::mutex g_violations_lock;
std::vector<std::string> g_violations;

// Guards every dispatcher object's SignalState, mutex ownership and g_waiters; waiting threads
// sleep on their Waiter's condition variable with this lock.
kmsim::os::Mutex g_dispatcher;

// Describes one blocked wait: its own condition variable plus the caller's object array. The array
// stays valid because the Waiter lives on the waiting thread's stack until it unregisters.
struct Waiter {
    kmsim::os::CondVar cv;
    PVOID const* objects;
    ULONG count;
};
std::vector<Waiter*> g_waiters;  // under g_dispatcher

// Every thread object the layer made; system threads are ended by reset's time.
std::mutex g_threads_lock;
// Holds both system thread objects and the objects made for foreign threads. A foreign object
// leaves at its thread's exit, and an ended system thread leaves at reset.
std::list<_KTHREAD*> g_threads;

// Holds the calling thread's object; a system thread's start lambda sets it before running the
// driver routine.
thread_local PKTHREAD t_self = nullptr;

// The thread object of a thread the layer did not start goes with the thread. The key's
// destructor is handed the object itself: by the time it runs the C++ thread-local storage
// may already be freed (the toolchain emulates it), so a thread-local object's destructor
// would read its object from freed memory.
void end_foreign_thread(void* object);
// Created once by make_foreign_key through g_foreign_once. Its destructor, end_foreign_thread,
// receives the thread object that current_thread stored.
pthread_key_t g_foreign_key;
pthread_once_t g_foreign_once = PTHREAD_ONCE_INIT;
void make_foreign_key() { pthread_key_create(&g_foreign_key, end_foreign_thread); }

// Makes a zeroed, unsignalled thread object at PASSIVE_LEVEL with priority 8 and lists it in
// g_threads. SignalState 0 means running until set_thread_ended.
PKTHREAD new_thread_object(bool system) {
    auto* thread = static_cast<_KTHREAD*>(internal_alloc(sizeof(_KTHREAD)));
    memset(thread, 0, sizeof(*thread));
    thread->Header.Type = type_thread;
    thread->Header.Size = sizeof(_KTHREAD) / sizeof(LONG);
    thread->priority = 8;
    thread->system = system;
    thread->irql = PASSIVE_LEVEL;
    InitializeListHead(&thread->Header.WaitListHead);
    std::lock_guard<std::mutex> lock(g_threads_lock);
    g_threads.push_back(thread);
    return thread;
}

// Formats into a fixed 1024-byte buffer, so a longer message is cut to 1023 characters.
std::string vformat(const char* format, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// A mutant counts as signalled when it is free or already owned by the waiting thread, which makes
// it recursive. An unknown Type, as in uninitialised memory, aborts.
bool is_signalled(DISPATCHER_HEADER* header, PKTHREAD thread) {
    switch (header->Type) {
    case type_mutant:
        return header->SignalState > 0 || reinterpret_cast<PKMUTANT>(header)->OwnerThread == thread;
    case type_notification_event:
    case type_synchronization_event:
    case type_semaphore:
    case type_thread:
        return header->SignalState > 0;
    default:
        fatal("wait on an object of unknown dispatcher type %u", header->Type);
    }
}

// Applies the side effect of a satisfied wait: a synchronization event resets, a semaphore's count
// drops by one, and a mutant drops and records its owner. Notification events and threads stay
// signalled, so every waiter passes.
void consume(DISPATCHER_HEADER* header, PKTHREAD thread) {
    switch (header->Type) {
    case type_synchronization_event:
        header->SignalState = 0;
        break;
    case type_semaphore:
        header->SignalState--;
        break;
    // The owner's second acquire takes SignalState from 0 to -1, and each KeReleaseMutex adds one
    // back.
    case type_mutant:
        header->SignalState--;
        reinterpret_cast<PKMUTANT>(header)->OwnerThread = thread;
        break;
    default:
        break;
    }
}

// The clock tick in 100 ns units: timers expire only at a tick.
std::atomic<ULONG> g_tick{10000};

// Gives monotonic steady-clock time in 100 ns units; interrupt time, the tick count and the
// performance counter all read it.
LONGLONG now_100ns() {
    return std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A kernel time-out: negative is relative in 100 ns units, positive an absolute system time.
// It expires at the first clock tick at or after its due time, as the kernel checks its
// timers at each clock interrupt: a 1 ms delay lasts up to a whole tick.
std::chrono::steady_clock::time_point deadline_of(const LARGE_INTEGER* timeout) {
    LONGLONG relative = timeout->QuadPart;
    // An absolute time becomes a negative offset from now; a time already past clamps to 0,
    // meaning due at once.
    if (relative > 0) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        relative = now.QuadPart - relative;
        if (relative > 0) relative = 0;
    }
    using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;
    LONGLONG due = now_100ns() - relative;
    if (relative != 0) {
        LONGLONG tick = g_tick.load();
        // Rounds the due time up to a multiple of the tick. With a tick of 10000, due 30000 stays
        // 30000 and due 30001 becomes 40000. A zero offset is not rounded, so a zero or past
        // time-out expires immediately.
        due = (due + tick - 1) / tick * tick;
    }
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks(due)));
}

}  // namespace

// Prints the broken rule and records it for violations(), then returns so that the caller carries
// on.
void violation(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    fprintf(stderr, "kmsim: violation: %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(g_violations_lock);
    g_violations.push_back(text);
}

// Flushes stderr so the message is not lost, then aborts; it never returns.
void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    fprintf(stderr, "kmsim: fatal: %s\n", text.c_str());
    fflush(stderr);
    std::abort();
}

// A thread the layer did not start gets a non-system object on first use, and the pthread key
// frees that object when the thread exits.
PKTHREAD current_thread() {
    if (!t_self) {
        t_self = new_thread_object(false);
        pthread_once(&g_foreign_once, make_foreign_key);
        pthread_setspecific(g_foreign_key, t_self);
    }
    return t_self;
}

namespace {
// Runs at a foreign thread's exit with the object the key held. It reports a spin lock still held,
// unlists the object and frees it.
void end_foreign_thread(void* object) {
    PKTHREAD thread = static_cast<PKTHREAD>(object);
    if (thread->spin_locks_held) violation("a thread ends holding a spin lock");
    {
        std::lock_guard<std::mutex> lock(g_threads_lock);
        g_threads.remove(thread);
    }
    internal_free(thread);
}
}  // namespace

// IRQL is stored per thread in the thread object, so raising it on one thread leaves the others
// where they are.
KIRQL& current_irql() { return current_thread()->irql; }


// The caller holds g_dispatcher. Wakes each waiter whose array contains the object, once even if
// the object is listed twice. The waiter checks the state again itself, so a wake-up with nothing
// to take just sleeps again.
void signal_object_locked(void* object) {
    for (Waiter* waiter : g_waiters)
        for (ULONG i = 0; i < waiter->count; ++i)
            if (waiter->objects[i] == object) {
                waiter->cv.notify_one();
                break;
            }
}

// Marks the thread object signalled so that waits on it complete; the state stays set because
// consume leaves threads unchanged.
void set_thread_ended(PKTHREAD thread) {
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    thread->Header.SignalState = 1;
    signal_object_locked(thread);
}

// Running system threads and foreign-thread objects are kept, and a running system thread is
// reported again at every reset. g_threads_lock is taken before g_dispatcher, the same order
// system_threads uses.
void reset_sync() {
    {
        std::lock_guard<std::mutex> lock(g_violations_lock);
        g_violations.clear();
    }
    std::lock_guard<std::mutex> lock(g_threads_lock);
    for (auto it = g_threads.begin(); it != g_threads.end();) {
        _KTHREAD* thread = *it;
        bool ended;
        {
            std::lock_guard<kmsim::os::Mutex> dispatcher(g_dispatcher);
            ended = thread->Header.SignalState > 0;
        }
        if (thread->system && ended) {
            internal_free(thread);
            it = g_threads.erase(it);
        } else {
            if (thread->system)
                violation("a system thread (start routine %p) still runs at reset",
                          reinterpret_cast<void*>(thread->start));
            ++it;
        }
    }
}

}  // namespace kmsim::detail

using namespace kmsim::detail;

namespace kmsim {

// Returns a copy, so the caller can read it while other threads record more.
std::vector<std::string> violations() {
    std::lock_guard<std::mutex> lock(g_violations_lock);
    return g_violations;
}

void clear_violations() {
    std::lock_guard<std::mutex> lock(g_violations_lock);
    g_violations.clear();
}

void report_violation(const std::string& text) { violation("%s", text.c_str()); }

// Polls about once a millisecond. The condition is tested at least once, so a condition that is
// already true returns true even with a zero time-out.
bool wait_until(const std::function<bool()>& condition, unsigned timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// running stays true while the thread object is unsignalled, that is, until end_system_thread.
std::vector<ThreadInfo> system_threads() {
    std::vector<ThreadInfo> result;
    std::lock_guard<std::mutex> lock(g_threads_lock);
    std::lock_guard<kmsim::os::Mutex> dispatcher(g_dispatcher);
    for (_KTHREAD* thread : g_threads)
        if (thread->system)
            result.push_back({thread->start, thread->context, thread->priority, thread->Header.SignalState == 0});
    return result;
}

size_t running_system_threads() {
    size_t count = 0;
    for (const ThreadInfo& info : system_threads()) count += info.running;
    return count;
}

// Zero becomes 1 because the tick is a divisor in deadline_of and KeQueryTickCount.
void set_clock_tick(ULONG hundred_ns) { g_tick = hundred_ns ? hundred_ns : 1; }

ULONG clock_tick() { return g_tick.load(); }

// Returns how many system threads still run after the wait, so 0 means all have ended.
size_t wait_system_threads(unsigned timeout_ms) {
    wait_until([] { return running_system_threads() == 0; }, timeout_ms);
    return running_system_threads();
}

}  // namespace kmsim

namespace {
// Runs on the ending thread, either after its routine returns or from PsTerminateSystemThread.
// After signalling waiters, it drops the reference PsCreateSystemThread took for the running
// thread.
void end_system_thread(PKTHREAD thread) {
    if (thread->spin_locks_held) violation("a system thread ends holding a spin lock");
    if (thread->irql != PASSIVE_LEVEL) violation("a system thread ends at IRQL %u", thread->irql);
    set_thread_ended(thread);
    dereference_object(thread);
}
}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// IRQL and the current thread

KIRQL NTAPI KeGetCurrentIrql(VOID) { return current_irql(); }

VOID NTAPI KeLowerIrql(KIRQL NewIrql) {
    KIRQL& irql = current_irql();
    // The violation is recorded, but the IRQL is still set as asked.
    if (NewIrql > irql) violation("KeLowerIrql raises IRQL from %u to %u", irql, NewIrql);
    irql = NewIrql;
}

KIRQL NTAPI KfRaiseIrql(KIRQL NewIrql) {
    KIRQL& irql = current_irql();
    KIRQL old = irql;
    // As in KeLowerIrql, the new level is stored despite the violation; the old one is returned
    // for the caller to restore later.
    if (NewIrql < old) violation("KeRaiseIrql lowers IRQL from %u to %u", old, NewIrql);
    irql = NewIrql;
    return old;
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID) { return KfRaiseIrql(DISPATCH_LEVEL); }
KIRQL NTAPI KeRaiseIrqlToSynchLevel(VOID) { return KfRaiseIrql(12); }

PKTHREAD NTAPI KeGetCurrentThread(VOID) { return current_thread(); }
PETHREAD NTAPI PsGetCurrentThread(VOID) { return reinterpret_cast<PETHREAD>(current_thread()); }

KPRIORITY NTAPI KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    // An out-of-range priority is recorded but stored anyway, and the old priority is returned.
    if (Priority < 0 || Priority > 31) violation("KeSetPriorityThread with priority %ld", (long)Priority);
    KPRIORITY old = Thread->priority;
    Thread->priority = Priority;
    return old;
}

KPRIORITY NTAPI KeQueryPriorityThread(PKTHREAD Thread) { return Thread->priority; }

// ---------------------------------------------------------------------------------------------
// Spin locks: the lock word holds the owning thread, so that a thread that takes a lock it
// already holds (a deadlock in the kernel) is caught.

static void acquire_spin(PKSPIN_LOCK SpinLock) {
    // The lock word itself serves as the atomic: it holds 0 when free and the owner's thread
    // object address when taken.
    auto* word = reinterpret_cast<std::atomic<ULONG_PTR>*>(SpinLock);
    ULONG_PTR self = reinterpret_cast<ULONG_PTR>(current_thread());
    ULONG_PTR expected = 0;
    unsigned spins = 0;
    // On failure, compare_exchange_weak writes the owner it saw into expected. That is how an
    // owner retaking its lock is caught, and it is why expected is set back to 0 before the next
    // try.
    while (!word->compare_exchange_weak(expected, self, std::memory_order_acquire)) {
        if (expected == self) fatal("a thread takes spin lock %p that it already holds", (void*)SpinLock);
        expected = 0;
        // After 64 failed tries the thread yields on each further try, so the owner gets to run.
        if (++spins > 64) std::this_thread::yield();
    }
    // This count lets waits, delays and thread exits detect a thread that still holds a spin lock.
    current_thread()->spin_locks_held++;
}

static void release_spin(PKSPIN_LOCK SpinLock) {
    auto* word = reinterpret_cast<std::atomic<ULONG_PTR>*>(SpinLock);
    ULONG_PTR self = reinterpret_cast<ULONG_PTR>(current_thread());
    ULONG_PTR held = word->load(std::memory_order_relaxed);
    // Only the owner may release: a free lock or another thread's lock is reported and left as it
    // is.
    if (held != self) {
        if (held == 0)
            violation("release of spin lock %p that is not held", (void*)SpinLock);
        else
            violation("release of spin lock %p held by another thread", (void*)SpinLock);
        return;
    }
    current_thread()->spin_locks_held--;
    word->store(0, std::memory_order_release);
}

// Returns the IRQL from before the call, for KeReleaseSpinLock to restore. The lock is taken
// before IRQL is raised.
KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL& irql = current_irql();
    if (irql > DISPATCH_LEVEL) violation("KeAcquireSpinLock above DISPATCH_LEVEL");
    KIRQL old = irql;
    acquire_spin(SpinLock);
    irql = DISPATCH_LEVEL;
    return old;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    release_spin(SpinLock);
    // Restores whatever level the caller passes, without the checks KeLowerIrql makes.
    current_irql() = NewIrql;
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    // IRQL stays unchanged, because the caller must already be at DISPATCH_LEVEL.
    if (current_irql() < DISPATCH_LEVEL) violation("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    acquire_spin(SpinLock);
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) { release_spin(SpinLock); }

// ---------------------------------------------------------------------------------------------
// Events, semaphores, mutexes

VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    // Header.Size lets check_event tell an initialised event from zeroed memory, whose Type 0
    // would otherwise pass as a notification event.
    memset(Event, 0, sizeof(*Event));
    Event->Header.Type = Type == NotificationEvent ? type_notification_event : type_synchronization_event;
    Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

static void check_event(PRKEVENT Event, const char* routine) {
    UCHAR type = Event->Header.Type;
    if ((type != type_notification_event && type != type_synchronization_event) ||
        Event->Header.Size != sizeof(KEVENT) / sizeof(LONG))
        fatal("%s on %p, which is not an initialised event", routine, (void*)Event);
}

// Returns the previous state. A synchronization event stays signalled until one waiter consumes
// it, and a notification event stays signalled until it is reset.
LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    check_event(Event, "KeSetEvent");
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    signal_object_locked(Event);
    return old;
}

LONG NTAPI KeResetEvent(PRKEVENT Event) {
    check_event(Event, "KeResetEvent");
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return old;
}

VOID NTAPI KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG NTAPI KeReadStateEvent(PRKEVENT Event) {
    check_event(Event, "KeReadStateEvent");
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    return Event->Header.SignalState;
}

// Returns the previous state and leaves the event unsignalled; both stores happen within a single
// hold of the dispatcher lock.
LONG NTAPI KePulseEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    check_event(Event, "KePulseEvent");
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    signal_object_locked(Event);
    Event->Header.SignalState = 0;
    return old;
}

VOID NTAPI KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    memset(Semaphore, 0, sizeof(*Semaphore));
    Semaphore->Header.Type = type_semaphore;
    Semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
    InitializeListHead(&Semaphore->Header.WaitListHead);
    // The values are stored even when invalid; this check only records the violation.
    if (Count < 0 || Limit <= 0 || Count > Limit) violation("KeInitializeSemaphore(count %ld, limit %ld)", (long)Count, (long)Limit);
}

LONG NTAPI KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
    if (Semaphore->Header.Type != type_semaphore) fatal("KeReleaseSemaphore on %p, which is not a semaphore", (void*)Semaphore);
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    LONG old = Semaphore->Header.SignalState;
    // The test old > Limit - Adjustment checks old + Adjustment > Limit without risking overflow.
    // With limit 3, count 2 and adjustment 2, 2 > 1 holds, so the count stays 2.
    if (Adjustment <= 0 || old > Semaphore->Limit - Adjustment) {
        violation("KeReleaseSemaphore beyond the limit (STATUS_SEMAPHORE_LIMIT_EXCEEDED is raised)");
        return old;
    }
    Semaphore->Header.SignalState = old + Adjustment;
    signal_object_locked(Semaphore);
    return old;
}

LONG NTAPI KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    return Semaphore->Header.SignalState;
}

VOID NTAPI KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
    memset(Mutex, 0, sizeof(*Mutex));
    Mutex->Header.Type = type_mutant;
    Mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    // SignalState 1 means free with no owner, and the first acquire drops it to 0.
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
}

LONG NTAPI KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
    if (Mutex->Header.Type != type_mutant) fatal("KeReleaseMutex on %p, which is not a mutex", (void*)Mutex);
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    LONG old = Mutex->Header.SignalState;
    // Ownership is checked before anything changes, so a release by another thread leaves the
    // mutex as it was.
    if (Mutex->OwnerThread != current_thread()) {
        violation("KeReleaseMutex by a thread that does not own the mutex (STATUS_MUTANT_NOT_OWNED)");
        return old;
    }
    Mutex->Header.SignalState++;
    // Only the last release of a recursive hold, the one that brings the count back to 1, frees
    // the mutex and wakes waiters.
    if (Mutex->Header.SignalState == 1) {
        Mutex->OwnerThread = nullptr;
        signal_object_locked(Mutex);
    }
    return old;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX Mutex) {
    std::lock_guard<kmsim::os::Mutex> lock(g_dispatcher);
    return Mutex->Header.SignalState;
}

// ---------------------------------------------------------------------------------------------
// Waits

NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                        KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout,
                                        PKWAIT_BLOCK WaitBlockArray) {
    // Zero objects, or more than MAXIMUM_WAIT_OBJECTS, aborts. Above THREAD_WAIT_OBJECTS a wait
    // block array is required, though only its presence is checked.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) fatal("KeWaitForMultipleObjects with %lu objects", (unsigned long)Count);
    if (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray)
        violation("KeWaitForMultipleObjects on %lu objects without a wait block array", (unsigned long)Count);
    PKTHREAD self = current_thread();
    // A zero time-out is a poll that never sleeps, so it is allowed at DISPATCH_LEVEL and with
    // spin locks held.
    bool zero_timeout = Timeout && Timeout->QuadPart == 0;
    if (self->irql > DISPATCH_LEVEL || (self->irql == DISPATCH_LEVEL && !zero_timeout))
        violation("a wait with a time-out at IRQL %u", self->irql);
    if (self->spin_locks_held && !zero_timeout) violation("a wait while the thread holds a spin lock");

    std::chrono::steady_clock::time_point deadline;
    // The deadline is computed before g_dispatcher is taken, because deadline_of reads the clocks;
    // a null Timeout waits without limit.
    if (Timeout) deadline = deadline_of(Timeout);

    std::unique_lock<kmsim::os::Mutex> lock(g_dispatcher);
    Waiter waiter;
    waiter.objects = Object;
    waiter.count = Count;
    bool registered = false;
    NTSTATUS result;
    for (;;) {
        // WaitAny takes the first signalled object in array order and consumes only that one; the
        // status adds its index to STATUS_WAIT_0.
        if (WaitType == WaitAny) {
            ULONG i = 0;
            for (; i < Count; ++i)
                if (is_signalled(static_cast<DISPATCHER_HEADER*>(Object[i]), self)) break;
            if (i < Count) {
                consume(static_cast<DISPATCHER_HEADER*>(Object[i]), self);
                result = STATUS_WAIT_0 + i;
                break;
            }
        } else {
            // WaitAll succeeds only when every object is signalled in the same check, and only
            // then consumes them all, so nothing is taken on a partial match.
            bool all = true;
            for (ULONG i = 0; i < Count && all; ++i)
                all = is_signalled(static_cast<DISPATCHER_HEADER*>(Object[i]), self);
            if (all) {
                for (ULONG i = 0; i < Count; ++i) consume(static_cast<DISPATCHER_HEADER*>(Object[i]), self);
                result = STATUS_WAIT_0;
                break;
            }
        }
        // This test comes after the objects are checked, so an object signalled at the deadline
        // still wins over the time-out.
        if (Timeout && (zero_timeout || std::chrono::steady_clock::now() >= deadline)) {
            result = STATUS_TIMEOUT;
            break;
        }
        // The waiter registers after the first failed check and under the same lock signallers
        // take, so no signal sent between the check and the sleep is lost.
        if (!registered) {
            g_waiters.push_back(&waiter);
            registered = true;
        }
        if (Timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The remaining time truncates to whole milliseconds, so one is added to wake at or
            // after the deadline rather than just before it.
            waiter.cv.wait_for(g_dispatcher, static_cast<unsigned long>(left.count()) + 1);
        } else {
            waiter.cv.wait(g_dispatcher);
        }
    }
    // The Waiter lives on this stack, so it must leave g_waiters before the call returns.
    if (registered) {
        for (size_t i = 0; i < g_waiters.size(); ++i)
            if (g_waiters[i] == &waiter) {
                g_waiters.erase(g_waiters.begin() + i);
                break;
            }
    }
    return result;
}

NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                     BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    // Performs a WaitAny on a single object, so success is STATUS_WAIT_0 and no wait block array
    // is needed.
    PVOID objects[1] = {Object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, nullptr);
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    PKTHREAD self = current_thread();
    if (self->irql > APC_LEVEL) violation("KeDelayExecutionThread at IRQL %u", self->irql);
    if (self->spin_locks_held) violation("KeDelayExecutionThread while the thread holds a spin lock");
    // sleep_until on this runtime can return before its deadline; sleep_for keeps time. The
    // host sleeps in whole milliseconds and turns a shorter sleep into a yield, so what is left
    // is rounded up: the thread sleeps, as in the kernel, instead of spinning to its deadline.
    auto deadline = deadline_of(Interval);
    // Loops because a sleep can end early; each pass sleeps for the time left, rounded up to a
    // whole millisecond.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Fast mutexes (kept simple: a mutex without an owner's recursion)

VOID FASTCALL ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
    // The embedded event provides the exclusion, and Owner is recorded only for the check in
    // ExReleaseFastMutex.
    KeWaitForSingleObject(&FastMutex->Event, Executive, KernelMode, FALSE, nullptr);
    FastMutex->Owner = current_thread();
}

VOID FASTCALL ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
    if (FastMutex->Owner != current_thread()) violation("ExReleaseFastMutex by a thread that does not own it");
    // Owner is cleared before the event is set, so this store cannot overwrite the Owner of a
    // thread that acquires next.
    FastMutex->Owner = nullptr;
    KeSetEvent(&FastMutex->Event, IO_NO_INCREMENT, FALSE);
}

// ---------------------------------------------------------------------------------------------
// System threads

NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                                    PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    NTSTATUS failure;
    // When routine_fails reports a failure for this routine, its status is returned before any
    // thread object or handle exists.
    if (routine_fails("PsCreateSystemThread", std::wstring(), &failure)) return failure;
    PKTHREAD thread = new_thread_object(true);
    thread->start = StartRoutine;
    thread->context = StartContext;
    // Registration and the handle keep the object alive. One more reference is taken below for the
    // running thread and dropped in end_system_thread.
    register_object(thread, ObjectKind::thread);
    *ThreadHandle = create_handle(thread);
    dereference_object(thread);  // the handle holds it now
    if (ClientId) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
        // The thread object's address is used as the thread id.
        ClientId->UniqueThread = thread;
    }
    reference_object(thread);  // held by the running thread
    std::thread([thread] {
        // t_self is set first, so the routine's own calls see this system object and not a new
        // foreign one.
        t_self = thread;
        thread->start(thread->context);
        end_system_thread(thread);
    }).detach();
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS) {
    PKTHREAD self = current_thread();
    if (!self->system) fatal("PsTerminateSystemThread outside a system thread");
    // pthread_exit does not return, so the start lambda's own end_system_thread is never reached
    // and the running thread's reference is dropped only once.
    end_system_thread(self);
    // Leaves the driver's frames without unwinding them, as the kernel does.
    pthread_exit(nullptr);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Clock

ULONGLONG NTAPI KeQueryInterruptTime(VOID) { return static_cast<ULONGLONG>(now_100ns()); }

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    // 100 ns units since 1601-01-01.
    constexpr LONGLONG epoch_difference = 116444736000000000LL;
    auto since_1970 = std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(
        std::chrono::system_clock::now().time_since_epoch());
    // Adds the offset from the Unix epoch to 1601 to system_clock time; unlike the other clocks
    // here, this one follows wall-clock time.
    CurrentTime->QuadPart = since_1970.count() + epoch_difference;
}

// Reports the configured tick, 10000 (1 ms) unless set_clock_tick changed it.
ULONG NTAPI KeQueryTimeIncrement(VOID) { return g_tick.load(); }

// Counts ticks since the steady clock's start: with a 1 ms tick, 25000 units give 2.
VOID NTAPI KeQueryTickCount(PLARGE_INTEGER TickCount) { TickCount->QuadPart = now_100ns() / g_tick.load(); }

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    // A frequency of 10 MHz matches the 100 ns units of the counter value.
    if (PerformanceFrequency) PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER value;
    value.QuadPart = now_100ns();
    return value;
}

}  // extern "C"
