#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.1-0-dev lua-socket-dev
  zlib1g-dev uuid-dev libcrypto++-dev nlohmann-json3-dev
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libcurl4-openssl-dev
  libxtst-dev xvfb locales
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
