// The object manager and the I/O manager: drivers, devices, symbolic links, files, handles,
// IRPs with their stack locations, completion and cancel, and the application's side.
#include "internal.h"
#include <kmsim/os_sync.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

using namespace kmsim::detail;

namespace {

// ---------------------------------------------------------------------------------------------
// Objects and handles

struct ObjectInfo {
    // Decides what dereference_object does when the count reaches zero, and which object type
    // ObReferenceObjectByHandle reports for a handle.
    ObjectKind kind;
    // Counts every reference, including one for each open handle. open_handle_locked raises this
    // and handles together, and register_object starts it at 1 for the creation reference.
    LONG references;
    // Open handles only. When this falls to zero for a file, close_handle sends CLEANUP.
    LONG handles;
};

// Guards g_objects, g_handles and g_next_handle.
kmsim::os::Mutex g_objects_lock;
std::unordered_map<void*, ObjectInfo> g_objects;
std::unordered_map<HANDLE, void*> g_handles;
// Handle values start here and open_handle_locked raises this by 4 for each new handle. No value
// is ever handed out twice, so a closed handle can never come back as a live one.
uintptr_t g_next_handle = 0x1000;

// ---------------------------------------------------------------------------------------------
// Namespace: devices and symbolic links

struct DeviceInfo {
    // Kept as the driver gave it, not lower-cased. IoDeleteDevice lowers it again to find its
    // g_devices key.
    std::wstring name;
    PDEVICE_OBJECT attached_to = nullptr;  // the device this one is attached above
    // Set by IoDeleteDevice. The entry stays until free_device_memory or reset_io erases it, and
    // devices_awaiting_release counts the entries that have this set.
    bool deleted = false;
};

// Guards the namespace maps, g_device_info, g_drivers and g_routine_failures. It also guards each
// device's ReferenceCount, which counts the files open on it.
kmsim::os::Mutex g_io_lock;
std::map<std::wstring, PDEVICE_OBJECT> g_devices;  // lower-case name -> device
std::map<std::wstring, std::wstring> g_links;      // lower-case "\??\X" -> target as given
std::unordered_map<PDEVICE_OBJECT, DeviceInfo> g_device_info;
std::vector<PDRIVER_OBJECT> g_drivers;

// A failure a test asked for with fail_routine. Calls of routine whose name argument satisfies
// predicate fail with status. An empty predicate matches every name.
struct RoutineFailure {
    std::string routine;
    NTSTATUS status;
    std::function<bool(const std::wstring&)> predicate;
};
std::vector<RoutineFailure> g_routine_failures;  // under g_io_lock

// The test's fault hook is asked first, outside g_io_lock as that hook requires, and its failures
// always report STATUS_INSUFFICIENT_RESOURCES. After that, the first matching entry of
// g_routine_failures wins, in the order fail_routine added them.
bool injected_failure(const char* routine, const std::wstring& name, NTSTATUS* status) {
    if (fault_call_fails(routine, name)) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return true;
    }
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    for (const RoutineFailure& failure : g_routine_failures)
        if (failure.routine == routine && (!failure.predicate || failure.predicate(name))) {
            *status = failure.status;
            return true;
        }
    return false;
}

// "\DosDevices\X", "\GLOBAL??\X" and "\\.\X" all name "\??\X".
std::wstring normalise_name(const std::wstring& name) {
    static const wchar_t* const prefixes[] = {L"\\dosdevices\\", L"\\global??\\", L"\\\\.\\", L"\\??\\"};
    std::wstring low = lower(name);
    for (const wchar_t* prefix : prefixes) {
        size_t n = wcslen(prefix);
        if (low.compare(0, n, prefix) == 0) return L"\\??\\" + low.substr(n);
    }
    return low;
}

