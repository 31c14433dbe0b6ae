#!/usr/bin/env bash
# Install, build, and render the bundled demo MIDI file through the plug-in.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build.sh"
build="${XJ3_BUILD_DIR:-$here/build}"
if [ ! -x "$build/tools/xj3-render" ]; then
  echo "render-demo: the render host is not built yet: the plug-in cannot render the demo in this version." >&2
  exit 1
fi
"$build/tools/xj3-render" "$build/deliverables/velmora_xj3_vst.so" "$here/tools/demo/demo.mid" demo.wav
