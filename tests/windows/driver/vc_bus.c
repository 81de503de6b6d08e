/* The virtual controller bus: a root-enumerated bus driver whose children
 * are HID devices with the report descriptor, identity and strings a host
 * program gives them over the bus's control interface. The children's
 * reports travel through the host: what the system writes to a child waits
 * for the host's VC_IOCTL_NEXT_OUTPUT, what the host sends with
 * VC_IOCTL_INPUT completes the HID class driver's reads. The HID
 * minidriver (vc_hid.c) above each child forwards the HID class driver's
 * requests here. */
#include <ddk/wdm.h>

#include "vc_control.h"

/* The driver's own pool allocations carry this tag, and ExFreePoolWithTag must be given the same
   one. */
#define VC_TAG 0x4356534B /* "KSVC" */

/* The HID minidriver requests (internal device control), as hidport.h
 * numbers them: FILE_DEVICE_KEYBOARD (0x0B), METHOD_NEITHER (3). */
#define HID_REQUEST(id) ((0x0Bu << 16) | ((id) << 2) | 3u)
#define HID_GET_DEVICE_DESCRIPTOR HID_REQUEST(0)
#define HID_GET_REPORT_DESCRIPTOR HID_REQUEST(1)
/* Worked out with HID_REQUEST: (0x0B << 16) | (2 << 2) | 3 = 0xB000B. METHOD_NEITHER means the I/O
   manager copies nothing, so the handlers below take their buffers straight from UserBuffer or
   Type3InputBuffer. */
#define HID_READ_REPORT HID_REQUEST(2)
#define HID_WRITE_REPORT HID_REQUEST(3)
#define HID_GET_STRING HID_REQUEST(4)
#define HID_ACTIVATE_DEVICE HID_REQUEST(7)
#define HID_DEACTIVATE_DEVICE HID_REQUEST(8)
#define HID_GET_DEVICE_ATTRIBUTES HID_REQUEST(9)
/* String ids as Windows numbers them, and as Wine 8 does (1 to 3). */
#define HID_STRING_MANUFACTURER 14
#define HID_STRING_PRODUCT 15
#define HID_STRING_SERIAL 16
#define WINE_STRING_MANUFACTURER 1
#define WINE_STRING_PRODUCT 2
#define WINE_STRING_SERIAL 3

#pragma pack(push, 1)
/* Byte-packed to the 9 bytes the HID standard lays down. With natural alignment report_length
   would move from offset 7 to 8 and the size would become 10. */
typedef struct hid_descriptor {
    UCHAR length;
    UCHAR type;
    USHORT hid_version;
    UCHAR country;
    UCHAR descriptor_count;
    UCHAR report_type;
    USHORT report_length;
} hid_descriptor;
#pragma pack(pop)

/* Naturally aligned, 32 bytes: 4 for the size, 6 for the three identity words and 22 reserved. The
   reserved words are answered as zeros. */
typedef struct hid_attributes {
    ULONG size;
    USHORT vendor_id;
    USHORT product_id;
    USHORT version;
    USHORT reserved[11];
} hid_attributes;

/* The packet the HID class driver hands over with a write. child_write copies `length` bytes from
   `buffer` as they are and uses report_id only to correct the byte count it returns. */
typedef struct hid_transfer {
    UCHAR* buffer;
    ULONG length;
    UCHAR report_id;
} hid_transfer;

/* Ring buffer in first-in, first-out order: `head` is the oldest report, and the next free slot is
   (head + count) % VC_QUEUE_DEPTH. Setting count to 0 is enough to empty it, wherever head stands.
   Both fields change under the bus lock only. */
typedef struct report_queue {
    vc_report reports[VC_QUEUE_DEPTH];
    unsigned head;
    unsigned count;
} report_queue;

struct bus;

/* Device extension of one collection's device. It must begin with the same int as `bus`, because
   the dispatch routines read that int before they know which of the two they hold. Reports and
   pending requests never wait together in one direction: a request is parked only when its queue
   is empty, and a report is queued only when no request is pending. */
typedef struct child {
    int is_bus; /* 0 */
    struct bus* bus;
    DEVICE_OBJECT* self;
    /* Kept for comparison only, without a reference. bus_cleanup unplugs the child before the file
       object goes away, and it tests `plugged` first, so a stale pointer is not matched. */
    FILE_OBJECT* owner; /* the control handle that plugged it */
    /* The driver's own copy of the host's data, complete before the child enters the bus's table
       and unchanged afterwards; identity requests therefore read it without the lock. */
    vc_plug plug;
    /* FALSE once the host took the child away or the system reported surprise removal. It does not
       go back to TRUE: plugging again creates a new device. */
    BOOLEAN plugged;
    LIST_ENTRY reads;     /* the HID class driver's pending reads */
    LIST_ENTRY waits;     /* the host's pending VC_IOCTL_NEXT_OUTPUT */
    report_queue inputs;  /* from the host, not read yet */
    report_queue outputs; /* from the system, not fetched yet */
} child;

