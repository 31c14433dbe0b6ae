#!/usr/bin/env bash
# Builds deliverables as they ship (Release: optimised, no debug information)
# into ./build-release, or $XJ3_RELEASE_BUILD_DIR: only the targets named, or
# all four deliverables and the render host when none is named. No tests and
# no benchmarks are configured there; tools/test.sh builds those in ./build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${XJ3_RELEASE_BUILD_DIR:-$here/build-release}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(velmora_xj3_vst velmora_xj3_vst3_64 velmora_xj3_aax velmora_xj3_standalone xj3-render)
fi
generator=()
# Ninja keeps every core busy across targets (the few large JUCE units start
# early instead of last); make does the same job more slowly.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DXJ3_BUILD_TESTS=OFF -DXJ3_BUILD_BENCH=OFF >/dev/null
source "$here/tools/build-jobs.sh"
cmake --build "$build" "${build_jobs[@]}" --target "${targets[@]}"
