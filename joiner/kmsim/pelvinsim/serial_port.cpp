// The scriptable member port.
#include "serial_port.h"

#include <algorithm>
#include <cstring>

namespace pelvinsim {
namespace {

using Clock = std::chrono::steady_clock;

// Finds the data buffer of a read, write or completed request. It tries the system buffer first,
// then the mapped address of the MDL, then the user buffer. It returns null only when all three
// are null.
void* buffer_of(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer) return irp->AssociatedIrp.SystemBuffer;
    if (irp->MdlAddress) return irp->MdlAddress->MappedSystemVa;
    return irp->UserBuffer;
}

// Copies a fixed-size control input of type T out of the system buffer. It returns false, leaving
// value untouched, when the input length is shorter than T; control_locked then answers
// STATUS_BUFFER_TOO_SMALL.
template <typename T>
bool input_as(PIRP irp, T* value) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(T)) return false;
    memcpy(value, irp->AssociatedIrp.SystemBuffer, sizeof(T));
    return true;
}

// Writes value into the system buffer as the control output and sets the byte count to report to
// its size. When the output length is shorter than T it returns false, writes nothing and leaves
// information at 0.
template <typename T>
bool output(PIRP irp, const T& value, ULONG_PTR* information) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(T)) return false;
    memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof(T));
    *information = sizeof(T);
    return true;
}

}  // namespace

// Sets default handshake, flow, XON/XOFF limits and characters, then starts the worker thread that
// ends timed and delayed held requests.
SerialPort::SerialPort() {
    handflow_.ControlHandShake = SERIAL_DTR_CONTROL;
    handflow_.FlowReplace = SERIAL_RTS_CONTROL;
    handflow_.XonLimit = 2048;
    handflow_.XoffLimit = 512;
    chars_.XonChar = 0x11;
    chars_.XoffChar = 0x13;
    worker_ = std::thread([this] { worker(); });
}

// Held requests are completed as cancelled before the worker stops, so none stays pending with a
// cancel routine pointing at this port. stopping_ is set under the mutex, then the condition
// variable is notified so the worker wakes, sees the flag and returns before join.
SerialPort::~SerialPort() {
    cancel_everything();
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// ---------------------------------------------------------------------------------------------
// Script side

void SerialPort::feed(const std::vector<uint8_t>& data) {
    // Completions are gathered under the lock and issued by finish after it is released, so
    // IoCompleteRequest is not called here with the port's mutex held.
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        // Received bytes queue in rx_; serve_reads_locked then hands them to held reads in list
        // order.
        rx_.insert(rx_.end(), data.begin(), data.end());
        stats_.ReceivedCount += static_cast<ULONG>(data.size());
        ULONG events = data.empty() ? 0 : SERIAL_EV_RXCHAR;
        // EV_RXFLAG is raised when any fed byte equals the current event character; EV_RXCHAR is
        // raised only for a non-empty feed.
        if (std::find(data.begin(), data.end(), chars_.EventChar) != data.end()) events |= SERIAL_EV_RXFLAG;
        // Reads are served before events are raised, so the bytes reach a held read within the
        // same locked pass that releases a WAIT_ON_MASK.
        serve_reads_locked(done);
        raise_locked(events, done);
    }
    // Wakes the worker so it recomputes its next deadline, since serving may have started an
    // interval timer on a partly filled read.
    wake_.notify_all();
    finish(done);
}

// Returns a copy, so the caller can inspect it while writes keep arriving.
std::vector<uint8_t> SerialPort::written() const {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    return written_;
}

void SerialPort::clear_written() {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    written_.clear();
}

// Counts every written byte even while keep_written_ is off and written_ is not growing.
uint64_t SerialPort::written_count() const {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    return written_count_;
}

void SerialPort::keep_written(bool keep) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    keep_written_ = keep;
}

void SerialPort::set_modem_status(ULONG bits) {
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        // XOR of old and new bits gives the lines that changed. For example, old CTS|DSR and new
        // DSR gives changed CTS, so only EV_CTS is raised, and only if it is in the wait mask.
        ULONG changed = modem_status_ ^ bits;
        modem_status_ = bits;
        ULONG events = 0;
        if (changed & SERIAL_CTS_STATE) events |= SERIAL_EV_CTS;
        if (changed & SERIAL_DSR_STATE) events |= SERIAL_EV_DSR;
        if (changed & SERIAL_RI_STATE) events |= SERIAL_EV_RING;
        if (changed & SERIAL_DCD_STATE) events |= SERIAL_EV_RLSD;
        raise_locked(events, done);
    }
    finish(done);
}

