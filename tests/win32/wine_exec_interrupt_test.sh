#!/usr/bin/env bash
# scripts/wine-exec interrupted (SIGTERM, as CTest's time limit or a user's
# kill sends it) while its program and the child that program started run:
# it ends both, leaves no temporary folder of its own, and exits 143. Alone,
# it leaves nothing running in the prefix; inside a session (wine-exec
# --start-session, as scripts/windows-tests starts one) it leaves the
# session's server running for the next program. Runs in prefixes of its
# own, in a temporary folder, on a display of its own.
#
#   wine_exec_interrupt_test.sh WINE_EXEC SLEEPER.EXE
set -euo pipefail
wine_exec=$1 sleeper=$2
read -r mode factor _ < <("$(dirname "$wine_exec")/wine-mode" win32)
if [[ $mode == none ]]; then
  echo "skipped: this machine cannot run 32-bit programs (scripts/wine-mode win32)"
  exit 77
fi
if [[ -z ${BTRV_XVFB_DISPLAY:-} ]]; then
  exec "$(dirname "$0")/../support/with-xvfb" "$0" "$@"
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-interrupt.XXXXXX")
in_prefix() { grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true; }
# "pid program" for each process running in prefix $1.
listed() { local p; for p in $(in_prefix "$1"); do echo "$p $(cat "/proc/$p/comm" 2>/dev/null)"; done; }
runner=
cleanup() {
  [[ -z $runner ]] || kill -KILL "$runner" 2>/dev/null || true
  local prefix pids
  for prefix in "$tmp"/*/prefix; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    pids=$(in_prefix "$prefix")
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  done
  rm -rf -- "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL $1: $2"; failures=$((failures + 1)); }
# case NAME SESSION(yes|no)
case_() {
  local name=$1 session=$2 dir=$tmp/$2 rc=0 i left failed_before=$failures
  local prefix=$dir/prefix
  mkdir -p "$dir"
  if [[ $session == yes ]]; then
    BTRV_WINE_LEAN=1 "$wine_exec" --prefix "$prefix" --start-session win32 >/dev/null 2>&1 ||
      { fail "$name" "the session did not start"; return; }
  fi
  BTRV_WINE_LEAN=1 "$wine_exec" --prefix "$prefix" --timeout 600 "$sleeper" child >"$dir/out" 2>&1 &
  runner=$!
  local runner_pid=$runner
  # The program and its child up.
  local deadline=$((SECONDS + 120 * factor))
  until [[ $(listed "$prefix" | grep -c ' sleeper\.exe$' || true) -ge 2 ]]; do
    if ((SECONDS > deadline)) || ! kill -0 "$runner" 2>/dev/null; then
      fail "$name" "the program and its child did not both start: $(cat "$dir/out")"
      return
    fi
    sleep 1
  done
  kill -TERM "$runner"
  wait "$runner" || rc=$?
  runner=
  [[ $rc -eq 143 ]] || fail "$name" "wine-exec exited $rc, want 143"
  # What was killed may take a moment to be gone.
  for ((i = 0; i < 20; i++)); do
    left=$(listed "$prefix")
    if [[ $session == yes ]]; then
      left=$(grep ' sleeper\.exe$' <<<"$left" || true)
    fi
    [[ -n $left ]] || break
    sleep 0.5
  done
  [[ -z $left ]] || fail "$name" "left running: $(echo $left)"
  if [[ $session == yes && $(listed "$prefix") != *" wineserver"* ]]; then
    fail "$name" "the session's server was ended too"
  fi
  # Its own temporary folder, which names its pid. (Wine 10 does not start
  # with TMPDIR pointed elsewhere: the test looks in the usual one.)
  left=$(ls -d "${TMPDIR:-/tmp}/wine-exec.$runner_pid."* 2>/dev/null || true)
  [[ -z $left ]] || fail "$name" "left in TMPDIR: $left"
  [[ $failures -gt $failed_before ]] || echo "ok   $name"
}
case_ "alone: nothing left running" no
case_ "in a session: the program and its child ended, the session kept" yes
[[ $failures -eq 0 ]]
