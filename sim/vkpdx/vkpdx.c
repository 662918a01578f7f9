/*
 * vkpdx.c - the virtual VKPDX pole display port: a Windows kernel-mode
 * driver, loaded by Wine's driver host (winedevice.exe), that offers the
 * device \Device\VKPDX with the link \DosDevices\VKPDX, so that a program
 * under Wine opens it as \\.\VKPDX\ with the ordinary Win32 calls.
 *
 * It behaves like a serial port that nothing is connected to: writes are
 * taken whole, reads return nothing, the serial IOCTLs that the Comm
 * functions send are accepted and their settings kept and reported back.
 * Everything a program does with it is appended, in order, to the record
 * named by the REG_SZ value RecordPath of the service key (format:
 * vkpdx_record.h).
 *
 * Only one handle may be open at a time. Wine ignores both the exclusive
 * flag and the status a driver gives an open, so a second, concurrent open
 * reaches the driver as an ordinary IRP_MJ_CREATE: it is recorded as
 * OPEN_REFUSED and every operation on that handle fails with
 * STATUS_ACCESS_DENIED (Win32 error 5, the error Windows gives the open).
 *
 * With the REG_DWORD value HideWhileOpen = 1 the driver also removes its
 * symbolic link while a handle is open and restores it at close, so that a
 * second CreateFile itself fails (with ERROR_PATH_NOT_FOUND, 3). This is off
 * by default because Wine delivers the close to the driver asynchronously:
 * CloseHandle returns before the driver has restored the link, and a program
 * that opens again at once (Flashlyn opens and closes the port for every
 * block) then fails its open with error 3. Measured in
 * tests/e2e/vkpdx/run.sh ("reopen").
 *
 * Wine delivers every IRP of a driver host on one thread (its request
 * loop), so the state below needs no lock.
 */
#include <ntddk.h>
#include <ntddser.h>

#include "vkpdx_record.h"

#define VKPDX_POOL_TAG 0x78645056u /* "VPdx" */

/* FsContext2 of the file objects this driver sees. */
#define VKPDX_FILE_OWNER   ((PVOID)(ULONG_PTR)0x564B0001u)
#define VKPDX_FILE_REFUSED ((PVOID)(ULONG_PTR)0x564B0002u)
#define VKPDX_FILE_CLOSED  ((PVOID)(ULONG_PTR)0x564B0003u)

/* Longest RecordPath taken, in WCHARs (a longer one records nothing). */
#define VKPDX_MAX_PATH 1024

/* A frame up to this size is built on the stack. */
#define VKPDX_STACK_FRAME 1024

DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD vkpdx_unload;
static DRIVER_DISPATCH vkpdx_create;
static DRIVER_DISPATCH vkpdx_close;
static DRIVER_DISPATCH vkpdx_cleanup;
static DRIVER_DISPATCH vkpdx_read;
static DRIVER_DISPATCH vkpdx_write;
static DRIVER_DISPATCH vkpdx_flush;
static DRIVER_DISPATCH vkpdx_ioctl;
static DRIVER_DISPATCH vkpdx_other;

static const WCHAR device_name_text[] = L"\\Device\\VKPDX";
static const WCHAR link_name_text[] = L"\\DosDevices\\VKPDX";
static const WCHAR record_value_text[] = L"RecordPath";
static const WCHAR hide_value_text[] = L"HideWhileOpen";

static struct {
    PDEVICE_OBJECT device;
    UNICODE_STRING device_name;
    UNICODE_STRING link_name;
    BOOLEAN link_present;

    HANDLE service_key;          /* the service key, for RecordPath */
    HANDLE record;               /* open record file, or NULL */
    WCHAR record_path[VKPDX_MAX_PATH + 1];
    USHORT record_path_len;      /* in WCHARs; 0: no record */

    LARGE_INTEGER qpc_freq;
    ULONG seq;

    PFILE_OBJECT owner;          /* the accepted open handle, or NULL */
    BOOLEAN hide_while_open;     /* HideWhileOpen: remove the link while open */

    /* Port state, kept across opens like a real port's. */
    SERIAL_TIMEOUTS timeouts;
    ULONG baud;
    SERIAL_LINE_CONTROL line;
    SERIAL_HANDFLOW handflow;
    SERIAL_CHARS chars;
    ULONG wait_mask;
    ULONG dtr;
    ULONG rts;
    ULONG modem_control;         /* SERIAL_IOC_MCR_* bits other than DTR/RTS */

