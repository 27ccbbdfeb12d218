// The test side of the user-mode kernel layer: load and unload drivers, look at the object
// namespace, act as an application that opens devices and sends them requests, control the
// registry and the pool, and collect the misuses of kernel interfaces the layer detected.
#pragma once

#include <kmsim/ddk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kmsim {

// ---------------------------------------------------------------------------------------------
// The whole layer

// Forgets every object of the previous test: devices, links, handles, registry contents,
// pool accounting, failure injections and recorded violations. Drivers must be unloaded and
// their system threads ended before; a thread still running is reported as a violation.
void reset();

// Misuses of kernel interfaces that the layer detected (wrong pool tag, double completion, a
// cancel routine left set at completion, buffered output longer than the buffer, waiting at
// DISPATCH_LEVEL, ...). Each is also printed to stderr when it happens.
std::vector<std::string> violations();
void clear_violations();
void report_violation(const std::string& text);

// Polls the condition every millisecond until it holds (true) or timeout_ms pass (false).
// For what completes on the layer's own threads, such as a CLOSE deferred to a worker.
bool wait_until(const std::function<bool()>& condition, unsigned timeout_ms = 10000);

// ---------------------------------------------------------------------------------------------
// Drivers and the object namespace

// Creates the driver object "\Driver\<name>" and runs its entry point on the calling thread.
// On failure the driver object is gone again and nullptr is returned.
PDRIVER_OBJECT load_driver(const std::wstring& name, PDRIVER_INITIALIZE entry,
                           const std::wstring& registry_path, NTSTATUS* status = nullptr);
// Calls the driver's unload routine (also while handles to its devices are open) and frees
// the driver object once its last device is gone.
void unload_driver(PDRIVER_OBJECT driver);

// A device by its name ("\Device\Glemora7", "\PelvinControl"); nullptr when none.
PDEVICE_OBJECT find_device(const std::wstring& name);
// The target of a symbolic link ("\DosDevices\COM7" and "\??\COM7" are the same link).
std::optional<std::wstring> symbolic_link(const std::wstring& link);
// The name a device was created with (empty for unnamed devices).
std::wstring device_name(PDEVICE_OBJECT device);
// The highest device attached above a device (the device itself when none is).
PDEVICE_OBJECT attached_top(PDEVICE_OBJECT device);
// Devices that have been deleted but are still referenced by open files.
size_t devices_awaiting_release();

// Makes a kernel routine fail with the given status for the calls whose name argument the
// predicate accepts (no predicate: every call). Routines: "IoCreateDevice" (device name),
// "IoCreateSymbolicLink" (link name), "IoAttachDevice" (target name), "ZwCreateFile" (path),
// "PsCreateSystemThread" (empty name).
void fail_routine(const std::string& routine, NTSTATUS status,
                  std::function<bool(const std::wstring& name)> predicate = nullptr);
void clear_routine_failures();

// ---------------------------------------------------------------------------------------------
// Running short of resources (what a low-resources verifier does)

// One call of a routine that can fail for want of resources: a pool allocation
// ("ExAllocatePoolWithTag", with its size and tag), an IRP allocation ("IoAllocateIrp",
// "IoBuildDeviceIoControlRequest", "IoBuildSynchronousFsdRequest"), or one of
// "IoCreateDevice", "IoCreateSymbolicLink", "IoAttachDevice", "ZwCreateFile",
// "PsCreateSystemThread", "RtlQueryRegistryValues", "RtlWriteRegistryValue",
// "RtlDeleteRegistryValue" (with its name argument: device, link, path, or registry path
// and value name).
struct FaultCall {
    std::string routine;
    std::wstring name;
    SIZE_T size = 0;
    ULONG tag = 0;
};
// Asked at every such call, from the calling thread and with no lock of the layer held.
// Answering true makes the call fail as the kernel's does when it runs short: NULL for the
// allocations, STATUS_INSUFFICIENT_RESOURCES for the routines. A hook that always answers
// false lists the calls. nullptr stops it; reset() too.
void on_fault_call(std::function<bool(const FaultCall&)> hook);

