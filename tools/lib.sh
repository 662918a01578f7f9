# Shared steps of ./run. Sourced; ROOT is the repository.

log() { printf '\n== %s\n' "$*" >&2; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

APT_UPDATED=0
apt_install() {
  [ $# -gt 0 ] || return 0
  if [ "$APT_UPDATED" = 0 ]; then as_root apt-get update -qq; APT_UPDATED=1; fi
  log "installing: $*"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Whether this kernel runs 32-bit x86 programs (natively or through a binfmt handler).
i386_runs() {
  local dir
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1,%%eax\n movl $42,%%ebx\n int $0x80\n' >"$dir/t.S"
  as --32 "$dir/t.S" -o "$dir/t.o" && ld -m elf_i386 "$dir/t.o" -o "$dir/t" 2>/dev/null
  local rc=0
  "$dir/t" 2>/dev/null || rc=$?
  rm -rf "$dir"
  [ "$rc" = 42 ]
}

install_deps() {
  local base=(cmake ninja-build g++ binutils pkg-config googletest libgtest-dev libbenchmark-dev
              g++-mingw-w64-i686 xvfb xdotool x11-utils socat python3 clang)
  # shellcheck disable=SC2046
  apt_install $(missing_packages "${base[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    APT_UPDATED=0
  fi
  # shellcheck disable=SC2046
  apt_install $(missing_packages wine wine32:i386 wine32-preloader:i386)
  # Some kernels run no 32-bit x86 code of their own: then Wine's 32-bit
  # processes run through qemu's user-mode emulator.
  if ! i386_runs; then
    # shellcheck disable=SC2046
    apt_install $(missing_packages qemu-user-static)
    register_qemu_i386
    i386_runs || { echo "this machine cannot run 32-bit x86 programs" >&2; return 1; }
  fi
}

# Debian registers no i386 handler on amd64, where i386 is normally native.
register_qemu_i386() {
  local misc=/proc/sys/fs/binfmt_misc
  [ -e "$misc/register" ] || as_root mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || true
  [ -e "$misc/qemu-i386" ] && { echo 1 | as_root tee "$misc/qemu-i386" >/dev/null; return 0; }
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':qemu-i386:M::%s:%s:/usr/bin/qemu-i386-static:F\n' "$magic" "$mask" |
    as_root tee "$misc/register" >/dev/null
}

build_preset() {
  local preset=$1
  log "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
}

build_all() {
  local p
  for p in native-debug native-asan native-release win32-release; do build_preset "$p"; done
}

# The 32-bit Wine prefix of the tests, with the virtual display's driver.
WINE_PREFIX_DIR=$ROOT/build/wine-prefix
wine_env() {
  export WINEPREFIX=$WINE_PREFIX_DIR WINEARCH=win32 WINEDEBUG=-all
}
make_wine_prefix() {
  wine_env
  if [ -x "$ROOT/sim/vkpdx/make-prefix.sh" ] && [ -f "$ROOT/build/win32-release/sim/vkpdx/vkpdx.sys" ]; then
    "$ROOT/sim/vkpdx/make-prefix.sh" "$WINEPREFIX" "$ROOT/build/win32-release/sim/vkpdx/vkpdx.sys"
  elif [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "making Wine prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
}

TEST_FAILURES=0
run_step() {
  local name=$1
  shift
  log "$name"
  if ! "$@"; then
    echo "FAILED: $name" >&2
    TEST_FAILURES=$((TEST_FAILURES + 1))
  fi
}

run_all_tests() {
  run_step "native unit tests" ctest --preset native-debug -j"$(nproc)"
  run_step "native unit tests, sanitizers" ctest --preset native-asan -j"$(nproc)"
  make_wine_prefix
  run_step "Windows unit tests under Wine" ctest --preset win32-release
  local e2e
  for e2e in "$ROOT"/tests/e2e/*/run.sh; do
    [ -x "$e2e" ] || continue
    run_step "end-to-end: $(basename "$(dirname "$e2e")")" "$e2e" "$ROOT/build/win32-release" "$ROOT/build/native-release"
  done
  if [ "$TEST_FAILURES" -gt 0 ]; then
    echo "test steps failed: $TEST_FAILURES" >&2
    return 1
  fi
  echo "all test steps passed"
}
