// Joined COM ports: creation and deletion, their names, open, close and cleanup, and the
// member threads that open, close and feed each member.
#include "joiner.h"

static const WCHAR kDevicePrefix[] = L"\\Device\\Glemora";
static const WCHAR kLinkPrefix[] = L"\\DosDevices\\COM";
static const WCHAR kSerialCommKey[] = L"SERIALCOMM";
static const WCHAR kSerialCommPrefix[] = L"Glemora";
static const WCHAR kComPrefix[] = L"COM";
static const WCHAR kMemberPrefix[] = L"\\Device\\PelvinJoiner";

bool JoinerSlotOpen(const MemberSlot* slot) { return slot->used && slot->handle && slot->device; }

bool JoinerPortIsOpen(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->lock);
  bool open = port->open != 0;
  JoinerUnlock(&port->lock, irql);
  return open;
}

PDEVICE_OBJECT JoinerClaimMember(JoinedPort* port, LONG s, bool for_cleanup) {
  KIRQL irql = JoinerLock(&port->lock);
  MemberSlot* slot = &port->slots[s];
  PDEVICE_OBJECT device = nullptr;
  if (JoinerSlotOpen(slot) && !slot->removing && (for_cleanup || (port->open && !port->cleaning))) {
    device = slot->device;
    ++slot->inflight;
  }
  JoinerUnlock(&port->lock, irql);
  return device;
}

void JoinerReleaseMember(JoinedPort* port, LONG s) {
  KIRQL irql = JoinerLock(&port->lock);
  --port->slots[s].inflight;
  JoinerUnlock(&port->lock, irql);
}

void JoinerWaitUnclaimed(JoinedPort* port, LONG s) {
  for (;;) {
    KIRQL irql = JoinerLock(&port->lock);
    LONG inflight = port->slots[s].inflight;
    JoinerUnlock(&port->lock, irql);
    if (inflight == 0) return;
    JoinerSleepMs(1);  // a send takes no longer than the member's dispatch routine
  }
}

void JoinerLockRequests(JoinedPort* port) {
  KeWaitForSingleObject(&port->request_mutex, Executive, KernelMode, FALSE, nullptr);
}

void JoinerUnlockRequests(JoinedPort* port) { KeReleaseMutex(&port->request_mutex, FALSE); }

static bool SameMember(const PortMappingRecord& a, const PortMappingRecord& b) {
  return a.joined_com_number == b.joined_com_number && a.port_number == b.port_number &&
         a.apid == b.apid && a.com_number == b.com_number && a.hwid == b.hwid &&
         a.ip_address == b.ip_address;
}

LONG JoinerFindMember(const PortMappingRecord* record) {
  LONG n = static_cast<LONG>(record->joined_com_number);
  if (n < 1 || n > kMaxPorts) return -1;
  JoinedPort* port = JoinerPort(n);
  for (LONG s = 0; s < kMaxSlots; ++s)
    if (port->slots[s].used && SameMember(port->slots[s].record, *record)) return s;
  return -1;
}

LONG JoinerFreeSlot(LONG n) {
  JoinedPort* port = JoinerPort(n);
  for (LONG s = 0; s < kMaxSlots; ++s)
    if (!port->slots[s].used) return s;
  return -1;
}

LONG JoinerCountMembers(LONG n) {
  JoinedPort* port = JoinerPort(n);
  LONG count = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) count += port->slots[s].used ? 1 : 0;
  return count;
}

LONG JoinerCountEnabledMembers(JoinedPort* port, bool reads) {
  LONG count = 0;
  KIRQL irql = JoinerLock(&port->lock);
  for (LONG s = 0; s < kMaxSlots; ++s) {
    const MemberSlot* slot = &port->slots[s];
    if (JoinerSlotOpen(slot) && (reads ? slot->record.read_enable : slot->record.write_enable)) ++count;
  }
  JoinerUnlock(&port->lock, irql);
  return count;
}

struct PortNames {
  WCHAR* device;
  WCHAR* link;
  WCHAR* value;
  WCHAR* com;
};

