#!/usr/bin/env bash
# The fuzz targets: each replays its corpus (seeds and every input that once
# crashed it), then fuzzes for KELVARA_FUZZ_SECONDS (default 40: eight
# targets stay near five minutes on the CI machine). Any crash,
# leak, sanitizer report or time-out fails; the input that caused it is
# left in build/ci-fuzz/artifacts/ to be added to fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/common.bash
seconds=${KELVARA_FUZZ_SECONDS:-40}

echo "=== fuzz: configure and build ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$build_jobs"
build=build/ci-fuzz
echo "=== fuzz: corpus replay ==="
ctest --test-dir "$build/fuzz" --output-on-failure -j "$test_jobs"

artifacts=$build/artifacts
mkdir -p "$artifacts"
passed=0
failed=0
for target in $(ls "$build/fuzz" | sed -n 's/^fuzz_//p' | sort); do
    corpus=fuzz/corpus/$target
    [ -d "$corpus" ] || continue
    work=$(mktemp -d)
    log=$artifacts/$target.log
    echo "=== fuzz: $target for $seconds s ==="
    # New inputs go to the scratch folder; the corpus in the tree stays as
    # committed. -timeout: one input taking over 10 s counts as a hang.
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work" "$corpus" \
        >"$log" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        tail -n 60 "$log"
        echo "fuzz: $target FAILED; input kept in $artifacts/"
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz: $target: ${executions:-?} executions (${rate:-?}/s)"
    rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
