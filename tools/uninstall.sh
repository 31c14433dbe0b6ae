#!/usr/bin/env bash
# Removes what tools/install.sh installed for the current user, and nothing
# else: other plug-ins in ~/.vst and ~/.vst3 stay, and so do the standalone's
# settings (~/.config/Quorvane) and your recordings (~/Music). The folders
# above them that the installer made (~/.vst3, ~/.local/bin, ... in a fresh
# home) go too, when nothing else is in them; a folder that was there before
# the installation stays.
set -euo pipefail
usage="usage: $0"
case "${1:-}" in
  -h|--help)
    echo "$usage"
    echo "Removes what tools/install.sh installed for the current user, and the folders it"
    echo "made for it once they are empty; other plug-ins, settings and recordings stay."
    exit 0 ;;
esac
# It takes no argument: one given is refused rather than passed over, as an
# uninstall cannot be undone.
if [ $# -gt 0 ]; then
  echo "uninstall.sh: unknown argument '$1'; it takes none" >&2
  echo "$usage" >&2
  exit 1
fi
: "${HOME:?HOME is not set}"
programs="$HOME/.local/lib/velmora-xj3"
removed=0
# The installer's list of the folders it made; only these names are taken
# from it, deepest first.
made=()
if [ -f "$programs/folders-made" ]; then
  for folder in .local/bin .local/lib .local .vst3 .vst; do
    if grep -qxF "$folder" "$programs/folders-made"; then made+=("$folder"); fi
  done
fi
remove() {
  rm -rf "$1"
  echo "removed $1"
  removed=1
}
# The links only where they still point at this installation's programs.
for program in velmora_xj3_standalone xj3-render; do
  link="$HOME/.local/bin/$program"
  if [ -L "$link" ] && [ "$(readlink "$link")" = "$programs/$program" ]; then remove "$link"; fi
done
for path in "$HOME/.vst/velmora_xj3_vst.so" "$HOME/.vst/velmora_xj3_vst Data" \
            "$HOME/.vst3/velmora_xj3_vst3_64.vst3" "$programs"; do
  if [ -e "$path" ] || [ -L "$path" ]; then remove "$path"; fi
done
for folder in "${made[@]}"; do
  path="$HOME/$folder"
  if [ -d "$path" ] && [ ! -L "$path" ] && rmdir -- "$path" 2>/dev/null; then echo "removed $path (empty)"; fi
done
if [ $removed -eq 0 ]; then echo "nothing of Velmora XJ-3 is installed for ${USER:-$(id -un)}"; fi
