// SPDX-License-Identifier: MIT
// The frame's single pass over the rows (raster::addFrameRows), in bands of
// kBand rows from the top: the band's rows are cleared inside their last
// extents, then every ring crossing the band adds its runs there, ring by
// ring, and the band's rows take the blocks of those runs as their extents.
// A band's lines (some 26 KB at 1920x1080) stay in the cache from its clear
// to its last add, so each line is fetched once a frame; within a band a
// ring keeps its centre, tables and colour in registers, and its runs change
// little from row to row. Most of a frame's runs are the two runs of a row
// inside a ring's inner disc, 6 to 10 pixels each: those rows have a loop of
// their own (twoRunRows). Compiled twice, like the row loops
// (row_loops.cpp), and the inner-disc rows and the marks once more for
// processors with AVX2.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel_runs.h"

#ifdef HAMON_BMI2_LOOPS
#include <immintrin.h>
#endif

namespace raster {

namespace {

constexpr int kBand = 32;
constexpr int kBlocks = 64 * kRowWords;  // blocks of a row

// A band's new extents, a byte a block while the runs are added (two stores
// a run), turned into extent words when the band is done.
struct BandMarks {
  alignas(32) unsigned char blocks[kBand][kBlocks];
};

// Marks n >= 0 blocks from `marks` on, with stores that may overlap (few
// runs cover more than a handful of blocks).
HAMON_ROW_LOOP void markBlocksFrom(unsigned char* marks, unsigned n) {
  const uint64_t ones = 0x0101010101010101;
  if (n >= 8) {
    for (unsigned k = 0; k + 8 < n; k += 8) std::memcpy(marks + k, &ones, 8);
    std::memcpy(marks + n - 8, &ones, 8);
  } else if (n >= 4) {
    std::memcpy(marks, &ones, 4);
    std::memcpy(marks + n - 4, &ones, 4);
  } else if (n >= 2) {
    std::memcpy(marks, &ones, 2);
    std::memcpy(marks + n - 2, &ones, 2);
  } else if (n == 1) {
    marks[0] = 1;
  }
}

HAMON_ROW_LOOP void markRun(unsigned char* blocks, unsigned shift, int a, int z) {
  const unsigned first = static_cast<unsigned>(a) >> shift;
  const unsigned last = static_cast<unsigned>(z) >> shift;
  blocks[first] = 1;
  blocks[last] = 1;
  if (last - first > 1) markBlocksFrom(blocks + first + 1, last - first - 1);
}

// A row's marks as its extent words; the marks are left zero.
HAMON_ROW_LOOP void storeMarks(unsigned char* blocks, uint64_t* words) {
  for (int w = 0; w < kRowWords; ++w) {
    uint64_t bits = 0;
#ifdef __SSE2__
    for (int k = 0; k < 4; ++k) {
      __m128i* marks = reinterpret_cast<__m128i*>(blocks + 64 * w + 16 * k);
      const unsigned set = _mm_movemask_epi8(_mm_slli_epi16(_mm_load_si128(marks), 7));
      bits |= static_cast<uint64_t>(set) << (16 * k);
      _mm_store_si128(marks, _mm_setzero_si128());
    }
#else
    for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(blocks[64 * w + k]) << k;
    std::memset(blocks + 64 * w, 0, 64);
#endif
    words[w] = bits;
  }
}

#ifdef HAMON_BMI2_LOOPS
// storeMarks for the band's first `rows` rows, with AVX2: 32 marks a vector.
__attribute__((noinline, target("avx2"))) void storeBandMarksAvx2(BandMarks& marks, uint64_t* words,
                                                                  int rows) {
  const __m256i zero = _mm256_setzero_si256();
  for (int row = 0; row < rows; ++row) {
    for (int w = 0; w < kRowWords; ++w) {
      __m256i* const blocks = reinterpret_cast<__m256i*>(marks.blocks[row] + 64 * w);
      const uint32_t low = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_slli_epi16(_mm256_load_si256(blocks), 7)));
      const uint32_t high = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_slli_epi16(_mm256_load_si256(blocks + 1), 7)));
      _mm256_store_si256(blocks, zero);
      _mm256_store_si256(blocks + 1, zero);
      words[row * kRowWords + w] = low | static_cast<uint64_t>(high) << 32;
    }
  }
}
#endif