// Follows AttachedDevice up to the highest device of the stack. Both callers hold g_io_lock, so
// attaching and detaching cannot change the chain during the walk.
PDEVICE_OBJECT top_of(PDEVICE_OBJECT device) {
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

// ---------------------------------------------------------------------------------------------
// IRPs

enum class IrpOrigin { driver, built, io };

// Declared ahead because IrpRecord holds a shared pointer to it.
class Operation;

// Bookkeeping for an IRP, keyed by its address in g_irps. An IRP counts as live exactly while its
// record exists; irp_live, IoFreeIrp and IoCancelIrp all rely on this.
struct IrpRecord {
    // driver means IoAllocateIrp, built means the IoBuild routines, and io means the I/O manager's
    // own requests. IofCompleteRequest chooses its last steps by this value.
    IrpOrigin origin;
    std::shared_ptr<Operation> operation;  // io: the application's request
    PFILE_OBJECT file = nullptr;           // io: the file the request holds a reference on
    bool completed = false;                // reached the end of IoCompleteRequest
    int pins = 0;                          // IoCancelIrp calls in progress
    // Set when the IRP is freed or finished while pinned. The call that drops the last pin then
    // releases the memory instead.
    bool free_when_unpinned = false;
};

// Guards g_irps and g_quarantine. Operation::cancel takes an operation's mutex_ inside this lock,
// and no code here takes this lock while holding an operation's mutex_, so the order stays fixed.
kmsim::os::Mutex g_irp_lock;
std::unordered_map<PIRP, IrpRecord> g_irps;
std::deque<PIRP> g_quarantine;  // freed IRPs kept unusable for a while, so late use is caught
// At most this many freed IRPs are held back. Pushing the 513th one really frees the oldest.
constexpr size_t quarantine_size = 512;

// One cancel spin lock serves every IRP. cancel_pinned reads its value to tell whether a cancel
// routine released it.
KSPIN_LOCK g_cancel_lock = 0;

// System buffers of the I/O manager, with guard bytes behind them.
constexpr size_t buffer_guard = 16;
// free_system_buffer expects every guard byte behind a system buffer to still hold this value.
constexpr unsigned char buffer_guard_fill = 0xFB;
// A new system buffer is filled with this value before any input is copied in, so bytes the driver
// never received have a known content.
constexpr unsigned char buffer_fresh_fill = 0xCD;
// Behind an application's own output buffer of a control request.
constexpr size_t user_guard = 16;
// finish_irp expects every byte past guarded_room in an application's output buffer to still hold
// this value.
constexpr unsigned char user_guard_fill = 0xFA;
// The largest system buffer the I/O manager allocates for a request; a larger one fails as
// the pool would.
constexpr size_t max_system_buffer = 64u << 20;

// Lays the block out as two size_t words, the first holding the usable size, then the buffer, then
// buffer_guard bytes. The caller gets the address just past the header. On a 64-bit build a
// 32-byte request takes 16 + 32 + 16 = 64 bytes. free_system_buffer and IofCompleteRequest read
// the size back from the header, so any buffer they see must come from here.
void* alloc_system_buffer(size_t size) {
    auto* raw = static_cast<unsigned char*>(internal_alloc(sizeof(size_t) * 2 + size + buffer_guard));
    reinterpret_cast<size_t*>(raw)[0] = size;
    unsigned char* buffer = raw + sizeof(size_t) * 2;
    memset(buffer, buffer_fresh_fill, size);
    memset(buffer + size, buffer_guard_fill, buffer_guard);
    return buffer;
}

// A null pointer returns at once. Otherwise it steps back over the header to recover the size,
// reports once if any guard byte changed, and frees the whole block. The argument what names the
// request in the report.
void free_system_buffer(void* p, const char* what) {
    if (!p) return;
    auto* buffer = static_cast<unsigned char*>(p);
    unsigned char* raw = buffer - sizeof(size_t) * 2;
    size_t size = reinterpret_cast<size_t*>(raw)[0];
    for (size_t i = 0; i < buffer_guard; ++i)
        if (buffer[size + i] != buffer_guard_fill) {
            violation("a driver wrote past the %zu-byte system buffer of %s", size, what);
            break;
        }
    internal_free(raw);
}

// The parameters and buffers of a device control request, by the code's transfer method.
void prepare_control(PIRP irp, ULONG code, PVOID input, ULONG input_length, PVOID output, ULONG output_length) {
    // The parameters go into the next stack location, the one the first IoCallDriver will make
    // current.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = input_length;
    stack->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    // Only an output with both a pointer and a length sets IRP_INPUT_OPERATION. finish_irp and
    // IofCompleteRequest use that flag to decide whether data is copied back to the caller.
    bool has_output = output && output_length;
    // The transfer method is held in the control code's low two bits.
    switch (code & 3) {
    case METHOD_BUFFERED: {
        // One system buffer serves both directions and is sized for the larger. With 8 input bytes
        // and 32 output bytes it holds 32: the first 8 are copied from the input and the rest keep
        // the fresh fill. With both lengths zero, no buffer is made and no flags are set.
        ULONG length = input_length > output_length ? input_length : output_length;
        if (length) {
            irp->AssociatedIrp.SystemBuffer = alloc_system_buffer(length);
            if (input && input_length) memcpy(irp->AssociatedIrp.SystemBuffer, input, input_length);
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (has_output ? IRP_INPUT_OPERATION : 0);
            irp->UserBuffer = output;
        }
        break;
    }
    // The driver receives the caller's own pointers, and nothing is allocated.
    case METHOD_NEITHER:
        stack->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        irp->Flags = has_output ? IRP_INPUT_OPERATION : 0;
        break;
    default:  // direct I/O: the input buffered, the output described by a memory descriptor
        if (input && input_length) {
            irp->AssociatedIrp.SystemBuffer = alloc_system_buffer(input_length);
            memcpy(irp->AssociatedIrp.SystemBuffer, input, input_length);
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (has_output) {
            // The descriptor goes straight into MdlAddress. Completion frees the whole MDL chain.
            irp->MdlAddress = IoAllocateMdl(output, output_length, FALSE, FALSE, nullptr);
            irp->Flags |= IRP_INPUT_OPERATION;
        }
        break;
    }
}

PIRP new_irp(CCHAR stack_size, IrpOrigin origin) {
    // A stack size below 1 is reported, but the IRP is still built.
    if (stack_size < 1) violation("an IRP with %d stack locations", stack_size);
    USHORT size = IoSizeOfIrp(stack_size);
    auto irp = static_cast<PIRP>(internal_alloc(size));
    irp->Type = IO_TYPE_IRP;
    irp->Size = size;
    irp->StackCount = stack_size;
    // CurrentLocation starts one past the last location, and CurrentStackLocation one past the end
    // of the array. IoGetNextIrpStackLocation therefore gives the highest location. With 3
    // locations, CurrentLocation is 4 and the next location is index 2, which IofCallDriver then
    // makes current as location 3.
    irp->CurrentLocation = stack_size + 1;
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stack_size;
    InitializeListHead(&irp->ThreadListEntry);
    // Records the allocating thread as the IRP's thread.
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
    // Creating the record is what makes the IRP live. The record starts with no operation, no file
    // and no pins.
    g_irps[irp].origin = origin;
    return irp;
}

// Erasing the record first makes irp_live reject the pointer from then on. The memory is
// overwritten with a fixed pattern and held back instead of freed, so the allocator cannot give
// the same address to a new IRP while it sits in quarantine. Only the entry pushed out past
// quarantine_size is truly freed. The caller holds g_irp_lock and must not touch the IRP
// afterwards.
void release_irp_memory_locked(PIRP irp) {
    g_irps.erase(irp);
    memset(irp, 0xDD, irp->Size);
    g_quarantine.push_back(irp);
    if (g_quarantine.size() > quarantine_size) {
        internal_free(g_quarantine.front());
        g_quarantine.pop_front();
    }
}

// Reports the violation itself. Callers only decide whether to stop (IofCallDriver makes it fatal)
// or to return quietly (IofCompleteRequest).
bool irp_live(PIRP irp, const char* routine) {
    std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
    if (g_irps.count(irp)) return true;
    violation("%s on IRP %p, which is not a live IRP (freed, or never allocated)", routine, (void*)irp);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The application's requests

class Operation : public kmsim::IoOperation {
public:
    bool done() const override {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        return finished_;
    }
    // Recomputes the time left after each wake-up, so early wake-ups never stretch the total past
    // timeout_ms. With a timeout of 0 it returns false at once unless the operation has already
    // finished.
    bool wait(unsigned timeout_ms) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        while (!finished_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The condition variable releases mutex_ while it waits. finish notifies it.
            cv_.wait_for(mutex_, static_cast<unsigned long>(left.count()));
        }
        return true;
    }
    kmsim::IoResult result() const override {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        return result_;
    }
    void cancel() override;

    // Stores the final status and the returned bytes, wakes every waiter and clears irp_. After
    // that, cancel finds nothing to cancel. The data is copied, so it may point into memory freed
    // right afterwards. A null data leaves result_.data as it was.
    void finish(NTSTATUS status, ULONG_PTR information, const void* data, size_t length) {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        result_.status = status;
        result_.information = information;
        if (data) result_.data.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        finished_ = true;
        irp_ = nullptr;
        cv_.notify_all();
    }

    // The rule that a dispatch routine returns STATUS_PENDING exactly when the IRP is marked
    // pending in its stack location, checked once both halves are known.
    void note_returned(NTSTATUS returned, UCHAR major) {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        // Which half arrives first depends on whether the driver completes the IRP before its
        // dispatch returns. Each half records its side, and the check stays silent until the other
        // side is known.
        returned_pending_ = returned == STATUS_PENDING ? 1 : 0;
        major_ = major;
        check_pending_locked();
    }
    void note_marked(bool marked, UCHAR major) {
        std::lock_guard<kmsim::os::Mutex> lock(mutex_);
        marked_pending_ = marked ? 1 : 0;
        major_ = major;
        check_pending_locked();
    }
    // -1 means that half is not known yet. Nothing is reported until both halves are known, and
    // then only a mismatch is reported.
    void check_pending_locked() {
        if (returned_pending_ < 0 || marked_pending_ < 0 || returned_pending_ == marked_pending_) return;
        if (returned_pending_)
            violation("dispatch of major function %u returned STATUS_PENDING without marking the IRP pending", major_);
        else
            violation("dispatch of major function %u marked the IRP pending but did not return STATUS_PENDING", major_);
    }

    mutable kmsim::os::Mutex mutex_;
    kmsim::os::CondVar cv_;
    // -1 until note_returned runs; then 1 for STATUS_PENDING and 0 for anything else.
    int returned_pending_ = -1;
    // -1 until note_marked runs; then whether the first stack location was marked pending when
    // completion reached it.
    int marked_pending_ = -1;
    UCHAR major_ = 0;
    bool finished_ = false;
    kmsim::IoResult result_;
    PIRP irp_ = nullptr;              // while in flight
    std::vector<uint8_t> user_buffer;  // the application's output buffer (METHOD_NEITHER and reads)
    size_t guarded_room = 0;          // control requests: user_buffer's size before its guard bytes
    // Only control requests have guard bytes. finish_irp checks them, and clamps the returned
    // length to guarded_room, only when this is set.
    bool guarded = false;
    std::vector<uint8_t> input_copy;   // the application's input buffer (METHOD_NEITHER)
    bool output_in_system_buffer = false;  // buffered I/O: the output comes back from there
    // The output length the request states. finish_irp reports a larger IoStatus.Information and
    // cuts it down to this.
    ULONG output_length = 0;
    // The file the request holds a reference on for its whole run. It is null for CLOSE, which
    // goes out once the file has no references and must not take one.
    PFILE_OBJECT file = nullptr;
};

kmsim::os::Mutex g_open_ops_lock;
// The application's in-flight requests for each file. They are held as weak pointers so the list
// never keeps a finished operation alive. start prunes expired entries and discard_file drops the
// file's whole list.
std::unordered_map<PFILE_OBJECT, std::vector<std::weak_ptr<Operation>>> g_open_ops;

NTSTATUS call_and_wait(PDEVICE_OBJECT device, PIRP irp, const std::shared_ptr<Operation>& op);

// Reads the operation's IRP under its own mutex_, then checks under g_irp_lock that the IRP is
// still live, not yet completed and still owned by this operation, because it may have been
// finished in between. The extra pin keeps the memory from being released while IoCancelIrp runs.
// The final unpin releases it if finish_irp or IoFreeIrp asked for that meanwhile.
void cancel_irp_of(const std::shared_ptr<Operation>& op) {
    PIRP irp;
    {
        std::lock_guard<kmsim::os::Mutex> lock(op->mutex_);
        irp = op->irp_;
    }
    if (!irp) return;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        auto it = g_irps.find(irp);
        if (it == g_irps.end() || it->second.completed || it->second.operation != op) return;
        it->second.pins++;
    }
    IoCancelIrp(irp);
    std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
    auto it = g_irps.find(irp);
    if (it != g_irps.end() && --it->second.pins == 0 && it->second.free_when_unpinned) release_irp_memory_locked(irp);
}

// Looks the IRP up while holding g_irp_lock, so the record cannot vanish between reading irp_ and
// copying the record's shared pointer. That copy keeps the operation alive through cancel_irp_of.
// Nothing happens if the request has finished or never had an IRP.
void Operation::cancel() {
    // The IRP record keeps a shared pointer to this operation while it is in flight.
    std::shared_ptr<Operation> self;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        PIRP irp;
        {
            std::lock_guard<kmsim::os::Mutex> own(mutex_);
            irp = irp_;
        }
        auto it = irp ? g_irps.find(irp) : g_irps.end();
        if (it == g_irps.end()) return;
        self = it->second.operation;
    }
    // self is null once finish_irp has cleared the record's operation, even while a pin keeps the
    // record itself.
    if (self) cancel_irp_of(self);
}

// ---------------------------------------------------------------------------------------------
// Files

void discard_file(PFILE_OBJECT file);