static bool BuildPortNames(LONG n, PortNames* names) {
  names->device = JoinerBuildName(kDevicePrefix, n, nullptr, -1);
  names->link = JoinerBuildName(kLinkPrefix, n, nullptr, -1);
  names->value = JoinerBuildName(kSerialCommPrefix, n, nullptr, -1);
  names->com = JoinerBuildName(kComPrefix, n, nullptr, -1);
  return names->device && names->link && names->value && names->com;
}

static void FreePortNames(PortNames* names) {
  JoinerFree(names->device);
  JoinerFree(names->link);
  JoinerFree(names->value);
  JoinerFree(names->com);
}

static ULONG WideBytes(const WCHAR* text) {
  ULONG n = 0;
  while (text[n]) ++n;
  return (n + 1) * sizeof(WCHAR);
}

static void StopPortThreads(JoinedPort* port) {
  JoinerStopThread(&port->wait_thread);
  JoinerStopThread(&port->read.thread);
  JoinerStopThread(&port->write.thread);
}

// Zeroes a port record, all but its lock, which stays usable for a request that reaches the
// port's device while it goes.
static void ZeroPort(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->lock);
  UCHAR* from = reinterpret_cast<UCHAR*>(port) + sizeof(port->lock);
  RtlZeroMemory(from, sizeof(*port) - sizeof(port->lock));
  JoinerUnlock(&port->lock, irql);
}

static void FreePortTables(JoinedPort* port) {
  JoinerFreeIoSide(&port->read);
  JoinerFreeIoSide(&port->write);
  JoinerFree(port->read_buffer);
  port->read_buffer = nullptr;
}

NTSTATUS JoinerCreatePort(LONG n) {
  JoinedPort* port = JoinerPort(n);
  PortNames names;
  if (!BuildPortNames(n, &names)) {
    FreePortNames(&names);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UNICODE_STRING device_name, link_name;
  RtlInitUnicodeString(&device_name, names.device);
  RtlInitUnicodeString(&link_name, names.link);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(g_joiner->driver, sizeof(LONG), &device_name, FILE_DEVICE_SERIAL_PORT,
                                   0, TRUE, &device);
  if (!NT_SUCCESS(status)) {
    FreePortNames(&names);
    return status;
  }
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  device->Flags |= DO_BUFFERED_IO;
  // Admin requests sent to a joined port may pass down to the virtual serial driver.
  device->StackSize = static_cast<CCHAR>(g_joiner->lower->StackSize + 1);
  // A CREATE that comes before the port is ready finds port->device not yet set and is refused.
  port->number = static_cast<LONG*>(device->DeviceExtension);
  *port->number = n;

  status = IoCreateSymbolicLink(&link_name, &device_name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    port->number = nullptr;
    FreePortNames(&names);
    return status;
  }
  status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, names.value, REG_SZ, names.com,
                                 WideBytes(names.com));
  if (!NT_SUCCESS(status)) {
    IoDeleteSymbolicLink(&link_name);
    IoDeleteDevice(device);
    port->number = nullptr;
    FreePortNames(&names);
    return status;
  }

  KeInitializeSpinLock(&port->write_result_lock);
  KeInitializeSpinLock(&port->read_buffer_lock);
  KeInitializeSpinLock(&port->wait_count_lock);
  KeInitializeSpinLock(&port->wait_queue_lock);
  KeInitializeSpinLock(&port->events_lock);
  KeInitializeSpinLock(&port->held_lock);
  KeInitializeSpinLock(&port->broadcast_lock);
  KeInitializeEvent(&port->broadcast_done, NotificationEvent, FALSE);
  KeInitializeMutex(&port->request_mutex, 0);
  InitializeListHead(&port->wait_queue);

  port->read_buffer = static_cast<UCHAR*>(JoinerAlloc(kReadBufferSize));
  status = STATUS_INSUFFICIENT_RESOURCES;
  if (port->read_buffer && NT_SUCCESS(JoinerInitIoSide(&port->read)) &&
      NT_SUCCESS(JoinerInitIoSide(&port->write))) {
    JoinerInitThreadControl(&port->read.thread);
    bool ok = NT_SUCCESS(JoinerStartThread(JoinerReadThread, port, &port->read.thread.thread));
    port->read.thread.started = ok;
    if (ok) {
      JoinerInitThreadControl(&port->write.thread);
      ok = NT_SUCCESS(JoinerStartThread(JoinerWriteThread, port, &port->write.thread.thread));
      port->write.thread.started = ok;
    }
    if (ok) {
      JoinerInitThreadControl(&port->wait_thread);
      ok = NT_SUCCESS(JoinerStartThread(JoinerWaitThread, port, &port->wait_thread.thread));
      port->wait_thread.started = ok;
    }
    if (ok) status = STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(status)) {
    StopPortThreads(port);
    FreePortTables(port);
    RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, names.value);
    IoDeleteSymbolicLink(&link_name);
    IoDeleteDevice(device);
    ZeroPort(port);
    FreePortNames(&names);
    return status;
  }
  KIRQL irql = JoinerLock(&port->lock);
  port->device = device;
  port->handles = 0;
  port->deleting = 0;
  port->cleaning = 0;
  JoinerUnlock(&port->lock, irql);
  FreePortNames(&names);
  return STATUS_SUCCESS;
}

