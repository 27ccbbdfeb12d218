// Oskarel's exported interface: reset a unit's serial port or check that it is alive,
// by local COM number or by the unit's address and port number.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {
int32_t WINAPI sio_resetport(int32_t com, const char* password, int32_t length);
int32_t WINAPI sio_checkalive(int32_t com, int32_t timeout_ms);
int32_t WINAPI sio_resetport_ex(uint32_t ip, int32_t port, const char* password, int32_t length);
int32_t WINAPI sio_checkalive_ex(uint32_t ip, int32_t port, int32_t timeout_ms);
}
