// SPDX-License-Identifier: MIT
#include "display/row_convert.h"

#include <algorithm>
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
// Groups of 16 pixels go out as whole 64-byte lines with streaming stores:
// what is written here is read next by the X server, not by us, and a
// streaming store does not first fetch the line it replaces. The pixels
// before the first 16-byte boundary of `dst` and after the last group are
// converted one by one.
__attribute__((target("ssse3"))) void convertRowSsse3(const BYTE* src, uint32_t* dst, int width) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The fourth load starts 4 bytes early so that it ends at the 48th byte.
  const __m128i lastFour = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  int x = 0;
  for (; x < width && ((uintptr_t)dst & 15); ++x, src += 3) *dst++ = rgbOfBgr(src);
  // Each 16-byte load covers four pixels; stop while a load would pass the row's end.
  for (; x + 16 <= width; x += 16, src += 48, dst += 16) {
    __m128i a = _mm_loadu_si128((const __m128i*)src);
    __m128i b = _mm_loadu_si128((const __m128i*)(src + 12));
    __m128i c = _mm_loadu_si128((const __m128i*)(src + 24));
    __m128i d = _mm_loadu_si128((const __m128i*)(src + 32));
    _mm_stream_si128((__m128i*)dst, _mm_shuffle_epi8(a, shuffle));
    _mm_stream_si128((__m128i*)(dst + 4), _mm_shuffle_epi8(b, shuffle));
    _mm_stream_si128((__m128i*)(dst + 8), _mm_shuffle_epi8(c, shuffle));
    _mm_stream_si128((__m128i*)(dst + 12), _mm_shuffle_epi8(d, lastFour));
  }
  convertRowScalar(src, dst, width - x);
}
#endif

namespace {

// The run of chunks from `chunk` on that are all set or all clear in a
// row's mask, up to `last` and the end of the chunk's word: its length, and
// in *set which it is.
inline int runAt(const uint64_t* mask, int chunk, int last, bool* set) {
  const uint64_t bits = mask[chunk / 64] >> (chunk % 64);
  *set = bits & 1;
  const uint64_t ends = *set ? ~bits : bits;
  int length = ends ? __builtin_ctzll(ends) : 64 - chunk % 64;
  if (length > 64 - chunk % 64) length = 64 - chunk % 64;
  if (length > last - chunk + 1) length = last - chunk + 1;
  return length;
}

// Calls run(chunk, count, set) for the runs of chunks first .. last of a
// row's mask, set ones and clear ones in turn.
template <class Run>
inline void forEachRunOf(const uint64_t* mask, int first, int last, Run run) {
  for (int c = first; c <= last;) {
    bool set;
    const int length = runAt(mask, c, last, &set);
    run(c, length, set);
    c += length;
  }
}

}  // namespace

void composeRowScalar(const BYTE* src, uint32_t* dst, const uint64_t* mask, int first, int last,
                      int width) {
  forEachRunOf(mask, first, last, [&](int chunk, int count, bool set) {
    const int from = chunk * kChunkPixels;
    const int to = std::min(width, (chunk + count) * kChunkPixels);
    uint32_t* out = dst + (from - first * kChunkPixels);
    if (set)
      convertRowScalar(src + 3 * (ptrdiff_t)from, out, to - from);
    else
      std::fill(out, out + (to - from), 0u);
  });
}

#if defined(HAMON_HAVE_SSSE3_ROWS)
__attribute__((target("ssse3"))) void composeRowSsse3(const BYTE* src, uint32_t* dst,
                                                      const uint64_t* mask, int first, int last,
                                                      int width) {
  if ((uintptr_t)dst & 15) {
    composeRowScalar(src, dst, mask, first, last, width);
    return;
  }
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i lastFour = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m128i zero = _mm_setzero_si128();
  // Whole chunks only; a last chunk that the row ends inside goes pixel by pixel.
  const int whole = width / kChunkPixels;
  // The runs as forEachRunOf gives them, here in the loop: a lambda would
  // not be compiled for SSSE3.
  for (int chunk = first; chunk <= last;) {
    bool set;
    const int count = runAt(mask, chunk, last, &set);
    uint32_t* out = dst + (ptrdiff_t)(chunk - first) * kChunkPixels;
    const int end = chunk + count, wholeEnd = std::min(end, whole);
    int c = chunk;
    if (set) {
      const BYTE* in = src + 3 * kChunkPixels * (ptrdiff_t)chunk;
      for (; c < wholeEnd; ++c, in += 48, out += 16) {
        _mm_store_si128((__m128i*)out,
                        _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)in), shuffle));
        _mm_store_si128((__m128i*)(out + 4),
                        _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 12)), shuffle));
        _mm_store_si128((__m128i*)(out + 8),
                        _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 24)), shuffle));
        _mm_store_si128((__m128i*)(out + 12),
                        _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 32)), lastFour));
      }
      if (c < end) convertRowScalar(in, out, width - c * kChunkPixels);
    } else {
      for (; c < wholeEnd; ++c, out += 16) {
        _mm_store_si128((__m128i*)out, zero);
        _mm_store_si128((__m128i*)(out + 4), zero);
        _mm_store_si128((__m128i*)(out + 8), zero);
        _mm_store_si128((__m128i*)(out + 12), zero);
      }
      if (c < end) std::fill(out, out + (width - c * kChunkPixels), 0u);
    }
    chunk = end;
  }
}
#endif