// Every file uses synchronous I/O and starts with the creation reference from register_object. The
// caller either hands that reference to a handle or keeps it.
PFILE_OBJECT new_file(PDEVICE_OBJECT device) {
    auto file = static_cast<PFILE_OBJECT>(internal_alloc(sizeof(FILE_OBJECT)));
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->Flags = FO_SYNCHRONOUS_IO;
    KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
    register_object(file, ObjectKind::file);
    return file;
}

// Sizes the IRP for the top of the file's device stack, so each attached device gets its own
// location. It then fills the first location's major function and file.
PIRP file_irp(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode) {
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = new_irp(top->StackSize, IrpOrigin::io);
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    return irp;
}

// Sends CREATE for a new file object of the device a path names. On failure nothing remains.
NTSTATUS open_path(const std::wstring& path, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                   KPROCESSOR_MODE mode, PFILE_OBJECT* result) {
    *result = nullptr;
    PDEVICE_OBJECT device = nullptr;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
        std::wstring name = normalise_name(path);
        for (int depth = 0; depth < 8; ++depth) {
            auto link = g_links.find(name);
            if (link == g_links.end()) break;
            name = normalise_name(link->second);
        }
        auto it = g_devices.find(name);
        if (it == g_devices.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        device = it->second;
        // A device whose driver has not yet cleared DO_DEVICE_INITIALIZING cannot be opened. An
        // exclusive device can be opened only while no file is open on it.
        if (device->Flags & DO_DEVICE_INITIALIZING) return STATUS_NO_SUCH_DEVICE;
        if ((device->Flags & DO_EXCLUSIVE) && device->ReferenceCount != 0) return STATUS_ACCESS_DENIED;
        // The open count and an object reference on the device are both taken before the lock
        // drops. discard_file gives both back, on the failure path below as well.
        device->ReferenceCount++;
        reference_object(device);
    }
    PFILE_OBJECT file = new_file(device);
    // The security context lives in this stack frame. call_and_wait does not return until the
    // request completes or its wait times out.
    IO_SECURITY_CONTEXT security = {};
    security.DesiredAccess = access;
    PIRP irp = file_irp(file, IRP_MJ_CREATE, mode);
    irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.Create.SecurityContext = &security;
    // Packs the disposition into the top byte and the options into the low 24 bits. FILE_OPEN (1)
    // with FILE_NON_DIRECTORY_FILE (0x40) gives 0x01000040.
    stack->Parameters.Create.Options = (disposition << 24) | (options & 0x00FFFFFF);
    stack->Parameters.Create.ShareAccess = static_cast<USHORT>(share);
    auto op = std::make_shared<Operation>();
    // Setting op->file makes call_and_wait reference the file for this request and finish_irp drop
    // that reference.
    op->file = file;
    NTSTATUS status = call_and_wait(IoGetRelatedDeviceObject(file), irp, op);
    if (!NT_SUCCESS(status)) {
        // The file was never opened: it goes without CLEANUP and CLOSE.
        {
            std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
            // The object entry is erased directly, not dereferenced, so dereference_object never
            // sends CLOSE for a file whose CREATE failed.
            g_objects.erase(file);
        }
        discard_file(file);
        return status;
    }
    *result = file;
    return status;
}

// Sends CLEANUP or CLOSE and waits for it.
NTSTATUS send_file_request(PFILE_OBJECT file, UCHAR major, KPROCESSOR_MODE mode) {
    PIRP irp = file_irp(file, major, mode);
    // CLEANUP and CLOSE share these flags. The file reference rule for CLOSE follows below.
    irp->Flags = IRP_CLOSE_OPERATION | IRP_SYNCHRONOUS_API;
    auto op = std::make_shared<Operation>();
    // CLOSE goes out once the file has no reference left; it takes none either.
    if (major != IRP_MJ_CLOSE) op->file = file;
    return call_and_wait(IoGetRelatedDeviceObject(file), irp, op);
}

// Runs on the thread that dropped the last reference or on a detached worker. The file's memory is
// freed only after CLOSE has completed.
void close_file_now(PFILE_OBJECT file) {
    send_file_request(file, IRP_MJ_CLOSE, KernelMode);
    discard_file(file);
}

// Frees a file object and lets go of its device.
void discard_file(PFILE_OBJECT file) {
    // The device pointer is read before the file's memory goes. The device reference is dropped
    // last, and that may free the device if it was deleted and this was its last reference.
    PDEVICE_OBJECT device = file->DeviceObject;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
        device->ReferenceCount--;
    }
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_open_ops_lock);
        g_open_ops.erase(file);
    }
    internal_free(file);
    dereference_object(device);
}

// The handle is removed before any driver runs, so a second close of it returns
// STATUS_INVALID_HANDLE. Only a file's last handle sends CLEANUP, in the requestor mode
// from_kernel selects. The handle's reference is dropped afterwards, which sends CLOSE if it was
// the last one. The status is CLEANUP's, or success for other objects.
NTSTATUS close_handle(HANDLE handle, bool from_kernel) {
    void* object;
    bool last_handle = false;
    ObjectKind kind;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) return STATUS_INVALID_HANDLE;
        object = it->second;
        g_handles.erase(it);
        ObjectInfo& info = g_objects[object];
        kind = info.kind;
        last_handle = --info.handles == 0;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (kind == ObjectKind::file && last_handle)
        status = send_file_request(static_cast<PFILE_OBJECT>(object), IRP_MJ_CLEANUP, from_kernel ? KernelMode : UserMode);
    dereference_object(object);
    return status;
}

// Adds a handle and a reference together. Callers that turn the creation reference into the
// handle's reference take one reference back. The caller holds g_objects_lock.
HANDLE open_handle_locked(void* object) {
    HANDLE handle = reinterpret_cast<HANDLE>(g_next_handle);
    g_next_handle += 4;
    g_handles[handle] = object;
    g_objects[object].handles++;
    g_objects[object].references++;
    return handle;
}

// ---------------------------------------------------------------------------------------------
// Sending the I/O manager's own requests