// Events in the wait mask either release a held WAIT_ON_MASK or accumulate in history_ for the
// next one; events outside the mask are discarded.
void SerialPort::raise_events(ULONG events) {
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        raise_locked(events, done);
    }
    finish(done);
}

// Replaces errors_ rather than adding to them; GET_COMMSTATUS reports them and then resets them to
// zero.
void SerialPort::set_errors(ULONG errors) {
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        errors_ = errors;
        ULONG events = 0;
        if (errors & (SERIAL_ERROR_FRAMING | SERIAL_ERROR_OVERRUN | SERIAL_ERROR_PARITY)) events |= SERIAL_EV_ERR;
        if (errors & SERIAL_ERROR_BREAK) events |= SERIAL_EV_BREAK;
        raise_locked(events, done);
    }
    finish(done);
}

// Only reported through GET_COMMSTATUS; no request changes it.
void SerialPort::set_out_queue(ULONG bytes) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    out_queue_ = bytes;
}

// Applies to later CREATE requests; a failure status makes create complete with it without
// counting an open.
void SerialPort::script_open(NTSTATUS status) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    open_status_ = status;
}

// Copied when each read arrives, so a read already held keeps the byte cap it was given.
void SerialPort::script_read(const Behaviour& behaviour) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    read_behaviour_ = behaviour;
}

// The mode is read when a write arrives, but perform reads max_bytes when it runs. A delayed write
// therefore uses whatever max_bytes is current when its delay ends.
void SerialPort::script_write(const Behaviour& behaviour) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    write_behaviour_ = behaviour;
}

// Replaces the entry of a code already scripted, so each code has at most one behaviour; a new
// code is appended.
void SerialPort::script_ioctl(ULONG code, const Behaviour& behaviour) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    for (auto& entry : ioctl_behaviours_)
        if (entry.first == code) {
            entry.second = behaviour;
            return;
        }
    ioctl_behaviours_.emplace_back(code, behaviour);
}

// Kept behind a shared_ptr so dispatch can copy the pointer under the lock and call the hook
// without it. A later on_request can then swap the pointer without destroying a function that is
// mid-call. An empty function clears the hook.
void SerialPort::on_request(std::function<void(const PortRequest&)> hook) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    request_hook_ = hook ? std::make_shared<std::function<void(const PortRequest&)>>(std::move(hook)) : nullptr;
}

// Read once per request at the start of dispatch, so a CLEANUP uses the value in force when it
// arrived.
void SerialPort::complete_at_cleanup(bool complete) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    complete_at_cleanup_ = complete;
}

std::vector<PortRequest> SerialPort::requests() const {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    return requests_;
}

// Filters the recorded requests to DEVICE_CONTROL ones with this exact code; a read or write is
// never returned even if its code field matches.
std::vector<PortRequest> SerialPort::ioctls(ULONG code) const {
    std::vector<PortRequest> result;
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    for (const PortRequest& request : requests_)
        if (request.major == IRP_MJ_DEVICE_CONTROL && request.code == code) result.push_back(request);
    return result;
}

void SerialPort::keep_requests(bool keep) {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    keep_requests_ = keep;
}

// Also empties purges_, so purges() restarts together with requests().
void SerialPort::clear_requests() {
    std::lock_guard<kmsim::os::Mutex> lock(mutex_);
    requests_.clear();
    purges_.clear();
}

// Each generated getter takes the mutex, evaluates its expression under it and returns the result
// by value.
#define PELVINSIM_GETTER(type, name, expression) \
    type SerialPort::name() const {              \
        std::lock_guard<kmsim::os::Mutex> lock(mutex_); \
        return expression;                        \
    }
// Open while successful CREATEs outnumber CLOSEs.
PELVINSIM_GETTER(bool, is_open, open_files_ > 0)
PELVINSIM_GETTER(int, opens, opens_)
PELVINSIM_GETTER(int, cleanups, cleanups_)
PELVINSIM_GETTER(int, closes, closes_)
PELVINSIM_GETTER(size_t, pending_reads, std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::read; }))
PELVINSIM_GETTER(size_t, pending_writes, std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::write; }))
PELVINSIM_GETTER(size_t, pending_ioctls, std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::ioctl; }))
PELVINSIM_GETTER(bool, wait_pending, std::any_of(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::wait; }))
PELVINSIM_GETTER(int, cancelled, cancelled_)
PELVINSIM_GETTER(ULONG, wait_mask, wait_mask_)
PELVINSIM_GETTER(SERIAL_BAUD_RATE, baud_rate, baud_)
PELVINSIM_GETTER(SERIAL_LINE_CONTROL, line_control, line_)
PELVINSIM_GETTER(SERIAL_HANDFLOW, handflow, handflow_)
PELVINSIM_GETTER(SERIAL_CHARS, chars, chars_)
PELVINSIM_GETTER(SERIAL_TIMEOUTS, timeouts, timeouts_)
PELVINSIM_GETTER(ULONG, dtr_rts, dtr_rts_)
PELVINSIM_GETTER(std::vector<ULONG>, purges, purges_)
#undef PELVINSIM_GETTER

