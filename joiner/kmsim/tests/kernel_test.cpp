// The kernel layer: I/O manager behaviours, IRP completion and cancel, pool, registry,
// dispatcher objects and system threads, driven by small test drivers.
#include <kmsim/kmsim.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using kmsim::IoResult;
using kmsim::UserFile;

// Control codes the probe and lower drivers compare against. Their function numbers only need to
// differ from one another. The transfer method in each code decides how the I/O layer hands
// buffers to the dispatch routine.
constexpr ULONG code_echo = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// code_fill writes g_probe.fill_bytes bytes of 0x5A into the system buffer and reports
// g_probe.fill_information. A test can therefore set both sizes apart from the real buffer size.
constexpr ULONG code_fill = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// code_hold is pended and parked with a cancel routine exactly like a read, so one handle can have
// requests of two kinds outstanding.
constexpr ULONG code_hold = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Completes at once but returns STATUS_PENDING, without marking the IRP pending.
constexpr ULONG code_pending_unmarked = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Marks the IRP pending, completes it and returns STATUS_SUCCESS.
constexpr ULONG code_marked_not_pending = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Copy the input, reversed, into the output: with direct I/O and with neither method.
constexpr ULONG code_reverse_direct = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x806, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
// With METHOD_NEITHER the driver gets the caller's input pointer in Type3InputBuffer and the
// output pointer in UserBuffer, with no copy and no MDL in between.
constexpr ULONG code_reverse_neither = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x807, METHOD_NEITHER, FILE_ANY_ACCESS);
// Returns one status and completes with another.
constexpr ULONG code_status_mismatch = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Base for every test here. SetUp resets the simulator, so each test begins from its reset state
// whatever an earlier test left behind.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override { kmsim::reset(); }
    // Any violation left unread fails the test, so tests that provoke one on purpose clear it with
    // clear_violations. The message, including front(), is only streamed when the expectation
    // fails, that is when the list is non-empty.
    void TearDown() override { EXPECT_TRUE(kmsim::violations().empty()) << kmsim::violations().front(); }
};

// RtlInitUnicodeString points the UNICODE_STRING at the given text rather than copying it, so the
// text must outlive the Name. Every call in this file passes a string literal.
struct Name {
    explicit Name(const wchar_t* text) { RtlInitUnicodeString(&value, text); }
    UNICODE_STRING value;
};

// ---------------------------------------------------------------------------------------------
// A probe driver: one device "\Device\Probe" (link PROBE) that records the major functions it
// sees, completes control requests at once, and holds reads with a cancel routine.

struct Probe {
    // Guards majors and held, which the dispatch routine, the cancel routine and the test thread
    // all touch, possibly from different threads.
    std::mutex lock;
    // Major function of every IRP the dispatch routine saw, in arrival order. Tests compare it
    // with the exact CREATE, READ, CLEANUP and CLOSE sequence they expect.
    std::vector<UCHAR> majors;
    // IRPs pended with probe_cancel set. The cancel routine removes an entry when it completes
    // that IRP.
    std::vector<PIRP> held;
    // Read by probe_entry as the Exclusive argument of IoCreateDevice, so it must be set before
    // the driver loads.
    bool exclusive = false;
    ULONG fill_bytes = 0;  // code_fill: bytes written into the system buffer
    // Value placed in IoStatus.Information for code_fill. It may exceed the output length, to
    // check how the layer cuts the returned data.
    ULONG_PTR fill_information = 0;
    PDEVICE_OBJECT device = nullptr;
} g_probe;

// Cancel routine for parked IRPs: it drops the IRP from held and completes it as cancelled with no
// bytes.
VOID NTAPI probe_cancel(PDEVICE_OBJECT, PIRP irp) {
    // Cancel routines are entered holding the cancel spin lock. Releasing it first, at the IRQL
    // saved in the IRP, means the mutex below is never taken while a spin lock is held.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::lock_guard<std::mutex> guard(g_probe.lock);
        // Removes the matching entry. An IRP is pushed onto held at most once, so at most one
        // entry matches.
        for (size_t i = 0; i < g_probe.held.size(); ++i)
            if (g_probe.held[i] == irp) g_probe.held.erase(g_probe.held.begin() + i);
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// One dispatch routine for every major function. It records the major, parks reads and code_hold
// requests, and completes everything else at once, with an Information value chosen by the control
// code.
NTSTATUS NTAPI probe_dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard<std::mutex> guard(g_probe.lock);
        g_probe.majors.push_back(stack->MajorFunction);
    }
    ULONG_PTR information = 0;
    // Reads and code_hold take the pending path. Every other request, including CREATE, CLEANUP
    // and CLOSE, falls through to immediate success.
    if (stack->MajorFunction == IRP_MJ_READ ||
        (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL && stack->Parameters.DeviceIoControl.IoControlCode == code_hold)) {
        // The IRP is marked pending before the cancel routine is set, because from that point
        // another thread may complete it. The mark must already agree with the STATUS_PENDING this
        // path returns.
        IoMarkIrpPending(irp);
        // The lock is held from setting the routine until the push onto held. A cancel routine
        // that starts at once therefore blocks on the same lock until the IRP is in the list it
        // searches.
        std::lock_guard<std::mutex> guard(g_probe.lock);
        IoSetCancelRoutine(irp, probe_cancel);
        // If the IRP was cancelled before the routine was set, IoCancelIrp found no routine to
        // call. Getting the routine back here means this thread owns the IRP and completes it. A
        // null result means probe_cancel already has the IRP, and the push lets it find the IRP.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        } else {
            g_probe.held.push_back(irp);
        }
        return STATUS_PENDING;
    }
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
        ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        if (code == code_echo) {
            // Bytes that already hold input are left alone, and each remaining output byte gets
            // its own index. Input {9,8,7} with an output of 5 returns {9,8,7,3,4}.
            for (ULONG i = in; i < out; ++i) buffer[i] = static_cast<UCHAR>(i);
            // Reports the whole output length. When the output is no longer than the input,
            // nothing is written and the output length is still reported.
            information = out;
        } else if (code == code_fill) {
            // Writes fill_bytes whatever the buffer's size, so a case can ask for more bytes than
            // the system buffer holds.
            memset(buffer, 0x5A, g_probe.fill_bytes);
            information = g_probe.fill_information;
        } else if (code == code_reverse_direct || code == code_reverse_neither) {
            bool direct = code == code_reverse_direct;
            // With METHOD_OUT_DIRECT the input still arrives copied in the system buffer, while
            // the output comes as an MDL mapped into system space. With METHOD_NEITHER both are
            // the caller's raw pointers.
            auto* input = static_cast<UCHAR*>(direct ? irp->AssociatedIrp.SystemBuffer
                                                      : stack->Parameters.DeviceIoControl.Type3InputBuffer);
            auto* output = static_cast<UCHAR*>(direct ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                                       : irp->UserBuffer);
            // Copies min(in, out) bytes back to front. Input {1,2,3} into an output of 4 gives
            // {3,2,1} with Information 3.
            for (ULONG i = 0; i < in && i < out; ++i) output[i] = input[in - 1 - i];
            information = in < out ? in : out;
        } else if (code == code_pending_unmarked || code == code_marked_not_pending || code == code_status_mismatch) {
            // These three codes complete the IRP inside dispatch and then return a status that
            // disagrees with what was done. Each gives the layer one inconsistency to report.
            if (code == code_marked_not_pending) IoMarkIrpPending(irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // code_pending_unmarked returns STATUS_PENDING without marking the IRP.
            // code_status_mismatch returns a failure after completing with success.
            // code_marked_not_pending returns success after marking the IRP pending.
            return code == code_pending_unmarked ? STATUS_PENDING
                   : code == code_status_mismatch ? STATUS_UNSUCCESSFUL
                                                  : STATUS_SUCCESS;
        }
    }
    // Ordinary completion: success with the Information chosen above, which stays zero for every
    // request other than a device control.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Removes the link before the device, the reverse of the order probe_entry creates them in.
