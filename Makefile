# The two commands of the README, plus `make build`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-native build-unit build-win32 build-fuzz test fuzz run clean

all: build

deps:
	@scripts/install-deps

build-native: deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

build-unit: deps
	@cmake --preset unit >/dev/null
	@cmake --build --preset unit -j $(JOBS)

build-win32: deps
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

build: build-native build-win32

# Runs every suite even when an earlier one fails, then fails if any did.
# The whole-program suites each get a private X server.
test: build-native build-unit build-win32 build-fuzz
	@status=0; \
	ctest --preset unit -j $(JOBS) || status=1; \
	ctest --preset fuzz -j $(JOBS) || status=1; \
	scripts/with-xvfb ctest --preset native || status=1; \
	scripts/with-xvfb ctest --preset win32 || status=1; \
	exit $$status

# Each fuzz target for FUZZ_SECONDS (make test gives them 5 seconds each).
FUZZ_SECONDS ?= 300
fuzz: build-fuzz
	@HAMON_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS) -V \
	  --timeout $$(( $(FUZZ_SECONDS) + 300 ))

# Builds quietly: the build's output is shown only when it fails.
run: deps
	@mkdir -p build
	@{ cmake --preset native && cmake --build --preset native -j $(JOBS); } >build/run-build.log 2>&1 \
	  || { cat build/run-build.log; exit 1; }
	@scripts/run

clean:
	rm -rf build
