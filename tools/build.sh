#!/usr/bin/env bash
# Configure and build into ./build (or $XJ3_BUILD_DIR) with every core.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${XJ3_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
