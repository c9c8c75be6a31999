#include "raster_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

RasterImage frameImage;

namespace {

// Extent of a disc row not yet written by the walk.
constexpr int kEmptyLeft = 2147483647;
constexpr int kEmptyRight = -2147483647;

unsigned char clampComponent(int c) {
  return c < 0 ? 0 : c > 255 ? 255 : c;
}

// The integer disc walk: calls visit(row, left, right) four times a round,
// covering every row of the disc; a row's last visit carries its widest extent.
template <class Visit>
inline void walkDisc(int cx, int cy, int n, Visit visit) {
  int i = 0, ry = n, p = 2 * n - 1, q = 1, s = 2 * n - 3;
  for (;;) {
    visit(cy + ry, cx - i, cx + i);
    visit(cy - ry, cx - i, cx + i);
    visit(cy + i, cx - ry, cx + ry);
    visit(cy - i, cx - ry, cx + ry);
    p -= q;
    if (p <= 0) {
      p += s;
      s -= 2;
      --ry;
      if (i >= ry) return;
    }
    q += 2;
    ++i;
  }
}

// The pixel block. On Linux a large block is placed on 2 MiB boundaries and
// offered huge pages: a frame touches every row, and with 4 KiB pages a
// full-screen image has more pages than the TLB covers.
unsigned char* allocatePixels(size_t bytes) {
#ifdef __linux__
  const size_t hugePage = size_t{2} << 20;
  if (bytes >= hugePage) {
    size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    if (rounded < bytes) return nullptr;
    void* block = std::aligned_alloc(hugePage, rounded);
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(block);
  }
#endif
  return static_cast<unsigned char*>(std::malloc(bytes));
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

// One colour as a repeating blue-green-red pattern: 48 bytes (the least
// multiple of a pixel and a 16-byte vector) and 16 more, so that a vector of
// it can start at any of the 48 phases.
struct AddPattern {
  alignas(16) unsigned char bytes[64];
  AddPattern(int r, int g, int b) {
    for (int k = 0; k < 64; k += 3) {
      bytes[k] = clampComponent(b);
      if (k + 1 < 64) bytes[k + 1] = clampComponent(g);
      if (k + 2 < 64) bytes[k + 2] = clampComponent(r);
    }
  }
};

#ifdef __SSE2__
// Loaded at offset n: 16 - n zero bytes, then n bytes of 0xFF.
alignas(16) const unsigned char kTailMask[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Saturating add of the pattern's colour to `count` consecutive pixels.
inline void addPixels(unsigned char* p, int count, const AddPattern& pattern) {
  int bytes = 3 * count;
  const unsigned char* c = pattern.bytes;
#ifdef __SSE2__
  if (bytes >= 16) {
    const __m128i* cv = reinterpret_cast<const __m128i*>(c);
    __m128i* v = reinterpret_cast<__m128i*>(p);
    for (; bytes >= 48; bytes -= 48, v += 3) {
      _mm_storeu_si128(v, _mm_adds_epu8(_mm_loadu_si128(v), _mm_load_si128(cv)));
      _mm_storeu_si128(v + 1, _mm_adds_epu8(_mm_loadu_si128(v + 1), _mm_load_si128(cv + 1)));
      _mm_storeu_si128(v + 2, _mm_adds_epu8(_mm_loadu_si128(v + 2), _mm_load_si128(cv + 2)));
    }
    int k = 0;
    for (; bytes >= 16; bytes -= 16, ++v, ++k)
      _mm_storeu_si128(v, _mm_adds_epu8(_mm_loadu_si128(v), _mm_load_si128(cv + k)));
    if (bytes > 0) {
      // The last 16 bytes of the run, with the colour masked off the part
      // that is already done.
      unsigned char* window = reinterpret_cast<unsigned char*>(v) + bytes - 16;
      int phase = 16 * k + bytes - 16 + 48;
      __m128i add =
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + phase % 48)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + bytes)));
      __m128i* w = reinterpret_cast<__m128i*>(window);
      _mm_storeu_si128(w, _mm_adds_epu8(_mm_loadu_si128(w), add));
    }
    return;
  }
