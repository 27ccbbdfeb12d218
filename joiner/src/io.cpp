// Reads and writes of a joined port: one read thread and one write thread per port send
// a copy of each application request to the members, merge the reads and report one
// member's write result.
#include "joiner.h"

// Each joined port has a read side and a write side, each with its own queue and thread:
// JoinerQueueIo pends application requests, the side's thread takes them one at a time, and
// ServeRead or ServeWrite sends one copy to each open, enabled member through that member's
// MemberIoRecord. Read copies append into the port's merge buffer under read_buffer_lock, and the
// application gets what has gathered; the first write copy that moves data gives the write its
// status. How long a request waits for its copies follows the block mode of the signal-status
// member. Each side's counter counts queued requests plus copies in flight. JoinerInitIoSide gives
// every slot a record whose done event starts set and a buffer of kMemberBufferSize, returning
// early on the first failed allocation.
NTSTATUS JoinerInitIoSide(IoSide* side) {
  KeInitializeSpinLock(&side->counter_lock);
  KeInitializeSpinLock(&side->queue_lock);
  InitializeListHead(&side->queue);
  KeInitializeEvent(&side->progress, SynchronizationEvent, FALSE);
  side->records = static_cast<MemberIoRecord*>(JoinerAlloc(sizeof(MemberIoRecord) * kMaxSlots));
  side->events = static_cast<PKEVENT*>(JoinerAlloc(sizeof(PKEVENT) * kMaxSlots));
  if (!side->records || !side->events) return STATUS_INSUFFICIENT_RESOURCES;
  for (int s = 0; s < kMaxSlots; ++s) {
    MemberIoRecord* record = &side->records[s];
    KeInitializeEvent(&record->done, NotificationEvent, TRUE);
    record->buffer = static_cast<UCHAR*>(JoinerAlloc(kMemberBufferSize));
    if (!record->buffer) return STATUS_INSUFFICIENT_RESOURCES;
    record->size = kMemberBufferSize;
  }
  return STATUS_SUCCESS;
}

// Frees each record's buffer and the last copy prepared for it, then the arrays; the nulled arrays
// make JoinerCancelCopies and JoinerCopiesOutstanding treat the port as having no copies.
void JoinerFreeIoSide(IoSide* side) {
  if (side->records) {
    for (int s = 0; s < kMaxSlots; ++s) {
      JoinerFree(side->records[s].buffer);
      if (side->records[s].prepared) IoFreeIrp(side->records[s].prepared);
    }
  }
  JoinerFree(side->records);
  JoinerFree(side->events);
  side->records = nullptr;
  side->events = nullptr;
}

static void AddCounter(IoSide* side, LONG delta) {
  KIRQL irql = JoinerLock(&side->counter_lock);
  side->counter += delta;
  JoinerUnlock(&side->counter_lock, irql);
}