NTSTATUS call_and_wait(PDEVICE_OBJECT device, PIRP irp, const std::shared_ptr<Operation>& op) {
    {
        // Links the IRP's record to the operation before the driver sees the IRP. finish_irp uses
        // the link to deliver the result, and cancel uses it to find the request.
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        IrpRecord& record = g_irps[irp];
        record.operation = op;
        record.file = op->file;
    }
    {
        std::lock_guard<kmsim::os::Mutex> lock(op->mutex_);
        op->irp_ = irp;
    }
    // The request's own file reference. finish_irp drops it through record.file, with CLOSE
    // deferred to a worker.
    if (op->file) reference_object(op->file);
    UCHAR major = IoGetNextIrpStackLocation(irp)->MajorFunction;
    NTSTATUS returned = IoCallDriver(device, irp);
    op->note_returned(returned, major);
    // A return other than STATUS_PENDING means the IRP must already be completed, so the operation
    // has to be done by now.
    if (returned != STATUS_PENDING && !op->done())
        violation("dispatch of major function %u returned 0x%08lX without completing the IRP", major,
                  (unsigned long)returned);
    // Waits up to kmsim::sync_timeout_ms. On timeout the request is reported and STATUS_IO_TIMEOUT
    // is returned while the IRP stays outstanding.
    if (!op->wait(kmsim::sync_timeout_ms)) {
        violation("a request of major function %u never completed", major);
        return STATUS_IO_TIMEOUT;
    }
    // A dispatch that did not return STATUS_PENDING must return the same status it completed with.
    NTSTATUS status = op->result().status;
    if (returned != STATUS_PENDING && returned != status)
        violation("dispatch of major function %u returned 0x%08lX but completed with 0x%08lX", major,
                  (unsigned long)returned, (unsigned long)status);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Default dispatch

NTSTATUS NTAPI invalid_request(PDEVICE_OBJECT, PIRP irp) {
    // The routine load_driver puts in every major function slot. It completes at once with
    // STATUS_INVALID_DEVICE_REQUEST and no bytes.
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Reached only from dereference_object once a device's last reference is gone. Erasing the info
// entry removes the device from devices_awaiting_release, and the memory is overwritten before it
// is freed.
void free_device_memory(PDEVICE_OBJECT device) {
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
        g_device_info.erase(device);
    }
    memset(device, 0xDD, sizeof(DEVICE_OBJECT));
    internal_free(device);
}

// Only the addresses of these markers matter. Each is a distinct object-type identity exported
// through IoFileObjectType and its siblings, and ObReferenceObjectByHandle compares against them.
char g_file_type_marker, g_thread_type_marker, g_event_type_marker, g_device_type_marker;
POBJECT_TYPE g_file_type = reinterpret_cast<POBJECT_TYPE>(&g_file_type_marker);
POBJECT_TYPE g_thread_type = reinterpret_cast<POBJECT_TYPE>(&g_thread_type_marker);
POBJECT_TYPE g_event_type = reinterpret_cast<POBJECT_TYPE>(&g_event_type_marker);
POBJECT_TYPE g_device_type = reinterpret_cast<POBJECT_TYPE>(&g_device_type_marker);

// IoGetCurrentProcess returns this buffer's address as the only process there is.
char g_process_marker[64];

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object manager (internal interface)

namespace kmsim::detail {

// Starts the object with one reference, its creation reference, and no handles. Registering the
// same address again overwrites its counts.
void register_object(void* object, ObjectKind kind) {
    std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
    g_objects[object] = ObjectInfo{kind, 1, 0};
}

HANDLE create_handle(void* object) {
    std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
    return open_handle_locked(object);
}

// A reference to an address not in g_objects, whether freed or never registered, is fatal.
void reference_object(void* object) {
    std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
    auto it = g_objects.find(object);
    if (it == g_objects.end()) fatal("reference to %p, which is not a live object", object);
    it->second.references++;
}

// When the count reaches zero, the entry is erased under the lock and the teardown for its kind
// runs after the lock is released. That teardown calls back in here for the file's device and
// takes g_objects_lock again. With defer_close, a file's CLOSE goes out from a detached thread
// instead of this one.
void dereference_object(void* object, bool defer_close) {
    ObjectKind kind;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        auto it = g_objects.find(object);
        if (it == g_objects.end()) {
            violation("dereference of %p, which is not a live object", object);
            return;
        }
        if (--it->second.references > 0) return;
        kind = it->second.kind;
        g_objects.erase(it);
    }
    switch (kind) {
    case ObjectKind::file:
        if (defer_close) {
            auto* file = static_cast<PFILE_OBJECT>(object);
            std::thread([file] { close_file_now(file); }).detach();
        } else {
            file_last_reference(static_cast<PFILE_OBJECT>(object));
        }
        break;
    case ObjectKind::device:
        free_device_memory(static_cast<PDEVICE_OBJECT>(object));
        break;
    case ObjectKind::thread:  // thread objects stay until reset frees the ended ones
    case ObjectKind::driver:
        break;
    }
}

// Gives the layer's other parts the same injected-failure check the routines here use.
bool routine_fails(const char* routine, const std::wstring& name, NTSTATUS* status) {
    return injected_failure(routine, name, status);
}

// Reached from dereference_object when a file's last reference goes without defer_close.
void file_last_reference(PFILE_OBJECT file) {
    // CLOSE goes out from a worker when the last reference drops inside a completion (raised
    // IRQL or a driver's lock held), as the kernel defers it too.
    PKTHREAD self = current_thread();
    // The IRQL and the spin-lock count are read from the current thread object.
    if (self->irql > PASSIVE_LEVEL || self->spin_locks_held)
        std::thread([file] { close_file_now(file); }).detach();
    else
        close_file_now(file);
}

// Called by IofCompleteRequest once an I/O-manager IRP has passed every stack location. The record
// is copied out because it is erased, or left with no operation, before the operation is finished.
void finish_irp(PIRP irp) {
    IrpRecord record;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        record = g_irps[irp];
    }
    // The location the I/O manager filled is the highest one, index StackCount - 1. It still holds
    // the original major function and parameters.
    PIO_STACK_LOCATION first = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + (irp->StackCount - 1);
    const UCHAR major = first->MajorFunction;
    const bool marked_pending = irp->PendingReturned != 0;
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    const void* data = nullptr;
    size_t length = 0;
    std::shared_ptr<Operation> op = record.operation;
    if (op) {
        bool input = (irp->Flags & IRP_INPUT_OPERATION) != 0;
        // Data comes back only for input operations that did not end in an error. A warning status
        // still returns data.
        if (input && !NT_ERROR(status)) {
            // Information above the stated output length is reported and cut down to it. For
            // example, 40 bytes on a 32-byte request return 32.
            if (information > op->output_length) {
                violation("request of major function %u completed with %llu bytes for a %lu-byte buffer",
                          first->MajorFunction, (unsigned long long)information, (unsigned long)op->output_length);
                information = op->output_length;
            }
            // Buffered I/O returns data from the system buffer. Direct and neither I/O return it
            // from the operation's own buffer, which the driver wrote through an MDL or the raw
            // pointer.
            data = op->output_in_system_buffer ? irp->AssociatedIrp.SystemBuffer : op->user_buffer.data();
            length = information;
            // An application may state more output than its buffer holds: only the buffer
            // comes back.
            if (op->guarded && !op->output_in_system_buffer && length > op->guarded_room) length = op->guarded_room;
        } else if (first->MajorFunction == IRP_MJ_WRITE && information > first->Parameters.Write.Length) {
            violation("write completed with %llu bytes of %lu", (unsigned long long)information,
                      (unsigned long)first->Parameters.Write.Length);
        }
    }
    // Every byte from guarded_room to the end of user_buffer belongs to the guard area. Only the
    // first changed byte is reported.
    if (op && op->guarded)
        for (size_t i = op->guarded_room; i < op->user_buffer.size(); ++i)
            if (op->user_buffer[i] != user_guard_fill) {
                violation("a driver wrote past the %zu-byte output buffer of an application's request",
                          op->guarded_room);
                break;
            }
    // The data is copied out before the system buffer is freed, since data may point into it.
    std::vector<uint8_t> copy;
    if (data && length) copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    if (irp->Flags & IRP_DEALLOCATE_BUFFER) free_system_buffer(irp->AssociatedIrp.SystemBuffer, "a request");
    while (irp->MdlAddress) {
        PMDL next = irp->MdlAddress->Next;
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = next;
    }
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        auto it = g_irps.find(irp);
        it->second.completed = true;
        it->second.operation = nullptr;
        // Either way the record is marked completed and loses its operation, so cancel_irp_of and
        // Operation::cancel leave the IRP alone. A pinned IRP waits for the last IoCancelIrp to
        // release it.
        if (it->second.pins)
            it->second.free_when_unpinned = true;
        else
            release_irp_memory_locked(irp);
    }
    if (op) {
        op->note_marked(marked_pending, major);  // the IRP itself is gone by now
        op->finish(status, information, copy.data(), copy.size());
    }
    // A request that outlived its handle drops the file's last reference here, in the thread
    // of whoever completed it; CLOSE then goes out from a worker, as the kernel sends it from
    // the requester's context and not from the completing driver's.
    if (record.file) dereference_object(record.file, true);
}

// Length counts bytes, so a 10-byte string gives 5 characters, and the buffer need not end in a
// terminator. A null string or a null buffer gives an empty string.
std::wstring from_unicode(PCUNICODE_STRING text) {
    if (!text || !text->Buffer) return std::wstring();
    return std::wstring(text->Buffer, text->Length / sizeof(WCHAR));
}

// Clears the namespace, the driver list and injected routine failures. It leaves objects, handles
// and IRPs as they are.
void reset_io() {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    g_devices.clear();
    g_links.clear();
    g_routine_failures.clear();
    g_drivers.clear();
    // Devices an earlier test deleted but left referenced stay in memory; they no longer
    // count as awaiting release.
    for (auto it = g_device_info.begin(); it != g_device_info.end();)
        it = it->second.deleted ? g_device_info.erase(it) : std::next(it);
}

}  // namespace kmsim::detail

// ---------------------------------------------------------------------------------------------
// Kernel routines

