#!/usr/bin/env bash
# The packages as a line PC gets them: ./run package's .deb installed with
# dpkg into a fresh Debian 12 root (debootstrap's minbase with man-db and
# bash-completion), used there as its user would (the version, the manual
# pages, the completion, a download into the virtual display, the udev
# helper), then purged, leaving nothing of ours; the Windows bundle's
# contents; and the Windows installer, installed and uninstalled under Wine.
# The root's packages are fetched once into a tarball under build/, so later
# runs need no network.
#   usage: run.sh WIN32_BUILD_DIR NATIVE_BUILD_DIR
# The bodies are read as they run: what only they use looks unused to shellcheck.
# shellcheck disable=SC2016,SC2034
set -uo pipefail
# The installer runs in a Wine prefix of this suite's own, made anew each run.
FLASHLYN_WINE_PREFIX=$(cd "$(dirname "$0")/../../.." && pwd)/build/package-e2e/wine-prefix
export FLASHLYN_WINE_PREFIX
source "$(dirname "$0")/../lib.sh"
e2e_test package 1 "$@"

WORK=$ROOT/build/package-e2e
OUT=$ROOT/build/packages
ROOTFS=$WORK/root
mkdir -p "$WORK"
[ "$(id -u)" = 0 ] || { bad "the package suite runs dpkg in a chroot: run it as root"; exit; }

# fixture_packages: ./run package's step, its output in MAKE_OUT; DEB, ZIP, SETUP.
fixture_packages() {
    MAKE_OUT=$("$ROOT/packaging/make-packages.sh" "$ROOT" "$ROOT/build/package" "$WIN" "$OUT" 2>&1)
    MAKE_STATUS=$?
    VERSION=$(sed -n 's/^project(Flashlyn VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
    DEB=$OUT/flashlyn_${VERSION}_$(dpkg --print-architecture).deb
    ZIP=$OUT/flashlyn_${VERSION}_win32.zip
    SETUP=$OUT/flashlyn_${VERSION}_win32-setup.exe
}
fixture_packages
expect "package: the .deb, the zip and the installer made, lintian finds no error" '
    echo "$MAKE_OUT" | tail -n 30
    [ "$MAKE_STATUS" = 0 ] && [ -f "$DEB" ] && [ -f "$ZIP" ] && [ -f "$SETUP" ] && ! grep -q "^E:" "$OUT/lintian.txt"'
[ "$MAKE_STATUS" = 0 ] && [ -f "$DEB" ] || exit

# The root holds what the package depends on, as apt would bring it (the
# first of each alternative), besides man-db and bash-completion; its
# tarball is named by that list, so that a package with new dependencies
# gets a root of its own.
INCLUDE=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' |
    grep -v '^$' | sort -u | tr '\n' ',')man-db,bash-completion
TARBALL=$WORK/bookworm-minbase-$(printf '%s' "$INCLUDE" | sha1sum | cut -c1-12).tgz

# The Debian mirror this machine's apt uses, for the root's packages.
debian_mirror() {
    [ -z "${FLASHLYN_DEBIAN_MIRROR:-}" ] || { echo "$FLASHLYN_DEBIAN_MIRROR"; return; }
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
        awk '$2 == "bookworm" { print $1; exit }'
}
# fixture_root: a fresh root in ROOTFS, from the tarball (made first when missing).
fixture_root() {
    local mirror
    if grep -q " ${ROOTFS}[/ ]" /proc/self/mountinfo; then
        ROOT_WHY="something is mounted under $ROOTFS: unmount it first"
        return 1
    fi
    rm -rf "$ROOTFS"
    if [ ! -s "$TARBALL" ]; then
        mirror=$(debian_mirror)
        [ -n "$mirror" ] || { ROOT_WHY="apt names no Debian 12 (bookworm) mirror; set FLASHLYN_DEBIAN_MIRROR"; return 1; }
        note "fetching the Debian 12 root's packages from $mirror once, into $TARBALL"
        if ! debootstrap --variant=minbase --include="$INCLUDE" \
            --make-tarball="$TARBALL.part" bookworm "$WORK/fetch" "$mirror" >"$WORK/fetch.log" 2>&1; then
            rm -rf "$TARBALL.part" "$WORK/fetch"
            ROOT_WHY="debootstrap could not fetch Debian 12's packages from $mirror (no network?): $(grep -E '^E:' "$WORK/fetch.log" | head -n 3)"
            return 1
        fi
        mv "$TARBALL.part" "$TARBALL"
        rm -rf "$WORK/fetch"
    fi
    debootstrap --variant=minbase --include="$INCLUDE" --unpack-tarball="$TARBALL" \
        bookworm "$ROOTFS" >"$WORK/unpack.log" 2>&1 ||
        { ROOT_WHY="debootstrap could not make the root from $TARBALL: $(tail -n 3 "$WORK/unpack.log")"; return 1; }
}
ROOT_WHY=""
fixture_root
expect "package: a fresh Debian 12 root (debootstrap minbase, man-db, bash-completion)" '
    echo "${ROOT_WHY:-made}"
    [ -z "$ROOT_WHY" ] && [ -x "$ROOTFS/usr/bin/man" ] &&
        [ -f "$ROOTFS/usr/share/bash-completion/bash_completion" ] &&
        grep -q "^VERSION_ID=\"12\"" "$ROOTFS/etc/os-release"'