// With no enabled member in this direction the request completes at once with 0 bytes. The thread
// is woken only when the queue was empty, since it drains the whole queue on each wake; the
// request is marked pending under the queue lock before it can be taken.
NTSTATUS JoinerQueueIo(JoinedPort* port, PIRP irp, bool read) {
  if (JoinerCountEnabledMembers(port, read) == 0) {
    JoinerCompleteRequest(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
  }
  IoSide* side = read ? &port->read : &port->write;
  AddCounter(side, 1);
  KIRQL irql = JoinerLock(&side->queue_lock);
  IoMarkIrpPending(irp);
  bool was_empty = IsListEmpty(&side->queue);
  InsertTailList(&side->queue, &irp->Tail.Overlay.ListEntry);
  JoinerUnlock(&side->queue_lock, irql);
  if (was_empty) KeReleaseSemaphore(&side->thread.semaphore, IO_NO_INCREMENT, 1, FALSE);
  return STATUS_PENDING;
}

static PIRP TakeRequest(IoSide* side) {
  KIRQL irql = JoinerLock(&side->queue_lock);
  PIRP irp = nullptr;
  if (!IsListEmpty(&side->queue))
    irp = CONTAINING_RECORD(RemoveHeadList(&side->queue), IRP, Tail.Overlay.ListEntry);
  JoinerUnlock(&side->queue_lock, irql);
  return irp;
}

// Each cancelled request takes back the count JoinerQueueIo added.
void JoinerCancelQueue(JoinedPort*, IoSide* side) {
  while (PIRP irp = TakeRequest(side)) {
    JoinerCompleteRequest(irp, STATUS_CANCELLED, 0);
    AddCounter(side, -1);
  }
}

// Cancels the request being served and everything queued when the port is closed or the
// thread is stopping. Returns true when it did.
static bool CancelWhenClosed(JoinedPort* port, IoSide* side, PIRP irp) {
  KIRQL irql = JoinerLock(&port->lock);
  // cleaning counts as closed too, so requests stop being served while the port is cleaned up.
  bool closed = side->thread.stop == 1 || !port->open || port->cleaning;
  JoinerUnlock(&port->lock, irql);
  if (!closed) return false;
  JoinerCompleteRequest(irp, STATUS_CANCELLED, 0);
  AddCounter(side, -1);
  JoinerCancelQueue(port, side);
  return true;
}

// Copies up to length bytes from the front of the merge buffer; returns the count.
static ULONG TakeBuffered(JoinedPort* port, UCHAR* to, ULONG length, bool only_when_full) {
  KIRQL irql = JoinerLock(&port->read_buffer_lock);
  ULONG n = port->read_count < length ? port->read_count : length;
  // With only_when_full, nothing is taken unless the whole length is there: 10 bytes buffered and
  // 16 asked gives 0.
  if (only_when_full && port->read_count < length) n = 0;
  else if (n) {
    RtlCopyMemory(to, port->read_buffer, n);
    // The remainder moves to the front, so the buffer always starts with the oldest byte.
    RtlMoveMemory(port->read_buffer, port->read_buffer + n, port->read_count - n);
    port->read_count -= n;
  }
  JoinerUnlock(&port->read_buffer_lock, irql);
  return n;
}

// lock is the lock the side's completion routine clears outstanding under.
static bool IsOutstanding(PKSPIN_LOCK lock, MemberIoRecord* record) {
  KIRQL irql = JoinerLock(lock);
  bool outstanding = record->outstanding != 0;
  JoinerUnlock(lock, irql);
  return outstanding;
}

// Waits on the done event of every member given a copy this round; the events are nulled at the
// start of each request.
static void WaitEntered(IoSide* side) {
  for (int s = 0; s < kMaxSlots; ++s)
    if (side->events[s]) JoinerWait(side->events[s]);
}

static void CancelEntered(IoSide* side, PKSPIN_LOCK lock) {
  for (int s = 0; s < kMaxSlots; ++s) {
    if (!side->events[s]) continue;
    MemberIoRecord* record = &side->records[s];
    // The request stays allocated until the next copy for this member is prepared.
    if (IsOutstanding(lock, record)) IoCancelIrp(record->prepared);
  }
}

// Counts this round's copies that have completed and, through outstanding, those still out.
static int CountDone(IoSide* side, PKSPIN_LOCK lock, int* outstanding) {
  int done = 0;
  *outstanding = 0;
  for (int s = 0; s < kMaxSlots; ++s) {
    if (!side->events[s]) continue;
    if (IsOutstanding(lock, &side->records[s])) ++*outstanding;
    else ++done;
  }
  return done;
}

// Waits for the member copies by the block mode of the signal-status member. It sleeps on
// the side's progress event, which every completing copy sets, instead of polling every
// millisecond: a kernel sleep lasts a clock tick, 15.625 ms on most machines. Modes 1 and 2
// wait for one copy; other modes for every copy, at most v / 16 clock ticks (what the
// v / 16 polls of a 1 ms sleep take).
static void WaitByMode(IoSide* side, PKSPIN_LOCK lock, ULONG mode) {
  int outstanding = 0;
  // Mode 0 waits for every copy with no time limit and cancels none.
  if (mode == 0) {
    WaitEntered(side);
    return;
  }
  if (mode == 1 || mode == 2) {
    while (CountDone(side, lock, &outstanding) == 0) JoinerWait(&side->progress);
    // Mode 2 returns after the first completion and leaves the rest running; mode 1 cancels the
    // rest and waits for them.
    if (mode == 2) return;
  } else {
    // The allowance is in 100 ns units: mode 5000 gives 312 ticks, about 4.875 s at 15.625 ms a
    // tick. Modes 3 to 15 give 0, so the copies still out are cancelled at once.
    ULONGLONG allowance = static_cast<ULONGLONG>(mode / 16) * KeQueryTimeIncrement();
    ULONGLONG start = KeQueryInterruptTime();
    for (;;) {
      CountDone(side, lock, &outstanding);
      ULONGLONG elapsed = KeQueryInterruptTime() - start;
      if (outstanding == 0 || elapsed >= allowance) break;
      LARGE_INTEGER timeout;
      // A negative timeout is relative: the time left of the allowance.
      timeout.QuadPart = -static_cast<LONGLONG>(allowance - elapsed);
      KeWaitForSingleObject(&side->progress, Executive, KernelMode, FALSE, &timeout);
    }
  }
  CancelEntered(side, lock);
  WaitEntered(side);
}

// A negative s cancels the copies of every slot.
void JoinerCancelCopies(JoinedPort* port, LONG s) {
  if (!port->read.records || !port->write.records) return;
  for (LONG slot = 0; slot < kMaxSlots; ++slot) {
    if (s >= 0 && slot != s) continue;
    // A copy stays allocated until the next one for its member is prepared, which needs a
    // claim on the member: the caller holds those off.
    if (IsOutstanding(&port->read_buffer_lock, &port->read.records[slot]))
      IoCancelIrp(port->read.records[slot].prepared);
    if (IsOutstanding(&port->write_result_lock, &port->write.records[slot]))
      IoCancelIrp(port->write.records[slot].prepared);
  }
}

// True while any member's read or write copy is still out.
bool JoinerCopiesOutstanding(JoinedPort* port) {
  if (!port->read.records || !port->write.records) return false;
  for (LONG s = 0; s < kMaxSlots; ++s)
    if (IsOutstanding(&port->read_buffer_lock, &port->read.records[s]) ||
        IsOutstanding(&port->write_result_lock, &port->write.records[s]))
      return true;
  return false;
}

struct MemberSettings {
  bool take_part;
  ULONG block_mode;
};

// A member takes part only when its slot is open and enabled for this direction; its block mode is
// read in the same lock hold.
static MemberSettings SettingsOf(JoinedPort* port, int s, bool read) {
  MemberSettings settings = {false, 0};
  KIRQL irql = JoinerLock(&port->lock);
  MemberSlot* slot = &port->slots[s];
  if (JoinerSlotOpen(slot) && (read ? slot->record.read_enable : slot->record.write_enable)) {
    settings.take_part = true;
    settings.block_mode = read ? slot->read_block_mode : slot->write_block_mode;
  }
  JoinerUnlock(&port->lock, irql);
  return settings;
}

static LONG SignalIndex(JoinedPort* port) {
  KIRQL irql = JoinerLock(&port->lock);
  LONG index = port->signal_index;
  JoinerUnlock(&port->lock, irql);
  return index;
}

// Builds a member copy of an application read or write in the record's request.
static PIRP PrepareCopy(MemberIoRecord* record, PDEVICE_OBJECT device, PIRP app, UCHAR major, ULONG length,
                        PIO_COMPLETION_ROUTINE routine, ULONG_PTR context) {
  // A copy is freed only here or in JoinerFreeIoSide, so a completed copy stays allocated until
  // this member's next one.
  if (record->prepared) IoFreeIrp(record->prepared);
  record->prepared = IoAllocateIrp(static_cast<CCHAR>(device->StackSize + 1), FALSE);
  PIRP irp = record->prepared;
  if (!irp) return nullptr;
  irp->AssociatedIrp.SystemBuffer = record->buffer;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION from = IoGetCurrentIrpStackLocation(app);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->DeviceObject = device;
  if (major == IRP_MJ_READ) {
    next->Parameters.Read.Length = length;
    next->Parameters.Read.Key = from->Parameters.Read.Key;
    next->Parameters.Read.ByteOffset = from->Parameters.Read.ByteOffset;
  } else {
    next->Parameters.Write.Length = length;
    next->Parameters.Write.Key = from->Parameters.Write.Key;
    next->Parameters.Write.ByteOffset = from->Parameters.Write.ByteOffset;
  }
  // The completion routine runs on success, error and cancel alike, so outstanding is always
  // cleared.
  IoSetCompletionRoutine(irp, routine, reinterpret_cast<PVOID>(context), TRUE, TRUE, TRUE);
  return irp;
}

// Packs the port number and slot as port × 65536 + slot; SplitContext undoes it, turning 327682
// back into port 5 slot 2.
static ULONG_PTR MemberContext(JoinedPort* port, int s) {
  return static_cast<ULONG_PTR>(*port->number) * 65536 + static_cast<ULONG_PTR>(s);
}

static void SplitContext(PVOID context, JoinedPort** port, int* s) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(context);
  *port = JoinerPort(static_cast<LONG>(value / 65536));
  *s = static_cast<int>(value % 65536);
}

