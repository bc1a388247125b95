#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine (idempotent): the two
# MinGW-w64 toolchains with the posix thread model, widl, Wine, the host tools,
# and deb-src entries so scripts/deps.sh can fetch upstream source tarballs.
set -euo pipefail

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  cmake ninja-build dpkg-dev
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  libz-mingw-w64-dev libwine-dev wine wine64
  googletest libgtest-dev protobuf-compiler clang libclang-rt-dev libjsoncpp-dev python3
  libexpat1-dev libmbedtls-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

need_src=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_src=1
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    "${sudo_cmd[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | "${sudo_cmd[@]}" tee -a /etc/apt/sources.list >/dev/null
  fi
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_src -eq 1 ]; then
  echo "setup: installing ${missing[*]:-nothing new}; refreshing package lists" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
fi
