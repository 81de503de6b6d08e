#!/usr/bin/env bash
# Runs every Kelvara benchmark and prints one table (Markdown).
#
#   scripts/bench.sh                      # build/bench (the bench preset), full runs: about 3 minutes
#   scripts/bench.sh --quick              # each benchmark once, briefly: numbers not judged
#   scripts/bench.sh --build-dir build/ci # use (and build) another build folder
#   scripts/bench.sh --no-build           # run what is built already
#   scripts/bench.sh --json               # the rows as JSON objects, one a line
#
# A JSON row has name, value and unit (a number where the row has one,
# else the table's text and an empty unit), baseline (the same, or null),
# and the table's area, measure, target and verdict.
#
# Each case runs in a process of its own, so that its CPU time and resident
# memory are its own. The exit status is non-zero only when a benchmark
# failed to run; a missed target is a row of the table, not a failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build/bench"
quick=""
build=1
json=0

while [[ $# -gt 0 ]]; do
    case "$1" in
    --quick) quick="--quick" ;;
    --build-dir)
        build_dir="$(cd "$root" && realpath -m "$2")"
        shift
        ;;
    --no-build) build=0 ;;
    --json) json=1 ;;
    -h | --help)
        sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "bench.sh: unknown argument $1" >&2
        exit 2
        ;;
    esac
    shift
done

if [[ $build -eq 1 ]]; then
    if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
        if [[ "$build_dir" == "$root/build/bench" ]]; then
            (cd "$root" && cmake --preset bench >&2)
        else
            cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                -DKELVARA_BUILD_BENCH=ON -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_TOOLS=OFF >&2
        fi
    fi
    targets=(kelvara_bench)
    # Built only where Google Benchmark is installed.
    if cmake --build "$build_dir" --target help 2>/dev/null | grep -q 'kelvara_bench_input'; then
        targets+=(kelvara_bench_input)
    fi
    cmake --build "$build_dir" --target "${targets[@]}" >&2
fi

bench="$build_dir/bench/kelvara_bench"
input_bench="$build_dir/bench/kelvara_bench_input"
if [[ ! -x "$bench" ]]; then
    echo "bench.sh: $bench is not built (configure with -DKELVARA_BUILD_BENCH=ON)" >&2
    exit 1
fi

rows="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$rows" "$log"' EXIT
failed=()

run_case() {
    local name="$1"
    echo "bench.sh: $name ${quick:+(quick)}" >&2
    if timeout 900 "$bench" "$name" $quick >>"$rows" 2>>"$log"; then
        return 0
    fi
    failed+=("$name")
    printf 'ROW\t%s\t%s\t-\t-\t-\t-\tFAILED TO RUN\n' "$name" "(see the log above)" >>"$rows"
}

for name in $("$bench" --list | cut -f1); do
    run_case "$name"
done

# The Google Benchmark micro benchmarks: touch decoding.
if [[ -x "$input_bench" ]]; then
    echo "bench.sh: kelvara_bench_input ${quick:+(quick)}" >&2
    min_time=()
    [[ -n "$quick" ]] && min_time=(--benchmark_min_time=0.01)
    if csv="$(timeout 900 "$input_bench" --benchmark_filter=BM_DecodeTouchFrame \
        --benchmark_format=csv "${min_time[@]}" 2>>"$log")"; then
        # name,iterations,real_time,cpu_time,time_unit,...
        echo "$csv" | awk -F, '
            /^"BM_DecodeTouchFrame\// {
                gsub(/"/, "", $1)
                split($1, arg, "/")
                what = (arg[3] == 1 ? "1-contact frame" : "10-contact frame (2 reports)")
                width = (arg[2] == 1 ? ", width data" : "")
                key = (arg[3] == 1 ? "1_contact" : "10_contacts") (arg[2] == 1 ? "_width_data" : "")
                printf "ROW\ttouch decoding, one thread\t%s%s\t%.0f ns\t-\t-\t-\t-\ttouch_decoding_%s\t%.6g\tns\t-\n",
                    what, width, $4, key, $4
            }' >>"$rows"
    else
        failed+=(kelvara_bench_input)
        printf 'ROW\tkelvara_bench_input\t(see the log above)\t-\t-\t-\t-\tFAILED TO RUN\n' >>"$rows"
    fi
fi

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "bench.sh: output of the failed runs:" >&2
    cat "$log" >&2
fi

if [[ $json -eq 1 ]]; then
    # Strings escaped for JSON: backslashes and quotes (the rows hold no
    # control characters).
    awk -F'\t' -v quick="$quick" '
        function str(text) {
            gsub(/\\/, "\\\\", text)
            gsub(/"/, "\\\"", text)
            return "\"" text "\""
        }
        function num(text, fallback) {
            if (text != "-" && text != "" && text ~ /^[-+0-9.eE]+$/ && text !~ /nan/)
                return text
            return fallback
        }
        $1 == "ROW" {
            verdict = $8
            if (quick != "" && verdict != "FAILED TO RUN")
                verdict = "not judged"
            name = ($9 == "" || $9 == "-") ? $2 " " $3 : $9
            unit = ($11 == "" || $11 == "-") ? "" : $11
            value = num($10, str($4))
            if (value == str($4))
                unit = ""
            baseline = num($12, ($5 == "-" ? "null" : str($5)))
            printf "{\"name\":%s,\"value\":%s,\"unit\":%s,\"baseline\":%s,\"area\":%s,\"measure\":%s,\"target\":%s,\"verdict\":%s}\n",
                str(name), value, str(unit), baseline, str($2), str($3), str($7), str(verdict)
        }' "$rows"
    [[ ${#failed[@]} -eq 0 ]]
    exit
fi

cpu_model="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo
echo "Machine: ${cpu_model:-unknown CPU}, $(nproc) CPUs (nproc), $(uname -sr)," \
    "$(date -u +%Y-%m-%d)${quick:+, quick mode: numbers not meaningful}"
echo
awk -F'\t' -v quick="$quick" '
    BEGIN {
        n = 1
        cell[1, 1] = "Area"; cell[1, 2] = "Measure"; cell[1, 3] = "Kelvara"
        cell[1, 4] = "Baseline"; cell[1, 5] = "Ratio"; cell[1, 6] = "Target"
        cell[1, 7] = "Verdict"
    }
    $1 == "ROW" {
        ++n
        for (i = 2; i <= 8; ++i)
            cell[n, i - 1] = $i
        if (quick != "" && cell[n, 7] != "FAILED TO RUN")
            cell[n, 7] = "not judged"
    }
    END {
        for (c = 1; c <= 7; ++c) {
            width[c] = 3
            for (r = 1; r <= n; ++r)
                if (length(cell[r, c]) > width[c])
                    width[c] = length(cell[r, c])
        }
        for (r = 1; r <= n; ++r) {
            line = "|"
            for (c = 1; c <= 7; ++c)
                line = line sprintf(" %-" width[c] "s |", cell[r, c])
            print line
            if (r == 1) {
                line = "|"
                for (c = 1; c <= 7; ++c) {
                    dashes = ""
                    for (k = 0; k < width[c]; ++k)
                        dashes = dashes "-"
                    line = line " " dashes " |"
                }
                print line
            }
        }
    }' "$rows"

[[ ${#failed[@]} -eq 0 ]]
