// Vantrel's exported interface: a unit's serial port opened over the network.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {
// Must return 0 before any other call; osio_end must return 0 when the program is done.
int32_t WINAPI osio_init(void);
int32_t WINAPI osio_end(void);
int32_t WINAPI osio_resetserver(const char* ip, const char* password);
int32_t WINAPI osio_checkalive(const char* ip, int32_t timeout_ms);

// Returns a handle of 0 or more, or a negative code; -2 for a port outside 1 to 16 or a malformed
// address, without asking the unit.
int32_t WINAPI osio_open(const char* ip, int32_t port, int32_t timeout_ms);
// 0 on success; -1 for a handle that is invalid or already freed with its entry.
int32_t WINAPI osio_close(int32_t handle);
int32_t WINAPI osio_ioctl(int32_t handle, int32_t baud_index, int32_t mode);
int32_t WINAPI osio_flowctrl(int32_t handle, int32_t flags);
int32_t WINAPI osio_DTR(int32_t handle, int32_t on);
int32_t WINAPI osio_RTS(int32_t handle, int32_t on);
int32_t WINAPI osio_lctrl(int32_t handle, int32_t value);
int32_t WINAPI osio_baud(int32_t handle, int32_t rate);
int32_t WINAPI osio_resetport(int32_t handle, const char* password);
int32_t WINAPI osio_flush(int32_t handle, int32_t value);
int32_t WINAPI osio_iqueue(int32_t handle);
int32_t WINAPI osio_oqueue(int32_t handle);
int32_t WINAPI osio_xonxoff_chars(int32_t handle, int32_t xon, int32_t xoff);
int32_t WINAPI osio_set_xoff(int32_t handle);
int32_t WINAPI osio_set_xon(int32_t handle);

// Returns the number of bytes read; 0 when nothing arrives within the read time-out.
int32_t WINAPI osio_read(int32_t handle, char* buffer, int32_t size);
// -1, the value after an open, does not wait; 0 waits without limit.
int32_t WINAPI osio_SetReadTimeouts(int32_t handle, int32_t value);
int32_t WINAPI osio_write(int32_t handle, const char* data, int32_t length);
int32_t WINAPI osio_SetWriteTimeouts(int32_t handle, int32_t value);

int32_t WINAPI osio_lstatus(int32_t handle);
int32_t WINAPI osio_data_status(int32_t handle);

int32_t WINAPI osio_break(int32_t handle, int32_t milliseconds);
int32_t WINAPI osio_break_on(int32_t handle);
int32_t WINAPI osio_break_off(int32_t handle);
int32_t WINAPI osio_breakcount(int32_t handle);
}