VOID NTAPI probe_unload(PDRIVER_OBJECT) {
    Name link(L"\\DosDevices\\PROBE");
    IoDeleteSymbolicLink(&link.value);
    IoDeleteDevice(g_probe.device);
}

NTSTATUS NTAPI probe_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Points every major function, from 0 through IRP_MJ_MAXIMUM_FUNCTION, at probe_dispatch, so
    // majors records every request the driver receives.
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = probe_dispatch;
    driver->DriverUnload = probe_unload;
    Name name(L"\\Device\\Probe");
    // An exclusive device refuses a second open while the first is still open. On failure the
    // status goes back to the loader unchanged.
    NTSTATUS status = IoCreateDevice(driver, 0, &name.value, FILE_DEVICE_UNKNOWN, 0, g_probe.exclusive, &g_probe.device);
    if (!NT_SUCCESS(status)) return status;
    // DO_BUFFERED_IO makes reads arrive with a system buffer. DO_DEVICE_INITIALIZING is then
    // cleared so the device accepts opens.
    g_probe.device->Flags |= DO_BUFFERED_IO;
    g_probe.device->Flags &= ~DO_DEVICE_INITIALIZING;
    Name link(L"\\DosDevices\\PROBE");
    // The link's status is the entry's result, so a failed link fails the load.
    return IoCreateSymbolicLink(&link.value, &name.value);
}

// Loads the probe driver for a test and gives lock-taking readers of its records.
class ProbeTest : public Fixture {
protected:
    // Clears the records under the same lock the dispatch routine uses. exclusive is stored before
    // load_driver because probe_entry reads it.
    void load(bool exclusive) {
        {
            std::lock_guard<std::mutex> guard(g_probe.lock);
            g_probe.majors.clear();
            g_probe.held.clear();
        }
        g_probe.exclusive = exclusive;
        // The third argument is the registry path handed to probe_entry, which ignores it.
        driver_ = kmsim::load_driver(L"Probe", probe_entry, L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Probe");
        ASSERT_NE(driver_, nullptr);
    }
    // Unloads only if the test left the driver loaded. Tests that unload it themselves set driver_
    // to null first, so it is not unloaded twice.
    void TearDown() override {
        if (driver_) kmsim::unload_driver(driver_);
        Fixture::TearDown();
    }
    // Returns a copy taken under the lock, so the test can compare while the layer may still be
    // appending CLOSE.
    std::vector<UCHAR> majors() {
        std::lock_guard<std::mutex> guard(g_probe.lock);
        return g_probe.majors;
    }
    size_t held() {
        std::lock_guard<std::mutex> guard(g_probe.lock);
        return g_probe.held.size();
    }
    PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(ProbeTest, ExclusiveDeviceRefusesSecondOpenUntilClosed) {
    // second is the status expected from the second open: refused on an exclusive device, accepted
    // otherwise.
    struct Case {
        bool exclusive;
        NTSTATUS second;
    } cases[] = {{true, STATUS_ACCESS_DENIED}, {false, STATUS_SUCCESS}};
    // Each case resets the simulator and reloads the driver, since exclusivity is fixed when the
    // device is created.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exclusive);
        kmsim::reset();
        load(c.exclusive);
        std::unique_ptr<UserFile> first, second, third;
        ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &first), STATUS_SUCCESS);
        EXPECT_EQ(UserFile::open(L"\\??\\PROBE", &second), c.second);
        // A refused open leaves the pointer null, and a successful one fills it.
        EXPECT_EQ(second != nullptr, NT_SUCCESS(c.second));
        second.reset();
        first->close();
        // Once the first handle is closed, even the exclusive device accepts a new open.
        EXPECT_EQ(UserFile::open(L"\\DosDevices\\PROBE", &third), STATUS_SUCCESS);
        third.reset();
        // Unloaded inside the loop because the next case resets and reloads. driver_ is nulled so
        // TearDown does not unload again.
        kmsim::unload_driver(driver_);
        driver_ = nullptr;
        // A refused open never reaches the driver.
        std::vector<UCHAR> expected = {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE};
        // Exclusive case: six majors, from the two successful opens. Non-exclusive case: the
        // second open adds a CREATE, and its CLEANUP and CLOSE arrive at second.reset(), before
        // the first file's pair.
        if (!c.exclusive)
            expected = {IRP_MJ_CREATE, IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_CLEANUP,
                        IRP_MJ_CLOSE, IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE};
        // Compared only after unloading, so every CLOSE has been recorded.
        EXPECT_EQ(majors(), expected);
    }
}