NTSTATUS JoinerDeletePort(LONG n) {
  JoinedPort* port = JoinerPort(n);
  if (!port->device) return STATUS_SUCCESS;
  StopPortThreads(port);
  // Member copies still out write into the tables: they end before the tables go.
  JoinerCancelCopies(port, -1);
  while (JoinerCopiesOutstanding(port)) JoinerSleepMs(10);
  // The names are made without pool, so that the link and the serial port map value never
  // outlive the device.
  WCHAR link[kNameBufferBytes / sizeof(WCHAR)];
  WCHAR value[kNameBufferBytes / sizeof(WCHAR)];
  JoinerFormatName(link, kLinkPrefix, n, nullptr, -1);
  JoinerFormatName(value, kSerialCommPrefix, n, nullptr, -1);
  KIRQL irql = JoinerLock(&port->lock);
  PDEVICE_OBJECT device = port->device;
  port->device = nullptr;
  JoinerUnlock(&port->lock, irql);
  IoDeleteDevice(device);
  UNICODE_STRING link_name;
  RtlInitUnicodeString(&link_name, link);
  IoDeleteSymbolicLink(&link_name);
  // The port is gone once its device and link are: a serial port map value that someone
  // already removed does not make the deletion fail, one that cannot be deleted does.
  NTSTATUS status = RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, value);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
  FreePortTables(port);
  ZeroPort(port);
  return status;
}

// Member open and close run on the member's own thread.
static bool JoinerOpenMember(LONG n, LONG s) {
  MemberSlot* slot = &JoinerPort(n)->slots[s];
  slot->handle = nullptr;
  slot->device = nullptr;
  WCHAR* name_text = JoinerBuildName(kMemberPrefix, n, L"-", s);
  if (!name_text) return false;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, name_text);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb;
  HANDLE handle = nullptr;
  NTSTATUS status = ZwCreateFile(&handle, GENERIC_ALL | SYNCHRONIZE, &attributes, &iosb, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  JoinerFree(name_text);
  if (!NT_SUCCESS(status)) return false;
  PFILE_OBJECT file = nullptr;
  status = ObReferenceObjectByHandle(handle, GENERIC_ALL, *IoFileObjectType, KernelMode,
                                     reinterpret_cast<PVOID*>(&file), nullptr);
  if (!NT_SUCCESS(status)) {
    ZwClose(handle);
    return false;
  }
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  ObDereferenceObject(file);
  JoinedPort* port = JoinerPort(n);
  KIRQL irql = JoinerLock(&port->lock);
  slot->handle = handle;
  slot->device = device;
  JoinerUnlock(&port->lock, irql);
  return true;
}

static bool JoinerCloseMember(LONG n, LONG s) {
  MemberSlot* slot = &JoinerPort(n)->slots[s];
  if (!JoinerSlotOpen(slot)) return false;
  return NT_SUCCESS(ZwClose(slot->handle));
}

void JoinerQueueWork(MemberSlot* slot, MemberWorkItem* item) {
  KIRQL irql = JoinerLock(&slot->queue_lock);
  bool was_empty = IsListEmpty(&slot->queue);
  InsertTailList(&slot->queue, &item->link);
  JoinerUnlock(&slot->queue_lock, irql);
  if (was_empty) KeReleaseSemaphore(&slot->work_semaphore, IO_NO_INCREMENT, 1, FALSE);
}

