#!/usr/bin/env bash
# Install dependencies, build, and run every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build.sh" -DXJ3_BUILD_BENCH=OFF
build="${XJ3_BUILD_DIR:-$here/build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
