// SPDX-License-Identifier: MIT
// What the image's files share below the class: clipping a run of columns,
// the saturating add of one colour to a run of pixels, a row's extent bits,
// the disc's half-widths, and the row loops (row_loops.cpp, frame_rows.cpp).
#ifndef HAMON_IMAGE_PIXEL_RUNS_H
#define HAMON_IMAGE_PIXEL_RUNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// What the row loops are built from: inlined into each of their compilations
// (row_loops.cpp, frame_rows.cpp).
#define HAMON_ROW_LOOP inline __attribute__((always_inline))

// Whether the loops also come compiled for BMI2.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HAMON_BMI2_LOOPS 1
#endif

namespace raster {

// Extent words of a row (RasterImage::kExtentWords, checked in create).
constexpr int kRowWords = 2;

// What the row loops need of the image: top-down row y starts at
// top - y * stride.
struct RowsView {
  unsigned char* top;
  std::ptrdiff_t stride;
  uint64_t* extents;
  int shift;
  int width;
};

// A traced ring: its tables and the rows top..bottom of the image it covers;
// the rows innerTop..innerBottom (those of the inner disc) have two runs, the
// others one.
struct RingRows {
  const int* outerLeft;
  const int* outerRight;
  const int* innerLeft;
  const int* innerRight;
  int top, bottom, innerTop, innerBottom;
};

// floor(sqrt(x)), in integers.
uint64_t squareRoot(uint64_t x);
// Half-width of the disc of radius n >= 1 on the row d (0 <= d <= n) rows
// from its centre: the walk's shape in closed form.
int64_t discHalfWidth(int64_t n, int64_t d);

inline unsigned char clampComponent(int c) {
  return c < 0 ? 0 : c > 255 ? 255 : c;
}

// The run min(x1, x2)..max(x1, x2) clipped to columns 0..width-1; false
// when nothing of it is left.
inline bool clipColumns(int x1, int x2, int width, int& lo, int& hi) {
  lo = x1 < x2 ? x1 : x2;
  if (lo >= width) return false;
  if (lo < 0) lo = 0;
  hi = x1 < x2 ? x2 : x1;
  if (hi < 0) return false;
  if (hi >= width) hi = width - 1;
  return lo <= hi;
}

// One colour as a repeating blue-green-red pattern, 48 bytes and 16 more.
// Vector k of it (k = 0, 1, 2) starts at byte 16k, on the pixel phase
// 16k mod 3 = k: the colour of any 16 (or 8 or 4) bytes that start k bytes
// past a pixel boundary.
struct AddPattern {
  alignas(16) unsigned char bytes[64];
  AddPattern() = default;
  AddPattern(int r, int g, int b) {
    bytes[0] = clampComponent(b);
    bytes[1] = clampComponent(g);
    bytes[2] = clampComponent(r);
    // Doubled until it fills the 64 bytes; 48 is a whole number of pixels.
    std::memcpy(bytes + 3, bytes, 3);
    std::memcpy(bytes + 6, bytes, 6);
    std::memcpy(bytes + 12, bytes, 12);
    std::memcpy(bytes + 24, bytes, 24);
    std::memcpy(bytes + 48, bytes, 16);
  }
};

#ifdef __SSE2__
inline __m128i addVector(const unsigned char* p, const AddPattern& pattern, int phase) {
  return _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.bytes) + phase));
}
inline void storeVector(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
#endif

// Saturating add of the pattern's colour to `count` consecutive pixels.
// Runs are short (a ring's band is 6 pixels wide), so a run is covered by a
// few whole vectors that may overlap; every vector that overlaps another is
// read before anything is written, so no byte is added twice and no load
// waits on a store it partly overlaps.
inline void addPixels(unsigned char* p, int count, const AddPattern& pattern) {
  const int bytes = 3 * count;
#ifdef __SSE2__
  if (bytes >= 16) {
    // The last 16 bytes start 3 * count - 16 bytes in: pixel phase 2.
    unsigned char* last = p + bytes - 16;
    __m128i tail = addVector(last, pattern, 2);
    int before = bytes - 16;
    for (; before >= 48; before -= 48, p += 48) {
      storeVector(p, addVector(p, pattern, 0));
      storeVector(p + 16, addVector(p + 16, pattern, 1));
      storeVector(p + 32, addVector(p + 32, pattern, 2));
    }
    if (before > 0) {
      storeVector(p, addVector(p, pattern, 0));
      if (before > 16) {
        storeVector(p + 16, addVector(p + 16, pattern, 1));
        if (before > 32) storeVector(p + 32, addVector(p + 32, pattern, 2));
      }
    }
    storeVector(last, tail);
    return;
  }
  const __m128i* colour = reinterpret_cast<const __m128i*>(pattern.bytes);
  if (bytes >= 8) {
    // Two 8-byte halves; the second starts 3 * count - 8 bytes in: phase 1.
    unsigned char* second = p + bytes - 8;
    __m128i a =
        _mm_adds_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_load_si128(colour));
    __m128i b = _mm_adds_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)),
                              _mm_load_si128(colour + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second), b);
    return;
  }
