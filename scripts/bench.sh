#!/usr/bin/env bash
# Builds the benchmark programs (every bench/<name>_bench.cpp) in the
# optimised native build, build/native, runs them all and writes their
# figures to one file:
#   build/bench-results.txt   the console tables of every program, readable
#   build/bench-results.json  {"<program>": <Google Benchmark JSON>, ...}
# Extra arguments go to every program, e.g. --benchmark_filter=match.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${XQ_BENCH_DIR:-build/native} # the override is for trying the script out
txt=build/bench-results.txt
json=build/bench-results.json

if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake --preset native -B "$dir" >/dev/null
fi
names=()
for src in bench/*_bench.cpp; do
    names+=("$(basename "$src" .cpp)")
done
if [ ${#names[@]} -eq 0 ]; then
    echo "no benchmarks in bench/" >&2
    exit 1
fi
cmake --build "$dir" -j"$(nproc)" --target "${names[@]}"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{
    echo "benchmarks of $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "host: $(uname -srm), $(nproc) cores; build: $dir (native preset)"
} >"$txt"
status=0
for name in "${names[@]}"; do
    echo "== $name" | tee -a "$txt"
    if ! "$dir/bin/$name" --benchmark_out="$tmp/$name.json" --benchmark_out_format=json "$@" 2>&1 \
        | tee -a "$txt"; then
        echo "$name failed" | tee -a "$txt"
        status=1
    fi
    echo >>"$txt"
done

{
    echo "{"
    first=1
    for name in "${names[@]}"; do
        [ -s "$tmp/$name.json" ] || continue
        [ $first -eq 1 ] || echo ","
        first=0
        printf '"%s": ' "$name"
        cat "$tmp/$name.json"
    done
    echo "}"
} >"$json"
echo "figures written to $txt and $json"
exit $status
