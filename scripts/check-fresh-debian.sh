#!/usr/bin/env bash
# Checks the README's promise on a plain Debian 12, as a newcomer's machine is: a minimal root
# made with debootstrap from the package archive this machine's apt uses, with only git, sudo
# and ca-certificates added, gets a clone of this checkout's HEAD and runs the README's test
# command in it. Then it builds the release .deb there, installs it with apt in a second clean
# root and checks what a user and a cluster meet. One line per check, then a summary.
#
# Usage, as root: scripts/check-fresh-debian.sh [--dir DIR] [--jobs N] [--cpus LIST]
#                     [--cuda-architectures LIST] [--keep]
#   --dir DIR    the roots and logs (default /var/tmp/ombrix-fresh-debian); a root left there
#                by an earlier run is removed first
#   --jobs N     build jobs and parallel tests in the root (default: what the scripts choose)
#   --cpus LIST  run the root's builds and tests on these processors only (taskset -c 0,1: the
#                build time of a two-core machine)
#   --cuda-architectures LIST  the release's device code for these only (default: the release's
#                own list, the slowest part of its build)
#   --keep       leave the roots in DIR (the logs stay either way)
#
# Installs run in this machine's network namespace (the archives must be reachable); builds and
# tests run in one of their own, with loopback only, the cgroup tree and a second loopback
# address (127.0.1.1) as a booted machine has, so their fixed ports collide with nothing. Every
# command in a root runs in a mount and process namespace of its own: its mounts and any process
# it leaves behind end with it, and a root is removed only where no mount is left in it.
# Takes about 35 minutes on two cores with --jobs 4, most of it building; CI does not run it.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir=/var/tmp/ombrix-fresh-debian
jobs=""
cpus=""
cuda_architectures=""
keep=false
while (($#)); do
    case "$1" in
        --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
        --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
        --cpus) cpus="${2:?--cpus needs a list like 0,1}"; shift 2 ;;
        --cuda-architectures) cuda_architectures="${2:?--cuda-architectures needs a list}"; shift 2 ;;
        --keep) keep=true; shift ;;
        *) sed -n '8,17s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
    esac