TEST_F(ProbeTest, CleanupComesAtCloseAndCloseWaitsForRequestsInFlight) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    // probe_dispatch parks the read in held, so it stays incomplete until cancelled.
    auto read = file->start_read(8);
    ASSERT_FALSE(read->done());
    // Closing the handle sends CLEANUP at once. The outstanding read keeps the file object
    // referenced, so CLOSE waits.
    EXPECT_EQ(file->close(), STATUS_SUCCESS);
    // The held read still references the file: no CLOSE yet.
    EXPECT_EQ(majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_CLEANUP}));
    // Cancelling runs probe_cancel, which completes the read with STATUS_CANCELLED and so releases
    // its hold on the file.
    read->cancel();
    ASSERT_TRUE(read->wait(10000));
    EXPECT_EQ(read->result().status, STATUS_CANCELLED);
    // CLOSE follows from the layer's worker once the read has let go of the file.
    EXPECT_TRUE(kmsim::wait_until([this] { return majors().size() == 4; }));
    // Checked after the poll, because CLOSE arrives on another thread. Four recorded majors means
    // CLOSE is in.
    EXPECT_EQ(majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(ProbeTest, BufferedSystemBufferIsTheLargerOfInputAndOutput) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    // Per case: input length, output length, bytes the driver writes, the Information it reports,
    // whether a violation is expected, and the bytes the caller gets back. The system buffer is
    // max(in, out), so {4,16,17} writes one byte past a 16-byte buffer.
    struct Case {
        ULONG in, out, written;
        ULONG_PTR information;
        bool violation;
        size_t returned;
    } cases[] = {
        {4, 16, 16, 16, false, 16},  // output larger: the whole output may be written
        {16, 4, 16, 4, false, 4},    // input larger: the buffer holds all of it
        {4, 16, 17, 16, true, 16},   // one byte past the buffer
        {0, 8, 8, 12, true, 8},      // more bytes reported than the output holds: cut, reported
        {8, 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        // Labels failures with in/out/written so a failing row can be told apart.
        SCOPED_TRACE(testing::Message() << c.in << "/" << c.out << "/" << c.written);
        g_probe.fill_bytes = c.written;
        g_probe.fill_information = c.information;
        // Sends code_fill with c.in bytes of 1 and asks for c.out bytes back.
        IoResult result = file->ioctl(code_fill, std::vector<uint8_t>(c.in, 1), c.out);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        // Returned data is cut to the output length. Row {0,8} reports 12 and gets back 8 bytes,
        // plus a violation for the overstated Information.
        EXPECT_EQ(result.data.size(), c.returned);
        EXPECT_EQ(!kmsim::violations().empty(), c.violation);
        // Cleared per row, so the next row's check starts empty and TearDown sees none.
        kmsim::clear_violations();
    }
    // Input arrives in the system buffer; output beyond it starts as uninitialised pool.
    IoResult echo = file->ioctl(code_echo, {9, 8, 7}, 5);
    // Input {9,8,7} sits at the start of the system buffer, and the echo handler fills indexes 3
    // and 4, so the last two bytes equal their positions.
    EXPECT_EQ(echo.data, (std::vector<uint8_t>{9, 8, 7, 3, 4}));
    // The other transfer methods hand the driver the application's buffers.
    for (ULONG code : {code_reverse_direct, code_reverse_neither}) {
        // Direct output is mapped through an MDL and neither output is the raw pointer, yet both
        // give the same reversed result as a buffered copy would.
        IoResult reversed = file->ioctl(code, {1, 2, 3}, 4);
        EXPECT_EQ(reversed.status, STATUS_SUCCESS);
        EXPECT_EQ(reversed.data, (std::vector<uint8_t>{3, 2, 1}));
    }
}

TEST_F(ProbeTest, StatedLengthsBeyondTheBuffersAreHandledByTransferMethod) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    const std::vector<uint8_t> four{1, 2, 3, 4};
    // Each case sends a raw request whose stated lengths can differ from the buffers behind them.
    // The input is null or four bytes, and the output room may be smaller than output_length.
    struct Case {
        const char* what;
        ULONG code;
        std::optional<std::vector<uint8_t>> input;
        ULONG input_length;
        std::optional<ULONG> output_room;
        ULONG output_length;
        NTSTATUS status;
        bool reached;  // the driver saw it
        std::vector<uint8_t> data;
        bool violation;
    } cases[] = {
        {"buffered, as stated", code_echo, four, 4, 6u, 6, STATUS_SUCCESS, true, {1, 2, 3, 4, 4, 5}, false},
        {"buffered, null input of 8 bytes", code_echo, std::nullopt, 8, std::nullopt, 0, STATUS_ACCESS_VIOLATION,
         false, {}, false},
        {"buffered, output past its buffer", code_echo, four, 4, 2u, 6, STATUS_ACCESS_VIOLATION, false, {}, false},
        {"buffered, beyond the system buffer limit", code_echo, std::nullopt, 0, 0x10000000u, 0x10000000,
         STATUS_INSUFFICIENT_RESOURCES, false, {}, false},
        {"direct, output past its buffer", code_reverse_direct, four, 4, 2u, 4, STATUS_ACCESS_VIOLATION, false, {},
         false},
        {"neither, raw pointers", code_reverse_neither, four, 4, 4u, 4, STATUS_SUCCESS, true, {4, 3, 2, 1}, false},
        // The driver trusts the stated output length and writes past the real buffer.
        {"neither, output past its buffer", code_reverse_neither, four, 4, 2u, 4, STATUS_SUCCESS, true, {4, 3},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = majors().size();
        // start_raw_ioctl issues the request, and the test reads its result straight away.
        IoResult result =
            file->start_raw_ioctl(c.code, c.input, c.input_length, c.output_room, c.output_length)->result();
        EXPECT_EQ(result.status, c.status);
        // A longer majors list means probe_dispatch ran. The buffered and direct rows with bad
        // lengths are refused before dispatch, while both METHOD_NEITHER rows reach the driver.
        EXPECT_EQ(majors().size() > before, c.reached);
        // In "buffered, as stated" the echo keeps the four input bytes and writes indexes 4 and 5,
        // giving {1,2,3,4,4,5}. The neither row with 2 bytes of room returns only {4,3}.
        EXPECT_EQ(result.data, c.data);
        EXPECT_EQ(!kmsim::violations().empty(), c.violation);
        kmsim::clear_violations();
    }
}

TEST_F(ProbeTest, DispatchMustReturnWhatItDidWithTheIrp) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    // Every code here completes the IRP with success inside dispatch, so the caller always sees
    // STATUS_SUCCESS. Only the dispatch return decides whether one violation is reported:
    // code_echo agrees, and the other three disagree in one way each.
    struct Case {
        ULONG code;
        bool violation;
    } cases[] = {{code_echo, false}, {code_pending_unmarked, true}, {code_marked_not_pending, true},
                 {code_status_mismatch, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // Empty input and zero output, so the buffers play no part.
        EXPECT_EQ(file->ioctl(c.code, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(kmsim::violations().size(), c.violation ? 1u : 0u);
        kmsim::clear_violations();
    }
}

TEST_F(ProbeTest, DeletedDeviceStaysUntilItsLastFileCloses) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    // Unloading deletes the link and the device while a file is still open. The device leaves the
    // namespace but is kept until that file goes.
    kmsim::unload_driver(driver_);
    driver_ = nullptr;
    EXPECT_EQ(kmsim::find_device(L"\\Device\\Probe"), nullptr);
    EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\PROBE"));
    // One device is deleted but still referenced by the open file.
    EXPECT_EQ(kmsim::devices_awaiting_release(), 1u);
    std::unique_ptr<UserFile> again;
    // New opens fail because the link and the name are gone, yet the existing handle still
    // dispatches to the driver.
    EXPECT_EQ(UserFile::open(L"\\\\.\\PROBE", &again), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(file->ioctl(code_echo, {}, 2).status, STATUS_SUCCESS);  // the handle still works
    // Closing the last file releases the deleted device.
    file->close();
    EXPECT_EQ(kmsim::devices_awaiting_release(), 0u);
}

TEST_F(ProbeTest, CancelIoCancelsEveryRequestOfTheHandle) {
    load(false);
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::open(L"\\\\.\\PROBE", &file), STATUS_SUCCESS);
    auto first = file->start_read(1);
    // A code_hold ioctl with 4 bytes of output is parked beside the read, giving two held requests
    // on one handle.
    auto second = file->start_ioctl(code_hold, {}, 4);
    EXPECT_EQ(held(), 2u);
    // cancel_io cancels both through probe_cancel, so both complete as cancelled and held empties.
    file->cancel_io();
    ASSERT_TRUE(first->wait(10000));
    ASSERT_TRUE(second->wait(10000));
    EXPECT_EQ(first->result().status, STATUS_CANCELLED);
    EXPECT_EQ(second->result().status, STATUS_CANCELLED);
    EXPECT_EQ(held(), 0u);
}

// ---------------------------------------------------------------------------------------------
// A two-level stack: an upper driver's own IRPs to a lower device that holds them, and the
// cancel/complete race.

struct Lower {
    // Same scheme as the probe: the lock covers held across lower_dispatch, lower_cancel and
    // lower_complete_one, which the race test runs on different threads.
    std::mutex lock;
    std::vector<PIRP> held;
    PDEVICE_OBJECT device = nullptr;
} g_lower;

// Completes the IRP only when it removes it from held, so whichever path takes the IRP out of the
// list is the one that completes it.
VOID NTAPI lower_cancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(g_lower.lock);
        for (size_t i = 0; i < g_lower.held.size(); ++i)
            if (g_lower.held[i] == irp) {
                g_lower.held.erase(g_lower.held.begin() + i);
                found = true;
                break;
            }
    }
    if (found) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

// Non-read requests complete at once. A device control fills the whole stated output with 0x77 and
// reports that length, so a 6-byte output returns six bytes of 0x77.
NTSTATUS NTAPI lower_dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_READ) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
            memset(irp->AssociatedIrp.SystemBuffer, 0x77, stack->Parameters.DeviceIoControl.OutputBufferLength);
            irp->IoStatus.Information = stack->Parameters.DeviceIoControl.OutputBufferLength;
        }
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    // Reads are pended with lower_cancel the same way probe_dispatch pends them, with the mutex
    // held from setting the routine until the push.
    IoMarkIrpPending(irp);
    std::lock_guard<std::mutex> guard(g_lower.lock);
    IoSetCancelRoutine(irp, lower_cancel);
    // The IRP was cancelled before lower_cancel was installed, so this thread takes the routine
    // back and completes the IRP itself.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    } else {
        g_lower.held.push_back(irp);
    }
    return STATUS_PENDING;
}