// Appends what the member returned, capped at what it was asked and at the free room, releases the
// reservation and wakes the waiting thread. STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager
// from freeing the copy, which PrepareCopy or JoinerFreeIoSide frees later.
static NTSTATUS NTAPI JoinerReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  JoinedPort* port;
  int s;
  SplitContext(context, &port, &s);
  MemberIoRecord* record = &port->read.records[s];
  KIRQL irql = JoinerLock(&port->read_buffer_lock);
  ULONG got = static_cast<ULONG>(irp->IoStatus.Information);
  if (got > record->asked) got = record->asked;
  if (got > kReadBufferSize - port->read_count) got = kReadBufferSize - port->read_count;
  RtlCopyMemory(port->read_buffer + port->read_count, record->buffer, got);
  port->read_count += got;
  port->read_reserved -= record->asked;
  record->asked = 0;
  record->outstanding = 0;
  KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&port->read.progress, IO_NO_INCREMENT, FALSE);
  JoinerUnlock(&port->read_buffer_lock, irql);
  AddCounter(&port->read, -1);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS NTAPI JoinerWriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  JoinedPort* port;
  int s;
  SplitContext(context, &port, &s);
  MemberIoRecord* record = &port->write.records[s];
  KIRQL irql = JoinerLock(&port->write_result_lock);
  // A copy moved data when it returned bytes or succeeded.
  bool moved = irp->IoStatus.Information > 0 || NT_SUCCESS(irp->IoStatus.Status);
  PIRP app = port->write.serving;
  // Only the request this copy was made for takes its result.
  if (moved && app && record->app == app && !port->write_result_taken) {
    app->IoStatus.Status = irp->IoStatus.Status;
    app->IoStatus.Information = irp->IoStatus.Information;
    port->write_result_taken = 1;
  }
  record->outstanding = 0;
  record->app = nullptr;
  KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&port->write.progress, IO_NO_INCREMENT, FALSE);
  JoinerUnlock(&port->write_result_lock, irql);
  AddCounter(&port->write, -1);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