done
[[ $(id -u) -eq 0 ]] || { echo "Run this as root: it makes roots with debootstrap and chroot." >&2; exit 2; }
dir="$(realpath -m "$dir")"
case "$dir/" in "$repo"/*) echo "Keep --dir outside the repository ($repo)." >&2; exit 2 ;; esac
for tool in debootstrap unshare chroot ip git; do
    command -v "$tool" >/dev/null ||
        { echo "This needs $tool (apt-get install debootstrap iproute2 git util-linux)." >&2; exit 2; }
done

build_root="$dir/build-root"
package_root="$dir/package-root"
logs="$dir/logs"
passed=0
failed=0

# --- reporting -------------------------------------------------------------------------------

pass() { printf 'PASS  %s\n' "$1"; passed=$((passed + 1)); }
fail() { printf 'FAIL  %s\n' "$1"; failed=$((failed + 1)); }
summary() {
    echo "$passed passed, $failed failed"
    ((failed == 0))
}
finish() {
    echo "note  $(minutes "$(seconds_since "$script_started")") in all"
    summary
    exit $?
}
seconds_since() { echo $(($(date +%s) - $1)); }
minutes() { awk -v s="$1" 'BEGIN { printf "%d min %02d s", s / 60, s % 60 }'; }
size_of() { du -sx --block-size=1M "$1" 2>/dev/null | cut -f1; }

# --- roots -----------------------------------------------------------------------------------

# Mounts left under DIR by a run that was killed before its namespaces ended (none are made in
# this machine's own namespace, but a root is never removed while one is there).
mounts_under() { awk -v prefix="$1/" 'index($5, prefix) == 1 { print $5 }' /proc/self/mountinfo; }

remove_root() {
    local root="$1"
    [[ -e "$root" ]] || return 0
    mounts_under "$root" | sort -r | xargs -r -n 1 umount -l
    if [[ -n "$(mounts_under "$root")" ]]; then
        echo "Mounts remain under $root; it is left in place." >&2
        return 1
    fi
    # The processes of a step that was just ended may still be exiting: try again briefly.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf --one-file-system "$root" 2>/dev/null && return 0
        sleep 1
    done
    rm -rf --one-file-system "$root"
}

# Long steps run in the background so that a signal is acted on at once (bash runs a trap only
# after the command in the foreground ends); ending the step's unshare ends all it started.
current=""
interruptible() {
    "$@" &
    current=$!
    wait "$current"
    local status=$?
    current=""
    return "$status"
}
interrupted() {
    # unshare ignores SIGTERM while it waits for its child; its death kills the namespace.
    [[ -z "$current" ]] || { kill -KILL "$current" 2>/dev/null; wait "$current"; }
    echo "Interrupted." >&3
    exit 130
}

cleanup() {
    $keep && return
    remove_root "$build_root"
    remove_root "$package_root"
}

# The archive and security URIs this machine's apt uses for Debian 12.
archive_uri() {
    apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 2>/dev/null |
        awk -v codename="$1" '$2 == codename && $3 == "main" { print $1; exit }'
}

# in_root ROOT NET LOG COMMAND: COMMAND in bash inside ROOT with a clean environment, output to
# LOG. NET is "host" (installs) or "own" (builds and tests).
in_root() {
    local root="$1" net="$2" log="$3" command="$4"
    local namespaces=(--mount --pid --fork --kill-child --propagation private)
    [[ "$net" == own ]] && namespaces+=(--net)
    local environment=(HOME=/root LANG=C.UTF-8 TERM=dumb
                       PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    [[ -n "$jobs" ]] && environment+=(CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs")
    local pin=()
    [[ -n "$cpus" ]] && pin=(taskset -c "$cpus")
    interruptible unshare "${namespaces[@]}" bash -c '
        set -e
        root="$1" net="$2"; shift 2
        if [[ "$net" == own ]]; then
            ip link set lo up
            ip addr add 127.0.1.1/8 dev lo
        fi
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        "$@"
    ' in_root "$root" "$net" "${pin[@]}" chroot "$root" /usr/bin/env -i "${environment[@]}" \
        bash -c "$command" >>"$log" 2>&1
}

# A minimal Debian 12 as its installer leaves one: the archive's sources, a host name, and this
# machine's own extra certificate authorities (when a proxy stands between it and the
# registries, npm must trust it as the machine does).
make_root() {
    local root="$1" log="$2" archive security
    archive="$(archive_uri bookworm)"
    security="$(archive_uri bookworm-security)"
    [[ -n "$archive" ]] || { echo "This machine's apt has no source for bookworm main." >>"$log"; return 1; }
    # In namespaces of its own too: the /proc and /sys it mounts in the root end with it.
    interruptible unshare --mount --pid --fork --kill-child --propagation private \
        debootstrap --variant=minbase bookworm "$root" "$archive" >>"$log" 2>&1 || return 1
    {
        echo "deb $archive bookworm main"
        echo "deb $archive bookworm-updates main"
        [[ -n "$security" ]] && echo "deb $security bookworm-security main"
    } >"$root/etc/apt/sources.list"
    echo fresh-debian >"$root/etc/hostname"
    printf '%s\n' '127.0.0.1 localhost' '127.0.1.1 fresh-debian' \
        '::1 localhost ip6-localhost ip6-loopback' >"$root/etc/hosts"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    local packages="$3"
    in_root "$root" host "$log" "apt-get update -q && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends $packages" || return 1
    if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
        in_root "$root" host "$log" "update-ca-certificates" || return 1
    fi
}

installed_packages() { chroot "$1" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii'; }
# apt's own "Need to get 1,234 MB of archives" lines, added up in MB.
downloaded_mb() {
    grep -o 'Need to get [0-9.,]* [kMG]B' "$1" | awk '
        { n = $4; gsub(",", "", n); unit = $5
          total += unit == "GB" ? n * 1000 : unit == "kB" ? n / 1000 : n }
        END { printf "%d", total }'
}

# --- the checks ------------------------------------------------------------------------------

script_started=$(date +%s)
exec 3>&2  # the caller's stderr, for a step's own output goes to its log
trap cleanup EXIT
trap interrupted INT TERM
commit="$(git -C "$repo" rev-parse HEAD)" || { echo "$repo is not a git checkout." >&2; exit 2; }
if [[ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]]; then
    echo "note  the work tree has uncommitted changes; the check clones HEAD, ${commit:0:12}, without them"
fi
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock -n 9 || { echo "Another check is running in $dir." >&2; exit 2; }
remove_root "$build_root" && remove_root "$package_root" || exit 1
rm -rf "$logs"
mkdir -p "$logs"
echo "note  logs in $logs"

started=$(date +%s)
if make_root "$build_root" "$logs/01-build-root.log" "git sudo ca-certificates"; then
    pass "a minimal Debian 12 root with git, sudo and ca-certificates ($(installed_packages "$build_root") packages, $(minutes "$(seconds_since "$started")"))"
else
    fail "a minimal Debian 12 root (see $logs/01-build-root.log)"
    finish
fi

checkout="$build_root/root/ombrix"
if git clone -q --no-hardlinks "$repo" "$checkout" >"$logs/02-clone.log" 2>&1 &&
    git -C "$checkout" checkout -q "$commit" >>"$logs/02-clone.log" 2>&1; then
    pass "a clone of ${commit:0:12} in /root/ombrix"
else
    fail "a clone of ${commit:0:12} (see $logs/02-clone.log)"
    finish
fi

log="$logs/03-install-deps.log"
packages_before=$(installed_packages "$build_root")
size_before=$(size_of "$build_root")
started=$(date +%s)
if in_root "$build_root" host "$log" "cd /root/ombrix && scripts/install-deps.sh --cuda-11.8"; then
    pass "scripts/install-deps.sh --cuda-11.8: $(($(installed_packages "$build_root") - packages_before)) packages, $(downloaded_mb "$log") MB downloaded, $(($(size_of "$build_root") - size_before)) MB more on disk (apt's copies of the downloads and node_modules included), $(minutes "$(seconds_since "$started")")"
else
    fail "scripts/install-deps.sh --cuda-11.8 (see $log)"
    finish
fi
node_version="$(chroot "$build_root" node --version 2>/dev/null)"
npm_version="$(chroot "$build_root" npm --version 2>/dev/null)"
if [[ "$node_version" == v18.* ]] && chroot "$build_root" dpkg-query -W nodejs >/dev/null 2>&1; then
    pass "Debian's own Node $node_version with npm $npm_version"
else
    fail "Debian's own Node 18: found '$node_version' (npm '$npm_version')"
fi

log="$logs/04-test.log"
started=$(date +%s)
if in_root "$build_root" own "$log" "cd /root/ombrix && ./scripts/test.sh"; then
    pass "./scripts/test.sh: $(grep -E 'tests passed' "$log" | tail -n 1), $(minutes "$(seconds_since "$started")")"
else
    fail "./scripts/test.sh: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1), $(minutes "$(seconds_since "$started")") (see $log)"
    sed -n '/The following tests FAILED/,/^Errors while running CTest/s/^\t/        /p' "$log"
fi

log="$logs/05-again.log"
if in_root "$build_root" own "$log" "cd /root/ombrix && scripts/install-deps.sh --cuda-11.8 &&
        cmake --build --preset ci && cmake --build --preset cuda-11.8" &&
    [[ "$(grep -c 'ninja: no work to do' "$log")" -eq 2 ]]; then
    pass "run again, the scripts install nothing (no network) and the builds have nothing to do"
else
    fail "run again, the scripts install or rebuild something (see $log)"
fi

log="$logs/06-release.log"
started=$(date +%s)
architectures=""
[[ -n "$cuda_architectures" ]] && architectures="-DOMBRIX_CUDA_ARCHITECTURES='$cuda_architectures'"
# Without its tests: `ctest --preset release` is the developer's check, not the package's.
if in_root "$build_root" own "$log" "cd /root/ombrix &&
        cmake --preset release -DOMBRIX_BUILD_TESTS=OFF $architectures &&
        cmake --build --preset release && cd build/release && cpack -G DEB"; then
    deb="$(find "$checkout/build/release" -maxdepth 1 -name 'ombrix_*.deb' | head -n 1)"
fi
if [[ -n "${deb:-}" ]]; then
    pass "the release .deb: $(basename "$deb"), $(size_of "$deb") MB, built in $(minutes "$(seconds_since "$started")")"
else
    fail "the release .deb (see $log)"
    finish
fi

log="$logs/07-package-root.log"
if make_root "$package_root" "$log" "ca-certificates"; then
    pass "a second minimal Debian 12 root"
else
    fail "a second minimal Debian 12 root (see $log)"
    finish
fi
cp "$deb" "$package_root/root/"
deb_name="$(basename "$deb")"
log="$logs/08-apt-install.log"
packages_before=$(installed_packages "$package_root")
if in_root "$package_root" host "$log" "cd /root && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$deb_name" &&
    chroot "$package_root" dpkg-query -W ombrix >/dev/null 2>&1; then
    pass "apt install ./$deb_name: $(($(installed_packages "$package_root") - packages_before)) packages, $(downloaded_mb "$log") MB downloaded"
else
    fail "apt install ./$deb_name (see $log)"
    finish
fi
chroot "$package_root" dpkg -L ombrix >"$logs/ombrix-files.txt"

in_package() { in_root "$package_root" own "$logs/09-package-checks.log" "$1"; }
version="$(dpkg-deb -f "$deb" Version)"
if in_package "test \"\$(ombrix --version)\" = '$version'"; then
    pass "ombrix --version answers $version"
else
    fail "ombrix --version does not answer $version (see $logs/09-package-checks.log)"
fi
if in_package 'missing=0 binaries=0
        for file in $(dpkg -L ombrix); do
            [[ -f "$file" && ! -L "$file" ]] && head -c 4 "$file" | grep -q ELF || continue
            binaries=$((binaries + 1))
            ldd "$file" | grep "not found" && missing=1
        done
        echo "binaries: $binaries"
        ((missing == 0 && binaries >= 3))'; then
    pass "every binary of the package ($(sed -n 's/^binaries: //p' "$logs/09-package-checks.log")) finds its shared libraries"
else
    fail "a binary of the package lacks a shared library (see $logs/09-package-checks.log)"
fi
if in_package 'values="$(ombrix-scan generate 1 0 49 5)" && [[ $(wc -w <<<"$values") -eq 5 ]] &&
        bash -n /usr/share/ombrix/slurm/ombrix-scan.sbatch'; then
    pass "ombrix-scan on the PATH generates values; the Slurm script is /usr/share/ombrix/slurm/ombrix-scan.sbatch"
else
    fail "ombrix-scan or its Slurm script (see $logs/09-package-checks.log)"
fi
if in_package 'entry=/usr/share/applications/ombrix.desktop
        grep -qx "Type=Application" "$entry" &&
        command -v "$(sed -n "s/^Exec=\([^ ]*\).*/\1/p" "$entry")" &&
        icon="$(sed -n "s/^Icon=//p" "$entry")" &&
        test -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg"'; then
    pass "the desktop entry starts ombrix from the PATH and its icon is installed"
