// SPDX-License-Identifier: MIT
// The image's row loops: a black fill (blackenRowsLoop) and a ring's rows
// (addRingRowsLoop); the frame's single pass is in frame_rows.cpp. They shift
// by the extent grain and by bit positions held in registers. Before BMI2
// such a shift is several micro-operations, with BMI2 one, so each loop is
// compiled twice and the BMI2 copy runs where the processor has it.
#include "row_loops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel_runs.h"

namespace raster {

namespace {

RowLoops chosenLoops = RowLoops::kBest;

// Black over columns lo..hi of one row: only the blocks of the row's extent
// can hold a colour, and the blocks that the black covers whole leave it.
HAMON_ROW_LOOP void blackenRow(uint64_t* words, unsigned char* line, int shift, int width, int lo,
                               int hi) {
  const int first = lo >> shift, last = hi >> shift;
  // Blocks wholly inside lo..hi; the last block of the row ends at its last column.
  const int wholeFirst = (lo + (1 << shift) - 1) >> shift;
  const int wholeLast = hi == width - 1 ? last : ((hi + 1) >> shift) - 1;
  for (int w = first / 64; w <= last / 64; ++w) {
    uint64_t bits = words[w];
    if (!bits) continue;
    const int base = 64 * w;
    bits &= bitRange(first > base ? first - base : 0, last < base + 63 ? last - base : 63);
    while (bits) {
      // One run of consecutive blocks: one memset.
      int k = __builtin_ctzll(bits);
      uint64_t rest = ~(bits >> k);
      int length = rest ? __builtin_ctzll(rest) : 64 - k;
      int a = (base + k) << shift;
      int z = ((base + k + length) << shift) - 1;
      if (a < lo) a = lo;
      if (z > hi) z = hi;
      std::memset(line + 3 * static_cast<std::ptrdiff_t>(a), 0, 3 * static_cast<size_t>(z - a + 1));
      bits &= length == 64 ? 0 : ~(~uint64_t{0} >> (64 - length) << k);
    }
    int from = wholeFirst > base ? wholeFirst - base : 0;
    int to = wholeLast < base + 63 ? wholeLast - base : 63;
    if (from <= to) words[w] &= ~bitRange(from, to);
  }
}

// blackenRow over rows top..bottom; rows whose extent is empty hold no
// colour and are passed over.
HAMON_ROW_LOOP void blackenRowsLoop(const RowsView& view, int top, int bottom, int lo, int hi) {
  uint64_t* words = view.extents + static_cast<size_t>(top) * kRowWords;
  for (int y = top; y <= bottom; ++y, words += kRowWords) {
    uint64_t any = 0;
    for (int w = 0; w < kRowWords; ++w) any |= words[w];
    if (any) blackenRow(words, view.top - y * view.stride, view.shift, view.width, lo, hi);
  }
}

void blackenRowsPlain(const RowsView& view, int top, int bottom, int lo, int hi) {
  blackenRowsLoop(view, top, bottom, lo, hi);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void blackenRowsBmi2(const RowsView& view, int top, int bottom,
                                                     int lo, int hi) {
  blackenRowsLoop(view, top, bottom, lo, hi);
}
#endif

// addSpan for each run of each row of the ring, with the colour pattern
// built once. The view holds the image's fields as values: the pixel stores
// could otherwise alias them and force a reload after every run.
template <bool kClipped>
HAMON_ROW_LOOP void addRingRowsLoop(const RowsView& view, const RingRows& ring,
                                    const AddPattern& pattern) {
  const int width = view.width;
  const unsigned shift = static_cast<unsigned>(view.shift);
  const int* const oL = ring.outerLeft;
  const int* const oR = ring.outerRight;
  const int* const iL = ring.innerLeft;
  const int* const iR = ring.innerRight;
  const int bottom = ring.bottom, innerTop = ring.innerTop, innerBottom = ring.innerBottom;
  const std::ptrdiff_t stride = view.stride;
  auto clip = [&](int x1, int x2, int& lo, int& hi) {
    if (kClipped) return clipColumns(x1, x2, width, lo, hi);
    lo = x1;
    hi = x2;
    return true;
  };
  uint64_t* words = view.extents + static_cast<size_t>(ring.top) * kRowWords;
  for (int y = ring.top; y <= bottom; ++y, words += kRowWords) {
    unsigned char* line = view.top - y * stride;
    int lo, hi;
    // The rows lie a stride apart, beyond what the hardware prefetches.
    if (bottom - y >= 8 && clip(oL[y + 8], oR[y + 8], lo, hi)) {
      const unsigned char* ahead = line - 8 * stride;
      __builtin_prefetch(ahead + 3 * lo, 1);
      __builtin_prefetch(ahead + 3 * hi, 1);
    }
    if (!clip(oL[y], oR[y], lo, hi)) continue;
    if (y < innerTop || y > innerBottom) {
      markBlocks(words, shift, lo, hi);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1, pattern);
      continue;
    }
    int a, z;
    if (clip(oL[y], iL[y], a, z)) {
      markBlocks(words, shift, a, z);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(a), z - a + 1, pattern);
    }
    if (clip(iR[y], oR[y], a, z)) {
      markBlocks(words, shift, a, z);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(a), z - a + 1, pattern);
    }
  }
}

// The ring's rows, clipped to the columns only when the ring crosses them.
HAMON_ROW_LOOP void addRingRowsEither(const RowsView& view, const RingRows& ring,
                                      const AddPattern& pattern, bool clipped) {
  if (clipped) {
    addRingRowsLoop<true>(view, ring, pattern);
  } else {
    addRingRowsLoop<false>(view, ring, pattern);
  }
}

void addRingRowsPlain(const RowsView& view, const RingRows& ring, const AddPattern& pattern,
                      bool clipped) {
  addRingRowsEither(view, ring, pattern, clipped);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void addRingRowsBmi2(const RowsView& view, const RingRows& ring,
                                                     const AddPattern& pattern, bool clipped) {
  addRingRowsEither(view, ring, pattern, clipped);
}
#endif

}  // namespace

bool rowLoopsUseBmi2() {
#ifdef HAMON_BMI2_LOOPS
  static const bool supported = bmi2RowLoopsSupported();
  return supported && chosenLoops != RowLoops::kPlain;
#else
  return false;
#endif
}

bool rowLoopsUseAvx2() {
#ifdef HAMON_BMI2_LOOPS
  static const bool supported = avx2RowLoopsSupported();
  return supported && chosenLoops == RowLoops::kBest;
#else
  return false;
#endif
}

void blackenRows(const RowsView& view, int top, int bottom, int lo, int hi) {
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseBmi2()) {
    blackenRowsBmi2(view, top, bottom, lo, hi);
    return;
  }
#endif
  blackenRowsPlain(view, top, bottom, lo, hi);
}

void addRingRows(const RowsView& view, const RingRows& ring, const AddPattern& pattern,
                 bool clipped) {
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseBmi2()) {
    addRingRowsBmi2(view, ring, pattern, clipped);
    return;
  }
#endif
  addRingRowsPlain(view, ring, pattern, clipped);
}

}  // namespace raster

bool bmi2RowLoopsSupported() {
#ifdef HAMON_BMI2_LOOPS
  __builtin_cpu_init();  // may run before the constructors that would have done it
  return __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

bool avx2RowLoopsSupported() {
#ifdef HAMON_BMI2_LOOPS
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void chooseRowLoops(RowLoops loops) {
  raster::chosenLoops = loops;
}
