#!/usr/bin/env bash
# Installs the instrument for the current user, where Linux hosts look for it:
#   ~/.vst/velmora_xj3_vst.so, ~/.vst/velmora_xj3_vst Data/   the VST 2.4 plug-in and its scripts
#   ~/.vst3/velmora_xj3_vst3_64.vst3/                          the VST 3 plug-in (self-contained)
#   ~/.local/lib/velmora-xj3/                                  the standalone program with its
#                                                              scripts, and the render host
#   ~/.local/bin/velmora_xj3_standalone, ~/.local/bin/xj3-render   links to those two
# Without arguments it first builds them as they ship (tools/build-release.sh);
# given a build folder it installs what was built there, building first what
# is missing or out of date there (a folder the demo built holds only the
# VST 2.4 plug-in and the render host). Installed files carry no debug
# information. A file a running host has loaded is replaced, never rewritten
# in place. tools/uninstall.sh removes exactly these, and the folders above
# them that this installation made, when they are empty.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: $0 [build folder]"
targets=(velmora_xj3_vst velmora_xj3_vst3_64 velmora_xj3_standalone xj3-render)
case "${1:-}" in
  -h|--help)
    echo "$usage"
    echo "Builds (Release, in build-release/) and installs the instrument for the current user;"
    echo "given a build folder, builds there what is missing and installs from it."
    exit 0 ;;
  -*)
    echo "$usage" >&2
    exit 1 ;;
esac
if [ $# -gt 1 ]; then
  echo "$usage" >&2
  exit 1
fi
if [ $# -eq 1 ]; then
  if [ ! -f "$1/CMakeCache.txt" ]; then
    echo "install.sh: $1 is not a configured build folder; run bash tools/install.sh without arguments to build one" >&2
    exit 1
  fi
  build="$(cd "$1" && pwd)"
  source "$here/tools/build-jobs.sh"
  if ! cmake --build "$build" "${build_jobs[@]}" --target "${targets[@]}"; then
    echo "install.sh: building in $build failed; run: cmake --build $build --target ${targets[*]}" >&2
    exit 1
  fi
else
  build="${XJ3_RELEASE_BUILD_DIR:-$here/build-release}"
  bash "$here/tools/build-release.sh" "${targets[@]}"
fi
: "${HOME:?HOME is not set}"

# The folders above the installed things that this installation makes, as
# the uninstaller may take them away again (when they are empty): those an
# earlier install made, and those missing now. A folder that was there
# before stays out of the list.
programs="$HOME/.local/lib/velmora-xj3"
made_list="$programs/folders-made"
made=()
for folder in .vst .vst3 .local .local/lib .local/bin; do
  if [ ! -e "$HOME/$folder" ] && [ ! -L "$HOME/$folder" ] ||
     { [ -f "$made_list" ] && grep -qxF "$folder" "$made_list"; }; then
    made+=("$folder")
  fi
done

stage="$(mktemp -d "${TMPDIR:-/tmp}/velmora-xj3-install.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" --strip >/dev/null

# Puts src at dest through a rename in dest's folder.
place() {
  local src="$1" dest="$2"
  local folder name
  folder="$(dirname "$dest")"
  name="$(basename "$dest")"
  mkdir -p "$folder"
  rm -rf "$folder/.$name.new.$$"
  cp -a "$src" "$folder/.$name.new.$$"
  if [ -d "$dest" ] && [ ! -L "$dest" ]; then
    mv "$dest" "$folder/.$name.old.$$"
    mv "$folder/.$name.new.$$" "$dest"
    rm -rf "$folder/.$name.old.$$"
  else
    mv -fT "$folder/.$name.new.$$" "$dest"
  fi
}

place "$stage/lib/vst/velmora_xj3_vst.so" "$HOME/.vst/velmora_xj3_vst.so"
place "$stage/lib/vst/velmora_xj3_vst Data" "$HOME/.vst/velmora_xj3_vst Data"
place "$stage/lib/vst3/velmora_xj3_vst3_64.vst3" "$HOME/.vst3/velmora_xj3_vst3_64.vst3"
for item in velmora_xj3_standalone "velmora_xj3_standalone Data" xj3-render; do
  place "$stage/bin/$item" "$programs/$item"
done
mkdir -p "$HOME/.local/bin"
for program in velmora_xj3_standalone xj3-render; do
  ln -sfn "$programs/$program" "$HOME/.local/bin/$program"
done
if [ ${#made[@]} -gt 0 ]; then
  printf '%s\n' "${made[@]}" >"$made_list.new.$$"
  mv -f "$made_list.new.$$" "$made_list"
else
  rm -f "$made_list"
fi

# The bytes of a file, or of the files in a folder (links not followed):
# the sizes the README gives, not the disk blocks they take.
bytes_of() {
  find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d\n", s }'
}
# Bytes as the README writes them: KiB below 1 MiB, else MiB to a tenth.
size_text() {
  awk -v b="$1" 'BEGIN { if (b < 1048576) printf "%d KiB", (b + 512) / 1024; else printf "%.1f MiB", b / 1048576 }'
}

echo "installed for ${USER:-$(id -un)}:"
installed=("$HOME/.vst/velmora_xj3_vst.so" "$HOME/.vst/velmora_xj3_vst Data"
           "$HOME/.vst3/velmora_xj3_vst3_64.vst3" "$programs")
for path in "${installed[@]}"; do
  printf '  %-9s %s\n' "$(size_text "$(bytes_of "$path")")" "$path"
done
printf '  %-9s in all\n' "$(size_text "$(bytes_of "${installed[@]}")")"
echo "  links  $HOME/.local/bin/velmora_xj3_standalone, $HOME/.local/bin/xj3-render"
case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "note: $HOME/.local/bin is not on your PATH; add it to run velmora_xj3_standalone and xj3-render by name" ;;
esac