bool SerialPort::wait_until(const std::function<bool()>& condition, unsigned timeout_ms) const {
    // Delegates to kmsim::wait_until without taking the port's lock, so the condition may call the
    // port's getters.
    return kmsim::wait_until(condition, timeout_ms);
}

// ---------------------------------------------------------------------------------------------
// Device side

NTSTATUS SerialPort::dispatch(PDEVICE_OBJECT, PIRP irp) {
    // Builds a PortRequest before handling. Reads keep their length, writes their data taken
    // through buffer_of, and controls their code, output length and input bytes. Other majors keep
    // only the major.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PortRequest request;
    request.major = stack->MajorFunction;
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
        request.length = stack->Parameters.Read.Length;
        break;
    case IRP_MJ_WRITE: {
        auto* data = static_cast<const uint8_t*>(buffer_of(irp));
        // A write with no buffer is recorded with empty input.
        if (data) request.input.assign(data, data + stack->Parameters.Write.Length);
        break;
    }
    case IRP_MJ_DEVICE_CONTROL: {
        request.code = stack->Parameters.DeviceIoControl.IoControlCode;
        request.length = stack->Parameters.DeviceIoControl.OutputBufferLength;
        auto* data = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        if (data) request.input.assign(data, data + stack->Parameters.DeviceIoControl.InputBufferLength);
        break;
    }
    default:
        break;
    }
    // The hook and cleanup flag are copied under the lock. The hook then runs with no lock held,
    // so it may call the port's own methods without deadlocking.
    std::shared_ptr<std::function<void(const PortRequest&)>> hook;
    bool complete_at_cleanup;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        hook = request_hook_;
        complete_at_cleanup = complete_at_cleanup_;
    }
    if (hook) (*hook)(request);
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        // Recorded after the hook has run and before the request is handled, so a hook does not
        // see its own request in requests().
        if (keep_requests_) requests_.push_back(std::move(request));
    }
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        return create(irp);
    case IRP_MJ_CLEANUP:
        {
            std::lock_guard<kmsim::os::Mutex> lock(mutex_);
            cleanups_++;
        }
        // With completion at cleanup on, every request the port holds is cancelled, whichever file
        // sent it.
        if (complete_at_cleanup) cancel_everything();
        complete(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    case IRP_MJ_CLOSE:
        {
            std::lock_guard<kmsim::os::Mutex> lock(mutex_);
            closes_++;
            open_files_--;
        }
        complete(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    case IRP_MJ_READ:
        return read(irp);
    case IRP_MJ_WRITE:
        return write(irp);
    case IRP_MJ_DEVICE_CONTROL:
        return ioctl(irp);
    // Flush succeeds at once; normal writes are completed as they arrive, so nothing is left to
    // flush.
    case IRP_MJ_FLUSH_BUFFERS:
        complete(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    default:
        // Any other major is refused and completed immediately.
        complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Answers with the scripted open status; only a success counts as an open and an open file.
NTSTATUS SerialPort::create(PIRP irp) {
    NTSTATUS status;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        status = open_status_;
        if (NT_SUCCESS(status)) {
            opens_++;
            open_files_++;
        }
    }
    complete(irp, status, 0);
    return status;
}

NTSTATUS SerialPort::read(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The full length is kept for the total-timeout formula, while cap limits how many bytes the
    // read may take. For example, a 100-byte read under Behaviour::chunks(16) takes at most 16.
    ULONG length = stack->Parameters.Read.Length;
    std::vector<Completion> done;
    NTSTATUS result = STATUS_PENDING;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        Behaviour behaviour = read_behaviour_;
        ULONG cap = std::min(length, behaviour.max_bytes);
        Held held;
        held.irp = irp;
        held.kind = Kind::read;
        held.length = cap;
        // A delayed read answers with what has arrived by then.
        auto late = [this, cap](PIRP late_irp, std::vector<Completion>& out) {
            ULONG n = std::min<ULONG>(cap, static_cast<ULONG>(rx_.size()));
            std::vector<uint8_t> data(rx_.begin(), rx_.begin() + n);
            rx_.erase(rx_.begin(), rx_.begin() + n);
            out.push_back({late_irp, STATUS_SUCCESS, n, data});
        };
        // scripted_locked handles fail, delay and pend_forever; only normal mode falls through to
        // the serial timeout rules below.
        if (!scripted_locked(behaviour, held, late, done, &result)) {
            // A read completes at once only if no read is already held, so bytes keep going to
            // reads in arrival order.
            bool reads_waiting = std::any_of(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::read; });
            const SERIAL_TIMEOUTS& t = timeouts_;
            // Interval MAXULONG with both totals zero means return whatever is buffered
            // immediately, possibly zero bytes.
            bool immediate = t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == 0 &&
                             t.ReadTotalTimeoutConstant == 0;
            // Interval and multiplier MAXULONG with a constant strictly between 0 and MAXULONG
            // means return as soon as any byte is buffered, else time out after the constant.
            bool first_byte = t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG &&
                              t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXULONG;
            ULONG available = static_cast<ULONG>(rx_.size());
            // Example: cap 10 with 4 bytes buffered and all timeouts zero is neither immediate nor
            // satisfied, so the read is held with no deadline until 6 more bytes come. Under
            // first_byte the same read completes at once with 4 bytes. A zero cap always completes
            // at once.
            if (cap == 0 || (!reads_waiting && (immediate || available >= cap || (first_byte && available > 0)))) {
                late(irp, done);
                result = STATUS_SUCCESS;
            } else {
                if (first_byte) {
                    held.timed = true;
                    held.deadline = Clock::now() + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
                } else if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant) {
                    held.timed = true;
                    held.deadline = Clock::now() + std::chrono::milliseconds(
                                                       uint64_t(t.ReadTotalTimeoutMultiplier) * length +
                                                       t.ReadTotalTimeoutConstant);
                }
                // Interval timing applies for any interval other than 0 and MAXULONG. Its deadline
                // is set only when serve_reads_locked delivers bytes, so the timer starts after
                // the first byte.
                held.interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXULONG;
                // hold_locked fails only when the read was already cancelled. A held read is
                // offered buffered bytes at once and may complete within this call. STATUS_PENDING
                // is still right because the request was marked pending.
                if (!hold_locked(held, done))
                    result = STATUS_CANCELLED;
                else
                    serve_reads_locked(done);
            }
        }
    }
    // Lets the worker see any new deadline.
    wake_.notify_all();
    finish(done);
    return result;
}