// ---------------------------------------------------------------------------------------------
// Nonpaged pool

struct PoolStats {
    size_t live_blocks = 0;
    size_t live_bytes = 0;
    size_t allocations = 0;         // successful allocations since reset
    size_t failed_allocations = 0;  // allocations refused by an injected failure
};
PoolStats pool_stats();
// The blocks and bytes still allocated with one tag (the other figures are 0).
PoolStats pool_stats(ULONG tag);

// From now on every allocation must use this tag and pool type; anything else is a violation.
// The tag is the 32-bit value the driver passes (for 'Ddk ' as the four bytes 'D','d','k',' '
// in memory order use pool_tag("Ddk ")).
void require_pool(ULONG tag, POOL_TYPE type = NonPagedPool);
constexpr ULONG pool_tag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

struct PoolRequest {
    POOL_TYPE type;
    SIZE_T size;
    ULONG tag;
    size_t sequence;  // 1 for the first allocation after reset or the last fail_pool call
};
// Allocations for which the predicate answers true fail (return NULL). nullptr stops it.
void fail_pool(std::function<bool(const PoolRequest&)> predicate);
// Convenience: the n-th allocation from now fails (1 = the next one), the others succeed.
void fail_pool_nth(size_t n);
// Allocations of IRPs (IoAllocateIrp, IoBuildDeviceIoControlRequest, ...) for which the
// predicate answers true fail. The argument is the sequence number as above.
void fail_irp_allocation(std::function<bool(size_t sequence)> predicate);

// ---------------------------------------------------------------------------------------------
// The clock

// The clock tick in 100 ns units. Delays (KeDelayExecutionThread) and wait time-outs end at
// the first tick at or after their due time, as the kernel's timers expire only at a clock
// interrupt; KeQueryTimeIncrement reports it. The default is 1 ms (10000), kinder than NT's
// usual 15.625 ms (156250), which set_clock_tick(156250) models. reset() keeps the tick.
void set_clock_tick(ULONG hundred_ns);
ULONG clock_tick();

// ---------------------------------------------------------------------------------------------
// System threads

struct ThreadInfo {
    PKSTART_ROUTINE start = nullptr;
    PVOID context = nullptr;
    KPRIORITY priority = 0;  // the last priority set with KeSetPriorityThread (8 at start)
    bool running = false;
};
std::vector<ThreadInfo> system_threads();
size_t running_system_threads();
// Waits up to timeout_ms for every system thread to end; returns how many still run. A
// driver's unload typically waits for an event its threads set just before they end, so
// the threads may still be finishing when the unload returns.
size_t wait_system_threads(unsigned timeout_ms = 10000);

// ---------------------------------------------------------------------------------------------
// Registry (paths are absolute: "\Registry\Machine\...", case-insensitive)

struct RegValue {
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
    uint32_t dword() const;
    std::wstring string() const;
};

namespace registry {
extern const wchar_t* const machine;    // \Registry\Machine
extern const wchar_t* const services;   // \Registry\Machine\System\CurrentControlSet\Services
extern const wchar_t* const devicemap;  // \Registry\Machine\Hardware\DeviceMap

void create_key(const std::wstring& path);  // with every missing parent
bool key_exists(const std::wstring& path);
void delete_key(const std::wstring& path);  // with its subkeys
void set_value(const std::wstring& path, const std::wstring& name, ULONG type,
               const std::vector<uint8_t>& data);  // creates the key when needed
void set_dword(const std::wstring& path, const std::wstring& name, uint32_t value);
void set_binary(const std::wstring& path, const std::wstring& name, const std::vector<uint8_t>& data);
void set_string(const std::wstring& path, const std::wstring& name, const std::wstring& value);
std::optional<RegValue> value(const std::wstring& path, const std::wstring& name);
void delete_value(const std::wstring& path, const std::wstring& name);
std::vector<std::wstring> value_names(const std::wstring& path);  // in creation order
std::vector<std::wstring> subkeys(const std::wstring& path);
// Writes and deletes made through the kernel routines for which the predicate answers true
// fail with STATUS_ACCESS_DENIED. nullptr stops it.
void fail_writes(std::function<bool(const std::wstring& path, const std::wstring& name)> predicate);
}  // namespace registry

