// Serial control requests of a joined port: get requests answered by the signal-status
// member, GET_COMMSTATUS summed over the members, set requests broadcast, and event waits
// on all members at once (the wait thread).
#include "joiner.h"

namespace {

// Smallest input a set request needs, and smallest output a get request needs.
struct LengthRule {
  ULONG code;
  ULONG input;
  ULONG output;
};

// Each code needs only one side checked, so the unused column is zero; WAIT_ON_MASK needs a 4-byte
// output because its answer is a ULONG mask.
const LengthRule kLengthRules[] = {
    {IOCTL_SERIAL_SET_TIMEOUTS, sizeof(SERIAL_TIMEOUTS), 0},
    {IOCTL_SERIAL_SET_WAIT_MASK, sizeof(ULONG), 0},
    {IOCTL_SERIAL_PURGE, sizeof(ULONG), 0},
    {IOCTL_SERIAL_SET_BAUD_RATE, sizeof(SERIAL_BAUD_RATE), 0},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, sizeof(SERIAL_QUEUE_SIZE), 0},
    {IOCTL_SERIAL_SET_LINE_CONTROL, sizeof(SERIAL_LINE_CONTROL), 0},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, sizeof(UCHAR), 0},
    {IOCTL_SERIAL_SET_CHARS, sizeof(SERIAL_CHARS), 0},
    {IOCTL_SERIAL_SET_HANDFLOW, sizeof(SERIAL_HANDFLOW), 0},
    {IOCTL_SERIAL_XOFF_COUNTER, sizeof(SERIAL_XOFF_COUNTER), 0},
    {IOCTL_SERIAL_LSRMST_INSERT, sizeof(UCHAR), 0},
    {IOCTL_SERIAL_SET_MODEM_CONTROL, sizeof(ULONG), 0},
    {IOCTL_SERIAL_SET_FIFO_CONTROL, sizeof(ULONG), 0},
    {IOCTL_SERIAL_WAIT_ON_MASK, 0, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_COMMSTATUS, 0, sizeof(SERIAL_STATUS)},
    {IOCTL_SERIAL_GET_TIMEOUTS, 0, sizeof(SERIAL_TIMEOUTS)},
    {IOCTL_SERIAL_GET_WAIT_MASK, 0, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_BAUD_RATE, 0, sizeof(SERIAL_BAUD_RATE)},
    {IOCTL_SERIAL_GET_LINE_CONTROL, 0, sizeof(SERIAL_LINE_CONTROL)},
    {IOCTL_SERIAL_GET_CHARS, 0, sizeof(SERIAL_CHARS)},
    {IOCTL_SERIAL_GET_HANDFLOW, 0, sizeof(SERIAL_HANDFLOW)},
    {IOCTL_SERIAL_GET_MODEMSTATUS, 0, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_PROPERTIES, 0, sizeof(SERIAL_COMMPROP)},
    {IOCTL_SERIAL_GET_DTRRTS, 0, sizeof(ULONG)},
    {IOCTL_SERIAL_CONFIG_SIZE, 0, sizeof(ULONG)},
    {IOCTL_SERIAL_GET_STATS, 0, sizeof(SERIALPERF_STATS)},
};

// These get codes are answered by the signal-status member alone. GET_COMMSTATUS is left out
// because GetCommStatus asks every member, and any code not handled elsewhere in JoinerSerialIoctl
// is broadcast.
bool IsSignalStatusQuery(ULONG code) {
  switch (code) {
    case IOCTL_SERIAL_GET_TIMEOUTS:
    case IOCTL_SERIAL_GET_WAIT_MASK:
    case IOCTL_SERIAL_GET_BAUD_RATE:
    case IOCTL_SERIAL_GET_LINE_CONTROL:
    case IOCTL_SERIAL_GET_CHARS:
    case IOCTL_SERIAL_GET_HANDFLOW:
    case IOCTL_SERIAL_GET_MODEMSTATUS:
    case IOCTL_SERIAL_GET_PROPERTIES:
    case IOCTL_SERIAL_GET_DTRRTS:
    case IOCTL_SERIAL_CONFIG_SIZE:
    case IOCTL_SERIAL_GET_STATS:
      return true;
    default:
      return false;
  }
}

