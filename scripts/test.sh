#!/usr/bin/env bash
# Builds and runs every test: the native build, the native build under
# AddressSanitizer/UndefinedBehaviorSanitizer, the threaded programs
# (platform, stand-ins, readers, engine) under ThreadSanitizer, the fuzzers'
# smoke runs, and the product build under Wine. Prints ctest's summary for
# each and a closing total.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
presets=(native native-asan native-tsan fuzz win32)
# The programs that run threads, the only ones built and run under
# ThreadSanitizer.
tsan_programs='^(platform|standins|readers|engine)_[A-Za-z0-9_]+_test$'
passed=0
failed=0
status=0

run_ctest() {
    local preset=$1 log
    shift
    log=$(mktemp)
    echo "== testing $preset"
    ctest --test-dir "build/$preset" -j"$jobs" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$log" \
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

# Configures the ThreadSanitizer build and builds only the threaded
# programs (and the stand-ins they load).
build_tsan() {
    [ -f build/native-tsan/CMakeCache.txt ] || cmake --preset native-tsan >/dev/null || return 1
    local targets
    targets=$(cmake --build build/native-tsan --target help | sed -nE 's/^([A-Za-z0-9_]+):.*/\1/p' \
        | grep -E "$tsan_programs" | sort -u)
    # shellcheck disable=SC2086 # one word per target
    cmake --build --preset native-tsan -j"$jobs" --target $targets
}

# The ctest name filter of the threaded programs' test cases (ctest names
# them suite.case).
tsan_filter() {
    local program suites
    suites=$(for program in build/native-tsan/bin/*_test; do
        basename "$program" | grep -qE "$tsan_programs" || continue
        "$program" --gtest_list_tests | sed -nE 's/^([A-Za-z0-9_]+)\.$/\1/p'
    done | sort -u | paste -sd'|')
    echo "^($suites)\\."
}

# A build's log stays under build/ (kept when the build fails).
mkdir -p build
for p in "${presets[@]}"; do
    log="build/build-$p.log"
    if [ "$p" = native-tsan ]; then
        if ! build_tsan >"$log" 2>&1; then
            echo "== build of $p failed (log: $log)"
            tail -n 60 "$log"
            status=1
            continue
        fi
        rm -f "$log"
        run_ctest "$p" -R "$(tsan_filter)"
        continue
    fi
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
