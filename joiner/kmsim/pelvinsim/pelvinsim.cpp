// The virtual serial driver stand-in: control device, admin link, member devices.
#include "pelvinsim.h"

#include <cstring>

namespace pelvinsim {

const wchar_t* const control_device_name = L"\\PelvinControl";
const wchar_t* const admin_link_name = L"\\DosDevices\\Pelvinadm";
const wchar_t* const default_service_path = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Pelvin";

Pelvin* Pelvin::loading_ = nullptr;

namespace {

// Builds the value from little-endian bytes whatever the host's order: the bytes 01 02 00 00 give
// 0x201, that is 513.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The UNICODE_STRING points into text_ rather than holding a copy, so a Name must live as long as
// any call that uses value.
struct Name {
    explicit Name(const std::wstring& text) : text_(text) { RtlInitUnicodeString(&value, text_.c_str()); }
    std::wstring text_;
    UNICODE_STRING value;
};

}  // namespace

// The caller must supply at least 32 bytes. The fields sit at fixed offsets 0, 4, 8, 12, 13, 16,
// 20, 24, 28 and 29. Bytes 14–15 and 30–31 are never read.
MappingFields MappingFields::decode(const uint8_t* record) {
    MappingFields fields;
    fields.ip_address = le32(record);
    fields.port_number = le32(record + 4);
    fields.com_number = le32(record + 8);
    fields.transmission_mode = record[12];
    fields.fifo = record[13];
    fields.apid = le32(record + 16);
    fields.hwid = le32(record + 20);
    fields.joined_com_number = le32(record + 24);
    fields.read_enable = record[28];
    fields.write_enable = record[29];
    return fields;
}

// set_registry_path replaces this default answer to the registry-path request.
Pelvin::Pelvin() : registry_path_(default_service_path) {}

Pelvin::~Pelvin() {
    if (driver_) unload();
}

// load_driver writes status through the pointer. driver_ becomes nullptr when the entry point
// fails, so loaded() stays false.
NTSTATUS Pelvin::load() {
    loading_ = this;
    NTSTATUS status;
    driver_ = kmsim::load_driver(L"Pelvin", driver_entry, default_service_path, &status);
    loading_ = nullptr;
    return status;
}

// Does nothing when not loaded, which lets the destructor call it without checking.
void Pelvin::unload() {
    if (!driver_) return;
    kmsim::unload_driver(driver_);
    driver_ = nullptr;
}

// Every major function is routed to dispatch, which tells member devices from the control device
// by their extension. The control device is created non-exclusive. A null port in its context
// marks it as the control device.
NTSTATUS NTAPI Pelvin::driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    Pelvin* self = loading_;
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = dispatch;
    driver->DriverUnload = driver_unload;
    Name name(control_device_name);
    PDEVICE_OBJECT control;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceContext), &name.value, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &control);
    if (!NT_SUCCESS(status)) return status;
    auto* context = static_cast<DeviceContext*>(control->DeviceExtension);
    context->port = nullptr;
    context->owner = self;
    // Buffered I/O makes requests arrive in SystemBuffer, which control() reads. Clearing the
    // initializing flag allows the device to be opened.
    control->Flags |= DO_BUFFERED_IO;
    control->Flags &= ~DO_DEVICE_INITIALIZING;
    Name link(admin_link_name);
    status = IoCreateSymbolicLink(&link.value, &name.value);
    // Deleting the device here leaves the driver object empty, so the failed load leaves nothing
    // behind.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(control);
        return status;
    }
    // Recorded only after the link exists.
    self->control_ = control;
    return STATUS_SUCCESS;
}

// The unload routine gets only the driver object, so the Pelvin is found through the owner field
// that every device's context holds. With no devices left there is nothing to tear down.
VOID NTAPI Pelvin::driver_unload(PDRIVER_OBJECT driver) {
    Pelvin* self = nullptr;
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
        auto* context = static_cast<DeviceContext*>(device->DeviceExtension);
        if (context && context->owner) self = context->owner;
    }
    if (!self) return;
    // Members go first, then the admin link, then the control device the link targets.
    self->delete_member_devices();
    Name link(admin_link_name);
    IoDeleteSymbolicLink(&link.value);
    if (self->control_) IoDeleteDevice(self->control_);
    self->control_ = nullptr;
}

