#!/usr/bin/env bash
# Emulator for ctest: runs a Windows program under the wine64 loader given first.
# Wine's services (started by whichever process comes first) inherit that
# process's output; through a file here, they never hold ctest's pipe open.
loader=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$loader" "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
exit $rc