#endif
  const unsigned char* c = pattern.bytes;
  for (int j = 0; j < bytes; ++j) {
    unsigned sum = p[j] + c[j];
    p[j] = sum > 255 ? 255 : sum;
  }
}

// Bits from..to (0..63, from <= to) of a word.
HAMON_ROW_LOOP uint64_t bitRange(unsigned from, unsigned to) {
  return (~uint64_t{0} >> (63 - to)) & (~uint64_t{0} << from);
}

// Adds the blocks of columns lo..hi (0 <= lo <= hi) to a row's extent.
HAMON_ROW_LOOP void markBlocks(uint64_t* words, unsigned shift, int lo, int hi) {
  const unsigned first = static_cast<unsigned>(lo) >> shift;
  const unsigned last = static_cast<unsigned>(hi) >> shift;
  unsigned w = first / 64;
  const unsigned wLast = last / 64;
  if (w == wLast) {
    words[w] |= bitRange(first % 64, last % 64);
    return;
  }
  words[w] |= bitRange(first % 64, 63);
  while (++w < wLast) words[w] = ~uint64_t{0};
  words[wLast] |= bitRange(0, last % 64);
}

// A ring of the frame pass, ready for its rows: the half-widths of its two
// circles by row offset from its centre (rows within `inner` of the centre
// take two runs, the others one), the rows top..bottom of the image it
// covers, whether it crosses the image's left or right edge, and its colour.
// Its centre lies within kTableRadius of the image, so no column sum leaves
// the int range.
struct PassRing {
  AddPattern pattern;
  const uint8_t* outerWidths;
  const uint8_t* innerWidths;  // null when inner < 0
  int cx, cy, inner, top, bottom;
  bool clipped;
};
// The radii whose half-widths are tabled (frame_rings.cpp), and the most
// rings of one pass.
constexpr int kTableRadius = 255;
constexpr int kPassRings = 64;
// Radius n's (0..kTableRadius) half-widths by row offset 0..n: 0 for radius
// 0, the centre alone, else discHalfWidth's.
const uint8_t* discHalfWidths(int n);

// Whether the BMI2 compilations of the row loops run, and whether the frame
// pass's short runs take AVX2 as well (row_loops.h).
bool rowLoopsUseBmi2();
bool rowLoopsUseAvx2();

// The row loops, in the compilation chosen for this processor (row_loops.h).
// Black over columns lo..hi of rows top..bottom, writing only inside the
// rows' extents:
void blackenRows(const RowsView& view, int top, int bottom, int lo, int hi);
// The ring's runs added row by row, clipped to the columns only when
// `clipped` (the ring crosses the image's left or right edge):
void addRingRows(const RowsView& view, const RingRows& ring, const AddPattern& pattern,
                 bool clipped);
// The frame in one pass over rows 0..rows-1 (frame_rows.cpp): each row's
// extent is made black, then the runs of every ring crossing it are added
// and its extent becomes their blocks. At most kPassRings rings, in any
// order.
void addFrameRows(const RowsView& view, int rows, const PassRing* rings, int count);

}  // namespace raster

#endif
