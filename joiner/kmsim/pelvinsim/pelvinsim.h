// The stand-in for the virtual serial driver Pelvin, as a driver of the kernel layer.
//
// It owns the control device "\PelvinControl" (the admin device "\\.\Pelvinadm" is a link to
// it, so the administrator's requests travel down the control device's stack), records every
// request that reaches it, answers the registry-path request, and makes and removes member
// devices "\Device\PelvinJoiner<N>-<slot>" on the member attach and detach requests. Each
// member device is a scriptable serial port (SerialPort) that stays inspectable after its
// device is gone.
#pragma once

#include "serial_port.h"

#include <kmsim/kmsim.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelvinsim {

// Pelvin's own view of its interface.
constexpr ULONG code_admin_add = 0x1B2190;
constexpr ULONG code_admin_remove = 0x1B2194;
constexpr ULONG code_admin_query_open = 0x1B2198;
constexpr ULONG code_attach_member = 0x1B2400;
constexpr ULONG code_detach_member = 0x1B2404;
constexpr ULONG code_registry_path = 0x1B240C;

extern const wchar_t* const control_device_name;  // "\PelvinControl"
extern const wchar_t* const admin_link_name;      // "\DosDevices\Pelvinadm"
extern const wchar_t* const default_service_path; // "\Registry\Machine\...\Services\Pelvin"

// A request that reached the control device.
struct ControlRequest {
    ULONG code = 0;
    std::vector<uint8_t> input;
    ULONG output_length = 0;
    NTSTATUS status = STATUS_PENDING;  // what the stand-in answered
};

// The fields of a 32-byte mapping record as Pelvin reads them (little-endian).
struct MappingFields {
    uint32_t ip_address = 0;
    uint32_t port_number = 0;
    uint32_t com_number = 0;
    uint8_t transmission_mode = 0;
    uint8_t fifo = 0;
    uint32_t apid = 0;
    uint32_t hwid = 0;
    uint32_t joined_com_number = 0;
    uint8_t read_enable = 0;
    uint8_t write_enable = 0;
    static MappingFields decode(const uint8_t* record);  // 32 bytes
};

// A member attach or detach request (36 bytes: the record and the slot index).
struct MemberRequest {
    MappingFields record;
    std::vector<uint8_t> raw;  // the 36 bytes as received
    uint32_t slot = 0;
    bool attach = true;
};

class Pelvin {
public:
    Pelvin();
    ~Pelvin();  // unloads when still loaded
    Pelvin(const Pelvin&) = delete;
    Pelvin& operator=(const Pelvin&) = delete;

    // Loads the stand-in as "\Driver\Pelvin". Only one stand-in is loaded at a time.
    NTSTATUS load();
    void unload();
    bool loaded() const { return driver_ != nullptr; }
    PDRIVER_OBJECT driver() const { return driver_; }
    PDEVICE_OBJECT control_device() const { return control_; }

    // ---- scripting
    // The path answered to the registry-path request; with a failure status the request
    // fails instead.
    void set_registry_path(const std::wstring& path);
    void fail_registry_path(NTSTATUS status);
    // What a request that passes down to the control device is answered: the add and remove
    // requests succeed by default (whatever their length), the open query answers from
    // set_port_open, other codes fail with STATUS_INVALID_DEVICE_REQUEST unless set here.
    void set_admin_status(ULONG code, NTSTATUS status);
    // The answer byte of the query for an ordinary (not joined) COM number.
    void set_port_open(uint32_t com_number, bool open);
    // An attach for this member fails with the status and makes no device.
    void fail_attach(uint32_t joined, uint32_t slot, NTSTATUS status);

    // ---- what happened
    std::vector<ControlRequest> requests() const;
    std::vector<ControlRequest> requests(ULONG code) const;
    std::vector<MemberRequest> member_requests() const;  // attaches and detaches in order
    void clear_requests();
    int control_opens() const;

    // The member port model of a joined COM number and slot; made on first use, so a test
    // can script it before the driver attaches it.
    SerialPort& member(uint32_t joined, uint32_t slot);
    bool member_device_exists(uint32_t joined, uint32_t slot) const;
    static std::wstring member_device_name(uint32_t joined, uint32_t slot);

private:
    struct DeviceContext {
        SerialPort* port;  // first: the member ports' cancel routine reads it
        Pelvin* owner;
    };

    static NTSTATUS NTAPI driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING path);
    static VOID NTAPI driver_unload(PDRIVER_OBJECT driver);
    static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS control(PIRP irp);
    NTSTATUS attach(const uint8_t* input, ULONG length, MemberRequest* request);
    NTSTATUS detach(const uint8_t* input, ULONG length, MemberRequest* request);
    void delete_member_devices();

    mutable std::mutex mutex_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT control_ = nullptr;
    std::wstring registry_path_;
    NTSTATUS registry_path_status_ = STATUS_SUCCESS;
    std::map<ULONG, NTSTATUS> admin_status_;
    std::map<uint32_t, bool> port_open_;
    std::map<std::pair<uint32_t, uint32_t>, NTSTATUS> attach_failures_;
    std::vector<ControlRequest> requests_;
    std::vector<MemberRequest> member_requests_;
    int control_opens_ = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<SerialPort>> ports_;
    std::map<std::pair<uint32_t, uint32_t>, PDEVICE_OBJECT> member_devices_;

    static Pelvin* loading_;
};

}  // namespace pelvinsim
