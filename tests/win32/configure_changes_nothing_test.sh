#!/usr/bin/env bash
# Configuring the Windows build changes nothing on the machine: with no
# SQLite amalgamation in the cache, the win32 preset's configure step fails
# and says to run scripts/bootstrap --win32; it runs no apt-get and no sudo,
# and writes nothing (apt-get, apt, sudo and tee are stand-ins here that
# only note that they were called).
#
#   configure_changes_nothing_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-configure.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/cache"
for tool in apt-get apt sudo tee; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$tmp" >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done

rc=0
PATH=$tmp/bin:$PATH XDG_CACHE_HOME=$tmp/cache \
  cmake -S "$source_dir" --preset win32 -B "$tmp/build" >"$tmp/out" 2>&1 || rc=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[[ $rc -ne 0 ]] || fail "configure succeeded without SQLite's amalgamation"
tr -s " \n" " " <"$tmp/out" | grep -q "run scripts/bootstrap --win32" || fail "configure did not say to run scripts/bootstrap --win32"
[[ ! -s $tmp/called ]] || fail "configure ran: $(tr '\n' ';' <"$tmp/called")"
if [[ $failures -gt 0 ]]; then
  tail -n 20 "$tmp/out"
  exit 1
fi
echo "configure without the amalgamation: failed, said to run scripts/bootstrap --win32, changed nothing"
