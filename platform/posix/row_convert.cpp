#include "row_convert.h"

#include <cstring>

#if defined(HAMON_HAVE_SSSE3_ROWS) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace posix_layer {

// Four pixels per three 32-bit loads, then one pixel at a time.
void convertRowScalar(const BYTE* src, uint32_t* dst, int width) {
  int x = 0;
  for (; x + 4 <= width; x += 4, src += 12, dst += 4) {
    uint32_t a, b, c;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + 4, 4);
    std::memcpy(&c, src + 8, 4);
    dst[0] = a & 0xFFFFFF;
    dst[1] = (a >> 24) | ((b & 0xFFFF) << 8);
    dst[2] = (b >> 16) | ((c & 0xFF) << 16);
    dst[3] = c >> 8;
  }
  for (; x < width; ++x, src += 3) *dst++ = rgbOfBgr(src);
}

#if defined(HAMON_HAVE_SSSE3_ROWS)
__attribute__((target("ssse3"))) void convertRowSsse3(const BYTE* src, uint32_t* dst, int width) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The fourth load starts 4 bytes early so that it ends at the 48th byte.
  const __m128i lastFour = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  int x = 0;
  // Each 16-byte load covers four pixels; stop while a load would pass the row's end.
  for (; x + 16 <= width; x += 16, src += 48, dst += 16) {
    __m128i a = _mm_loadu_si128((const __m128i*)src);
    __m128i b = _mm_loadu_si128((const __m128i*)(src + 12));
    __m128i c = _mm_loadu_si128((const __m128i*)(src + 24));
    __m128i d = _mm_loadu_si128((const __m128i*)(src + 32));
    _mm_storeu_si128((__m128i*)dst, _mm_shuffle_epi8(a, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 4), _mm_shuffle_epi8(b, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 8), _mm_shuffle_epi8(c, shuffle));
    _mm_storeu_si128((__m128i*)(dst + 12), _mm_shuffle_epi8(d, lastFour));
  }
  convertRowScalar(src, dst, width - x);
}
#endif

namespace {

#if defined(__SSE2__)
bool allZero(const BYTE* p) {
  return _mm_movemask_epi8(
             _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)p), _mm_setzero_si128())) == 0xFFFF;
}
bool allZero64(const BYTE* p) {
  __m128i any = _mm_or_si128(
      _mm_or_si128(_mm_loadu_si128((const __m128i*)p), _mm_loadu_si128((const __m128i*)(p + 16))),
      _mm_or_si128(_mm_loadu_si128((const __m128i*)(p + 32)),
                   _mm_loadu_si128((const __m128i*)(p + 48))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// Index of the first byte of src[from, to) that is not 0, or `to`.
ptrdiff_t firstNonZero(const BYTE* src, ptrdiff_t from, ptrdiff_t to) {
#if defined(__SSE2__)
  while (from + 64 <= to && allZero64(src + from)) from += 64;
  while (from + 16 <= to && allZero(src + from)) from += 16;
#endif
  while (from < to && src[from] == 0) ++from;
  return from;
}

// One past the last byte of src[from, to) that is not 0, or `from`.
ptrdiff_t lastNonZero(const BYTE* src, ptrdiff_t from, ptrdiff_t to) {
#if defined(__SSE2__)
  while (to - 64 >= from && allZero64(src + to - 64)) to -= 64;
  while (to - 16 >= from && allZero(src + to - 16)) to -= 16;
#endif
  while (to > from && src[to - 1] == 0) --to;
  return to;
}

}  // namespace

// A black row is read whole; any other only from either end up to its
// first and last coloured byte.
bool nonBlackExtent(const BYTE* src, int width, int* first, int* last) {
  const ptrdiff_t bytes = 3 * (ptrdiff_t)width;
  ptrdiff_t lo = firstNonZero(src, 0, bytes);
  if (lo == bytes) return false;
  ptrdiff_t hi = lastNonZero(src, lo + 1, bytes);
  *first = (int)(lo / 3);
  *last = (int)((hi - 1) / 3);
  return true;
}

RowConverter rowConverter() {
#if defined(HAMON_HAVE_SSSE3_ROWS)
  __builtin_cpu_init();  // may run before the constructors that would have done it
  if (__builtin_cpu_supports("ssse3")) return convertRowSsse3;
#endif
  return convertRowScalar;
}

}  // namespace posix_layer