#endif
  for (int j = 0; j < bytes; ++j) {
    unsigned sum = p[j] + c[j];
    p[j] = sum > 255 ? 255 : sum;
  }
}

}  // namespace

RasterImage::~RasterImage() {
  destroy();
}

int RasterImage::create(int width, int height, int depth) {
  switch (depth) {
    case 1:
    case 3:
    case 4:
    case 8:
    case 16:
    case 24:
    case 48:
      break;
    default:
      return 0;
  }
  // 64-bit arithmetic: a large size must be refused, not wrapped.
  int64_t words = depth == 3 ? (static_cast<int64_t>(width) + 31) / 32 * 3
                             : (static_cast<int64_t>(width) * depth + 31) / 32;
  destroy();
  if (words * 32 < 1 || height < 1) return 0;
  int64_t stride = words * 4;
  if (stride > INT32_MAX) return 0;
  uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (bytes > static_cast<uint64_t>(PTRDIFF_MAX) || bytes > SIZE_MAX) return 0;
  if (static_cast<uint64_t>(height) > SIZE_MAX / sizeof(int)) return 0;

  pixels_ = allocatePixels(static_cast<size_t>(bytes));
  if (!pixels_) return 0;
  std::memset(pixels_, 0, static_cast<size_t>(bytes));
  size_t tableBytes = static_cast<size_t>(height) * sizeof(int);
  int** tables[4] = {&outerLeft_, &outerRight_, &innerLeft_, &innerRight_};
  for (int** table : tables) {
    *table = static_cast<int*>(std::malloc(tableBytes));
    if (!*table) {
      destroy();
      return 0;
    }
  }
  depth_ = depth;
  stride_ = static_cast<int>(stride);
  width_ = width;
  height_ = height;
  return 1;
}

void RasterImage::destroy() {
  std::free(pixels_);
  std::free(outerLeft_);
  std::free(outerRight_);
  std::free(innerLeft_);
  std::free(innerRight_);
  pixels_ = nullptr;
  outerLeft_ = outerRight_ = innerLeft_ = innerRight_ = nullptr;
  depth_ = stride_ = width_ = height_ = 0;
}

unsigned char* RasterImage::rowPointer(int y) const {
  if (y < 0 || y >= height_ || !pixels_) return nullptr;
  return pixels_ + static_cast<std::ptrdiff_t>(height_ - y - 1) * stride_;
}

int RasterImage::setPixel(int x, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y > height_ - 1 || x < 0 || x > width_ - 1) return 0;
  unsigned char* p = rowPointer(y) + 3 * static_cast<std::ptrdiff_t>(x);
  p[0] = static_cast<unsigned char>(b);
  p[1] = static_cast<unsigned char>(g);
  p[2] = static_cast<unsigned char>(r);
  return 1;
}

void RasterImage::fillSpan(int x1, int x2, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y >= height_) return;
  int lo, hi;
  if (!clipColumns(x1, x2, width_, lo, hi)) return;
  unsigned char* p = rowPointer(y) + 3 * static_cast<std::ptrdiff_t>(lo);
  int count = hi - lo + 1;
  if (r == g && g == b) {
    std::memset(p, static_cast<unsigned char>(r), 3 * static_cast<size_t>(count));
    return;
  }
  for (int k = 0; k < count; ++k, p += 3) {
    p[0] = static_cast<unsigned char>(b);
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(r);
  }
}

void RasterImage::addSpan(int x1, int x2, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y >= height_) return;
  int lo, hi;
  if (!clipColumns(x1, x2, width_, lo, hi)) return;
  addPixels(rowPointer(y) + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1, AddPattern(r, g, b));
}