    /* Line settings: the last recorded ones and whether new ones wait. */
    struct vkpdx_record_line_settings line_recorded;
    BOOLEAN line_pending;
    ULONGLONG line_pending_time;
} g;

/* ---------------------------------------------------------------------- */
/* Record                                                                  */

static ULONGLONG now_us(void)
{
    LARGE_INTEGER c = KeQueryPerformanceCounter(NULL);
    ULONGLONG count = (ULONGLONG)c.QuadPart;
    ULONGLONG freq = (ULONGLONG)g.qpc_freq.QuadPart;
    if (freq == 10000000ull)
        return count / 10u;
    if (freq == 0)
        return 0;
    return count / freq * 1000000ull + count % freq * 1000000ull / freq;
}

static void record_close(void)
{
    if (g.record) {
        ZwClose(g.record);
        g.record = NULL;
    }
}

static void record_open(void)
{
    UNICODE_STRING path;
    OBJECT_ATTRIBUTES oa;
    IO_STATUS_BLOCK iosb;
    NTSTATUS status;

    if (!g.record_path_len)
        return;
    path.Buffer = g.record_path;
    path.Length = (USHORT)(g.record_path_len * sizeof(WCHAR));
    path.MaximumLength = path.Length;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    /* Read plus append: a FIFO then opens without waiting for a reader, and
     * every write goes to the end of a file. */
    status = ZwCreateFile(&g.record, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, &oa, &iosb, NULL,
                          FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
    if (!NT_SUCCESS(status))
        g.record = NULL;
}

/* TRUE when the open record file has no name any more (deleted while the
 * driver kept it open), so that records would go nowhere. */
static BOOLEAN record_unlinked(void)
{
    FILE_STANDARD_INFORMATION info;
    IO_STATUS_BLOCK iosb;

    if (!NT_SUCCESS(ZwQueryInformationFile(g.record, &iosb, &info, sizeof(info), FileStandardInformation)))
        return FALSE;
    return info.NumberOfLinks == 0 || info.DeletePending;
}

/* Reads HideWhileOpen from the service key. */
static void hide_refresh(void)
{
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    UNICODE_STRING name;
    ULONG got = 0;
    ULONG on = 0;

    RtlInitUnicodeString(&name, hide_value_text);
    if (g.service_key &&
        NT_SUCCESS(ZwQueryValueKey(g.service_key, &name, KeyValuePartialInformation, &value, sizeof(value), &got)) &&
        value.info.Type == REG_DWORD && value.info.DataLength == sizeof(ULONG))
        RtlCopyMemory(&on, value.info.Data, sizeof(ULONG));
    g.hide_while_open = on != 0;
}

/* Reads RecordPath from the service key; reopens the record when it changed. */
static void record_refresh(void)
{
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + (VKPDX_MAX_PATH + 1) * sizeof(WCHAR)];
    } value;
    UNICODE_STRING name;
    ULONG got = 0;
    USHORT len = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const WCHAR *text = NULL;
    USHORT i;

    RtlInitUnicodeString(&name, record_value_text);
    if (g.service_key)
        status = ZwQueryValueKey(g.service_key, &name, KeyValuePartialInformation, &value, sizeof(value), &got);
    if (NT_SUCCESS(status) && (value.info.Type == REG_SZ || value.info.Type == REG_EXPAND_SZ)) {
        text = (const WCHAR *)value.info.Data;
        len = (USHORT)(value.info.DataLength / sizeof(WCHAR));
        while (len && text[len - 1] == 0)
            --len;
        for (i = 0; i < len; ++i) {
            if (text[i] == 0) {
                len = i;
                break;
            }
        }
    }
    if (len > VKPDX_MAX_PATH)
        len = 0;

    if (len == g.record_path_len && (len == 0 || RtlCompareMemory(text, g.record_path, len * sizeof(WCHAR)) ==
                                                     len * sizeof(WCHAR))) {
        if (len && g.record && record_unlinked())
            record_close(); /* deleted since: make a new one under the same name */
        if (len && !g.record)
            record_open();
        return;
    }
    record_close();
    if (len)
        RtlCopyMemory(g.record_path, text, len * sizeof(WCHAR));
    g.record_path[len] = 0;
    g.record_path_len = len;
    record_open();
}