/* Device extension of the bus device. Its lock guards the table of children and each child's
   plugged flag, lists and queues. Requests are completed only after the lock is released, because
   a completion routine may send the next request straight back into this driver, which would then
   wait for the lock it already holds. */
typedef struct bus {
    int is_bus; /* 1 */
    DEVICE_OBJECT* self;
    DEVICE_OBJECT* pdo;
    /* The device that was on top of the stack when the bus attached. Requests are passed to this
       one, not to `pdo`, since other drivers may sit between them. */
    DEVICE_OBJECT* lower;
    /* Allocated by IoRegisterDeviceInterface, so it has to be freed when the bus is removed. */
    UNICODE_STRING link;
    KSPIN_LOCK lock;
    /* Indexed by channel. An unplugged child keeps its slot until the system removes its device,
       so a filled slot does not mean a plugged child. */
    child* children[VC_MAX_CHANNELS];
    /* Counted up under the lock at each plug that passes the argument checks, and made part of the
       device name. A former device of the same channel may still exist under its old name for a
       moment. */
    ULONG generation;
} bus;

static void copy_bytes(void* to, const void* from, SIZE_T size)
{
    UCHAR* t = to;
    const UCHAR* f = from;
    while (size-- > 0)
        *t++ = *f++;
}

static void clear_bytes(void* to, SIZE_T size)
{
    UCHAR* t = to;
    while (size-- > 0)
        *t++ = 0;
}

static NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Refuses the new report when full instead of overwriting the oldest; callers turn that into
   STATUS_DEVICE_BUSY. Example: with head 60 and count 10 the report goes to slot 70 % 64 = 6. */
static BOOLEAN queue_push(report_queue* queue, const vc_report* report)
{
    if (queue->count == VC_QUEUE_DEPTH)
        return FALSE;
    copy_bytes(&queue->reports[(queue->head + queue->count) % VC_QUEUE_DEPTH], report,
               sizeof *report);
    ++queue->count;
    return TRUE;
}

/* Copies the report out, so the caller can release the lock before delivering it. The head wraps
   from slot 63 to 0. */
static BOOLEAN queue_pop(report_queue* queue, vc_report* report)
{
    if (queue->count == 0)
        return FALSE;
    copy_bytes(report, &queue->reports[queue->head], sizeof *report);
    queue->head = (queue->head + 1) % VC_QUEUE_DEPTH;
    --queue->count;
    return TRUE;
}

/* ---- pending requests ---------------------------------------------------- */

static bus* bus_of(DEVICE_OBJECT* device)
{
    /* Both extension types start with the is_bus int, so reading it is valid before the type is
       known. */
    int* kind = device->DeviceExtension;
    return *kind ? (bus*)kind : ((child*)kind)->bus;
}

/* Runs when the system cancels a parked request. Whoever clears the cancel routine first owns the
   request: if unpark or park did, this routine does not run; if it runs, they leave the request
   alone and it is completed here. */
static void NTAPI cancel_pending(DEVICE_OBJECT* device, IRP* irp)
{
    bus* b = bus_of(device);
    KIRQL irql;
    /* The system calls in with the global cancel lock held. It is released first so that it is not
       held while waiting for the bus lock. */
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&b->lock, &irql);
    /* unpark may have taken the entry off its list already. It then left the entry linked to
       itself, which makes this second removal harmless. */
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&b->lock, irql);
    complete(irp, STATUS_CANCELLED, 0);
}

/* Under the bus lock. FALSE: the request was cancelled already. */
static BOOLEAN park(LIST_ENTRY* list, IRP* irp)
{
    /* Must come before the request is visible to others, since it may be completed as soon as the
       lock is free. From here on the caller has to return STATUS_PENDING, even if it completes the
       request itself. */
    IoMarkIrpPending(irp);
    InsertTailList(list, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, cancel_pending);
    /* The request may have been cancelled before the routine was set, and then nobody would call
       it. If taking the routine back yields NULL, cancel_pending is already on its way and will
       complete the request, so it counts as parked. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        return FALSE;
    }
    return TRUE;
}

/* Under the bus lock: the first pending request that is not being
 * cancelled, taken off its list; NULL when none. */
static IRP* unpark(LIST_ENTRY* list)
{
    while (!IsListEmpty(list)) {
        LIST_ENTRY* entry = RemoveHeadList(list);
        IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        /* Self-linking the entry lets a cancel_pending that is waiting for the lock run its
           RemoveEntryList without touching a list the entry has left. */
        InitializeListHead(entry);
        /* NULL means the cancel routine has been claimed: that request belongs to cancel_pending,
           and the loop goes on to the next one. */
        if (IoSetCancelRoutine(irp, NULL) != NULL)
            return irp;
    }
    return NULL;
}

/* Under the bus lock: every pending request of the list onto `done`. */
static void unpark_all(LIST_ENTRY* list, LIST_ENTRY* done)
{
    IRP* irp;
    /* unpark has cleared the cancel routine, so the request can no longer be cancelled from
       outside and its list entry is free to link it into `done`. */
    while ((irp = unpark(list)) != NULL)
        InsertTailList(done, &irp->Tail.Overlay.ListEntry);
}

/* Call without the bus lock. The entry is unlinked before completion because the request's memory
   may be gone as soon as it is completed. */
static void complete_all(LIST_ENTRY* done, NTSTATUS status)
{
    while (!IsListEmpty(done)) {
        LIST_ENTRY* entry = RemoveHeadList(done);
        complete(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), status, 0);
    }
}