// STATUS_SUCCESS when the request's buffers are long enough for its code.
NTSTATUS CheckLengths(ULONG code, ULONG input, ULONG output) {
  // The scan is linear and the first matching rule decides. Input is checked before output, so a
  // request short on both gets STATUS_INVALID_PARAMETER.
  for (const LengthRule& rule : kLengthRules) {
    if (rule.code != code) continue;
    if (input < rule.input) return STATUS_INVALID_PARAMETER;
    if (output < rule.output) return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
  }
  // A code that has no rule passes with any lengths.
  return STATUS_SUCCESS;
}

// Returns the status so callers can complete and return in one statement; the IRP belongs to the
// I/O manager afterwards.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  JoinerCompleteRequest(irp, status, information);
  return status;
}

// A forward item with its member request, built for an application's device control.
MemberWorkItem* NewForward(LONG n, MemberSlot* slot, PIRP app, ForwardKind kind) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(app);
  ULONG input = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG output = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // The member request gets one buffer for both directions, as SystemBuffer is, so it is sized to
  // the larger length: input 4 and output 0 give 4 bytes of data.
  ULONG data_length = input > output ? input : output;
  SIZE_T bytes;
  // If the size sum or the allocation fails, the result is null, and callers treat that as a
  // member they could not ask.
  if (!JoinerSizeSum(sizeof(MemberWorkItem), data_length, &bytes)) return nullptr;
  MemberWorkItem* item = static_cast<MemberWorkItem*>(JoinerAlloc(bytes));
  if (!item) return nullptr;
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(slot->device->StackSize + 1), FALSE);
  if (!irp) {
    JoinerFree(item);
    return nullptr;
  }
  item->type = kWorkForward;
  item->kind = kind;
  item->port = n;
  // The slot index comes from the pointer's distance into port n's slot array, so slot must point
  // into that array.
  item->slot = static_cast<LONG>(slot - JoinerPort(n)->slots);
  item->data_length = data_length;
  item->prepared = irp;
  // Only the input bytes are copied. The member writes its answer over item->data, and
  // JoinerFinishForward reads it from there.
  if (input) RtlCopyMemory(item->data, app->AssociatedIrp.SystemBuffer, input);
  irp->AssociatedIrp.SystemBuffer = item->data;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->DeviceObject = slot->device;
  next->Parameters.DeviceIoControl.OutputBufferLength = output;
  next->Parameters.DeviceIoControl.InputBufferLength = input;
  next->Parameters.DeviceIoControl.IoControlCode = stack->Parameters.DeviceIoControl.IoControlCode;
  // The routine runs on success, error and cancel alike, so the item is always finished and freed
  // there.
  IoSetCompletionRoutine(irp, JoinerForwardComplete, item, TRUE, TRUE, TRUE);
  return item;
}