// A ring's colour: its pattern, and the pattern's phases 0 and 2 held in
// registers (loaded from memory, they would be loaded again after every
// store to a pixel).
struct Colour {
  const AddPattern& pattern;
#ifdef __SSE2__
  __m128i phase0, phase2;
#endif
  explicit Colour(const AddPattern& p) : pattern(p) {
#ifdef __SSE2__
    phase0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes));
    phase2 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes) + 2);
#endif
  }
};

// Columns a..z (inside the row) get the colour added: addPixels, with 6 to
// 10 pixels (16 to 32 bytes, most runs of a ring's band) as two vectors that
// may overlap, both read before either is written.
HAMON_ROW_LOOP void addRun(unsigned char* line, int a, int z, const Colour& colour) {
  unsigned char* p = line + 3 * static_cast<std::ptrdiff_t>(a);
  const int count = z - a + 1;
#ifdef __SSE2__
  const int bytes = 3 * count;
  if (bytes >= 16 && bytes <= 32) {
    unsigned char* last = p + bytes - 16;  // 3 * count - 16 bytes in: phase 2
    const __m128i first =
        _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), colour.phase0);
    const __m128i second =
        _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)), colour.phase2);
    storeVector(p, first);
    storeVector(last, second);
    return;
  }
#endif
  addPixels(p, count, colour.pattern);
}

// How a ring's rows are walked: clipped to the image's columns; inside them;
// or inside them, in blocks of 16 columns or more, where the rows within
// the inner disc take twoRunRows.
enum RingMode { kClipped, kInside, kInsideShort };

// The compilations of the loops: for any processor, for BMI2, and for BMI2
// with AVX2 (which only twoRunRows and the marks use).
enum Compilation { kPlain, kBmi2, kAvx2 };

// A run of 6 to 10 pixels at p (16 to 32 bytes, the second vector `second`
// bytes on) gets the colour added: addRun's two vectors.
HAMON_ROW_LOOP void addShortRun(unsigned char* p, std::ptrdiff_t second, const Colour& colour) {
#ifdef __SSE2__
  const __m128i first =
      _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), colour.phase0);
  const __m128i last =
      _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), colour.phase2);
  storeVector(p, first);
  storeVector(p + second, last);
#else
  addPixels(p, static_cast<int>((second + 16) / 3), colour.pattern);
#endif
}

// Rows y..last of one ring, whose offsets from the centre start at d and
// change by `step`; `blocks` are row y's marks.
template <RingMode kMode>
HAMON_ROW_LOOP void ringRows(const RowsView& view, int y, int last, unsigned char* blocks, int d,
                             int step, const PassRing& ring) {
  const unsigned shift = static_cast<unsigned>(view.shift);
  const int width = view.width, cx = ring.cx, inner = ring.inner;
  const uint8_t* const outerWidths = ring.outerWidths;
  const uint8_t* const innerWidths = ring.innerWidths;
  const std::ptrdiff_t stride = view.stride;
  const Colour colour(ring.pattern);
  unsigned char* line = view.top - y * stride;
  for (; y <= last; ++y, d += step, blocks += kBlocks, line -= stride) {
    const int outer = outerWidths[d];
    // One run, or two about the inner disc's row; both take its boundary.
    int a1 = cx - outer, z1 = cx + outer, a2 = 0, z2 = -1;
    if (d <= inner) {
      const int w = innerWidths[d];
      z1 = cx - w;
      a2 = cx + w;
      z2 = cx + outer;
    }
    if (kMode == kClipped) {
      if (a1 < 0) a1 = 0;
      if (z1 >= width) z1 = width - 1;
      if (a2 < 0) a2 = 0;
      if (z2 >= width) z2 = width - 1;
    }
    if (kMode != kClipped || a1 <= z1) {
      markRun(blocks, shift, a1, z1);
      addRun(line, a1, z1, colour);
    }
    if (a2 <= z2) {
      markRun(blocks, shift, a2, z2);
      addRun(line, a2, z2, colour);
    }
  }
}

