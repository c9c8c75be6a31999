# The two commands of the README, plus `make build`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# One build directory per CMake preset: build/native, build/unit, build/win32.
PRESETS := native unit win32
BUILDS := $(addprefix build-,$(PRESETS))

.PHONY: all deps build $(BUILDS) test run clean

all: build

deps:
	@scripts/install-deps

$(BUILDS): build-%: deps
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

# The Windows tests read the screen back with a program of the native build.
build-win32: build-native

build: build-native build-win32

# Runs every suite even when an earlier one fails, then fails if any did.
# The whole-program suites each get a private X server.
test: build-native build-unit build-win32
	@status=0; \
	ctest --preset unit -j $(JOBS) || status=1; \
	scripts/with-xvfb ctest --preset native || status=1; \
	scripts/with-xvfb ctest --preset win32 || status=1; \
	exit $$status

# Builds quietly: the build's output is shown only when it fails.
run: deps
	@mkdir -p build
	@{ cmake --preset native && cmake --build --preset native -j $(JOBS); } >build/run-build.log 2>&1 \
	  || { cat build/run-build.log; exit 1; }
	@scripts/run

clean:
	rm -rf build