NTSTATUS QuerySignalPort(LONG n, PIRP irp) {
  JoinedPort* port = JoinerPort(n);
  // Held until the answer has been read, which orders this query after other requests on the port;
  // every exit path releases it.
  JoinerLockRequests(port);
  KIRQL irql = JoinerLock(&port->lock);
  MemberSlot* slot = &port->slots[port->signal_index];
  bool open = JoinerSlotOpen(slot);
  JoinerUnlock(&port->lock, irql);
  // The signal-status member was removed while the port is open.
  if (!open) {
    JoinerUnlockRequests(port);
    return Complete(irp, STATUS_DEVICE_NOT_READY, 0);
  }
  MemberWorkItem* item = NewForward(n, slot, irp, kForwardGet);
  if (!item) {
    JoinerUnlockRequests(port);
    return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  // Lets JoinerFinishForward write the member's answer, status and length into this application
  // IRP.
  item->app = irp;
  // Cleared before queueing so a set left over from an earlier request on this slot cannot end the
  // wait early.
  KeClearEvent(&slot->op_done);
  item->done = &slot->op_done;
  JoinerQueueWork(slot, item);
  JoinerWait(&slot->op_done);
  // JoinerFinishForward fills IoStatus before it sets the event, so these are the member's results
  // after clamping.
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  JoinerUnlockRequests(port);
  return Complete(irp, status, information);
}

NTSTATUS GetCommStatus(LONG n, PIRP irp) {
  JoinedPort* port = JoinerPort(n);
  JoinerLockRequests(port);
  LONG wanted = 0;
  LONG queued = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    // Reset for every slot, closed ones included, so the second loop waits only on slots queued by
    // this call.
    slot->op_pending = 0;
    if (!JoinerSlotOpen(slot)) continue;
    ++wanted;
    MemberWorkItem* item = NewForward(n, slot, irp, kForwardCommStatus);
    if (!item) continue;
    ++queued;
    RtlZeroMemory(&slot->status_copy, sizeof(slot->status_copy));
    // Preset as a failure, so the slot adds nothing unless JoinerFinishForward stores a success
    // status.
    slot->status_result = STATUS_CANCELLED;
    item->target = &slot->status_copy;
    item->target_status = &slot->status_result;
    KeClearEvent(&slot->op_done);
    item->done = &slot->op_done;
    slot->op_pending = 1;
    JoinerQueueWork(slot, item);
  }
  SERIAL_STATUS sum;
  RtlZeroMemory(&sum, sizeof(sum));
  LONG signal = port->signal_index;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    if (slot->op_pending != 1) continue;
    // Every queued slot is waited on before the request lock is dropped, because each item writes
    // into that slot's status_copy.
    JoinerWait(&slot->op_done);
    slot->op_pending = 0;
    if (!NT_SUCCESS(slot->status_result)) continue;
    const SERIAL_STATUS& member = slot->status_copy;
    // Error and hold bits are OR'ed, and queue amounts are added: members holding 10 and 5 input
    // bytes give 15.
    sum.Errors |= member.Errors;
    sum.HoldReasons |= member.HoldReasons;
    sum.AmountInInQueue += member.AmountInInQueue;
    sum.AmountInOutQueue += member.AmountInOutQueue;
    // EOF and immediate-char state come only from the signal-status member; if it was closed or
    // failed, they stay zero.
    if (s == signal) {
      sum.EofReceived = member.EofReceived;
      sum.WaitForImmediate = member.WaitForImmediate;
    }
  }
  JoinerUnlockRequests(port);
  // With open members none of which could be asked, there is no sum to give.
  if (wanted && !queued) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  // CheckLengths has already required an output of at least sizeof(SERIAL_STATUS).
  RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &sum, sizeof(sum));
  return Complete(irp, STATUS_SUCCESS, sizeof(sum));
}

