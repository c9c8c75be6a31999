#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source release as `make dist` makes it (packaging/source-tarball).
# Of this tree: hamon-<version>.tar.gz holds, under hamon-<version>/, exactly
# the files git tracks (outside a checkout: every file but build/), each with
# the tree's bytes and executable bit, owned by root, and the same bytes
# twice. Of a small throw-away repository: an untracked file stays out, a
# change to a tracked one goes in, a deleted tracked file and (with
# --release) uncommitted changes are refused, the tree outside git is taken
# whole but build/, and no folder outside build/ is made or removed.
#   source_tarball_test.sh SOURCE_DIR NATIVE_BUILD_DIR VERSION
set -uo pipefail
src=$1
build=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$build/tests/install/source-tarball-test
rm -rf "$work"
mkdir -p "$work"

# The members of a tarball that are not folders, without the leading folder
# hamon-<version>/ (a member outside it is named as it stands, with "!").
members() {
  tar -tzf "$1" | grep -v '/$' | sed "s|^hamon-$version/||; t; s|^|!|" | LC_ALL=C sort
}

echo "== this tree"
tarball=$("$src/packaging/source-tarball" "$work/a" | tail -n 1)
if [ "$tarball" != "$work/a/hamon-$version.tar.gz" ] || [ ! -f "$tarball" ]; then
  echo "FAIL: no hamon-$version.tar.gz in $work/a (said: $tarball)" >&2
  exit 1
fi
if [ -e "$src/.git" ]; then
  git -C "$src" ls-files | LC_ALL=C sort >"$work/expected.list"
else
  (cd "$src" && find . -path ./build -prune -o ! -type d -printf '%P\n') | LC_ALL=C sort \
    >"$work/expected.list"
fi
members "$tarball" >"$work/tarball.list"
if ! diff -u "$work/expected.list" "$work/tarball.list" >"$work/list.diff"; then
  fail "the tarball's files are not the tracked files: $(cat "$work/list.diff")"
fi
grep -qE '(^|/)\.git(/|$)|^build/' "$work/tarball.list" && fail "the tarball holds .git or build/"
owners=$(tar --numeric-owner -tvzf "$tarball" | awk '{print $2}' | sort -u)
[ "$owners" = 0/0 ] || fail "the tarball's members are owned by $owners, not 0/0"

mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball" || fail "cannot unpack $tarball"
while IFS= read -r path; do
  here=$src/$path there=$work/unpacked/hamon-$version/$path
  cmp -s "$here" "$there" || fail "$path in the tarball is not the tree's"
  if [ -x "$here" ] && [ ! -x "$there" ]; then fail "$path is not executable in the tarball"; fi
  if [ ! -x "$here" ] && [ -x "$there" ]; then fail "$path is executable in the tarball"; fi
done <"$work/expected.list"

again=$("$src/packaging/source-tarball" "$work/b" 2>/dev/null | tail -n 1)
cmp -s "$tarball" "$again" || fail "a second tarball of the same tree has other bytes"

echo "== a throw-away repository"
repo=$work/repo
mkdir -p "$repo/packaging" "$repo/scripts" "$repo/docs"
cp "$src/packaging/source-tarball" "$src/packaging/version" "$repo/packaging/"
printf 'project(hamon VERSION %s LANGUAGES CXX)\n' "$version" >"$repo/CMakeLists.txt"
printf '#!/bin/sh\necho run\n' >"$repo/scripts/run"
chmod +x "$repo/scripts/run"
echo "notes" >"$repo/docs/notes.md"
echo "removed" >"$repo/removed.txt"
g() { git -C "$repo" -c user.name=test -c user.email=test@example.invalid "$@"; }
g init -q && g add -A && g commit -q -m fixture || fail "cannot make the repository"
echo "untracked" >"$repo/untracked.txt"
echo "changed" >"$repo/docs/notes.md"
mkdir -p "$repo/build/old" && echo "build output" >"$repo/build/old/out.txt"

fixture=$("$repo/packaging/source-tarball" "$repo/build/t" 2>"$work/fixture.err" | tail -n 1) ||
  fail "the repository's tarball failed: $(cat "$work/fixture.err")"
if [ -f "$fixture" ]; then
  [ "$(members "$fixture" | tr '\n' ' ')" = \
    "CMakeLists.txt docs/notes.md packaging/source-tarball packaging/version removed.txt scripts/run " ] ||
    fail "the repository's tarball holds: $(members "$fixture" | tr '\n' ' ')"
  [ "$(tar -xzOf "$fixture" "hamon-$version/docs/notes.md")" = changed ] ||
    fail "a changed tracked file went in as it was committed"
fi

if "$repo/packaging/source-tarball" --release "$repo/build/r" >/dev/null 2>"$work/release.err"; then
  fail "--release made a tarball of uncommitted changes"
elif ! grep -q "differ from the last commit" "$work/release.err"; then
  fail "--release refused without saying why: $(cat "$work/release.err")"
fi
g checkout -q -- docs/notes.md
"$repo/packaging/source-tarball" --release "$repo/build/r" >/dev/null 2>"$work/release.err" ||
  fail "--release refused a committed tree: $(cat "$work/release.err")"

rm "$repo/removed.txt"
if "$repo/packaging/source-tarball" "$repo/build/d" >/dev/null 2>"$work/deleted.err"; then
  fail "a tarball was made without a tracked file"
elif ! grep -q "removed.txt" "$work/deleted.err"; then
  fail "the missing tracked file was not named: $(cat "$work/deleted.err")"
fi

# An unpacked release: no .git, so every file but build/.
rm -rf "$repo/.git"
outside=$("$repo/packaging/source-tarball" "$repo/build/o" 2>/dev/null | tail -n 1)
[ -f "$outside" ] && [ "$(members "$outside" | tr '\n' ' ')" = \
  "CMakeLists.txt docs/notes.md packaging/source-tarball packaging/version scripts/run untracked.txt " ] ||
  fail "outside git the tarball holds: $(members "$outside" 2>/dev/null | tr '\n' ' ')"

# A folder outside build/ is neither removed nor made.
mkdir "$repo/keep" && echo "mine" >"$repo/keep/file"
for target in "$repo/keep" "$repo" "$repo/build" "$work/elsewhere"; do
  status=0
  "$repo/packaging/source-tarball" "$target" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "source-tarball $target ended with $status, not 2"
done
[ "$(cat "$repo/keep/file" 2>/dev/null)" = mine ] || fail "a folder outside build/ was removed"
[ -e "$work/elsewhere" ] && fail "a folder outside build/ was made"

if [ "$failures" -ne 0 ]; then
  echo "source tarball test: $failures check(s) failed" >&2
  exit 1
fi
rm -rf "$work"
echo "source tarball test: every check passed"
