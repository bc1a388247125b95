#!/usr/bin/env bash
# Configures and builds one target: x86_64 (test build), i686 (shipping build)
# or native (host clang, portable libraries only, with sanitizers).
#   scripts/build.sh <x86_64|i686|native>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: build.sh x86_64|i686|native}
build=$root/build/$target
jobs=${BUILD_JOBS:-$(nproc)}
# A compiler cache, where one is installed, makes rebuilds in other checkouts cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ "$target" = native ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
else
  cache=$(bash "$root/scripts/deps.sh")
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake" \
        -DDEPS_ROOT="$cache" "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs"
