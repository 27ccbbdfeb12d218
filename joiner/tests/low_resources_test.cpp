// The driver when the kernel runs short, as a low-resources verifier makes it: along one pass
// through the driver's life, each pool allocation and each fallible kernel routine fails
// once, one per pass. Every pass ends without a crash, with a clear status for each step,
// every request ended, and no pool of the driver's tag left at unload.
#include "fixture.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace glemora_test {
namespace {

enum Step { kLoad, kAdd, kOpen, kRead, kWrite, kControl, kClose, kRemove, kUnload, kSteps };
const char* const kStepNames[kSteps] = {"load", "add", "open", "read", "write", "control", "close", "remove", "unload"};

// One call that may fail: the step it came in, what was called, and which call of that kind
// it was within the step.
struct Site {
  int step = -1;
  std::string routine;
  std::wstring name;
  SIZE_T size = 0;
  int occurrence = 0;
  auto key() const { return std::tie(step, routine, name, size); }
  bool operator==(const Site& o) const { return key() == o.key() && occurrence == o.occurrence; }
  std::string text() const {
    std::string out = std::string(kStepNames[step]) + ": " + routine;
    if (!name.empty()) out += " " + std::string(name.begin(), name.end());
    if (size) out += " " + std::to_string(size) + " bytes";
    if (occurrence > 1) out += " #" + std::to_string(occurrence);
    return out;
  }
};

// Answers the kernel layer's fault hook: notes every call, fails the one it aims at.
class Injector {
 public:
  explicit Injector(std::optional<Site> target) : target_(std::move(target)) {}
  void enter(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
  }
  bool call(const kmsim::FaultCall& call) {
    // The stand-in's own member devices are not the driver's calls.
    if (call.routine == "IoCreateDevice" && call.name.find(L"\\PelvinJoiner") != std::wstring::npos) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (step_ < 0) return false;
    Site site{step_, call.routine, call.name, call.size, 0};
    site.occurrence = ++counts_[site.key()];
    seen_.push_back(site);
    if (target_ && site == *target_) {
      hit_ = true;
      return true;
    }
    return false;
  }
  std::vector<Site> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool hit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hit_;
  }

 private:
  mutable std::mutex mutex_;
  int step_ = -1;
  std::optional<Site> target_;
  bool hit_ = false;
  std::map<std::tuple<int, std::string, std::wstring, SIZE_T>, int> counts_;
  std::vector<Site> seen_;
};

struct PassResult {
  std::vector<std::string> steps;  // per step: the statuses of its requests
  std::vector<std::string> faults;  // what went wrong beyond a status
  bool serialcomm_left = false;
};

std::string hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(status));
  return text;
}

