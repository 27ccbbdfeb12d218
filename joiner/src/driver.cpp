// Driver start and unload, the dispatch table, the admin requests and the port worker.
#include "joiner.h"

// Starts the joiner: makes a control device attached over the lower control device, starts the
// port worker thread, fetches the service registry path from the lower driver and loads the joined
// ports. Joined ports are created and deleted only on the worker thread, one request at a time,
// through a request block, worker_semaphore and done_event; the callers shown here take
// worker_lock first. Admin add, remove and query requests are handled on every device; other
// requests pass down on the control device and go to the open, close, I/O and serial handlers on a
// joined port. Unload waits until no application holds a port before removing members and ports.
JoinerContext* g_joiner = nullptr;

static const WCHAR kControlName[] = L"\\Glemora";
static const WCHAR kLowerName[] = L"\\PelvinControl";
// 256 bytes is room for 128 WCHARs of the registry path.
constexpr ULONG kRegistryPathBytes = 256;

// Sends the request unchanged to the device below the control device, with no completion routine,
// so its result is the lower driver's.
static NTSTATUS PassDown(PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  return IoCallDriver(g_joiner->lower, irp);
}

// A joined port's device extension begins with its port number; 0 means not a joined port, as for
// the control device, which has no extension.
LONG JoinerPortOf(PDEVICE_OBJECT device) {
  if (!device || !device->DeviceExtension) return 0;
  LONG n = *static_cast<LONG*>(device->DeviceExtension);
  return (n >= 1 && n <= kMaxPorts) ? n : 0;
}

