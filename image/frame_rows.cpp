// SPDX-License-Identifier: MIT
// The frame's single pass over the rows (raster::addFrameRows), in bands of
// kBand rows from the top: the band's rows are cleared inside their last
// extents, then every ring crossing the band adds its runs there, ring by
// ring, and the band's rows take the blocks of those runs as their extents.
// A band's lines (some 26 KB at 1920x1080) stay in the cache from its clear
// to its last add, so each line is fetched once a frame; within a band a
// ring keeps its centre, tables and colour in registers, and its runs change
// little from row to row. Compiled twice, like the row loops (row_loops.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel_runs.h"

namespace raster {

namespace {

constexpr int kBand = 32;
constexpr int kBlocks = 64 * kRowWords;  // blocks of a row

// A band's new extents, a byte a block while the runs are added (two stores
// a run), turned into extent words when the band is done.
struct BandMarks {
  alignas(16) unsigned char blocks[kBand][kBlocks];
};

HAMON_ROW_LOOP void markRun(unsigned char* blocks, unsigned shift, int a, int z) {
  const unsigned first = static_cast<unsigned>(a) >> shift;
  const unsigned last = static_cast<unsigned>(z) >> shift;
  blocks[first] = 1;
  blocks[last] = 1;
  if (last - first > 1) std::memset(blocks + first + 1, 1, last - first - 1);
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

// Rows y..last of one ring, whose offsets from the centre start at d and
// change by `step`; `blocks` are row y's marks.
template <bool kClipped>
HAMON_ROW_LOOP void ringRows(const RowsView& view, int y, int last, unsigned char* blocks, int d,
                             int step, const PassRing& ring) {
  const unsigned shift = static_cast<unsigned>(view.shift);
  const int width = view.width, cx = ring.cx, inner = ring.inner;
  const uint8_t* const outerWidths = ring.outerWidths;
  const uint8_t* const innerWidths = ring.innerWidths;
  const Colour colour(ring.pattern);
  for (; y <= last; ++y, d += step, blocks += kBlocks) {
    unsigned char* line = view.top - y * view.stride;
    const int outer = outerWidths[d];
    // One run, or two about the inner disc's row; both take its boundary.
    int a1 = cx - outer, z1 = cx + outer, a2 = 0, z2 = -1;
    if (d <= inner) {
      const int w = innerWidths[d];
      z1 = cx - w;
      a2 = cx + w;
      z2 = cx + outer;
    }
    if (kClipped) {
      if (a1 < 0) a1 = 0;
      if (z1 >= width) z1 = width - 1;
      if (a2 < 0) a2 = 0;
      if (z2 >= width) z2 = width - 1;
    }
    if (!kClipped || a1 <= z1) {
      markRun(blocks, shift, a1, z1);
      addRun(line, a1, z1, colour);
    }
    if (a2 <= z2) {
      markRun(blocks, shift, a2, z2);
      addRun(line, a2, z2, colour);
    }
  }
}

// Rows first..last of a ring (inside the band from row `band`): those above
// its centre, offsets falling, then the others, offsets rising.
template <bool kClipped>
HAMON_ROW_LOOP void ringInBand(const RowsView& view, BandMarks& marks, int band, int first,
                               int last, const PassRing& ring) {
  const int cy = ring.cy;
  const int aboveLast = last < cy - 1 ? last : cy - 1;
  if (first <= aboveLast)
    ringRows<kClipped>(view, first, aboveLast, marks.blocks[first - band], cy - first, -1, ring);
  const int belowFirst = first > cy ? first : cy;
  if (belowFirst <= last)
    ringRows<kClipped>(view, belowFirst, last, marks.blocks[belowFirst - band], belowFirst - cy, 1,
                       ring);
}

// Rows top..bottom black inside their extents, `vectors` stores a block
// (kVectors of them when not 0) from the block's start. The stores may run
// on over black pixels or the row's zero padding, never past the row: a
// start is pulled back to keep them in it. A row narrower than the stores
// takes a memset.
template <int kVectors>
HAMON_ROW_LOOP void clearRows(const RowsView& view, int top, int bottom, int vectors) {
  const std::ptrdiff_t blockBytes = std::ptrdiff_t{3} << view.shift;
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
      for (int w = 0; w < kRowWords; ++w) {
        for (uint64_t bits = words[w]; bits; bits &= bits - 1) {
          std::ptrdiff_t at = (64 * w + __builtin_ctzll(bits)) * blockBytes;
          if (at > lastStart) at = lastStart;
          for (int v = 0; v < n; ++v) storeVector(line + at + 16 * v, zero);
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
  const int vectors = static_cast<int>(((std::ptrdiff_t{3} << view.shift) + 15) / 16);
  if (vectors == 3)
    clearRows<3>(view, top, bottom, vectors);
  else if (vectors == 6)
    clearRows<6>(view, top, bottom, vectors);
  else
    clearRows<0>(view, top, bottom, vectors);
}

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
        ringInBand<true>(view, marks, band, first, end, ring);
      else
        ringInBand<false>(view, marks, band, first, end, ring);
      if (ring.bottom <= last)
        crossing[k] = crossing[--live];
      else
        ++k;
    }
    for (int y = band; y <= last; ++y)
      storeMarks(marks.blocks[y - band], view.extents + static_cast<size_t>(y) * kRowWords);
  }
}

void addFrameRowsPlain(const RowsView& view, int rows, const PassRing* rings, int count) {
  addFrameRowsLoop(view, rows, rings, count);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void addFrameRowsBmi2(const RowsView& view, int rows,
                                                      const PassRing* rings, int count) {
  addFrameRowsLoop(view, rows, rings, count);
}
#endif

}  // namespace

void addFrameRows(const RowsView& view, int rows, const PassRing* rings, int count) {
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseBmi2()) {
    addFrameRowsBmi2(view, rows, rings, count);
    return;
  }
#endif
  addFrameRowsPlain(view, rows, rings, count);
}

}  // namespace raster