NTSTATUS SerialPort::write(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Write.Length;
    std::vector<Completion> done;
    NTSTATUS result = STATUS_PENDING;
    // Stores up to max_bytes of the write's data, counts them, completes with that count and
    // raises EV_TXEMPTY, since nothing is queued for sending. It must run with the lock held,
    // either directly or from a delayed answer.
    auto perform = [this, length](PIRP target, std::vector<Completion>& out) {
        ULONG n = std::min(length, write_behaviour_.max_bytes);
        auto* data = static_cast<const uint8_t*>(buffer_of(target));
        // Bytes are kept only when keep_written_ is on; the counters always advance, and n of zero
        // never touches the data pointer.
        if (n && keep_written_) written_.insert(written_.end(), data, data + n);
        written_count_ += n;
        stats_.TransmittedCount += n;
        out.push_back({target, STATUS_SUCCESS, n, {}});
        raise_locked(SERIAL_EV_TXEMPTY, out);
    };
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        Held held;
        held.irp = irp;
        held.kind = Kind::write;
        // A normal write completes before write returns.
        if (!scripted_locked(write_behaviour_, held, perform, done, &result)) {
            perform(irp, done);
            result = STATUS_SUCCESS;
        }
    }
    wake_.notify_all();
    finish(done);
    return result;
}

NTSTATUS SerialPort::ioctl(PIRP irp) {
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    std::vector<Completion> done;
    NTSTATUS result = STATUS_PENDING;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        Behaviour behaviour;
        // A default Behaviour is normal, so codes without a script go straight to control_locked.
        for (auto& entry : ioctl_behaviours_)
            if (entry.first == code) behaviour = entry.second;
        Held held;
        held.irp = irp;
        held.kind = Kind::ioctl;
        // A delayed control request is answered by control_locked when its delay ends, so a
        // delayed WAIT_ON_MASK may then be held again.
        auto answer = [this](PIRP target, std::vector<Completion>& out) { control_locked(target, out); };
        // control_locked may hold a WAIT_ON_MASK itself and return STATUS_PENDING.
        if (!scripted_locked(behaviour, held, answer, done, &result)) result = control_locked(irp, done);
    }
    wake_.notify_all();
    finish(done);
    return result;
}

