/*
 * qemu_trapno_fix.c - preloaded into the 32-bit Wine processes that run
 * under qemu-i386 user emulation (on machines whose kernel has 32-bit
 * emulation turned off, see wine32-env.sh).
 *
 * qemu 7.2 fills the trap number of every signal frame with -1. Wine's
 * i386 signal handlers decide by that number what a fault was; with -1
 * every page fault Wine expects to handle (guard pages, pointer checks in
 * __TRY blocks, write watches) becomes an unhandled illegal instruction,
 * and the process dies. This library wraps sigaction(): for SIGSEGV,
 * SIGILL, SIGBUS, SIGFPE and SIGTRAP handlers it installs a trampoline that
 * puts the trap number back from the signal and its si_code, then calls
 * Wine's handler. The error code qemu already fills correctly.
 *
 * Built without libc headers (no 32-bit development files are needed):
 *   gcc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding qemu_trapno_fix.c \
 *       /lib/i386-linux-gnu/libc.so.6 -o libqemutrapfix.so
 * A 64-bit build of the same file is an empty library (so that the
 * LD_PRELOAD path with $LIB also works for 64-bit programs started from
 * Wine, such as wineserver).
 */
#if defined(__i386__)

extern void *dlsym(void *handle, const char *name);
#define RTLD_NEXT ((void *)-1l)

/* glibc's i386 struct sigaction */
struct gsigaction {
    void *handler;
    unsigned long mask[32];
    int flags;
    void *restorer;
};

#define SA_SIGINFO_FLAG 4
#define SIG_ILL 4
#define SIG_TRAP 5
#define SIG_BUS 7
#define SIG_FPE 8
#define SIG_SEGV 11
#define SI_KERNEL_CODE 0x80
#define TRAP_TRACE_CODE 2
#define FPE_INTDIV_CODE 1
#define FPE_INTOVF_CODE 2

/* ucontext_t: uc_flags, uc_link, uc_stack (12 bytes), then gregs[19] */
#define GREGS_OFFSET 20
#define REG_TRAPNO_INDEX 12

typedef void (*info_handler)(int, void *, void *);
typedef int (*sigaction_fn)(int, const struct gsigaction *, struct gsigaction *);

static info_handler wine_handlers[65];
static sigaction_fn real_sigaction;

static int handled_signal(int sig)
{
    return sig == SIG_ILL || sig == SIG_TRAP || sig == SIG_BUS || sig == SIG_FPE || sig == SIG_SEGV;
}

static void trampoline(int sig, void *info, void *ucontext)
{
    int *trapno = (int *)((char *)ucontext + GREGS_OFFSET) + REG_TRAPNO_INDEX;
    int code = ((int *)info)[2]; /* si_signo, si_errno, si_code */

    if (*trapno == -1) {
        switch (sig) {
        case SIG_SEGV:
            *trapno = code == SI_KERNEL_CODE ? 13 /* general protection */ : 14 /* page fault */;
            break;
        case SIG_BUS:
            *trapno = 17; /* alignment check */
            break;
        case SIG_ILL:
            *trapno = 6; /* invalid opcode */
            break;
        case SIG_FPE:
            *trapno = (code == FPE_INTDIV_CODE || code == FPE_INTOVF_CODE) ? 0 : 16;
            break;
        case SIG_TRAP:
            *trapno = code == TRAP_TRACE_CODE ? 1 : 3;
            break;
        }
    }
    wine_handlers[sig](sig, info, ucontext);
}

int sigaction(int sig, const struct gsigaction *act, struct gsigaction *old)
{
    struct gsigaction copy;
    info_handler previous;
    int ret;

    if (!real_sigaction)
        real_sigaction = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
    if (sig <= 0 || sig > 64 || !handled_signal(sig))
        return real_sigaction(sig, act, old);

    previous = wine_handlers[sig];
    if (act && (act->flags & SA_SIGINFO_FLAG) && (unsigned long)act->handler > 1ul) {
        copy = *act;
        wine_handlers[sig] = (info_handler)act->handler;
        copy.handler = (void *)trampoline;
        ret = real_sigaction(sig, &copy, old);
        if (ret != 0)
            wine_handlers[sig] = previous;
    } else {
        ret = real_sigaction(sig, act, old);
    }
    if (ret == 0 && old && old->handler == (void *)trampoline)
        old->handler = (void *)previous;
    return ret;
}

#else
/* 64-bit: nothing to do. */
int qemu_trapno_fix_unused;
#endif
