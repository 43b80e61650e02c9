#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as errors,
# and runs every test. The device code is built by both toolkits: the ci build's (CUDA 13 where
# it is installed, else Debian's 11.8) and Debian's CUDA 11.8, which releases use, in a tree of
# its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh --cuda-11.8
cmake --preset ci
cmake --build --preset ci
cmake --preset cuda-11.8
cmake --build --preset cuda-11.8
ctest --preset ci
