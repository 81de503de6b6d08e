#!/usr/bin/env bash
# The whole test suite: the g++ build with warnings as errors and its tests,
# then the steps of scripts/ci.d/ in order: the clang builds under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer
# (both with warnings as errors, so they are the clang build too), the fuzz
# targets, the Debian packages and the API reference, the kernel lane (a real
# Linux kernel under qemu with uhid controllers) and the Windows lane (both
# DLLs cross-built with mingw-w64, the suite run under Wine). A lane that
# cannot run on this machine fails; none is skipped.
#
# The stress run takes KELVARA_STRESS_SECONDS (default 60); here the g++
# build runs it for 12 s, its shortest, unless told otherwise; the sanitizer
# builds whole.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
start=$SECONDS

jobs=$(nproc)
echo "=== ci ==="
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
KELVARA_STRESS_SECONDS=${KELVARA_STRESS_SECONDS:-12} ctest --preset ci -j "$(( jobs > 8 ? jobs : 8 ))"
echo "=== benchmarks, once each (numbers not judged) ==="
scripts/bench.sh --quick --build-dir build/ci --no-build

for step in scripts/ci.d/[0-9]*.sh; do
    [ -e "$step" ] || continue
    echo "=== $step ==="
    bash "$step"
done
echo "=== all steps passed in $(( SECONDS - start )) s ==="