extern "C" {

// Exported so drivers can pass these types to ObReferenceObjectByHandle.
POBJECT_TYPE* IoFileObjectType = &g_file_type;
POBJECT_TYPE* PsThreadType = &g_thread_type;
POBJECT_TYPE* ExEventObjectType = &g_event_type;
POBJECT_TYPE* IoDeviceObjectType = &g_device_type;

PEPROCESS NTAPI IoGetCurrentProcess(VOID) { return reinterpret_cast<PEPROCESS>(g_process_marker); }

NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                              DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PDEVICE_OBJECT* DeviceObject) {
    *DeviceObject = nullptr;
    std::wstring name = from_unicode(DeviceName);
    NTSTATUS failure;
    // An injected failure returns before anything is allocated, leaving *DeviceObject null.
    if (injected_failure("IoCreateDevice", name, &failure)) return failure;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("IoCreateDevice above PASSIVE_LEVEL");
    // Rounds each part of the block up to a multiple of 16. The device extension follows the
    // device object, and the DEVOBJ_EXTENSION follows the extension. If the object took 340 bytes
    // and the extension 20, the extension would start at 352 and the DEVOBJ_EXTENSION at 384.
    size_t extension_offset = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
    size_t devobj_extension_offset = (extension_offset + DeviceExtensionSize + 15) & ~size_t(15);
    auto* raw = static_cast<unsigned char*>(internal_alloc(devobj_extension_offset + sizeof(DEVOBJ_EXTENSION)));
    auto device = reinterpret_cast<PDEVICE_OBJECT>(raw);
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
        // The name clash is checked on the lower-cased name. An unnamed device never clashes.
        if (!name.empty() && g_devices.count(lower(name))) {
            internal_free(raw);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        device->Type = IO_TYPE_DEVICE;
        // Size covers the object and its extension, but not the DEVOBJ_EXTENSION behind them.
        device->Size = static_cast<USHORT>(extension_offset + DeviceExtensionSize);
        device->DriverObject = DriverObject;
        // New devices go to the front of the driver's DeviceObject list.
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
        device->DeviceExtension = DeviceExtensionSize ? raw + extension_offset : nullptr;
        device->DeviceType = DeviceType;
        device->Characteristics = DeviceCharacteristics;
        device->StackSize = 1;
        // DO_DEVICE_INITIALIZING stays set until the driver clears it, and open_path refuses the
        // device until then.
        device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
        auto* extension = reinterpret_cast<PDEVOBJ_EXTENSION>(raw + devobj_extension_offset);
        extension->Type = IO_TYPE_DEVICE_OBJECT_EXTENSION;
        extension->Size = sizeof(DEVOBJ_EXTENSION);
        extension->DeviceObject = device;
        device->DeviceObjectExtension = extension;
        if (!name.empty()) g_devices[lower(name)] = device;
        g_device_info[device].name = name;
    }
    // The device lock starts signalled.
    KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
    // This is the creation reference, which IoDeleteDevice drops. The memory goes only when open
    // files and other references are gone as well.
    register_object(device, ObjectKind::device);
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

// A second delete of the same device is reported and ignored. Removal from the namespace and the
// driver's list happens at once, so no new open finds the device, but the memory stays until the
// last reference drops.
VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
        DeviceInfo& info = g_device_info[DeviceObject];
        if (info.deleted) {
            violation("IoDeleteDevice on a device deleted before");
            return;
        }
        if (DeviceObject->AttachedDevice) violation("IoDeleteDevice on a device that another device is attached to");
        if (info.attached_to) violation("IoDeleteDevice on a device still attached to another (IoDetachDevice first)");
        info.deleted = true;
        if (!info.name.empty()) g_devices.erase(lower(info.name));
        PDRIVER_OBJECT driver = DeviceObject->DriverObject;
        // Walks the list through a pointer to each link field, so the device is unlinked wherever
        // it sits, including at the head.
        for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice)
            if (*link == DeviceObject) {
                *link = DeviceObject->NextDevice;
                break;
            }
    }
    dereference_object(DeviceObject);
}

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    std::wstring link = from_unicode(SymbolicLinkName);
    NTSTATUS failure;
    if (injected_failure("IoCreateSymbolicLink", link, &failure)) return failure;
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    std::wstring key = normalise_name(link);
    if (g_links.count(key) || g_devices.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    g_links[key] = from_unicode(DeviceName);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    // Returns STATUS_OBJECT_NAME_NOT_FOUND when no link has that normalised name.
    return g_links.erase(normalise_name(from_unicode(SymbolicLinkName))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Attaches above the current top of the target's stack, not above the target itself, and returns
// that top. The new device needs one more location than the top: if the top has StackSize 2, the
// source gets 3. A deleted target attaches nothing and returns null.
PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    if (g_device_info[TargetDevice].deleted) return nullptr;
    PDEVICE_OBJECT top = top_of(TargetDevice);
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    SourceDevice->SectorSize = top->SectorSize;
    g_device_info[SourceDevice].attached_to = top;
    return top;
}

NTSTATUS NTAPI IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                               PDEVICE_OBJECT* AttachedToDeviceObject) {
    *AttachedToDeviceObject = IoAttachDeviceToDeviceStack(SourceDevice, TargetDevice);
    return *AttachedToDeviceObject ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// Attaching by name opens the target (CREATE, then CLEANUP and CLOSE reach its stack), as
// the kernel does.
NTSTATUS NTAPI IoAttachDevice(PDEVICE_OBJECT SourceDevice, PUNICODE_STRING TargetDevice, PDEVICE_OBJECT* AttachedDevice) {
    *AttachedDevice = nullptr;
    std::wstring name = from_unicode(TargetDevice);
    NTSTATUS status;
    if (injected_failure("IoAttachDevice", name, &status)) return status;
    PFILE_OBJECT file;
    // Opens in kernel mode with FILE_READ_ATTRIBUTES. A failed open returns its status and leaves
    // *AttachedDevice null.
    status = open_path(name, FILE_READ_ATTRIBUTES, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, KernelMode, &file);
    if (!NT_SUCCESS(status)) return status;
    HANDLE handle;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        handle = open_handle_locked(file);
    }
    dereference_object(file);  // the handle holds it
    *AttachedDevice = IoAttachDeviceToDeviceStack(SourceDevice, file->DeviceObject);
    // The handle held the file's last reference, so closing it sends CLEANUP and then CLOSE. Both
    // go down the stack the source device now tops, so its driver receives them as well.
    close_handle(handle, true);
    return *AttachedDevice ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// TargetDevice is the lower device. Its attached device is unlinked and that device's attached_to
// is cleared, while the detached device keeps its StackSize.
VOID NTAPI IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    PDEVICE_OBJECT source = TargetDevice->AttachedDevice;
    if (!source) {
        violation("IoDetachDevice on a device that nothing is attached to");
        return;
    }
    TargetDevice->AttachedDevice = nullptr;
    g_device_info[source].attached_to = nullptr;
}

// The walk runs under g_io_lock, so it cannot see an attach half done.
PDEVICE_OBJECT NTAPI IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    return top_of(DeviceObject);
}

// The caller owns the added reference and drops it with ObDereferenceObject.
PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    reference_object(top);
    return top;
}

PDEVICE_OBJECT NTAPI IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) { return IoGetAttachedDevice(FileObject->DeviceObject); }

NTSTATUS NTAPI IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                        PDEVICE_OBJECT* DeviceObject) {
    PFILE_OBJECT file;
    // Opens in kernel mode. The returned device is the top of the stack, which may not be the
    // named device.
    NTSTATUS status = open_path(from_unicode(ObjectName), DesiredAccess, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, KernelMode, &file);
    if (!NT_SUCCESS(status)) return status;
    HANDLE handle;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        handle = open_handle_locked(file);
    }
    // The caller keeps the creation reference; the handle goes (CLEANUP).
    close_handle(handle, true);
    *FileObject = file;
    *DeviceObject = IoGetRelatedDeviceObject(file);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// IRPs

PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    // An injected IRP allocation failure returns null, as an empty pool would.
    if (irp_allocation_fails("IoAllocateIrp")) return nullptr;
    return new_irp(StackSize, IrpOrigin::driver);
}

// Freeing an IRP that the I/O manager or a build routine made is reported but still done. While
// IoCancelIrp holds a pin, the release waits for it.
VOID NTAPI IoFreeIrp(PIRP Irp) {
    std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
    auto it = g_irps.find(Irp);
    if (it == g_irps.end()) {
        violation("IoFreeIrp on %p, which is not a live IRP (freed twice?)", (void*)Irp);
        return;
    }
    if (it->second.origin != IrpOrigin::driver) violation("IoFreeIrp on an IRP that the I/O manager owns");
    if (it->second.pins)
        it->second.free_when_unpinned = true;
    else
        release_irp_memory_locked(Irp);
}

// Zeroes the whole IRP and rebuilds its header and stack pointers as new_irp does, keeping its
// size and stack count. The record in g_irps is left untouched, so the IRP stays live and keeps
// its origin.
VOID NTAPI IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    CCHAR stack_size = Irp->StackCount;
    USHORT size = Irp->Size;
    memset(Irp, 0, size);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = size;
    Irp->StackCount = stack_size;
    Irp->CurrentLocation = stack_size + 1;
    Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + stack_size;
    InitializeListHead(&Irp->ThreadListEntry);
    Irp->IoStatus.Status = Iostatus;
}

// A dead IRP, or one with no location left below (CurrentLocation at 1), is fatal. Otherwise it
// moves to the next lower location, stamps it with the target device and calls that driver's
// dispatch routine for the location's major function.
NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (!irp_live(Irp, "IoCallDriver")) fatal("IoCallDriver on a dead IRP");
    if (Irp->CurrentLocation <= 1) fatal("IoCallDriver with no stack location left (NO_MORE_IRP_STACK_LOCATIONS)");
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    return dispatch(DeviceObject, Irp);
}