RowComposer rowComposer() {
#if defined(HAMON_HAVE_SSSE3_ROWS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return composeRowSsse3;
#endif
  return composeRowScalar;
}

void blackRow(uint32_t* dst, int width) {
  int x = 0;
#if defined(__SSE2__)
  // As the converters store: whole groups of 16 with streaming stores.
  for (; x < width && ((uintptr_t)dst & 15); ++x) *dst++ = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16, dst += 16) {
    _mm_stream_si128((__m128i*)dst, zero);
    _mm_stream_si128((__m128i*)(dst + 4), zero);
    _mm_stream_si128((__m128i*)(dst + 8), zero);
    _mm_stream_si128((__m128i*)(dst + 12), zero);
  }
#endif
  for (; x < width; ++x) *dst++ = 0;
}

void finishRows() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

namespace {

// Whether bytes [0, count) hold one that is not 0.
bool anyByte(const BYTE* p, int count) {
  BYTE any = 0;
  for (int k = 0; k < count; ++k) any |= p[k];
  return any != 0;
}

#if defined(__SSE2__)
inline __m128i load(const BYTE* p) {
  return _mm_loadu_si128((const __m128i*)p);
}
inline bool zero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}
// The 48 bytes of a whole chunk, or-ed into one vector.
inline __m128i chunkBits(const BYTE* p) {
  return _mm_or_si128(_mm_or_si128(load(p), load(p + 16)), load(p + 32));
}
// 48 zero bytes, then 48 bytes 0xFF: from byte n on, the mask that keeps
// only the last n of 48 bytes.
struct LastBytes {
  alignas(16) BYTE bytes[96];
  constexpr LastBytes() : bytes() {
    for (int k = 48; k < 96; ++k) bytes[k] = 0xFF;
  }
};
constexpr LastBytes kLastBytes;
#endif

constexpr int kReadAhead = 4096;

// Bits of the whole chunks first .. first + count - 1 (count <= 64 - first % 64).
uint64_t wholeChunks(const BYTE* src, int first, int count) {
  uint64_t bits = 0;
  int c = 0;
#if defined(__SSE2__)
  for (; c < count; ++c) {
    const BYTE* p = src + 3 * kChunkPixels * (ptrdiff_t)(first + c);
    if (c % 4 == 0) {
      // A frame is read once and is seldom still in the caches; the hardware
      // alone keeps too few reads in flight. The distance is what measured
      // best on 24-bit full-screen frames; past the row it reaches the next
      // row up in memory, which a caller reading in memory order needs next.
      __builtin_prefetch(p + kReadAhead);
      __builtin_prefetch(p + kReadAhead + 64);
      __builtin_prefetch(p + kReadAhead + 128);
      // A frame is mostly black: four chunks at a time while they are.
      if (c + 4 <= count &&
          zero(_mm_or_si128(_mm_or_si128(chunkBits(p), chunkBits(p + 48)),
                            _mm_or_si128(chunkBits(p + 96), chunkBits(p + 144))))) {
        c += 3;
        continue;
      }
    }
    bits |= (uint64_t)!zero(chunkBits(p)) << c;
  }
#endif
  for (; c < count; ++c)
    bits |= (uint64_t)anyByte(src + 3 * kChunkPixels * (ptrdiff_t)(first + c), 48) << c;
  return bits;
}

// Whether the last, partial chunk (`pixels` < 16 pixels, ending at `end`)
// is not black. A row of 16 pixels or more is read as the 48 bytes before
// its end, of which only the chunk's own count.
bool partChunk(const BYTE* end, int pixels, int width) {
  const int bytes = 3 * pixels;
#if defined(__SSE2__)
  if (width >= kChunkPixels) {
    const BYTE* p = end - 48;
    const BYTE* keep = kLastBytes.bytes + bytes;
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(load(p), load(keep)),
                                          _mm_and_si128(load(p + 16), load(keep + 16))),
                             _mm_and_si128(load(p + 32), load(keep + 32)));
    return !zero(v);
  }
#endif
  (void)width;
  return anyByte(end - bytes, bytes);
}

}  // namespace

