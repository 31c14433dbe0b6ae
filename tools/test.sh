#!/usr/bin/env bash
# Install dependencies, build, and run every test: with every core, or with
# as many jobs as CMAKE_BUILD_PARALLEL_LEVEL (the build) and
# CTEST_PARALLEL_LEVEL (the tests) say where they are set.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build.sh" -DXJ3_BUILD_BENCH=OFF
build="${XJ3_BUILD_DIR:-$here/build}"
# CTest reads the variable itself; a -j given here would override it.
jobs=()
[ -n "${CTEST_PARALLEL_LEVEL:-}" ] || jobs=(-j "$(nproc)")
ctest --test-dir "$build" --output-on-failure "${jobs[@]}"
