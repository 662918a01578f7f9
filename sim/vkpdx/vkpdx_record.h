/*
 * vkpdx_record.h - the record format written by the virtual VKPDX driver.
 *
 * Plain C header, usable from the Windows kernel-mode driver (mingw-w64
 * i686, freestanding) and from Linux C or C++ programs (the simulator, the
 * decoder vkpdx-dump, tests).
 *
 * The driver appends to the file, FIFO or pseudo-terminal named by the
 * REG_SZ value RecordPath of its service key (an NT path such as
 * \??\Z:\tmp\rec.bin) one frame per event, in the order the events happened:
 *
 *     struct vkpdx_record_header   (24 bytes, little-endian)
 *     payload                      (header.length bytes)
 *
 * Every frame is written with one write call, so a reader on a FIFO never
 * sees half a frame from the writer's side (it may still have to read a
 * frame in several pieces).
 */
#ifndef VKPDX_RECORD_H
#define VKPDX_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VKPDX_RECORD_MAGIC 0x52504B56u /* "VKPR" read as little-endian bytes */

struct vkpdx_record_header {       /* 24 bytes */
    uint32_t magic;    /* VKPDX_RECORD_MAGIC */
    uint16_t type;     /* enum vkpdx_record_type */
    uint16_t flags;    /* 0 */
    uint64_t time_us;  /* monotonic microseconds (KeQueryPerformanceCounter scaled), same clock for all records */
    uint32_t length;   /* payload bytes that follow */
    uint32_t seq;      /* 0,1,2,... per driver load */
};

enum vkpdx_record_type {
    VKPDX_REC_OPEN          = 1,  /* a handle was opened (payload: none) */
    VKPDX_REC_OPEN_REFUSED  = 2,  /* a second, concurrent open slipped through and is refused (payload: none) */
    VKPDX_REC_CLOSE         = 3,  /* the accepted handle was closed (payload: none) */
    VKPDX_REC_WRITE         = 4,  /* payload: the bytes written */
    VKPDX_REC_DTR_UP        = 5,  /* payload: none */
    VKPDX_REC_DTR_DOWN      = 6,
    VKPDX_REC_RTS_UP        = 7,
    VKPDX_REC_RTS_DOWN      = 8,
    VKPDX_REC_TIMEOUTS      = 9,  /* payload: struct vkpdx_record_timeouts */
    VKPDX_REC_LINE_SETTINGS = 10, /* payload: struct vkpdx_record_line_settings */
    VKPDX_REC_OTHER_IOCTL   = 11  /* payload: uint32_t ioctl code */
};

/* Payload of VKPDX_REC_TIMEOUTS: what SetCommTimeouts sent (20 bytes). */
struct vkpdx_record_timeouts {
    uint32_t read_interval;
    uint32_t read_total_multiplier;
    uint32_t read_total_constant;
    uint32_t write_total_multiplier;
    uint32_t write_total_constant;
};

/* Payload of VKPDX_REC_LINE_SETTINGS (16 bytes): the line settings after
 * SetCommState (or the single IOCTLs SET_BAUD_RATE / SET_LINE_CONTROL /
 * SET_HANDFLOW), recorded once when they differ from the last recorded ones,
 * just before the next record of another type (so one SetCommState gives one
 * record). parity and stop_bits use the DCB / SERIAL_LINE_CONTROL codes
 * (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop_bits 0 one, 1 one and
 * a half, 2 two). */
struct vkpdx_record_line_settings {
    uint32_t baud;
    uint8_t  data_bits;
    uint8_t  parity;
    uint8_t  stop_bits;
    uint8_t  pad;                 /* 0 */
    uint32_t control_handshake;   /* SERIAL_HANDFLOW.ControlHandShake */
    uint32_t flow_replace;        /* SERIAL_HANDFLOW.FlowReplace */
};

#ifdef __cplusplus
}
static_assert(sizeof(struct vkpdx_record_header) == 24, "vkpdx_record_header must be 24 bytes");
static_assert(sizeof(struct vkpdx_record_timeouts) == 20, "vkpdx_record_timeouts must be 20 bytes");
static_assert(sizeof(struct vkpdx_record_line_settings) == 16, "vkpdx_record_line_settings must be 16 bytes");
#else
_Static_assert(sizeof(struct vkpdx_record_header) == 24, "vkpdx_record_header must be 24 bytes");
_Static_assert(sizeof(struct vkpdx_record_timeouts) == 20, "vkpdx_record_timeouts must be 20 bytes");
_Static_assert(sizeof(struct vkpdx_record_line_settings) == 16, "vkpdx_record_line_settings must be 16 bytes");
#endif

#endif /* VKPDX_RECORD_H */