// twoRunRows' other rows, out of its loop: runs of more pixels, or of fewer.
__attribute__((noinline, cold)) void longRuns(unsigned char* line, unsigned char* blocks,
                                              unsigned shift, int a1, int z1, int a2, int z2,
                                              const AddPattern& pattern) {
  markRun(blocks, shift, a1, z1);
  addPixels(line + 3 * static_cast<std::ptrdiff_t>(a1), z1 - a1 + 1, pattern);
  markRun(blocks, shift, a2, z2);
  addPixels(line + 3 * static_cast<std::ptrdiff_t>(a2), z2 - a2 + 1, pattern);
}

// The two runs of a row within a ring's inner disc: a1..z1 and a2..z2, of
// `pixels` each.
struct TwoRuns {
  std::ptrdiff_t a1, z1, a2, z2, pixels;
  HAMON_ROW_LOOP TwoRuns(std::ptrdiff_t cx, std::ptrdiff_t outer, std::ptrdiff_t inner)
      : a1(cx - outer), z1(cx - inner), a2(cx + inner), z2(cx + outer), pixels(outer - inner + 1) {}
  // 6 to 10 pixels, most runs of a ring's band: in blocks of 16 columns or
  // more each run lies in one block or two, marked by its ends.
  HAMON_ROW_LOOP bool isShort() const { return static_cast<size_t>(pixels - 6) <= 4; }
  // 11 to 17 pixels: still in one block or two, and in two 32-byte vectors.
  HAMON_ROW_LOOP bool isMedium() const { return static_cast<size_t>(pixels - 11) <= 6; }
  HAMON_ROW_LOOP void markShort(unsigned char* blocks, unsigned shift) const {
    blocks[static_cast<size_t>(a1) >> shift] = 1;
    blocks[static_cast<size_t>(z1) >> shift] = 1;
    blocks[static_cast<size_t>(a2) >> shift] = 1;
    blocks[static_cast<size_t>(z2) >> shift] = 1;
  }
};

// Rows y..y + count - 1 of an unclipped ring whose offsets d from its centre
// start at `d` and change by kStep, all within the inner disc's rows (two
// runs each), in blocks of 16 columns or more; a short run is added as two
// vectors. Compiled on its own for each compilation of the loops, so that
// its loop has the registers to itself.
template <int kStep>
HAMON_ROW_LOOP void twoRunRowsLoop(const RowsView& view, int y, int count, unsigned char* blocks,
                                   int d, const PassRing& ring) {
  const unsigned shift = static_cast<unsigned>(view.shift);
  const std::ptrdiff_t cx = ring.cx, stride = view.stride;
  const uint8_t* const outerWidths = ring.outerWidths;
  const uint8_t* const innerWidths = ring.innerWidths;
  const Colour colour(ring.pattern);
  unsigned char* line = view.top - y * stride;
  for (const int end = d + kStep * count; d != end; d += kStep, blocks += kBlocks, line -= stride) {
    const TwoRuns runs(cx, outerWidths[d], innerWidths[d]);
    if (__builtin_expect(runs.isShort(), 1)) {
      runs.markShort(blocks, shift);
      const std::ptrdiff_t second = 3 * runs.pixels - 16;
      addShortRun(line + 3 * runs.a1, second, colour);
      addShortRun(line + 3 * runs.a2, second, colour);
      continue;
    }
    longRuns(line, blocks, shift, static_cast<int>(runs.a1), static_cast<int>(runs.z1),
             static_cast<int>(runs.a2), static_cast<int>(runs.z2), ring.pattern);
  }
}

template <int kStep>
__attribute__((noinline)) void twoRunRowsPlain(const RowsView& view, int y, int count,
                                               unsigned char* blocks, int d, const PassRing& ring) {
  twoRunRowsLoop<kStep>(view, y, count, blocks, d, ring);
}

#ifdef HAMON_BMI2_LOOPS
template <int kStep>
__attribute__((noinline, target("bmi2"))) void twoRunRowsBmi2(const RowsView& view, int y,
                                                              int count, unsigned char* blocks,
                                                              int d, const PassRing& ring) {
  twoRunRowsLoop<kStep>(view, y, count, blocks, d, ring);
}