// Drops one reference on the current broadcast, which ends once every member it was sent to
// has answered: members then hold the new setting before the next request reaches them.
// Called under the broadcast lock.
void BroadcastAnswered(JoinedPort* port, NTSTATUS status) {
  // One success makes the whole broadcast succeed; otherwise the first failure is kept. Failures X
  // then Y report X, and failure X then a success reports success.
  if (NT_SUCCESS(status)) port->broadcast_succeeded = 1;
  else if (NT_SUCCESS(port->broadcast_status)) port->broadcast_status = status;
  if (--port->broadcast_outstanding == 0) KeSetEvent(&port->broadcast_done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS BroadcastIoctl(LONG n, PIRP irp, ULONG code) {
  JoinedPort* port = JoinerPort(n);
  JoinerLockRequests(port);
  KIRQL irql = JoinerLock(&port->broadcast_lock);
  // The counter skips zero when it wraps, because a broadcast_generation of zero means that no
  // broadcast is current.
  if (++port->broadcast_last == 0) port->broadcast_last = 1;
  ULONG generation = port->broadcast_last;
  port->broadcast_generation = generation;
  port->broadcast_outstanding = 1;  // held by this routine until every copy is queued
  port->broadcast_succeeded = 0;
  port->broadcast_status = STATUS_SUCCESS;
  // Cleared while the routine still holds its own reference, so the event can only be set after
  // every counted copy has answered.
  KeClearEvent(&port->broadcast_done);
  JoinerUnlock(&port->broadcast_lock, irql);

  LONG queued = 0;
  LONG wanted = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    if (!JoinerSlotOpen(slot)) continue;
    ++wanted;
    MemberWorkItem* item = NewForward(n, slot, irp, kForwardBroadcast);
    if (!item) continue;
    irql = JoinerLock(&port->lock);
    // The signal-status member gets the full mask. Other members get only the kWaitMaskFilter
    // bits, and a member left with none is marked not wait-enabled, so ServeWait asks it for no
    // wait. Only the item's copy is changed, never the application's buffer.
    if (code == IOCTL_SERIAL_SET_WAIT_MASK) {
      ULONG* mask = reinterpret_cast<ULONG*>(item->data);
      slot->wait_enabled = 1;
      if (s != port->signal_index) {
        *mask &= kWaitMaskFilter;
        if (*mask == 0) slot->wait_enabled = 0;
      }
    } else if (code == IOCTL_SERIAL_PURGE && slot->ignore_purge_clear) {
      *reinterpret_cast<ULONG*>(item->data) &= kPurgeFilter;
    }
    JoinerUnlock(&port->lock, irql);
    // The generation is stamped and the count raised before queueing, so an answer can never
    // arrive before it has been counted.
    irql = JoinerLock(&port->broadcast_lock);
    item->generation = generation;
    ++port->broadcast_outstanding;
    JoinerUnlock(&port->broadcast_lock, irql);
    JoinerQueueWork(slot, item);
    ++queued;
  }
  // Drops the routine's own reference; if every member has already answered, this is what sets the
  // event.
  irql = JoinerLock(&port->broadcast_lock);
  if (--port->broadcast_outstanding == 0) KeSetEvent(&port->broadcast_done, IO_NO_INCREMENT, FALSE);
  JoinerUnlock(&port->broadcast_lock, irql);
  // With nothing queued the count is already zero, and there is nothing to wait for.
  if (queued) JoinerWait(&port->broadcast_done);

  irql = JoinerLock(&port->broadcast_lock);
  NTSTATUS status = port->broadcast_succeeded ? STATUS_SUCCESS : port->broadcast_status;
  // A copy answering after this point finds a different generation, and JoinerFinishForward
  // ignores it.
  port->broadcast_generation = 0;  // later answers of this broadcast change nothing
  JoinerUnlock(&port->broadcast_lock, irql);
  // With no copy sent, the broadcast fails only when some open member could not be asked; with no
  // open members it succeeds.
  if (!queued) status = wanted ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
  JoinerUnlockRequests(port);
  return Complete(irp, status, 0);
}

NTSTATUS WaitOnMask(JoinedPort* port, PIRP irp) {
  // One wait at a time: a wait that is held or still queued refuses the next.
  KIRQL irql = JoinerLock(&port->held_lock);
  bool held = port->held_wait != nullptr;
  JoinerUnlock(&port->held_lock, irql);
  irql = JoinerLock(&port->wait_queue_lock);
  held = held || !IsListEmpty(&port->wait_queue);
  JoinerUnlock(&port->wait_queue_lock, irql);
  if (held) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  irql = JoinerLock(&port->events_lock);
  // Events collected since the last answer end the wait at once with their mask, and they are
  // cleared so each event is reported once.
  ULONG events = port->pending_events;
  port->pending_events = 0;
  JoinerUnlock(&port->events_lock, irql);
  if (events) {
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &events, sizeof(events));
    return Complete(irp, STATUS_SUCCESS, sizeof(events));
  }
  irql = JoinerLock(&port->wait_queue_lock);
  // Marked pending before the lock is released, because the wait thread may complete the IRP as
  // soon as it can see it in the queue.
  IoMarkIrpPending(irp);
  bool was_empty = IsListEmpty(&port->wait_queue);
  InsertTailList(&port->wait_queue, &irp->Tail.Overlay.ListEntry);
  JoinerUnlock(&port->wait_queue_lock, irql);
  // The semaphore is released only on the change from empty to non-empty, because each wake of the
  // wait thread drains the whole queue.
  if (was_empty) KeReleaseSemaphore(&port->wait_thread.semaphore, IO_NO_INCREMENT, 1, FALSE);
  return STATUS_PENDING;
}

