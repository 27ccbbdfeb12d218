/*
 * Builds the admin-device records for single ports, sends them to the virtual serial driver, and
 * tears the whole mapping down for "/remove". make_port_mapping_record turns one port of a unit
 * into the driver's record. driver_port_request opens the admin device for each request, sends an
 * add, a remove or the open-port query, and closes the device again. remove_all_com_mappings reads
 * the stored mappings and writes zero units against them. It then releases the COM database bits
 * of mapped ports and removes the parts specific to the system.
 */
#include "com_driver.h"

#include "com_database.h"
#include "com_seams.h"
#include "com_store.h"
#include "com_store_9x.h"

#include <shared_helpers.h>

#include <cstring>
#include <vector>

namespace ns = tavrex::ntstore;

tavrex::PortMappingRecord make_port_mapping_record(const _SVRCOMINFO& u, int port)
{
    const ComPortRecord& p = u.ports[port];
    tavrex::PortMappingRecord r;
    // Zeroing first leaves every field not set below, and any padding, at 0.
    std::memset(&r, 0, sizeof r);
    r.ip_address = com_host_ip(u);
    // Ports count from 0 in the unit but from 1 in the record, so port 0 is sent as 1.
    r.port_number = uint32_t(port + 1);
    r.com_number = com_number(p.com_index);
    r.transmission_mode = p.TransmissionMode;
    r.fifo = p.FIFO;
    r.apid = com_apid(u);
    r.hwid = com_hwid(u);
    const bool joined = p.JoinerMode == 1;
    // Only a joined port (JoinerMode 1) sends its own number as the joined number along with its
    // read and write roles; any other port sends 0 for all three.
    r.joined_com_number = joined ? r.com_number : 0;
    r.read_enable = joined && (p.joiner_flags & JOIN_READ) ? 1 : 0;
    r.write_enable = joined && (p.joiner_flags & JOIN_WRITE) ? 1 : 0;
    return r;
}

bool driver_port_request(const _SVRCOMINFO& u, int port, int kind)
{
    HANDLE device = com_driver.open(ns::admin_device_path.a, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE || device == nullptr) return false;
    DWORD returned = 0;
    bool result = false;
    if (kind == DRIVER_QUERY) {
        uint16_t com = uint16_t(com_number(u.ports[port].com_index));
        uint8_t open = 0;
        com_driver.ioctl(device, tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN, &com, sizeof com, &open, sizeof open, &returned,
                         nullptr);
        // Only a reply of 1 counts as open; a failed ioctl leaves `open` at 0, so the port reads
        // as not open.
        result = open != 1;
    } else {
        tavrex::PortMappingRecord record = make_port_mapping_record(u, port);
        const DWORD code = kind == DRIVER_ADD ? tavrex::IOCTL_ADMIN_ADD_PORT : tavrex::IOCTL_ADMIN_REMOVE_PORT;
        result = com_driver.ioctl(device, code, &record, sizeof record, nullptr, 0, &returned, nullptr) != FALSE;
    }
    com_driver.close(device);
    return result;
}

void remove_driver_service()
{
    SC_HANDLE manager = com_service.open_manager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    if (SC_HANDLE service = com_service.open_service(manager, ns::service_name.a, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        com_service.control(service, SERVICE_CONTROL_STOP, &status);
        com_service.close(service);
    }
    // The service is opened a second time for the delete, after the handle used to stop it has
    // been closed.
    if (SC_HANDLE service = com_service.open_service(manager, ns::service_name.a, SERVICE_ALL_ACCESS)) {
        com_service.remove(service);
        com_service.close(service);
    }
    com_service.close(manager);
}

void delete_driver_service_key() { delete_key_with_subkeys(ns::service_key.a); }

void remove_all_com_mappings()
{
    std::vector<_SVRCOMINFO> stored(ns::max_servers);
    std::memset(stored.data(), 0, stored.size() * sizeof(_SVRCOMINFO));
    const int count = read_com_mappings(stored.data(), int(stored.size()), nullptr);
    // The stored table is passed as the old side with zero new units; its count also bounds the
    // release loop below.
    write_com_mappings(nullptr, 0, stored.data(), count);
    // Only a mapped port claimed its number in the COM database; the bits of disabled ports
    // belong to whatever else holds those numbers.
    std::vector<uint16_t> release;
    for (int i = 0; i < count; ++i)
        for (int p = 0; p < stored[size_t(i)].port_count; ++p)
            if (stored[size_t(i)].ports[p].PortFlag) release.push_back(stored[size_t(i)].ports[p].com_index);
    if (!release.empty()) comdb_update({}, release);
    if (get_os_kind() == OS_WIN9X) {
        refresh_ports_9x();
        remove_all_mappings_9x();
    } else {
        remove_driver_service();
        delete_driver_service_key();
    }
}
