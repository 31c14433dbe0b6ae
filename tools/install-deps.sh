#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  cmake g++ make ninja-build pkg-config ccache dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lua-socket-dev
  zlib1g-dev uuid-dev libcrypto++-dev nlohmann-json3-dev
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libcurl4-openssl-dev
  libxtst-dev xvfb locales
  sox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  echo "install-deps: installed ${missing[*]}"
fi

# A locale that writes numbers with a decimal comma, so the tests can prove
# that state texts and displays stay in the classic notation under it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 && echo "install-deps: generated the de_DE.UTF-8 locale"
fi

# Lua 5.1 is compiled by the build from Debian's own source package, so that the
# plug-in carries a private copy: a host that brings another Lua (5.3 under the
# same C names) cannot capture the plug-in's calls. The source is fetched with
# apt's source download into a folder outside the git tree, once per machine.
LUA_SOURCE_PARENT="${XJ3_DEPS_DIR:-/usr/local/src/velmora-xj3}"
LUA_SOURCE_DIR="$LUA_SOURCE_PARENT/lua5.1"
if [ ! -f "$LUA_SOURCE_DIR/src/lapi.c" ]; then
  # A source entry mirroring the Debian archive entries this machine already
  # uses (same mirror, suites and keys), unless one is there.
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  src_list=/etc/apt/sources.list.d/velmora-xj3-deb-src.sources
  if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    entries="$(
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
        # deb822 stanzas: keep the binary ones whose suites are this release's.
        awk -v rel="$codename" '
          function flush() {
            if (stanza != "" && types ~ /(^|[ \t])deb([ \t]|$)/ && suites ~ ("(^|[ \t])" rel "(-[a-z]+)?([ \t]|$)")) {
              print stanza; print ""
            }
            stanza = ""; types = ""; suites = ""
          }
          /^[ \t]*$/ { flush(); next }
          /^#/ { next }
          /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types); stanza = stanza (stanza == "" ? "" : "\n") "Types: deb-src"; next }
          /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
          /^Enabled:[ \t]*no/ { types = "" }
          { stanza = stanza (stanza == "" ? "" : "\n") $0 }
          END { flush() }' "$f"
      done
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line entries: "deb [options] URI suite components...".
        awk -v rel="$codename" '$1 == "deb" {
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            if ($(i + 1) !~ ("^" rel "(-[a-z]+)?$")) next
            printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
            for (j = i + 2; j <= NF; j++) printf " %s", $j
            if (opts ~ /signed-by=/) { k = opts; sub(/.*signed-by=/, "", k); sub(/[ \]].*/, "", k); printf "\nSigned-By: %s", k }
            printf "\n\n"
          }' "$f"
      done
    )"
    if [ -z "$entries" ]; then
      echo "install-deps: no Debian '$codename' entry in the apt sources to mirror as a source entry" >&2
      exit 1
    fi
    printf '# Added by velmora-xj3 tools/install-deps.sh: source packages from the same archive.\n%s\n' "$entries" \
      | $SUDO tee "$src_list" >/dev/null
    echo "install-deps: added the source entry $src_list"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO mkdir -p "$LUA_SOURCE_PARENT"
  work="$($SUDO mktemp -d "$LUA_SOURCE_PARENT/fetch.XXXXXX")"
  # apt downloads as its own sandbox user where it can write.
  if id _apt >/dev/null 2>&1; then $SUDO chown _apt "$work"; fi
  # apt checks the files against the signed index and unpacks them with the
  # Debian patches applied; nothing is built here.
  (cd "$work" && $SUDO apt-get source -qq lua5.1 >/dev/null) || true
  $SUDO mv "$work"/lua5.1-*/ "$work/lua5.1" 2>/dev/null || true
  if [ ! -f "$work/lua5.1/src/lapi.c" ]; then
    $SUDO rm -rf "$work"
    echo "install-deps: could not fetch Debian's lua5.1 source package (apt-get source lua5.1)" >&2
    exit 1
  fi
  $SUDO rm -rf "$LUA_SOURCE_DIR"
  $SUDO mv "$work/lua5.1" "$LUA_SOURCE_DIR"
  $SUDO rm -rf "$work"
  echo "install-deps: fetched Debian's lua5.1 source into $LUA_SOURCE_DIR"
fi