static void ServeRead(JoinedPort* port, PIRP irp) {
  IoSide* side = &port->read;
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  UCHAR* to = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  side->serving = irp;
  // Nulling the events makes the waits see only this round's copies.
  RtlZeroMemory(side->events, sizeof(PKEVENT) * kMaxSlots);
  if (CancelWhenClosed(port, side, irp)) return;

  // When the merge buffer already holds the whole length, no member is asked.
  ULONG n = TakeBuffered(port, to, length, true);
  if (n == length) {
    side->serving = nullptr;
    JoinerCompleteRequest(irp, STATUS_SUCCESS, n);
    AddCounter(side, -1);
    return;
  }

  // The members to ask this round: a member whose previous read is still out gets no copy,
  // as its buffer is in use and its data still lands in the merge buffer.
  bool planned[kMaxSlots];
  int planned_left = 0;
  for (int s = 0; s < kMaxSlots; ++s) {
    // A free slot (its used flag, read without the lock, is a hint checked again under it)
    // costs no lock.
    planned[s] = port->slots[s].used && SettingsOf(port, s, true).take_part && side->records[s].buffer &&
                 !IsOutstanding(&port->read_buffer_lock, &side->records[s]);
    if (planned[s]) ++planned_left;
  }

  LONG signal = SignalIndex(port);
  int pending = 0;
  for (int s = 0; s < kMaxSlots; ++s) {
    if (!port->slots[s].used && !planned[s]) continue;
    MemberSettings settings = SettingsOf(port, s, true);
    MemberIoRecord* record = &side->records[s];
    // This member and the planned ones after it share the room still unclaimed.
    int sharing = planned_left + (planned[s] ? 0 : 1);
    if (planned[s]) --planned_left;
    if (!settings.take_part || !record->buffer) continue;
    PDEVICE_OBJECT device = JoinerClaimMember(port, s);
    if (!device) continue;
    // Each member is asked for no more than its share of the merge buffer's unpromised room
    // (at least 1 byte while there is any), so nothing it returns is dropped and no member
    // takes the room the others need.
    KIRQL irql = JoinerLock(&port->read_buffer_lock);
    ULONG room = kReadBufferSize - port->read_count - port->read_reserved;
    ULONG share = room / static_cast<ULONG>(sharing);
    if (share == 0 && room > 0) share = 1;
    ULONG ask = length < share ? length : share;
    bool take = !record->outstanding && ask > 0;
    if (take) {
      port->read_reserved += ask;
      record->asked = ask;
      record->outstanding = 1;
      KeClearEvent(&record->done);
    }
    JoinerUnlock(&port->read_buffer_lock, irql);
    if (!take) {
      JoinerReleaseMember(port, s);
      continue;
    }
    // The buffer grows to the asked size; when that allocation fails the copy is skipped and the
    // reservation given back.
    bool ready = ask <= record->size;
    if (!ready) {
      UCHAR* bigger = static_cast<UCHAR*>(JoinerAlloc(ask));
      if (bigger) {
        JoinerFree(record->buffer);
        record->buffer = bigger;
        record->size = ask;
        ready = true;
      }
    }
    PIRP copy = ready ? PrepareCopy(record, device, irp, IRP_MJ_READ, ask, JoinerReadComplete, MemberContext(port, s))
                      : nullptr;
    if (!copy) {
      irql = JoinerLock(&port->read_buffer_lock);
      port->read_reserved -= record->asked;
      record->asked = 0;
      record->outstanding = 0;
      KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
      JoinerUnlock(&port->read_buffer_lock, irql);
      JoinerReleaseMember(port, s);
      continue;
    }
    // The wait mode comes from the signal member only when it got a copy this round; otherwise the
    // last mode stays.
    if (s == signal) side->wait_mode = settings.block_mode;
    AddCounter(side, 1);
    // Each copy adds to the counter, and its completion routine takes it off.
    if (IoCallDriver(device, copy) == STATUS_PENDING) ++pending;
    JoinerReleaseMember(port, s);
    side->events[s] = &record->done;
  }
  // With no copy pending, every copy completed inside IoCallDriver and there is nothing to wait
  // for.
  if (pending) WaitByMode(side, &port->read_buffer_lock, side->wait_mode);
  // The application gets whatever has merged, which can be fewer than length bytes, or none.
  n = TakeBuffered(port, to, length, false);
  side->serving = nullptr;
  JoinerCompleteRequest(irp, STATUS_SUCCESS, n);
  AddCounter(side, -1);
}

