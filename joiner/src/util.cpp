// Small kernel helpers shared by the driver's parts.
#include "joiner.h"

// Allocates from nonpaged pool under kPoolTag and zeroes the block, so callers start from all-zero
// fields; returns null when the pool is exhausted, and the block must go back through JoinerFree,
// which frees with the same tag.
void* JoinerAlloc(SIZE_T bytes) {
  void* p = ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag);
  if (p) RtlZeroMemory(p, bytes);
  return p;
}

void JoinerFree(void* p) {
  if (p) ExFreePoolWithTag(p, kPoolTag);
}

void JoinerSleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  // A negative value asks for a relative delay in 100-nanosecond units, so 250 ms becomes
  // -2,500,000.
  interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void JoinerWait(PVOID object) {
  KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
}

// The IRQL from before the acquire is returned and must be handed back unchanged to JoinerUnlock.
KIRQL JoinerLock(PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  return irql;
}

void JoinerUnlock(PKSPIN_LOCK lock, KIRQL irql) { KeReleaseSpinLock(lock, irql); }

static WCHAR* AppendText(WCHAR* at, WCHAR* end, const WCHAR* text) {
  while (text && *text && at < end) *at++ = *text++;
  return at;
}

// Digits are collected least significant first and then written in reverse, so 207 is stored as
// 7,0,2 and emitted as "207"; the do-while emits "0" for zero, and twelve slots hold any 32-bit
// value.
static WCHAR* AppendDecimal(WCHAR* at, WCHAR* end, LONG value) {
  WCHAR digits[12];
  int count = 0;
  ULONG v = static_cast<ULONG>(value);
  do {
    digits[count++] = static_cast<WCHAR>(L'0' + v % 10);
    v /= 10;
  } while (v && count < 12);
  while (count && at < end) *at++ = digits[--count];
  return at;
}

void JoinerFormatName(WCHAR* name, const WCHAR* prefix, LONG first, const WCHAR* separator, LONG second) {
  // Every append stops at end and truncates silently, which always leaves the last WCHAR for the
  // terminator.
  WCHAR* end = name + kNameBufferBytes / sizeof(WCHAR) - 1;  // room for the terminating zero
  WCHAR* at = AppendText(name, end, prefix);
  // A negative number is left out, and AppendText skips a null text, so prefix L"COM", first 7, a
  // null separator and second -1 give "COM7".
  if (first >= 0) at = AppendDecimal(at, end, first);
  at = AppendText(at, end, separator);
  if (second >= 0) at = AppendDecimal(at, end, second);
  *at = 0;
}

// Returns null if the pool refuses the buffer; otherwise the caller owns it and frees it with
// JoinerFree.
WCHAR* JoinerBuildName(const WCHAR* prefix, LONG first, const WCHAR* separator, LONG second) {
  WCHAR* name = static_cast<WCHAR*>(JoinerAlloc(kNameBufferBytes));
  if (name) JoinerFormatName(name, prefix, first, separator, second);
  return name;
}

bool JoinerSizeSum(SIZE_T a, SIZE_T b, SIZE_T* sum) {
  // Comparing b with the room left above a avoids computing a wrapping sum: top-16 plus 16 fits
  // exactly, while top-16 plus 17 is refused.
  if (b > static_cast<SIZE_T>(-1) - a) return false;
  *sum = a + b;
  return true;
}

void JoinerCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS JoinerStartThread(PKSTART_ROUTINE routine, PVOID context, PVOID* thread) {
  HANDLE handle = nullptr;
  *thread = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         routine, context);
  if (!NT_SUCCESS(status)) return status;
  // The thread object is referenced so it can later be waited on after the handle is closed; if
  // referencing fails, *thread stays null and success is still returned.
  if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, thread, nullptr)))
    *thread = nullptr;
  ZwClose(handle);
  return STATUS_SUCCESS;
}

// Waits for the thread object to be signalled on exit, drops the reference, and nulls the pointer,
// so a null or already ended thread makes this a no-op.
void JoinerEndThread(PVOID* thread) {
  if (!*thread) return;
  JoinerWait(*thread);
  ObDereferenceObject(*thread);
  *thread = nullptr;
}

void JoinerSetThreadPriority() { KeSetPriorityThread(KeGetCurrentThread(), kThreadPriority); }

void JoinerInitThreadControl(ThreadControl* control) {
  control->stop = 0;
  control->started = 0;
  KeInitializeEvent(&control->exit_event, NotificationEvent, FALSE);
  KeInitializeSemaphore(&control->semaphore, 0, kSemaphoreLimit);
}

void JoinerStopThread(ThreadControl* control) {
  if (!control->started) return;
  // The stop flag is set before the semaphore is released, so a thread woken by that release can
  // find it set; it then waits for exit_event and for the thread itself before clearing started.
  control->stop = 1;
  KeReleaseSemaphore(&control->semaphore, IO_NO_INCREMENT, 1, FALSE);
  JoinerWait(&control->exit_event);
  JoinerEndThread(&control->thread);
  control->started = 0;
}

// The event and status block live on this stack, which holds only because a pending request is
// waited for here; sent reports whether the IRP was built and handed to IoCallDriver, and
// information is reported as zero whenever the status is a failure.
NTSTATUS JoinerSyncDeviceControl(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG input_length,
                                 PVOID output, ULONG output_length, ULONG_PTR* information, bool* sent) {
  if (sent) *sent = false;
  if (information) *information = 0;
  KEVENT event;
  IO_STATUS_BLOCK iosb;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  iosb.Status = STATUS_SUCCESS;
  iosb.Information = 0;
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, input_length, output, output_length,
                                           FALSE, &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  if (sent) *sent = true;
  NTSTATUS status = IoCallDriver(device, irp);
  // A pending request finishes later, so its real status comes from the status block once the
  // event is signalled.
  if (status == STATUS_PENDING) {
    JoinerWait(&event);
    status = iosb.Status;
  }
  if (information) *information = NT_SUCCESS(status) ? iosb.Information : 0;
  return status;
}
