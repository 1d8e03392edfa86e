#!/usr/bin/env bash
# scripts/wine-exec interrupted (SIGTERM, as CTest's time limit or a user's
# kill sends it) while its program and that program's child run: it ends
# them, leaves no Wine process or server in the prefix and no temporary
# folder, and exits 143. Runs in a prefix of its own, in a temporary folder.
#
#   wine_exec_interrupt_test.sh WINE_EXEC SLEEPER.EXE
set -euo pipefail
wine_exec=$1 sleeper=$2
read -r mode factor _ < <("$(dirname "$wine_exec")/wine-mode" win32)
if [[ $mode == none ]]; then
  echo "skipped: this machine cannot run 32-bit programs (scripts/wine-mode win32)"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-interrupt.XXXXXX")
prefix=$tmp/prefix
in_prefix() { grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true; }
runner=
cleanup() {
  [[ -z $runner ]] || kill -KILL "$runner" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  local pids
  pids=$(in_prefix)
  [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  rm -rf -- "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/tmp"

TMPDIR=$tmp/tmp "$wine_exec" --prefix "$prefix" --timeout 600 "$sleeper" child >"$tmp/out" 2>&1 &
runner=$!
# Both sleepers up: the program and its child.
deadline=$((SECONDS + 120 * factor))
until [[ $(for p in $(in_prefix); do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null; echo; done |
           grep -c 'sleeper\.exe') -ge 2 ]]; do
  if ((SECONDS > deadline)) || ! kill -0 "$runner" 2>/dev/null; then
    echo "FAIL: the program and its child did not both start; wine-exec said:"
    cat "$tmp/out"
    exit 1
  fi
  sleep 1
done

kill -TERM "$runner"
rc=0
wait "$runner" || rc=$?
runner=
failures=0
[[ $rc -eq 143 ]] || { echo "FAIL: wine-exec exited $rc, want 143"; failures=$((failures + 1)); }
# What was killed may take a moment to be gone.
for ((i = 0; i < 20; i++)); do
  [[ -n $(in_prefix) ]] || break
  sleep 0.5
done
left=$(for p in $(in_prefix); do echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done)
[[ -z $left ]] || { echo "FAIL: left running in the prefix:"; echo "$left"; failures=$((failures + 1)); }
# Its own temporary folder (Wine's server folder, wine-XXXXXX, is Wine's).
left=$(cd "$tmp/tmp" && ls -d wine-exec.* 2>/dev/null || true)
[[ -z $left ]] || { echo "FAIL: left in TMPDIR: $left"; failures=$((failures + 1)); }
if [[ $failures -eq 0 ]]; then
  echo "wine-exec interrupted: exit 143, nothing left running, no temporary folder"
fi
[[ $failures -eq 0 ]]
