#!/usr/bin/env bash
# Install the packages, build what the demo runs (the VST 2.4 plug-in with its
# scripts and the render host, Release, in ./build-release) and render the
# bundled MIDI phrase through the plug-in to ./demo.wav.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build-release.sh" velmora_xj3_vst xj3-render
build="${XJ3_RELEASE_BUILD_DIR:-$here/build-release}"
"$build/tools/xj3-render" "$build/deliverables/velmora_xj3_vst.so" "$here/tools/demo/demo.mid" demo.wav
