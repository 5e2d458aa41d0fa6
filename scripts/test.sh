#!/usr/bin/env bash
# Builds and runs every test: the native build, the native build under
# AddressSanitizer/UndefinedBehaviorSanitizer, the fuzzers' smoke runs, and
# the product build under Wine. Prints ctest's summary for each and a
# closing total.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
presets=(native native-asan fuzz win32)
passed=0
failed=0
status=0

run_ctest() {
    local preset=$1 log
    log=$(mktemp)
    echo "== testing $preset"
    ctest --test-dir "build/$preset" -j"$jobs" --output-on-failure --timeout 900 2>&1 | tee "$log" \
        | grep -E '^(100%|[0-9]+% tests passed|The following tests FAILED|[[:space:]]+[0-9]+ - |Total Test time)' || true
    local summary
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
    if [ -z "$summary" ] && grep -q 'No tests were found' "$log"; then
        echo "no tests in $preset"
    elif [ -z "$summary" ]; then
        echo "ctest gave no summary for $preset"
        tail -n 40 "$log"
        status=1
    else
        local f n
        f=$(sed -E 's/.*, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
        n=$(sed -E 's/.*, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed=$((passed + n - f))
        failed=$((failed + f))
        [ "$f" -eq 0 ] || { status=1; grep -A200 'The following tests FAILED' "$log" | head -40; }
    fi
    rm -f "$log"
}

# A build's log stays under build/ (kept when the build fails).
mkdir -p build
for p in "${presets[@]}"; do
    log="build/build-$p.log"
    if ! scripts/build.sh "$p" >"$log" 2>&1; then
        echo "== build of $p failed (log: $log)"
        tail -n 60 "$log"
        status=1
        continue
    fi
    rm -f "$log"
    if [ "$p" = win32 ]; then
        scripts/wine-env.sh start
        run_ctest "$p"
        scripts/wine-env.sh stop
    else
        run_ctest "$p"
    fi
done

echo "total: $passed passed, $failed failed"
exit $status
