#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hamon-<version>-setup.exe carries a licence page: its install header
# (after the stub, one solid LZMA stream with the files) holds the tree's
# LICENSE with CRLF line ends and the licence page's titles in English and
# Japanese, as UTF-16 strings. (A run with /S, which shows no page, is the
# Wine installer tests' part.)
#   windows_installer_test.sh SETUP LICENSE VERSION WORK
set -uo pipefail
setup=$1 license=$2 version=$3 work=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
[ "$(basename "$setup")" = "hamon-$version-setup.exe" ] || fail "the installer is named $(basename "$setup")"

# NSIS's first header: flags, 0xDEADBEEF, "NullsoftInst", two lengths; then
# the LZMA properties (lc, lp, pb in one byte, the dictionary size in four)
# and the raw stream, which has no end mark.
signature=$(grep -obUa NullsoftInst "$setup" | head -n 1 | cut -d: -f1)
if [ -z "$signature" ]; then
  echo "FAIL: $setup holds no NSIS header" >&2
  exit 1
fi
properties=$((signature + 12 + 8))
byte=$(od -An -tu1 -j "$properties" -N 1 "$setup" | tr -d ' ')
dictionary=$(od -An -tu4 -j $((properties + 1)) -N 4 "$setup" | tr -d ' ')
lc=$((byte % 9)) lp=$((byte / 9 % 5)) pb=$((byte / 45))
tail -c +$((properties + 6)) "$setup" |
  xz -dc --format=raw --lzma1="lc=$lc,lp=$lp,pb=$pb,dict=$dictionary" >"$work/data" 2>/dev/null
[ -s "$work/data" ] || fail "the installer's data did not decompress (LZMA lc=$lc lp=$lp pb=$pb)"

# Whether the data holds TEXT (UTF-8) as UTF-16LE.
hex() { od -An -tx1 -v | tr -d ' \n'; }
hex <"$work/data" >"$work/data.hex"
holds() { grep -qF "$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex)" "$work/data.hex"; }

crlf=$(sed 's/$/\r/' "$license")
holds "$crlf" || fail "the installer does not hold the tree's LICENSE with CRLF line ends"
holds "License Agreement" || fail "the installer has no English licence page"
holds "使用許諾契約" || fail "the installer has no Japanese licence page"

if [ "$failures" -ne 0 ]; then
  echo "installer test: $failures check(s) failed" >&2
  exit 1
fi
rm -rf "$work"
echo "installer test: every check passed"
