/*
 * port_log.so: preloaded into flashlyn-cli by the pacing benchmark, it notes
 * on the monotonic clock when each write to the port begins and ends, each
 * open and close of the port, each absolute deadline given to a timerfd and
 * each tick read from it. The notes stay in memory during the run and are
 * written out at exit, so that the run itself does no extra I/O. Notes may
 * come from several threads.
 *
 *   FLASHLYN_BENCH_PORT  the port name exactly as given to --port
 *   FLASHLYN_BENCH_PORT_DIR  or a folder: every name in it is a port (for a
 *                        program with several ports); the notes then say which
 *   FLASHLYN_BENCH_LOG   where the notes go, one event a line:
 *     O t fd name      the port name was opened (t: when open returned)
 *     W t0 t1 n fd     n bytes written to the port on fd between t0 and t1
 *     C t fd           the port on fd is being closed
 *     A t deadline     a timerfd was armed at t for the absolute deadline
 *     F t n            a timerfd tick of n expirations was read at t
 *     P c0 c1          the process's CPU time before and after writing these
 *                      notes out, so that a measure of it can leave them out
 *   All times are CLOCK_MONOTONIC nanoseconds, c0 and c1 CLOCK_PROCESS_CPUTIME_ID.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

enum { kMaxEvents = 1 << 20, kMaxFds = 1024, kMaxNames = 4096 };

struct event {
    char kind;
    int fd;
    int64_t t0, t1, value;
};

static struct event g_events[kMaxEvents];
static int g_count;
static const char* g_names[kMaxNames];
static int g_nameCount;
static unsigned char g_portFd[kMaxFds];
static unsigned char g_timerFd[kMaxFds];

static int64_t clock_ns(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t now_ns(void) {
    return clock_ns(CLOCK_MONOTONIC);
}

static void note_fd(char kind, int fd, int64_t t0, int64_t t1, int64_t value) {
    const int i = __atomic_fetch_add(&g_count, 1, __ATOMIC_RELAXED);
    if (i >= kMaxEvents) return;
    g_events[i].kind = kind;
    g_events[i].fd = fd;
    g_events[i].t0 = t0;
    g_events[i].t1 = t1;
    g_events[i].value = value;
}

static void note(char kind, int64_t t0, int64_t t1, int64_t value) {
    note_fd(kind, -1, t0, t1, value);
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

static int is_port(const char* path) {
    const char* port = getenv("FLASHLYN_BENCH_PORT");
    const char* dir = getenv("FLASHLYN_BENCH_PORT_DIR");
    if (!path) return 0;
    if (port && strcmp(port, path) == 0) return 1;
    const size_t n = dir ? strlen(dir) : 0;
    return n > 0 && strncmp(dir, path, n) == 0 && path[n] == '/' && !strchr(path + n + 1, '/');
}

/* The number of the port's name in g_names, kept for the notes. */
static int64_t name_of(const char* path) {
    const int count = __atomic_load_n(&g_nameCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < count; ++i)
        if (g_names[i] && strcmp(g_names[i], path) == 0) return i;
    const int i = __atomic_fetch_add(&g_nameCount, 1, __ATOMIC_ACQ_REL);
    if (i >= kMaxNames) return -1;
    g_names[i] = strdup(path);
    return i;
}

static int tracked(const unsigned char* table, int fd) {
    return fd >= 0 && fd < kMaxFds && table[fd];
}

static int opened(const char* path, int fd) {
    if (fd >= 0 && fd < kMaxFds && is_port(path)) {
        g_portFd[fd] = 1;
        note_fd('O', fd, now_ns(), name_of(path), fd);
    }
    return fd;
}

typedef int (*open_fn)(const char*, int, ...);

int open(const char* path, int flags, ...) {
    static open_fn real;
    if (!real) real = (open_fn)next("open");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    static open_fn real;
    if (!real) real = (open_fn)next("open64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return opened(path, real(path, flags, mode));
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))next("write");
    if (!tracked(g_portFd, fd)) return real(fd, data, size);
    const int64_t t0 = now_ns();
    const ssize_t n = real(fd, data, size);
    note_fd('W', fd, t0, now_ns(), n);
    return n;
}

int close(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))next("close");
    if (tracked(g_portFd, fd)) {
        note_fd('C', fd, now_ns(), 0, fd);
        g_portFd[fd] = 0;
    }
    if (fd >= 0 && fd < kMaxFds) g_timerFd[fd] = 0;
    return real(fd);
}

int timerfd_create(int clockid, int flags) {
    static int (*real)(int, int);
    if (!real) real = (int (*)(int, int))next("timerfd_create");
    const int fd = real(clockid, flags);
    if (fd >= 0 && fd < kMaxFds) g_timerFd[fd] = 1;
    return fd;
}

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
    static int (*real)(int, int, const struct itimerspec*, struct itimerspec*);
    if (!real)
        real = (int (*)(int, int, const struct itimerspec*, struct itimerspec*))next(
            "timerfd_settime");
    if (tracked(g_timerFd, fd) && (flags & TFD_TIMER_ABSTIME) && value) {
        note('A', now_ns(), 0,
             (int64_t)value->it_value.tv_sec * 1000000000 + value->it_value.tv_nsec);
    }
    return real(fd, flags, value, old);
}

ssize_t read(int fd, void* data, size_t size) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t))next("read");
    const ssize_t n = real(fd, data, size);
    if (n == (ssize_t)sizeof(uint64_t) && tracked(g_timerFd, fd)) {
        uint64_t expirations;
        memcpy(&expirations, data, sizeof expirations);
        note('F', now_ns(), 0, (int64_t)expirations);
    }
    return n;
}

__attribute__((destructor)) static void flush_notes(void) {
    const char* path = getenv("FLASHLYN_BENCH_LOG");
    if (!path) return;
    const int64_t cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    FILE* out = fopen(path, "w");
    if (!out) return;
    const int count = g_count < kMaxEvents ? g_count : kMaxEvents;
    for (int i = 0; i < count; ++i) {
        const struct event* e = &g_events[i];
        switch (e->kind) {
            case 'W':
                fprintf(out, "W %lld %lld %lld %d\n", (long long)e->t0, (long long)e->t1,
                        (long long)e->value, e->fd);
                break;
            case 'O':
                fprintf(out, "O %lld %lld %s\n", (long long)e->t0, (long long)e->value,
                        e->t1 >= 0 && e->t1 < kMaxNames && g_names[e->t1] ? g_names[e->t1] : "?");
                break;
            case 'C':
                fprintf(out, "C %lld %lld\n", (long long)e->t0, (long long)e->value);
                break;
            case 'A':
            case 'F':
                fprintf(out, "%c %lld %lld\n", e->kind, (long long)e->t0, (long long)e->value);
                break;
            default:
                fprintf(out, "%c %lld\n", e->kind, (long long)e->t0);
        }
    }
    if (g_count > kMaxEvents) fprintf(out, "X overflow\n");
    fflush(out);
    fprintf(out, "P %lld %lld\n", (long long)cpu, (long long)clock_ns(CLOCK_PROCESS_CPUTIME_ID));
    fclose(out);
}
