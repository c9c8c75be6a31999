#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hamon-<version>-windows.zip, for installing by hand: exactly hamon.scr (the
# built one), no-password.reg (the shipped one), README.txt, a text in
# Japanese and English that Notepad reads on any Windows (UTF-8 with a byte
# order mark, CRLF line ends) and that names this version, and LICENSE.txt,
# the licence with CRLF line ends.
#   windows_zip_test.sh CMAKE ZIP SCR NO_PASSWORD_REG LICENSE VERSION WORK
set -uo pipefail
cmake=$1 zip=$2 scr=$3 no_password=$4 license=$5 version=$6 work=$7

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
[ "$(basename "$zip")" = "hamon-$version-windows.zip" ] || fail "the zip is named $(basename "$zip")"
listed=$(cd "$work" && "$cmake" -E tar tf "$zip") || fail "cannot list $zip"
[ "$listed" = "$(printf 'hamon.scr\nno-password.reg\nREADME.txt\nLICENSE.txt')" ] ||
  fail "the zip holds: $listed"
(cd "$work" && "$cmake" -E tar xf "$zip") || fail "cannot extract $zip"
cmp -s "$work/hamon.scr" "$scr" || fail "its hamon.scr is not the built one"
cmp -s "$work/no-password.reg" "$no_password" || fail "its no-password.reg is not the shipped one"

# Every line of FILE ends with CRLF: CR only before LF, LF only after CR.
expect_crlf() {
  local file=$1 name
  name=$(basename "$file")
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "the last line of $name is not ended by CRLF"
  local bare pairs lines
  bare=$(tr -d '\n' <"$file" | tr -cd '\r' | wc -c)
  pairs=$(grep -c $'\r$' "$file")
  lines=$(wc -l <"$file")
  [ "$bare" -eq "$lines" ] && [ "$pairs" -eq "$lines" ] ||
    fail "$name has $lines LF, $bare CR and $pairs CRLF line ends"
}

readme=$work/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README.txt does not begin with the UTF-8 byte order mark"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || fail "README.txt is not UTF-8"
expect_crlf "$readme"
text=$(tr -d '\r' <"$readme")
for needle in "hamon $version" "日本語" "English" "hamon-$version-setup.exe" "SysWOW64" \
  "no-password.reg" "ScreenSaveUsePassword" "パスワードを確認できません" "SHA256SUMS"; do
  [[ $text == *"$needle"* ]] || fail "README.txt does not say '$needle'"
done
[[ $text != *"@HAMON_VERSION@"* ]] || fail "README.txt still holds @HAMON_VERSION@"

# The licence: the tree's LICENSE, line for line.
expect_crlf "$work/LICENSE.txt"
tr -d '\r' <"$work/LICENSE.txt" | cmp -s - "$license" ||
  fail "LICENSE.txt is not the tree's LICENSE with CRLF line ends"

if [ "$failures" -ne 0 ]; then
  echo "zip test: $failures check(s) failed" >&2
  exit 1
fi
echo "zip test: every check passed"