void RasterImage::fillRect(int x1, int y1, int x2, int y2, int r, int g, int b) {
  int top = y1 < y2 ? y1 : y2;
  if (top >= height_) return;
  int bottom = y1 < y2 ? y2 : y1;
  if (bottom < 0) return;
  if (top < 0) top = 0;
  if (bottom > height_ - 1) bottom = height_ - 1;
  // Whole rows of one grey with no padding between them are one contiguous
  // block: clear them with a single memset (the per-frame clear).
  int lo, hi;
  if (drawable() && r == g && g == b && stride_ == 3 * width_ &&
      clipColumns(x1, x2, width_, lo, hi) && lo == 0 && hi == width_ - 1) {
    std::memset(rowPointer(bottom), static_cast<unsigned char>(r),
                static_cast<size_t>(bottom - top + 1) * stride_);
    return;
  }
  for (int row = top; row <= bottom; ++row) fillSpan(x1, x2, row, r, g, b);
}

void RasterImage::fillDisc(int cx, int cy, int n, int r, int g, int b) {
  if (n <= 0) {
    setPixel(cx, cy, r, g, b);
    return;
  }
  walkDisc(cx, cy, n, [&](int row, int left, int right) { fillSpan(left, right, row, r, g, b); });
}

int RasterImage::traceDiscExtents(int cx, int cy, int n, int* left, int* right) const {
  if (!left || !right) return 0;
  if (n <= 0) {
    if (cy >= 0 && cy <= height_ - 1) left[cy] = right[cy] = cx;
    return 1;
  }
  if (static_cast<int64_t>(cy) + n < 0 || static_cast<int64_t>(cy) - n >= height_) return 1;
  int first = cy - n < 0 ? 0 : cy - n;
  int last = cy + n > height_ - 1 ? height_ - 1 : cy + n;
  for (int row = first; row <= last; ++row) {
    left[row] = kEmptyLeft;
    right[row] = kEmptyRight;
  }
  const unsigned rows = static_cast<unsigned>(height_);
  walkDisc(cx, cy, n, [&](int row, int l, int r) {
    if (static_cast<unsigned>(row) < rows) {
      left[row] = l;
      right[row] = r;
    }
  });
  return 1;
}

void RasterImage::addRing(int cx, int cy, int r1, int r2, int r, int g, int b) {
  if (r1 == r2) {
    fillDisc(cx, cy, r1, r, g, b);
    return;
  }
  int inner = r1 < r2 ? r1 : r2;
  int outer = r1 < r2 ? r2 : r1;
  if (static_cast<int64_t>(cy) - outer >= height_) return;
  int top = cy - outer < 0 ? 0 : cy - outer;
  int64_t bottom64 = static_cast<int64_t>(cy) + outer;
  if (bottom64 < 0) return;
  int bottom = bottom64 >= height_ ? height_ - 1 : static_cast<int>(bottom64);
  if (!traceDiscExtents(cx, cy, inner, innerLeft_, innerRight_)) return;
  if (!traceDiscExtents(cx, cy, outer, outerLeft_, outerRight_)) return;
  if (!drawable()) return;
  // addSpan for each run of each row, with the colour pattern built once.
  const AddPattern pattern(r, g, b);
  auto addRun = [&](unsigned char* line, int x1, int x2) {
    int lo, hi;
    if (clipColumns(x1, x2, width_, lo, hi))
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1, pattern);
  };
  for (int row = top; row <= bottom; ++row) {
    unsigned char* line = pixels_ + static_cast<std::ptrdiff_t>(height_ - row - 1) * stride_;
    if (row < cy - inner || row > cy + inner) {
      addRun(line, outerLeft_[row], outerRight_[row]);
    } else {
      addRun(line, outerLeft_[row], innerLeft_[row]);
      addRun(line, innerRight_[row], outerRight_[row]);
    }
  }
}