bool SerialPort::scripted_locked(const Behaviour& behaviour, Held held,
                                 std::function<void(PIRP, std::vector<Completion>&)> answer_locked,
                                 std::vector<Completion>& done, NTSTATUS* result) {
    switch (behaviour.mode) {
    case Behaviour::Mode::normal:
        return false;
    case Behaviour::Mode::fail:
        // Completes with the scripted status and no bytes, without marking the request pending.
        done.push_back({held.irp, behaviour.status, 0, {}});
        *result = behaviour.status;
        return true;
    case Behaviour::Mode::pend_forever:
        // No deadline is set, so the worker never ends it; only cancellation, cancel_everything or
        // a matching purge does.
        held.forever = true;
        break;
    case Behaviour::Mode::delay:
        held.timed = true;
        // When the deadline passes, the worker removes the request and calls answer instead of
        // completing it with STATUS_TIMEOUT. Because answer is set, serve_reads_locked skips a
        // delayed read while it waits.
        held.deadline = Clock::now() + std::chrono::milliseconds(behaviour.delay_ms);
        // The worker calls this after releasing the mutex, so it takes the lock itself for
        // answer_locked and completes the results through finish afterwards.
        held.answer = [this, answer_locked](PIRP late) {
            std::vector<Completion> answer;
            {
                std::lock_guard<kmsim::os::Mutex> lock(mutex_);
                answer_locked(late, answer);
            }
            finish(answer);
        };
        break;
    }
    *result = hold_locked(std::move(held), done) ? STATUS_PENDING : STATUS_CANCELLED;
    return true;
}

