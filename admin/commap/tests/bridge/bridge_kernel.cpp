// Runs in the kernel layer's build: the DDK headers come in through it.
#include "bridge_kernel.h"

#include <kmsim/kmsim.h>
#include <pelvinsim.h>
#include <serial_front.h>

#include <cstring>
#include <map>
#include <memory>

// The joiner driver's entry point comes from its own sources, and load_driver receives it as the
// routine to run.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

namespace bridge_kernel {
namespace {

// Exactly one State exists between start and stop, and state is null otherwise. admin_status keeps
// the statuses the test set, so a temporary busy answer can be undone. open_ordinary marks the
// ordinary COM numbers that an application holds open.
struct State {
    std::unique_ptr<pelvinsim::Pelvin> pelvin;
    PDRIVER_OBJECT joiner = nullptr;
    std::map<int, std::unique_ptr<serialfront::ComPort>> ports;
    std::map<uint32_t, long> admin_status;  // as the test set it
    std::map<uint32_t, bool> open_ordinary;
};
State* state = nullptr;

// Each char is widened and each wchar_t is cut to a char, so only ASCII names survive the round
// trip.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) out.push_back(char(c));
    return out;
}
std::wstring parameters_path() { return std::wstring(pelvinsim::default_service_path) + L"\\Parameters"; }

bool load_joiner()
{
    NTSTATUS status = STATUS_PENDING;
    state->joiner = kmsim::load_driver(L"Glemora", DriverEntry,
                                       std::wstring(kmsim::registry::services) + L"\\Glemora", &status);
    return state->joiner && NT_SUCCESS(status);
}

void unload_joiner()
{
    // Ports are closed and dropped before the driver unloads. The wait afterwards lets system
    // threads finish before the next load.
    for (auto& p : state->ports)
        if (p.second) p.second->close();
    state->ports.clear();
    if (state->joiner) kmsim::unload_driver(state->joiner);
    state->joiner = nullptr;
    kmsim::wait_system_threads();
}

}  // namespace

bool start()
{
    // Starting again while running stops the old state first, and its misuse reports are
    // discarded.
    if (state) stop();
    kmsim::reset();
    state = new State;
    state->pelvin = std::make_unique<pelvinsim::Pelvin>();
    if (state->pelvin->load() != STATUS_SUCCESS) return false;
    kmsim::require_pool(kmsim::pool_tag("Ddk "));
    return load_joiner();
}

std::vector<std::string> stop()
{
    if (!state) return {};
    unload_joiner();
    state->pelvin->unload();
    // The misuse reports are taken before kmsim::reset.
    std::vector<std::string> v = kmsim::violations();
    delete state;
    state = nullptr;
    kmsim::reset();
    return v;
}

bool running() { return state != nullptr; }

bool reload()
{
    unload_joiner();
    return load_joiner();
}

void set_store(const std::vector<StoreKey>& keys)
{
    // The whole Parameters key is deleted first, so values and subkeys missing from keys do not
    // survive. An empty subkey writes into Parameters itself.
    kmsim::registry::delete_key(parameters_path());
    for (const StoreKey& k : keys) {
        const std::wstring path = parameters_path() + (k.subkey.empty() ? L"" : L"\\" + wide(k.subkey));
        kmsim::registry::create_key(path);
        for (const auto& v : k.values)
            kmsim::registry::set_value(path, wide(std::get<0>(v)), std::get<1>(v), std::get<2>(v));
    }
}

std::vector<StoreKey> store()
{
    std::vector<StoreKey> out;
    // The result is empty when Parameters is absent. Otherwise the first entry is Parameters
    // itself, followed by one entry per subkey.
    if (!kmsim::registry::key_exists(parameters_path())) return out;
    auto one = [&out](const std::wstring& path, const std::string& subkey) {
        StoreKey k;
        k.subkey = subkey;
        for (const std::wstring& name : kmsim::registry::value_names(path)) {
            std::optional<kmsim::RegValue> v = kmsim::registry::value(path, name);
            if (v) k.values.emplace_back(narrow(name), uint32_t(v->type), v->data);
        }
        out.push_back(k);
    };
    one(parameters_path(), "");
    for (const std::wstring& sub : kmsim::registry::subkeys(parameters_path()))
        one(parameters_path() + L"\\" + sub, narrow(sub));
    return out;
}

