#!/usr/bin/env bash
# Configure and build into ./build (or $XJ3_BUILD_DIR) with every core, or
# with as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says where it is set (a
# machine shared with other work).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${XJ3_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# CMake reads the variable itself; a -j given here would override it.
jobs=()
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || jobs=(-j "$(nproc)")
cmake --build "$build" "${jobs[@]}"