// A CurrentLocation outside 1 to StackCount+1 means the IRP has already been walked past its end,
// which is fatal. At exactly StackCount+1 no driver holds the IRP, so the call is reported and
// ignored.
VOID FASTCALL IofCompleteRequest(PIRP Irp, CCHAR) {
    if (!irp_live(Irp, "IoCompleteRequest")) return;
    if (Irp->CurrentLocation > Irp->StackCount + 1 || Irp->CurrentLocation < 1)
        fatal("IoCompleteRequest on an IRP completed before (MULTIPLE_IRP_COMPLETE_REQUESTS)");
    if (Irp->CurrentLocation == Irp->StackCount + 1) {
        violation("IoCompleteRequest on an IRP that was never sent to a driver or completed before");
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) violation("IoCompleteRequest with status STATUS_PENDING");
    if (Irp->CancelRoutine) violation("IoCompleteRequest on an IRP whose cancel routine is still set");
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Walks back up the stack one location at a time until it passes the highest location.
    for (;;) {
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        // PendingReturned carries the pending mark of the location just left up to the next one.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        NTSTATUS status = Irp->IoStatus.Status;
        UCHAR control = stack->Control;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        // A completion routine runs only for an outcome its control flags ask for: success, error,
        // or a cancelled IRP.
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        // The location is cleared before its routine runs, so the routine finds no stale
        // completion data on it.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        if (invoke) {
            // The routine gets the device of the location above, whose driver set it. Above the
            // highest location there is none, and the routine gets null.
            PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                        ? nullptr
                                        : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // STATUS_MORE_PROCESSING_REQUIRED stops completion at once. The routine's owner has
            // taken the IRP back, and nothing else happens here: no finishing, no copying and no
            // freeing.
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine run, a pending mark from below is copied to the location above. Past
            // the highest location there is nothing left to mark.
            IoMarkIrpPending(Irp);
        }
        if (Irp->CurrentLocation > Irp->StackCount) break;
        stack = IoGetCurrentIrpStackLocation(Irp);
    }

    IrpOrigin origin;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        origin = g_irps[Irp].origin;
    }
    // The I/O manager's own requests are finished, and freed, by finish_irp.
    if (origin == IrpOrigin::io) {
        finish_irp(Irp);
        return;
    }
    // A driver's own IRP that has no event and no status block to signal should have been taken
    // back by a completion routine.
    if (origin == IrpOrigin::driver && !Irp->UserEvent && !Irp->UserIosb)
        violation("an IRP a driver allocated reached the end of its completion (no completion routine took it back)");
    // Requests built by IoBuildDeviceIoControlRequest and IoBuildSynchronousFsdRequest.
    if (origin == IrpOrigin::built && (Irp->Flags & IRP_BUFFERED_IO) && (Irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(Irp->IoStatus.Status) &&
        Irp->UserBuffer) {
        ULONG_PTR length = Irp->IoStatus.Information;
        // The system buffer's size comes from the header alloc_system_buffer wrote. Information
        // larger than that is reported and cut down to it.
        ULONG_PTR room = *reinterpret_cast<size_t*>(static_cast<unsigned char*>(Irp->AssociatedIrp.SystemBuffer) - sizeof(size_t) * 2);
        if (length > room) {
            violation("a request completed with %llu bytes for a %llu-byte buffer", (unsigned long long)length,
                      (unsigned long long)room);
            length = room;
        }
        // Buffered output of a built request is copied to the caller's buffer before the system
        // buffer is freed.
        memcpy(Irp->UserBuffer, Irp->AssociatedIrp.SystemBuffer, length);
    }
    if (origin == IrpOrigin::built && (Irp->Flags & IRP_DEALLOCATE_BUFFER))
        free_system_buffer(Irp->AssociatedIrp.SystemBuffer, "a built request");
    while (Irp->MdlAddress) {
        PMDL next = Irp->MdlAddress->Next;
        IoFreeMdl(Irp->MdlAddress);
        Irp->MdlAddress = next;
    }
    // The status block and the event are written only after the output is in place, so a waiter
    // woken by the event sees the complete data.
    if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
    PKEVENT event = Irp->UserEvent;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        auto it = g_irps.find(Irp);
        it->second.completed = true;
        if (it->second.pins)
            it->second.free_when_unpinned = true;
        else
            release_irp_memory_locked(Irp);
    }
    // The event pointer was saved before the IRP's memory could be released, so it stays usable
    // here.
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Every IRP shares this one cancel spin lock.
VOID NTAPI IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancel_lock, Irql); }
VOID NTAPI IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancel_lock, Irql); }

// The IRP is pinned while it is being cancelled: a completion routine that frees it from
// inside the cancel routine's completion leaves its memory alone until IoCancelIrp is done.
static BOOLEAN cancel_pinned(PIRP Irp);

// Pins the live IRP, runs the cancel while pinned, then unpins it. If an IoFreeIrp or a finish
// arrived meanwhile, the unpin releases the memory. An IRP that is not live is reported and FALSE
// is returned.
BOOLEAN NTAPI IoCancelIrp(PIRP Irp) {
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        auto it = g_irps.find(Irp);
        if (it == g_irps.end()) {
            violation("IoCancelIrp on IRP %p, which is not a live IRP (freed, or never allocated)", (void*)Irp);
            return FALSE;
        }
        it->second.pins++;
    }
    BOOLEAN result = cancel_pinned(Irp);
    std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
    auto it = g_irps.find(Irp);
    if (it != g_irps.end() && --it->second.pins == 0 && it->second.free_when_unpinned) release_irp_memory_locked(Irp);
    return result;
}

// Marks the IRP cancelled under the cancel lock and takes its cancel routine with an atomic
// exchange, so the routine runs at most once even if a driver clears it at the same moment. With
// no routine set it returns FALSE, and the driver sees Cancel when it next looks.
static BOOLEAN cancel_pinned(PIRP Irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    auto routine = reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Irp->CancelRoutine), nullptr));
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    if (Irp->CurrentLocation > Irp->StackCount) {
        violation("IoCancelIrp found a cancel routine on an IRP that no driver holds");
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine releases the cancel spin lock itself, with Irp->CancelIrql.
    Irp->CancelIrql = irql;
    // The routine gets the device of the location the holding driver is at.
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    // The lock's value equals the current thread object while this thread still holds it. The lock
    // is then released here so the next caller can take it.
    if (g_cancel_lock == reinterpret_cast<ULONG_PTR>(current_thread())) {
        violation("a cancel routine returned without releasing the cancel spin lock");
        IoReleaseCancelSpinLock(irql);
    }
    return TRUE;
}

// Sized for DeviceObject's stack. IofCompleteRequest later signals Event and fills IoStatusBlock,
// and copies buffered output back to OutputBuffer.
PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                         BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    if (irp_allocation_fails("IoBuildDeviceIoControlRequest")) return nullptr;
    PIRP irp = new_irp(DeviceObject->StackSize, IrpOrigin::built);
    irp->RequestorMode = KernelMode;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    IoGetNextIrpStackLocation(irp)->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    prepare_control(irp, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength);
    return irp;
}

// Only READ and WRITE get a buffer; other major functions get only their major function. The
// transfer follows the device's flags. Buffered I/O copies a write in now and a read out at
// completion. Direct I/O describes the caller's buffer with an MDL. Otherwise the driver gets the
// raw pointer.
PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                        PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    if (irp_allocation_fails("IoBuildSynchronousFsdRequest")) return nullptr;
    PIRP irp = new_irp(DeviceObject->StackSize, IrpOrigin::built);
    irp->RequestorMode = KernelMode;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        // Read and Write parameters share a layout, so the Read members serve both.
        stack->Parameters.Read.Length = Length;
        if (StartingOffset) stack->Parameters.Read.ByteOffset = *StartingOffset;
        if (DeviceObject->Flags & DO_BUFFERED_IO) {
            irp->AssociatedIrp.SystemBuffer = alloc_system_buffer(Length);
            if (MajorFunction == IRP_MJ_WRITE) {
                memcpy(irp->AssociatedIrp.SystemBuffer, Buffer, Length);
                irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            } else {
                irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION;
                irp->UserBuffer = Buffer;
            }
        } else if (DeviceObject->Flags & DO_DIRECT_IO) {
            irp->MdlAddress = IoAllocateMdl(Buffer, Length, FALSE, FALSE, nullptr);
        } else {
            irp->UserBuffer = Buffer;
        }
    }
    return irp;
}

// Memory descriptors describe nonpaged memory that is already mapped, so that
// MmGetSystemAddressForMdlSafe gives the buffer back.
PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
    // Allocated with room for two page-frame entries behind the MDL.
    auto mdl = static_cast<PMDL>(internal_alloc(sizeof(MDL) + sizeof(PFN_NUMBER) * 2));
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
    // StartVa is the address rounded down to its page, and ByteOffset is the remainder. With
    // 4096-byte pages, 0x12345 gives 0x12000 and 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(VirtualAddress) & ~ULONG_PTR(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(VirtualAddress) & (PAGE_SIZE - 1));
    mdl->ByteCount = Length;
    // MmMapLockedPagesSpecifyCache returns this address unchanged.
    mdl->MappedSystemVa = VirtualAddress;
    if (Irp) {
        // A secondary buffer goes onto the end of the IRP's chain. Otherwise the new MDL replaces
        // whatever MdlAddress held.
        if (SecondaryBuffer && Irp->MdlAddress) {
            PMDL last = Irp->MdlAddress;
            while (last->Next) last = last->Next;
            last->Next = mdl;
        } else {
            Irp->MdlAddress = mdl;
        }
    }
    return mdl;
}

VOID NTAPI IoFreeMdl(PMDL Mdl) { internal_free(Mdl); }

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDLX MemoryDescriptorList, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG,
                                         MM_PAGE_PRIORITY) {
    return MemoryDescriptorList->MappedSystemVa;
}

// ---------------------------------------------------------------------------------------------
// Files and handles in kernel mode

