#!/usr/bin/env bash
# The Wine prefix that the tests run in.
#   wine-prefix.sh start <prefix> <wine64 loader> <wineserver>
#       makes the prefix once, sandboxes it and starts a persistent wineserver
#   wine-prefix.sh stop  <prefix> <wine64 loader> <wineserver>
#   wine-prefix.sh check <prefix> <wine64 loader> <wineserver>
#       fails unless the prefix has no drive but C: and no link out of itself
#
# A fresh prefix maps Z: to the Linux root and links Desktop, Documents and the
# other shell folders to the user's home; a test that makes desktop links or
# deletes folders would touch the real machine. HOME points into the prefix, the
# other drives go and every link under the users' folders becomes a plain folder.
set -euo pipefail
action=$1 prefix=$2 loader=$3 server=$4

export WINEPREFIX=$prefix HOME=$prefix/home WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DESKTOP_DIR

links_out() { # every symlink under the users' folders that resolves outside the prefix
  local real_prefix l target
  real_prefix=$(realpath "$prefix")
  # Tests running beside the check make and remove temporary folders there; one
  # that goes while find walks is no link out, so find's complaint is ignored.
  { find "$prefix/drive_c/users" -type l 2>/dev/null || true; } | while read -r l; do
    target=$(realpath -m "$l")
    case "$target" in "$real_prefix"/*) ;; *) echo "$l -> $target" ;; esac
  done
}

sandbox() {
  local d
  for d in "$prefix"/dosdevices/*; do
    case $(basename "$d") in c:) ;; *) rm -f "$d" ;; esac
  done
  find "$prefix/drive_c/users" -type l 2>/dev/null | while read -r d; do
    rm -f "$d"
    mkdir -p "$d"
  done
}

case $action in
start)
  mkdir -p "$prefix" "$HOME"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.sandboxed" ]; then
    # drive_c may already hold the build's binaries (C:\Deskshell\Program).
    rm -rf "$prefix"/dosdevices "$prefix"/*.reg
    "$loader" wineboot -i </dev/null >/dev/null 2>&1 || true
    "$server" -w
    sandbox
    # Top-level windows need no display: Wine's null graphics driver.
    "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    "$server" -w
    sandbox
    touch "$prefix/.sandboxed"
  fi
  # Detached from our output (ctest waits for its pipes to close) and from the
  # lock, which the daemon would otherwise hold until it is killed.
  "$server" -p </dev/null >/dev/null 2>&1 9>&- || true # fails only when one already runs
  ;;
stop)
  "$server" -k 2>/dev/null || true
  # -k only signals; a start right after must not meet the old server.
  timeout 60 "$server" -w 2>/dev/null || true
  ;;
check)
  bad=0
  for d in "$prefix"/dosdevices/*; do
    case $(basename "$d") in c:) ;; ?:|?::) echo "drive left in the prefix: $d"; bad=1 ;; esac
  done
  out=$(links_out)
  if [ -n "$out" ]; then echo "links out of the prefix:"; echo "$out"; bad=1; fi
  desktop=$({ find "$prefix/drive_c/users" -maxdepth 2 -name Desktop 2>/dev/null || true; } | head -n 1)
  if [ -z "$desktop" ]; then echo "no Desktop folder in the prefix"; bad=1
  else
    real=$(realpath "$desktop")
    case "$real" in "$(realpath "$prefix")"/*) echo "Desktop resolves to $real" ;;
      *) echo "Desktop resolves outside the prefix: $real"; bad=1 ;; esac
  fi
  exit $bad
  ;;
esac
