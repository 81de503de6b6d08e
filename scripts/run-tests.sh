#!/usr/bin/env bash
# The whole test suite: g++ build with warnings as errors, then clang, then
# the sanitizer builds and the fuzz targets where they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_preset() {
    local preset=$1
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$(( jobs > 8 ? jobs : 8 ))"
}

run_preset ci
run_preset clang
for extra in scripts/ci.d/*.sh; do
    [ -e "$extra" ] || continue
    echo "=== $extra ==="
    bash "$extra"
done
