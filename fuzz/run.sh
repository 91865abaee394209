#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for FUZZ_SECONDS (default 60) seconds,
# starting from its committed seed corpus (fuzz/corpus/<target>/). New inputs go to
# build-fuzz/corpus-<target>/, findings to build-fuzz/artifacts/. A finding fails the run.
#   FUZZ_SECONDS=600 fuzz/run.sh            every target, ten minutes each
#   FUZZ_TARGETS="reader" fuzz/run.sh       only some targets (default: every target built:
#                                           reader, cmdline, run, gzip)
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS"
mkdir -p "$BUILD/artifacts"
if [ -z "${FUZZ_TARGETS:-}" ]; then
    FUZZ_TARGETS=""
    for t in reader cmdline run gzip; do [ -x "$BUILD/fuzz_$t" ] && FUZZ_TARGETS="$FUZZ_TARGETS $t"; done
fi

ROOT=$(pwd)
for t in $FUZZ_TARGETS; do
    # Absolute paths: some targets work in a directory of their own.
    corpus="$ROOT/$BUILD/corpus-$t"
    log="$ROOT/$BUILD/fuzz_$t.log"
    mkdir -p "$corpus"
    echo "== fuzz_$t for ${FUZZ_SECONDS}s (log: $log)"
    # -close_fd_mask=3: the program's own stdout/stderr are muted; libFuzzer and the sanitizers
    # still report on a copy of stderr. -timeout: an input running longer than that is a hang.
    status=0
    "$ROOT/$BUILD/fuzz_$t" -max_total_time="$FUZZ_SECONDS" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$ROOT/$BUILD/artifacts/$t-" "$corpus" "$ROOT/fuzz/corpus/$t" \
        >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +(INITED|DONE)|Done [0-9]+ runs|stat::(number_of_executed_units|peak_rss_mb))' "$log" || true
    if [ "$status" -ne 0 ]; then
        grep -E -A30 '==[0-9]+==ERROR|runtime error|mismatch|cmdline target|deadly signal|Test unit written' "$log" | head -60 >&2 || true
        echo "fuzz_$t: finding (exit status $status), see $log and $BUILD/artifacts/" >&2
        exit 1
    fi
done
echo "fuzz: no finding"
