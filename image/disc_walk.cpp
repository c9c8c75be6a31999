#include "raster_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "row_loops.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

RasterImage frameImage;

// The frame's time goes to two row loops, the black clear (blackenRowsLoop)
// and a ring's rows (addRingRowsLoop), which shift by the extent grain and by
// bit positions held in registers. Before BMI2 such a shift is several
// micro-operations, with BMI2 one, so both loops are compiled twice and the
// BMI2 copy runs where the processor has it. HAMON_ROW_LOOP marks what the
// loops are built from: it is inlined into each copy.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HAMON_BMI2_LOOPS 1
#endif
#define HAMON_ROW_LOOP inline __attribute__((always_inline))

namespace {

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

RowLoops chosenLoops = RowLoops::kBest;

bool rowLoopsUseBmi2() {
#ifdef HAMON_BMI2_LOOPS
  static const bool supported = bmi2RowLoopsSupported();
  return supported && chosenLoops == RowLoops::kBest;
#else
  return false;
#endif
}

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

// One colour as a repeating blue-green-red pattern, 48 bytes and 16 more.
// Vector k of it (k = 0, 1, 2) starts at byte 16k, on the pixel phase
// 16k mod 3 = k: the colour of any 16 (or 8 or 4) bytes that start k bytes
// past a pixel boundary.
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
  extents_ = static_cast<uint64_t*>(
      std::calloc(static_cast<size_t>(height) * kExtentWords, sizeof(uint64_t)));
  if (!extents_) {
    destroy();
    return 0;
  }
  static_assert(kExtentWords == kRowWords, "the row loops' words of a row");
  grainShift_ = 0;
  while ((static_cast<int64_t>(width) - 1) >> grainShift_ >= 64 * kExtentWords) ++grainShift_;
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
  std::free(extents_);
  extents_ = nullptr;
  grainShift_ = 0;
  pixels_ = nullptr;
  outerLeft_ = outerRight_ = innerLeft_ = innerRight_ = nullptr;
  depth_ = stride_ = width_ = height_ = 0;
}

unsigned char* RasterImage::row(int y) const {
  return pixels_ + static_cast<std::ptrdiff_t>(height_ - y - 1) * stride_;
}

const unsigned char* RasterImage::rowPointer(int y) const {
  if (y < 0 || y >= height_ || !pixels_) return nullptr;
  return row(y);
}

bool RasterImage::inExtent(int x, int y) const {
  if (y < 0 || y >= height_ || x < 0 || x >= width_ || !extents_) return false;
  int block = x >> grainShift_;
  return extents_[static_cast<size_t>(y) * kExtentWords + block / 64] >> (block % 64) & 1;
}

namespace {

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

}  // namespace

void RasterImage::widen(int y, int lo, int hi) {
  markBlocks(extents_ + static_cast<size_t>(y) * kExtentWords, grainShift_, lo, hi);
}

namespace {

// Black over columns lo..hi of one row: only the blocks of the row's extent
// can hold a colour, and the blocks that the black covers whole leave it.
HAMON_ROW_LOOP void blackenRow(uint64_t* words, unsigned char* line, int shift, int width, int lo,
                               int hi) {
  const int first = lo >> shift, last = hi >> shift;
  // Blocks wholly inside lo..hi; the last block of the row ends at its last column.
  const int wholeFirst = (lo + (1 << shift) - 1) >> shift;
  const int wholeLast = hi == width - 1 ? last : ((hi + 1) >> shift) - 1;
  for (int w = first / 64; w <= last / 64; ++w) {
    uint64_t bits = words[w];
    if (!bits) continue;
    const int base = 64 * w;
    bits &= bitRange(first > base ? first - base : 0, last < base + 63 ? last - base : 63);
    while (bits) {
      // One run of consecutive blocks: one memset.
      int k = __builtin_ctzll(bits);
      uint64_t rest = ~(bits >> k);
      int length = rest ? __builtin_ctzll(rest) : 64 - k;
      int a = (base + k) << shift;
      int z = ((base + k + length) << shift) - 1;
      if (a < lo) a = lo;
      if (z > hi) z = hi;
      std::memset(line + 3 * static_cast<std::ptrdiff_t>(a), 0, 3 * static_cast<size_t>(z - a + 1));
      bits &= length == 64 ? 0 : ~(~uint64_t{0} >> (64 - length) << k);
    }
    int from = wholeFirst > base ? wholeFirst - base : 0;
    int to = wholeLast < base + 63 ? wholeLast - base : 63;
    if (from <= to) words[w] &= ~bitRange(from, to);
  }
}

// blackenRow over rows top..bottom; rows whose extent is empty hold no
// colour and are passed over.
HAMON_ROW_LOOP void blackenRowsLoop(const RowsView& view, int top, int bottom, int lo, int hi) {
  uint64_t* words = view.extents + static_cast<size_t>(top) * kRowWords;
  for (int y = top; y <= bottom; ++y, words += kRowWords) {
    uint64_t any = 0;
    for (int w = 0; w < kRowWords; ++w) any |= words[w];
    if (any) blackenRow(words, view.top - y * view.stride, view.shift, view.width, lo, hi);
  }
}

void blackenRowsPlain(const RowsView& view, int top, int bottom, int lo, int hi) {
  blackenRowsLoop(view, top, bottom, lo, hi);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void blackenRowsBmi2(const RowsView& view, int top, int bottom,
                                                     int lo, int hi) {
  blackenRowsLoop(view, top, bottom, lo, hi);
}
#endif

}  // namespace

void RasterImage::blacken(int top, int bottom, int lo, int hi) {
  const RowsView view{row(0), stride_, extents_, grainShift_, width_};
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseBmi2()) {
    blackenRowsBmi2(view, top, bottom, lo, hi);
    return;
  }
#endif
  blackenRowsPlain(view, top, bottom, lo, hi);
}