NTSTATUS NTAPI ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                            PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG ShareAccess,
                            ULONG CreateDisposition, ULONG CreateOptions, PVOID, ULONG) {
    *FileHandle = nullptr;
    // A call above PASSIVE_LEVEL is reported but still carried out.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("ZwCreateFile above PASSIVE_LEVEL");
    if (!ObjectAttributes || !ObjectAttributes->ObjectName) {
        IoStatusBlock->Status = STATUS_OBJECT_NAME_INVALID;
        return STATUS_OBJECT_NAME_INVALID;
    }
    // A root directory is reported, and the name is then opened on its own as an absolute path.
    if (ObjectAttributes->RootDirectory) violation("ZwCreateFile relative to a directory handle is not modelled");
    std::wstring name = from_unicode(ObjectAttributes->ObjectName);
    NTSTATUS status;
    // An injected failure skips the open, and its status reaches the status block like any other.
    if (!injected_failure("ZwCreateFile", name, &status)) {
        PFILE_OBJECT file;
        status = open_path(name, DesiredAccess, ShareAccess, CreateDisposition, CreateOptions, KernelMode, &file);
        if (NT_SUCCESS(status)) {
            std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
            *FileHandle = open_handle_locked(file);
            g_objects[file].references--;  // the creation reference becomes the handle's
        }
    }
    IoStatusBlock->Status = status;
    // Information is FILE_OPENED on every success, whatever the disposition.
    IoStatusBlock->Information = NT_SUCCESS(status) ? FILE_OPENED : 0;
    return status;
}

NTSTATUS NTAPI ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                          PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
    // ZwOpenFile is ZwCreateFile with the FILE_OPEN disposition and no allocation size or extended
    // attributes.
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0, ShareAccess, FILE_OPEN,
                        OpenOptions, nullptr, 0);
}

NTSTATUS NTAPI ZwClose(HANDLE Handle) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) violation("ZwClose above PASSIVE_LEVEL");
    NTSTATUS status = close_handle(Handle, true);
    // Whatever status CLEANUP returned is reported as success. Only an unknown handle fails.
    return status == STATUS_INVALID_HANDLE ? status : STATUS_SUCCESS;
}

// Adds a reference that the caller must drop, and leaves the handle untouched. The access mask is
// ignored, and GENERIC_ALL is reported as granted.
NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE,
                                         PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation) {
    *Object = nullptr;
    std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
    auto it = g_handles.find(Handle);
    if (it == g_handles.end()) return STATUS_INVALID_HANDLE;
    ObjectInfo& info = g_objects[it->second];
    // A null type accepts any object. A driver object maps to no type, so naming any type for it
    // gives STATUS_OBJECT_TYPE_MISMATCH.
    if (ObjectType) {
        POBJECT_TYPE actual = info.kind == ObjectKind::file     ? g_file_type
                              : info.kind == ObjectKind::thread ? g_thread_type
                              : info.kind == ObjectKind::device ? g_device_type
                                                                : nullptr;
        if (actual != ObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
    }
    info.references++;
    *Object = it->second;
    if (HandleInformation) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = GENERIC_ALL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE) {
    reference_object(Object);
    return STATUS_SUCCESS;
}

// Returns 0, not the new count; the same holds for ObfDereferenceObject.
LONG_PTR FASTCALL ObfReferenceObject(PVOID Object) {
    reference_object(Object);
    return 0;
}

LONG_PTR FASTCALL ObfDereferenceObject(PVOID Object) {
    dereference_object(Object);
    return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Test side

namespace kmsim {

namespace {
std::wstring driver_name_text(PDRIVER_OBJECT driver) { return from_unicode(&driver->DriverName); }
}  // namespace

PDRIVER_OBJECT load_driver(const std::wstring& name, PDRIVER_INITIALIZE entry, const std::wstring& registry_path,
                           NTSTATUS* status) {
    auto driver = static_cast<PDRIVER_OBJECT>(internal_alloc(sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION)));
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(driver + 1);
    driver->DriverExtension->DriverObject = driver;
    std::wstring full = L"\\Driver\\" + name;
    auto* name_buffer = static_cast<wchar_t*>(internal_alloc((full.size() + 1) * sizeof(wchar_t)));
    wcscpy(name_buffer, full.c_str());
    RtlInitUnicodeString(&driver->DriverName, name_buffer);
    // The bound is inclusive, so every slot up to IRP_MJ_MAXIMUM_FUNCTION starts as
    // invalid_request.
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = invalid_request;
    register_object(driver, ObjectKind::driver);

    auto* path_buffer = static_cast<wchar_t*>(internal_alloc((registry_path.size() + 1) * sizeof(wchar_t)));
    wcscpy(path_buffer, registry_path.c_str());
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, path_buffer);
    NTSTATUS result = entry(driver, &path);
    internal_free(path_buffer);
    if (status) *status = result;
    if (!NT_SUCCESS(result)) {
        // A failing DriverEntry must delete every device it created.
        if (driver->DeviceObject) violation("DriverEntry failed and left devices behind");
        return nullptr;
    }
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    g_drivers.push_back(driver);
    return driver;
}

// A driver with no unload routine is reported and stays loaded. After unloading, any devices left
// on its list are reported.
void unload_driver(PDRIVER_OBJECT driver) {
    if (!driver->DriverUnload) {
        violation("unload of a driver without an unload routine");
        return;
    }
    driver->DriverUnload(driver);
    if (driver->DeviceObject) violation("the unload routine of %s left devices behind", narrow(driver_name_text(driver)).c_str());
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    for (size_t i = 0; i < g_drivers.size(); ++i)
        if (g_drivers[i] == driver) g_drivers.erase(g_drivers.begin() + i);
}

// Finds only named devices that are not yet deleted, by lower-cased name.
PDEVICE_OBJECT find_device(const std::wstring& name) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    auto it = g_devices.find(lower(name));
    return it == g_devices.end() ? nullptr : it->second;
}

// Returns the target as it was given, not normalised.
std::optional<std::wstring> symbolic_link(const std::wstring& link) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    auto it = g_links.find(normalise_name(link));
    if (it == g_links.end()) return std::nullopt;
    return it->second;
}

// Returns the name as the driver gave it, or an empty string for an unknown or unnamed device. A
// deleted device keeps its name until its memory goes or reset_io drops it.
std::wstring device_name(PDEVICE_OBJECT device) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    auto it = g_device_info.find(device);
    return it == g_device_info.end() ? std::wstring() : it->second.name;
}

PDEVICE_OBJECT attached_top(PDEVICE_OBJECT device) { return IoGetAttachedDevice(device); }

// Counts devices that were deleted but are still referenced.
size_t devices_awaiting_release() {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    size_t count = 0;
    for (const auto& entry : g_device_info) count += entry.second.deleted;
    return count;
}

// Failures accumulate until clear_routine_failures or reset_io. injected_failure uses the earliest
// matching entry.
void fail_routine(const std::string& routine, NTSTATUS status, std::function<bool(const std::wstring&)> predicate) {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    g_routine_failures.push_back({routine, status, std::move(predicate)});
}

void clear_routine_failures() {
    std::lock_guard<kmsim::os::Mutex> lock(g_io_lock);
    g_routine_failures.clear();
}

// ---------------------------------------------------------------------------------------------
// UserFile

NTSTATUS UserFile::open(const std::wstring& path, std::unique_ptr<UserFile>* result) {
    // Opens in user mode for read and write. The handle takes over the creation reference, so
    // closing it sends CLEANUP and then CLOSE.
    result->reset();
    PFILE_OBJECT file;
    NTSTATUS status = open_path(path, GENERIC_READ | GENERIC_WRITE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, UserMode, &file);
    if (!NT_SUCCESS(status)) return status;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        open_handle_locked(file);
        g_objects[file].references--;  // the handle holds the creation reference
    }
    result->reset(new UserFile(file));
    return status;
}

UserFile::~UserFile() {
    if (file_) close();
}

// The handle is not stored, so it is found by scanning for the first handle of this file. file_ is
// cleared before CLEANUP goes out, so a second close returns STATUS_INVALID_HANDLE.
NTSTATUS UserFile::close() {
    if (!file_) return STATUS_INVALID_HANDLE;
    HANDLE handle = nullptr;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_objects_lock);
        for (const auto& entry : g_handles)
            if (entry.second == file_) {
                handle = entry.first;
                break;
            }
    }
    file_ = nullptr;
    return handle ? close_handle(handle, false) : STATUS_INVALID_HANDLE;
}

// What a control request's buffers really are, when they are not what the request states.
struct UserFile::Buffers {
    // True when the input pointer must be null, whatever the vector holds.
    bool input_null;
    // The input length the request states, which may differ from the buffer's size.
    ULONG input_length;
    bool output_null;
    // How many bytes the application's output buffer really has, as opposed to the output length
    // the request states.
    ULONG output_room;
};

