#!/usr/bin/env bash
# The installed tree: `cmake --install` into a fresh temporary prefix, which
# is then moved, and from there
#   - the layout, btrvtest's RUNPATH and where its libwbtrv32.so resolves
#     (inside the moved prefix, with no LD_LIBRARY_PATH);
#   - btrvutil --version, the man pages (groff warnings), the bash completion;
#   - the documented one-line sample build, and btrvutil on a new file read by
#     the README's pkg-config example;
#   - that example run through the installed call recorder (btrvutil record),
#     its trace replayed, and btrvutil export through the installed library;
#   - the end-to-end check of the installed program with the installed library.
#
#   installed_tree_test.sh BUILD_DIR SOURCE_DIR PRIVATE_LIBDIR LIBDIR VERSION
set -euo pipefail

if [[ $# -ne 5 ]]; then
  echo "usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR PRIVATE_LIBDIR LIBDIR VERSION" >&2
  exit 2
fi
build=$1 source=$2 private_libdir=$3 libdir=$4 version=$5
unset LD_LIBRARY_PATH

tmp=$(mktemp -d "${TMPDIR:-/tmp}/btrvtest-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

step "install into a temporary prefix, then move it"
cmake --install "$build" --prefix "$tmp/staged" >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
mv "$tmp/staged" "$tmp/moved"
prefix=$tmp/moved

step "layout"
for path in \
  bin/btrvtest bin/btrvutil \
  "$private_libdir/libwbtrv32.so" "$private_libdir/recorder/libwbtrv32.so" \
  include/wbtrv32/wbtrv32.h "$libdir/pkgconfig/wbtrv32.pc" \
  share/applications/btrvtest.desktop \
  share/icons/hicolor/scalable/apps/btrvtest.svg \
  share/metainfo/example.btrvtest.btrvtest.metainfo.xml \
  share/man/man1/btrvtest.1.gz share/man/man1/btrvutil.1.gz \
  share/bash-completion/completions/btrvutil \
  share/btrvtest/make-sample share/btrvtest/sample/customers.tsv \
  share/btrvtest/sample/customers.layout \
  share/doc/btrvtest/copyright share/doc/btrvtest/changelog.gz; do
  [[ -f $prefix/$path ]] || fail "not installed: $path"
done
[[ -x $prefix/share/btrvtest/make-sample ]] || fail "make-sample is not executable"
# Only the C surface: the core's C++ headers stay private.
extra=$(cd "$prefix/include" && find . -type f ! -path ./wbtrv32/wbtrv32.h)
[[ -z $extra ]] || fail "headers other than wbtrv32.h installed: $extra"

step "btrvtest finds the installed libwbtrv32.so through its RUNPATH"
runpath=$(readelf -d "$prefix/bin/btrvtest" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == "\$ORIGIN/../$private_libdir" ]] ||
  fail "btrvtest's RUNPATH is '$runpath', not '\$ORIGIN/../$private_libdir'"
resolved=$(ldd "$prefix/bin/btrvtest" | sed -n 's/^\s*libwbtrv32\.so => \(\S*\) .*/\1/p')
if [[ -z $resolved ]] || [[ $(realpath "$resolved") != "$prefix/$private_libdir/libwbtrv32.so" ]]; then
  fail "btrvtest resolves libwbtrv32.so to '$resolved', not to $prefix/$private_libdir/libwbtrv32.so"
fi
if ldd "$prefix/bin/btrvutil" | grep -q libwbtrv32; then
  fail "btrvutil needs libwbtrv32.so (it links the core statically)"
fi

step "btrvutil --version"
got=$("$prefix/bin/btrvutil" --version) || fail "btrvutil --version exits $?"
[[ $got == "btrvutil $version" ]] || fail "btrvutil --version prints '$got', not 'btrvutil $version'"

step "man pages: no groff warnings"
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done

step "bash completion"
completion_cases=(
  # the line up to the cursor | the words offered
  "btrvutil |check create dump export load record replay show stat"
  "btrvutil -|--help --version"
  "btrvutil d|dump"
  "btrvutil create f.btr --|--force --help --key --record-length"
  "btrvutil load f.btr in.tsv --|--encoding --field --format --help"
  "btrvutil dump f.btr --|--encoding --field --format --help --key"
  "btrvutil check f.btr --|--help"
  "btrvutil export f.btr out --|--format --help --key --via"
  "btrvutil export f.btr out --format |fixed hex"
  "btrvutil replay calls.trace --|--drive-map --help --via"
  "btrvutil record --|--help --target --to"
  "btrvutil show calls.trace --|--calls --field --help --hex --op --status"
  "btrvutil show calls.trace --op |close get-first get-next open"
  "btrvutil record --target l.so --to t -- recorded-prog|recorded-program"
  "btrvutil dump f.btr --format |fixed hex tsv"
  "btrvutil load f.btr in.tsv --format |fixed tsv"
  "btrvutil dump f.btr --format=t|tsv"
  "btrvutil load f.btr in.tsv --format tsv --encoding |cp932 utf-8"
  "btrvutil create f.btr --record-length |"
  "btrvutil stat $tmp/files/da|$tmp/files/data.btr $tmp/files/dates"
)
mkdir -p "$tmp/files/dates" "$tmp/commands" && touch "$tmp/files/data.btr"
# After record's --, the words complete as a command: one only this test has.
printf '#!/bin/sh\n' >"$tmp/commands/recorded-program" && chmod +x "$tmp/commands/recorded-program"
for case in "${completion_cases[@]}"; do
  line=${case%%|*} want=${case#*|}
  got=$(
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    source "$prefix/share/bash-completion/completions/btrvutil"
    # Words as readline splits them: '=' is a word of its own.
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    PATH=$tmp/commands:$PATH
    # (compopt complains outside a real completion; the words are what counts.)
    _btrvutil 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' 
  )
  [[ $got == "$want" ]] || fail "completion of '$line': got '$got', want '$want'"
done

step "the one-line sample build, as README shows it"
export WBTRV32_DRIVE_E=$tmp/drive-e
(
  PATH=$prefix/bin:$PATH
  d=${WBTRV32_DRIVE_E:-${XDG_DATA_HOME:-$HOME/.local/share}/wbtrv32/drives/e}/v4dat1 && mkdir -p "$d" && "$prefix/share/btrvtest/make-sample" "$d/ahshnf.btr"
) >"$tmp/make-sample.log" 2>&1 || { cat "$tmp/make-sample.log" >&2; fail "the sample build"; }
"$prefix/bin/btrvutil" check 'e:\v4dat1\ahshnf.btr' >/dev/null || fail "btrvutil check on the sample file"

step "the pkg-config example, on a new file made with btrvutil"
example=$source/docs/examples/list-records.c
readme=$(<"$source/README.md")
[[ $readme == *"$(<"$example")"* ]] ||
  fail "README.md does not show docs/examples/list-records.c as it stands"
flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs wbtrv32) ||
  fail "pkg-config --cflags --libs wbtrv32"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$tmp/list-records" "$example" $flags ||
  fail "the example does not build against the installed tree"
resolved=$(ldd "$tmp/list-records" | sed -n 's/^\s*libwbtrv32\.so => \(\S*\) .*/\1/p')
[[ -n $resolved && $(realpath "$resolved") == "$prefix/$private_libdir/libwbtrv32.so" ]] ||
  fail "the example resolves libwbtrv32.so to '$resolved'"

# 12-byte records: key 0 the name (unique), key 1 the group (duplicates, which
# come in load order).
printf '%s\t%s\n' c-three g2 a-one g1 b-two g2 d-four g1 >"$tmp/records.tsv"
"$prefix/bin/btrvutil" create "$tmp/new.btr" --record-length 12 --key 0:8 8:2:dup >/dev/null &&
  "$prefix/bin/btrvutil" load "$tmp/new.btr" "$tmp/records.tsv" --format tsv --field 0:8 8:2 >/dev/null ||
  fail "btrvutil create and load of a new file"
example_cases=(
  # key | the records printed (12 bytes each, spaces kept)
  "0|a-one   g1  ,b-two   g2  ,c-three g2  ,d-four  g1  "
  "1|a-one   g1  ,d-four  g1  ,c-three g2  ,b-two   g2  "
)
for case in "${example_cases[@]}"; do
  key=${case%%|*} want=${case#*|}
  got=$("$tmp/list-records" "$tmp/new.btr" "$key" | paste -sd,) || fail "list-records key $key exits non-zero"
  [[ $got == "$want" ]] || fail "list-records key $key: got '$got', want '$want'"
done
err=$("$tmp/list-records" "$tmp/missing.btr" 0 2>&1) && fail "list-records on a missing file exits 0"
[[ $err == *"status 202"* ]] || fail "list-records on a missing file says '$err'"

step "the example through the installed call recorder; replay; export"
library=$prefix/$private_libdir/libwbtrv32.so
got=$("$prefix/bin/btrvutil" record --target "$library" --to "$tmp/calls.trace" -- \
  "$tmp/list-records" "$tmp/new.btr" 1 | paste -sd,) || fail "btrvutil record of list-records exits non-zero"
[[ $got == "${example_cases[1]#*|}" ]] || fail "list-records through the recorder: got '$got'"
calls=$(grep -c '^call ' "$tmp/calls.trace") || true
[[ $calls == 7 ]] || fail "the recorder's trace holds $calls calls, not 7 (open, 4 reads, the end, close)"
got=$("$prefix/bin/btrvutil" replay "$tmp/calls.trace" --via "$library") ||
  fail "btrvutil replay exits $?: $got"
[[ $got == "7 calls, 0 differences" ]] || fail "btrvutil replay says '$got'"
"$prefix/bin/btrvutil" export "$tmp/new.btr" "$tmp/export.bin" --via "$library" >/dev/null ||
  fail "btrvutil export through the installed library"
cmp -s "$tmp/export.bin" <("$prefix/bin/btrvutil" dump "$tmp/new.btr" --key 1 --format fixed) ||
  fail "btrvutil export differs from btrvutil dump --key 1 --format fixed"

step "end-to-end check of the installed btrvtest"
/usr/bin/python3 "$source/tests/e2e/btrvtest_e2e.py" \
  --program "$prefix/bin/btrvtest" --btrvutil "$prefix/bin/btrvutil" \
  --make-sample "$prefix/share/btrvtest/make-sample" --timeout 60 ||
  fail "end-to-end check of the installed program"

if ((failures)); then
  echo "installed tree: $failures checks failed" >&2
  exit 1
fi
echo "installed tree: every check passed"