// Completes the oldest held read unless its cancel routine already owns it.
bool lower_complete_one(ULONG_PTR bytes) {
    PIRP irp = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lower.lock);
        // Scans oldest first. A null result from IoSetCancelRoutine means the cancel path already
        // took the routine, so that IRP is skipped and left in held for lower_cancel to remove and
        // complete.
        for (size_t i = 0; i < g_lower.held.size(); ++i)
            if (IoSetCancelRoutine(g_lower.held[i], nullptr)) {
                irp = g_lower.held[i];
                g_lower.held.erase(g_lower.held.begin() + i);
                break;
            }
    }
    // False when no held IRP could be claimed, as when the only one is being cancelled.
    if (!irp) return false;
    // Completed after the lock is dropped. The IRP is already out of held with its cancel routine
    // cleared, so no other path can reach it.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = bytes;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

// Deletes the single device; lower_entry makes no link to remove.
VOID NTAPI lower_unload(PDRIVER_OBJECT) { IoDeleteDevice(g_lower.device); }

NTSTATUS NTAPI lower_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = lower_dispatch;
    driver->DriverUnload = lower_unload;
    Name name(L"\\Device\\Lower");
    // No extension, not exclusive, and no symbolic link. Kernel code reaches it through
    // \Device\Lower.
    NTSTATUS status = IoCreateDevice(driver, 0, &name.value, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_lower.device);
    if (NT_SUCCESS(status)) {
        g_lower.device->Flags |= DO_BUFFERED_IO;
        g_lower.device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    return status;
}

// Filled by take_back. done lets the test wait for the routine, and calls shows how many times it
// ran.
struct Completion {
    std::atomic<int> calls{0};
    KEVENT done;
    // Starts non-null, so a null device_seen shows that take_back actually stored the device it
    // was given.
    PDEVICE_OBJECT device_seen = reinterpret_cast<PDEVICE_OBJECT>(1);
    NTSTATUS status = 0;
    ULONG_PTR information = 0;
};