int RasterImage::setPixel(int x, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y > height_ - 1 || x < 0 || x > width_ - 1) return 0;
  unsigned char blue = static_cast<unsigned char>(b), green = static_cast<unsigned char>(g),
                red = static_cast<unsigned char>(r);
  if ((blue | green | red) == 0) {
    blacken(y, y, x, x);
    return 1;
  }
  unsigned char* p = row(y) + 3 * static_cast<std::ptrdiff_t>(x);
  p[0] = blue;
  p[1] = green;
  p[2] = red;
  widen(y, x, x);
  return 1;
}

void RasterImage::fillSpan(int x1, int x2, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y >= height_) return;
  int lo, hi;
  if (!clipColumns(x1, x2, width_, lo, hi)) return;
  if ((static_cast<unsigned char>(r) | static_cast<unsigned char>(g) |
       static_cast<unsigned char>(b)) == 0) {
    blacken(y, y, lo, hi);
    return;
  }
  widen(y, lo, hi);
  unsigned char* p = row(y) + 3 * static_cast<std::ptrdiff_t>(lo);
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
  // Adding black changes nothing.
  if (r <= 0 && g <= 0 && b <= 0) return;
  widen(y, lo, hi);
  addPixels(row(y) + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1, AddPattern(r, g, b));
}

void RasterImage::fillRect(int x1, int y1, int x2, int y2, int r, int g, int b) {
  int top = y1 < y2 ? y1 : y2;
  if (top >= height_) return;
  int bottom = y1 < y2 ? y2 : y1;
  if (bottom < 0) return;
  if (top < 0) top = 0;
  if (bottom > height_ - 1) bottom = height_ - 1;
  int lo, hi;
  if (!drawable() || !clipColumns(x1, x2, width_, lo, hi)) return;
  if ((static_cast<unsigned char>(r) | static_cast<unsigned char>(g) |
       static_cast<unsigned char>(b)) == 0) {
    // The frame clear: it costs what the rows' extents hold, not the screen.
    blacken(top, bottom, lo, hi);
    return;
  }
  // Whole rows of one grey with no padding between them are one contiguous
  // block: one memset.
  if (r == g && g == b && stride_ == 3 * width_ && lo == 0 && hi == width_ - 1) {
    std::memset(row(bottom), static_cast<unsigned char>(r),
                static_cast<size_t>(bottom - top + 1) * stride_);
    for (int y = top; y <= bottom; ++y) widen(y, 0, width_ - 1);
    return;
  }
  for (int y = top; y <= bottom; ++y) fillSpan(x1, x2, y, r, g, b);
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
  traceRows(cx, cy, n, left, right);
  return 1;
}

// The walk's stores for a disc of radius n > 0 that reaches the image. It
// visits every row from cy - n to cy + n, so every in-image row of the disc
// is written without first being marked empty.
//
// Of the visits of rows cy + ry and cy - ry, only those of the round in which
// ry steps are made: the rounds before it visit the same two rows with
// narrower extents, which the walk's later visits replace anyway.
void RasterImage::traceRows(int cx, int cy, int n, int* left, int* right) const {
  const unsigned rows = static_cast<unsigned>(height_);
  auto store = [&](int row, int l, int r) {
    if (static_cast<unsigned>(row) < rows) {
      left[row] = l;
      right[row] = r;
    }
  };
  int i = 0, ry = n, p = 2 * n - 1, q = 1, s = 2 * n - 3;
  for (;;) {
    store(cy + i, cx - ry, cx + ry);
    store(cy - i, cx - ry, cx + ry);
    p -= q;
    if (p <= 0) {
      store(cy + ry, cx - i, cx + i);
      store(cy - ry, cx - i, cx + i);
      p += s;
      s -= 2;
      --ry;
      if (i >= ry) return;
    }
    q += 2;
    ++i;
  }
}