// The port worker: all creation and deletion of joined ports runs on this thread.
static void NTAPI JoinerPortWorker(PVOID) {
  JoinerSetThreadPriority();
  for (;;) {
    JoinerWait(&g_joiner->worker_semaphore);
    // Checked after each wake, so the release in StopPortWorker ends the thread.
    if (g_joiner->stop == 1) {
      KeSetEvent(&g_joiner->worker_exit_event, IO_NO_INCREMENT, FALSE);
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    LONG n = g_joiner->request_port;
    // Operation 1 creates the port; any other value deletes it.
    NTSTATUS status = g_joiner->request_operation == 1 ? JoinerCreatePort(n) : JoinerDeletePort(n);
    g_joiner->request_result = status;
    KeSetEvent(&g_joiner->done_event, IO_NO_INCREMENT, FALSE);
  }
}

// The request block is shared, so callers must not overlap (worker_lock). done_event is cleared
// before the semaphore is released, so a set left from an earlier request cannot end this wait
// early; the result is the worker's status.
NTSTATUS JoinerRequestWorker(LONG port, UCHAR operation) {
  g_joiner->request_port = port;
  g_joiner->request_operation = operation;
  KeClearEvent(&g_joiner->done_event);
  KeReleaseSemaphore(&g_joiner->worker_semaphore, IO_NO_INCREMENT, 1, FALSE);
  JoinerWait(&g_joiner->done_event);
  return g_joiner->request_result;
}

static void StopPortWorker() {
  // Does nothing when the worker never started, so the DriverEntry failure paths can call it.
  if (!g_joiner->worker_started) return;
  g_joiner->stop = 1;
  KeReleaseSemaphore(&g_joiner->worker_semaphore, IO_NO_INCREMENT, 1, FALSE);
  JoinerWait(&g_joiner->worker_exit_event);
  JoinerEndThread(&g_joiner->worker_thread);
  g_joiner->worker_started = 0;
}

// Sends the slot's mapping record and index to the lower driver with the given attach or detach
// code; the result is the sent flag JoinerSyncDeviceControl sets, not the request's status.
bool JoinerAttachMember(LONG port, LONG slot, ULONG code) {
  JoinerMemberRequest request;
  request.record = JoinerPort(port)->slots[slot].record;
  request.slot = static_cast<ULONG>(slot);
  bool sent = false;
  JoinerSyncDeviceControl(g_joiner->lower, code, &request, sizeof(request), nullptr, 0, nullptr, &sent);
  return sent;
}

// The slot's queue, events and semaphore are set up again before each start. The thread context
// packs port × 65536 + slot: port 5 slot 2 gives 327682. thread_started tells JoinerStopMember
// whether there is a thread to stop.
bool JoinerStartMember(LONG port, LONG slot) {
  MemberSlot* s = &JoinerPort(port)->slots[slot];
  s->stop = 0;
  s->inflight = 0;
  InitializeListHead(&s->queue);
  KeInitializeSpinLock(&s->queue_lock);
  KeInitializeEvent(&s->exit_event, NotificationEvent, FALSE);
  KeInitializeEvent(&s->op_done, NotificationEvent, FALSE);
  KeInitializeSemaphore(&s->work_semaphore, 0, kSemaphoreLimit);
  ULONG_PTR context = static_cast<ULONG_PTR>(port) * 65536 + static_cast<ULONG_PTR>(slot);
  s->thread_started = NT_SUCCESS(JoinerStartThread(JoinerMemberThread, reinterpret_cast<PVOID>(context), &s->thread));
  return s->thread_started != 0;
}

// Zeroes the whole slot under the port lock; the callers use it only for a slot whose thread never
// started.
void JoinerClearSlot(LONG port, LONG slot) {
  JoinedPort* joined = JoinerPort(port);
  KIRQL irql = JoinerLock(&joined->lock);
  RtlZeroMemory(&joined->slots[slot], sizeof(MemberSlot));
  JoinerUnlock(&joined->lock, irql);
}

// Stops the member thread and frees the slot. A member still open is closed first, so its
// handle does not outlive the slot.
static void JoinerStopMember(LONG port, LONG slot) {
  MemberSlot* s = &JoinerPort(port)->slots[slot];
  if (s->thread_started) {
    // stop is set before the semaphore is released, so the woken thread sees it and sets
    // exit_event.
    s->stop = 1;
    KeReleaseSemaphore(&s->work_semaphore, IO_NO_INCREMENT, 1, FALSE);
    JoinerWait(&s->exit_event);
    JoinerEndThread(&s->thread);
  }
  // The read, write and wait paths look at the slot under the port lock.
  JoinedPort* joined = JoinerPort(port);
  KIRQL irql = JoinerLock(&joined->lock);
  // The handle is taken and cleared under the lock but closed only after release, since ZwClose
  // cannot run at the raised IRQL a spin lock holds.
  HANDLE handle = s->handle;
  s->handle = nullptr;
  s->device = nullptr;
  s->used = 0;
  JoinerUnlock(&joined->lock, irql);
  if (handle) ZwClose(handle);
  irql = JoinerLock(&joined->lock);
  RtlZeroMemory(s, sizeof(*s));
  JoinerUnlock(&joined->lock, irql);
}

// Marks the slot removing, waits through JoinerWaitUnclaimed, then detaches the member below. When
// the detach is not sent and must is false, removing is undone and the slot stays as it was; with
// must true (unload) removal goes on regardless.
bool JoinerRemoveSlot(LONG port, LONG slot, bool must) {
  JoinedPort* joined = JoinerPort(port);
  MemberSlot* s = &joined->slots[slot];
  KIRQL irql = JoinerLock(&joined->lock);
  s->removing = 1;
  JoinerUnlock(&joined->lock, irql);
  JoinerWaitUnclaimed(joined, slot);
  if (!JoinerAttachMember(port, slot, tavrex::IOCTL_JOINER_DETACH_MEMBER) && !must) {
    irql = JoinerLock(&joined->lock);
    s->removing = 0;
    JoinerUnlock(&joined->lock, irql);
    return false;
  }
  // The port's reads and writes no longer wait for this member.
  JoinerCancelCopies(joined, slot);
  JoinerStopMember(port, slot);
  return true;
}

// COM numbers run from 1 to max_com_number; a joined number of 0 passes this check and is handled
// by the caller.
static bool RecordInRange(const PortMappingRecord* r) {
  return r->com_number >= 1 && r->com_number <= tavrex::max_com_number &&
         r->joined_com_number <= tavrex::max_com_number;
}

// Puts a member into a free slot of an existing port, attaches it and starts its thread.
// A member that cannot be attached or given its thread leaves nothing behind.
static NTSTATUS AddToPort(LONG n, const PortMappingRecord* record, bool created) {
  JoinedPort* port = JoinerPort(n);
  // A record that JoinerFindMember already finds is refused.
  if (JoinerFindMember(record) >= 0) return STATUS_INVALID_PARAMETER;
  LONG slot = JoinerFreeSlot(n);
  if (slot < 0) return STATUS_INVALID_PARAMETER;
  MemberSlot* s = &port->slots[slot];
  KIRQL irql = JoinerLock(&port->lock);
  s->record = *record;
  s->used = 1;
  // The first member of a port this add just made takes the signal-status mark.
  if (created) {
    s->signal_status = 1;
    port->signal_index = slot;
  }
  JoinerUnlock(&port->lock, irql);
  if (!JoinerAttachMember(n, slot, tavrex::IOCTL_JOINER_ATTACH_MEMBER)) {
    JoinerClearSlot(n, slot);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!JoinerStartMember(n, slot)) {
    JoinerAttachMember(n, slot, tavrex::IOCTL_JOINER_DETACH_MEMBER);
    JoinerClearSlot(n, slot);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// Makes the port on the worker when it does not exist yet; the caller holds worker_lock.
static NTSTATUS AddMember(const PortMappingRecord* record) {
  LONG n = static_cast<LONG>(record->joined_com_number);
  JoinedPort* port = JoinerPort(n);
  bool created = false;
  if (!port->device) {
    NTSTATUS status = JoinerRequestWorker(n, 1);
    if (!NT_SUCCESS(status)) return status;
    created = true;
  }
  // An open of the port, and its get and set requests, see the slots change only between them.
  JoinerLockRequests(port);
  NTSTATUS status = AddToPort(n, record, created);
  JoinerUnlockRequests(port);
  // A port this add made goes again with its failed first member.
  if (!NT_SUCCESS(status) && created) JoinerRequestWorker(n, 0);
  return status;
}

// Removing the last member deletes the port, which is refused while an application holds the
// port or is opening it: the port and its state stay as they are. Another member leaves an
// open port at once; the port goes on with the others.
static NTSTATUS RemoveMember(const PortMappingRecord* record) {
  LONG n = static_cast<LONG>(record->joined_com_number);
  JoinedPort* port = JoinerPort(n);
  // A port with no members has nothing to remove.
  if (JoinerCountMembers(n) == 0) return STATUS_INVALID_PARAMETER;
  LONG slot = JoinerFindMember(record);
  if (slot < 0) return STATUS_INVALID_PARAMETER;
  if (JoinerCountMembers(n) > 1) {
    JoinerLockRequests(port);
    bool removed = JoinerRemoveSlot(n, slot, false);
    JoinerUnlockRequests(port);
    return removed ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  }
  KIRQL irql = JoinerLock(&port->lock);
  // handles is checked and deleting set in one lock hold, so no open can slip in between the two.
  bool busy = port->handles > 0;
  if (!busy) port->deleting = 1;
  JoinerUnlock(&port->lock, irql);
  if (busy) return STATUS_DEVICE_BUSY;
  // A failed detach clears deleting again, leaving the port and its member in place.
  if (!JoinerRemoveSlot(n, slot, false)) {
    irql = JoinerLock(&port->lock);
    port->deleting = 0;
    JoinerUnlock(&port->lock, irql);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return port->device ? JoinerRequestWorker(n, 0) : STATUS_SUCCESS;
}

// The input must be exactly one PortMappingRecord; any other size goes to the lower driver, from a
// joined port device as well.
static NTSTATUS AdminAddRemove(PDEVICE_OBJECT device, PIRP irp, ULONG code) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(PortMappingRecord))
    return PassDown(irp);
  PortMappingRecord record;
  RtlCopyMemory(&record, irp->AssociatedIrp.SystemBuffer, sizeof(record));
  if (!RecordInRange(&record)) {
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  // A joined number of 0 is a request for the lower driver: passed down from the control device,
  // refused on a joined port.
  if (record.joined_com_number == 0) {
    if (device == g_joiner->control) return PassDown(irp);
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  KeWaitForSingleObject(&g_joiner->worker_lock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = code == tavrex::IOCTL_ADMIN_ADD_PORT ? AddMember(&record) : RemoveMember(&record);
  KeReleaseMutex(&g_joiner->worker_lock, FALSE);
  JoinerCompleteRequest(irp, status, 0);
  return status;
}

// The input starts with a USHORT COM number. When that number has no joined port the lower driver
// answers; otherwise the reply is one byte, 1 when the port is open.
static NTSTATUS AdminQuery(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USHORT)) {
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  USHORT com;
  RtlCopyMemory(&com, irp->AssociatedIrp.SystemBuffer, sizeof(com));
  if (com == 0 || com > tavrex::max_com_number) {
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  JoinedPort* port = JoinerPort(com);
  if (!port->device) return PassDown(irp);
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < 1) {
    JoinerCompleteRequest(irp, STATUS_BUFFER_TOO_SMALL, 0);
    return STATUS_BUFFER_TOO_SMALL;
  }
  KIRQL irql = JoinerLock(&port->lock);
  *static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer) = port->open ? 1 : 0;
  JoinerUnlock(&port->lock, irql);
  JoinerCompleteRequest(irp, STATUS_SUCCESS, 1);
  return STATUS_SUCCESS;
}

static NTSTATUS NTAPI JoinerDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // A joined port takes buffered requests only: every request it knows is buffered, and a
  // request of another transfer method brings no system buffer (METHOD_NEITHER brings the
  // caller's raw pointers). Such a request reaches neither a member nor the driver below.
  if (device != g_joiner->control && (code & 3) != METHOD_BUFFERED) {
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  // The admin codes are handled on every device, the control device included.
  if (code == tavrex::IOCTL_ADMIN_ADD_PORT || code == tavrex::IOCTL_ADMIN_REMOVE_PORT)
    return AdminAddRemove(device, irp, code);
  if (code == tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN) return AdminQuery(irp);
  if (device == g_joiner->control) return PassDown(irp);
  return JoinerSerialIoctl(device, irp);
}

// Only create, close, read, write and cleanup reach here, so the default branch serves writes.
static NTSTATUS NTAPI JoinerDispatchIo(PDEVICE_OBJECT device, PIRP irp) {
  if (device == g_joiner->control) return PassDown(irp);
  LONG n = JoinerPortOf(device);
  if (!n) {
    JoinerCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE: return JoinerCreate(device, irp);
    case IRP_MJ_CLOSE: return JoinerClose(device, irp);
    case IRP_MJ_CLEANUP: return JoinerCleanup(device, irp);
    case IRP_MJ_READ: return JoinerQueueIo(JoinerPort(n), irp, true);
    default: return JoinerQueueIo(JoinerPort(n), irp, false);
  }
}

// On a joined port any other major function completes at once with success and 0 bytes.
static NTSTATUS NTAPI JoinerDispatchPassThrough(PDEVICE_OBJECT device, PIRP irp) {
  if (device == g_joiner->control) return PassDown(irp);
  JoinerCompleteRequest(irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

// Detaches before deleting, and nulls both pointers so the failure paths can call it once whatever
// was made.
static void DeleteControlDevice() {
  if (g_joiner->lower) IoDetachDevice(g_joiner->lower);
  if (g_joiner->control) IoDeleteDevice(g_joiner->control);
  g_joiner->lower = nullptr;
  g_joiner->control = nullptr;
}

static void FreeContext() {
  JoinerFree(g_joiner->registry_path.Buffer);
  JoinerFree(g_joiner);
  g_joiner = nullptr;
}

// Returns at once when DriverEntry left no device or context.
static void NTAPI JoinerUnload(PDRIVER_OBJECT driver) {
  if (!driver->DeviceObject || !g_joiner) return;
  // A port that an application holds open keeps its state until the application closes it;
  // from then on it takes no new open.
  for (LONG n = 1; n <= kMaxPorts; ++n) {
    JoinedPort* port = JoinerPort(n);
    for (;;) {
      KIRQL irql = JoinerLock(&port->lock);
      bool held = port->handles > 0;
      // Once no handle is held the port is marked deleting, and the loop moves to the next port.
      if (!held && port->device) port->deleting = 1;
      JoinerUnlock(&port->lock, irql);
      if (!held) break;
      // Polls every 10 ms until the application closes the port.
      JoinerSleepMs(10);
    }
  }
  KeWaitForSingleObject(&g_joiner->worker_lock, Executive, KernelMode, FALSE, nullptr);
  for (LONG n = 1; n <= kMaxPorts; ++n) {
    JoinedPort* port = JoinerPort(n);
    if (!port->device) continue;
    for (LONG slot = 0; slot < kMaxSlots; ++slot)
      if (port->slots[slot].used) JoinerRemoveSlot(n, slot, true);
    JoinerRequestWorker(n, 0);
  }
  KeReleaseMutex(&g_joiner->worker_lock, FALSE);
  // The worker stops only after the last deletion, since deletions run on it.
  StopPortWorker();
  DeleteControlDevice();
  FreeContext();
}

// The registry path argument is not used; the path comes from the lower driver below.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  g_joiner = static_cast<JoinerContext*>(JoinerAlloc(sizeof(JoinerContext)));
  if (!g_joiner) return STATUS_INSUFFICIENT_RESOURCES;
  g_joiner->driver = driver;
  // The port locks live as long as the driver: a request that reaches a port being deleted
  // or made takes its lock at any time.
  for (LONG n = 1; n <= kMaxPorts; ++n) KeInitializeSpinLock(&JoinerPort(n)->lock);

  // Every major function starts as a pass-through; the ones handled here are overwritten next.
  for (int major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION && major < 27; ++major)
    driver->MajorFunction[major] = JoinerDispatchPassThrough;
  driver->MajorFunction[IRP_MJ_CREATE] = JoinerDispatchIo;
  driver->MajorFunction[IRP_MJ_CLOSE] = JoinerDispatchIo;
  driver->MajorFunction[IRP_MJ_READ] = JoinerDispatchIo;
  driver->MajorFunction[IRP_MJ_WRITE] = JoinerDispatchIo;
  driver->MajorFunction[IRP_MJ_CLEANUP] = JoinerDispatchIo;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = JoinerDispatchDeviceControl;
  driver->DriverUnload = JoinerUnload;

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kControlName);
  // An extension size of 0 makes JoinerPortOf return 0 for the control device.
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_joiner->control);
  if (!NT_SUCCESS(status)) {
    g_joiner->control = nullptr;
    FreeContext();
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  g_joiner->control->Flags &= ~DO_DEVICE_INITIALIZING;
  g_joiner->control->Flags |= DO_BUFFERED_IO;

  UNICODE_STRING lower_name;
  RtlInitUnicodeString(&lower_name, kLowerName);
  status = IoAttachDevice(g_joiner->control, &lower_name, &g_joiner->lower);
  if (!NT_SUCCESS(status)) {
    g_joiner->lower = nullptr;
    DeleteControlDevice();
    FreeContext();
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }

  // The worker waits on the semaphore as soon as it starts, so these are set up before it.
  KeInitializeEvent(&g_joiner->done_event, NotificationEvent, FALSE);
  KeInitializeEvent(&g_joiner->worker_exit_event, NotificationEvent, FALSE);
  KeInitializeSemaphore(&g_joiner->worker_semaphore, 0, kSemaphoreLimit);
  KeInitializeMutex(&g_joiner->worker_lock, 0);
  g_joiner->stop = 0;
  if (!NT_SUCCESS(JoinerStartThread(JoinerPortWorker, nullptr, &g_joiner->worker_thread))) {
    DeleteControlDevice();
    FreeContext();
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  g_joiner->worker_started = 1;

  g_joiner->registry_path.Buffer = static_cast<PWCH>(JoinerAlloc(kRegistryPathBytes));
  if (!g_joiner->registry_path.Buffer) {
    StopPortWorker();
    DeleteControlDevice();
    FreeContext();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  g_joiner->registry_path.Length = 0;
  g_joiner->registry_path.MaximumLength = kRegistryPathBytes;

  ULONG_PTR returned = 0;
  JoinerSyncDeviceControl(g_joiner->lower, tavrex::IOCTL_QUERY_REGISTRY_PATH, nullptr, 0,
                          g_joiner->registry_path.Buffer, kRegistryPathBytes, &returned);
  // The byte count is capped at the buffer and rounded down to even so Length covers whole WCHARs:
  // 75 bytes give 74, or 37 characters.
  if (returned > kRegistryPathBytes) returned = kRegistryPathBytes;
  g_joiner->registry_path.Length = static_cast<USHORT>(returned & ~static_cast<ULONG_PTR>(1));

  // The load's status is not checked; the driver starts with whatever ports it made.
  JoinerLoadConfiguration();
  return STATUS_SUCCESS;
}