// The window of a short run: its 18 to 30 bytes of 32.
alignas(64) const unsigned char kShortWindow[64] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// twoRunRowsLoop with AVX2: a short run is one 32-byte window from its
// first pixel, the colour added to its bytes and 0 to the bytes after them,
// which keep their values; a medium one is two vectors. A window ends at
// most 17 bytes past the first byte of the ring's last column, which must
// leave that much of its rows.
template <int kStep>
__attribute__((noinline, target("avx2,bmi2"))) void twoRunRowsAvx2(const RowsView& view, int y,
                                                                   int count, unsigned char* blocks,
                                                                   int d, const PassRing& ring) {
  const unsigned shift = static_cast<unsigned>(view.shift);
  const std::ptrdiff_t cx = ring.cx, stride = view.stride;
  const uint8_t* const outerWidths = ring.outerWidths;
  const uint8_t* const innerWidths = ring.innerWidths;
  const __m256i colour = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring.pattern.bytes));
  const __m256i colourPhase1 =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring.pattern.bytes + 16));
  unsigned char* line = view.top - y * stride;
  for (const int end = d + kStep * count; d != end; d += kStep, blocks += kBlocks, line -= stride) {
    const TwoRuns runs(cx, outerWidths[d], innerWidths[d]);
    if (__builtin_expect(runs.isShort(), 1)) {
      runs.markShort(blocks, shift);
      const __m256i add = _mm256_and_si256(
          colour, _mm256_loadu_si256(
                      reinterpret_cast<const __m256i*>(kShortWindow + 32 - 3 * runs.pixels)));
      __m256i* left = reinterpret_cast<__m256i*>(line + 3 * runs.a1);
      _mm256_storeu_si256(left, _mm256_adds_epu8(_mm256_loadu_si256(left), add));
      __m256i* right = reinterpret_cast<__m256i*>(line + 3 * runs.a2);
      _mm256_storeu_si256(right, _mm256_adds_epu8(_mm256_loadu_si256(right), add));
      continue;
    }
    if (runs.isMedium()) {
      // Two vectors that may overlap, the second ending at the run's end
      // (3 * pixels - 32 bytes in: pixel phase 1), both read before either
      // is written.
      runs.markShort(blocks, shift);
      const std::ptrdiff_t second = 3 * runs.pixels - 32;
      unsigned char* const starts[2] = {line + 3 * runs.a1, line + 3 * runs.a2};
      for (unsigned char* p : starts) {
        __m256i* first = reinterpret_cast<__m256i*>(p);
        __m256i* last = reinterpret_cast<__m256i*>(p + second);
        const __m256i a = _mm256_adds_epu8(_mm256_loadu_si256(first), colour);
        const __m256i b = _mm256_adds_epu8(_mm256_loadu_si256(last), colourPhase1);
        _mm256_storeu_si256(first, a);
        _mm256_storeu_si256(last, b);
      }
      continue;
    }
    longRuns(line, blocks, shift, static_cast<int>(runs.a1), static_cast<int>(runs.z1),
             static_cast<int>(runs.a2), static_cast<int>(runs.z2), ring.pattern);
  }
}
#endif

template <Compilation kCompilation, int kStep>
HAMON_ROW_LOOP void twoRunRows(const RowsView& view, int y, int count, unsigned char* blocks, int d,
                               const PassRing& ring) {
#ifdef HAMON_BMI2_LOOPS
  // The short runs' windows stay in the rows (and the last row in the pixel
  // block) when the ring leaves 32 bytes after its last column's first byte.
  if (kCompilation == kAvx2 &&
      3 * (static_cast<std::ptrdiff_t>(ring.cx) + ring.outerWidths[0]) + 32 <= view.stride) {
    twoRunRowsAvx2<kStep>(view, y, count, blocks, d, ring);
    return;
  }
  if (kCompilation != kPlain) {
    twoRunRowsBmi2<kStep>(view, y, count, blocks, d, ring);
    return;
  }
#endif
  twoRunRowsPlain<kStep>(view, y, count, blocks, d, ring);
}

