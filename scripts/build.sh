#!/usr/bin/env bash
# Configures and builds the given presets (default: native and win32).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native win32)
for p in "${presets[@]}"; do
    echo "== building $p"
    if [ ! -f "build/$p/CMakeCache.txt" ]; then
        cmake --preset "$p" >/dev/null
    fi
    cmake --build --preset "$p" -j"$(nproc)"
done
