#!/usr/bin/env bash
# Packs the build into a .deb and checks it as apt and a user would meet it: every shared library
# its binaries link comes from a package it depends on (and no CUDA toolkit), the files it
# installs, and the programs unpacked from it running: --version, the window library found,
# ombrix-scan generating values.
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

contents="$(dpkg-deb -c "$deb")"
for path in ./usr/lib/ombrix/ombrix ./usr/lib/ombrix/libombrix_webview.so ./usr/bin/ombrix-scan \
    ./usr/share/ombrix/slurm/ombrix-scan.sbatch ./usr/share/applications/ombrix.desktop \
    ./usr/share/icons/hicolor/scalable/apps/ombrix.svg; do
    grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
grep -qF ' ./usr/bin/ombrix -> ../lib/ombrix/ombrix' <<<"$contents" ||
    fail "the package lacks the link /usr/bin/ombrix"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
if grep -qiE 'cuda|nvidia' <<<"$depends"; then fail "Depends names the CUDA toolkit"; fi
# The package names of Depends, one a line, alternatives ("a | b") each on its own.
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g')"
names_package() { grep -qxF "$1" <<<"$depends_names"; }

# The package that installs the file a binary's NEEDED entry resolves to on this machine.
owner_of() {
    local soname="$1" path
    path="$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ { print $NF; exit }')"
    [[ -n "$path" ]] || return 1
    for candidate in "$path" "$(realpath "$path")" "${path/#\/lib\//\/usr\/lib\/}" \
        "${path/#\/usr\/lib\//\/lib\/}"; do
        dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
    done
    return 1
}

dpkg-deb -x "$deb" "$work/root"
checked=0
while IFS= read -r -d '' file; do
    file -b "$file" | grep -q '^ELF' || continue
    while read -r soname; do
        [[ -e "$work/root/usr/lib/ombrix/$soname" ]] && continue
        owner="$(owner_of "$soname")" || fail "${file#"$work/root"} links $soname, which no package installs"
        named=false
        # shlibs may name a package the owner provides (libspdlog1.10-fmt9, say).
        for package in "$owner" $(dpkg-query -W -f='${Provides}' "$owner" | sed 's/([^)]*)//g; s/,/ /g'); do
            names_package "$package" && named=true
        done
        $named ||
            fail "${file#"$work/root"} links $soname from $owner, which Depends does not name"
        checked=$((checked + 1))
    done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$work/root" -type f -print0)
((checked > 0)) || fail "no binary of the package links a shared library: the check saw nothing"

grep -qx 'Icon=ombrix' "$work/root/usr/share/applications/ombrix.desktop" ||
    fail "the desktop entry does not name the icon"
version="$("$work/root/usr/bin/ombrix" --version)"
[[ "$version" == 1.* ]] || fail "--version answered '$version'"
library="$("$probe" "$work/root/usr/bin/ombrix")" || fail "the unpacked program finds no window library"
[[ "$library" == WebKitGTK* ]] || fail "the window library answered '$library'"
values="$("$work/root/usr/bin/ombrix-scan" generate 1 0 49 5)" ||
    fail "the unpacked ombrix-scan could not generate values"
[[ "$(wc -w <<<"$values")" -eq 5 ]] || fail "ombrix-scan generate answered '$values'"
echo "ombrix $version, window library $library, $checked linked libraries from named packages"