// Completion routine: it copies the final status and byte count and signals done. Returning
// STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the IRP stays with the test, which
// frees it with IoFreeIrp.
NTSTATUS NTAPI take_back(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* completion = static_cast<Completion*>(context);
    completion->device_seen = device;
    completion->status = irp->IoStatus.Status;
    completion->information = irp->IoStatus.Information;
    completion->calls++;
    KeSetEvent(&completion->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class StackTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // Cleared before the lower driver loads, so nothing from an earlier test is left in held.
        g_lower.held.clear();
        // Passes an empty registry path, which lower_entry ignores.
        driver_ = kmsim::load_driver(L"Lower", lower_entry, L"");
        ASSERT_NE(driver_, nullptr);
    }
    void TearDown() override {
        kmsim::unload_driver(driver_);
        Fixture::TearDown();
    }
    // Builds a read IRP the test owns, with one stack location more than the lower device needs.
    // The extra top location holds take_back, and the next one holds a 4-byte read into buffer_.
    PIRP read_irp(Completion* completion) {
        PIRP irp = IoAllocateIrp(static_cast<CCHAR>(g_lower.device->StackSize + 1), FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_READ;
        next->Parameters.Read.Length = 4;
        irp->AssociatedIrp.SystemBuffer = buffer_;
        // Each Completion's event starts unsignalled before its IRP can complete.
        KeInitializeEvent(&completion->done, NotificationEvent, FALSE);
        // The three TRUEs run take_back on success, on error and on cancel, so it fires for every
        // outcome these tests produce.
        IoSetCompletionRoutine(irp, take_back, completion, TRUE, TRUE, TRUE);
        return irp;
    }
    PDRIVER_OBJECT driver_ = nullptr;
    // Read target. lower_complete_one only reports a byte count and never writes into it.
    UCHAR buffer_[16] = {};
};

TEST_F(StackTest, CompletionRoutineTakesBackItsIrpOnEveryOutcome) {
    struct Case {
        const char* name;
        bool cancel;
        NTSTATUS status;
        // Two outcomes: completed by lower_complete_one with 4 bytes, or cancelled through
        // lower_cancel with 0 bytes.
        ULONG_PTR information;
    } cases[] = {{"completed", false, STATUS_SUCCESS, 4}, {"cancelled", true, STATUS_CANCELLED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Completion completion;
        PIRP irp = read_irp(&completion);
        // The lower driver pends the read, so take_back must not have run yet.
        EXPECT_EQ(IoCallDriver(g_lower.device, irp), STATUS_PENDING);
        EXPECT_EQ(completion.calls.load(), 0);
        if (c.cancel)
            EXPECT_TRUE(IoCancelIrp(irp));
        else
            EXPECT_TRUE(lower_complete_one(4));
        // Waits with no timeout, so a completion that never comes hangs here rather than failing.
        ASSERT_EQ(KeWaitForSingleObject(&completion.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(completion.calls.load(), 1);
        EXPECT_EQ(completion.status, c.status);
        EXPECT_EQ(completion.information, c.information);
        // The routine sat in the extra top location: it sees no device of its own.
        EXPECT_EQ(completion.device_seen, nullptr);
        // Set because lower_dispatch marked the IRP pending and returned STATUS_PENDING.
        EXPECT_TRUE(irp->PendingReturned);
        // Once taken back, cancelling finds no routine.
        EXPECT_FALSE(IoCancelIrp(irp));
        // Freeing falls to the test because take_back halted completion.
        IoFreeIrp(irp);
    }
}

TEST_F(StackTest, CancelRacingCompletionCompletesEachIrpOnce) {
    // Repeats the race many times so both orders, cancel first and completion first, come up. The
    // cancel-routine handshake must let exactly one side complete each IRP.
    constexpr int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        Completion completion;
        PIRP irp = read_irp(&completion);
        ASSERT_EQ(IoCallDriver(g_lower.device, irp), STATUS_PENDING);
        // IoCancelIrp on another thread races lower_complete_one below, which returns false
        // whenever the cancel side has already claimed the IRP.
        std::thread canceller([irp] { IoCancelIrp(irp); });
        lower_complete_one(4);
        canceller.join();
        ASSERT_EQ(KeWaitForSingleObject(&completion.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        // Exactly one take_back call per IRP, whichever path won.
        ASSERT_EQ(completion.calls.load(), 1);
        ASSERT_TRUE(completion.status == STATUS_SUCCESS || completion.status == STATUS_CANCELLED);
        IoFreeIrp(irp);
    }
    // Every parked IRP was removed from held by one path or the other.
    std::lock_guard<std::mutex> guard(g_lower.lock);
    EXPECT_TRUE(g_lower.held.empty());
}

TEST_F(StackTest, MisusedIrpsAreReported) {
    Completion completion;
    PIRP irp = read_irp(&completion);
    // After the first free the IRP is gone, so the cancel and the second free are the two
    // violations the test expects.
    IoFreeIrp(irp);
    EXPECT_FALSE(IoCancelIrp(irp));  // freed: caught, not touched
    IoFreeIrp(irp);
    EXPECT_EQ(kmsim::violations().size(), 2u);
    kmsim::clear_violations();

    // A request completed while its cancel routine is still set.
    Completion second;
    irp = read_irp(&second);
    // The read is parked in held with lower_cancel still set.
    IoCallDriver(g_lower.device, irp);
    PIRP held;
    {
        std::lock_guard<std::mutex> guard(g_lower.lock);
        // Taken out without clearing the cancel routine, so completing it next is the single
        // misuse reported.
        held = g_lower.held.back();
        g_lower.held.pop_back();
    }
    held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(held, IO_NO_INCREMENT);
    EXPECT_EQ(kmsim::violations().size(), 1u);
    kmsim::clear_violations();
    // take_back returned STATUS_MORE_PROCESSING_REQUIRED, so the IRP is still the test's to free.
    IoFreeIrp(irp);
}

TEST_F(StackTest, BuiltControlRequestSetsEventStatusAndOutput) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status_block = {};
    UCHAR input[3] = {1, 2, 3};
    UCHAR output[6] = {};
    // Builds a buffered device-control IRP whose completion sets event and fills status_block.
    // lower_dispatch fills all 6 output bytes with 0x77 and reports 6.
    PIRP irp = IoBuildDeviceIoControlRequest(code_echo, g_lower.device, input, sizeof input, output, sizeof output,
                                             FALSE, &event, &status_block);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(g_lower.device, irp), STATUS_SUCCESS);
    // Signalled because the request completed inside IoCallDriver.
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(status_block.Status, STATUS_SUCCESS);
    EXPECT_EQ(status_block.Information, 6u);
    EXPECT_EQ(output[0], 0x77);
    EXPECT_EQ(output[5], 0x77);

    // Fails only the allocation numbered 1, which the test expects to be the one inside
    // IoBuildDeviceIoControlRequest. The IoAllocateIrp after it is not failed.
    kmsim::fail_irp_allocation([](size_t sequence) { return sequence == 1; });
    EXPECT_EQ(IoBuildDeviceIoControlRequest(code_echo, g_lower.device, nullptr, 0, nullptr, 0, FALSE, &event, &status_block),
              nullptr);
    EXPECT_EQ(IoAllocateIrp(1, FALSE) != nullptr, true);
}

// ---------------------------------------------------------------------------------------------
// Opening another driver's device from kernel mode.

TEST_F(StackTest, KernelOpenReachesTheTopOfTheStackAndCloseSendsCleanupThenClose) {
    // A filter attached above the lower device by name.
    static PDEVICE_OBJECT filter = nullptr;
    // Static because the entry, dispatch and unload routines are captureless lambdas turned into
    // driver function pointers, which cannot capture locals.
    static PDEVICE_OBJECT below = nullptr;
    static std::vector<UCHAR> seen;
    // Cleared so that entries from an earlier run in the same process do not remain.
    seen.clear();
    auto entry = [](PDRIVER_OBJECT driver, PUNICODE_STRING) -> NTSTATUS {
        // Every major is forwarded. The filter records it, copies its stack location down and
        // passes the IRP to the device below, returning that device's status.
        for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
            driver->MajorFunction[i] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
                seen.push_back(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
                // The copy gives the lower device the same parameters in its own location, which
                // it reads as its current one.
                IoCopyCurrentIrpStackLocationToNext(irp);
                return IoCallDriver(below, irp);
            };
        driver->DriverUnload = [](PDRIVER_OBJECT) {
            // Detaches before deleting the filter, so the lower device is no longer attached under
            // a deleted device.
            IoDetachDevice(below);
            IoDeleteDevice(filter);
        };
        // Unnamed filter device, reached only by attaching above \Device\Lower.
        NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter);
        if (!NT_SUCCESS(status)) return status;
        Name target(L"\\Device\\Lower");
        // IoAttachDevice opens the named target, attaches the filter to the top of its stack and
        // stores the device it attached to in below.
        status = IoAttachDevice(filter, &target.value, &below);
        filter->Flags &= ~DO_DEVICE_INITIALIZING;
        return status;
    };
    PDRIVER_OBJECT upper = kmsim::load_driver(L"Filter", entry, L"");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(below, g_lower.device);
    // One location for the filter plus the lower device's one.
    EXPECT_EQ(filter->StackSize, 2);
    EXPECT_EQ(kmsim::attached_top(g_lower.device), filter);
    seen.clear();  // attaching by name opened and closed the target below the filter

    Name path(L"\\Device\\Lower");
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE makes a kernel handle. The name is the lower device's, yet the open goes
    // to the top of its stack.
    InitializeObjectAttributes(&attributes, &path.value, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK status_block;
    HANDLE handle;
    // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE in the desired access, which is why it is
    // requested alongside GENERIC_ALL.
    ASSERT_EQ(ZwCreateFile(&handle, GENERIC_ALL | SYNCHRONIZE, &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                           FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0),
              STATUS_SUCCESS);
    PFILE_OBJECT file;
    // Takes a reference on the file object of its own. That reference is what holds back CLOSE
    // below.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, GENERIC_ALL, *IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&file),
                                        nullptr),
              STATUS_SUCCESS);
    // The related device is the filter, the top of the stack, not the device named in the open.
    EXPECT_EQ(IoGetRelatedDeviceObject(file), filter);
    EXPECT_EQ(seen, (std::vector<UCHAR>{IRP_MJ_CREATE}));
    // Closing the only handle sends CLEANUP, while CLOSE waits for the last reference.
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP}));  // our reference keeps it
    // Dropping that reference sends CLOSE through the filter.
    ObDereferenceObject(file);
    EXPECT_EQ(seen, (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    // The handle was already closed.
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);

    attributes.ObjectName = nullptr;
    Name missing(L"\\Device\\Nowhere");
    attributes.ObjectName = &missing.value;
    // A name with no object behind it fails with not found, and the filter sees nothing.
    EXPECT_EQ(ZwCreateFile(&handle, GENERIC_ALL, &attributes, &status_block, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Runs the filter's unload lambda. TearDown then unloads the lower driver.
    kmsim::unload_driver(upper);
}

// ---------------------------------------------------------------------------------------------
// Pool

TEST_F(Fixture, PoolChecksTagsBoundsAndFreesAndInjectsFailures) {
    // pool_tag builds a tag from four characters, here with a trailing space.
    constexpr ULONG tag = kmsim::pool_tag("Ddk ");
    // With the tag required, each row below does one thing off-rule and must raise exactly one
    // violation: another tag, paged pool, a mismatched free tag, a write past the end, or a double
    // free.
    kmsim::require_pool(tag);
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 8, tag));
    ASSERT_NE(block, nullptr);
    // Fresh pool is filled with 0xCD, so a driver reading before writing sees that pattern and not
    // zero.
    EXPECT_EQ(block[0], 0xCD);  // fresh pool is not zeroed
    EXPECT_EQ(kmsim::pool_stats().live_blocks, 1u);
    // Freeing with the matching tag leaves no live bytes and no violation.
    ExFreePoolWithTag(block, tag);
    EXPECT_EQ(kmsim::pool_stats().live_bytes, 0u);
    EXPECT_TRUE(kmsim::violations().empty());

    struct Case {
        const char* name;
        std::function<void()> misuse;
    } cases[] = {
        {"other tag", [] { ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 4, kmsim::pool_tag("Oops"))); }},
        {"paged pool", [] { ExFreePool(ExAllocatePoolWithTag(PagedPool, 4, tag)); }},
        {"free with another tag", [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 4, tag), 0x1234); }},
        {"written past the end",
         [] {
             auto* p = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 4, tag));
             // One byte past the four requested. The row expects one violation once misuse()
             // returns.
             p[4] = 0;
             ExFreePool(p);
         }},
        {"double free",
         [] {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 4, tag);
             ExFreePool(p);
             // Second free of the same block.
             ExFreePool(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.misuse();
        EXPECT_EQ(kmsim::violations().size(), 1u);
        kmsim::clear_violations();
    }

    // Only the second allocation from here on fails. The first and third succeed, and
    // failed_allocations counts the one failure.
    kmsim::fail_pool_nth(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 4, tag);
    void* second = ExAllocatePoolWithTag(NonPagedPool, 4, tag);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 4, tag);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(kmsim::pool_stats().failed_allocations, 1u);
    ExFreePool(first);
    ExFreePool(third);
    // Predicate over each request: sizes above 100 fail, so 101 gets null and 100 succeeds.
    kmsim::fail_pool([](const kmsim::PoolRequest& request) { return request.size > 100; });
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 101, tag), nullptr);
    void* small = ExAllocatePoolWithTag(NonPagedPool, 100, tag);
    EXPECT_NE(small, nullptr);
    ExFreePool(small);
}

