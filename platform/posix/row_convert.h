// Bottom-up bitmap rows (blue, green, red bytes) to 32-bit pixels 0x00RRGGBB,
// the one conversion both displays use.
#ifndef HAMON_PLATFORM_POSIX_ROW_CONVERT_H
#define HAMON_PLATFORM_POSIX_ROW_CONVERT_H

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
// Needs a processor with SSSE3.
void convertRowSsse3(const BYTE* src, uint32_t* dst, int width);
#endif

// The fastest converter this processor runs.
RowConverter rowConverter();

// The columns of the first and the last pixel of a row of `width` pixels
// (3 bytes each) that is not black, i.e. has a byte other than 0. Returns
// false, leaving both alone, when the whole row is black. Reads only the row.
bool nonBlackExtent(const BYTE* src, int width, int* first, int* last);

}  // namespace posix_layer

#endif
