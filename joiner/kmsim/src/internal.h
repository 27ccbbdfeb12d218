// Shared state of the kernel layer's parts.
#pragma once

#include <kmsim/kmsim.h>

#include <atomic>
#include <mutex>
#include <string>

// The layer's own thread object: what KeGetCurrentThread returns and what a thread handle
// refers to. Waitable: signalled once the thread has ended.
struct _KTHREAD {
    DISPATCHER_HEADER Header;
    KPRIORITY priority;
    PKSTART_ROUTINE start;
    PVOID context;
    bool system;
    KIRQL irql;
    int spin_locks_held;
};

namespace kmsim::detail {

// Formats and records a violation; fatal ones abort after printing, because the real kernel
// would stop there (deadlock, bug check) and going on would only hide the cause.
void violation(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

PKTHREAD current_thread();
KIRQL& current_irql();

void signal_object_locked(void* object);  // wakes waiters of object; dispatcher lock held
void set_thread_ended(PKTHREAD thread);

// Pool accounting for the layer's own allocations that are not the driver's (IRPs, file
// objects, system buffers): plain heap, no tag checks, no injected failures.
void* internal_alloc(size_t size);
void internal_free(void* p);
bool irp_allocation_fails(const char* routine);
// True when the test's fault hook makes this call fail (see kmsim::on_fault_call). Called
// with no lock of the layer held.
bool fault_call_fails(const char* routine, const std::wstring& name, SIZE_T size = 0, ULONG tag = 0);
// Pool the kernel allocates for a driver (freed by the driver with ExFreePool): no tag rule,
// no injected failure.
void* kernel_pool_alloc(POOL_TYPE type, size_t size, ULONG tag);
// True (and the status) when the test made this routine fail for this name argument.
bool routine_fails(const char* routine, const std::wstring& name, NTSTATUS* status);

// Object manager: reference-counted objects and the kernel handle table.
enum class ObjectKind { device, file, thread, driver };
void register_object(void* object, ObjectKind kind);
HANDLE create_handle(void* object);
void reference_object(void* object);
void dereference_object(void* object, bool defer_close = false);

// The I/O manager, used by the object manager when references and handles go away.
void file_last_reference(PFILE_OBJECT file);  // sends CLOSE and frees the file

// Completes an I/O-manager-owned IRP after the drivers are done with it.
void finish_irp(PIRP irp);

void reset_sync();
void reset_pool();
void reset_io();
void reset_registry();

std::wstring lower(const std::wstring& text);
std::wstring from_unicode(PCUNICODE_STRING text);
std::string narrow(const std::wstring& text);

}  // namespace kmsim::detail