// The statuses a step may end with when the kernel runs short.
bool clear(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_DEVICE_NOT_READY:
    case STATUS_DEVICE_CONFIGURATION_ERROR:
    case STATUS_CANCELLED:
    case STATUS_INVALID_PARAMETER:
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// COM5 joined from two ports of one unit in the store; the pass adds COM9 with one member,
// opens COM5, reads, writes, sends control requests, closes it, removes a member of COM5 and
// the member of COM9 (and with it COM9), and unloads.
PassResult run_pass(Injector& injector) {
  PassResult result;
  result.steps.assign(kSteps, "");
  auto note = [&](int step, NTSTATUS status) {
    if (!result.steps[step].empty()) result.steps[step] += " ";
    result.steps[step] += hex(status);
    if (!clear(status)) result.faults.push_back(std::string(kStepNames[step]) + " ended with " + hex(status));
  };
  kmsim::reset();
  pelvinsim::Pelvin pelvin;
  if (pelvin.load() != STATUS_SUCCESS) {
    result.faults.push_back("the stand-in did not load");
    return result;
  }
  StoreServer server;
  for (int j = 0; j < 2; ++j) {
    StorePort p;
    p.com = static_cast<uint8_t>(20 + j);
    p.joined = true;
    p.major = 5;
    p.minor = j;
    server.ports.push_back(p);
  }
  write_store({server}, 2);
  kmsim::require_pool(kmsim::pool_tag("Ddk "));
  kmsim::on_fault_call([&injector](const kmsim::FaultCall& call) { return injector.call(call); });

  injector.enter(kLoad);
  NTSTATUS status = STATUS_PENDING;
  PDRIVER_OBJECT driver = kmsim::load_driver(L"Glemora", DriverEntry, L"\\Registry\\Machine\\Glemora", &status);
  note(kLoad, status);
  std::vector<std::shared_ptr<kmsim::IoOperation>> requests;
  if (driver) {
    std::unique_ptr<kmsim::UserFile> admin;
    injector.enter(kAdd);
    kmsim::UserFile::open(L"\\\\.\\Pelvinadm", &admin);
    PortMappingRecord second = member_record(5, 2, 21), other = member_record(9, 1);
    note(kAdd, admin->ioctl(tavrex::IOCTL_ADMIN_ADD_PORT, record_bytes(other), 0).status);

    injector.enter(kOpen);
    std::unique_ptr<serialfront::ComPort> port;
    note(kOpen, serialfront::ComPort::open(L"COM5", &port));
    if (port) {
      auto finish = [&](int step, const std::shared_ptr<kmsim::IoOperation>& op) {
        requests.push_back(op);
        if (op->wait(10000)) note(step, op->result().status);
      };
      injector.enter(kRead);
      pelvin.member(5, 0).feed(text("hello"));
      pelvin.member(5, 1).feed(text("world"));
      finish(kRead, port->begin_read(5));
      injector.enter(kWrite);
      finish(kWrite, port->begin_write(text("abc")));
      injector.enter(kControl);
      note(kControl, port->set_baud(19200));
      ULONG baud = 0;
      note(kControl, port->get_baud(&baud));
      ULONG errors = 0;
      SERIAL_STATUS comm{};
      note(kControl, port->clear_error(&errors, &comm));
      note(kControl, port->set_mask(SERIAL_EV_RXCHAR));
      // Every member that can be asked is waiting before the line brings an event.
      auto wait = port->begin_wait_event();
      for (uint32_t s = 0; s < 2; ++s) {
        pelvinsim::SerialPort& m = pelvin.member(5, s);
        m.wait_until([&m, &wait] { return m.wait_pending() || wait->done(); }, 2000);
      }
      for (uint32_t s = 0; s < 2; ++s) pelvin.member(5, s).feed(text("!"));
      finish(kControl, wait);
      injector.enter(kClose);
      note(kClose, port->close());
    }
    // Whatever was still held has ended with the close.
    for (const auto& op : requests)
      if (!op->wait(kmsim::sync_timeout_ms)) result.faults.push_back("a request never ended");
    injector.enter(kRemove);
    note(kRemove, admin->ioctl(tavrex::IOCTL_ADMIN_REMOVE_PORT, record_bytes(second), 0).status);
    note(kRemove, admin->ioctl(tavrex::IOCTL_ADMIN_REMOVE_PORT, record_bytes(other), 0).status);
    admin->close();
    injector.enter(kUnload);
    kmsim::unload_driver(driver);
  }
  injector.enter(-1);
  kmsim::on_fault_call(nullptr);

  kmsim::PoolStats left = kmsim::pool_stats(kmsim::pool_tag("Ddk "));
  if (left.live_blocks)
    result.faults.push_back(std::to_string(left.live_blocks) + " blocks (" + std::to_string(left.live_bytes) +
                            " bytes) of pool left at unload");
  if (kmsim::wait_system_threads() != 0) result.faults.push_back("threads left running");
  for (const wchar_t* device : {L"\\Glemora", L"\\Device\\Glemora5", L"\\Device\\Glemora9"})
    if (kmsim::find_device(device)) result.faults.push_back("a device left");
  for (const wchar_t* link : {L"\\DosDevices\\COM5", L"\\DosDevices\\COM9"})
    if (kmsim::symbolic_link(link)) result.faults.push_back("a link left");
  for (const wchar_t* value : {L"Glemora5", L"Glemora9"})
    if (kmsim::registry::value(serialcomm_key(), value)) result.serialcomm_left = true;
  for (const std::string& violation : kmsim::violations()) result.faults.push_back("violation: " + violation);
  pelvin.unload();
  kmsim::reset();
  return result;
}

// The sites to fail: every call of the clean pass, except that of a row of identical calls
// (a loop allocating one buffer per member, say) only the first and the last are failed.
std::vector<Site> sites_of(const std::vector<Site>& seen) {
  std::vector<Site> sites;
  for (size_t i = 0; i < seen.size(); ++i) {
    bool first = i == 0 || seen[i - 1].key() != seen[i].key();
    bool last = i + 1 == seen.size() || seen[i + 1].key() != seen[i].key();
    if (first || last) sites.push_back(seen[i]);
  }
  return sites;
}

TEST(LowResources, EveryAllocationAndRoutineFailsOnceAndEachPassEndsCleanly) {
  Injector counting(std::nullopt);
  PassResult clean = run_pass(counting);
  ASSERT_EQ(clean.faults, std::vector<std::string>());
  ASSERT_FALSE(clean.serialcomm_left);
  for (int step = 0; step < kUnload; ++step) {
    SCOPED_TRACE(kStepNames[step]);
    EXPECT_NE(clean.steps[step].find("00000000"), std::string::npos) << clean.steps[step];
  }
  std::vector<Site> sites = sites_of(counting.seen());
  std::set<std::string> kinds;
  for (const Site& site : sites) kinds.insert(site.routine);
  std::printf("%zu calls that can fail in a pass; failing %zu of them, one per pass:\n", counting.seen().size(),
              sites.size());
  for (const Site& site : sites) {
    Injector injector(site);
    PassResult pass = run_pass(injector);
    std::string outcome;
    for (int step = 0; step < kSteps; ++step)
      if (pass.steps[step] != clean.steps[step])
        outcome += std::string(outcome.empty() ? "" : "; ") + kStepNames[step] + " " +
                   (pass.steps[step].empty() ? "not run" : pass.steps[step]);
    if (outcome.empty()) outcome = "every step as without the failure";
    if (pass.serialcomm_left) outcome += "; SERIALCOMM value left";
    std::printf("  %-60s -> %s\n", site.text().c_str(), outcome.c_str());
    SCOPED_TRACE(site.text());
    EXPECT_TRUE(injector.hit()) << "the site was not reached";
    EXPECT_EQ(pass.faults, std::vector<std::string>());
    // Only a failed deletion of the value itself may leave it, and the remove says so.
    if (pass.serialcomm_left) {
      EXPECT_EQ(site.routine, "RtlDeleteRegistryValue");
    }
  }
  // The pass reaches every kind of fallible call the driver makes.
  for (const char* kind : {"ExAllocatePoolWithTag", "IoAllocateIrp", "IoBuildDeviceIoControlRequest",
                           "IoCreateDevice", "IoCreateSymbolicLink", "IoAttachDevice", "ZwCreateFile",
                           "PsCreateSystemThread", "RtlQueryRegistryValues", "RtlWriteRegistryValue",
                           "RtlDeleteRegistryValue"})
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
}

}  // namespace
}  // namespace glemora_test
