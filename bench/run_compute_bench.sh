#!/usr/bin/env bash
# Measures the search engine in a Release build: the per-core reference loops beside the
# engine, then `ombrix-scan bench` on 1 and 2 threads. Figures are only comparable on an idle
# machine; the per-core table uses processor time and is less sensitive to other load.
# Usage: bench/run_compute_bench.sh [build directory, default build/release] [seconds, default 3]
set -euo pipefail

build="${1:-build/release}"
seconds="${2:-3}"
cmake --build "$build" --target compute_bench ombrix-scan >/dev/null

echo "== per core (processor time)"
"$build/bench/compute_bench" "$seconds"
for path in "" --scalar; do
    for threads in 1 2; do
        echo "== ombrix-scan bench --threads $threads $path" \
            "(method, pairs per second wall clock, path, pairs per processor second)"
        "$build/tools/ombrix-scan/ombrix-scan" bench --threads "$threads" --seconds "$seconds" \
            $path
    done
done
