#!/usr/bin/env bash
# Builds the benchmark programs (every bench/<name>_bench.cpp) in the
# optimised native build (build/native) and in the product's build
# (build/win32, 32-bit, run under Wine in the project's prefix), runs them
# all in both, one after the other, and writes:
#   build/bench-results.txt   the console tables of every program and run,
#                             closed by one table with both columns
#                             (native, win32 under Wine) and their ratio
#   build/bench-results.json  {"<build>": {"<program>": <Google Benchmark JSON>, ...}, ...}
# Extra arguments go to every program, e.g. --benchmark_filter=match.
# XQ_BENCH_BUILDS="native" (or "win32") runs one build only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
builds=(${XQ_BENCH_BUILDS:-native win32})
native_dir=${XQ_BENCH_DIR:-build/native} # the override is for trying the script out
win32_dir=${XQ_BENCH_WIN32_DIR:-build/win32}
txt=build/bench-results.txt
json=build/bench-results.json

names=()
for src in bench/*_bench.cpp; do
    names+=("$(basename "$src" .cpp)")
done
if [ ${#names[@]} -eq 0 ]; then
    echo "no benchmarks in bench/" >&2
    exit 1
fi

dir_of() { if [ "$1" = win32 ]; then echo "$win32_dir"; else echo "$native_dir"; fi; }

for build in "${builds[@]}"; do
    dir=$(dir_of "$build")
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake --preset "$build" -B "$dir" >/dev/null
    fi
    cmake --build "$dir" -j"$(nproc)" --target "${names[@]}"
done

tmp=$(mktemp -d)
wine_started=0
cleanup() {
    [ $wine_started -eq 0 ] || scripts/wine-env.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

# Every program runs on one thread; XQ_BENCH_CPU=<n> also pins both builds
# to that processor (worth it on a quiet machine only).
pin=()
if [ -n "${XQ_BENCH_CPU:-}" ]; then
    pin=(taskset -c "$XQ_BENCH_CPU")
fi

mkdir -p build
{
    echo "benchmarks of $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "host: $(uname -srm), $(nproc) cores; builds: ${builds[*]}${XQ_BENCH_CPU:+ (pinned to processor $XQ_BENCH_CPU)}"
} >"$txt"
status=0
for build in "${builds[@]}"; do
    dir=$(dir_of "$build")
    run=("${pin[@]}")
    exe=""
    if [ "$build" = win32 ]; then
        scripts/wine-env.sh start
        wine_started=1
        . scripts/wine-env.sh
        run+=(wine)
        exe=.exe
    fi
    mkdir -p "$tmp/$build"
    for name in "${names[@]}"; do
        echo "== $name ($build)" | tee -a "$txt"
        # From the program's own folder: the engine's benchmarks load the
        # stand-in libraries beside them.
        if ! (cd "$dir/bin" && "${run[@]}" "./$name$exe" --benchmark_out="$tmp/$build/$name.json" \
            --benchmark_out_format=json "$@") 2>&1 | tee -a "$txt"; then
            echo "$name failed ($build)" | tee -a "$txt"
            status=1
        fi
        echo >>"$txt"
    done
    if [ "$build" = win32 ]; then
        scripts/wine-env.sh stop
        wine_started=0
    fi
done

{
    echo "{"
    firstb=1
    for build in "${builds[@]}"; do
        [ $firstb -eq 1 ] || echo ","
        firstb=0
        printf '"%s": {\n' "$build"
        first=1
        for name in "${names[@]}"; do
            [ -s "$tmp/$build/$name.json" ] || continue
            [ $first -eq 1 ] || echo ","
            first=0
            printf '"%s": ' "$name"
            cat "$tmp/$build/$name.json"
        done
        echo "}"
    done
    echo "}"
} >"$json"

# Both columns side by side: the median where a benchmark repeats, its
# single figure otherwise; real time in each benchmark's own unit.
if command -v python3 >/dev/null 2>&1; then
    python3 - "$json" "${builds[@]}" <<'EOF' | tee -a "$txt"
import json, sys
data = json.load(open(sys.argv[1]))
builds = sys.argv[2:]
def figures(runs):
    out = {}
    for b in runs.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            key = b["run_name"]
        elif b.get("repetitions", 1) > 1:
            continue
        else:
            key = b["name"]
        out[key] = (b["real_time"], b.get("time_unit", "ns"))
    return out
rows, seen = [], set()
per_build = {b: {} for b in builds}
for b in builds:
    for prog, runs in data.get(b, {}).items():
        for key, fig in figures(runs).items():
            per_build[b][(prog, key)] = fig
            if (prog, key) not in seen:
                seen.add((prog, key))
                rows.append((prog, key))
heads = [("win32 under Wine" if b == "win32" else b) for b in builds]
width = max([len(k) for _, k in rows] + [9])
print("== both builds (real time; median of the repetitions where there are any)")
line = f"{'benchmark':<{width}}" + "".join(f"  {h:>18}" for h in heads)
if len(builds) == 2:
    line += f"  {'ratio':>7}"
print(line)
prog_now = None
for prog, key in rows:
    if prog != prog_now:
        print(f"-- {prog}")
        prog_now = prog
    cells, values = [], []
    for b in builds:
        fig = per_build[b].get((prog, key))
        if fig is None:
            cells.append(f"  {'-':>18}")
            values.append(None)
        else:
            cells.append(f"  {fig[0]:>15.4g} {fig[1]:<2}")
            values.append(fig)
    line = f"{key:<{width}}" + "".join(cells)
    if len(builds) == 2 and None not in values and values[0][1] == values[1][1] and values[0][0] > 0:
        line += f"  {values[1][0] / values[0][0]:>7.2f}"
    print(line)
EOF
fi
echo "figures written to $txt and $json"
exit $status
