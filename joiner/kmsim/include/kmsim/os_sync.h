// A lock and a condition variable over the host's slim reader/writer lock and condition
// variable. They need no set-up (zero is their initial state), so a waiter can make one on
// its stack for each wait; the runtime's own condition variable creates system objects each
// time, which costs a server round trip apiece under Wine.
#pragma once

namespace kmsim::os {

class Mutex {
public:
    void lock();
    void unlock();

private:
    friend class CondVar;
    void* state_ = nullptr;
};

class CondVar {
public:
    void wait(Mutex& mutex);  // mutex held on entry and on return
    // Waits at most timeout_ms; false when the time ran out (a wakeup may still be spurious).
    bool wait_for(Mutex& mutex, unsigned long timeout_ms);
    void notify_one();
    void notify_all();

private:
    void* state_ = nullptr;
};

}  // namespace kmsim::os
