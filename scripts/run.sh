#!/usr/bin/env bash
# Builds both Windows targets and runs the product's main program under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" i686
bash "$root/scripts/build.sh" x86_64

# Only the 64-bit build runs here: 32-bit Wine cannot run on this kernel.
build=$root/build/x86_64
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)
prefix=$build/wineprefix
bash "$root/scripts/wine-prefix.sh" start "$prefix" "$loader" "$server"
trap 'bash "$root/scripts/wine-prefix.sh" stop "$prefix" "$loader" "$server"' EXIT
cd "$prefix/drive_c/Deskshell/Program"
WINEPREFIX=$prefix HOME=$prefix/home WINEDEBUG=-all bash "$root/scripts/wine-run.sh" "$loader" smoke.exe