// The serial requests, answered from the port's state. A WAIT_ON_MASK with nothing to report
// is held. Returns the status, or STATUS_PENDING when the request is held.
NTSTATUS SerialPort::control_locked(PIRP irp, std::vector<Completion>& done) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG_PTR information = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // Every short input or output in the cases below maps to STATUS_BUFFER_TOO_SMALL.
    auto too_small = [&status] { status = STATUS_BUFFER_TOO_SMALL; };
    switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE: {
        SERIAL_BAUD_RATE value;
        // A zero baud rate is refused; any other value is stored as given.
        if (!input_as(irp, &value)) too_small();
        else if (value.BaudRate == 0) status = STATUS_INVALID_PARAMETER;
        else baud_ = value;
        break;
    }
    case IOCTL_SERIAL_GET_BAUD_RATE:
        if (!output(irp, baud_, &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL value;
        // Accepts word lengths 5 to 8, parity up to SPACE_PARITY and stop bits up to STOP_BITS_2.
        if (!input_as(irp, &value)) too_small();
        else if (value.WordLength < 5 || value.WordLength > 8 || value.Parity > SPACE_PARITY || value.StopBits > STOP_BITS_2)
            status = STATUS_INVALID_PARAMETER;
        else line_ = value;
        break;
    }
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        if (!output(irp, line_, &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_HANDFLOW:
        // Handflow and chars are copied straight into the port's fields without checks; a short
        // input leaves them unchanged.
        if (!input_as(irp, &handflow_)) too_small();
        break;
    case IOCTL_SERIAL_GET_HANDFLOW:
        if (!output(irp, handflow_, &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_CHARS:
        if (!input_as(irp, &chars_)) too_small();
        break;
    case IOCTL_SERIAL_GET_CHARS:
        if (!output(irp, chars_, &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        SERIAL_TIMEOUTS value;
        // Only the case where all three read fields are MAXULONG is refused; every other
        // combination is stored.
        if (!input_as(irp, &value)) too_small();
        else if (value.ReadIntervalTimeout == MAXULONG && value.ReadTotalTimeoutMultiplier == MAXULONG &&
                 value.ReadTotalTimeoutConstant == MAXULONG)
            status = STATUS_INVALID_PARAMETER;
        else timeouts_ = value;
        break;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        if (!output(irp, timeouts_, &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_WAIT_MASK: {
        ULONG mask;
        // Mask bits outside 0x1FFF are refused.
        if (!input_as(irp, &mask)) too_small();
        else if (mask & ~ULONG(0x1FFF)) status = STATUS_INVALID_PARAMETER;
        else {
            // A new mask releases a waiting WAIT_ON_MASK with no events.
            for (auto it = held_.begin(); it != held_.end(); ++it)
                if (it->kind == Kind::wait) {
                    PIRP wait = it->irp;
                    if (take_locked(wait)) {
                        memset(wait->AssociatedIrp.SystemBuffer, 0, sizeof(ULONG));
                        done.push_back({wait, STATUS_SUCCESS, sizeof(ULONG), {}});
                    }
                    break;
                }
            // History gathered under the old mask is dropped together with it.
            wait_mask_ = mask;
            history_ = 0;
        }
        break;
    }
    case IOCTL_SERIAL_GET_WAIT_MASK:
        if (!output(irp, wait_mask_, &information)) too_small();
        break;
    case IOCTL_SERIAL_WAIT_ON_MASK: {
        // WAIT_ON_MASK needs room for a ULONG and refuses a second wait or a zero mask. It answers
        // at once with any stored history, otherwise it is held until an event, a new mask or
        // cancellation.
        if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG)) {
            too_small();
            break;
        }
        bool waiting = std::any_of(held_.begin(), held_.end(), [](const Held& h) { return h.kind == Kind::wait; });
        if (waiting || wait_mask_ == 0) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        if (history_) {
            // The size was checked above, so this output cannot fail.
            output(irp, history_, &information);
            history_ = 0;
            break;
        }
        Held held;
        held.irp = irp;
        held.kind = Kind::wait;
        held.forever = true;
        // Returns directly because hold_locked already queued the completion if the wait was
        // cancelled.
        return hold_locked(held, done) ? STATUS_PENDING : STATUS_CANCELLED;
    }
    case IOCTL_SERIAL_PURGE: {
        ULONG mask;
        if (!input_as(irp, &mask)) {
            too_small();
            break;
        }
        // Mask bits outside 0xF are refused; every accepted mask is recorded in purges_.
        if (mask & ~ULONG(0xF)) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        purges_.push_back(mask);
        // The iterator moves on before take_locked may erase the entry, which keeps the loop
        // valid. Aborted reads complete as cancelled with the bytes they had gathered.
        for (auto it = held_.begin(); it != held_.end();) {
            bool abort = ((mask & SERIAL_PURGE_TXABORT) && it->kind == Kind::write) ||
                         ((mask & SERIAL_PURGE_RXABORT) && it->kind == Kind::read);
            PIRP victim = it->irp;
            std::vector<uint8_t> got = it->got;
            ++it;
            if (abort && take_locked(victim))
                done.push_back({victim, STATUS_CANCELLED, got.size(), got});
        }
        // Buffered received bytes are dropped only for RXCLEAR; other purge bits have no effect
        // beyond aborting held requests.
        if (mask & SERIAL_PURGE_RXCLEAR) rx_.clear();
        break;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_STATUS value = {};
        value.Errors = errors_;
        value.AmountInInQueue = static_cast<ULONG>(rx_.size());
        value.AmountInOutQueue = out_queue_;
        // Errors are cleared only when the status could actually be returned.
        if (!output(irp, value, &information)) too_small();
        else errors_ = 0;
        break;
    }
    case IOCTL_SERIAL_GET_MODEMSTATUS:
        if (!output(irp, modem_status_, &information)) too_small();
        break;
    case IOCTL_SERIAL_GET_DTRRTS:
        if (!output(irp, dtr_rts_, &information)) too_small();
        break;
    // These set or clear bits in dtr_rts_, which GET_DTRRTS reports; no event is raised.
    case IOCTL_SERIAL_SET_DTR: dtr_rts_ |= SERIAL_DTR_STATE; break;
    case IOCTL_SERIAL_CLR_DTR: dtr_rts_ &= ~ULONG(SERIAL_DTR_STATE); break;
    case IOCTL_SERIAL_SET_RTS: dtr_rts_ |= SERIAL_RTS_STATE; break;
    case IOCTL_SERIAL_CLR_RTS: dtr_rts_ &= ~ULONG(SERIAL_RTS_STATE); break;
    // This and the following input-only requests check only the input length and ignore the value.
    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
        SERIAL_QUEUE_SIZE value;
        if (!input_as(irp, &value)) too_small();
        break;
    }
    case IOCTL_SERIAL_IMMEDIATE_CHAR: {
        UCHAR value;
        if (!input_as(irp, &value)) too_small();
        else written_.push_back(value);
        break;
    }
    case IOCTL_SERIAL_LSRMST_INSERT: {
        UCHAR value;
        if (!input_as(irp, &value)) too_small();
        break;
    }
    case IOCTL_SERIAL_XOFF_COUNTER: {
        SERIAL_XOFF_COUNTER value;
        if (!input_as(irp, &value)) too_small();
        break;
    }
    case IOCTL_SERIAL_GET_PROPERTIES: {
        // The properties are fixed, with 4096-byte receive and transmit queues.
        SERIAL_COMMPROP value = {};
        value.PacketLength = sizeof(SERIAL_COMMPROP);
        value.PacketVersion = 2;
        value.ServiceMask = SERIAL_SP_SERIALCOMM;
        value.MaxBaud = SERIAL_BAUD_USER;
        value.ProvSubType = SERIAL_SP_RS232;
        value.CurrentRxQueue = 4096;
        value.CurrentTxQueue = 4096;
        if (!output(irp, value, &information)) too_small();
        break;
    }
    case IOCTL_SERIAL_CONFIG_SIZE:
        if (!output(irp, ULONG(0), &information)) too_small();
        break;
    case IOCTL_SERIAL_GET_STATS:
        if (!output(irp, stats_, &information)) too_small();
        break;
    case IOCTL_SERIAL_CLEAR_STATS:
        // Resets every counter, including the received and transmitted counts that feed and writes
        // add to.
        stats_ = SERIALPERF_STATS{};
        break;
    case IOCTL_SERIAL_GET_MODEM_CONTROL:
        if (!output(irp, ULONG(0), &information)) too_small();
        break;
    case IOCTL_SERIAL_SET_MODEM_CONTROL:
    case IOCTL_SERIAL_SET_FIFO_CONTROL: {
        ULONG value;
        if (!input_as(irp, &value)) too_small();
        break;
    }
    // Accepted and completed with success, changing nothing.
    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF:
    case IOCTL_SERIAL_SET_XON:
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_RESET_DEVICE:
        break;
    default:
        // Any other code is refused.
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    // Bytes are reported only on success; for example, a GET refused as too small reports 0.
    done.push_back({irp, status, NT_SUCCESS(status) ? information : 0, {}});
    return status;
}

// ---------------------------------------------------------------------------------------------
// Held requests

bool SerialPort::hold_locked(Held held, std::vector<Completion>& done) {
    // Marks the request pending and sets the cancel routine before checking Cancel. If
    // cancellation came first and clearing the routine succeeds, the routine will not run, so the
    // request completes here. If clearing returns null, the routine is already running; it blocks
    // on mutex_ until the push below, then finds the entry.
    PIRP irp = held.irp;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancel_routine);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        done.push_back({irp, STATUS_CANCELLED, 0, {}});
        return false;
    }
    held_.push_back(std::move(held));
    return true;
}

bool SerialPort::take_locked(PIRP irp) {
    // Clearing the cancel routine decides who completes the request. Success means the caller must
    // complete it; failure leaves the entry for cancel_routine. True is also returned when no
    // entry matches.
    if (!IoSetCancelRoutine(irp, nullptr)) return false;  // its cancel routine runs and completes it
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->irp == irp) {
            held_.erase(it);
            return true;
        }
    return true;
}

VOID NTAPI SerialPort::cancel_routine(PDEVICE_OBJECT device, PIRP irp) {
    // Releases the cancel spin lock first. It then finds the port through the pointer stored in
    // the device extension and completes the request with whatever bytes it had gathered.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    SerialPort* port = *static_cast<SerialPort**>(device->DeviceExtension);
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(port->mutex_);
        for (auto it = port->held_.begin(); it != port->held_.end(); ++it)
            if (it->irp == irp) {
                done.push_back({irp, STATUS_CANCELLED, it->got.size(), it->got});
                port->held_.erase(it);
                break;
            }
    }
    port->finish(done);
}

void SerialPort::cancel_everything() {
    std::vector<Completion> done;
    {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        // Works on a copy because take_locked erases entries from held_.
        std::vector<Held> all(held_.begin(), held_.end());
        for (const Held& held : all)
            if (take_locked(held.irp)) done.push_back({held.irp, STATUS_CANCELLED, held.got.size(), held.got});
    }
    finish(done);
}

void SerialPort::serve_reads_locked(std::vector<Completion>& done) {
    // Stops as soon as rx_ is empty and skips delayed reads. For example, with held reads of 4 and
    // 8 bytes, feeding 6 completes the first with 4 and leaves 2 in the second.
    for (auto it = held_.begin(); it != held_.end() && !rx_.empty();) {
        if (it->kind != Kind::read || it->answer) {
            ++it;
            continue;
        }
        size_t n = std::min<size_t>(it->length - it->got.size(), rx_.size());
        it->got.insert(it->got.end(), rx_.begin(), rx_.begin() + n);
        rx_.erase(rx_.begin(), rx_.begin() + n);
        // Each delivery restarts the interval deadline, so the read times out only after a gap
        // with no new bytes.
        if (n && it->interval)
            it->interval_deadline = Clock::now() + std::chrono::milliseconds(timeouts_.ReadIntervalTimeout);
        if (it->got.size() >= it->length) {
            PIRP irp = it->irp;
            std::vector<uint8_t> got = it->got;
            // The iterator advances before take_locked can erase the entry.
            ++it;
            if (take_locked(irp)) done.push_back({irp, STATUS_SUCCESS, got.size(), got});
        } else {
            ++it;
        }
    }
}

void SerialPort::raise_locked(ULONG events, std::vector<Completion>& done) {
    // The first held wait receives all accumulated history, which is then cleared. With no wait
    // held, or if its cancellation is under way, history stays for the next WAIT_ON_MASK.
    history_ |= events & wait_mask_;
    if (!history_) return;
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->kind == Kind::wait) {
            PIRP wait = it->irp;
            if (take_locked(wait)) {
                memcpy(wait->AssociatedIrp.SystemBuffer, &history_, sizeof(ULONG));
                done.push_back({wait, STATUS_SUCCESS, sizeof(ULONG), {}});
                history_ = 0;
            }
            return;
        }
}