void* open_admin()
{
    std::unique_ptr<kmsim::UserFile> file;
    // Each open creates a new UserFile, and ownership passes to the caller until close_admin
    // deletes it.
    if (!NT_SUCCESS(kmsim::UserFile::open(L"\\\\.\\Pelvinadm", &file))) return nullptr;
    return file.release();
}

long admin_ioctl(void* file, uint32_t code, const void* input, uint32_t input_length, void* output,
                 uint32_t output_length, uint32_t* returned)
{
    auto* f = static_cast<kmsim::UserFile*>(file);
    const uint8_t* in = static_cast<const uint8_t*>(input);
    // The driver does not let go of an ordinary port that an application holds open.
    bool busy = false;
    if (code == pelvinsim::code_admin_remove && input_length == 32) {
        const pelvinsim::MappingFields record = pelvinsim::MappingFields::decode(in);
        auto open = state->open_ordinary.find(record.com_number);
        busy = record.joined_com_number == 0 && open != state->open_ordinary.end() && open->second;
    }
    if (busy) state->pelvin->set_admin_status(code, STATUS_DEVICE_BUSY);
    kmsim::IoResult r = f->ioctl(code, std::vector<uint8_t>(in, in + input_length), output_length);
    if (busy) {
        auto set = state->admin_status.find(code);
        state->pelvin->set_admin_status(code, set == state->admin_status.end() ? STATUS_SUCCESS : NTSTATUS(set->second));
    }
    // At most output_length bytes are copied. For example, 40 returned bytes with room for 32 copy
    // and report 32.
    const size_t n = r.data.size() < output_length ? r.data.size() : output_length;
    if (n && output) std::memcpy(output, r.data.data(), n);
    if (returned) *returned = uint32_t(n);
    return r.status;
}

void close_admin(void* file) { delete static_cast<kmsim::UserFile*>(file); }

long open_port(int n)
{
    std::unique_ptr<serialfront::ComPort> port;
    const NTSTATUS status = serialfront::ComPort::open(L"COM" + std::to_wstring(n), &port);
    // A port is kept only on success, and opening the same n again replaces the stored port.
    if (NT_SUCCESS(status)) state->ports[n] = std::move(port);
    return status;
}

void close_port(int n)
{
    auto it = state->ports.find(n);
    // Closing a COM number that was never opened does nothing.
    if (it == state->ports.end()) return;
    if (it->second) it->second->close();
    state->ports.erase(it);
}

std::vector<Request> requests()
{
    std::vector<Request> out;
    for (const pelvinsim::ControlRequest& r : state->pelvin->requests())
        out.push_back({uint32_t(r.code), r.input, long(r.status)});
    return out;
}

void clear_requests() { state->pelvin->clear_requests(); }
void set_admin_status(uint32_t code, long status)
{
    // The status is recorded here as well, so admin_ioctl can restore it after a busy override.
    state->admin_status[code] = status;
    state->pelvin->set_admin_status(code, NTSTATUS(status));
}

void set_port_open(uint32_t com_number, bool open)
{
    // Recorded so that admin_ioctl can refuse the removal of this port as busy.
    state->open_ordinary[com_number] = open;
    state->pelvin->set_port_open(com_number, open);
}

std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool>> member_requests()
{
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool>> out;
    for (const pelvinsim::MemberRequest& m : state->pelvin->member_requests())
        out.emplace_back(m.record.joined_com_number, m.slot, m.record.port_number, m.attach);
    return out;
}

bool joined_port_exists(int n) { return kmsim::find_device(L"\\Device\\Glemora" + std::to_wstring(n)) != nullptr; }

int members_attached(int n)
{
    int count = 0;
    // Slots 0 through 255 are checked, and each member device that exists is counted.
    for (uint32_t slot = 0; slot < 256; ++slot)
        if (state->pelvin->member_device_exists(uint32_t(n), slot)) ++count;
    return count;
}

}  // namespace bridge_kernel
