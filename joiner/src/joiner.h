// Glemora, the port joiner driver: shared state and the routines its parts call in each other.
// Built twice from the same sources: the x86 kernel driver, and a user-mode test library
// linked against the kernel layer of the test build.
#pragma once

// The DDK headers define these two themselves; keep the compiler's intrinsics out of the way.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
extern "C" {
#include <ntddk.h>
#include <ntddser.h>
}

#include <tavrex/com_mapping.h>

using tavrex::PortMappingRecord;
using tavrex::JoinerMemberRequest;

constexpr ULONG kPoolTag = 0x206B6444;  // "Ddk " in memory
constexpr int kMaxPorts = 256;          // joined COM numbers 1..256
constexpr int kMaxSlots = 256;          // member slots per joined port
constexpr ULONG kMemberBufferSize = 2048;
constexpr ULONG kReadBufferSize = 4096;
constexpr LONG kSemaphoreLimit = 0x7FFFFFFF;
constexpr KPRIORITY kThreadPriority = 16;
constexpr ULONG kWaitMaskFilter = 0x407;  // RXCHAR, RXFLAG, TXEMPTY, RX80FULL
constexpr ULONG kPurgeFilter = 3;         // TXABORT, RXABORT
constexpr ULONG kNameBufferBytes = 255;

// One direction of one member: the copy of the application's request sent to it.
struct MemberIoRecord {
  UCHAR* buffer;
  KEVENT done;     // set while no request of this member is outstanding
  PIRP prepared;   // the request last sent; freed when the next one is prepared
  ULONG size;
  ULONG asked;     // bytes of merge-buffer room reserved for an outstanding read
  UCHAR outstanding;  // a request of this member is in flight (under the side's data lock)
  PIRP app;        // writes: the application request the copy was made for
};

enum WorkType : ULONG { kWorkForward = 0, kWorkOpen = 1, kWorkClose = 2 };

// What a forwarded request answers.
enum ForwardKind : ULONG { kForwardGet = 0, kForwardCommStatus = 1, kForwardBroadcast = 2 };

struct MemberWorkItem {
  ULONG type;
  LIST_ENTRY link;
  // open and close
  UCHAR* result;
  LONG port;
  LONG slot;
  PKEVENT done;
  // forwarded requests
  ULONG kind;
  PIRP prepared;
  PIRP app;                // get requests: the application's request it answers
  SERIAL_STATUS* target;   // GET_COMMSTATUS: the slot's status copy
  NTSTATUS* target_status; // GET_COMMSTATUS: the member's status
  ULONG generation;        // broadcasts: which broadcast this copy belongs to
  ULONG data_length;
  UCHAR data[1];           // data_length bytes: the request's input and output
};

// A member's WAIT_ON_MASK, sent straight to the member.
struct MemberWaitItem {
  ULONG mask;
  PIRP prepared;
  LONG port;
  LONG slot;
  KEVENT event;
};

struct MemberSlot {
  HANDLE handle;
  PDEVICE_OBJECT device;
  PortMappingRecord record;
  UCHAR used;
  UCHAR signal_status;
  ULONG write_block_mode;
  ULONG read_block_mode;
  LONG server_key;
  LONG port_index;
  UCHAR ignore_purge_clear;
  LONG wait_pending;
  UCHAR removing;  // an admin remove is taking the member away: nothing more is sent to it
  KSPIN_LOCK queue_lock;
  KSEMAPHORE work_semaphore;
  UCHAR stop;
  KEVENT exit_event;
  LONG inflight;  // requests being sent to the member right now (under the port lock)
  LIST_ENTRY queue;
  KEVENT op_done;
  UCHAR op_pending;
  UCHAR op_result;
  SERIAL_STATUS status_copy;
  NTSTATUS status_result;
  UCHAR wait_enabled;
  UCHAR thread_started;
  PVOID thread;
};

// A worker thread of a joined port (read, write, wait) or of a member slot.
struct ThreadControl {
  KSEMAPHORE semaphore;
  UCHAR stop;
  KEVENT exit_event;
  UCHAR started;
  PVOID thread;  // the thread object, referenced until the thread has ended
};

