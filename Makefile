# SPDX-License-Identifier: MIT
# The two commands of the README (make build, make test) and the others that
# CONTRIBUTING.md and docs/ describe.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# One build directory per CMake preset: build/native, build/unit, build/win32,
# build/fuzz.
PRESETS := native unit win32 fuzz
BUILDS := $(addprefix build-,$(PRESETS))

.PHONY: all deps build $(BUILDS) test fuzz soak valgrind run install uninstall install-prefix dist clean \
  format lint

all: build

deps:
	@scripts/install-deps

$(BUILDS): build-%: deps
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

# The Windows tests are driven by a program of the native build (wine_e2e_test).
build-win32: build-native

build: build-native build-win32

# Runs every suite even when an earlier one fails, then fails if any did.
# The whole-program suites each get a private X server; the Wayland tests
# start a private headless sway each (scripts/with-sway).
test: build-native build-unit build-win32 build-fuzz
	@status=0; \
	scripts/format --check || status=1; \
	scripts/check-links || status=1; \
	ctest --preset unit -j $(JOBS) || status=1; \
	ctest --preset fuzz -j $(JOBS) || status=1; \
	scripts/with-xvfb ctest --preset native || status=1; \
	ctest --preset wayland || status=1; \
	scripts/with-xvfb ctest --preset win32 || status=1; \
	exit $$status

# Each fuzz target for FUZZ_SECONDS (make test gives them 5 seconds each).
FUZZ_SECONDS ?= 300
fuzz: build-fuzz
	@HAMON_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS) -V \
	  --timeout $$(( $(FUZZ_SECONDS) + 300 ))

# The long runs, outside make test, side by side (about 20 minutes): a
# million headless frames at 1920x1080 with memory flat, and 72,000 frames
# in real time each on X at depths 24 and 16 and on a headless sway with
# pace and memory flat; and a whole /s run under memcheck.
soak: build-native
	@ctest --preset soak -j 4

valgrind: build-native
	@scripts/with-xvfb ctest --preset valgrind

# Builds quietly: the build's output is shown only when it fails.
run: deps
	@mkdir -p build
	@{ cmake --preset native && cmake --build --preset native -j $(JOBS); } >build/run-build.log 2>&1 \
	  || { cat build/run-build.log; exit 1; }
	@scripts/run

# The Linux saver under $(DESTDIR)$(PREFIX), where desktops, screen-saver
# daemons and lockers look for it. PREFIX and DESTDIR are taken as they were
# written (a "$" in them stays a "$") and reach the commands through the
# environment, so no character in them can change a command.
PREFIX ?= /usr/local
override PREFIX := $(value PREFIX)
override DESTDIR := $(value DESTDIR)
export PREFIX DESTDIR

install-prefix:
	@case "$$PREFIX" in /*) ;; *) echo "PREFIX must be an absolute path, not '$$PREFIX'" >&2; exit 2 ;; esac

install: install-prefix build-native
	@cmake --install build/native --prefix "$$PREFIX"

# Removes exactly what `make install` added with the same PREFIX and DESTDIR.
uninstall: install-prefix
	@cmake -P cmake/HamonUninstall.cmake

# The release files in build/dist: the source tarball of the committed tree,
# the Debian package built from it (checked by lintian), the Windows
# installer and zip (from the Windows build) and SHA256SUMS.
dist: build-win32
	@packaging/dist

# The tree's style: `make format` applies .clang-format to every C++ file;
# `make lint` changes nothing and fails on a file that is not formatted or
# lacks its SPDX line, or on a link in the documents that does not resolve
# (make test runs the same checks).
format: deps
	@scripts/format

lint: deps
	@status=0; \
	scripts/format --check || status=1; \
	scripts/check-links || status=1; \
	exit $$status

clean:
	rm -rf build
