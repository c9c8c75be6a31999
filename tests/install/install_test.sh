#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make install` and `make uninstall` into staging trees (DESTDIR): every file
# lands where desktops, screen-saver daemons and lockers look, the links reach
# the installed program, the descriptions name it, the man page renders, and
# uninstalling takes away exactly what installing added.
#   install_test.sh SOURCE_DIR NATIVE_BUILD_DIR
set -uo pipefail
src=$1
build=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/hamon-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# The Makefile's own install and uninstall recipes, without rebuilding, and
# free of whatever make or prefix the test itself was started under.
run_make() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u PREFIX -u DESTDIR \
    make --no-print-directory -C "$src" -o deps -o build-native "$@"
}

# What lands under the prefix: path | kind | what it must be.
#   program: an executable copy of the built program
#   link:    a relative symbolic link that resolves to the installed bin/hamon
#   data:    a copy (mode 644) of the file in the source tree
installed=(
  "bin/hamon|program|$build/bin/hamon"
  "bin/hamon-frames|program|$build/bin/hamon-frames"
  "libexec/xscreensaver/hamon|link|bin/hamon"
  "libexec/xsecurelock/saver_hamon|link|bin/hamon"
  "share/xscreensaver/config/hamon.xml|data|$src/resources/hamon.xml"
  "share/applications/screensavers/hamon.desktop|data|$src/resources/hamon.desktop"
  "share/man/man6/hamon.6|data|$src/resources/hamon.6"
  "share/man/man1/hamon-frames.1|data|$src/resources/hamon-frames.1"
)

# Files of other programs in the same folders, which nothing may touch.
foreign=(bin/other libexec/xscreensaver/other share/man/man6/other.6)

# Every file and link under a tree, one per line, sorted.
files_under() { (cd "$1" && find . ! -type d | sort); }