// ---------------------------------------------------------------------------------------------
// Registry

const std::wstring key_path = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Probe\\Parameters";

// Filled by collect: value names in the order the query routine was called, and each value's data
// length.
struct Seen {
    std::vector<std::wstring> names;
    std::vector<ULONG> lengths;
};

// Query routine: records the name and the length. It refuses a value named Refused, and
// RtlQueryRegistryValues hands that status back to its caller.
NTSTATUS NTAPI collect(PWSTR name, ULONG, PVOID, ULONG length, PVOID context, PVOID) {
    auto* seen = static_cast<Seen*>(context);
    seen->names.push_back(name ? name : L"");
    seen->lengths.push_back(length);
    return wcscmp(name, L"Refused") == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

TEST_F(Fixture, QueryRegistryValuesDirectRequiredDefaultsAndRoutines) {
    // Set directly in the simulated registry. Their order here is the order the enumeration row
    // expects.
    kmsim::registry::set_dword(key_path, L"Ports", 3);
    kmsim::registry::set_binary(key_path, L"PortFlag", std::vector<uint8_t>(16, 1));
    kmsim::registry::set_binary(key_path, L"Short", {1, 2, 3, 4, 5, 6});

    ULONG ports = 0, missing = 99;
    ULONG fallback = 7;
    // Four bytes of spare room beyond the 16-byte value.
    UCHAR flags[16 + 4] = {};
    *reinterpret_cast<LONG*>(flags) = -16;
    // Zero-initialised, so table[3] is the all-null entry that ends the table.
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(L"Ports"), &ports, REG_DWORD, nullptr, 0};
    // Missing is absent from the key, so its 4-byte default of 7 is copied into missing, replacing
    // the 99.
    table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(L"Missing"), &missing, REG_DWORD, &fallback, sizeof fallback};
    // For a binary value read directly, a negative first LONG gives the buffer's size, here 16.
    // The data is written from the buffer's start over that LONG, and flags[0] and flags[15] check
    // both ends.
    table[2] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(L"PortFlag"), flags, REG_NONE, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, key_path.c_str(), table, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ports, 3u);
    EXPECT_EQ(missing, 7u);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[15], 1);

    // Each row queries one value through collect. With RTL_QUERY_REGISTRY_REQUIRED an absent value
    // fails the call; without it the value is skipped. A null name calls collect once for each
    // value of the key.
    struct Case {
        const wchar_t* name;
        ULONG flags;
        NTSTATUS expected;
        std::vector<std::wstring> seen;
    } cases[] = {
        {L"Short", RTL_QUERY_REGISTRY_REQUIRED, STATUS_SUCCESS, {L"Short"}},
        {L"Absent", RTL_QUERY_REGISTRY_REQUIRED, STATUS_OBJECT_NAME_NOT_FOUND, {}},
        {L"Absent", 0, STATUS_SUCCESS, {}},
        {L"Refused", 0, STATUS_INVALID_PARAMETER, {L"Refused"}},
        {nullptr, 0, STATUS_SUCCESS, {L"Ports", L"PortFlag", L"Short"}},
    };
    // Refused lives in a subkey, so the null-name row, which enumerates key_path, never meets it.
    kmsim::registry::set_dword(key_path + L"\\Other", L"Refused", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(all)");
        Seen seen;
        RTL_QUERY_REGISTRY_TABLE query[2] = {};
        query[0] = {collect, c.flags, const_cast<PWSTR>(c.name), nullptr, REG_NONE, nullptr, 0};
        // Only the Refused row queries the subkey.
        std::wstring path = c.name && wcscmp(c.name, L"Refused") == 0 ? key_path + L"\\Other" : key_path;
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), query, &seen, nullptr), c.expected);
        EXPECT_EQ(seen.names, c.seen);
    }
    Seen seen;
    RTL_QUERY_REGISTRY_TABLE query[2] = {};
    query[0] = {collect, 0, const_cast<PWSTR>(L"Short"), nullptr, REG_NONE, nullptr, 0};
    // A key that does not exist fails with not found.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, (key_path + L"\\Nowhere").c_str(), query, &seen, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), query, &seen, nullptr), STATUS_SUCCESS);
    // One entry, Short's 6 bytes. The failed query on the absent key added nothing.
    EXPECT_EQ(seen.lengths, std::vector<ULONG>{6});
}

