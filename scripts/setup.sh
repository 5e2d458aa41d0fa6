#!/usr/bin/env bash
# One-time (and repeatable) machine setup for a fresh Debian 12, run as root.
# Installs the toolchains and tools, cross-builds the libraries the product
# links into build/deps, and creates the project's own Wine prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/build/deps"
prefix_i686="$deps/i686"
export DEBIAN_FRONTEND=noninteractive

log() { printf '== %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh must run as root (it installs Debian packages)" >&2
    exit 1
fi

# --- packages ---------------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "enabling the i386 architecture"
    dpkg --add-architecture i386
fi

# apt-get source needs a deb-src entry; derive one from the existing Debian
# entry when the machine has none.
have_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_src; then
    log "adding a Debian source entry"
    out=/etc/apt/sources.list.d/xqfpeng-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$out"
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' \
            > /etc/apt/sources.list.d/xqfpeng-src.list
    else
        echo "no Debian apt entry found to derive a source entry from" >&2
        exit 1
    fi
fi

packages=(
    build-essential cmake ninja-build pkg-config git dpkg-dev
    g++-mingw-w64-i686 mingw-w64-tools
    wine wine32:i386 libwine-dev
    nasm
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm
    zlib1g-dev libstb-dev libjpeg62-turbo-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The i386 list must be present once the architecture is added, even when
# every package is installed already.
if [ "${#missing[@]}" -gt 0 ] || [ ! -f "$deps/.apt-updated" ]; then
    log "apt-get update"
    apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
    log "installing: ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
mkdir -p "$deps"
touch "$deps/.apt-updated"

# --- cross-built libraries -------------------------------------------------
toolchain="$here/cmake/toolchain-i686-mingw.cmake"

if [ ! -f "$prefix_i686/lib/libgtest.a" ]; then
    log "cross-building GoogleTest"
    rm -rf "$deps/gtest-build"
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix_i686" -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$deps/gtest-build" -j"$(nproc)" >/dev/null
    cmake --install "$deps/gtest-build" >/dev/null
fi

if [ ! -f "$prefix_i686/lib/libbenchmark.a" ]; then
    log "cross-building Google Benchmark from Debian's source package"
    rm -rf "$deps/benchmark-src" "$deps/benchmark-build"
    mkdir -p "$deps/benchmark-src"
    (cd "$deps/benchmark-src" && apt-get source -qq benchmark >/dev/null 2>&1)
    src=$(find "$deps/benchmark-src" -maxdepth 1 -mindepth 1 -type d -name 'benchmark-*' | head -n1)
    [ -n "$src" ] || { echo "apt-get source benchmark gave no tree" >&2; exit 1; }
    # The source package has no git history to read the version from.
    version=${src##*/benchmark-}
    cmake -S "$src" -B "$deps/benchmark-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DGIT_VERSION="$version" -DBENCHMARK_ENABLE_TESTING=OFF \
        -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix_i686" -Wno-dev >/dev/null
    cmake --build "$deps/benchmark-build" -j"$(nproc)" >/dev/null
    cmake --install "$deps/benchmark-build" >/dev/null
fi

if [ ! -f "$prefix_i686/lib/libjpeg.a" ]; then
    log "cross-building libjpeg-turbo from Debian's source package"
    rm -rf "$deps/jpeg-src"
    mkdir -p "$deps/jpeg-src"
    (cd "$deps/jpeg-src" && apt-get source -qq libjpeg-turbo >/dev/null 2>&1)
    src=$(find "$deps/jpeg-src" -maxdepth 1 -mindepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)
    [ -n "$src" ] || { echo "apt-get source libjpeg-turbo gave no tree" >&2; exit 1; }
    cmake -S "$src" -B "$deps/jpeg-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
        -DCMAKE_INSTALL_PREFIX="$prefix_i686" -Wno-dev >/dev/null
    cmake --build "$deps/jpeg-build" -j"$(nproc)" --target jpeg-static >/dev/null
    mkdir -p "$prefix_i686/lib" "$prefix_i686/include"
    cp "$deps/jpeg-build/libjpeg.a" "$prefix_i686/lib/"
    cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" \
       "$deps/jpeg-build/jconfig.h" "$prefix_i686/include/"
fi

# --- Wine prefix -------------------------------------------------------------
"$here/scripts/wine-env.sh" create
log "setup done"
