#!/usr/bin/env bash
# The packages of a release, into OUT:
#   flashlyn_VERSION_ARCH.deb   Debian 12: the CLI, the simulator, their pages,
#                               the completion, the udev rule, the station's
#                               unit and the sample configuration; checked by
#                               lintian (any error fails)
#   flashlyn_VERSION_win32.zip  Flashlyn.exe, flashlyn-cli.exe, the README as
#                               text, the sample command sets, the manual page
#                               as HTML
#   flashlyn_VERSION_win32-setup.exe  the same files as an installer (NSIS)
#   make-packages.sh SOURCE PACKAGE_BUILD WIN32_BUILD OUT
# PACKAGE_BUILD is configured and built here (prefix /usr, the hardening
# flags of dpkg-buildflags); WIN32_BUILD is the win32-release build, made before.
set -euo pipefail
export LC_ALL=C
# The packaged files' modes are those of the install, whatever the caller's umask.
umask 022
src=$(realpath "$1")
build=$(realpath -m "$2")
win32=$(realpath -m "$3")
out=$(realpath -m "$4")
here=$src/packaging
mkdir -p "$out"
# The pages' dates and the files' times are the last commit's, not today's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

log() { printf '\n== %s\n' "$*" >&2; }

log "build for the package"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_INSTALL_PREFIX=/usr -DFLASHLYN_UDEV_RULES_DIR=/lib/udev/rules.d \
    -DFLASHLYN_SYSTEMD_UNIT_DIR=/lib/systemd/system -DFLASHLYN_INSTALL_SYSCONF=ON \
    -DFLASHLYN_TESTS=OFF -DFLASHLYN_BENCH=OFF >/dev/null
cmake --build "$build" -j"${FLASHLYN_JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
# A package of an earlier run is never taken for this one's.
rm -f "$out/flashlyn_${version}_${arch}.deb" "$out/flashlyn_${version}_win32.zip" \
    "$out/flashlyn_${version}_win32-setup.exe" "$out/lintian.txt"

log "flashlyn_${version}_${arch}.deb"
stage=$build/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --strip >/dev/null
doc=$stage/usr/share/doc/flashlyn
gzip -9n "$stage"/usr/share/man/man*/*
install -m644 "$here/deb/copyright" "$doc/copyright"
{
    printf 'flashlyn (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Release %s: see /usr/share/doc/flashlyn/README.md.\n\n' "$version"
    printf ' -- Flashlyn <dev@flashlyn.invalid>  %s\n' "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"
mkdir -p "$stage/DEBIAN"
install -m755 "$here/deb/postinst" "$here/deb/postrm" "$stage/DEBIAN/"
install -m644 "$here/deb/conffiles" "$stage/DEBIAN/"
# The libraries the programs need, as dpkg-shlibdeps finds them.
shlib=$build/shlibdeps
mkdir -p "$shlib/debian"
printf 'Source: flashlyn\n\nPackage: flashlyn\nArchitecture: any\n' >"$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$stage/usr/bin/flashlyn-cli" "$stage/usr/bin/vk2200-sim" \
    2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-packages: dpkg-shlibdeps found no libraries" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$here/deb/control.in" >"$stage/DEBIAN/control"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out/flashlyn_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "made $deb"

log "lintian"
# Errors fail the package; the warnings it prints are shown.
lintian --tag-display-limit 0 "$deb" | tee "$out/lintian.txt"

log "flashlyn_${version}_win32.zip"
for f in "$win32/Flashlyn.exe" "$win32/flashlyn-cli.exe"; do
    [ -f "$f" ] || { echo "make-packages: no $f; build the win32-release preset first" >&2; exit 1; }
done
bundle=$build/win32-bundle/flashlyn-$version
rm -rf "$build/win32-bundle"
mkdir -p "$bundle/samples"
cp "$win32/Flashlyn.exe" "$win32/flashlyn-cli.exe" "$bundle/"
# Text as Notepad shows it: CR LF line ends.
sed 's/$/\r/' "$src/README.md" >"$bundle/README.txt"
for f in "$src"/samples/*.C1F; do cp "$f" "$bundle/samples/"; done
groff -man -Thtml -P-l "$build/flashlyn-cli.1" >"$bundle/flashlyn-cli.html"
find "$build/win32-bundle" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip=$out/flashlyn_${version}_win32.zip
(cd "$build/win32-bundle" && zip -qrX "$zip" "flashlyn-$version")
echo "made $zip"

log "flashlyn_${version}_win32-setup.exe"
# The installer's list of files, and the same list for its uninstaller.
nsh=$build/win32-bundle/files.nsh
# shellcheck disable=SC2016 # $INSTDIR is NSIS's
{
    echo '!macro INSTALL_FILES'
    last=""
    while IFS= read -r f; do
        dir=$(dirname "$f")
        if [ "$dir" != "$last" ]; then
            if [ "$dir" = . ]; then echo '  SetOutPath "$INSTDIR"'; else echo "  SetOutPath \"\$INSTDIR\\${dir//\//\\}\""; fi
            last=$dir
        fi
        echo "  File \"$bundle/$f\""
    done < <(cd "$bundle" && find . -type f -printf '%P\n' | sort)
    echo '!macroend'
    echo '!macro DELETE_FILES'
    (cd "$bundle" && find . -type f -printf '%P\n' | sort) | while IFS= read -r f; do
        echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$bundle" && find . -mindepth 1 -type d -printf '%P\n' | sort -r) | while IFS= read -r d; do
        echo "  RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
} >"$nsh"
setup=$out/flashlyn_${version}_win32-setup.exe
makensis -V2 -DVERSION="$version" -DFILES="$nsh" -DOUT="$setup" "$here/win32/flashlyn.nsi"
echo "made $setup"
