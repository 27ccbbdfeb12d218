// A member port of the virtual serial driver stand-in: a serial port whose line the test
// scripts. It takes reads, writes and the standard serial requests like a serial driver,
// keeps every request it received, and can delay, fail or hold any of them.
#pragma once

#include <kmsim/kmsim.h>
#include <kmsim/os_sync.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelvinsim {

// How the port answers one kind of request.
struct Behaviour {
    enum class Mode {
        normal,        // as a serial port does
        fail,          // completes at once with status and 0 bytes
        delay,         // answers as normal, delay_ms later
        pend_forever,  // holds the request until it is cancelled (or the port is cleaned up)
    };
    Mode mode = Mode::normal;
    NTSTATUS status = STATUS_SUCCESS;
    unsigned delay_ms = 0;
    ULONG max_bytes = 0xFFFFFFFF;  // reads and writes: at most this many bytes per request

    static Behaviour normal() { return {}; }
    static Behaviour fail(NTSTATUS status) { return {Mode::fail, status, 0, 0xFFFFFFFF}; }
    static Behaviour delay(unsigned ms) { return {Mode::delay, STATUS_SUCCESS, ms, 0xFFFFFFFF}; }
    static Behaviour pend_forever() { return {Mode::pend_forever, STATUS_SUCCESS, 0, 0xFFFFFFFF}; }
    static Behaviour chunks(ULONG bytes) { return {Mode::normal, STATUS_SUCCESS, 0, bytes}; }
};

// One request as the port received it.
struct PortRequest {
    UCHAR major = 0;
    ULONG code = 0;               // device control code (DEVICE_CONTROL only)
    std::vector<uint8_t> input;   // write data or control input
    ULONG length = 0;             // read length or control output length
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // ---- the line
    // Bytes arriving from the unit: they fill pending reads and raise EV_RXCHAR (EV_RXFLAG
    // when the event character is among them).
    void feed(const std::vector<uint8_t>& data);
    std::vector<uint8_t> written() const;  // every byte the port sent, in order
    void clear_written();
    uint64_t written_count() const;  // bytes sent since the port was made, kept or not
    // Whether written() keeps the bytes (default); a benchmark moving much data turns it off.
    void keep_written(bool keep);
    // Modem status bits (SERIAL_CTS_STATE, SERIAL_DSR_STATE, SERIAL_RI_STATE,
    // SERIAL_DCD_STATE); a change raises EV_CTS, EV_DSR, EV_RING, EV_RLSD.
    void set_modem_status(ULONG bits);
    // Injects wait events (SERIAL_EV_*): a pending WAIT_ON_MASK is released with those in
    // the wait mask, the others are kept for the next wait.
    void raise_events(ULONG events);
    // Line errors (SERIAL_ERROR_*) reported, and cleared, by the next GET_COMMSTATUS; they
    // raise EV_ERR (framing, overrun, parity) and EV_BREAK. Bytes reported in the output queue.
    void set_errors(ULONG errors);
    void set_out_queue(ULONG bytes);

    // ---- scripting
    void script_open(NTSTATUS status);  // CREATE answers this (STATUS_SUCCESS: opens)
    void script_read(const Behaviour& behaviour);
    void script_write(const Behaviour& behaviour);
    void script_ioctl(ULONG code, const Behaviour& behaviour);
    // Called with every request as it arrives, before the port handles it, in the sender's
    // thread and with no lock of the port held: a test's way to act at an exact moment.
    void on_request(std::function<void(const PortRequest&)> hook);
    // Whether CLEANUP completes the requests the port holds (the default, as a serial driver
    // does); false makes a port that keeps them until they are cancelled.
    void complete_at_cleanup(bool complete);

    // ---- what happened
    std::vector<PortRequest> requests() const;
    std::vector<PortRequest> ioctls(ULONG code) const;  // the DEVICE_CONTROL requests of one code
    void clear_requests();
    // Whether requests() keeps what arrives (default); a benchmark turns it off.
    void keep_requests(bool keep);
    bool is_open() const;
    int opens() const;
    int cleanups() const;
    int closes() const;
    size_t pending_reads() const;
    size_t pending_writes() const;
    size_t pending_ioctls() const;
    bool wait_pending() const;
    int cancelled() const;  // requests completed with STATUS_CANCELLED
    ULONG wait_mask() const;
    SERIAL_BAUD_RATE baud_rate() const;
    SERIAL_LINE_CONTROL line_control() const;
    SERIAL_HANDFLOW handflow() const;
    SERIAL_CHARS chars() const;
    SERIAL_TIMEOUTS timeouts() const;
    ULONG dtr_rts() const;  // SERIAL_DTR_STATE | SERIAL_RTS_STATE
    std::vector<ULONG> purges() const;

