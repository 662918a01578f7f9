#!/usr/bin/env bash
# wine32-env.sh - makes 32-bit Wine runnable on this machine and prints the
# environment it needs, for eval:
#
#     eval "$(tools/wine/wine32/wine32-env.sh)" || exit 1
#
# Machines of this project's kind run a kernel whose 32-bit emulation is
# turned off ("32-bit emulation disabled. You can reenable with
# ia32_emulation=on" in dmesg; every i386 ELF fails with "Exec format
# error"), so Wine's 32-bit loader cannot start. Then this script, as root:
#   - installs qemu-user-static (Debian) if it is missing,
#   - mounts binfmt_misc and registers qemu-i386-static for i386 ELF files
#     (flag F, so it works for every process from then on, until reboot),
#   - builds libqemutrapfix.so (qemu_trapno_fix.c) into the cache folder and
#     prints QEMU_SET_ENV so that every emulated process preloads it.
# Where 32-bit programs run natively, it does nothing and prints nothing.
# Wine's server is the native 64-bit one (package wine64) in both cases.
#
# Optional argument: the cache folder for the library (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/flashlyn-wine32). Messages go to stderr;
# exit status non-zero when 32-bit programs still cannot run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/flashlyn-wine32}"
binfmt=/proc/sys/fs/binfmt_misc
entry="$binfmt/qemu-i386"
qemu=/usr/bin/qemu-i386-static
say() { echo "wine32-env: $*" >&2; }

# A 32-bit program that exits with 42, made with the host assembler.
probe_bin() {
    local bin="$cache/i386-probe"
    if [ ! -x "$bin" ]; then
        mkdir -p "$cache"
        printf '.globl _start\n_start:\n movl $1, %%eax\n movl $42, %%ebx\n int $0x80\n' > "$cache/i386-probe.S"
        as --32 "$cache/i386-probe.S" -o "$cache/i386-probe.o" && ld -m elf_i386 "$cache/i386-probe.o" -o "$bin"
    fi
    echo "$bin"
}

runs_32bit() {
    local bin rc=0
    bin="$(probe_bin)" || return 1
    ( "$bin" ) 2>/dev/null || rc=$?
    [ "$rc" -eq 42 ]
}

if [ -e "$entry" ] && grep -q '^enabled' "$entry" 2>/dev/null; then
    using_qemu=1
elif runs_32bit; then
    exit 0 # native 32-bit support: nothing to do
else
    using_qemu=1
    if [ "$(id -u)" != 0 ]; then
        say "32-bit programs cannot run here and setting up qemu-i386 needs root"
        exit 1
    fi
    if [ ! -x "$qemu" ]; then
        say "installing qemu-user-static"
        if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >/dev/null 2>&1; then
            apt-get update -qq >/dev/null 2>&1 || true
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >/dev/null 2>&1 ||
                { say "cannot install qemu-user-static"; exit 1; }
        fi
    fi
    if [ ! -e "$binfmt/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" || { say "cannot mount binfmt_misc"; exit 1; }
    fi
    if [ ! -e "$entry" ]; then
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
            > "$binfmt/register" || { say "cannot register qemu-i386 with binfmt_misc"; exit 1; }
    fi
    runs_32bit || { say "32-bit programs still do not run under qemu-i386"; exit 1; }
fi

if [ "${using_qemu:-0}" = 1 ]; then
    if [ ! -x /usr/lib/wine/wineserver64 ]; then
        # The 32-bit wineserver would run emulated too: slow, and the only hub of all
        # Wine traffic. The 64-bit one speaks the same protocol.
        say "installing wine64 (native wineserver)"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wine64 >/dev/null 2>&1 || say "cannot install wine64; the emulated wineserver is used"
    fi
    if [ ! -x /usr/lib/wine/wine-preloader ]; then
        # Without the preloader, Wine cannot reserve its fixed addresses under qemu
        # ("failed to map the shared user data").
        say "installing wine32-preloader"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wine32-preloader:i386 >/dev/null 2>&1 || say "cannot install wine32-preloader"
    fi
    lib32="$cache/lib/i386-linux-gnu/libqemutrapfix.so"
    lib64="$cache/lib/x86_64-linux-gnu/libqemutrapfix.so"
    src="$here/qemu_trapno_fix.c"
    if [ ! -f "$lib32" ] || [ "$src" -nt "$lib32" ]; then
        mkdir -p "$(dirname "$lib32")" "$(dirname "$lib64")"
        gcc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding "$src" /lib/i386-linux-gnu/libc.so.6 -o "$lib32.tmp" &&
            mv "$lib32.tmp" "$lib32" || { say "cannot build $lib32"; exit 1; }
    fi
    if [ ! -f "$lib64" ] || [ "$src" -nt "$lib64" ]; then
        gcc -O2 -fPIC -shared -nostdlib "$src" -o "$lib64.tmp" && mv "$lib64.tmp" "$lib64" ||
            { say "cannot build $lib64"; exit 1; }
    fi
    # $LIB is expanded by each process's own ld.so, so the 64-bit programs Wine starts
    # (the wineserver) load the empty 64-bit twin instead of failing on the 32-bit one.
    printf "export QEMU_SET_ENV='LD_PRELOAD=%s/\$LIB/libqemutrapfix.so'\n" "$cache"
    printf "export FLASHLYN_WINE32_QEMU=1\n"
fi