else
    fail "the desktop entry (see $logs/09-package-checks.log)"
fi

# The window needs a display: Xvfb comes in after the package's own checks, and goes with it.
if in_root "$package_root" host "$logs/10-xvfb.log" \
        "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xauth" &&
    in_package 'export OMBRIX_CONFIG_DIR=/tmp/ombrix-config
        xvfb-run -a ombrix -v >/tmp/window.log 2>&1 &
        for _ in $(seq 120); do
            grep -q "Opening the app window (webview WebKitGTK" /tmp/window.log && break
            sleep 0.5
        done
        sleep 3
        cat /tmp/window.log
        grep -q "Opening the app window (webview WebKitGTK" /tmp/window.log && kill -0 $!'; then
    pass "the window library: $(grep -o 'Opening the app window (webview [^)]*)' "$logs/09-package-checks.log" | tail -n 1), still open 3 s later"
else
    fail "the app window under Xvfb (see $logs/09-package-checks.log)"
fi

log="$logs/11-apt-remove.log"
if in_root "$package_root" host "$log" "DEBIAN_FRONTEND=noninteractive apt-get remove -y -q ombrix"; then
    leftovers="$(while read -r path; do
        [[ -e "$package_root$path" || -L "$package_root$path" ]] || continue
        # A folder stays when another package still owns it.
        [[ -d "$package_root$path" ]] && chroot "$package_root" dpkg -S "$path" >/dev/null 2>&1 && continue
        echo "$path"
    done <"$logs/ombrix-files.txt")"
    if [[ -z "$leftovers" ]] && ! chroot "$package_root" dpkg-query -W -f '${Status}' ombrix 2>/dev/null | grep -q installed; then
        pass "apt remove ombrix leaves none of its $(wc -l <"$logs/ombrix-files.txt") paths"
    else
        fail "apt remove ombrix leaves: $(echo $leftovers)"
    fi
else
    fail "apt remove ombrix (see $log)"
fi

finish
