#!/usr/bin/env bash
# Regenerates docs/reference/ from the engine (after a change to a module
# type, the catalog or a Lua library). Uses the test build in ./build, or
# $XJ3_BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${XJ3_BUILD_DIR:-$here/build}"
source "$here/tools/build-jobs.sh"
cmake --build "$build" --target xj3-reference "${build_jobs[@]}"
mkdir -p "$here/docs/reference"
"$build/tools/xj3-reference" "$here/docs/reference"
echo "updated $here/docs/reference"