// Removes waits first in, first out, under the queue lock, and returns null when the queue is
// empty.
PIRP TakeWait(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->wait_queue_lock);
  PIRP irp = nullptr;
  if (!IsListEmpty(&port->wait_queue))
    irp = CONTAINING_RECORD(RemoveHeadList(&port->wait_queue), IRP, Tail.Overlay.ListEntry);
  JoinerUnlock(&port->wait_queue_lock, irql);
  return irp;
}

NTSTATUS NTAPI JoinerWaitComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  MemberWaitItem* item = static_cast<MemberWaitItem*>(context);
  JoinedPort* port = JoinerPort(item->port);
  KIRQL irql = JoinerLock(&port->wait_count_lock);
  // The count drops first, so MemberWaits in ServeWait sees this wait as finished.
  --port->member_waits;
  JoinerUnlock(&port->wait_count_lock, irql);

  // The events lock is taken before the held lock, in the same order as ServeWait and
  // TakeBackHeld.
  KIRQL events_irql = JoinerLock(&port->events_lock);
  KIRQL held_irql = JoinerLock(&port->held_lock);
  // The member's mask is kept even when no application wait is held, so the next WAIT_ON_MASK is
  // answered from pending_events at once.
  port->pending_events |= item->mask;
  // Cleared so that ServeWait asks this member again for the next application wait.
  port->slots[item->slot].wait_pending = 0;
  PIRP app = port->held_wait;
  ULONG answer = 0;
  if (app) {
    port->held_wait = nullptr;
    answer = port->pending_events;
    port->pending_events = 0;
  }
  JoinerUnlock(&port->held_lock, held_irql);
  JoinerUnlock(&port->events_lock, events_irql);
  if (app) {
    RtlCopyMemory(app->AssociatedIrp.SystemBuffer, &answer, sizeof(answer));
    ULONG_PTR information = irp->IoStatus.Information;
    // The length reported to the application is capped at the 4 bytes of the mask.
    if (information > sizeof(ULONG)) information = sizeof(ULONG);
    JoinerCompleteRequest(app, irp->IoStatus.Status, information);
  }
  // This driver allocated the IRP, so it frees it here; STATUS_MORE_PROCESSING_REQUIRED keeps the
  // I/O manager from touching it again.
  IoFreeIrp(irp);
  JoinerFree(item);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

LONG MemberWaits(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->wait_count_lock);
  LONG count = port->member_waits;
  JoinerUnlock(&port->wait_count_lock, irql);
  return count;
}

// Takes back the held wait when it is still `app`; true when it was.
bool TakeBackHeld(JoinedPort* port, PIRP app) {
  KIRQL events_irql = JoinerLock(&port->events_lock);
  KIRQL held_irql = JoinerLock(&port->held_lock);
  bool mine = port->held_wait == app;
  if (mine) port->held_wait = nullptr;
  JoinerUnlock(&port->held_lock, held_irql);
  JoinerUnlock(&port->events_lock, events_irql);
  return mine;
}