// Rows first..last of a ring (inside the band from row `band`): those above
// its centre, offsets falling, then the others, offsets rising.
template <Compilation kCompilation, RingMode kMode>
HAMON_ROW_LOOP void ringInBand(const RowsView& view, BandMarks& marks, int band, int first,
                               int last, const PassRing& ring) {
  const int cy = ring.cy;
  const int aboveLast = last < cy - 1 ? last : cy - 1;
  const int belowFirst = first > cy ? first : cy;
  if (kMode == kInsideShort) {
    // Above the centre the rows beyond the inner disc come first, below it last.
    const int inner = ring.inner;
    if (first <= aboveLast) {
      const int twoFirst = first > cy - inner ? first : cy - inner;
      if (first < twoFirst)
        ringRows<kInside>(view, first, twoFirst - 1 < aboveLast ? twoFirst - 1 : aboveLast,
                          marks.blocks[first - band], cy - first, -1, ring);
      if (twoFirst <= aboveLast)
        twoRunRows<kCompilation, -1>(view, twoFirst, aboveLast - twoFirst + 1,
                                     marks.blocks[twoFirst - band], cy - twoFirst, ring);
    }
    if (belowFirst <= last) {
      const int twoLast = last < cy + inner ? last : cy + inner;
      if (belowFirst <= twoLast)
        twoRunRows<kCompilation, 1>(view, belowFirst, twoLast - belowFirst + 1,
                                    marks.blocks[belowFirst - band], belowFirst - cy, ring);
      const int capFirst = belowFirst > twoLast + 1 ? belowFirst : twoLast + 1;
      if (capFirst <= last)
        ringRows<kInside>(view, capFirst, last, marks.blocks[capFirst - band], capFirst - cy, 1,
                          ring);
    }
    return;
  }
  if (first <= aboveLast)
    ringRows<kMode>(view, first, aboveLast, marks.blocks[first - band], cy - first, -1, ring);
  if (belowFirst <= last)
    ringRows<kMode>(view, belowFirst, last, marks.blocks[belowFirst - band], belowFirst - cy, 1,
                    ring);
}

// Rows top..bottom black inside their extents, `vectors` stores a block
// (kVectors of them when not 0) from the block's start. The stores may run
// on over black pixels or the row's zero padding, never past the row: a
// start is pulled back to keep them in it. A row narrower than the stores
// takes a memset.
template <int kVectors, bool kPulled>
HAMON_ROW_LOOP void clearRows(const RowsView& view, int top, int bottom, int vectors) {
  const size_t blockBytes = size_t{3} << view.shift;
  const int n = kVectors ? kVectors : vectors;
  const std::ptrdiff_t lastStart = view.stride - 16 * static_cast<std::ptrdiff_t>(n);
#ifdef __SSE2__
  __m128i zero = _mm_setzero_si128();
  // An opaque zero: a loop storing a known constant would become a memset call.
  __asm__("" : "+x"(zero));
#endif
  for (int y = top; y <= bottom; ++y) {
    const uint64_t* words = view.extents + static_cast<size_t>(y) * kRowWords;
    unsigned char* line = view.top - y * view.stride;
#ifdef __SSE2__
    if (lastStart >= 0) {
      unsigned char* const pulled = line + lastStart;
      for (int w = 0; w < kRowWords; ++w) {
        unsigned char* const base = line + 64 * w * blockBytes;
        for (uint64_t bits = words[w]; bits; bits &= bits - 1) {
          unsigned char* at = base + static_cast<unsigned>(__builtin_ctzll(bits)) * blockBytes;
          if (kPulled && at > pulled) at = pulled;
          for (int v = 0; v < n; ++v) storeVector(at + 16 * v, zero);
        }
      }
      continue;
    }
#endif
    uint64_t any = 0;
    for (int w = 0; w < kRowWords; ++w) any |= words[w];
    if (any) std::memset(line, 0, 3 * static_cast<size_t>(view.width));
  }
}

