#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hamon-<version>-windows.zip, for installing by hand: exactly hamon.scr (the
# built one), no-password.reg (the shipped one) and README.txt, a text in
# Japanese and English that Notepad reads on any Windows (UTF-8 with a byte
# order mark, CRLF line ends) and that names this version.
#   windows_zip_test.sh CMAKE ZIP SCR NO_PASSWORD_REG VERSION WORK
set -uo pipefail
cmake=$1 zip=$2 scr=$3 no_password=$4 version=$5 work=$6

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
[ "$(basename "$zip")" = "hamon-$version-windows.zip" ] || fail "the zip is named $(basename "$zip")"
listed=$(cd "$work" && "$cmake" -E tar tf "$zip") || fail "cannot list $zip"
[ "$listed" = "$(printf 'hamon.scr\nno-password.reg\nREADME.txt')" ] ||
  fail "the zip holds: $listed"
(cd "$work" && "$cmake" -E tar xf "$zip") || fail "cannot extract $zip"
cmp -s "$work/hamon.scr" "$scr" || fail "its hamon.scr is not the built one"
cmp -s "$work/no-password.reg" "$no_password" || fail "its no-password.reg is not the shipped one"

readme=$work/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README.txt does not begin with the UTF-8 byte order mark"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || fail "README.txt is not UTF-8"
[ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "its last line is not ended by CRLF"
# CR only before LF, LF only after CR.
bare=$(tr -d '\n' <"$readme" | tr -cd '\r' | wc -c)
pairs=$(grep -c $'\r$' "$readme")
lines=$(wc -l <"$readme")
[ "$bare" -eq "$lines" ] && [ "$pairs" -eq "$lines" ] ||
  fail "README.txt has $lines LF, $bare CR and $pairs CRLF line ends"
text=$(tr -d '\r' <"$readme")
for needle in "hamon $version" "日本語" "English" "hamon-$version-setup.exe" "SysWOW64" \
  "no-password.reg" "ScreenSaveUsePassword" "パスワードを確認できません" "SHA256SUMS"; do
  [[ $text == *"$needle"* ]] || fail "README.txt does not say '$needle'"
done
[[ $text != *"@HAMON_VERSION@"* ]] || fail "README.txt still holds @HAMON_VERSION@"

if [ "$failures" -ne 0 ]; then
  echo "zip test: $failures check(s) failed" >&2
  exit 1
fi
echo "zip test: every check passed"
