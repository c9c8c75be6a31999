// Bottom-up bitmap rows (blue, green, red bytes) to 32-bit pixels 0x00RRGGBB,
// the one conversion both displays use; and the scan that finds a row's
// coloured chunks, so that only those need converting.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H
#define HAMON_PLATFORM_POSIX_DISPLAY_ROW_CONVERT_H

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

}  // namespace posix_layer

#endif