HAMON_ROW_LOOP void clearBand(const RowsView& view, int top, int bottom) {
  // 48 bytes a block at the widths of 1025 to 2048 columns, 96 to 4096.
  const std::ptrdiff_t blockBytes = std::ptrdiff_t{3} << view.shift;
  const int vectors = static_cast<int>((blockBytes + 15) / 16);
  // Whether the last block's stores would run past the row, and start
  // earlier.
  const bool pulled = ((view.width - 1) >> view.shift) * blockBytes + 16 * vectors > view.stride;
  if (vectors == 3 && !pulled)
    clearRows<3, false>(view, top, bottom, vectors);
  else if (vectors == 3)
    clearRows<3, true>(view, top, bottom, vectors);
  else if (vectors == 6 && !pulled)
    clearRows<6, false>(view, top, bottom, vectors);
  else if (vectors == 6)
    clearRows<6, true>(view, top, bottom, vectors);
  else
    clearRows<0, true>(view, top, bottom, vectors);
}

template <Compilation kCompilation>
HAMON_ROW_LOOP void addFrameRowsLoop(const RowsView& view, int rows, const PassRing* rings,
                                     int count) {
  // The rings by their top rows (an insertion sort: there are few); a ring
  // joins the crossing ones at the band of its top row and leaves after the
  // band of its bottom row.
  int order[kPassRings];
  for (int k = 0; k < count; ++k) {
    int j = k;
    for (; j > 0 && rings[order[j - 1]].top > rings[k].top; --j) order[j] = order[j - 1];
    order[j] = k;
  }
  int crossing[kPassRings];
  int live = 0, next = 0;
  // Ten columns lie in at most two blocks of 16 or more.
  const bool shortRuns = view.shift >= 4;
  BandMarks marks;
  std::memset(&marks, 0, sizeof marks);
  for (int band = 0, last; band < rows; band = last + 1) {
    last = rows - band < kBand ? rows - 1 : band + kBand - 1;
    clearBand(view, band, last);
    while (next < count && rings[order[next]].top <= last) crossing[live++] = order[next++];
    for (int k = 0; k < live;) {
      const PassRing& ring = rings[crossing[k]];
      const int first = ring.top > band ? ring.top : band;
      const int end = ring.bottom < last ? ring.bottom : last;
      if (ring.clipped)
        ringInBand<kCompilation, kClipped>(view, marks, band, first, end, ring);
      else if (shortRuns)
        ringInBand<kCompilation, kInsideShort>(view, marks, band, first, end, ring);
      else
        ringInBand<kCompilation, kInside>(view, marks, band, first, end, ring);
      if (ring.bottom <= last)
        crossing[k] = crossing[--live];
      else
        ++k;
    }
    uint64_t* const words = view.extents + static_cast<size_t>(band) * kRowWords;
#ifdef HAMON_BMI2_LOOPS
    if (kCompilation == kAvx2) {
      storeBandMarksAvx2(marks, words, last - band + 1);
      continue;
    }
#endif
    for (int y = band; y <= last; ++y)
      storeMarks(marks.blocks[y - band], words + (y - band) * kRowWords);
  }
}

void addFrameRowsPlain(const RowsView& view, int rows, const PassRing* rings, int count) {
  addFrameRowsLoop<kPlain>(view, rows, rings, count);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void addFrameRowsBmi2(const RowsView& view, int rows,
                                                      const PassRing* rings, int count) {
  addFrameRowsLoop<kBmi2>(view, rows, rings, count);
}

__attribute__((target("bmi2"))) void addFrameRowsAvx2(const RowsView& view, int rows,
                                                      const PassRing* rings, int count) {
  addFrameRowsLoop<kAvx2>(view, rows, rings, count);
}
#endif

}  // namespace

void addFrameRows(const RowsView& view, int rows, const PassRing* rings, int count) {
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseAvx2()) {
    addFrameRowsAvx2(view, rows, rings, count);
    return;
  }
  if (rowLoopsUseBmi2()) {
    addFrameRowsBmi2(view, rows, rings, count);
    return;
  }
#endif
  addFrameRowsPlain(view, rows, rings, count);
}

}  // namespace raster