// One direction (read or write) of a joined port.
struct IoSide {
  KSPIN_LOCK counter_lock;
  KSPIN_LOCK queue_lock;
  PIRP serving;
  MemberIoRecord* records;  // kMaxSlots
  PKEVENT* events;          // kMaxSlots; entry s set when member s was sent a copy
  LONG counter;
  ThreadControl thread;
  LIST_ENTRY queue;
  ULONG wait_mode;          // the signal-status member's block mode at its last copy
  KEVENT progress;          // set by every member copy that completes
};

struct JoinedPort {
  KSPIN_LOCK lock;  // open flag, stored timeouts, member settings; never zeroed after load
  MemberSlot slots[kMaxSlots];
  PDEVICE_OBJECT device;  // set once the port is ready, under the lock
  LONG* number;
  UCHAR open;
  // Under the lock: CREATEs in progress plus handles open, each until its CLOSE has ended;
  // the port is not deleted while there is one.
  LONG handles;
  UCHAR deleting;  // the port is being deleted: a CREATE is refused
  UCHAR cleaning;  // a cleanup has begun: no request is sent to a member until the next CREATE
  SERIAL_TIMEOUTS timeouts;
  LONG signal_index;

  IoSide write;
  KSPIN_LOCK write_result_lock;
  UCHAR write_result_taken;

  IoSide read;
  KSPIN_LOCK read_buffer_lock;
  UCHAR* read_buffer;
  ULONG read_count;
  ULONG read_reserved;  // room promised to outstanding member reads

  KSPIN_LOCK wait_count_lock;
  KSPIN_LOCK wait_queue_lock;
  KSPIN_LOCK events_lock;
  KSPIN_LOCK held_lock;
  ThreadControl wait_thread;
  LONG member_waits;
  LIST_ENTRY wait_queue;
  ULONG pending_events;
  PIRP held_wait;

  KSPIN_LOCK broadcast_lock;
  ULONG broadcast_generation;  // 0 while no broadcast is in progress
  ULONG broadcast_last;        // last generation handed out
  LONG broadcast_outstanding;  // copies of the current broadcast not yet answered
  UCHAR broadcast_succeeded;
  NTSTATUS broadcast_status;   // first failure of the current broadcast
  KEVENT broadcast_done;

  KMUTEX request_mutex;
};

struct JoinerContext {
  KEVENT done_event;
  KSEMAPHORE worker_semaphore;
  UCHAR stop;
  LONG request_port;
  UCHAR request_operation;  // 1 create, 0 delete
  KEVENT worker_exit_event;
  NTSTATUS request_result;
  PDEVICE_OBJECT lower;
  PDRIVER_OBJECT driver;
  PDEVICE_OBJECT control;
  JoinedPort ports[kMaxPorts];
  UNICODE_STRING registry_path;
  UCHAR probe[512];
  ULONG probe_length;
  KMUTEX worker_lock;
  UCHAR worker_started;
  PVOID worker_thread;
};

extern JoinerContext* g_joiner;

// Small helpers (util.cpp).
void* JoinerAlloc(SIZE_T bytes);  // zero-filled nonpaged pool, or null
void JoinerFree(void* p);
void JoinerSleepMs(ULONG ms);
void JoinerWait(PVOID object);
KIRQL JoinerLock(PKSPIN_LOCK lock);
void JoinerUnlock(PKSPIN_LOCK lock, KIRQL irql);
// Appends text and the decimal numbers (negative numbers are left out) to a fresh
// kNameBufferBytes buffer; the caller frees it. Null when out of memory.
WCHAR* JoinerBuildName(const WCHAR* prefix, LONG first, const WCHAR* separator, LONG second);
// The same into a caller's buffer of kNameBufferBytes, for a path that must not fail.
void JoinerFormatName(WCHAR* name, const WCHAR* prefix, LONG first, const WCHAR* separator, LONG second);
// a + b, false when the sum does not fit in a SIZE_T (a 32-bit wrap on x86).
bool JoinerSizeSum(SIZE_T a, SIZE_T b, SIZE_T* sum);
void JoinerCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
// Starts a system thread and keeps a reference to it in *thread.
NTSTATUS JoinerStartThread(PKSTART_ROUTINE routine, PVOID context, PVOID* thread);
// Waits until a thread has ended (not only signalled its exit) and drops the reference.
void JoinerEndThread(PVOID* thread);
void JoinerSetThreadPriority();
void JoinerInitThreadControl(ThreadControl* control);
void JoinerStopThread(ThreadControl* control);
// Sends a buffered device control request to a device and waits for it. *sent (when given)
// tells whether the request could be built at all.
NTSTATUS JoinerSyncDeviceControl(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG input_length,
                                 PVOID output, ULONG output_length, ULONG_PTR* information, bool* sent = nullptr);

