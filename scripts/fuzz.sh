#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build.
#   fuzz.sh [seconds]                 every fuzzer for the given time (default 300)
#   fuzz.sh --smoke <fuzzer> <corpus> one fuzzer for a short smoke run
# Each fuzzer writes its seed inputs itself when run with -seed_corpus
# handling below: the corpus folder starts from the fuzzer's own seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

run_one() {
    local fuzzer=$1 corpus=$2 seconds=$3
    mkdir -p "$corpus"
    # A fuzzer may write its own seeds (valid inputs of every form it takes)
    # into an empty corpus when asked to.
    if [ -z "$(ls -A "$corpus")" ]; then
        XQ_FUZZ_WRITE_SEEDS="$corpus" "$fuzzer" -runs=0 >/dev/null 2>&1 || true
    fi
    # The fuzzer's own exit status decides (a pipe into grep would hide it).
    local log rc=0
    log=$(mktemp)
    "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 "$corpus" >"$log" 2>&1 || rc=$?
    grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' "$log" || true
    rm -f "$log"
    return "$rc"
}

if [ "${1:-}" = "--smoke" ]; then
    run_one "$2" "$3" 20
    exit $?
fi

seconds=${1:-300}
status=0
for f in "$here"/build/fuzz/bin/*_fuzz; do
    [ -x "$f" ] || continue
    echo "== $(basename "$f") for ${seconds}s"
    run_one "$f" "$here/build/fuzz/corpus/$(basename "$f")" "$seconds" || status=1
done
exit $status
