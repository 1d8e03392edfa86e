#!/usr/bin/env bash
# Checks the Debian package that scripts/package built: lintian (no errors;
# warnings are printed), desktop-file-validate and appstreamcli on its files,
# then, as root, installs it with dpkg, runs the installed programs and
# removes it again, checking that none of its files is left.
#
#   package_test.sh DEB
set -euo pipefail

if [[ $# -ne 1 || ! -f $1 ]]; then
  echo "usage: package_test.sh DEB" >&2
  exit 2
fi
deb=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

step "lintian"
# Root runs are what CI does; lintian's note about it is not a finding.
status=0
lintian --fail-on error --display-info "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.log" || true
((status == 0)) || fail "lintian reports errors (exit status $status)"

step "desktop entry and AppStream metadata"
dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/btrvtest.desktop" ||
  fail "desktop-file-validate"
# --no-net: the screenshot's address is not fetched.
appstreamcli validate-tree --no-net "$tmp/root" || fail "appstreamcli validate-tree"

if [[ $(id -u) -ne 0 ]]; then
  echo "package: not root, so the package is not installed and removed (dpkg -i needs root)"
elif dpkg-query -W -f='${db:Status-Status}' btrvtest 2>/dev/null | grep -qx installed; then
  echo "package: btrvtest is installed on this machine already; it is left alone (not reinstalled, not removed)"
else
  step "dpkg -i"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./\(.*[^/]\)$|/\1|p' >"$tmp/files"
  if ! dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    cat "$tmp/dpkg.log" >&2
    fail "dpkg -i"
  else
    got=$(/usr/bin/btrvutil --version) || true
    want="btrvutil $(dpkg-deb -f "$deb" Version)"
    [[ $got == "$want" ]] || fail "installed btrvutil --version: '$got', want '$want'"
    lib=$(env -u LD_LIBRARY_PATH ldd /usr/bin/btrvtest | sed -n 's/^\s*libwbtrv32\.so => \(\S*\) .*/\1/p')
    [[ -n $lib && $(dpkg -S "$(realpath "$lib")" 2>/dev/null) == btrvtest:* ]] ||
      fail "the installed btrvtest resolves libwbtrv32.so to '$lib', not the package's"
    if command -v man >/dev/null; then
      man -w btrvutil >/dev/null 2>&1 || fail "man -w btrvutil finds no page"
    fi
    WBTRV32_DRIVE_E=$tmp/drive-e bash -c '
      d=${WBTRV32_DRIVE_E:-${XDG_DATA_HOME:-$HOME/.local/share}/wbtrv32/drives/e}/v4dat1 && mkdir -p "$d" && /usr/share/btrvtest/make-sample "$d/ahshnf.btr"
      btrvutil check "e:\v4dat1\ahshnf.btr"' >"$tmp/sample.log" 2>&1 ||
      { cat "$tmp/sample.log" >&2; fail "the sample build with the installed btrvutil"; }
  fi

  step "dpkg --purge"
  dpkg --purge btrvtest >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg --purge"; }
  if dpkg-query -W btrvtest >/dev/null 2>&1 &&
     [[ $(dpkg-query -W -f='${db:Status-Status}' btrvtest) != not-installed ]]; then
    fail "btrvtest is still known to dpkg after --purge"
  fi
  left=$(while read -r f; do if [[ -e $f ]]; then echo "$f"; fi; done <"$tmp/files")
  [[ -z $left ]] || fail "files left after removal: $left"
  for dir in /usr/lib/*/btrvtest /usr/share/btrvtest /usr/share/doc/btrvtest /usr/include/wbtrv32; do
    [[ ! -e $dir ]] || fail "directory left after removal: $dir"
  done
fi

if ((failures)); then
  echo "package: $failures checks failed" >&2
  exit 1
fi
echo "package: every check passed"