/* A read of the HID class driver receives one input report. */
static void deliver_input(IRP* irp, const vc_report* report)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    /* A report longer than the reader's buffer is cut: 64 bytes into a buffer of 32 gives 32, and
       the rest is lost. A shorter one is not padded, and Information tells its true length. */
    ULONG length = report->length < room ? report->length : room;
    copy_bytes(irp->UserBuffer, report->data, length);
    complete(irp, STATUS_SUCCESS, length);
}

/* Hands over the whole vc_report, whatever its length field says. bus_next_output has checked the
   buffer size before a request can get here. The I/O manager then copies Information bytes back to
   the host. */
static void deliver_output(IRP* irp, const vc_report* report)
{
    copy_bytes(irp->AssociatedIrp.SystemBuffer, report, sizeof *report);
    complete(irp, STATUS_SUCCESS, sizeof *report);
}

/* ---- the children -------------------------------------------------------- */

static void put_hex4(WCHAR* out, USHORT value)
{
    static const char digits[] = "0123456789ABCDEF";
    int i;
    for (i = 0; i < 4; ++i)
        out[i] = digits[(value >> (12 - 4 * i)) & 0xF];
}

/* Widens plain ASCII and writes no NUL. Callers build on buffers they have zeroed, so the text
   ends by itself. */
static ULONG put_text(WCHAR* out, const char* text)
{
    ULONG n = 0;
    while (text[n]) {
        out[n] = text[n];
        ++n;
    }
    return n;
}

/* Two digits with a leading zero, for values 0 to 99: 4 becomes "04". */
static ULONG put_decimal2(WCHAR* out, ULONG value)
{
    out[0] = (WCHAR)('0' + value / 10 % 10);
    out[1] = (WCHAR)('0' + value % 10);
    return 2;
}

/* Drops the controller's part of the channel: channel 11 is controller 1, collection 3, since 11 %
   8 = 3. */
static ULONG collection_of(const vc_plug* plug) { return plug->id % VC_MAX_COLLECTIONS; }

/* "KELVARA\VID_vvvv&PID_pppp&MI_00&COLnn" without its NUL; returns its
 * length. */
static ULONG put_device_id(WCHAR* out, const vc_plug* plug)
{
    ULONG n = put_text(out, "KELVARA\\VID_");
    put_hex4(out + n, plug->vendor_id);
    n += 4;
    n += put_text(out + n, "&PID_");
    put_hex4(out + n, plug->product_id);
    n += 4;
    n += put_text(out + n, "&MI_00&COL");
    /* Counted from 1 here, while the instance id counts from 0: channel 11 is "COL04" in the
       device id and ends in "0003" in the instance id. */
    return n + put_decimal2(out + n, collection_of(plug) + 1);
}

/* The characters kept as they are in an instance id; a backslash, for one, would separate parts of
   the device's path. */
static BOOLEAN plain_character(unsigned short c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_';
}

/* "<version>&<serial>&0&<collection>", the serial cut to VC_MAX_SERIAL. */
static void put_instance_id(WCHAR* out, const vc_plug* plug)
{
    ULONG n, i;
    put_hex4(out, plug->version);
    n = 4;
    out[n++] = '&';
    for (i = 0; i < VC_MAX_SERIAL && plug->serial[i] != 0; ++i)
        out[n++] = plain_character(plug->serial[i]) ? plug->serial[i] : '_';
    n += put_text(out + n, "&0&00");
    put_decimal2(out + n, collection_of(plug));
}

/* The string goes back in Information and the system frees it, so it needs a pool block of its own
   for each query. */