// Finishes an item that will not be sent, so that nothing waits for it for ever.
void JoinerDiscardWork(MemberWorkItem* item) {
  if (item->type == kWorkForward) {
    if (item->prepared) IoFreeIrp(item->prepared);
    item->prepared = nullptr;
    JoinerFinishForward(item, STATUS_CANCELLED, 0);
    return;
  }
  *item->result = 0;
  KeSetEvent(item->done, IO_NO_INCREMENT, FALSE);
  JoinerFree(item);
}

static MemberWorkItem* TakeWork(MemberSlot* slot) {
  KIRQL irql = JoinerLock(&slot->queue_lock);
  MemberWorkItem* item = nullptr;
  if (!IsListEmpty(&slot->queue))
    item = CONTAINING_RECORD(RemoveHeadList(&slot->queue), MemberWorkItem, link);
  JoinerUnlock(&slot->queue_lock, irql);
  return item;
}

static void DiscardAllWork(MemberSlot* slot) {
  while (MemberWorkItem* item = TakeWork(slot)) JoinerDiscardWork(item);
}

void NTAPI JoinerMemberThread(PVOID context) {
  JoinerSetThreadPriority();
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(context);
  LONG n = static_cast<LONG>(value / 65536);
  LONG s = static_cast<LONG>(value % 65536);
  JoinedPort* port = JoinerPort(n);
  MemberSlot* slot = &port->slots[s];
  for (;;) {
    JoinerWait(&slot->work_semaphore);
    if (slot->stop == 1) {
      DiscardAllWork(slot);
      KeSetEvent(&slot->exit_event, IO_NO_INCREMENT, FALSE);
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    while (MemberWorkItem* item = TakeWork(slot)) {
      if (item->type == kWorkOpen || item->type == kWorkClose) {
        bool ok = item->type == kWorkOpen ? JoinerOpenMember(n, s) : JoinerCloseMember(n, s);
        *item->result = ok ? 1 : 0;
        KeSetEvent(item->done, IO_NO_INCREMENT, FALSE);
        JoinerFree(item);
        continue;
      }
      // Forwarded requests of a closing or cleaned-up port or of a member that is not open
      // are dropped; open and close items queued behind them still run.
      PDEVICE_OBJECT device = slot->stop == 1 ? nullptr : JoinerClaimMember(port, s);
      if (!device) {
        JoinerDiscardWork(item);
        continue;
      }
      IoCallDriver(device, item->prepared);
      JoinerReleaseMember(port, s);
    }
  }
}

static void ResetPort(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->lock);
  port->open = 0;
  RtlZeroMemory(&port->timeouts, sizeof(port->timeouts));
  for (LONG s = 0; s < kMaxSlots; ++s) {
    port->slots[s].signal_status = 0;
    port->slots[s].wait_pending = 0;
  }
  port->slots[0].signal_status = 1;
  port->signal_index = 0;
  port->cleaning = 0;
  JoinerUnlock(&port->lock, irql);
  port->held_wait = nullptr;
  port->member_waits = 0;
  port->pending_events = 0;
  port->write.counter = 0;
  port->read.counter = 0;
  port->read_count = 0;
  port->read_reserved = 0;
  port->read.wait_mode = 0;
  port->write.wait_mode = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    port->read.events[s] = nullptr;
    port->write.events[s] = nullptr;
    port->read.records[s].asked = 0;
  }
  InitializeListHead(&port->read.queue);
  InitializeListHead(&port->write.queue);
  InitializeListHead(&port->wait_queue);
}

// Closes a member's handle from the calling thread, when its thread cannot be given the work.
static void CloseMemberHere(JoinedPort* port, LONG s) {
  JoinerWaitUnclaimed(port, s);
  KIRQL irql = JoinerLock(&port->lock);
  MemberSlot* slot = &port->slots[s];
  HANDLE handle = JoinerSlotOpen(slot) ? slot->handle : nullptr;
  slot->handle = nullptr;
  JoinerUnlock(&port->lock, irql);
  if (handle) ZwClose(handle);
}