// Holds an application wait and asks every wait-enabled member that has no wait out.
void ServeWait(LONG n, JoinedPort* port, PIRP app) {
  KIRQL irql = JoinerLock(&port->lock);
  // Once the wait thread is stopping, the port is closed or cleanup has begun, this wait and every
  // queued one are cancelled.
  bool closed = port->wait_thread.stop == 1 || !port->open || port->cleaning;
  JoinerUnlock(&port->lock, irql);
  if (closed) {
    JoinerCompleteRequest(app, STATUS_CANCELLED, 0);
    while (PIRP queued = TakeWait(port)) JoinerCompleteRequest(queued, STATUS_CANCELLED, 0);
    return;
  }
  // Events that arrived since the request was queued answer it at once. A cleanup that began
  // meanwhile has cancelled the wait it found held (it takes the held-wait lock after it
  // marks the port), so this one is not held any more.
  KIRQL events_irql = JoinerLock(&port->events_lock);
  KIRQL held_irql = JoinerLock(&port->held_lock);
  bool cleaning = port->cleaning != 0;
  bool busy = port->held_wait != nullptr;
  // While another application wait is held, this one is refused and the pending events stay for
  // the held wait.
  ULONG events = busy || cleaning ? 0 : port->pending_events;
  if (!busy && !cleaning) {
    port->pending_events = 0;
    // The wait is held only when there is nothing to answer; from then on, JoinerWaitComplete or
    // cleanup completes it.
    if (!events) port->held_wait = app;
  }
  JoinerUnlock(&port->held_lock, held_irql);
  JoinerUnlock(&port->events_lock, events_irql);
  if (cleaning) {
    JoinerCompleteRequest(app, STATUS_CANCELLED, 0);
    return;
  }
  if (busy) {
    JoinerCompleteRequest(app, STATUS_INVALID_PARAMETER, 0);
    return;
  }
  if (events) {
    RtlCopyMemory(app->AssociatedIrp.SystemBuffer, &events, sizeof(events));
    JoinerCompleteRequest(app, STATUS_SUCCESS, sizeof(events));
    return;
  }
  ULONG code = IoGetCurrentIrpStackLocation(app)->Parameters.DeviceIoControl.IoControlCode;
  LONG failed = 0;
  for (LONG s = 0; s < kMaxSlots; ++s) {
    MemberSlot* slot = &port->slots[s];
    irql = JoinerLock(&port->lock);
    // A member whose earlier wait is still out is not asked again, because that wait will answer
    // the held one.
    bool ask = slot->wait_pending != 1 && JoinerSlotOpen(slot) && slot->wait_enabled;
    JoinerUnlock(&port->lock, irql);
    if (!ask) continue;
    // The member's device stays claimed until IoCallDriver returns.
    PDEVICE_OBJECT device = JoinerClaimMember(port, s);
    if (!device) continue;
    MemberWaitItem* item = static_cast<MemberWaitItem*>(JoinerAlloc(sizeof(MemberWaitItem)));
    PIRP irp = item ? IoAllocateIrp(static_cast<CCHAR>(device->StackSize + 1), FALSE) : nullptr;
    if (!irp) {
      JoinerFree(item);
      JoinerReleaseMember(port, s);
      ++failed;
      continue;
    }
    item->prepared = irp;
    item->port = n;
    item->slot = s;
    KeInitializeEvent(&item->event, NotificationEvent, FALSE);
    irp->AssociatedIrp.SystemBuffer = &item->mask;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->DeviceObject = device;
    // The member answers into the item's 4-byte mask.
    next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(item->mask);
    next->Parameters.DeviceIoControl.InputBufferLength = 0;
    // The member gets the application's own code, which is WAIT_ON_MASK.
    next->Parameters.DeviceIoControl.IoControlCode = code;
    IoSetCompletionRoutine(irp, JoinerWaitComplete, item, TRUE, TRUE, TRUE);
    irql = JoinerLock(&port->wait_count_lock);
    // The count is raised and wait_pending set before the call, so a completion that runs at once
    // during IoCallDriver undoes them afterwards.
    ++port->member_waits;
    JoinerUnlock(&port->wait_count_lock, irql);
    slot->wait_pending = 1;
    IoCallDriver(device, irp);
    JoinerReleaseMember(port, s);
  }
  // A wait that no member could be asked for, and that no member wait still out can answer,
  // ends now with the reason instead of staying held until cleanup.
  if (failed && MemberWaits(port) == 0 && TakeBackHeld(port, app))
    JoinerCompleteRequest(app, STATUS_INSUFFICIENT_RESOURCES, 0);
}

}  // namespace

