#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as `make dist` builds it (packaging/build-deb), from
# the source release of this tree: lintian finds no error, warning or
# pedantic finding in it or its source package; that source package is the
# release's files (but git's own) and debian/, nothing else; the package holds exactly what
# `make install PREFIX=/usr` installs, as Debian lays it out (manual pages compressed, the
# changelog and copyright under usr/share/doc); its fields; and unpacked into
# a throw-away root, its programs run and draw the same frames as the build's.
#   deb_test.sh SOURCE_DIR NATIVE_BUILD_DIR VERSION
set -uo pipefail
src=$1
build=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Under build/, which is all that building the package may write to.
work=$build/tests/install/deb-test
rm -rf "$work"
mkdir -p "$work"

deb=$("$src/packaging/build-deb" "$work/package" 2>"$work/build-deb.err" | tail -n 1)
status=$?
cat "$work/build-deb.err" >&2
if [ "$status" -ne 0 ] || [ ! -f "$deb" ]; then
  echo "FAIL: packaging/build-deb failed" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
[ "$(basename "$deb")" = "hamon_${version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"

echo "== lintian"
cat "$work/package/lintian.txt"
if grep -E '^[EWP]: ' "$work/package/lintian.txt"; then
  fail "lintian reports errors, warnings or pedantic findings"
fi
[ -f "$work/package/hamon_$version.dsc" ] || fail "no source package hamon_$version.dsc beside the package"

echo "== built from the source release"
release=$work/package/source/hamon-$version.tar.gz
source_package=$work/package/hamon_$version.tar.xz
if [ ! -f "$release" ] || [ ! -f "$source_package" ]; then
  fail "no source release ($release) or source package ($source_package)"
else
  # dpkg-source leaves git's own files out of a source package.
  tar -tzf "$release" | grep -v '/$' | grep -vE '/\.git(ignore|attributes)$' | sort \
    >"$work/release.list"
  tar -tJf "$source_package" | grep -v '/$' | grep -v "^hamon-$version/debian/" | sort \
    >"$work/source-package.list"
  diff -u "$work/release.list" "$work/source-package.list" >"$work/source.diff" ||
    fail "the source package is not the release's files and debian/: $(cat "$work/source.diff")"
fi

echo "== fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hamon ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Recommends)" = "xsecurelock, swaylock" ] || fail "Recommends is '$(field Recommends)'"
# Computed from the binaries: the libraries they link.
depends=$(field Depends)
for library in libc6 libstdc++6 libx11-6 libxext6 libpng16-16; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends ($depends) does not name $library"
done

echo "== contents against make install PREFIX=/usr"
# Files and links, one per line: the path, and for a link " -> " its target.
dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | grep -v '^d' |
  sed -E 's/^([^ ]+ +){5}//; s|^\./||' | sort >"$work/package.list"

stage=$work/stage
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u PREFIX -u DESTDIR \
  make --no-print-directory -C "$src" -o deps -o build-native install \
  "DESTDIR=$stage" PREFIX=/usr >"$work/install.log" 2>&1 ||
  fail "make install failed: $(cat "$work/install.log")"
(
  cd "$stage" &&
    find . ! -type d | sed 's|^\./||' | sort | while read -r path; do
      case $path in
        usr/share/man/*) path=$path.gz ;;  # dh_compress
      esac
      if [ -L "$path" ]; then echo "$path -> $(readlink "$path")"; else echo "$path"; fi
    done
  printf '%s\n' usr/share/doc/hamon/changelog.gz usr/share/doc/hamon/copyright
) | sort >"$work/expected.list"
if ! diff -u "$work/expected.list" "$work/package.list" >"$work/contents.diff"; then
  fail "the package's contents differ from make install's: $(cat "$work/contents.diff")"
fi

echo "== unpacked"
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
for program in usr/bin/hamon usr/libexec/xsecurelock/saver_hamon usr/libexec/xscreensaver/hamon; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/$program" --version)
  status=$?
  [ "$status" -eq 0 ] || fail "$program --version ended with $status"
  [ "$said" = "hamon $version" ] || fail "$program --version says '$said'"
done
said=$("$root/usr/bin/hamon-frames" --version)
[ "$said" = "hamon-frames $version" ] || fail "hamon-frames --version says '$said'"
# The packaged program draws the very frames of the build's.
args=(--size 96x64 --frames 40 --png)
if ! "$root/usr/bin/hamon-frames" "${args[@]}" "$work/packaged.png" 2>"$work/frames.err"; then
  fail "the packaged hamon-frames failed: $(cat "$work/frames.err")"
elif ! "$build/bin/hamon-frames" "${args[@]}" "$work/built.png"; then
  fail "the build's hamon-frames failed"
elif ! cmp -s "$work/packaged.png" "$work/built.png"; then
  fail "the packaged hamon-frames draws other frames than the build's"
fi

if [ "$failures" -ne 0 ]; then
  echo "deb test: $failures check(s) failed" >&2
  exit 1
fi
rm -rf "$work"
echo "deb test: every check passed"