void nonBlackChunks(const BYTE* src, int width, uint64_t* mask) {
  const int whole = width / kChunkPixels, words = chunkWords(width);
  for (int w = 0; w < words; ++w) {
    const int first = 64 * w;
    mask[w] = first < whole ? wholeChunks(src, first, std::min(64, whole - first)) : 0;
  }
  const int rest = width % kChunkPixels;
  if (rest && partChunk(src + 3 * (ptrdiff_t)width, rest, width))
    mask[whole / 64] |= uint64_t{1} << (whole % 64);
}

namespace {

// The low 32 bits of x with each bit doubled: bit k goes to bits 2k and 2k + 1.
uint64_t eachBitTwice(uint64_t x) {
  x &= 0xFFFFFFFFu;
  x = (x | x << 16) & 0x0000FFFF0000FFFFu;
  x = (x | x << 8) & 0x00FF00FF00FF00FFu;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
  x = (x | x << 2) & 0x3333333333333333u;
  x = (x | x << 1) & 0x5555555555555555u;
  return x | x << 1;
}

}  // namespace

void recordChunks(const uint64_t* record, int grain, int width, uint64_t* mask) {
  const int words = chunkWords(width);
  for (int w = 0; w < words; ++w) mask[w] = 0;
  if (width <= 0 || grain <= 0) return;
  const int blocks = (width + grain - 1) / grain;
  const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
  if (grain == kChunkPixels || grain == 2 * kChunkPixels) {
    // Block k is chunk k, or chunks 2k and 2k + 1.
    for (int w = 0; w < words; ++w)
      mask[w] = grain == kChunkPixels ? record[w] : eachBitTwice(record[w / 2] >> (32 * (w % 2)));
    if (chunks % 64) mask[words - 1] &= (uint64_t{1} << (chunks % 64)) - 1;
    return;
  }
  for (int w = 0; w < (blocks + 63) / 64; ++w) {
    uint64_t bits = record[w];
    if (64 * w + 64 > blocks && blocks % 64) bits &= (uint64_t{1} << (blocks % 64)) - 1;
    while (bits) {
      // A run of set blocks, as the chunks that hold its columns.
      const int k = __builtin_ctzll(bits);
      const uint64_t rest = ~(bits >> k);
      const int length = rest ? __builtin_ctzll(rest) : 64 - k;
      bits = k + length >= 64 ? 0 : bits & (~uint64_t{0} << (k + length));
      const long left = (long)(64 * w + k) * grain;
      const long right = std::min((long)width, (long)(64 * w + k + length) * grain) - 1;
      const int first = (int)(left / kChunkPixels);
      const int last = std::min(chunks - 1, (int)(right / kChunkPixels));
      for (int c = first; c <= last;) {
        // Whole words at once where the run covers them.
        if (c % 64 == 0 && c + 63 <= last) {
          mask[c / 64] = ~uint64_t{0};
          c += 64;
        } else {
          mask[c / 64] |= uint64_t{1} << (c % 64);
          ++c;
        }
      }
    }
  }
}

void allChunks(std::vector<uint64_t>* mask, int width, int height) {
  const int words = chunkWords(width), chunks = (width + kChunkPixels - 1) / kChunkPixels;
  mask->assign((size_t)height * (size_t)words, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < chunks; ++c)
      (*mask)[(size_t)r * words + (size_t)(c / 64)] |= uint64_t{1} << (c % 64);
}

void joinDown(const std::vector<FrameRect>& rects, long gapPixels, std::vector<FrameRect>* joined,
              std::vector<size_t>* above, std::vector<size_t>* band) {
  joined->clear();
  above->clear();
  band->clear();
  auto area = [](const FrameRect& r) { return (long)(r.right - r.left) * (r.bottom - r.top); };
  int top = 0;
  for (size_t k = 0; k < rects.size(); ++k) {
    const FrameRect& c = rects[k];
    if (k == 0 || c.top != top) {
      std::swap(*above, *band);
      band->clear();
      top = c.top;
    }
    bool found = false;
    size_t best = 0;
    long bestAdded = 0;
    FrameRect bestBox = c;
    for (size_t i : *above) {
      const FrameRect& p = (*joined)[i];
      const FrameRect box = {std::min(p.left, c.left), std::min(p.top, c.top),
                             std::max(p.right, c.right), std::max(p.bottom, c.bottom)};
      const long added = area(box) - area(p) - area(c);
      if (added < gapPixels && (!found || added < bestAdded)) {
        found = true;
        best = i;
        bestAdded = added;
        bestBox = box;
      }
    }
    if (found) {
      (*joined)[best] = bestBox;
      if (std::find(band->begin(), band->end(), best) == band->end()) band->push_back(best);
    } else {
      band->push_back(joined->size());
      joined->push_back(c);
    }
  }
}

RowConverter rowConverter() {
#if defined(HAMON_HAVE_SSSE3_ROWS)
  __builtin_cpu_init();  // may run before the constructors that would have done it
  if (__builtin_cpu_supports("ssse3")) return convertRowSsse3;
#endif
  return convertRowScalar;
}

}  // namespace posix_layer
