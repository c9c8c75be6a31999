// Bottom-up bitmap rows (blue, green, red bytes) to 32-bit pixels 0x00RRGGBB,
// the one conversion both displays use; and the scan that finds a row's
// coloured chunks, so that only those need converting.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H
#define HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H

#include <algorithm>
#include <cstdint>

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

// Sets the bit of every chunk of a row of `width` pixels (3 bytes each) that
// is not black, i.e. has a byte other than 0, and clears the others:
// chunkWords(width) words, the bits past the last chunk included. Reads only
// the row.
void nonBlackChunks(const BYTE* src, int width, uint64_t* mask);

// Calls run(first, count) for each run of consecutive set bits of a chunk
// mask of `words` words; a run that crosses from one word into the next
// comes as two.
template <class Run>
void forEachChunkRun(const uint64_t* mask, int words, Run run) {
  for (int w = 0; w < words; ++w) {
    uint64_t bits = mask[w];
    while (bits) {
      const int k = __builtin_ctzll(bits);
      const uint64_t rest = ~(bits >> k);
      const int length = rest ? __builtin_ctzll(rest) : 64 - k;
      run(64 * w + k, length);
      bits = k + length >= 64 ? 0 : bits & (~uint64_t{0} << (k + length));
    }
  }
}

// The rectangles that cover every chunk set in `a` or in `b` (chunk masks of
// `height` rows of `width` pixels): the rows from the first to the last such
// row are cut into a few bands of equal height, and rect(left, top, width,
// height) is called for each band's rectangle of its own rows' columns. The
// rings lie apart, and one rectangle around all of them would take in most
// of the screen.
template <class Rect>
void forEachChangedBand(const uint64_t* a, const uint64_t* b, int width, int height, Rect rect) {
  const int kBands = 8, kLeastRows = 16;
  const int words = chunkWords(width);
  auto changed = [&](int r, int* left, int* right) {
    int first = -1, last = -1;
    for (int w = 0; w < words; ++w) {
      const uint64_t bits = a[(size_t)r * words + w] | b[(size_t)r * words + w];
      if (!bits) continue;
      if (first < 0) first = 64 * w + __builtin_ctzll(bits);
      last = 64 * w + 63 - __builtin_clzll(bits);
    }
    if (first < 0) return false;
    *left = first * kChunkPixels;
    *right = std::min(width - 1, last * kChunkPixels + kChunkPixels - 1);
    return true;
  };
  int firstRow = -1, lastRow = -1;
  for (int r = 0; r < height; ++r) {
    int left, right;
    if (!changed(r, &left, &right)) continue;
    if (firstRow < 0) firstRow = r;
    lastRow = r;
  }
  if (firstRow < 0) return;
  const int rows = lastRow - firstRow + 1;
  const int bandRows = std::max(kLeastRows, (rows + kBands - 1) / kBands);
  for (int start = firstRow; start <= lastRow; start += bandRows) {
    int top = -1, bottom = -1, left = width, right = -1;
    const int end = std::min(lastRow, start + bandRows - 1);
    for (int r = start; r <= end; ++r) {
      int from, to;
      if (!changed(r, &from, &to)) continue;
      if (top < 0) top = r;
      bottom = r;
      left = std::min(left, from);
      right = std::max(right, to);
    }
    if (top >= 0) rect(left, top, right - left + 1, bottom - top + 1);
  }
}

}  // namespace posix_layer

#endif
