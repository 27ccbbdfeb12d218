#pragma once
// The kernel side of the test bridge: the joiner driver's test build (its own sources over
// the user-mode kernel layer) with the virtual serial driver stand-in below it. Plain types
// only, so that the administrator's side never sees a kernel header.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace bridge_kernel {

// One key of the store below the driver's Parameters key ("" for the key itself).
struct StoreKey {
    std::string subkey;
    std::vector<std::tuple<std::string, uint32_t, std::vector<uint8_t>>> values;  // name, type, data
};

// Starts a fresh kernel layer, the stand-in and the joiner driver (which reads the store).
bool start();
// Closes open ports, unloads both drivers; the kernel layer's misuse reports since start.
std::vector<std::string> stop();
bool running();
// Unloads the joiner and loads it again, as a restart of the machine would.
bool reload();
// Replaces the kernel layer's copy of the store.
void set_store(const std::vector<StoreKey>& keys);
std::vector<StoreKey> store();

// The admin device, as the administrator opens it for each request.
void* open_admin();  // null when it cannot be opened
// The request's status (an NTSTATUS) and the bytes it returned.
long admin_ioctl(void* file, uint32_t code, const void* input, uint32_t input_length, void* output,
                 uint32_t output_length, uint32_t* returned);
void close_admin(void* file);

// An application opening and closing COM<n> (a joined port of the driver).
long open_port(int n);
void close_port(int n);

// ---- the stand-in
struct Request {
    uint32_t code;
    std::vector<uint8_t> input;
    long status;
};
std::vector<Request> requests();  // what passed down to the stand-in's control device
void clear_requests();
void set_admin_status(uint32_t code, long status);
// An application holding an ordinary (not joined) COM port open, or letting it go: the open
// query answers 1 for it, and its removal is refused as busy.
void set_port_open(uint32_t com_number, bool open);
// Member attaches and detaches the joiner sent: (joined COM number, slot, port number, attach).
std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool>> member_requests();
bool joined_port_exists(int n);
// How many members of joined port n are in use (attached and not detached).
int members_attached(int n);

}  // namespace bridge_kernel