static void emit_at(USHORT type, ULONGLONG time_us, const void *payload, ULONG length)
{
    UCHAR stack_frame[VKPDX_STACK_FRAME];
    UCHAR *frame = stack_frame;
    struct vkpdx_record_header header;
    IO_STATUS_BLOCK iosb;
    ULONG total = (ULONG)sizeof(header) + length;

    header.magic = VKPDX_RECORD_MAGIC;
    header.type = type;
    header.flags = 0;
    header.time_us = time_us;
    header.length = length;
    header.seq = g.seq++;

    if (!g.record)
        return;
    if (total > sizeof(stack_frame)) {
        frame = ExAllocatePoolWithTag(PagedPool, total, VKPDX_POOL_TAG);
        if (!frame)
            return;
    }
    RtlCopyMemory(frame, &header, sizeof(header));
    if (length)
        RtlCopyMemory(frame + sizeof(header), payload, length);
    if (!NT_SUCCESS(ZwWriteFile(g.record, NULL, NULL, NULL, &iosb, frame, total, NULL, NULL))) {
        /* The file went away (e.g. the reader of a FIFO): open it again at
         * the next first open. */
        record_close();
    }
    if (frame != stack_frame)
        ExFreePoolWithTag(frame, VKPDX_POOL_TAG);
}

static void line_settings_now(struct vkpdx_record_line_settings *ls)
{
    ls->baud = g.baud;
    ls->data_bits = g.line.WordLength;
    ls->parity = g.line.Parity;
    ls->stop_bits = g.line.StopBits;
    ls->pad = 0;
    ls->control_handshake = g.handflow.ControlHandShake;
    ls->flow_replace = g.handflow.FlowReplace;
}

/* Writes the LINE_SETTINGS record that waits, if the settings differ from
 * the last recorded ones. */
static void flush_line_settings(void)
{
    struct vkpdx_record_line_settings ls;

    if (!g.line_pending)
        return;
    g.line_pending = FALSE;
    line_settings_now(&ls);
    if (RtlCompareMemory(&ls, &g.line_recorded, sizeof(ls)) == sizeof(ls))
        return;
    g.line_recorded = ls;
    emit_at(VKPDX_REC_LINE_SETTINGS, g.line_pending_time, &ls, sizeof(ls));
}

static void emit(USHORT type, const void *payload, ULONG length)
{
    ULONGLONG t;

    flush_line_settings();
    t = now_us();
    emit_at(type, t, payload, length);
}

static void line_changed(void)
{
    g.line_pending = TRUE;
    g.line_pending_time = now_us();
}

/* ---------------------------------------------------------------------- */
/* Dispatch                                                                */

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static BOOLEAN is_owner(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file != NULL && file == g.owner && file->FsContext2 == VKPDX_FILE_OWNER;
}

static void link_remove(void)
{
    if (g.link_present) {
        IoDeleteSymbolicLink(&g.link_name);
        g.link_present = FALSE;
    }
}

static void link_restore(void)
{
    if (!g.link_present && NT_SUCCESS(IoCreateSymbolicLink(&g.link_name, &g.device_name)))
        g.link_present = TRUE;
}

static NTSTATUS NTAPI vkpdx_create(PDEVICE_OBJECT device, PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    (void)device;

    if (!file)
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (g.owner) {
        file->FsContext2 = VKPDX_FILE_REFUSED;
        emit(VKPDX_REC_OPEN_REFUSED, NULL, 0);
        return complete(irp, STATUS_ACCESS_DENIED, 0);
    }
    g.owner = file;
    file->FsContext2 = VKPDX_FILE_OWNER;
    hide_refresh();
    if (g.hide_while_open)
        link_remove();
    record_refresh();
    emit(VKPDX_REC_OPEN, NULL, 0);
    return complete(irp, STATUS_SUCCESS, FILE_OPENED);
}

/* Ends the accepted handle (at CLEANUP or CLOSE, whichever comes first). */
static void end_handle(PFILE_OBJECT file)
{
    if (!file)
        return;
    if (file == g.owner && file->FsContext2 == VKPDX_FILE_OWNER) {
        emit(VKPDX_REC_CLOSE, NULL, 0);
        g.owner = NULL;
        /* A real port drops DTR and RTS when closed; it is not an event the
         * program caused, so it is not recorded. */
        g.dtr = 0;
        g.rts = 0;
        link_restore();
    }
    file->FsContext2 = VKPDX_FILE_CLOSED;
}