namespace {

// A traced ring: its tables and the rows top..bottom of the image it covers;
// the rows cy - inner..cy + inner have two runs, the others one.
struct RingRows {
  const int* outerLeft;
  const int* outerRight;
  const int* innerLeft;
  const int* innerRight;
  int top, bottom, cy, inner;
};

// addSpan for each run of each row of the ring, with the colour pattern
// built once. The view holds the image's fields as values: the pixel stores
// could otherwise alias them and force a reload after every run.
template <bool kClipped>
HAMON_ROW_LOOP void addRingRowsLoop(const RowsView& view, const RingRows& ring,
                                    const AddPattern& pattern) {
  const int width = view.width;
  const unsigned shift = static_cast<unsigned>(view.shift);
  const int* const oL = ring.outerLeft;
  const int* const oR = ring.outerRight;
  const int* const iL = ring.innerLeft;
  const int* const iR = ring.innerRight;
  const int bottom = ring.bottom, cy = ring.cy, inner = ring.inner;
  const std::ptrdiff_t stride = view.stride;
  auto clip = [&](int x1, int x2, int& lo, int& hi) {
    if (kClipped) return clipColumns(x1, x2, width, lo, hi);
    lo = x1;
    hi = x2;
    return true;
  };
  uint64_t* words = view.extents + static_cast<size_t>(ring.top) * kRowWords;
  for (int y = ring.top; y <= bottom; ++y, words += kRowWords) {
    unsigned char* line = view.top - y * stride;
    int lo, hi;
    // The rows lie a stride apart, beyond what the hardware prefetches.
    if (y + 8 <= bottom && clip(oL[y + 8], oR[y + 8], lo, hi)) {
      const unsigned char* ahead = line - 8 * stride;
      __builtin_prefetch(ahead + 3 * lo, 1);
      __builtin_prefetch(ahead + 3 * hi, 1);
    }
    if (!clip(oL[y], oR[y], lo, hi)) continue;
    if (y < cy - inner || y > cy + inner) {
      markBlocks(words, shift, lo, hi);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1, pattern);
      continue;
    }
    int a, z;
    if (clip(oL[y], iL[y], a, z)) {
      markBlocks(words, shift, a, z);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(a), z - a + 1, pattern);
    }
    if (clip(iR[y], oR[y], a, z)) {
      markBlocks(words, shift, a, z);
      addPixels(line + 3 * static_cast<std::ptrdiff_t>(a), z - a + 1, pattern);
    }
  }
}

// The ring's rows, clipped to the columns only when the ring crosses them.
HAMON_ROW_LOOP void addRingRows(const RowsView& view, const RingRows& ring,
                                const AddPattern& pattern, bool clipped) {
  if (clipped) {
    addRingRowsLoop<true>(view, ring, pattern);
  } else {
    addRingRowsLoop<false>(view, ring, pattern);
  }
}

void addRingRowsPlain(const RowsView& view, const RingRows& ring, const AddPattern& pattern,
                      bool clipped) {
  addRingRows(view, ring, pattern, clipped);
}

#ifdef HAMON_BMI2_LOOPS
__attribute__((target("bmi2"))) void addRingRowsBmi2(const RowsView& view, const RingRows& ring,
                                                     const AddPattern& pattern, bool clipped) {
  addRingRows(view, ring, pattern, clipped);
}
#endif

}  // namespace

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
  if (!innerLeft_ || !innerRight_ || !outerLeft_ || !outerRight_) return;
  // The outer disc reaches the image (rows top..bottom), so it is traced
  // whole; the inner disc only when it reaches the image too.
  if (inner <= 0) {
    if (cy >= 0 && cy <= height_ - 1) innerLeft_[cy] = innerRight_[cy] = cx;
  } else if (static_cast<int64_t>(cy) + inner >= 0 && static_cast<int64_t>(cy) - inner < height_) {
    traceRows(cx, cy, inner, innerLeft_, innerRight_);
  }
  if (outer <= 0) {
    if (cy >= 0 && cy <= height_ - 1) outerLeft_[cy] = outerRight_[cy] = cx;
  } else {
    traceRows(cx, cy, outer, outerLeft_, outerRight_);
  }
  if (!drawable() || (r <= 0 && g <= 0 && b <= 0)) return;
  const RowsView view{row(0), stride_, extents_, grainShift_, width_};
  const RingRows ring{outerLeft_, outerRight_, innerLeft_, innerRight_, top, bottom, cy, inner};
  const AddPattern pattern(r, g, b);
  // Unclipped, every run lies inside the image's columns (the ring does).
  const bool clipped =
      static_cast<int64_t>(cx) - outer < 0 || static_cast<int64_t>(cx) + outer >= width_;
#ifdef HAMON_BMI2_LOOPS
  if (rowLoopsUseBmi2()) {
    addRingRowsBmi2(view, ring, pattern, clipped);
    return;
  }
#endif
  addRingRowsPlain(view, ring, pattern, clipped);
}

bool bmi2RowLoopsSupported() {
#ifdef HAMON_BMI2_LOOPS
  __builtin_cpu_init();  // may run before the constructors that would have done it
  return __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

void chooseRowLoops(RowLoops loops) {
  chosenLoops = loops;
}