void JoinerFinishForward(MemberWorkItem* item, NTSTATUS status, ULONG_PTR information) {
  // A get answer is capped by both the application's output length and the item's buffer: a member
  // reporting 12 bytes to an 8-byte output gives 8.
  if (item->kind == kForwardGet) {
    PIRP app = item->app;
    ULONG output = IoGetCurrentIrpStackLocation(app)->Parameters.DeviceIoControl.OutputBufferLength;
    if (information > output) information = output;
    if (information > item->data_length) information = item->data_length;
    if (information) RtlCopyMemory(app->AssociatedIrp.SystemBuffer, item->data, information);
    app->IoStatus.Status = status;
    app->IoStatus.Information = information;
    // Wakes QuerySignalPort, which then reads the status it was given from the application IRP.
    KeSetEvent(item->done, IO_NO_INCREMENT, FALSE);
  } else if (item->kind == kForwardCommStatus) {
    // A failed member copies nothing, so its status_copy keeps the zeros GetCommStatus wrote into
    // it.
    if (NT_SUCCESS(status)) {
      ULONG_PTR n = information < sizeof(SERIAL_STATUS) ? information : sizeof(SERIAL_STATUS);
      if (n > item->data_length) n = item->data_length;
      RtlCopyMemory(item->target, item->data, n);
    }
    *item->target_status = status;
    KeSetEvent(item->done, IO_NO_INCREMENT, FALSE);
  } else {
    JoinedPort* port = JoinerPort(item->port);
    KIRQL irql = JoinerLock(&port->broadcast_lock);
    // An answer from a broadcast that has ended, or from an older one, has a different generation
    // and changes nothing.
    if (item->generation == port->broadcast_generation) BroadcastAnswered(port, status);
    JoinerUnlock(&port->broadcast_lock, irql);
  }
  // The item is freed in every branch; the waiting routines read their results from the slot or
  // the application IRP, not from the item.
  JoinerFree(item);
}

NTSTATUS NTAPI JoinerForwardComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  MemberWorkItem* item = static_cast<MemberWorkItem*>(context);
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  // The member IRP is freed before the item is finished, and returning
  // STATUS_MORE_PROCESSING_REQUIRED stops further completion of the freed IRP.
  IoFreeIrp(irp);
  JoinerFinishForward(item, status, information);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Queued waits are cancelled first, then the held one; member waits still out are left to finish
// through JoinerWaitComplete.
void JoinerCancelWaits(JoinedPort* port) {
  while (PIRP irp = TakeWait(port)) JoinerCompleteRequest(irp, STATUS_CANCELLED, 0);
  KIRQL irql = JoinerLock(&port->held_lock);
  PIRP held = port->held_wait;
  port->held_wait = nullptr;
  JoinerUnlock(&port->held_lock, irql);
  if (held) JoinerCompleteRequest(held, STATUS_CANCELLED, 0);
}

void NTAPI JoinerWaitThread(PVOID context) {
  JoinerSetThreadPriority();
  JoinedPort* port = static_cast<JoinedPort*>(context);
  LONG n = *port->number;
  for (;;) {
    // Each release of the semaphore gives one pass, and stop is checked only after a wake, so a
    // stop needs a release as well.
    JoinerWait(&port->wait_thread.semaphore);
    if (port->wait_thread.stop == 1) {
      KeSetEvent(&port->wait_thread.exit_event, IO_NO_INCREMENT, FALSE);
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    while (PIRP app = TakeWait(port)) ServeWait(n, port, app);
  }
}

NTSTATUS JoinerSerialIoctl(PDEVICE_OBJECT device, PIRP irp) {
  LONG n = JoinerPortOf(device);
  // Zero means the device belongs to no joined port.
  if (!n) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  JoinedPort* port = JoinerPort(n);
  // While the port is not open, every control request succeeds without reaching any member.
  if (!JoinerPortIsOpen(port)) return Complete(irp, STATUS_SUCCESS, 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  NTSTATUS status = CheckLengths(code, stack->Parameters.DeviceIoControl.InputBufferLength,
                                 stack->Parameters.DeviceIoControl.OutputBufferLength);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
  // The timeouts are kept in the port before the broadcast, so the port holds the last value set
  // even when the members refuse it.
  if (code == IOCTL_SERIAL_SET_TIMEOUTS) {
    KIRQL irql = JoinerLock(&port->lock);
    RtlCopyMemory(&port->timeouts, irp->AssociatedIrp.SystemBuffer, sizeof(SERIAL_TIMEOUTS));
    JoinerUnlock(&port->lock, irql);
    return BroadcastIoctl(n, irp, code);
  }
  if (code == IOCTL_SERIAL_WAIT_ON_MASK) return WaitOnMask(port, irp);
  if (code == IOCTL_SERIAL_GET_COMMSTATUS) return GetCommStatus(n, irp);
  // Codes left after this test, set requests and unknown codes alike, are broadcast to every open
  // member.
  if (IsSignalStatusQuery(code)) return QuerySignalPort(n, irp);
  return BroadcastIoctl(n, irp, code);
}
