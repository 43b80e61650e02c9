#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as errors,
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