    // Waits (polling) until the condition holds or timeout_ms pass; true when it holds.
    bool wait_until(const std::function<bool()>& condition, unsigned timeout_ms = 10000) const;

    // ---- the device side (used by the stand-in's dispatch routines)
    NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp);
    void cancel_everything();  // completes every held request with STATUS_CANCELLED

private:
    enum class Kind { read, write, ioctl, wait };
    struct Held {
        PIRP irp;
        Kind kind;
        bool timed = false;
        std::chrono::steady_clock::time_point deadline;
        bool forever = false;
        // reads
        ULONG length = 0;
        std::vector<uint8_t> got;
        bool interval = false;
        std::chrono::steady_clock::time_point interval_deadline;
        // delayed answers: what to do when the time comes
        std::function<void(PIRP)> answer;
    };
    struct Completion {
        PIRP irp;
        NTSTATUS status;
        ULONG_PTR information;
        std::vector<uint8_t> data;  // copied into the request's buffer first
    };

    NTSTATUS create(PIRP irp);
    NTSTATUS read(PIRP irp);
    NTSTATUS write(PIRP irp);
    NTSTATUS ioctl(PIRP irp);
    NTSTATUS control_locked(PIRP irp, std::vector<Completion>& done);
    // Applies a scripted behaviour other than normal: fails the request, holds it, or holds
    // it until the delay is over and then answers it with answer_locked. False for normal.
    bool scripted_locked(const Behaviour& behaviour, Held held,
                         std::function<void(PIRP, std::vector<Completion>&)> answer_locked,
                         std::vector<Completion>& done, NTSTATUS* result);
    // Keeps a request (marked pending, with a cancel routine); false when it was cancelled
    // already, and then its completion is in done.
    bool hold_locked(Held held, std::vector<Completion>& done);
    void complete(PIRP irp, NTSTATUS status, ULONG_PTR information);
    void finish(std::vector<Completion>& done);  // completes, with no lock held
    bool take_locked(PIRP irp);                  // removes a held request unless its cancel runs
    void serve_reads_locked(std::vector<Completion>& done);
    void raise_locked(ULONG events, std::vector<Completion>& done);
    void worker();
    static VOID NTAPI cancel_routine(PDEVICE_OBJECT device, PIRP irp);

    mutable kmsim::os::Mutex mutex_;
    kmsim::os::CondVar wake_;
    bool stopping_ = false;
    std::thread worker_;
    std::list<Held> held_;

    std::deque<uint8_t> rx_;
    std::vector<uint8_t> written_;
    uint64_t written_count_ = 0;
    bool keep_written_ = true;
    bool keep_requests_ = true;
    ULONG modem_status_ = 0;
    ULONG errors_ = 0;
    ULONG out_queue_ = 0;
    ULONG wait_mask_ = 0;
    ULONG history_ = 0;
    ULONG dtr_rts_ = 0;
    SERIAL_BAUD_RATE baud_{9600};
    SERIAL_LINE_CONTROL line_{STOP_BIT_1, NO_PARITY, 8};
    SERIAL_HANDFLOW handflow_{};
    SERIAL_CHARS chars_{};
    SERIAL_TIMEOUTS timeouts_{};
    SERIALPERF_STATS stats_{};

    NTSTATUS open_status_ = STATUS_SUCCESS;
    std::shared_ptr<std::function<void(const PortRequest&)>> request_hook_;
    bool complete_at_cleanup_ = true;
    Behaviour read_behaviour_;
    Behaviour write_behaviour_;
    std::vector<std::pair<ULONG, Behaviour>> ioctl_behaviours_;
    std::vector<PortRequest> requests_;
    std::vector<ULONG> purges_;
    int opens_ = 0;
    int open_files_ = 0;
    int cleanups_ = 0;
    int closes_ = 0;
    int cancelled_ = 0;
};

}  // namespace pelvinsim