TEST_F(Fixture, WriteAndDeleteRegistryValues) {
    ULONG value = 5;
    // The key is made when its parent exists.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), L"Ports", REG_DWORD, &value, 4),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Creating the service key is enough: the write then makes the missing Parameters key beneath
    // it.
    kmsim::registry::create_key(L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Probe");
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), L"Ports", REG_DWORD, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::registry::value(key_path, L"Ports")->dword(), 5u);
    // Two missing levels, A and B, are not made, so this write fails.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, (key_path + L"\\A\\B").c_str(), L"X", REG_DWORD, &value, 4),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The device map, relative.
    WCHAR com[] = L"COM7";
    // RTL_REGISTRY_DEVICEMAP makes the path relative to \Registry\Machine\Hardware\DeviceMap. The
    // REG_SZ length, sizeof com, includes the terminating null.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, L"SERIALCOMM", L"Glemora7", REG_SZ, com, sizeof com), STATUS_SUCCESS);
    // Looked up with the name in different case, so value names match without regard to case.
    EXPECT_EQ(kmsim::registry::value(L"\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM", L"glemora7")->string(), L"COM7");
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, L"SERIALCOMM", L"Glemora7"), STATUS_SUCCESS);
    // The value is already gone, so the second delete finds nothing.
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, L"SERIALCOMM", L"Glemora7"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(kmsim::registry::value(L"\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM", L"Glemora7"));

    // Writes and deletes of a value named Ports fail with access denied, and the stored value
    // survives both refusals.
    kmsim::registry::fail_writes([](const std::wstring&, const std::wstring& name) { return name == L"Ports"; });
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), L"Ports", REG_DWORD, &value, 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), L"Ports"), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(kmsim::registry::value(key_path, L"Ports"));
}

// ---------------------------------------------------------------------------------------------
// Dispatcher objects and system threads

TEST_F(Fixture, EventsSemaphoresAndMutexesFollowKernelRules) {
    LARGE_INTEGER no_wait;
    // A zero relative timeout makes each wait a poll that returns at once.
    no_wait.QuadPart = 0;
    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, TRUE);
    // The notification event starts clear, so the poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &no_wait), STATUS_TIMEOUT);
    KeSetEvent(&notification, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &no_wait), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);  // stays set
    // The synchronization event starts set and is reset by the one wait it satisfies.
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &no_wait), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&synchronization), 0);  // taken by the wait

    KSEMAPHORE semaphore;
    // Count 0, limit 2.
    KeInitializeSemaphore(&semaphore, 0, 2);
    // Returns the previous count, 0, leaving the count at 2.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 2, FALSE), 0);
    PVOID objects[2] = {&notification, &semaphore};
    KeResetEvent(&notification);
    // WaitAny reports the index of the satisfied object. With the event reset, the semaphore at
    // index 1 is satisfied and its count drops from 2 to 1.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &no_wait, nullptr), STATUS_WAIT_1);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
    // A count of 1 plus 2 would be 3, over the limit of 2.
    KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 2, FALSE);  // over the limit
    EXPECT_EQ(kmsim::violations().size(), 1u);
    kmsim::clear_violations();

    KMUTEX mutex;
    // The mutex starts signalled and unowned.
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The owner acquiring again only nests its ownership.
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &no_wait), STATUS_SUCCESS);  // recursive
    std::thread other([&mutex, no_wait]() mutable {
        // Another thread cannot take the mutex, and its release is counted as the one violation.
        EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &no_wait), STATUS_TIMEOUT);
        KeReleaseMutex(&mutex, FALSE);  // not the owner
    });
    other.join();
    EXPECT_EQ(kmsim::violations().size(), 1u);
    kmsim::clear_violations();
    // Two releases match the two acquisitions, after which the mutex is signalled again.
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);

    // A time-out is honoured.
    LARGE_INTEGER twenty_ms;
    // Negative means relative, in 100 ns units, so -20 * 10000 is 20 ms.
    twenty_ms.QuadPart = -20 * 10000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &twenty_ms), STATUS_TIMEOUT);
    // Checked against 19 ms, one millisecond under the 20 requested.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));

    // Delays last at least their interval, short ones too.
    for (LONGLONG interval_ms : {1, 5, 20}) {
        LARGE_INTEGER delay;
        // 1 ms becomes -10000 and 20 ms becomes -200000.
        delay.QuadPart = -interval_ms * 10000;
        auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) KeDelayExecutionThread(KernelMode, FALSE, &delay);
        // Three delays in a row must last at least three intervals, so a 1 ms delay may not end
        // early.
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3 * interval_ms));
    }

    // Waiting with a spin lock held is reported.
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // Acquiring a spin lock raises the IRQL to DISPATCH_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &twenty_ms);
    KeReleaseSpinLock(&lock, irql);
    // Releasing restores the IRQL saved at acquisition.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(kmsim::violations().size(), 2u);  // the IRQL and the lock
    kmsim::clear_violations();
}

// A thread of the test that ends with a spin lock is reported, one that releases its locks is
// not, however many such threads come and go while others hold locks.
TEST_F(Fixture, AnApplicationThreadThatEndsHoldingASpinLockIsReported) {
    KSPIN_LOCK held_by_main;
    KeInitializeSpinLock(&held_by_main);
    KIRQL main_irql;
    // The main thread holds this lock through the whole loop, so the per-thread tracking must not
    // count it against the worker threads.
    KeAcquireSpinLock(&held_by_main, &main_irql);
    KSPIN_LOCK shared;
    KeInitializeSpinLock(&shared);
    // 50 rounds of 4 threads, each acquiring and releasing shared 100 times. Every thread ends
    // holding nothing, so none is reported.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    KIRQL irql;
                    KeAcquireSpinLock(&shared, &irql);
                    KeReleaseSpinLock(&shared, irql);
                }
            });
        for (std::thread& thread : threads) thread.join();
    }
    // Released before the check, so the main thread holds no lock at that point.
    KeReleaseSpinLock(&held_by_main, main_irql);
    EXPECT_TRUE(kmsim::violations().empty());

    KSPIN_LOCK kept;
    KeInitializeSpinLock(&kept);
    // This thread ends still holding kept, which raises exactly the one violation checked below.
    std::thread([&] {
        KIRQL irql;
        KeAcquireSpinLock(&kept, &irql);
    }).join();
    EXPECT_EQ(kmsim::violations(), std::vector<std::string>{"a thread ends holding a spin lock"});
    kmsim::clear_violations();
}

// wake counts requests to run a round, and exited is set just before the thread terminates. rounds
// and stop are atomics shared with the test thread.
struct Worker {
    KSEMAPHORE wake;
    KEVENT exited;
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
};

