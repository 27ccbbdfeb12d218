// Driver start and unload, the dispatch table, the admin requests and the port worker.
#include "joiner.h"

JoinerContext* g_joiner = nullptr;

static const WCHAR kControlName[] = L"\\Glemora";
static const WCHAR kLowerName[] = L"\\PelvinControl";
constexpr ULONG kRegistryPathBytes = 256;

static NTSTATUS PassDown(PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  return IoCallDriver(g_joiner->lower, irp);
}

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
    if (g_joiner->stop == 1) {
      KeSetEvent(&g_joiner->worker_exit_event, IO_NO_INCREMENT, FALSE);
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    LONG n = g_joiner->request_port;
    NTSTATUS status = g_joiner->request_operation == 1 ? JoinerCreatePort(n) : JoinerDeletePort(n);
    g_joiner->request_result = status;
    KeSetEvent(&g_joiner->done_event, IO_NO_INCREMENT, FALSE);
  }
}

NTSTATUS JoinerRequestWorker(LONG port, UCHAR operation) {
  g_joiner->request_port = port;
  g_joiner->request_operation = operation;
  KeClearEvent(&g_joiner->done_event);
  KeReleaseSemaphore(&g_joiner->worker_semaphore, IO_NO_INCREMENT, 1, FALSE);
  JoinerWait(&g_joiner->done_event);
  return g_joiner->request_result;
}

static void StopPortWorker() {
  if (!g_joiner->worker_started) return;
  g_joiner->stop = 1;
  KeReleaseSemaphore(&g_joiner->worker_semaphore, IO_NO_INCREMENT, 1, FALSE);
  JoinerWait(&g_joiner->worker_exit_event);
  JoinerEndThread(&g_joiner->worker_thread);
  g_joiner->worker_started = 0;
}

void JoinerAttachMember(LONG port, LONG slot, ULONG code) {
  JoinerMemberRequest request;
  request.record = JoinerPort(port)->slots[slot].record;
  request.slot = static_cast<ULONG>(slot);
  JoinerSyncDeviceControl(g_joiner->lower, code, &request, sizeof(request), nullptr, 0, nullptr);
}

void JoinerStartMember(LONG port, LONG slot) {
  MemberSlot* s = &JoinerPort(port)->slots[slot];
  s->stop = 0;
  s->inflight = 0;
  InitializeListHead(&s->queue);
  KeInitializeSpinLock(&s->inflight_lock);
  KeInitializeSpinLock(&s->queue_lock);
  KeInitializeEvent(&s->exit_event, NotificationEvent, FALSE);
  KeInitializeEvent(&s->op_done, NotificationEvent, FALSE);
  KeInitializeSemaphore(&s->work_semaphore, 0, kSemaphoreLimit);
  ULONG_PTR context = static_cast<ULONG_PTR>(port) * 65536 + static_cast<ULONG_PTR>(slot);
  s->thread_started = NT_SUCCESS(JoinerStartThread(JoinerMemberThread, reinterpret_cast<PVOID>(context), &s->thread));
}

// Stops the member thread and frees the slot. A member still open is closed first, so its
// handle does not outlive the slot.
void JoinerStopMember(LONG port, LONG slot) {
  MemberSlot* s = &JoinerPort(port)->slots[slot];
  if (s->thread_started) {
    s->stop = 1;
    KeReleaseSemaphore(&s->work_semaphore, IO_NO_INCREMENT, 1, FALSE);
    JoinerWait(&s->exit_event);
    JoinerEndThread(&s->thread);
  }
  // The read, write and wait paths look at the slot under the port lock.
  JoinedPort* joined = JoinerPort(port);
  KIRQL irql = JoinerLock(&joined->lock);
  HANDLE handle = s->handle;
  s->handle = nullptr;
  s->device = nullptr;
  s->used = 0;
  JoinerUnlock(&joined->lock, irql);
  if (handle) ZwClose(handle);
  RtlZeroMemory(s, sizeof(*s));
}

static bool RecordInRange(const PortMappingRecord* r) {
  return r->com_number >= 1 && r->com_number <= tavrex::max_com_number &&
         r->joined_com_number <= tavrex::max_com_number;
}

