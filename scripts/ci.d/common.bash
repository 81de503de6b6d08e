# Shared by the numbered CI steps beside it (sourced, not run).

# Parallel jobs for building: every core. For ctest at least 8: most tests
# sleep in fixed pauses, so they overlap well even on two cores.
build_jobs=$(nproc)
test_jobs=$(( build_jobs > 8 ? build_jobs : 8 ))

# Configures, builds and tests one sanitizer preset; any sanitizer report
# fails the test it happens in (the preset's options make them fatal).
sanitizer_preset() {
    local preset=$1
    local start=$SECONDS
    echo "=== $preset: configure and build ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$build_jobs"
    echo "=== $preset: tests (stress run for ${KELVARA_STRESS_SECONDS:-60} s) ==="
    ctest --preset "$preset" -j "$test_jobs"
    echo "=== $preset: $(( SECONDS - start )) s ==="
}
