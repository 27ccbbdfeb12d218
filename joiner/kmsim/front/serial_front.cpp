// The application's serial calls as requests.
#include "serial_front.h"

#include <cstring>

namespace serialfront {

// Clears the port first, so a failed open leaves it empty. A name starting with a backslash is
// used as it stands; any other name gets the "\\.\" prefix, so "COM5" opens "\\.\COM5". The port
// is set only when the open succeeds, and the open's status is returned either way.
NTSTATUS ComPort::open(const std::wstring& name, std::unique_ptr<ComPort>* port) {
    port->reset();
    std::wstring path = (!name.empty() && name[0] == L'\\') ? name : L"\\\\.\\" + name;
    std::unique_ptr<kmsim::UserFile> file;
    NTSTATUS status = kmsim::UserFile::open(path, &file);
    if (NT_SUCCESS(status)) port->reset(new ComPort(std::move(file)));
    return status;
}

// A write carries no data back; the byte count is the request's information field.
Transfer ComPort::write(const std::vector<uint8_t>& data) {
    kmsim::IoResult result = file_->write(data);
    return Transfer{result.status, {}, static_cast<ULONG>(result.information)};
}

Transfer ComPort::read(ULONG length) {
    kmsim::IoResult result = file_->read(length);
    return Transfer{result.status, result.data, static_cast<ULONG>(result.information)};
}

std::shared_ptr<kmsim::IoOperation> ComPort::begin_write(const std::vector<uint8_t>& data) { return file_->start_write(data); }
std::shared_ptr<kmsim::IoOperation> ComPort::begin_read(ULONG length) { return file_->start_read(length); }

// Sends the value's raw bytes as the request's input and asks for no output.
template <typename T>
NTSTATUS ComPort::set(ULONG code, const T& value) {
    return file_->ioctl(code, bytes_of(value), 0).status;
}

// Asks for exactly sizeof(T) bytes. On success, an answer of any other length gives
// STATUS_INFO_LENGTH_MISMATCH and leaves *value untouched. On failure, *value is also untouched
// and the request's status is returned.
template <typename T>
NTSTATUS ComPort::get(ULONG code, T* value) {
    kmsim::IoResult result = file_->ioctl(code, {}, sizeof(T));
    if (NT_SUCCESS(result.status)) {
        if (result.information != sizeof(T)) return STATUS_INFO_LENGTH_MISMATCH;
        memcpy(value, result.data.data(), sizeof(T));
    }
    return result.status;
}

// Sends baud, line control, chars and handflow in that order and stops at the first failure. The
// settings after it are never sent, so the port may be left half changed.
NTSTATUS ComPort::set_state(const CommState& state) {
    NTSTATUS status = set(IOCTL_SERIAL_SET_BAUD_RATE, state.baud);
    if (NT_SUCCESS(status)) status = set(IOCTL_SERIAL_SET_LINE_CONTROL, state.line);
    if (NT_SUCCESS(status)) status = set(IOCTL_SERIAL_SET_CHARS, state.chars);
    if (NT_SUCCESS(status)) status = set(IOCTL_SERIAL_SET_HANDFLOW, state.handflow);
    return status;
}

// Stops at the first failed query. The fields after it keep whatever the caller's state held.
NTSTATUS ComPort::get_state(CommState* state) {
    NTSTATUS status = get(IOCTL_SERIAL_GET_BAUD_RATE, &state->baud);
    if (NT_SUCCESS(status)) status = get(IOCTL_SERIAL_GET_LINE_CONTROL, &state->line);
    if (NT_SUCCESS(status)) status = get(IOCTL_SERIAL_GET_CHARS, &state->chars);
    if (NT_SUCCESS(status)) status = get(IOCTL_SERIAL_GET_HANDFLOW, &state->handflow);
    return status;
}

NTSTATUS ComPort::set_baud(ULONG baud) { return set(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{baud}); }

// *baud is written even on failure. It is then 0, because get leaves the zeroed value untouched.
NTSTATUS ComPort::get_baud(ULONG* baud) {
    SERIAL_BAUD_RATE value{};
    NTSTATUS status = get(IOCTL_SERIAL_GET_BAUD_RATE, &value);
    *baud = value.BaudRate;
    return status;
}

NTSTATUS ComPort::set_line_control(UCHAR word_length, UCHAR parity, UCHAR stop_bits) {
    SERIAL_LINE_CONTROL line;
    line.WordLength = word_length;
    line.Parity = parity;
    line.StopBits = stop_bits;
    return set(IOCTL_SERIAL_SET_LINE_CONTROL, line);
}

NTSTATUS ComPort::get_line_control(SERIAL_LINE_CONTROL* line) { return get(IOCTL_SERIAL_GET_LINE_CONTROL, line); }
NTSTATUS ComPort::set_handflow(const SERIAL_HANDFLOW& handflow) { return set(IOCTL_SERIAL_SET_HANDFLOW, handflow); }
NTSTATUS ComPort::get_handflow(SERIAL_HANDFLOW* handflow) { return get(IOCTL_SERIAL_GET_HANDFLOW, handflow); }
NTSTATUS ComPort::set_timeouts(const SERIAL_TIMEOUTS& timeouts) { return set(IOCTL_SERIAL_SET_TIMEOUTS, timeouts); }
NTSTATUS ComPort::get_timeouts(SERIAL_TIMEOUTS* timeouts) { return get(IOCTL_SERIAL_GET_TIMEOUTS, timeouts); }

NTSTATUS ComPort::set_dtr(bool on) { return file_->ioctl(on ? IOCTL_SERIAL_SET_DTR : IOCTL_SERIAL_CLR_DTR, {}, 0).status; }
NTSTATUS ComPort::set_rts(bool on) { return file_->ioctl(on ? IOCTL_SERIAL_SET_RTS : IOCTL_SERIAL_CLR_RTS, {}, 0).status; }
NTSTATUS ComPort::set_break(bool on) {
    return file_->ioctl(on ? IOCTL_SERIAL_SET_BREAK_ON : IOCTL_SERIAL_SET_BREAK_OFF, {}, 0).status;
}

NTSTATUS ComPort::modem_status(ULONG* bits) { return get(IOCTL_SERIAL_GET_MODEMSTATUS, bits); }
NTSTATUS ComPort::properties(SERIAL_COMMPROP* properties) { return get(IOCTL_SERIAL_GET_PROPERTIES, properties); }

NTSTATUS ComPort::set_mask(ULONG mask) { return set(IOCTL_SERIAL_SET_WAIT_MASK, mask); }
NTSTATUS ComPort::get_mask(ULONG* mask) { return get(IOCTL_SERIAL_GET_WAIT_MASK, mask); }

// The status is returned as the request gave it. Events are 0 when the answer holds fewer than
// four bytes.
NTSTATUS ComPort::wait_event(ULONG* events) {
    kmsim::IoResult result = file_->ioctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, sizeof(ULONG));
    *events = events_of(result);
    return result.status;
}

