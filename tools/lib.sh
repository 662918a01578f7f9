# shellcheck shell=bash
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

# What the demo runs: the two programs, built from source, and python3 for
# its verdict. Nothing of Windows, the tests or the benchmarks.
install_demo_deps() {
  # shellcheck disable=SC2046
  apt_install $(missing_packages cmake ninja-build g++ python3 nlohmann-json3-dev libsqlite3-dev
                libpq-dev)
}

install_deps() {
  local base=(cmake ninja-build g++ binutils pkg-config googletest libgtest-dev libbenchmark-dev
              g++-mingw-w64-i686 xvfb xdotool x11-utils imagemagick socat python3 clang libclang-rt-dev
              man-db python3-matplotlib optipng nlohmann-json3-dev chromium chromium-driver
              python3-selenium libsqlite3-dev libpq-dev postgresql)
  # shellcheck disable=SC2046
  apt_install $(missing_packages "${base[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    APT_UPDATED=0
  fi
  # fonts-wine: Wine's own fonts, among them the glyphs of the caption buttons that ./run gui shows.
  # shellcheck disable=SC2046
  apt_install $(missing_packages wine wine64 wine32:i386 wine32-preloader:i386 fonts-wine)
  # Some kernels run no 32-bit x86 code of their own: then Wine's 32-bit
  # processes run through qemu's user-mode emulator, which this sets up.
  "$ROOT/tools/wine/wine32/wine32-env.sh" >/dev/null
}

build_preset() {
  local preset=$1
  log "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
}

# The demo's build: the two programs alone, in build/programs.
build_programs() {
  log "build flashlyn-cli and vk2200-sim"
  cmake --preset programs >/dev/null
  cmake --build --preset programs -j"$(nproc)"
}

build_all() {
  local p
  for p in native-debug native-asan native-release win32-release; do build_preset "$p"; done
}

# The 32-bit Wine prefix of the tests and tools (FLASHLYN_WINE_PREFIX) and
# its helpers make_wine_prefix and stop_wine_prefix.
source "$ROOT/tools/script.sh"
source "$ROOT/tools/wine/prefix.sh"

# Bounded libFuzzer runs of each fuzz entry (tests/fuzz), built with clang in
# a folder of their own (preset fuzz): the loader 20 s, the others 10 s each.
# New inputs go to a working corpus under build/; the saved one is only read.
FUZZ_TARGETS=(loader:20:16384 record_stream:10:4096 intel_hex:10:2048 options:10:512
    log_seed:10:20000 request_rules:10:9000)
build_fuzz() {
  local t targets=()
  (cd "$ROOT" && cmake --preset fuzz >/dev/null) || return 1
  for t in "${FUZZ_TARGETS[@]}"; do targets+=("flashlyn_${t%%:*}_fuzz"); done
  (cd "$ROOT" && cmake --build --preset fuzz --target "${targets[@]}" -j"$(nproc)")
}
run_fuzz_smoke() {
  local dir=$ROOT/build/fuzz t name seconds max_len failed=0 tmp=/dev/shm
  build_fuzz || return 1
  # The loader's entry writes each input to a file: on a memory file system
  # that costs nothing, on a disk the write-back makes it ten times slower.
  [ -d "$tmp" ] && [ -w "$tmp" ] || tmp=${TMPDIR:-/tmp}
  for t in "${FUZZ_TARGETS[@]}"; do
    IFS=: read -r name seconds max_len <<<"$t"
    mkdir -p "$dir/corpus-work/$name" "$dir/artifacts/$name"
    if ! TMPDIR=$tmp "$dir/tests/fuzz/flashlyn_${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
      -artifact_prefix="$dir/artifacts/$name/" "$dir/corpus-work/$name" \
      "$ROOT/tests/fuzz/corpus/$name" >"$dir/fuzz-$name.log" 2>&1; then
      echo "fuzzing $name found a fault:"
      tail -n 40 "$dir/fuzz-$name.log"
      failed=1
      continue
    fi
    echo "$name: $(grep -E "Done [0-9]+ runs" "$dir/fuzz-$name.log")"
  done
  [ "$failed" = 0 ]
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
  run_step "fuzzing, 70 s" run_fuzz_smoke
  local before=$TEST_FAILURES
  run_step "Wine prefix with the virtual display's driver" \
    make_wine_prefix "$ROOT/build/win32-release/vkpdx/vkpdx.sys"
  if [ "$TEST_FAILURES" = "$before" ]; then
    run_step "Windows unit tests under Wine" ctest --preset win32-release --timeout 900
  else
    echo "FAILED: Windows unit tests under Wine (no Wine prefix)" >&2
    TEST_FAILURES=$((TEST_FAILURES + 1))
  fi
  local e2e
  for e2e in "$ROOT"/tests/e2e/*/run.sh; do
    [ -x "$e2e" ] || continue
    run_step "end-to-end: $(basename "$(dirname "$e2e")")" "$e2e" "$ROOT/build/win32-release" "$ROOT/build/native-release"
    # Each step starts from a quiet machine: no Wine session left running.
    stop_wine_prefix
  done
  stop_wine_prefix
  if [ "$TEST_FAILURES" -gt 0 ]; then
    echo "test steps failed: $TEST_FAILURES" >&2
    return 1
  fi
  echo "all test steps passed"
}