// Queues an open or close item to every member that needs one and waits for them all.
// Returns the number of members for which the operation succeeded.
static LONG RunMemberOperation(LONG n, WorkType type) {
  JoinedPort* port = JoinerPort(n);
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    slot->op_pending = 0;
    bool wanted = type == kWorkOpen ? slot->used != 0 : JoinerSlotOpen(slot);
    if (!wanted) continue;
    MemberWorkItem* item =
        slot->thread_started ? static_cast<MemberWorkItem*>(JoinerAlloc(sizeof(MemberWorkItem))) : nullptr;
    if (!item) {
      // A member left unopened is skipped; one left open would keep its handle for good.
      if (type == kWorkClose) CloseMemberHere(port, s);
      continue;
    }
    item->type = type;
    item->result = &slot->op_result;
    item->port = n;
    item->slot = s;
    item->done = &slot->op_done;
    KeClearEvent(&slot->op_done);
    slot->op_result = 0;
    slot->op_pending = 1;
    JoinerQueueWork(slot, item);
    if (type == kWorkOpen) JoinerSleepMs(10);
  }
  LONG succeeded = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    if (slot->op_pending != 1) continue;
    JoinerWait(&slot->op_done);
    if (slot->op_result == 1) ++succeeded;
    if (type == kWorkClose) {
      KIRQL irql = JoinerLock(&port->lock);
      slot->handle = nullptr;
      JoinerUnlock(&port->lock, irql);
    }
  }
  return succeeded;
}

// Opens the members and settles the signal-status member; true when the port is open.
static bool OpenPort(LONG n) {
  JoinedPort* port = JoinerPort(n);
  ResetPort(port);
  if (!NT_SUCCESS(JoinerRefreshConfiguration(n))) return false;
  LONG opened = RunMemberOperation(n, kWorkOpen);

  KIRQL irql = JoinerLock(&port->lock);
  port->open = opened > 0 ? 1 : 0;
  LONG old_index = port->signal_index;
  LONG new_index = -1;
  if (port->open && !JoinerSlotOpen(&port->slots[old_index])) {
    for (LONG s = 0; s < kMaxSlots && new_index < 0; ++s)
      if (JoinerSlotOpen(&port->slots[s])) new_index = s;
    if (new_index >= 0) {
      for (LONG s = 0; s < kMaxSlots; ++s) port->slots[s].signal_status = 0;
      port->slots[new_index].signal_status = 1;
      port->signal_index = new_index;
    } else {
      port->open = 0;  // no member is open after all
    }
  }
  bool open = port->open != 0;
  LONG old_key = port->slots[old_index].server_key;
  LONG old_port = port->slots[old_index].port_index;
  JoinerUnlock(&port->lock, irql);
  if (new_index >= 0) JoinerMoveSignalStatusPort(n, new_index, old_key, old_port);
  if (!open && opened > 0) RunMemberOperation(n, kWorkClose);
  return open;
}

NTSTATUS JoinerCreate(PDEVICE_OBJECT device, PIRP irp) {
  LONG n = JoinerPortOf(device);
  JoinedPort* port = JoinerPort(n);
  // Only a port that is ready and not being deleted is opened; the admin remove of its last
  // member is refused from here until the CLOSE has ended.
  KIRQL irql = JoinerLock(&port->lock);
  bool ready = port->device == device && !port->deleting;
  if (ready) ++port->handles;
  JoinerUnlock(&port->lock, irql);
  if (!ready) {
    JoinerCompleteRequest(irp, STATUS_DEVICE_NOT_READY, 0);
    return STATUS_DEVICE_NOT_READY;
  }
  JoinerLockRequests(port);
  bool open = OpenPort(n);
  JoinerUnlockRequests(port);
  // No CLOSE follows a failed CREATE. Once the count is down, the port may go at once: its
  // lock is all that is touched after this.
  if (!open) {
    irql = JoinerLock(&port->lock);
    --port->handles;
    JoinerUnlock(&port->lock, irql);
  }
  NTSTATUS status = open ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
  JoinerCompleteRequest(irp, status, 0);
  return status;
}