[ -z "$ROOT_WHY" ] || exit

# in_root COMMAND...: COMMAND in the root as its root user, with /proc, /run
# and pseudo-terminals of its own; the mounts and every process it started
# end with it.
in_root() {
    unshare --mount --pid --fork --kill-child -- bash -c '
        r=$1; shift
        mount -t proc proc "$r/proc" &&
            mount -t tmpfs -o mode=755 tmpfs "$r/run" && mkdir -m 1777 "$r/run/lock" &&
            mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts" &&
            mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx" || exit 125
        exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb "$@"' _ "$ROOTFS" "$@"
}
# What the root held before the package, to see that the purge leaves it so.
snapshot() {
    (cd "$ROOTFS" && find . -xdev \( -path ./proc -o -path ./run -o -path ./tmp -o -path ./dev \
        -o -path ./var/cache -o -path ./var/lib/dpkg -o -path ./var/log \) -prune -o -print | sort)
}
# The firmware folder, and udev's folder of the owner's rules (udev, which
# makes it, is not in minbase).
mkdir -p "$ROOTFS/srv/firmware" "$ROOTFS/etc/udev/rules.d"
cp "$ROOT"/samples/*.C1F "$ROOTFS/srv/firmware/"
# Where apt keeps the packages it fetched.
cp "$DEB" "$ROOTFS/var/cache/apt/archives/flashlyn.deb"
snapshot >"$WORK/before.txt"

INSTALL_OUT=$(in_root dpkg -i /var/cache/apt/archives/flashlyn.deb 2>&1)
INSTALL_STATUS=$?
expect "package: dpkg -i installs it in the fresh root, with no warning" '
    echo "$INSTALL_OUT"
    [ "$INSTALL_STATUS" = 0 ] && ! grep -qi "warning\|error" <<<"$INSTALL_OUT" &&
        in_root dpkg-query -W -f="\${Status} \${Version}" flashlyn | grep -qx "install ok installed $VERSION"'

expect "package: flashlyn-cli --version and vk2200-sim --version, from /usr/bin" '
    out=$(in_root sh -c "command -v flashlyn-cli; command -v vk2200-sim; flashlyn-cli --version; vk2200-sim --version")
    echo "$out"
    [ "$out" = "/usr/bin/flashlyn-cli
/usr/bin/vk2200-sim
flashlyn-cli $VERSION
vk2200-sim $VERSION" ]'

# man PAGE, as a user types it: each page with its NAME and options.
for page in "flashlyn-cli:--wait" "vk2200-sim:--link" "flashlyn-udev-rule:--ids"; do
    expect "package: man ${page%%:*} shows its page" '
        out=$(in_root env MANPAGER=cat MANWIDTH=80 man "${page%%:*}" 2>&1)
        echo "$out" | head -n 20
        grep -q "^NAME" <<<"$out" && tr -s " " <<<"$out" | grep -q "^ ${page%%:*} - " &&
            grep -q -- "${page#*:}" <<<"$out"'
done

# An interactive login shell loads bash-completion, which loads ours on the
# first completion of the command; each case is the words and the answers.
completion_case() { # completion_case WANT WORD...
    local want=$1
    shift
    in_root env HISTFILE= bash -lic '
        cd /srv/firmware || exit 1
        _completion_loader flashlyn-cli
        complete -p flashlyn-cli >/dev/null || { echo "no completion loaded"; exit 1; }
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
        _flashlyn_cli flashlyn-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ "$@" 2>/dev/null |
        tail -n 1 | { read -r got; echo "want: $want"; echo "got:  $got"; [ "$got" = "$want" ]; }
}
expect "package: the completion, loaded by bash-completion, completes options and sets" '
    completion_case "--version" flashlyn-cli --vers &&
        completion_case "DEMO DEMO_V1.C1F" flashlyn-cli --set D &&
        completion_case "KIOSK_V2.C1F" flashlyn-cli --dir /srv/firmware --check KIOSK_'

# A download into the virtual display, both programs as installed.
DOWNLOAD_OUT=$(in_root bash -c '
    vk2200-sim --link /run/VK2200 --report /run/report.json --timeout 120 --idle 2 --quiet &
    sim=$!
    for _ in $(seq 100); do [ -L /run/VK2200 ] && break; sleep 0.1; done
    flashlyn-cli --dir /srv/firmware --set demo --port /run/VK2200 --quiet
    echo "cli status $?"
    wait "$sim"
    echo "sim status $?"
    grep -o "\"verdict\": *\"[a-z]*\"" /run/report.json' 2>&1)
expect "package: a download into the virtual display: completed, the display says clean" '
    echo "$DOWNLOAD_OUT"
    has "$DOWNLOAD_OUT" "flashlyn-cli: completed DEMO_V1.C1F: 323 lines" &&
        has "$DOWNLOAD_OUT" "cli status 0" && has "$DOWNLOAD_OUT" "sim status 0" &&
        grep -q "\"verdict\": *\"clean\"" <<<"$DOWNLOAD_OUT"'

expect "package: the udev helper makes the rule from /etc/flashlyn/display-usb-id" '
    out=$(in_root sh -c "echo 0123:ABCD >>/etc/flashlyn/display-usb-id && flashlyn-udev-rule &&
        cat /etc/udev/rules.d/70-flashlyn-vkpdx.rules" 2>&1)
    echo "$out"
    grep -qx "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0123\", ATTRS{idProduct}==\"abcd\", SYMLINK+=\"vkpdx\", MODE=\"0660\", GROUP=\"dialout\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"" <<<"$out"'

# The unit, the rule and the conffiles where Debian 12 looks for them.
expect "package: the unit, the udev rule and the conffiles in place" '
    for f in lib/systemd/system/flashlyn-station@.service lib/udev/rules.d/70-flashlyn-vkpdx.rules \
        etc/flashlyn/example.conf etc/flashlyn/display-usb-id usr/share/bash-completion/completions/flashlyn-cli; do
        [ -f "$ROOTFS/$f" ] || { echo "missing /$f"; exit 1; }
    done
    in_root dpkg-query --showformat="\${Conffiles}\n" -W flashlyn | tee /dev/stderr |
        grep -c "/etc/flashlyn/" | grep -qx 2'

PURGE_OUT=$(in_root dpkg --purge flashlyn 2>&1)
PURGE_STATUS=$?
expect "package: dpkg --purge removes it all, the rule it made and the changed conffile too" '
    echo "$PURGE_OUT"
    snapshot >"$WORK/after.txt"
    diff "$WORK/before.txt" "$WORK/after.txt" &&
    [ "$PURGE_STATUS" = 0 ] && ! grep -qi "warning" <<<"$PURGE_OUT" &&
        ! in_root dpkg-query -W flashlyn >/dev/null 2>&1 &&
        [ ! -e "$ROOTFS/etc/udev/rules.d/70-flashlyn-vkpdx.rules" ] && [ ! -e "$ROOTFS/etc/flashlyn" ]'

# The Windows bundle: the programs, the README as text, the samples, the page as HTML.
expect "package: the Windows bundle holds the programs, README.txt, the samples and the page" '
    list=$(unzip -Z1 "$ZIP" | sort)
    echo "$list"
    want=$(printf "flashlyn-$VERSION/%s\n" "" Flashlyn.exe flashlyn-cli.exe README.txt flashlyn-cli.html \
        samples/ $(cd "$ROOT/samples" && ls *.C1F | sed "s|^|samples/|") | sort)
    [ "$list" = "$want" ] || { echo "want: $want"; exit 1; }
    page=$(unzip -p "$ZIP" "flashlyn-$VERSION/flashlyn-cli.html")
    has "$page" "<html" && has "$page" "--wait" &&
        readme=$(unzip -p "$ZIP" "flashlyn-$VERSION/README.txt") &&
        [ "${readme%%$'"'"'\n'"'"'*}" = "# Flashlyn"$'"'"'\r'"'"' ] &&
        cmp <(unzip -p "$ZIP" "flashlyn-$VERSION/flashlyn-cli.exe") "$WIN/flashlyn-cli.exe"'

# The installer, silent (/S), into C:\Flashlyn of a fresh prefix; a command set
# the user adds there; then the uninstaller, silent too.
rm -rf "$FLASHLYN_WINE_PREFIX"
INSTALLED=""
if make_wine_prefix; then
    DRIVE=$WINEPREFIX/drive_c
    MENU="$DRIVE/ProgramData/Microsoft/Windows/Start Menu/Programs/Flashlyn"
    wine "$SETUP" /S '/D=C:\Flashlyn' >"$WORK/setup.log" 2>&1
    SETUP_STATUS=$?
    wine_wait
    INSTALLED=$(cd "$DRIVE/Flashlyn" 2>/dev/null && find . -type f | sort)
    MENU_AFTER_SETUP=$(ls "$MENU" 2>/dev/null)
    grep -A8 '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Flashlyn\]' \
        "$WINEPREFIX/system.reg" >"$WORK/uninstall-entry.txt"
    cp "$ROOT/samples/DEMO_V1.C1F" "$DRIVE/Flashlyn/samples/MINE_V1.C1F" 2>/dev/null
fi
expect "package: the installer puts the programs, the page and the samples under C:\\Flashlyn, with menu entries" '
    echo "setup status ${SETUP_STATUS:-none}"; echo "$INSTALLED"; echo "$MENU_AFTER_SETUP"; cat "$WORK/uninstall-entry.txt"
    [ "${SETUP_STATUS:-}" = 0 ] && [ "$INSTALLED" = "./Flashlyn.exe
./README.txt
./flashlyn-cli.exe
./flashlyn-cli.html
./samples/DEMO_V1.C1F
./samples/KIOSK_V2.C1F
./uninstall.exe" ] && cmp "$DRIVE/Flashlyn/Flashlyn.exe" "$WIN/Flashlyn.exe" &&
        [ "$(echo "$MENU_AFTER_SETUP" | sort | paste -sd ,)" = "Flashlyn.lnk,README.lnk,Uninstall Flashlyn.lnk,flashlyn-cli manual.lnk" ] &&
        grep -q "\"DisplayVersion\"=\"$VERSION\"" "$WORK/uninstall-entry.txt"'

if [ -n "$INSTALLED" ]; then
    wine "$DRIVE/Flashlyn/uninstall.exe" /S >"$WORK/uninstall.log" 2>&1
    UNINSTALL_STATUS=$?
    wine_wait
fi
expect "package: the uninstaller takes away all it installed, and leaves the set the user added" '
    left=$(cd "$DRIVE/Flashlyn" && find . | sort)
    echo "uninstall status ${UNINSTALL_STATUS:-none}"; echo "$left"
    [ "${UNINSTALL_STATUS:-}" = 0 ] && [ "$left" = ".
./samples
./samples/MINE_V1.C1F" ] && [ ! -e "$MENU" ] &&
        ! grep -q "Uninstall\\\\\\\\Flashlyn\]" "$WINEPREFIX/system.reg" &&
        ! grep -q "^\[Software\\\\\\\\Flashlyn\]" "$WINEPREFIX/system.reg"'