check_file() {  # root path kind expect
  local root=$1 path=$2 kind=$3 expect=$4 file="$1/$2"
  case $kind in
    program)
      if [ -L "$file" ] || [ ! -f "$file" ] || [ ! -x "$file" ]; then
        fail "$path is not an executable file"
      elif ! cmp -s "$file" "$expect"; then
        fail "$path differs from $expect"
      fi
      ;;
    link)
      if [ ! -L "$file" ]; then
        fail "$path is not a symbolic link"
        return
      fi
      local target
      target=$(readlink "$file")
      case $target in /*) fail "$path links to the absolute path $target" ;; esac
      if [ "$(readlink -f "$file")" != "$(readlink -f "$root/$expect")" ]; then
        fail "$path resolves to $(readlink -f "$file"), not to $root/$expect"
      fi
      # Through the link it is the program: "/c" ends at once with status 0.
      if ! "$file" /c </dev/null >/dev/null 2>&1; then
        fail "$path /c does not run the installed program"
      fi
      ;;
    data)
      if [ -L "$file" ] || [ ! -f "$file" ]; then
        fail "$path is not a regular file"
      elif [ "$(stat -c %a "$file")" != 644 ]; then
        fail "$path has mode $(stat -c %a "$file"), not 644"
      elif ! cmp -s "$file" "$expect"; then
        fail "$path differs from $expect"
      fi
      ;;
  esac
}

# The descriptions name the program and start it as the daemons do.
check_descriptions() {  # root
  local xml="$1/share/xscreensaver/config/hamon.xml"
  local desktop="$1/share/applications/screensavers/hamon.desktop"
  local man="$1/share/man/man6/hamon.6"
  if ! xmllint --noout "$xml" 2>"$work/xmllint.err"; then
    fail "hamon.xml is not well-formed: $(cat "$work/xmllint.err")"
  fi
  local xpath value
  for xpath in "name(/*)=screensaver" "/screensaver/@name=hamon" "/screensaver/command/@arg=-root"; do
    value=$(xmllint --xpath "string(${xpath%%=*})" "$xml" 2>/dev/null)
    [ "$value" = "${xpath#*=}" ] || fail "hamon.xml: ${xpath%%=*} is '$value', not '${xpath#*=}'"
  done

  if ! desktop-file-validate "$desktop" >"$work/validate.out" 2>&1 ||
    grep -q 'error:' "$work/validate.out"; then
    fail "hamon.desktop does not validate: $(cat "$work/validate.out")"
  fi
  local key
  for key in "Type=Application" "Name=hamon" "TryExec=hamon" "Exec=hamon -root" \
    "Categories=Screensaver;"; do
    grep -qxF "$key" "$desktop" || fail "hamon.desktop has no line $key"
  done

  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$man" \
    >"$work/man.out" 2>"$work/man.err"; then
    fail "man -l hamon.6 failed: $(cat "$work/man.err")"
  elif [ -s "$work/man.err" ]; then
    fail "man -l hamon.6 warns: $(cat "$work/man.err")"
  fi
  local heading
  for heading in "NAME" "SYNOPSIS" "OPTIONS" "ENVIRONMENT" "FILES" "EXIT STATUS"; do
    grep -qx "$heading" "$work/man.out" || fail "the man page has no section $heading"
  done
  grep -q '^ *hamon - ' "$work/man.out" || fail "the man page's NAME line does not name hamon"

  local frames="$1/share/man/man1/hamon-frames.1"
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$frames" \
    >"$work/man.out" 2>"$work/man.err" || [ -s "$work/man.err" ]; then
    fail "man -l hamon-frames.1 failed or warns: $(cat "$work/man.err")"
  fi
  grep -q '^ *hamon-frames - ' "$work/man.out" ||
    fail "the hamon-frames page's NAME line does not name hamon-frames"
}

# One staged install and uninstall per case: name | PREFIX given to make
# (empty: the default) | the prefix it must land under | remove bin/hamon
# before uninstalling (the links left dangling must still go).
cases=(
  "default prefix||/usr/local|no"
  "prefix with a blank and a quote|/opt/ha'mon x|/opt/ha'mon x|yes"
  "prefix with a trailing slash|/usr/|/usr|no"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name prefix landed drop_program <<<"$entry"
  echo "== $name"
  stage="$work/$name/st'age \$x"
  root="$stage$landed"
  for f in "${foreign[@]}"; do
    mkdir -p "$(dirname "$root/$f")" && echo other >"$root/$f"
  done
  files_under "$stage" >"$work/before"

  args=(install "DESTDIR=$stage")
  [ -n "$prefix" ] && args+=("PREFIX=$prefix")
  if ! run_make "${args[@]}" >"$work/install.log" 2>&1; then
    fail "$name: make install failed: $(cat "$work/install.log")"
    continue
  fi

  : >"$work/expected"
  for item in "${installed[@]}"; do
    IFS='|' read -r path kind expect <<<"$item"
    check_file "$root" "$path" "$kind" "$expect"
    echo "./${landed#/}/$path" >>"$work/expected"
  done
  cat "$work/before" >>"$work/expected"
  sort -o "$work/expected" "$work/expected"
  files_under "$stage" >"$work/after-install"
  if ! diff -u "$work/expected" "$work/after-install" >"$work/diff"; then
    fail "$name: the staged tree is not what was listed: $(cat "$work/diff")"
  fi
  check_descriptions "$root"

  [ "$drop_program" = yes ] && rm -f "$root/bin/hamon"
  args[0]=uninstall
  for round in first second; do
    if ! run_make "${args[@]}" >"$work/uninstall.log" 2>&1; then
      fail "$name: $round make uninstall failed: $(cat "$work/uninstall.log")"
    fi
    files_under "$stage" >"$work/after-uninstall"
    if ! diff -u "$work/before" "$work/after-uninstall" >"$work/diff"; then
      fail "$name: after the $round uninstall the tree differs from before: $(cat "$work/diff")"
    fi
  done
done

# A relative PREFIX is refused before anything is written, by both.
echo "== relative prefix"
stage="$work/relative"
mkdir -p "$stage"
for target in install uninstall; do
  if run_make "$target" "DESTDIR=$stage" "PREFIX=usr/local" >"$work/relative.log" 2>&1; then
    fail "make $target accepted PREFIX=usr/local"
  fi
  grep -q "PREFIX must be an absolute path" "$work/relative.log" ||
    fail "make $target did not say why it refused PREFIX=usr/local: $(cat "$work/relative.log")"
done
[ -z "$(ls -A "$stage")" ] || fail "a refused install wrote $(ls -A "$stage")"
[ ! -e "$src/usr" ] || fail "a refused install wrote $src/usr"

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures check(s) failed" >&2
  exit 1
fi
echo "install test: every check passed"