// Port worker protocol (driver.cpp).
NTSTATUS JoinerRequestWorker(LONG port, UCHAR operation);  // caller holds worker_lock
// Sends the member attach or detach request; false when it could not be sent.
bool JoinerAttachMember(LONG port, LONG slot, ULONG code);
bool JoinerStartMember(LONG port, LONG slot);
// Frees a slot whose member never got its thread.
void JoinerClearSlot(LONG port, LONG slot);
// Takes a member out of its port: nothing more is sent to it, it is detached, its requests
// end, its thread stops and the slot is freed. False (and nothing changed) when the detach
// request cannot be sent and `must` is false.
bool JoinerRemoveSlot(LONG port, LONG slot, bool must);
LONG JoinerPortOf(PDEVICE_OBJECT device);  // N of a joined port device, or 0

// Joined ports and members (ports.cpp).
NTSTATUS JoinerCreatePort(LONG port);
NTSTATUS JoinerDeletePort(LONG port);
NTSTATUS JoinerCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS JoinerClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS JoinerCleanup(PDEVICE_OBJECT device, PIRP irp);
LONG JoinerFindMember(const PortMappingRecord* record);
LONG JoinerFreeSlot(LONG port);
LONG JoinerCountMembers(LONG port);
LONG JoinerCountEnabledMembers(JoinedPort* port, bool reads);
bool JoinerSlotOpen(const MemberSlot* slot);
bool JoinerPortIsOpen(JoinedPort* port);
// Takes member s for one request to send: its device, or null when the member is not open
// or is being removed, or the port is closed or being cleaned up (a cleanup's own request
// passes for_cleanup). Released with JoinerReleaseMember once the request has been sent.
PDEVICE_OBJECT JoinerClaimMember(JoinedPort* port, LONG s, bool for_cleanup = false);
void JoinerReleaseMember(JoinedPort* port, LONG s);
// Waits until no request is being sent to member s.
void JoinerWaitUnclaimed(JoinedPort* port, LONG s);
// The port's request mutex: CREATE, CLOSE, the get, GET_COMMSTATUS and broadcast requests
// and the admin changes of its members run one at a time.
void JoinerLockRequests(JoinedPort* port);
void JoinerUnlockRequests(JoinedPort* port);
void NTAPI JoinerMemberThread(PVOID context);
void JoinerQueueWork(MemberSlot* slot, MemberWorkItem* item);
void JoinerDiscardWork(MemberWorkItem* item);
inline JoinedPort* JoinerPort(LONG n) { return &g_joiner->ports[n - 1]; }

// Reads and writes (io.cpp).
NTSTATUS JoinerQueueIo(JoinedPort* port, PIRP irp, bool read);
NTSTATUS JoinerInitIoSide(IoSide* side);
void JoinerFreeIoSide(IoSide* side);
void NTAPI JoinerReadThread(PVOID context);
void NTAPI JoinerWriteThread(PVOID context);
void JoinerCancelQueue(JoinedPort* port, IoSide* side);
// Cancels the read and write copies of one member (every member for s < 0) still out.
void JoinerCancelCopies(JoinedPort* port, LONG s);
// Whether any read or write copy is still out.
bool JoinerCopiesOutstanding(JoinedPort* port);

// Serial requests (serial.cpp).
NTSTATUS JoinerSerialIoctl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI JoinerForwardComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
void NTAPI JoinerWaitThread(PVOID context);
void JoinerCancelWaits(JoinedPort* port);
void JoinerFinishForward(MemberWorkItem* item, NTSTATUS status, ULONG_PTR information);

// Registry store (config.cpp).
NTSTATUS JoinerLoadConfiguration();
NTSTATUS JoinerRefreshConfiguration(LONG opening_port);
NTSTATUS JoinerMoveSignalStatusPort(LONG port, LONG new_slot, LONG old_server_key, LONG old_port_index);
