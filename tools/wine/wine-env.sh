#!/usr/bin/env bash
# wine-env.sh PREFIX_DIR - prints the environment for running programs in a
# prefix made by make-prefix.sh, for eval:
#
#     eval "$(tools/wine/wine-env.sh build/wine-prefix)" && wine Flashlyn.exe
#
# WINEPREFIX, WINEARCH=win32, WINEDEBUG=-all, and, on machines whose kernel
# cannot run 32-bit programs, what qemu-i386 needs (wine32/wine32-env.sh).
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX_DIR" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/wine32/wine32-env.sh" || exit 1
printf 'export WINEPREFIX=%q\n' "$(realpath -m "$1")"
printf 'export WINEARCH=win32\n'
printf 'export WINEDEBUG=%q\n' "${WINEDEBUG:--all}"