// Swapping the map out under the lock makes the members vanish for detach and member_device_exists
// at once. Each port's requests are then cancelled and its device deleted without holding mutex_.
// The ports stay in ports_ so a test can inspect them afterwards.
void Pelvin::delete_member_devices() {
    std::map<std::pair<uint32_t, uint32_t>, PDEVICE_OBJECT> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices.swap(member_devices_);
    }
    for (auto& entry : devices) {
        SerialPort* port;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entry exists because attach made the port through member() before it recorded
            // the device.
            port = ports_[entry.first].get();
        }
        port->cancel_everything();
        IoDeleteDevice(entry.second);
    }
}

NTSTATUS NTAPI Pelvin::dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* context = static_cast<DeviceContext*>(device->DeviceExtension);
    // Every request for a member device, including create and close, goes to that device's port
    // model.
    if (context->port) return context->port->dispatch(device, irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        std::lock_guard<std::mutex> lock(context->owner->mutex_);
        context->owner->control_opens_++;
        break;
    }
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
        break;
    case IRP_MJ_DEVICE_CONTROL:
        // control() completes the request itself.
        return context->owner->control(irp);
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The input is copied before any handler runs. With buffered I/O the input and output share
// SystemBuffer, and the registry-path and query handlers overwrite it.
NTSTATUS Pelvin::control(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ControlRequest request;
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.output_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG input_length = stack->Parameters.DeviceIoControl.InputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (buffer && input_length) request.input.assign(buffer, buffer + input_length);
    ULONG_PTR information = 0;
    NTSTATUS status;
    MemberRequest member;
    bool member_request = false;
    switch (request.code) {
    case code_registry_path: {
        std::lock_guard<std::mutex> lock(mutex_);
        status = registry_path_status_;
        if (NT_SUCCESS(status)) {
            // The path is sent without a terminator. A 10-character path needs 20 bytes, so an
            // output length of 19 fails with STATUS_BUFFER_TOO_SMALL and information 0.
            ULONG bytes = static_cast<ULONG>(registry_path_.size() * sizeof(wchar_t));
            if (request.output_length < bytes) {
                status = STATUS_BUFFER_TOO_SMALL;
            } else {
                memcpy(buffer, registry_path_.data(), bytes);
                information = bytes;
            }
        }
        break;
    }
    case code_attach_member:
        status = attach(buffer, input_length, &member);
        member_request = true;
        break;
    case code_detach_member:
        status = detach(buffer, input_length, &member);
        member_request = true;
        break;
    // These succeed unless scripted, whatever the input length.
    case code_admin_add:
    case code_admin_remove: {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = admin_status_.find(request.code);
        status = it == admin_status_.end() ? STATUS_SUCCESS : it->second;
        break;
    }
    // A scripted status is checked first, and a failure skips the query. Otherwise the COM number
    // comes from the first two bytes, little-endian: 07 00 asks for COM 7. The answer byte is 1
    // only after set_port_open(7, true). An unknown number answers 0.
    case code_admin_query_open: {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = admin_status_.find(request.code);
        status = it == admin_status_.end() ? STATUS_SUCCESS : it->second;
        if (NT_SUCCESS(status)) {
            if (input_length < 2) {
                status = STATUS_INVALID_PARAMETER;
            } else if (request.output_length < 1) {
                status = STATUS_BUFFER_TOO_SMALL;
            } else {
                uint32_t com = buffer[0] | buffer[1] << 8;
                auto open = port_open_.find(com);
                buffer[0] = open != port_open_.end() && open->second ? 1 : 0;
                information = 1;
            }
        }
        break;
    }
    // Unscripted codes fail. set_admin_status can make any code succeed or fail.
    default: {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = admin_status_.find(request.code);
        status = it == admin_status_.end() ? STATUS_INVALID_DEVICE_REQUEST : it->second;
        break;
    }
    }
    // Every request is recorded with its answer, failures included. An attach or detach is
    // recorded even when its input was too short; its raw bytes are then empty and its fields
    // zero.
    request.status = status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (member_request) member_requests_.push_back(member);
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The input is a 32-byte record followed by the slot at offset 32. The key is (joined COM number,
// slot). A scripted failure takes precedence over the collision check.
NTSTATUS Pelvin::attach(const uint8_t* input, ULONG length, MemberRequest* request) {
    request->attach = true;
    if (!input || length < 36) return STATUS_INVALID_PARAMETER;
    request->raw.assign(input, input + length);
    request->record = MappingFields::decode(input);
    request->slot = le32(input + 32);
    auto key = std::make_pair(request->record.joined_com_number, request->slot);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto failure = attach_failures_.find(key);
        if (failure != attach_failures_.end()) return failure->second;
        if (member_devices_.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    }
    // member() takes mutex_ itself, and std::mutex is not recursive, so it is called outside the
    // locked block. The port is made even when device creation then fails.
    SerialPort& port = member(key.first, key.second);
    Name name(member_device_name(key.first, key.second));
    PDEVICE_OBJECT device;
    // The device is exclusive, so a second open is refused with STATUS_ACCESS_DENIED.
    NTSTATUS status = IoCreateDevice(driver_, sizeof(DeviceContext), &name.value, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
    if (!NT_SUCCESS(status)) return status;
    auto* context = static_cast<DeviceContext*>(device->DeviceExtension);
    context->port = &port;
    context->owner = this;
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    std::lock_guard<std::mutex> lock(mutex_);
    member_devices_[key] = device;
    return STATUS_SUCCESS;
}

// The entry is removed under the lock before cancelling and deleting, so a repeated detach finds
// nothing and fails with STATUS_OBJECT_NAME_NOT_FOUND. The port model stays in ports_.
NTSTATUS Pelvin::detach(const uint8_t* input, ULONG length, MemberRequest* request) {
    request->attach = false;
    if (!input || length < 36) return STATUS_INVALID_PARAMETER;
    request->raw.assign(input, input + length);
    request->record = MappingFields::decode(input);
    request->slot = le32(input + 32);
    auto key = std::make_pair(request->record.joined_com_number, request->slot);
    PDEVICE_OBJECT device;
    SerialPort* port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = member_devices_.find(key);
        if (it == member_devices_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        device = it->second;
        member_devices_.erase(it);
        port = ports_[key].get();
    }
    port->cancel_everything();
    IoDeleteDevice(device);
    return STATUS_SUCCESS;
}

// Setting a path also clears any failure set by fail_registry_path.
void Pelvin::set_registry_path(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_path_ = path;
    registry_path_status_ = STATUS_SUCCESS;
}

void Pelvin::fail_registry_path(NTSTATUS status) {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_path_status_ = status;
}

void Pelvin::set_admin_status(ULONG code, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(mutex_);
    admin_status_[code] = status;
}

void Pelvin::set_port_open(uint32_t com_number, bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_open_[com_number] = open;
}

void Pelvin::fail_attach(uint32_t joined, uint32_t slot, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(mutex_);
    attach_failures_[{joined, slot}] = status;
}

std::vector<ControlRequest> Pelvin::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<ControlRequest> Pelvin::requests(ULONG code) const {
    std::vector<ControlRequest> result;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ControlRequest& request : requests_)
        if (request.code == code) result.push_back(request);
    return result;
}

std::vector<MemberRequest> Pelvin::member_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return member_requests_;
}

void Pelvin::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    member_requests_.clear();
}

int Pelvin::control_opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_opens_;
}

// Made on first use and never removed. The unique_ptr keeps the returned reference valid while
// other entries are added.
SerialPort& Pelvin::member(uint32_t joined, uint32_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& port = ports_[{joined, slot}];
    if (!port) port = std::make_unique<SerialPort>();
    return *port;
}

bool Pelvin::member_device_exists(uint32_t joined, uint32_t slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return member_devices_.count({joined, slot}) != 0;
}

// Joined COM 12, slot 0 gives "\Device\PelvinJoiner12-0".
std::wstring Pelvin::member_device_name(uint32_t joined, uint32_t slot) {
    return L"\\Device\\PelvinJoiner" + std::to_wstring(joined) + L"-" + std::to_wstring(slot);
}

}  // namespace pelvinsim