static void ServeWrite(JoinedPort* port, PIRP irp) {
  IoSide* side = &port->write;
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  const UCHAR* from = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  // Resetting the result under write_result_lock keeps a late completion of an earlier copy from
  // writing into this request: it needs record->app to match serving.
  KIRQL irql = JoinerLock(&port->write_result_lock);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  side->serving = irp;
  port->write_result_taken = 0;
  JoinerUnlock(&port->write_result_lock, irql);
  RtlZeroMemory(side->events, sizeof(PKEVENT) * kMaxSlots);
  if (CancelWhenClosed(port, side, irp)) {
    irql = JoinerLock(&port->write_result_lock);
    side->serving = nullptr;
    JoinerUnlock(&port->write_result_lock, irql);
    return;
  }

  irql = JoinerLock(&port->lock);
  bool no_timeouts = port->timeouts.WriteTotalTimeoutMultiplier == 0 && port->timeouts.WriteTotalTimeoutConstant == 0;
  JoinerUnlock(&port->lock, irql);

  LONG signal = SignalIndex(port);
  int pending = 0;
  for (int s = 0; s < kMaxSlots; ++s) {
    if (!port->slots[s].used) continue;
    MemberSettings settings = SettingsOf(port, s, false);
    MemberIoRecord* record = &side->records[s];
    if (!settings.take_part || !record->buffer) continue;
    // A member whose previous write is still out gets no copy: its buffer is in use.
    if (IsOutstanding(&port->write_result_lock, record)) continue;
    PDEVICE_OBJECT device = JoinerClaimMember(port, s);
    if (!device) continue;
    // The buffer grows to the write's length; when that fails the member is skipped this round.
    if (length > record->size) {
      UCHAR* bigger = static_cast<UCHAR*>(JoinerAlloc(length));
      if (!bigger) {
        JoinerReleaseMember(port, s);
        continue;
      }
      JoinerFree(record->buffer);
      record->buffer = bigger;
      record->size = length;
    }
    PIRP copy = PrepareCopy(record, device, irp, IRP_MJ_WRITE, length, JoinerWriteComplete, MemberContext(port, s));
    if (!copy) {
      JoinerReleaseMember(port, s);
      continue;
    }
    // The data goes into the member's own buffer, as the copy's system buffer points there.
    if (length) RtlCopyMemory(record->buffer, from, length);
    irql = JoinerLock(&port->write_result_lock);
    // outstanding is set before IoCallDriver, so the completion routine always finds it set and
    // clears it.
    record->outstanding = 1;
    record->app = irp;
    KeClearEvent(&record->done);
    JoinerUnlock(&port->write_result_lock, irql);
    if (s == signal) side->wait_mode = settings.block_mode;
    AddCounter(side, 1);
    if (IoCallDriver(device, copy) == STATUS_PENDING) ++pending;
    JoinerReleaseMember(port, s);
    side->events[s] = &record->done;
  }
  if (pending) {
    // With write timeouts set, every copy is waited for unless the mode is 2, in which case the
    // write completes at once; without timeouts the block mode decides.
    if (!no_timeouts) {
      if (side->wait_mode != 2) WaitEntered(side);
    } else {
      WaitByMode(side, &port->write_result_lock, side->wait_mode);
    }
  }
  // The status is that of the first copy that moved data, or success with 0 bytes when none did.
  irql = JoinerLock(&port->write_result_lock);
  side->serving = nullptr;
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  JoinerUnlock(&port->write_result_lock, irql);
  JoinerCompleteRequest(irp, status, information);
  AddCounter(side, -1);
}

static void RunIoThread(JoinedPort* port, bool read) {
  JoinerSetThreadPriority();
  IoSide* side = read ? &port->read : &port->write;
  for (;;) {
    JoinerWait(&side->thread.semaphore);
    if (side->thread.stop == 1) {
      KeSetEvent(&side->thread.exit_event, IO_NO_INCREMENT, FALSE);
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    // One wake drains the whole queue, matching JoinerQueueIo, which wakes the thread only for an
    // empty queue.
    while (PIRP irp = TakeRequest(side)) {
      if (read) ServeRead(port, irp);
      else ServeWrite(port, irp);
    }
  }
}

// Thread entry points; the context is the joined port the thread serves.
void NTAPI JoinerReadThread(PVOID context) { RunIoThread(static_cast<JoinedPort*>(context), true); }
void NTAPI JoinerWriteThread(PVOID context) { RunIoThread(static_cast<JoinedPort*>(context), false); }