// Each semaphore signal runs one round, unless stop is set. In that case the thread sets exited
// and terminates, and PsTerminateSystemThread does not return, so the loop ends there.
VOID NTAPI worker_main(PVOID context) {
    auto* worker = static_cast<Worker*>(context);
    // Priority 16, which the test reads back through system_threads.
    KeSetPriorityThread(KeGetCurrentThread(), 16);
    for (;;) {
        KeWaitForSingleObject(&worker->wake, Executive, KernelMode, FALSE, nullptr);
        // stop is checked only after a wake, so the test must set it before releasing the
        // semaphore.
        if (worker->stop) {
            KeSetEvent(&worker->exited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        worker->rounds++;
    }
}

TEST_F(Fixture, DelaysAndTimeOutsEndAtAClockTick) {
    // Saved so the test can put the tick back at the end.
    const ULONG kept = kmsim::clock_tick();
    kmsim::set_clock_tick(156250);  // NT's usual 15.625 ms
    // KeQueryTimeIncrement reports the tick just set, in 100 ns units.
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    LARGE_INTEGER one_ms;
    one_ms.QuadPart = -10000;
    // The first 1 ms delay ends at the next tick, each further one a whole tick later.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) KeDelayExecutionThread(KernelMode, FALSE, &one_ms);
    // The first 1 ms delay may end at the very next tick, and the next two each take a whole tick,
    // so at least 2 * 15625 microseconds pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2 * 15625));
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &one_ms), STATUS_TIMEOUT);
    // Timeouts round up the same way: three 1 ms waits on an event that is never set take at least
    // two ticks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2 * 15625));
    // Restored so later tests get the earlier tick.
    kmsim::set_clock_tick(kept);
    EXPECT_EQ(KeQueryTimeIncrement(), kept);
}

TEST_F(Fixture, TheFaultHookSeesAndFailsCallsThatNeedResources) {
    constexpr ULONG tag = kmsim::pool_tag("Test");
    std::vector<kmsim::FaultCall> calls;
    // The hook sees each call that needs resources and returns true to fail it. Every non-pool
    // call fails, while pool requests fail only at size 13.
    kmsim::on_fault_call([&calls](const kmsim::FaultCall& call) {
        calls.push_back(call);
        return call.routine != "ExAllocatePoolWithTag" || call.size == 13;
    });
    // Call 0: the IRP allocation is failed by the hook.
    EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 13, tag), nullptr);
    // Size 12 is let through. The free after it is not among the recorded calls, which come to
    // five in all.
    void* kept = ExAllocatePoolWithTag(NonPagedPool, 12, tag);
    EXPECT_NE(kept, nullptr);
    ExFreePool(kept);
    Name link(L"\\DosDevices\\HOOKED"), target(L"\\Device\\Nothing");
    EXPECT_EQ(IoCreateSymbolicLink(&link.value, &target.value), STATUS_INSUFFICIENT_RESOURCES);
    ULONG value = 1;
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key_path.c_str(), L"Ports", REG_DWORD, &value, 4),
              STATUS_INSUFFICIENT_RESOURCES);
    // Removes the hook so later calls are no longer offered to it.
    kmsim::on_fault_call(nullptr);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].routine, "IoAllocateIrp");
    EXPECT_EQ(calls[1].size, 13u);
    EXPECT_EQ(calls[2].tag, tag);
    EXPECT_EQ(calls[3].name, L"\\DosDevices\\HOOKED");
    EXPECT_EQ(calls[4].routine, "RtlWriteRegistryValue");
    // The registry call's name ends with the value name, placed after the key path.
    EXPECT_EQ(calls[4].name.substr(calls[4].name.size() - 6), L"\\Ports");
    // The refused link was not created.
    EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\HOOKED"));
    // Only the size-13 request counts as a failed pool allocation. The failed IRP allocation is
    // not counted there.
    EXPECT_EQ(kmsim::pool_stats().failed_allocations, 1u);
}

TEST_F(Fixture, SystemThreadRunsAtItsPriorityAndEnds) {
    Worker worker;
    // Count 0, with a limit near the largest LONG, so releases never reach it.
    KeInitializeSemaphore(&worker.wake, 0, 0x7FFFFFFF);
    KeInitializeEvent(&worker.exited, NotificationEvent, FALSE);
    HANDLE handle;
    // worker_main runs on its own system thread with &worker as context. worker must outlive that
    // thread, which the waits below ensure.
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, worker_main, &worker), STATUS_SUCCESS);
    PVOID thread;
    // A reference on the thread object keeps it waitable after the handle is closed.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    ZwClose(handle);
    // Three releases give three rounds. The test polls rounds because they run on the worker
    // thread.
    for (int i = 0; i < 3; ++i) KeReleaseSemaphore(&worker.wake, IO_NO_INCREMENT, 1, FALSE);
    while (worker.rounds < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto threads = kmsim::system_threads();
    // Exactly one system thread is listed while the worker runs.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].start, worker_main);
    EXPECT_EQ(threads[0].priority, 16);
    EXPECT_TRUE(threads[0].running);
    // stop is set before this last release so the woken worker sees it and exits.
    worker.stop = true;
    KeReleaseSemaphore(&worker.wake, IO_NO_INCREMENT, 1, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&worker.exited, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The thread object is signalled once the thread has terminated.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(kmsim::running_system_threads(), 0u);

    // From here, PsCreateSystemThread fails with the given status.
    kmsim::fail_routine("PsCreateSystemThread", STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, worker_main, &worker),
              STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(Fixture, NamesCollideAndInjectedFailuresHit) {
    // Static for the same reason as the filter's pointers: captureless lambdas used as driver
    // routines can only reach statics.
    static PDEVICE_OBJECT device = nullptr;
    auto entry = [](PDRIVER_OBJECT driver, PUNICODE_STRING) -> NTSTATUS {
        driver->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(device); };
        Name name(L"\\Device\\Named");
        // A 4-byte extension, serial-port type and Exclusive TRUE, which sets DO_EXCLUSIVE.
        NTSTATUS status = IoCreateDevice(driver, 4, &name.value, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
        if (!NT_SUCCESS(status)) return status;
        PDEVICE_OBJECT twin;
        // A second device with the same name must collide; any other result fails the load.
        if (IoCreateDevice(driver, 0, &name.value, FILE_DEVICE_UNKNOWN, 0, FALSE, &twin) != STATUS_OBJECT_NAME_COLLISION)
            return STATUS_UNSUCCESSFUL;
        Name link(L"\\DosDevices\\COM7");
        if (!NT_SUCCESS(IoCreateSymbolicLink(&link.value, &name.value))) return STATUS_UNSUCCESSFUL;
        Name same(L"\\??\\COM7");
        if (IoCreateSymbolicLink(&same.value, &name.value) != STATUS_OBJECT_NAME_COLLISION) return STATUS_UNSUCCESSFUL;
        return IoDeleteSymbolicLink(&same.value);
    };
    PDRIVER_OBJECT driver = kmsim::load_driver(L"Named", entry, L"");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(kmsim::device_name(device), L"\\Device\\Named");
    EXPECT_TRUE(device->Flags & DO_EXCLUSIVE);
    EXPECT_EQ(device->DeviceType, static_cast<DEVICE_TYPE>(FILE_DEVICE_SERIAL_PORT));
    // The link was deleted during load, so only the device remains.
    EXPECT_FALSE(kmsim::symbolic_link(L"\\DosDevices\\COM7"));
    kmsim::unload_driver(driver);

    // Fails IoCreateDevice only for \Device\Named, so the entry returns at its first create.
    kmsim::fail_routine("IoCreateDevice", STATUS_INSUFFICIENT_RESOURCES,
                        [](const std::wstring& name) { return name == L"\\Device\\Named"; });
    NTSTATUS status;
    // load_driver returns null and passes the entry's status out through the last argument.
    EXPECT_EQ(kmsim::load_driver(L"Named", entry, L"", &status), nullptr);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    // Clears the injected failure so it does not reach later code.
    kmsim::clear_routine_failures();
}

}  // namespace