// Returns at once. Once the operation completes, pass its result to events_of to read the mask.
std::shared_ptr<kmsim::IoOperation> ComPort::begin_wait_event() {
    return file_->start_ioctl(IOCTL_SERIAL_WAIT_ON_MASK, {}, sizeof(ULONG));
}

// Copies only the first ULONG of the answer. A shorter answer, as from a cancelled or failed wait,
// reads as no events.
ULONG ComPort::events_of(const kmsim::IoResult& result) {
    ULONG events = 0;
    if (result.data.size() >= sizeof(ULONG)) memcpy(&events, result.data.data(), sizeof(ULONG));
    return events;
}

// The SERIAL_PURGE_* flags travel as a ULONG input buffer.
NTSTATUS ComPort::purge(ULONG flags) { return set(IOCTL_SERIAL_PURGE, flags); }

// Either output may be null and is then skipped. On failure both outputs receive zeros, because
// the query leaves value as initialised.
NTSTATUS ComPort::clear_error(ULONG* errors, SERIAL_STATUS* status) {
    SERIAL_STATUS value{};
    NTSTATUS result = get(IOCTL_SERIAL_GET_COMMSTATUS, &value);
    if (errors) *errors = value.Errors;
    if (status) *status = value;
    return result;
}

// Passes the request through unchanged, so callers can send short or odd buffers that the typed
// calls would reject.
kmsim::IoResult ComPort::ioctl(ULONG code, const std::vector<uint8_t>& input, ULONG output_length) {
    return file_->ioctl(code, input, output_length);
}

void ComPort::cancel_io() { file_->cancel_io(); }
NTSTATUS ComPort::close() { return file_->close(); }

}  // namespace serialfront
