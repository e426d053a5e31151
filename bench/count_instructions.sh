#!/usr/bin/env bash
# Instructions per byte of the import benchmarks, counted exactly under
# callgrind, for machines whose kernel grants no instruction counter (the
# benchmark itself then gives only cycles_per_byte_est). Only the
# instructions inside the measured loop count (callgrind's --toggle-collect
# on RunOverPages), divided by the bytes the loop went through.
#   bench/count_instructions.sh BUILD_DIR [FILTER]
# BUILD_DIR is a Release build with CORVANE_BENCH=ON; FILTER defaults to
# the two benchmarks at the pages' own size. CORVANE_COUNT_PROGRAM names
# another benchmark program of the build and CORVANE_COUNT_LOOP its
# measured loop (corvane_charset_bench: '*RunOverText*').
set -euo pipefail
build="${1:?usage: count_instructions.sh BUILD_DIR [FILTER]}"
filter="${2:-^BM_ImportPages(Libxml2Parse)?/1$}"
bench="$build/bench/${CORVANE_COUNT_PROGRAM:-corvane_bench}"
loop="${CORVANE_COUNT_LOOP:-*RunOverPages*}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=$("$bench" --benchmark_list_tests --benchmark_filter="$filter")
for name in $names; do
  valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect="$loop" \
    "$bench" --benchmark_filter="^${name}\$" --benchmark_min_time=0.000001 \
    --benchmark_format=json --benchmark_out="$work/run.json" >/dev/null 2>"$work/log"
  python3 - "$work/out" "$work/run.json" "$name" <<'EOF'
import json, sys
events = 0
with open(sys.argv[1]) as f:
    for line in f:
        if line.startswith("summary:") or line.startswith("totals:"):
            events = int(line.split()[1])
run = json.load(open(sys.argv[2]))["benchmarks"][0]
processed = run["corpus_bytes"] * run["iterations"]
print("%s: %.1f instructions per byte (%d instructions over %d bytes)" % (sys.argv[3], events / processed, events,
                                                                        processed))
EOF
done