// ---------------------------------------------------------------------------------------------
// Acting as an application: the I/O manager's user side

struct IoResult {
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    std::vector<uint8_t> data;  // read data or output buffer, information bytes long
};

// One request in flight. The request holds its own buffers; the object may outlive the file.
class IoOperation {
public:
    virtual ~IoOperation() = default;
    virtual bool done() const = 0;
    // Waits at most timeout_ms for the completion; true when completed.
    virtual bool wait(unsigned timeout_ms) = 0;
    virtual IoResult result() const = 0;  // status STATUS_PENDING while not completed
    virtual void cancel() = 0;            // IoCancelIrp on the request
};

// Requests that a synchronous call waits for before it gives up with STATUS_IO_TIMEOUT (and
// records a violation): generous, so that only a request that never completes trips it.
constexpr unsigned sync_timeout_ms = 60000;

// A handle an application holds on a device. Opening runs the I/O manager's checks
// (exclusive devices refuse a second open with STATUS_ACCESS_DENIED) and sends IRP_MJ_CREATE;
// close() sends IRP_MJ_CLEANUP, and IRP_MJ_CLOSE once no request holds the file any more.
class UserFile {
public:
    // path: "\\.\COM7", "\??\COM7", "\DosDevices\COM7" or a device name such as "\Device\X".
    static NTSTATUS open(const std::wstring& path, std::unique_ptr<UserFile>* file);
    ~UserFile();  // closes when still open
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    std::shared_ptr<IoOperation> start_read(ULONG length, ULONG key = 0);
    std::shared_ptr<IoOperation> start_write(const std::vector<uint8_t>& data, ULONG key = 0);
    std::shared_ptr<IoOperation> start_ioctl(ULONG code, const std::vector<uint8_t>& input,
                                             ULONG output_length);
    // A device control request as a careless or hostile application sends it: the lengths it
    // states need not match the buffers it has. `input` is the input buffer (nullopt: a null
    // pointer), `output_room` the size of the output buffer (nullopt: a null pointer). The I/O
    // manager treats it by the code's transfer method, as the kernel does: a buffered or
    // direct request whose stated length runs past its buffer fails with
    // STATUS_ACCESS_VIOLATION (probing the user buffer), and a system buffer it cannot
    // allocate (above 64 MiB here) with STATUS_INSUFFICIENT_RESOURCES, before any driver
    // sees it; a METHOD_NEITHER request reaches the driver with the raw pointers and the
    // stated lengths. Output written past the real buffer is reported as a violation.
    std::shared_ptr<IoOperation> start_raw_ioctl(ULONG code, const std::optional<std::vector<uint8_t>>& input,
                                                 ULONG input_length, std::optional<ULONG> output_room,
                                                 ULONG output_length);
    // Sends a request of another major function (FLUSH_BUFFERS, QUERY_INFORMATION, ...) with
    // no buffer.
    std::shared_ptr<IoOperation> start_other(UCHAR major);

    IoResult read(ULONG length);
    IoResult write(const std::vector<uint8_t>& data);
    IoResult ioctl(ULONG code, const std::vector<uint8_t>& input, ULONG output_length);

    void cancel_io();   // cancels every request of this handle still in flight
    NTSTATUS close();   // status of the cleanup request
    bool is_open() const { return file_ != nullptr; }
    PFILE_OBJECT file_object() const { return file_; }

private:
    struct Buffers;
    explicit UserFile(PFILE_OBJECT file) : file_(file) {}
    std::shared_ptr<IoOperation> start(UCHAR major, ULONG code, const std::vector<uint8_t>& input,
                                       ULONG output_length, ULONG key, const Buffers* raw = nullptr);
    PFILE_OBJECT file_;
};

}  // namespace kmsim
