// SPDX-License-Identifier: MIT
// One whole frame on the X11 display: the saver window's timer tick
// (advanceFrame, then present through SetDIBitsToDevice), back to back in
// batches that end when the server has copied the last frame, so the time per
// frame includes the copy to the server; beside a memset of the 32-bit frame
// of the same size, timed after every batch. "allocs/frame" counts the
// process's allocations in the ticks.
//
// Needs a screen of at least 1920x1080, e.g.
//   XVFB_SCREEN=1920x1080x24 scripts/with-xvfb build/native/bin/hamon-bench
// and is left out, with one line saying so, when there is none.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix_test.h"
#include "raster_image.h"
#include "ripple_field.h"
#include "saver_mode.h"
#include "saver_window.h"

// Every allocation of the process passes through here, so the benchmark can
// report how many a frame makes.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
volatile bool countingAllocations = false;
long allocationCount = 0;
void counted() {
  if (countingAllocations) ++allocationCount;
}
}  // namespace

extern "C" void* malloc(size_t size) {
  counted();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  counted();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  counted();
  return __libc_realloc(block, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
  counted();
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}

namespace {

const int kWidth = 1920, kHeight = 1080;

// Whether the display answers with a screen of the benchmark's size; says
// why not when it does not.
bool displaySuitable() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "x11 frame bench skipped: no display (DISPLAY is not set)\n");
    return false;
  }
  HDC screen = GetDC(NULL);
  int width = GetDeviceCaps(screen, HORZRES), height = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(NULL, screen);
  if (width == 0) {
    std::fprintf(stderr, "x11 frame bench skipped: display %s does not answer\n",
                 std::getenv("DISPLAY"));
    return false;
  }
  if (width != kWidth || height != kHeight) {
    std::fprintf(stderr, "x11 frame bench skipped: the screen is %dx%d, not %dx%d\n", width, height,
                 kWidth, kHeight);
    return false;
  }
  return true;
}

// The full-screen saver window, made the way the program makes it, once.
bool openSaverWindow() {
  static int state = 0;  // 0 untried, 1 open, 2 failed
  if (state) return state == 1;
  state = 2;
  moduleInstance = GetModuleHandleA(NULL);
  saverMode = Saver;
  parentWindow = NULL;
  rippleRandomState = 1;
  if (createSaverWindow(false) != 0) return false;
  state = 1;
  return true;
}

// Frames per timed batch: the saver keeps up to two frames in flight, so the
// server's copies are only all included at the end of a run of them.
const int kBatch = 16;

void x11FrameBench(benchmark::State& state) {
  if (!openSaverWindow()) {
    state.SkipWithError("the saver window could not be created");
    return;
  }
  // 60 frames in, about 45 rings are alive.
  for (int frame = 0; frame < 60; ++frame) saverWindowProc(saverWindow, WM_TIMER, 0, 0);
  posix_test::syncDisplay();
  allocationCount = 0;
  // The memset of a 32-bit frame, timed after every batch so that both see
  // the same machine.
  std::vector<uint32_t> block((size_t)kWidth * kHeight, 1);
  double memsetSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    countingAllocations = true;
    for (int frame = 0; frame < kBatch; ++frame) saverWindowProc(saverWindow, WM_TIMER, 0, 0);
    // Until the server has copied the last frame; the round trip's
    // allocations are the benchmark's, not the frames'.
    countingAllocations = false;
    posix_test::syncDisplay();
    auto framed = std::chrono::steady_clock::now();
    std::memset(block.data(), 0, block.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    memsetSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - framed).count();
    state.SetIterationTime(std::chrono::duration<double>(framed - start).count() / kBatch);
  }
  state.counters["memset_us"] =
      benchmark::Counter(memsetSeconds * 1e6 / static_cast<double>(state.iterations()));
  state.counters["allocs/frame"] =
      benchmark::Counter((double)allocationCount / (double)(state.iterations() * kBatch));
}

}  // namespace

void registerX11FrameBenchmarks() {
  if (!displaySuitable()) return;
  benchmark::RegisterBenchmark("frame:x11/1920x1080", x11FrameBench)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}
