#!/usr/bin/env bash
# Builds and runs every test: the x86_64 build's GoogleTest programs under Wine
# (ctest starts a sandboxed prefix and a persistent wineserver), and the native
# sanitizer build of the portable libraries with its unit tests and short fuzz
# runs; then the benchmark once in its quick mode (no threshold).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" x86_64
bash "$root/scripts/build.sh" native
jobs=${TEST_JOBS:-$(nproc)}
status=0
# A Wine test that fails beside the others is run once more on its own: the
# suite's processes share one prefix and the machine, and a case whose timing a
# loaded machine upsets is told apart from one that fails by itself, which
# fails the run.
if ! ctest --test-dir "$root/build/x86_64" --output-on-failure -j "$jobs"; then
    echo "Rerunning the failed Wine tests one at a time"
    ctest --test-dir "$root/build/x86_64" --output-on-failure --rerun-failed -j 1 || status=1
fi
ctest --test-dir "$root/build/native" --output-on-failure -j "$jobs" --no-tests=ignore || status=1
"$root/build/native/bin/typecrate_bench" --quick || status=1
exit $status