// Builds and sends one application request without waiting, and returns the operation to wait on.
// With no open file it returns an operation already finished with STATUS_INVALID_HANDLE. The IRP
// is linked to the operation, listed under the file for cancel_io, and given its own file
// reference before IoCallDriver, because a driver may complete it before the call returns.
std::shared_ptr<IoOperation> UserFile::start(UCHAR major, ULONG code, const std::vector<uint8_t>& input,
                                             ULONG output_length, ULONG key, const Buffers* raw) {
    auto op = std::make_shared<Operation>();
    if (!file_) {
        op->finish(STATUS_INVALID_HANDLE, 0, nullptr, 0);
        return op;
    }
    op->file = file_;
    op->output_length = output_length;
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file_);
    PIRP irp = file_irp(file_, major, UserMode);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    ULONG input_length = static_cast<ULONG>(input.size());
    switch (major) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
        bool read = major == IRP_MJ_READ;
        // A read moves output_length bytes, and a write moves the input's size.
        ULONG length = read ? output_length : input_length;
        stack->Parameters.Read.Length = length;
        stack->Parameters.Read.Key = key;
        if (top->Flags & DO_BUFFERED_IO) {
            op->output_in_system_buffer = true;
            irp->AssociatedIrp.SystemBuffer = alloc_system_buffer(length);
            if (read) {
                irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION;
            } else {
                if (length) memcpy(irp->AssociatedIrp.SystemBuffer, input.data(), length);
                irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            }
        } else if (top->Flags & DO_DIRECT_IO) {
            // For direct and neither I/O, a read lands in a pattern-filled buffer of its own. A
            // write's input is copied into the operation, so it stays valid while the request
            // runs.
            op->user_buffer = read ? std::vector<uint8_t>(length, 0xCD) : input;
            irp->MdlAddress = IoAllocateMdl(op->user_buffer.data(), length, FALSE, FALSE, nullptr);
            if (read) irp->Flags = IRP_INPUT_OPERATION;
        } else {
            op->user_buffer = read ? std::vector<uint8_t>(length, 0xCD) : input;
            irp->UserBuffer = op->user_buffer.data();
            if (read) irp->Flags = IRP_INPUT_OPERATION;
        }
        if (read) op->output_length = length;
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        // room is the real output buffer, and raw may make it smaller or larger than the stated
        // output_length; user_guard bytes follow it. With room 8 and output_length 16, a
        // METHOD_NEITHER driver writing 16 bytes changes guard bytes, and finish_irp reports it.
        ULONG room = raw ? raw->output_room : output_length;
        op->user_buffer.assign(room, 0xCD);
        op->user_buffer.resize(room + user_guard, user_guard_fill);
        op->guarded_room = room;
        op->guarded = true;
        // Only METHOD_BUFFERED returns its output through the system buffer; the other methods
        // write into user_buffer.
        op->output_in_system_buffer = (code & 3) == METHOD_BUFFERED;
        // The input stays with the operation for as long as the request runs.
        op->input_copy = input;
        PVOID input_pointer = op->input_copy.empty() ? nullptr : op->input_copy.data();
        PVOID output_pointer = room ? op->user_buffer.data() : nullptr;
        // raw replaces the stated input length. It can also make either pointer null, or give an
        // empty buffer a real pointer to no bytes.
        if (raw) {
            input_length = raw->input_length;
            if (raw->input_null) input_pointer = nullptr;
            else if (!input_pointer) {  // a buffer of no bytes, not a null pointer
                // reserve gives the empty vector storage, so data() is non-null while the size
                // stays 0.
                op->input_copy.reserve(1);
                input_pointer = op->input_copy.data();
            }
            // An output with no room still gets a pointer, to the guard bytes, unless raw asks for
            // a null one.
            if (raw->output_null) output_pointer = nullptr;
            else if (!output_pointer) output_pointer = op->user_buffer.data();
        }
        prepare_control(irp, code, input_pointer, input_length, output_pointer, output_length);
        break;
    }
    default:
        break;
    }
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_irp_lock);
        IrpRecord& record = g_irps[irp];
        record.operation = op;
        record.file = file_;
    }
    {
        std::lock_guard<kmsim::os::Mutex> lock(op->mutex_);
        op->irp_ = irp;
    }
    {
        // Expired entries are pruned here, so each list holds only requests that are still alive.
        std::lock_guard<kmsim::os::Mutex> lock(g_open_ops_lock);
        auto& list = g_open_ops[file_];
        for (size_t i = 0; i < list.size();)
            if (list[i].expired())
                list.erase(list.begin() + i);
            else
                ++i;
        list.push_back(op);
    }
    // The request's file reference, which finish_irp drops when the request completes.
    reference_object(file_);
    NTSTATUS returned = IoCallDriver(top, irp);
    op->note_returned(returned, major);
    // The same dispatch-return checks as call_and_wait, without the wait.
    if (returned != STATUS_PENDING && !op->done())
        violation("dispatch of major function %u returned 0x%08lX without completing the IRP", major, (unsigned long)returned);
    else if (returned != STATUS_PENDING && op->result().status != returned)
        violation("dispatch of major function %u returned 0x%08lX but completed with 0x%08lX", major,
                  (unsigned long)returned, (unsigned long)op->result().status);
    return op;
}

std::shared_ptr<IoOperation> UserFile::start_read(ULONG length, ULONG key) { return start(IRP_MJ_READ, 0, {}, length, key); }

std::shared_ptr<IoOperation> UserFile::start_write(const std::vector<uint8_t>& data, ULONG key) {
    return start(IRP_MJ_WRITE, 0, data, 0, key);
}

std::shared_ptr<IoOperation> UserFile::start_ioctl(ULONG code, const std::vector<uint8_t>& input, ULONG output_length) {
    return start(IRP_MJ_DEVICE_CONTROL, code, input, output_length, 0);
}

std::shared_ptr<IoOperation> UserFile::start_raw_ioctl(ULONG code, const std::optional<std::vector<uint8_t>>& input,
                                                     ULONG input_length, std::optional<ULONG> output_room,
                                                     ULONG output_length) {
    // For buffered and direct methods, the I/O manager's probing is modelled first, and a refused
    // request never reaches the driver. A stated length with no buffer, or longer than the buffer,
    // fails with STATUS_ACCESS_VIOLATION. A system buffer larger than max_system_buffer (64 << 20,
    // that is 67,108,864 bytes) fails with STATUS_INSUFFICIENT_RESOURCES. METHOD_NEITHER skips the
    // probing.
    ULONG method = code & 3;
    size_t input_room = input ? input->size() : 0;
    if (method != METHOD_NEITHER) {
        // The I/O manager probes the buffers it copies or locks, and allocates the system buffer.
        bool bad_input = input_length && (!input || input_length > input_room);
        bool bad_output = output_length && (!output_room || output_length > *output_room);
        // Buffered I/O needs room for the larger of the two lengths; direct I/O buffers only the
        // input. METHOD_BUFFERED with 16 input bytes and a 100 MiB output is refused for
        // resources.
        size_t system = method == METHOD_BUFFERED ? std::max(input_length, output_length) : input_length;
        NTSTATUS refused = bad_input || bad_output       ? STATUS_ACCESS_VIOLATION
                           : system > max_system_buffer ? STATUS_INSUFFICIENT_RESOURCES
                                                        : STATUS_SUCCESS;
        if (refused != STATUS_SUCCESS || !file_) {
            auto op = std::make_shared<Operation>();
            op->finish(file_ ? refused : STATUS_INVALID_HANDLE, 0, nullptr, 0);
            return op;
        }
    }
    // Records what the application's buffers really are, so start can pass null pointers or
    // mismatched lengths to the driver.
    Buffers raw{!input, input_length, !output_room, output_room ? *output_room : 0};
    return start(IRP_MJ_DEVICE_CONTROL, code, input ? *input : std::vector<uint8_t>(), output_length, 0, &raw);
}

std::shared_ptr<IoOperation> UserFile::start_other(UCHAR major) { return start(major, 0, {}, 0, 0); }

namespace {
// A request that never completes is reported, and a result with STATUS_IO_TIMEOUT and no data is
// returned.
IoResult wait_result(const std::shared_ptr<IoOperation>& op) {
    if (!op->wait(sync_timeout_ms)) {
        violation("a request never completed");
        IoResult result;
        result.status = STATUS_IO_TIMEOUT;
        return result;
    }
    return op->result();
}
}  // namespace

IoResult UserFile::read(ULONG length) { return wait_result(start_read(length)); }
IoResult UserFile::write(const std::vector<uint8_t>& data) { return wait_result(start_write(data)); }
IoResult UserFile::ioctl(ULONG code, const std::vector<uint8_t>& input, ULONG output_length) {
    return wait_result(start_ioctl(code, input, output_length));
}

// Collects the live operations under g_open_ops_lock and cancels them after releasing it, so no
// cancel routine or completion runs while the lock is held. discard_file takes the same lock.
void UserFile::cancel_io() {
    std::vector<std::shared_ptr<Operation>> ops;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_open_ops_lock);
        for (auto& weak : g_open_ops[file_])
            if (auto op = weak.lock()) ops.push_back(op);
    }
    for (auto& op : ops) cancel_irp_of(op);
}

}  // namespace kmsim