void SerialPort::complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    // Completes a single request at once, with no data to copy.
    std::vector<Completion> done{{irp, status, information, {}}};
    finish(done);
}

// Copies any data into the buffer before setting the status and completing. It briefly takes
// mutex_ to count cancellations, so callers must not hold it.
void SerialPort::finish(std::vector<Completion>& done) {
    for (Completion& completion : done) {
        if (!completion.data.empty()) memcpy(buffer_of(completion.irp), completion.data.data(), completion.data.size());
        if (completion.status == STATUS_CANCELLED) {
            std::lock_guard<kmsim::os::Mutex> lock(mutex_);
            cancelled_++;
        }
        completion.irp->IoStatus.Status = completion.status;
        completion.irp->IoStatus.Information = completion.information;
        IoCompleteRequest(completion.irp, IO_NO_INCREMENT);
    }
    done.clear();
}

void SerialPort::worker() {
    // Holds the mutex except while waiting or completing. Each pass removes due requests: timed
    // ones past their deadline, and reads with bytes whose interval expired.
    std::unique_lock<kmsim::os::Mutex> lock(mutex_);
    while (!stopping_) {
        auto now = Clock::now();
        // The next wake is capped at one hour when nothing is timed.
        auto next = now + std::chrono::hours(1);
        std::vector<Completion> done;
        std::vector<std::pair<PIRP, std::function<void(PIRP)>>> answers;
        for (auto it = held_.begin(); it != held_.end();) {
            bool due_total = it->timed && now >= it->deadline;
            bool due_interval = it->kind == Kind::read && it->interval && !it->got.empty() && now >= it->interval_deadline;
            if (due_total || due_interval) {
                PIRP irp = it->irp;
                // The entry is copied before the iterator advances, because take_locked erases it.
                Held held = *it;
                ++it;
                if (!take_locked(irp)) continue;
                if (held.answer)
                    answers.emplace_back(irp, held.answer);
                else
                    done.push_back({irp, STATUS_TIMEOUT, held.got.size(), held.got});
                continue;
            }
            if (it->timed) next = std::min(next, it->deadline);
            if (it->kind == Kind::read && it->interval && !it->got.empty()) next = std::min(next, it->interval_deadline);
            ++it;
        }
        if (!done.empty() || !answers.empty()) {
            // Completions and answers run unlocked, since both take the mutex. The scan then
            // restarts because held_ may have changed meanwhile.
            lock.unlock();
            finish(done);
            for (auto& answer : answers) answer.second(answer.first);
            lock.lock();
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // Waits the remaining milliseconds plus one, at least 1, so it wakes after the deadline
        // rather than before. A notify from a new request, a feed or the destructor wakes it
        // early.
        wake_.wait_for(mutex_, left.count() > 0 ? static_cast<unsigned long>(left.count()) + 1 : 1);
    }
}

}  // namespace pelvinsim
