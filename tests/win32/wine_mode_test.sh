#!/usr/bin/env bash
# scripts/wine-mode win32 reads what the kernel will run from binfmt_misc
# (here a folder standing in for it): an enabled qemu-i386 handler means
# emulation; where binfmt_misc is not mounted and cannot be, emulation is
# assumed, never native (a chroot without binfmt_misc runs 32-bit programs
# through the host's emulator as if natively). Needs Wine's 32-bit loader to
# start (natively or emulated); skipped (77) where it cannot.
#
#   wine_mode_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "skipped: Wine's 32-bit loader does not start here (scripts/wine-mode win32 says why)"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-wine-mode.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT

# case NAME HANDLER WANT: HANDLER is the qemu-i386 entry's text ("" for
# none, "unmounted" for no binfmt_misc at all).
failures=0
case_() {
  local name=$1 handler=$2 want=$3 dir=$tmp/$4 got
  if [[ $handler != unmounted ]]; then
    mkdir -p "$dir"
    echo enabled >"$dir/status"
    [[ -z $handler ]] || printf '%b' "$handler" >"$dir/qemu-i386"
  fi
  got=$(BTRV_BINFMT_MISC=$dir BTRV_WINE_TIME_FACTOR= "$source_dir/scripts/wine-mode" win32 2>"$tmp/stderr")
  if [[ $got != "$want" ]]; then
    echo "FAIL $name: '$got', want '$want' ($(cat "$tmp/stderr"))"
    failures=$((failures + 1))
  else
    echo "ok   $name: $got"
  fi
}
case_ "an enabled qemu-i386 handler" 'enabled\ninterpreter /usr/bin/qemu-i386\nflags: F\n' "emulated 12" a
case_ "a disabled one" 'disabled\ninterpreter /usr/bin/qemu-i386\nflags: F\n' "native 1" b
case_ "no handler" "" "native 1" c
case_ "binfmt_misc not mounted, and no way to mount it" unmounted "emulated 12" d
grep -q "could not be mounted" "$tmp/stderr" || { echo "FAIL: no word that binfmt_misc could not be mounted"; failures=$((failures + 1)); }
echo "$((4 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
