#!/usr/bin/env bash
# Configure and build into ./build (or $XJ3_BUILD_DIR) with every core, or
# with as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says where it is set
# (tools/build-jobs.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${XJ3_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
source "$here/tools/build-jobs.sh"
cmake --build "$build" "${build_jobs[@]}"
