#!/usr/bin/env bash
# Packs the build into a .deb and checks it as apt and a user would meet it: the runtime packages
# it depends on (and no CUDA toolkit), the files it installs, and the program unpacked from it
# answering --version and finding its window library.
# Usage: deb_package_test.sh BUILD_DIR WINDOW_LIBRARY_PROBE
set -euo pipefail
build="$1"
probe="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the .deb"; }
deb="$(find "$work" -maxdepth 1 -name 'ombrix_*.deb' | head -n 1)"
[[ -n "$deb" ]] || fail "cpack made no ombrix_*.deb: $(ls "$work")"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for package in libwebkit2gtk-4.1-0 libgtk-3-0 libssl3 zlib1g libc6; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done
if grep -qiE 'cuda|nvidia' <<<"$depends"; then fail "Depends names the CUDA toolkit"; fi

contents="$(dpkg-deb -c "$deb")"
for path in ./usr/lib/ombrix/ombrix ./usr/lib/ombrix/libombrix_webview.so \
    ./usr/share/applications/ombrix.desktop ./usr/share/icons/hicolor/scalable/apps/ombrix.svg; do
    grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
grep -qF ' ./usr/bin/ombrix -> ../lib/ombrix/ombrix' <<<"$contents" ||
    fail "the package lacks the link /usr/bin/ombrix"

dpkg-deb -x "$deb" "$work/root"
grep -qx 'Icon=ombrix' "$work/root/usr/share/applications/ombrix.desktop" ||
    fail "the desktop entry does not name the icon"
version="$("$work/root/usr/bin/ombrix" --version)"
[[ "$version" == 1.* ]] || fail "--version answered '$version'"
library="$("$probe" "$work/root/usr/bin/ombrix")" || fail "the unpacked program finds no window library"
[[ "$library" == WebKitGTK* ]] || fail "the window library answered '$library'"
echo "ombrix $version, window library $library"
