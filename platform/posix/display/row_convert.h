// SPDX-License-Identifier: MIT
// Bottom-up bitmap rows (blue, green, red bytes) to 32-bit pixels 0x00RRGGBB,
// the one conversion the pixel displays use; the scan that finds a row's
// coloured chunks, so that only those need converting; and the rectangles
// around the chunks that changed.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H
#define HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "windows_api.h"

namespace posix_layer {

// One pixel: blue, green, red bytes to 0x00RRGGBB.
inline uint32_t rgbOfBgr(const BYTE* p) {
  return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// Converts `width` pixels from `src` (3 bytes each) to `dst` (one each).
// Reads exactly 3 * width bytes and writes exactly width pixels.
typedef void (*RowConverter)(const BYTE* src, uint32_t* dst, int width);

void convertRowScalar(const BYTE* src, uint32_t* dst, int width);
#if defined(__x86_64__) || defined(__i386__)
#define HAMON_HAVE_SSSE3_ROWS 1
// Needs a processor with SSSE3. Its stores may still be on their way when it
// returns: finishRows() before another process reads the pixels.
void convertRowSsse3(const BYTE* src, uint32_t* dst, int width);
#endif

// A row of a packed part: for chunks first .. last of a row of `width`
// pixels (3 bytes each, the row's first at `src`), the chunk's pixels
// converted where its bit in `mask` (the row's chunk mask) is set and black
// where it is not, to `dst` on (16 * first - that chunk's pixel 0) on. Reads
// only the set chunks of the row, writes exactly the columns 16 * first ..
// min(width, 16 * (last + 1)) - 1. `dst` on a 16-byte boundary takes whole
// vectors (finishRows() before another process reads them).
typedef void (*RowComposer)(const BYTE* src, uint32_t* dst, const uint64_t* mask, int first,
                            int last, int width);
void composeRowScalar(const BYTE* src, uint32_t* dst, const uint64_t* mask, int first, int last,
                      int width);
#if defined(HAMON_HAVE_SSSE3_ROWS)
void composeRowSsse3(const BYTE* src, uint32_t* dst, const uint64_t* mask, int first, int last,
                     int width);
#endif
// The fastest composer this processor runs.
RowComposer rowComposer();

// Writes `width` black pixels (0) to `dst`, the way the converters store:
// finishRows() before another process reads them.
void blackRow(uint32_t* dst, int width);

// Makes every pixel the converters wrote so far visible to other processes.
void finishRows();

// The fastest converter this processor runs.
RowConverter rowConverter();

// The row scan works in chunks of 16 pixels (48 bytes): chunk c holds
// pixels 16c .. 16c + 15, the last chunk of a row only those the row has.
constexpr int kChunkPixels = 16;
// 64-bit words of a chunk mask for a row of `width` pixels (bit c % 64 of
// word c / 64 is chunk c).
inline int chunkWords(int width) {
  return (width + 64 * kChunkPixels - 1) / (64 * kChunkPixels);
}
// The words of the widest row a display takes (65535 pixels, as wide as an X
// window can be).
constexpr int kMaxRowPixels = 65535;
constexpr int kChunkMaskWords = (kMaxRowPixels + 64 * kChunkPixels - 1) / (64 * kChunkPixels);

// Makes `mask` the masks of a frame of width x height rows (chunkWords(width)
// words a row) with every chunk of every row set.
void allChunks(std::vector<uint64_t>* mask, int width, int height);

// Sets the bit of every chunk of a row of `width` pixels (3 bytes each) that
// is not black, i.e. has a byte other than 0, and clears the others:
// chunkWords(width) words, the bits past the last chunk included. Reads only
// the row.
void nonBlackChunks(const BYTE* src, int width, uint64_t* mask);

// The same mask from a drawing's note of where a row may hold colour
// (FrameRows::record): `record` holds the row's blocks of `grain` pixels, a
// chunk is set when it shares a column with a set block. Bits past the row's
// last block are ignored. Reads only the note.
void recordChunks(const uint64_t* record, int grain, int width, uint64_t* mask);

// Calls run(first, count) for each run of consecutive set bits of chunks
// first .. last (first <= last) of a chunk mask, cut where they reach past
// them; a run that crosses from one word into the next comes as two.
template <class Run>
void forEachChunkRunIn(const uint64_t* mask, int first, int last, Run run) {
  for (int w = first / 64; w <= last / 64; ++w) {
    uint64_t bits = mask[w];
    if (w == first / 64) bits &= ~uint64_t{0} << (first % 64);
    if (w == last / 64 && last % 64 != 63) bits &= (uint64_t{2} << (last % 64)) - 1;
    while (bits) {
      const int k = __builtin_ctzll(bits);
      const uint64_t rest = ~(bits >> k);
      const int length = rest ? __builtin_ctzll(rest) : 64 - k;
      run(64 * w + k, length);
      bits = k + length >= 64 ? 0 : bits & (~uint64_t{0} << (k + length));
    }
  }
}

// The same over all the chunks of a mask of `words` words.
template <class Run>
void forEachChunkRun(const uint64_t* mask, int words, Run run) {
  if (words > 0) forEachChunkRunIn(mask, 0, 64 * words - 1, run);
}

// The rectangles that cover every chunk set in `a` or in `b` (chunk masks of
// `height` rows of `width` pixels): the rows are taken in bands of
// `bandRows`, and in each band, from its first row with a chunk set to its
// last, rect(left, top, width, height) is called for the runs of chunks set
// in any of its rows; a run is joined to the next when they touch or when
// what lies between them is less than `gapPixels` pixels (the band's height
// times the gap's width).
template <class Rect>
void forEachChangedRun(const uint64_t* a, const uint64_t* b, int width, int height, int bandRows,
                       long gapPixels, Rect rect) {
  const int words = chunkWords(width);
  uint64_t band[64];  // chunkWords of a row of at most 65536 pixels
  if (words > 64) return;
  for (int start = 0; start < height; start += bandRows) {
    const int end = std::min(height, start + bandRows);
    int top = -1, bottom = -1;
    for (int w = 0; w < words; ++w) band[w] = 0;
    for (int r = start; r < end; ++r) {
      uint64_t any = 0;
      for (int w = 0; w < words; ++w) {
        const uint64_t bits = a[(size_t)r * words + w] | b[(size_t)r * words + w];
        band[w] |= bits;
        any |= bits;
      }
      if (!any) continue;
      if (top < 0) top = r;
      bottom = r;
    }
    if (top < 0) continue;
    const int rows = bottom - top + 1;
    int left = -1, right = -1;
    forEachChunkRun(band, words, [&](int chunk, int count) {
      const int from = chunk * kChunkPixels, to = std::min(width, (chunk + count) * kChunkPixels);
      if (left >= 0 && from > right && (long)(from - right) * rows >= gapPixels) {
        rect(left, top, right - left, rows);
        left = -1;
      }
      if (left < 0) left = from;
      right = to;
    });
    rect(left, top, right - left, rows);
  }
}

// A rectangle of a frame: columns left .. right - 1 of rows top .. bottom - 1.
struct FrameRect {
  int left, top, right, bottom;
  bool operator==(const FrameRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// Joins the rectangles of forEachChangedRun down the bands: `rects` in the
// order it gives them (band by band, each band's from left to right, all of
// a band with one top), into `joined`, each made the bounding box of itself
// and one of the band above it (the nearest with rectangles) when that adds
// fewer than `gapPixels` pixels to what the two cover, rows between them
// included (the cheapest such one). A joined rectangle
// is one of its band too, so a ring's side that runs down many bands goes
// as one. Every pixel of `rects` is in `joined`; two rectangles of it may
// overlap where a joined one reaches beside another. `above` and `band` are
// room for one band's rectangles (reserved by the caller, so that nothing is
// allocated).
void joinDown(const std::vector<FrameRect>& rects, long gapPixels, std::vector<FrameRect>* joined,
              std::vector<size_t>* above, std::vector<size_t>* band);

}  // namespace posix_layer

#endif