static NTSTATUS AddMember(const PortMappingRecord* record) {
  LONG n = static_cast<LONG>(record->joined_com_number);
  JoinedPort* port = JoinerPort(n);
  bool created = false;
  if (!port->device) {
    NTSTATUS status = JoinerRequestWorker(n, 1);
    if (!NT_SUCCESS(status)) return status;
    created = true;
  }
  if (JoinerFindMember(record) >= 0) return STATUS_INVALID_PARAMETER;
  LONG slot = JoinerFreeSlot(n);
  if (slot < 0) return STATUS_INVALID_PARAMETER;
  MemberSlot* s = &port->slots[slot];
  KIRQL irql = JoinerLock(&port->lock);
  s->record = *record;
  s->used = 1;
  if (created) {
    s->signal_status = 1;
    port->signal_index = slot;
  }
  JoinerUnlock(&port->lock, irql);
  JoinerAttachMember(n, slot, tavrex::IOCTL_JOINER_ATTACH_MEMBER);
  JoinerStartMember(n, slot);
  return STATUS_SUCCESS;
}

static NTSTATUS RemoveMember(const PortMappingRecord* record) {
  LONG n = static_cast<LONG>(record->joined_com_number);
  if (JoinerCountMembers(n) == 0) return STATUS_INVALID_PARAMETER;
  LONG slot = JoinerFindMember(record);
  if (slot < 0) return STATUS_INVALID_PARAMETER;
  JoinerAttachMember(n, slot, tavrex::IOCTL_JOINER_DETACH_MEMBER);
  JoinerStopMember(n, slot);
  if (JoinerCountMembers(n) == 0 && JoinerPort(n)->device) {
    NTSTATUS status = JoinerRequestWorker(n, 0);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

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
  if (code == tavrex::IOCTL_ADMIN_ADD_PORT || code == tavrex::IOCTL_ADMIN_REMOVE_PORT)
    return AdminAddRemove(device, irp, code);
  if (code == tavrex::IOCTL_ADMIN_QUERY_PORT_OPEN) return AdminQuery(irp);
  if (device == g_joiner->control) return PassDown(irp);
  return JoinerSerialIoctl(device, irp);
}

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

static NTSTATUS NTAPI JoinerDispatchPassThrough(PDEVICE_OBJECT device, PIRP irp) {
  if (device == g_joiner->control) return PassDown(irp);
  JoinerCompleteRequest(irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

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

static void NTAPI JoinerUnload(PDRIVER_OBJECT driver) {
  if (!driver->DeviceObject || !g_joiner) return;
  // A port that an application holds open keeps its state until the application closes it.
  for (LONG n = 1; n <= kMaxPorts; ++n) {
    while (JoinerPort(n)->device && JoinerPortIsOpen(JoinerPort(n))) JoinerSleepMs(10);
  }
  KeWaitForSingleObject(&g_joiner->worker_lock, Executive, KernelMode, FALSE, nullptr);
  for (LONG n = 1; n <= kMaxPorts; ++n) {
    JoinedPort* port = JoinerPort(n);
    if (!port->device) continue;
    for (LONG slot = 0; slot < kMaxSlots; ++slot) {
      if (!port->slots[slot].used) continue;
      JoinerAttachMember(n, slot, tavrex::IOCTL_JOINER_DETACH_MEMBER);
      JoinerStopMember(n, slot);
    }
    JoinerRequestWorker(n, 0);
  }
  KeReleaseMutex(&g_joiner->worker_lock, FALSE);
  StopPortWorker();
  DeleteControlDevice();
  FreeContext();
}

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  g_joiner = static_cast<JoinerContext*>(JoinerAlloc(sizeof(JoinerContext)));
  if (!g_joiner) return STATUS_INSUFFICIENT_RESOURCES;
  g_joiner->driver = driver;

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
  if (returned > kRegistryPathBytes) returned = kRegistryPathBytes;
  g_joiner->registry_path.Length = static_cast<USHORT>(returned & ~static_cast<ULONG_PTR>(1));

  JoinerLoadConfiguration();
  return STATUS_SUCCESS;
}
