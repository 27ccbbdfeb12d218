// The application's side of a serial port: the calls an application makes on COMn, turned
// into the requests the system's serial API sends to the port's device. Tests read like an
// application: open, write, read, set and get the state, set the mask, wait for an event,
// purge, ClearCommError, close.
#pragma once

#include <kmsim/kmsim.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serialfront {

// The settings SetCommState and GetCommState carry.
struct CommState {
    SERIAL_BAUD_RATE baud{9600};
    SERIAL_LINE_CONTROL line{STOP_BIT_1, NO_PARITY, 8};
    SERIAL_CHARS chars{};
    SERIAL_HANDFLOW handflow{};
};

struct Transfer {
    NTSTATUS status = STATUS_PENDING;
    std::vector<uint8_t> data;  // reads: the bytes read
    ULONG bytes = 0;            // bytes read or written
};

class ComPort {
public:
    // name: "COM7" (opened as "\\.\COM7"), or any path the I/O manager takes ("\Device\X").
    static NTSTATUS open(const std::wstring& name, std::unique_ptr<ComPort>* port);

    // ---- data
    Transfer write(const std::vector<uint8_t>& data);
    Transfer read(ULONG length);
    std::shared_ptr<kmsim::IoOperation> begin_write(const std::vector<uint8_t>& data);
    std::shared_ptr<kmsim::IoOperation> begin_read(ULONG length);

    // ---- state
    NTSTATUS set_state(const CommState& state);  // baud, line control, chars, handflow
    NTSTATUS get_state(CommState* state);
    NTSTATUS set_baud(ULONG baud);
    NTSTATUS get_baud(ULONG* baud);
    NTSTATUS set_line_control(UCHAR word_length, UCHAR parity, UCHAR stop_bits);
    NTSTATUS get_line_control(SERIAL_LINE_CONTROL* line);
    NTSTATUS set_handflow(const SERIAL_HANDFLOW& handflow);
    NTSTATUS get_handflow(SERIAL_HANDFLOW* handflow);
    NTSTATUS set_timeouts(const SERIAL_TIMEOUTS& timeouts);
    NTSTATUS get_timeouts(SERIAL_TIMEOUTS* timeouts);
    NTSTATUS set_dtr(bool on);
    NTSTATUS set_rts(bool on);
    NTSTATUS set_break(bool on);
    NTSTATUS modem_status(ULONG* bits);  // GetCommModemStatus
    NTSTATUS properties(SERIAL_COMMPROP* properties);

    // ---- events
    NTSTATUS set_mask(ULONG mask);  // SetCommMask
    NTSTATUS get_mask(ULONG* mask);
    NTSTATUS wait_event(ULONG* events);  // WaitCommEvent, waiting for the answer
    std::shared_ptr<kmsim::IoOperation> begin_wait_event();
    static ULONG events_of(const kmsim::IoResult& result);  // the mask a wait answered

    // ---- queues
    NTSTATUS purge(ULONG flags);  // SERIAL_PURGE_*
    // ClearCommError: the line errors and the port's status (queues, hold reasons).
    NTSTATUS clear_error(ULONG* errors, SERIAL_STATUS* status);

    // Any request, for the cases the calls above do not cover (short buffers, say).
    kmsim::IoResult ioctl(ULONG code, const std::vector<uint8_t>& input, ULONG output_length);

    void cancel_io();  // CancelIo
    NTSTATUS close();  // CloseHandle: cleanup, then close once nothing holds the port
    kmsim::UserFile& file() { return *file_; }

private:
    explicit ComPort(std::unique_ptr<kmsim::UserFile> file) : file_(std::move(file)) {}
    template <typename T>
    NTSTATUS set(ULONG code, const T& value);
    template <typename T>
    NTSTATUS get(ULONG code, T* value);
    std::unique_ptr<kmsim::UserFile> file_;
};

// Bytes of a value, for requests built by hand.
template <typename T>
std::vector<uint8_t> bytes_of(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

}  // namespace serialfront