static NTSTATUS NTAPI vkpdx_cleanup(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    end_handle(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI vkpdx_close(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    end_handle(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI vkpdx_read(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    if (!is_owner(irp))
        return complete(irp, STATUS_ACCESS_DENIED, 0);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI vkpdx_write(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG length = sp->Parameters.Write.Length;
    const void *data = NULL;
    (void)device;

    if (!is_owner(irp))
        return complete(irp, STATUS_ACCESS_DENIED, 0);
    if (length) {
        if (irp->MdlAddress)
            data = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        else if (irp->AssociatedIrp.SystemBuffer)
            data = irp->AssociatedIrp.SystemBuffer;
        else
            data = irp->UserBuffer;
        if (!data)
            return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    emit(VKPDX_REC_WRITE, data, length);
    return complete(irp, STATUS_SUCCESS, length);
}

static NTSTATUS NTAPI vkpdx_flush(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    if (!is_owner(irp))
        return complete(irp, STATUS_ACCESS_DENIED, 0);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI vkpdx_other(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    if (!is_owner(irp))
        return complete(irp, STATUS_ACCESS_DENIED, 0);
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* Copies a setting into the output buffer of a METHOD_BUFFERED IOCTL. */
static NTSTATUS give(PIRP irp, ULONG out_len, const void *what, ULONG size, ULONG_PTR *information)
{
    if (out_len < size)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, what, size);
    *information = size;
    return STATUS_SUCCESS;
}

static BOOLEAN have_input(ULONG in_len, const void *buf, ULONG size)
{
    return in_len >= size && buf != NULL;
}

static void set_dtr(ULONG on)
{
    g.dtr = on;
    emit(on ? VKPDX_REC_DTR_UP : VKPDX_REC_DTR_DOWN, NULL, 0);
}

static void set_rts(ULONG on)
{
    g.rts = on;
    emit(on ? VKPDX_REC_RTS_UP : VKPDX_REC_RTS_DOWN, NULL, 0);
}

static NTSTATUS NTAPI vkpdx_ioctl(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG in_len = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out_len = sp->Parameters.DeviceIoControl.OutputBufferLength;
    void *buf = irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR info = 0;
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN other = TRUE; /* recorded as OTHER_IOCTL */
    (void)device;

    if (!is_owner(irp))
        return complete(irp, STATUS_ACCESS_DENIED, 0);


    switch (code) {
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        struct vkpdx_record_timeouts t;
        other = FALSE;
        if (in_len < sizeof(SERIAL_TIMEOUTS) || !buf) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.timeouts, buf, sizeof(SERIAL_TIMEOUTS));
        t.read_interval = g.timeouts.ReadIntervalTimeout;
        t.read_total_multiplier = g.timeouts.ReadTotalTimeoutMultiplier;
        t.read_total_constant = g.timeouts.ReadTotalTimeoutConstant;
        t.write_total_multiplier = g.timeouts.WriteTotalTimeoutMultiplier;
        t.write_total_constant = g.timeouts.WriteTotalTimeoutConstant;
        emit(VKPDX_REC_TIMEOUTS, &t, sizeof(t));
        break;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        status = give(irp, out_len, &g.timeouts, sizeof(g.timeouts), &info);
        break;
    case IOCTL_SERIAL_SET_DTR:
        other = FALSE;
        set_dtr(1);
        break;
    case IOCTL_SERIAL_CLR_DTR:
        other = FALSE;
        set_dtr(0);
        break;
    case IOCTL_SERIAL_SET_RTS:
        other = FALSE;
        set_rts(1);
        break;
    case IOCTL_SERIAL_CLR_RTS:
        other = FALSE;
        set_rts(0);
        break;
    case IOCTL_SERIAL_GET_DTRRTS: {
        ULONG v = (g.dtr ? SERIAL_DTR_STATE : 0) | (g.rts ? SERIAL_RTS_STATE : 0);
        status = give(irp, out_len, &v, sizeof(v), &info);
        break;
    }
    case IOCTL_SERIAL_GET_MODEM_CONTROL: {
        ULONG v = g.modem_control | (g.dtr ? SERIAL_IOC_MCR_DTR : 0) | (g.rts ? SERIAL_IOC_MCR_RTS : 0);
        status = give(irp, out_len, &v, sizeof(v), &info);
        break;
    }
    case IOCTL_SERIAL_SET_MODEM_CONTROL: {
        ULONG v;
        if (!have_input(in_len, buf, sizeof(ULONG))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&v, buf, sizeof(v));
        emit(VKPDX_REC_OTHER_IOCTL, &code, sizeof(code));
        other = FALSE;
        g.modem_control = v & ~(ULONG)(SERIAL_IOC_MCR_DTR | SERIAL_IOC_MCR_RTS);
        if (!(v & SERIAL_IOC_MCR_DTR) != !g.dtr)
            set_dtr((v & SERIAL_IOC_MCR_DTR) != 0);
        if (!(v & SERIAL_IOC_MCR_RTS) != !g.rts)
            set_rts((v & SERIAL_IOC_MCR_RTS) != 0);
        break;
    }
    case IOCTL_SERIAL_SET_BAUD_RATE:
        other = FALSE;
        if (!have_input(in_len, buf, sizeof(SERIAL_BAUD_RATE))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.baud, buf, sizeof(ULONG));
        line_changed();
        break;
    case IOCTL_SERIAL_GET_BAUD_RATE:
        status = give(irp, out_len, &g.baud, sizeof(g.baud), &info);
        break;
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        other = FALSE;
        if (!have_input(in_len, buf, sizeof(SERIAL_LINE_CONTROL))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.line, buf, sizeof(g.line));
        line_changed();
        break;
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        status = give(irp, out_len, &g.line, sizeof(g.line), &info);
        break;
    case IOCTL_SERIAL_SET_HANDFLOW:
        other = FALSE;
        if (!have_input(in_len, buf, sizeof(SERIAL_HANDFLOW))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.handflow, buf, sizeof(g.handflow));
        line_changed();
        break;
    case IOCTL_SERIAL_GET_HANDFLOW:
        status = give(irp, out_len, &g.handflow, sizeof(g.handflow), &info);
        break;
    case IOCTL_SERIAL_SET_CHARS:
        if (!have_input(in_len, buf, sizeof(SERIAL_CHARS))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.chars, buf, sizeof(g.chars));
        break;
    case IOCTL_SERIAL_GET_CHARS:
        status = give(irp, out_len, &g.chars, sizeof(g.chars), &info);
        break;
    case IOCTL_SERIAL_SET_WAIT_MASK:
        if (!have_input(in_len, buf, sizeof(ULONG))) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        RtlCopyMemory(&g.wait_mask, buf, sizeof(ULONG));
        break;
    case IOCTL_SERIAL_GET_WAIT_MASK:
        status = give(irp, out_len, &g.wait_mask, sizeof(g.wait_mask), &info);
        break;
    case IOCTL_SERIAL_GET_MODEMSTATUS: {
        ULONG v = 0; /* nothing connected: no CTS, DSR, RING, RLSD */
        status = give(irp, out_len, &v, sizeof(v), &info);
        break;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_STATUS st;
        RtlZeroMemory(&st, sizeof(st));
        status = give(irp, out_len, &st, sizeof(st), &info);
        break;
    }
    case IOCTL_SERIAL_GET_STATS: {
        SERIALPERF_STATS st;
        RtlZeroMemory(&st, sizeof(st));
        status = give(irp, out_len, &st, sizeof(st), &info);
        break;
    }
    case IOCTL_SERIAL_GET_PROPERTIES: {
        SERIAL_COMMPROP p;
        RtlZeroMemory(&p, sizeof(p));
        p.PacketLength = sizeof(p);
        p.PacketVersion = 2;
        p.ServiceMask = 1; /* SERIAL_SP_SERIALCOMM */
        p.MaxTxQueue = 0;
        p.MaxRxQueue = 0;
        p.MaxBaud = SERIAL_BAUD_USER;
        p.ProvSubType = 1; /* SERIAL_SP_RS232 */
        p.ProvCapabilities = SERIAL_PCF_DTRDSR | SERIAL_PCF_RTSCTS | SERIAL_PCF_CD | SERIAL_PCF_PARITY_CHECK |
                             SERIAL_PCF_XONXOFF | SERIAL_PCF_SETXCHAR | SERIAL_PCF_TOTALTIMEOUTS |
                             SERIAL_PCF_INTTIMEOUTS;
        p.SettableParams = SERIAL_SP_PARITY | SERIAL_SP_BAUD | SERIAL_SP_DATABITS | SERIAL_SP_STOPBITS |
                           SERIAL_SP_HANDSHAKING | SERIAL_SP_PARITY_CHECK | SERIAL_SP_CARRIER_DETECT;
        p.SettableBaud = 0x1006ffffu;
        p.SettableData = SERIAL_DATABITS_5 | SERIAL_DATABITS_6 | SERIAL_DATABITS_7 | SERIAL_DATABITS_8;
        p.SettableStopParity = SERIAL_STOPBITS_10 | SERIAL_STOPBITS_15 | SERIAL_STOPBITS_20 | SERIAL_PARITY_NONE |
                               SERIAL_PARITY_ODD | SERIAL_PARITY_EVEN | SERIAL_PARITY_MARK | SERIAL_PARITY_SPACE;
        p.CurrentTxQueue = 0;
        p.CurrentRxQueue = 0;
        /* The caller's buffer may be the short COMMPROP without ProvChar. */
        if (out_len < FIELD_OFFSET(SERIAL_COMMPROP, ProvChar)) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        status = give(irp, out_len, &p, FIELD_OFFSET(SERIAL_COMMPROP, ProvChar), &info);
        break;
    }
    case IOCTL_SERIAL_CONFIG_SIZE: {
        ULONG v = 0;
        status = give(irp, out_len, &v, sizeof(v), &info);
        break;
    }
    case IOCTL_SERIAL_WAIT_ON_MASK: {
        /* Nothing ever happens on this line; answer at once with no event
         * rather than leave the caller waiting for ever. */
        ULONG v = 0;
        status = give(irp, out_len, &v, sizeof(v), &info);
        break;
    }
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
    case IOCTL_SERIAL_PURGE:
    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF:
    case IOCTL_SERIAL_SET_XON:
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
    case IOCTL_SERIAL_RESET_DEVICE:
    case IOCTL_SERIAL_CLEAR_STATS:
    case IOCTL_SERIAL_LSRMST_INSERT:
    case IOCTL_SERIAL_SET_FIFO_CONTROL:
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }

    if (other)
        emit(VKPDX_REC_OTHER_IOCTL, &code, sizeof(code));
    return complete(irp, status, info);
}

/* ---------------------------------------------------------------------- */
/* Load and unload                                                         */

static void NTAPI vkpdx_unload(PDRIVER_OBJECT driver)
{
    (void)driver;
    link_remove();
    record_close();
    if (g.service_key) {
        ZwClose(g.service_key);
        g.service_key = NULL;
    }
    if (g.device) {
        IoDeleteDevice(g.device);
        g.device = NULL;
    }
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path)
{
    OBJECT_ATTRIBUTES oa;
    NTSTATUS status;
    ULONG i;

    RtlZeroMemory(&g, sizeof(g));
    RtlInitUnicodeString(&g.device_name, device_name_text);
    RtlInitUnicodeString(&g.link_name, link_name_text);
    KeQueryPerformanceCounter(&g.qpc_freq);

    /* A port's power-on settings: 9600 8N1, no flow control, no time-outs. */
    g.baud = 9600;
    g.line.WordLength = 8;
    g.line.Parity = NO_PARITY;
    g.line.StopBits = STOP_BIT_1;
    g.chars.XonChar = 0x11;
    g.chars.XoffChar = 0x13;
    line_settings_now(&g.line_recorded);

    if (registry_path) {
        InitializeObjectAttributes(&oa, registry_path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        if (!NT_SUCCESS(ZwOpenKey(&g.service_key, KEY_QUERY_VALUE, &oa)))
            g.service_key = NULL;
    }

    for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
        driver->MajorFunction[i] = vkpdx_other;
    driver->MajorFunction[IRP_MJ_CREATE] = vkpdx_create;
    driver->MajorFunction[IRP_MJ_CLEANUP] = vkpdx_cleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = vkpdx_close;
    driver->MajorFunction[IRP_MJ_READ] = vkpdx_read;
    driver->MajorFunction[IRP_MJ_WRITE] = vkpdx_write;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = vkpdx_flush;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = vkpdx_ioctl;
    driver->DriverUnload = vkpdx_unload;

    status = IoCreateDevice(driver, 0, &g.device_name, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &g.device);
    if (!NT_SUCCESS(status)) {
        vkpdx_unload(driver);
        return status;
    }
    g.device->Flags |= DO_BUFFERED_IO;
    g.device->Flags &= ~DO_DEVICE_INITIALIZING;

    link_restore();
    if (!g.link_present) {
        vkpdx_unload(driver);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    return STATUS_SUCCESS;
}
