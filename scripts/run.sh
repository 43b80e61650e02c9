#!/usr/bin/env bash
# The demo: installs what is missing, builds the demo build of Ombrix (the "demo" preset, whose
# site is the local simulator), starts tools/varnley-sim in its place and then Ombrix. The real
# site cannot be reached from here, so the simulator's demo tokens stand in for an account.
# Arguments go to ombrix (e.g. --host 127.0.0.1). Ctrl+C stops both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Both are compiled into the demo build (CMakePresets.json): keep them in step.
readonly site_port=47443
readonly site_dir="$root/build/demo-site"

scripts/install-deps.sh
# The build re-runs CMake itself when a CMakeLists.txt changes; the preset only needs a new
# configure when it changed.
if [[ ! build/demo/CMakeCache.txt -nt CMakePresets.json ]]; then
    cmake --preset demo >/dev/null
fi
cmake --build --preset demo --target ombrix varnley-sim

app_pid=""
site_pid=""
stop() {
    trap - INT TERM
    [[ -z "$app_pid" ]] || kill -TERM "$app_pid" 2>/dev/null || true
    [[ -z "$site_pid" ]] || kill -TERM "$site_pid" 2>/dev/null || true
}
trap stop INT TERM

mkdir -p "$site_dir"
# On a terminal the simulator lists the demo tokens itself; its request log goes to a file.
build/demo/tools/varnley-sim/varnley-sim --port "$site_port" --dir "$site_dir" \
    2>"$site_dir/requests.log" &
site_pid=$!
site_up() { (exec 3<>"/dev/tcp/127.0.0.1/$site_port") 2>/dev/null; }
until site_up; do
    if ! kill -0 "$site_pid" 2>/dev/null; then
        echo "The site simulator did not start (is port $site_port in use?)." >&2
        exit 1
    fi
    sleep 0.1
done

# The demo keeps its own configuration directory, so a demo token is never saved where a
# build for the real site would read it.
export OMBRIX_CONFIG_DIR="${OMBRIX_CONFIG_DIR:-$root/build/demo-config}"
echo "Paste one of the demo tokens above into Ombrix. Ctrl+C stops Ombrix and the simulator."
build/demo/src/entry/ombrix "$@" &
app_pid=$!

# A Ctrl+C ends the first wait early (after stop has signalled both); the second collects
# the program's own exit code once it has shut down.
wait "$app_pid" || true
status=0
wait "$app_pid" || status=$?
stop
wait "$site_pid" || true
exit "$status"
