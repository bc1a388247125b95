#!/usr/bin/env bash
# Builds both Windows targets and runs the product under Wine: Deskshell.exe in
# C:\Deskshell\Program, hosting the main UI's run skin in the UI engine's
# stand-in. Prints the run's transcript and fails unless Deskshell exited 0,
# the transcript ends with "end quit 0" and it holds every line of the run's
# checks (shells/deskshell/tests/run_checks.txt).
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

program=$prefix/drive_c/Deskshell/Program
transcript=$prefix/drive_c/Deskshell/run-transcript.txt
rm -f "$transcript"
export WINEPREFIX=$prefix HOME=$prefix/home WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export VELLUM_LOG='C:\Deskshell\run-transcript.txt' VELLUM_TIMEOUT_MS=90000
unset VELLUM_SCRIPT VELLUM_ENGINE SHELLS_TEST_SETTINGS MAINDESK_TEST_SETTINGS

# Deskshell runs in the background, bounded by a limit of its own above the
# engine's watchdog. A row of the run that acts while the product runs does it
# before `wait`.
cd "$program"
marker=$build/run-started
touch "$marker"
timeout 150 "$loader" Deskshell.exe </dev/null >/dev/null 2>&1 &
deskshell=$!

# Once the main hub has answered INIT (its window then bears its title), a
# second start with -exit hands its command line over and exits 1; the main
# hub brings the UI to the front and fires Quit, which ends the run.
second=none
for _ in $(seq 1 600); do
  if [ -f "$transcript" ] && tr -d '\r' <"$transcript" | grep -q '^call main INIT '; then
    second=0
    timeout 30 "$loader" Deskshell.exe -exit </dev/null >/dev/null 2>&1 || second=$?
    break
  fi
  kill -0 "$deskshell" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$deskshell" || status=$?

echo "--- transcript ($transcript)"
[ -f "$transcript" ] && tr -d '\r' <"$transcript"
echo "---"

failed=0
fail() { echo "run: $*"; failed=1; }
[ "$status" -eq 0 ] || fail "Deskshell exited $status"
[ "$second" = 1 ] || fail "the second start (Deskshell.exe -exit) exited $second, not 1"
lines=$( [ -f "$transcript" ] && tr -d '\r' <"$transcript" || true)
[ "$(printf '%s\n' "$lines" | tail -n 1)" = "end quit 0" ] || fail "the transcript does not end with \"end quit 0\""
while IFS= read -r check; do
  case $check in ''|'#'*) continue ;; esac
  printf '%s\n' "$lines" | CHECK=$check awk 'index($0, ENVIRON["CHECK"]) == 1 { found = 1 } END { exit !found }' ||
    fail "no line starting with: $check"
done <"$root/shells/deskshell/tests/run_checks.txt"
# Deskshell's own log (in the prefix's temporary folder) says the crash handler
# beside it is installed.
log=$(find "$prefix/drive_c/users" -name Deskshell.log -newer "$marker" 2>/dev/null | head -n 1)
grep -q "crash handler installed from" "${log:-/dev/null}" || fail "Deskshell's log does not say the crash handler is installed"
[ "$failed" -eq 0 ] && echo "run: Deskshell ran the main UI and ended normally"
exit "$failed"