NTSTATUS JoinerClose(PDEVICE_OBJECT device, PIRP irp) {
  LONG n = JoinerPortOf(device);
  JoinedPort* port = JoinerPort(n);
  JoinerLockRequests(port);
  KIRQL irql = JoinerLock(&port->lock);
  port->open = 0;
  JoinerUnlock(&port->lock, irql);
  RunMemberOperation(n, kWorkClose);
  JoinerUnlockRequests(port);
  irql = JoinerLock(&port->lock);
  --port->handles;
  JoinerUnlock(&port->lock, irql);
  JoinerCompleteRequest(irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

static NTSTATUS NTAPI JoinerCleanupComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  *irp->UserIosb = irp->IoStatus;
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  if (irp->MdlAddress) IoFreeMdl(irp->MdlAddress);
  IoFreeIrp(irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a member its cleanup request and waits for it; false when the request cannot be
// allocated. A member that is not open, or is being removed, needs none.
static bool CleanupMember(JoinedPort* port, LONG s) {
  PDEVICE_OBJECT device = JoinerClaimMember(port, s, true);
  if (!device) return true;
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(device->StackSize + 1), FALSE);
  if (!irp) {
    JoinerReleaseMember(port, s);
    return false;
  }
  KEVENT event;
  IO_STATUS_BLOCK iosb;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  irp->UserIosb = &iosb;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = nullptr;
  irp->Flags = IRP_SYNCHRONOUS_API | IRP_CLOSE_OPERATION;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CLEANUP;
  next->DeviceObject = device;
  next->FileObject = nullptr;
  IoSetCompletionRoutine(irp, JoinerCleanupComplete, &event, TRUE, TRUE, TRUE);
  IoCallDriver(device, irp);
  JoinerReleaseMember(port, s);
  JoinerWait(&event);  // set by the completion routine, also when it ran already
  return true;
}

static LONG ReadCount(PKSPIN_LOCK lock, LONG* value) {
  KIRQL irql = JoinerLock(lock);
  LONG v = *value;
  JoinerUnlock(lock, irql);
  return v;
}

static bool MemberRequestsOut(JoinedPort* port) {
  return ReadCount(&port->wait_count_lock, &port->member_waits) != 0 ||
         ReadCount(&port->write.counter_lock, &port->write.counter) != 0 ||
         ReadCount(&port->read.counter_lock, &port->read.counter) != 0;
}

// How long a cleanup waits for the members to give back its port's requests, in polls of
// 10 ms: after the first bound it cancels the copies they still hold, after the second it
// ends without them.
constexpr int kCleanupCancelPolls = 100;
constexpr int kCleanupPolls = 500;

NTSTATUS JoinerCleanup(PDEVICE_OBJECT device, PIRP irp) {
  LONG n = JoinerPortOf(device);
  JoinedPort* port = JoinerPort(n);
  // From here on no request reaches a member: the port's threads and the member threads
  // find the port cleaning when they claim a member. A send already under way reaches its
  // member before that member's cleanup request does.
  KIRQL irql = JoinerLock(&port->lock);
  port->cleaning = 1;
  JoinerUnlock(&port->lock, irql);
  for (LONG s = 0; s < kMaxSlots; ++s) JoinerWaitUnclaimed(port, s);
  JoinerCancelWaits(port);
  JoinerCancelQueue(port, &port->read);
  JoinerCancelQueue(port, &port->write);
  NTSTATUS status = STATUS_SUCCESS;
  bool unsent[kMaxSlots];
  bool retry = false;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    unsent[s] = !CleanupMember(port, s);
    if (unsent[s]) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      retry = true;
    }
  }
  // Drain what the members still hold. A member whose cleanup request could not be
  // allocated gets it as soon as memory allows, so that its requests end too.
  for (int poll = 0;; ++poll) {
    if (retry) {
      retry = false;
      for (LONG s = 0; s < kMaxSlots; ++s) {
        if (unsent[s]) unsent[s] = !CleanupMember(port, s);
        retry = retry || unsent[s];
      }
    }
    if (!MemberRequestsOut(port)) break;
    if (poll == kCleanupCancelPolls) JoinerCancelCopies(port, -1);
    if (poll == kCleanupPolls) {
      if (NT_SUCCESS(status)) status = STATUS_IO_TIMEOUT;
      break;
    }
    JoinerSleepMs(10);
  }
  JoinerCompleteRequest(irp, status, 0);
  return status;
}