static NTSTATUS child_query_id(child* c, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    WCHAR* id = ExAllocatePoolWithTag(PagedPool, 128 * sizeof(WCHAR), VC_TAG);
    ULONG n = 0;
    if (id == NULL)
        return complete(irp, STATUS_NO_MEMORY, 0);
    /* The zeros serve as terminators for all the ids, including the second NUL that ends a list of
       several strings. */
    clear_bytes(id, 128 * sizeof(WCHAR));
    switch (stack->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
        put_device_id(id, &c->plug);
        break;
    case BusQueryHardwareIDs:
        /* The list's second string starts behind the first one's NUL. The device id has 37
           characters, so it starts at 38 and ends before 64, well within the 128. */
        n = put_device_id(id, &c->plug) + 1;
        put_text(id + n, "KELVARA\\VIRTUAL_CONTROLLER");
        break;
    case BusQueryCompatibleIDs:
        /* The zeroed block is an empty list: the child is matched by its hardware ids alone. */
        break;
    case BusQueryInstanceID:
        put_instance_id(id, &c->plug);
        break;
    default:
        ExFreePoolWithTag(id, VC_TAG);
        /* An unknown id type must keep the status the request came with, which tells the system
           that nobody answered. */
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    return complete(irp, STATUS_SUCCESS, (ULONG_PTR)id);
}

/* Under the bus lock: the child leaves the bus; its pending reads and
 * fetches go onto `done`. */
static void child_halt_locked(child* c, LIST_ENTRY* done)
{
    /* Cleared before the lists are emptied and under the same lock, so no request can be parked or
       report queued behind them. A second halt finds nothing left to do. */
    c->plugged = FALSE;
    c->inputs.count = 0;
    c->outputs.count = 0;
    unpark_all(&c->reads, done);
    unpark_all(&c->waits, done);
}

/* For surprise removal, when the system drops the device. Unplugging from the host's side calls
   child_halt_locked directly, because there the lookup and the halt must share one hold of the
   lock. */
static void child_halt(child* c)
{
    LIST_ENTRY done;
    KIRQL irql;
    InitializeListHead(&done);
    KeAcquireSpinLock(&c->bus->lock, &irql);
    child_halt_locked(c, &done);
    KeReleaseSpinLock(&c->bus->lock, irql);
    complete_all(&done, STATUS_DEVICE_NOT_CONNECTED);
}

static NTSTATUS child_pnp(child* c, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    KIRQL irql;
    BOOLEAN gone;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID:
        return child_query_id(c, irp);
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
        /* Tells the system that the device may vanish without being stopped first, as it does when
           the host unplugs it or exits. */
        caps->Removable = 1;
        caps->SurpriseRemovalOK = 1;
        return complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        return complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_SURPRISE_REMOVAL:
        child_halt(c);
        return complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_REMOVE_DEVICE:
        KeAcquireSpinLock(&c->bus->lock, &irql);
        /* Removal does not always mean the child is gone: a disabled device is removed too, while
           the bus still reports it. A plugged child therefore keeps its device and slot for a
           later start; only an unplugged one is deleted. */
        gone = !c->plugged;
        /* Frees the channel for the next bus_plug, which answers STATUS_DEVICE_BUSY until then. */
        if (gone && c->bus->children[c->plug.id] == c)
            c->bus->children[c->plug.id] = NULL;
        KeReleaseSpinLock(&c->bus->lock, irql);
        complete(irp, STATUS_SUCCESS, 0);
        if (gone)
            IoDeleteDevice(c->self);
        return STATUS_SUCCESS;
    default:
        /* The child is the bottom of its stack, so the request ends here. The status is kept as
           found because the system reads it as "not handled". */
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

static const unsigned short* child_string(const child* c, ULONG which)
{
    /* The low word is the string id; the high word carries the language and is ignored. Both
       numberings can share one switch as they do not overlap. */
    switch (which & 0xFFFF) {
    case HID_STRING_MANUFACTURER:
    case WINE_STRING_MANUFACTURER:
        return c->plug.manufacturer;
    case HID_STRING_PRODUCT:
    case WINE_STRING_PRODUCT:
        return c->plug.product;
    case HID_STRING_SERIAL:
    case WINE_STRING_SERIAL:
        return c->plug.serial;
    default:
        return NULL;
    }
}

static NTSTATUS child_get_string(child* c, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    /* The id travels in the pointer field itself, so it is a value and must not be dereferenced. */
    ULONG which = (ULONG)(ULONG_PTR)stack->Parameters.DeviceIoControl.Type3InputBuffer;
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength / sizeof(WCHAR);
    const unsigned short* text = child_string(c, which);
    WCHAR* out = irp->UserBuffer;
    ULONG n = 0;
    if (text == NULL)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (room == 0 || out == NULL)
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    /* Leaves one place for the NUL. With a buffer of 8 bytes, room is 4 and "ABCDEF" is answered
       as "ABC" plus NUL, 8 bytes in all. */
    while (n + 1 < room && n + 1 < VC_MAX_STRING && text[n] != 0) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
    return complete(irp, STATUS_SUCCESS, (n + 1) * sizeof(WCHAR));
}

/* A queued report answers the read at once; otherwise the read is parked until bus_input, a
   cancellation or a halt completes it. Testing `plugged`, the queue and parking under one hold of
   the lock keeps a report or an unplug from slipping in between. */
static NTSTATUS child_read(child* c, IRP* irp)
{
    vc_report report;
    KIRQL irql;
    KeAcquireSpinLock(&c->bus->lock, &irql);
    if (!c->plugged) {
        KeReleaseSpinLock(&c->bus->lock, irql);
        return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    if (queue_pop(&c->inputs, &report)) {
        KeReleaseSpinLock(&c->bus->lock, irql);
        deliver_input(irp, &report);
        return STATUS_SUCCESS;
    }
    if (!park(&c->reads, irp)) {
        KeReleaseSpinLock(&c->bus->lock, irql);
        complete(irp, STATUS_CANCELLED, 0);
        /* park has marked the request pending, so this must be STATUS_PENDING although the request
           is already complete. */
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&c->bus->lock, irql);
    return STATUS_PENDING;
}

/* What the system writes waits for the host; the write itself is done, as
 * an interrupt-out transfer is once the device took it. */
static NTSTATUS child_write(child* c, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    hid_transfer* transfer = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    vc_report report;
    IRP* wait;
    KIRQL irql;
    BOOLEAN taken;
    /* The packet may come in either place; the stack location is tried first. */
    if (transfer == NULL)
        transfer = irp->UserBuffer;
    /* Accepts 1 to VC_MAX_REPORT bytes, which keeps the copy within report.data. */
    if (transfer == NULL || transfer->buffer == NULL || transfer->length == 0 ||
        transfer->length > VC_MAX_REPORT)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    report.id = c->plug.id;
    report.length = transfer->length;
    /* The rest of the buffer goes to the host as well, so it is zeroed rather than left with old
       stack contents. */
    clear_bytes(report.data, sizeof report.data);
    copy_bytes(report.data, transfer->buffer, transfer->length);
    KeAcquireSpinLock(&c->bus->lock, &irql);
    if (!c->plugged) {
        KeReleaseSpinLock(&c->bus->lock, irql);
        return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    /* A waiting fetch gets the report directly. It can only be waiting while the queue is empty,
       so no older report is overtaken. */
    wait = unpark(&c->waits);
    taken = wait != NULL || queue_push(&c->outputs, &report);
    KeReleaseSpinLock(&c->bus->lock, irql);
    if (wait != NULL)
        deliver_output(wait, &report);
    if (!taken)
        return complete(irp, STATUS_DEVICE_BUSY, 0);
    /* Wine 8's HID class driver takes one byte off the count for a report
     * with an identifier; given back, WriteFile reports the whole report,
     * as Windows does. */
    return complete(irp, STATUS_SUCCESS, transfer->length + (transfer->report_id != 0));
}

/* Answers the identity requests from the child's vc_plug and sends reads and writes to their
   handlers. Each path completes the request or leaves it parked. */
static NTSTATUS child_hid_request(child* c, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case HID_GET_DEVICE_DESCRIPTOR: {
        hid_descriptor d;
        if (room < sizeof d || irp->UserBuffer == NULL)
            return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        d.length = sizeof d;
        /* The standard's type codes: 0x21 for the HID descriptor itself, 0x22 for the one report
           descriptor it announces, whose length follows. */
        d.type = 0x21;
        d.hid_version = 0x0111;
        d.country = 0;
        d.descriptor_count = 1;
        d.report_type = 0x22;
        d.report_length = c->plug.descriptor_length;
        copy_bytes(irp->UserBuffer, &d, sizeof d);
        return complete(irp, STATUS_SUCCESS, sizeof d);
    }
    case HID_GET_REPORT_DESCRIPTOR:
        /* Measured against the actual descriptor, not VC_MAX_DESCRIPTOR. The system learns this
           length from the HID descriptor above. */
        if (room < c->plug.descriptor_length || irp->UserBuffer == NULL)
            return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        copy_bytes(irp->UserBuffer, c->plug.descriptor, c->plug.descriptor_length);
        return complete(irp, STATUS_SUCCESS, c->plug.descriptor_length);
    case HID_GET_DEVICE_ATTRIBUTES: {
        hid_attributes a;
        if (room < sizeof a || irp->UserBuffer == NULL)
            return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        clear_bytes(&a, sizeof a);
        a.size = sizeof a;
        a.vendor_id = c->plug.vendor_id;
        a.product_id = c->plug.product_id;
        a.version = c->plug.version;
        copy_bytes(irp->UserBuffer, &a, sizeof a);
        return complete(irp, STATUS_SUCCESS, sizeof a);
    }
    case HID_GET_STRING:
        return child_get_string(c, irp);
    case HID_READ_REPORT:
        if (irp->UserBuffer == NULL || room == 0)
            return complete(irp, STATUS_INVALID_PARAMETER, 0);
        return child_read(c, irp);
    case HID_WRITE_REPORT:
        return child_write(c, irp);
    case HID_ACTIVATE_DEVICE:
    case HID_DEACTIVATE_DEVICE:
        return complete(irp, STATUS_SUCCESS, 0);
    default:
        return complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

/* ---- the bus ------------------------------------------------------------- */

static NTSTATUS pass_down(bus* b, IRP* irp)
{
    /* The lower driver reuses this stack location as it is. After the call the request may be
       complete, so it must not be touched again. */
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(b->lower, irp);
}

static NTSTATUS bus_relations(bus* b, IRP* irp)
{
    DEVICE_RELATIONS* relations;
    KIRQL irql;
    ULONG i, n = 0;
    relations = ExAllocatePoolWithTag(
        PagedPool, sizeof(DEVICE_RELATIONS) + VC_MAX_CHANNELS * sizeof(DEVICE_OBJECT*), VC_TAG);
    if (relations == NULL)
        return complete(irp, STATUS_NO_MEMORY, 0);
    KeAcquireSpinLock(&b->lock, &irql);
    for (i = 0; i < VC_MAX_CHANNELS; ++i) {
        child* c = b->children[i];
        /* An unplugged child is left out although it still has a slot. Its absence from this
           answer is what makes the system remove the device. */
        if (c != NULL && c->plugged) {
            /* The system releases one reference for each device listed, so each one must be taken
               here. */
            ObReferenceObject(c->self);
            relations->Objects[n++] = c->self;
        }
    }
    KeReleaseSpinLock(&b->lock, irql);
    relations->Count = n;
    irp->IoStatus.Information = (ULONG_PTR)relations;
    /* Set before passing down: the drivers below keep the status and the list they find. With no
       child plugged the list is valid with a count of 0. */
    irp->IoStatus.Status = STATUS_SUCCESS;
    return pass_down(b, irp);
}

static NTSTATUS bus_pnp(bus* b, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == BusRelations)
            return bus_relations(b, irp);
        return pass_down(b, irp);
    case IRP_MN_START_DEVICE:
        IoSetDeviceInterfaceState(&b->link, TRUE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(b, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        IoSetDeviceInterfaceState(&b->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(b, irp);
    case IRP_MN_REMOVE_DEVICE:
        IoSetDeviceInterfaceState(&b->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        /* The order matters: pass_down still needs b->lower, so the detach follows it.
           IoDeleteDevice comes last because `b` itself lies in the device's extension. */
        status = pass_down(b, irp);
        IoDetachDevice(b->lower);
        RtlFreeUnicodeString(&b->link);
        IoDeleteDevice(b->self);
        return status;
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_QUERY_ID:
        return pass_down(b, irp);
    default:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(b, irp);
    }
}

/* Creates the device for one collection and asks the system to look at the bus again. Success
   means that the child is in the table, not that the system lists it yet. */
static NTSTATUS bus_plug(bus* b, IRP* irp, FILE_OBJECT* owner)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const vc_plug* plug = irp->AssociatedIrp.SystemBuffer;
    UNICODE_STRING name;
    WCHAR text[40];
    DEVICE_OBJECT* device;
    child* c;
    NTSTATUS status;
    KIRQL irql;
    ULONG n, generation;
    /* The size is tested first, since the other tests read fields that a shorter input would not
       hold. */
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof *plug ||
        plug->id >= VC_MAX_CHANNELS || plug->descriptor_length == 0 ||
        plug->descriptor_length > VC_MAX_DESCRIPTOR)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    KeAcquireSpinLock(&b->lock, &irql);
    c = b->children[plug->id];
    generation = ++b->generation;
    KeReleaseSpinLock(&b->lock, irql);
    /* A child that was unplugged stays until the system removed it. */
    if (c != NULL)
        return complete(irp, c->plugged ? STATUS_DEVICE_ALREADY_ATTACHED : STATUS_DEVICE_BUSY, 0);
    clear_bytes(text, sizeof text);
    n = put_text(text, "\\Device\\KelvaraVC");
    /* Channel 10 at generation 3 gives "\Device\KelvaraVC000A0003", 25 characters of the 40; the
       zeroed rest terminates it. */
    put_hex4(text + n, (USHORT)plug->id);
    put_hex4(text + n + 4, (USHORT)generation);
    RtlInitUnicodeString(&name, text);
    status = IoCreateDevice(b->self->DriverObject, sizeof(child), &name, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, &device);
    if (!NT_SUCCESS(status))
        return complete(irp, status, 0);
    c = device->DeviceExtension;
    clear_bytes(c, sizeof *c);
    c->bus = b;
    c->self = device;
    c->owner = owner;
    copy_bytes(&c->plug, plug, sizeof *plug);
    /* The host's strings need not be terminated. Forcing the last unit to NUL keeps the readers
       within the arrays. */
    c->plug.manufacturer[VC_MAX_STRING - 1] = 0;
    c->plug.product[VC_MAX_STRING - 1] = 0;
    c->plug.serial[VC_MAX_STRING - 1] = 0;
    c->plugged = TRUE;
    InitializeListHead(&c->reads);
    InitializeListHead(&c->waits);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    KeAcquireSpinLock(&b->lock, &irql);
    /* The lock was free while the device was created, so another plug may have taken the channel
       meanwhile. `c` becomes NULL for the winner; otherwise this device is deleted again. */
    if (b->children[plug->id] == NULL) {
        b->children[plug->id] = c;
        c = NULL;
    }
    KeReleaseSpinLock(&b->lock, irql);
    if (c != NULL) {
        IoDeleteDevice(device);
        return complete(irp, STATUS_DEVICE_ALREADY_ATTACHED, 0);
    }
    /* Makes the system query the bus relations, and bus_relations then reports the new child. */
    IoInvalidateDeviceRelations(b->pdo, BusRelations);
    return complete(irp, STATUS_SUCCESS, 0);
}

/* Under the bus lock: the child the request names, NULL when none. */
static child* named_child(bus* b, const IRP* irp, ULONG size)
{
    const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation((IRP*)irp);
    /* Works for a vc_report as well, because both begin with the channel. `size` tells how much
       the caller is going to read. */
    const vc_id* which = irp->AssociatedIrp.SystemBuffer;
    if (stack->Parameters.DeviceIoControl.InputBufferLength < size || which == NULL ||
        which->id >= VC_MAX_CHANNELS)
        return NULL;
    return b->children[which->id];
}

static NTSTATUS bus_unplug(bus* b, IRP* irp)
{
    LIST_ENTRY done;
    KIRQL irql;
    child* c;
    InitializeListHead(&done);
    KeAcquireSpinLock(&b->lock, &irql);
    c = named_child(b, irp, sizeof(vc_id));
    if (c != NULL && c->plugged)
        child_halt_locked(c, &done);
    else
        c = NULL;
    KeReleaseSpinLock(&b->lock, irql);
    if (c == NULL)
        return complete(irp, STATUS_NO_SUCH_DEVICE, 0);
    complete_all(&done, STATUS_DEVICE_NOT_CONNECTED);
    /* The next relations query no longer lists the child, and the system's removal then frees the
       device and the channel. */
    IoInvalidateDeviceRelations(b->pdo, BusRelations);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS bus_input(bus* b, IRP* irp)
{
    const vc_report* report = irp->AssociatedIrp.SystemBuffer;
    IRP* read = NULL;
    KIRQL irql;
    child* c;
    BOOLEAN taken = FALSE, plugged = FALSE;
    KeAcquireSpinLock(&b->lock, &irql);
    c = named_child(b, irp, sizeof(vc_report));
    /* A non-NULL child also proves that the input holds a full vc_report, so its length may be
       read only after that test. */
    if (c == NULL || report->length == 0 || report->length > VC_MAX_REPORT) {
        KeReleaseSpinLock(&b->lock, irql);
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    plugged = c->plugged;
    if (plugged) {
        /* The oldest pending read takes the report; without one it waits in the queue for
           child_read. */
        read = unpark(&c->reads);
        taken = read != NULL || queue_push(&c->inputs, report);
    }
    KeReleaseSpinLock(&b->lock, irql);
    if (read != NULL)
        deliver_input(read, report);
    if (!plugged)
        return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    /* STATUS_DEVICE_BUSY means the report was not kept, and the host would have to send it again. */
    return complete(irp, taken ? STATUS_SUCCESS : STATUS_DEVICE_BUSY, 0);
}

/* Mirrors child_read for the other direction: the host's fetch takes the oldest written report or
   is parked until child_write has one. An unplug ends it with STATUS_DEVICE_NOT_CONNECTED. */
static NTSTATUS bus_next_output(bus* b, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    vc_report report;
    KIRQL irql;
    child* c;
    KeAcquireSpinLock(&b->lock, &irql);
    c = named_child(b, irp, sizeof(vc_id));
    if (c == NULL || stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof report) {
        KeReleaseSpinLock(&b->lock, irql);
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    if (!c->plugged) {
        KeReleaseSpinLock(&b->lock, irql);
        return complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    if (queue_pop(&c->outputs, &report)) {
        KeReleaseSpinLock(&b->lock, irql);
        deliver_output(irp, &report);
        return STATUS_SUCCESS;
    }
    if (!park(&c->waits, irp)) {
        KeReleaseSpinLock(&b->lock, irql);
        complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&b->lock, irql);
    return STATUS_PENDING;
}

static NTSTATUS bus_control(bus* b, IRP* irp)
{
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case VC_IOCTL_PLUG:
        /* The file object stands for the host's open handle. It is recorded as the owner so that
           closing the handle unplugs the child. */
        return bus_plug(b, irp, stack->FileObject);
    case VC_IOCTL_UNPLUG:
        return bus_unplug(b, irp);
    case VC_IOCTL_INPUT:
        return bus_input(b, irp);
    case VC_IOCTL_NEXT_OUTPUT:
        return bus_next_output(b, irp);
    default:
        return complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

/* The host's handle closes (also when it dies): its controllers go. Both
 * the cleanup and the close of the handle come here. */
static void bus_cleanup(bus* b, FILE_OBJECT* file)
{
    LIST_ENTRY done;
    KIRQL irql;
    ULONG i;
    BOOLEAN changed = FALSE;
    InitializeListHead(&done);
    KeAcquireSpinLock(&b->lock, &irql);
    for (i = 0; i < VC_MAX_CHANNELS; ++i) {
        child* c = b->children[i];
        /* Testing `plugged` makes the second call for the same handle find nothing to do. */
        if (c != NULL && c->plugged && c->owner == file) {
            child_halt_locked(c, &done);
            changed = TRUE;
        }
    }
    KeReleaseSpinLock(&b->lock, irql);
    complete_all(&done, STATUS_DEVICE_NOT_CONNECTED);
    /* One query covers all the children that left, and none is asked for when the handle had
       plugged nothing. */
    if (changed)
        IoInvalidateDeviceRelations(b->pdo, BusRelations);
}

/* ---- dispatch ------------------------------------------------------------ */

static NTSTATUS NTAPI dispatch_pnp(DEVICE_OBJECT* device, IRP* irp)
{
    int* kind = device->DeviceExtension;
    return *kind ? bus_pnp((bus*)kind, irp) : child_pnp((child*)kind, irp);
}

/* Device control requests from programs are taken by the bus device only; the collections' devices
   refuse them. */
static NTSTATUS NTAPI dispatch_control(DEVICE_OBJECT* device, IRP* irp)
{
    int* kind = device->DeviceExtension;
    if (!*kind)
        return complete(irp, STATUS_NOT_SUPPORTED, 0);
    return bus_control((bus*)kind, irp);
}

/* The reverse of dispatch_control: the HID requests forwarded from above a child arrive here, and
   the bus device has none. */
static NTSTATUS NTAPI dispatch_internal(DEVICE_OBJECT* device, IRP* irp)
{
    int* kind = device->DeviceExtension;
    if (*kind)
        return complete(irp, STATUS_NOT_SUPPORTED, 0);
    return child_hid_request((child*)kind, irp);
}

static NTSTATUS NTAPI dispatch_open_close(DEVICE_OBJECT* device, IRP* irp)
{
    int* kind = device->DeviceExtension;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    /* Opening needs no bookkeeping, as ownership begins with VC_IOCTL_PLUG. The file object is
       read before the request is completed. */
    if (*kind && stack->MajorFunction != IRP_MJ_CREATE)
        bus_cleanup((bus*)kind, stack->FileObject);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatch_power(DEVICE_OBJECT* device, IRP* irp)
{
    int* kind = device->DeviceExtension;
    /* Power requests have to be released for the next one before this one is passed on or
       completed. The bus forwards them, while a child, having nothing below it, completes them. */
    PoStartNextPowerIrp(irp);
    if (*kind) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(((bus*)kind)->lower, irp);
    }
    return complete(irp, STATUS_SUCCESS, 0);
}

/* Called by the system for each bus device it finds. It builds the bus on top of `pdo`; the
   control interface stays disabled until the start request arrives. */
static NTSTATUS NTAPI add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo)
{
    static const GUID control = VC_CONTROL_GUID_INIT;
    DEVICE_OBJECT* device;
    bus* b;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(bus), NULL, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    b = device->DeviceExtension;
    /* Zeroing gives empty slots and generation 0. It must precede the fields set below. */
    clear_bytes(b, sizeof *b);
    b->is_bus = 1;
    b->self = device;
    b->pdo = pdo;
    KeInitializeSpinLock(&b->lock);
    status = IoRegisterDeviceInterface(pdo, &control, NULL, &b->link);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    b->lower = IoAttachDeviceToDeviceStack(device, pdo);
    /* Devices created outside DriverEntry keep this flag until the driver clears it, and the
       system refuses to open or attach to them before that. */
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Nothing to release, as the driver's state lives in its device extensions. The routine must still
   exist, since a driver without one cannot be unloaded. */
static void NTAPI driver_unload(DRIVER_OBJECT* driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry)
{
    (void)registry;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatch_internal;
    /* Create, cleanup and close share one routine, which tells them apart by the major function. */
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_open_close;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_open_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_open_close;
    driver->DriverExtension->AddDevice = add_device;
    driver->DriverUnload = driver_unload;
    return STATUS_SUCCESS;
}
