// SPDX-License-Identifier: MIT
#include "raster_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pixel_runs.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

// Allocates a bitmap's storage and draws clipped pixels, spans and rectangles into it, keeping
// each row's extent bits in step with the pixels. A create must succeed at depth 24 before a
// drawing call has any effect. Each primitive clips first, then sends black to blacken, which
// works inside the extents, while a colour marks its blocks through widen as well as writing its
// bytes. Images with storage are linked through liveImages_, so a bare pixel address can be traced
// back to its extents.
RasterImage frameImage;

// Constant-initialised: empty before any image's constructor runs.
RasterImage* RasterImage::liveImages_ = nullptr;

namespace {

// The pixel block. On Linux a large block is placed on 2 MiB boundaries and
// offered huge pages: a frame touches every row, and with 4 KiB pages a
// full-screen image has more pages than the TLB covers.
unsigned char* allocatePixels(size_t bytes) {
#ifdef __linux__
  const size_t hugePage = size_t{2} << 20;
  if (bytes >= hugePage) {
    // aligned_alloc is given a whole multiple of the alignment: 1920 x 1080 at 24 bits is 6220800
    // bytes, rounded up to three pages, 6291456.
    size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    // A sum that wrapped past the top of size_t comes out smaller than the request.
    if (rounded < bytes) return nullptr;
    void* block = std::aligned_alloc(hugePage, rounded);
    // Only advice: the block is usable whether or not the call succeeds, so its result is not
    // looked at.
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(block);
  }
#endif
  return static_cast<unsigned char*>(std::malloc(bytes));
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
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, so 8 words, a stride of 32 with
  // 2 bytes of padding. A zero or negative width gives no positive word count and was refused
  // above.
  int64_t stride = words * 4;
  if (stride > INT32_MAX) return 0;
  // Cannot wrap: both factors are below 2^31.
  uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (bytes > static_cast<uint64_t>(PTRDIFF_MAX) || bytes > SIZE_MAX) return 0;
  if (static_cast<uint64_t>(height) > SIZE_MAX / sizeof(int)) return 0;

  pixels_ = allocatePixels(static_cast<size_t>(bytes));
  if (!pixels_) return 0;
  // The pixels must start black because the extents start empty, and a black fill passes over rows
  // with an empty extent.
  std::memset(pixels_, 0, static_cast<size_t>(bytes));
  size_t tableBytes = static_cast<size_t>(height) * sizeof(int);
  int** tables[4] = {&outerLeft_, &outerRight_, &innerLeft_, &innerRight_};
  for (int** table : tables) {
    *table = static_cast<int*>(std::malloc(tableBytes));
    // destroy can run with only some tables allocated, since the destroy above left the other
    // pointers null.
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
  static_assert(kExtentWords == raster::kRowWords, "the row loops' words of a row");
  // The smallest shift that fits the row into 128 blocks: for width 1920, 1919 >> 3 is 239, too
  // many, and 1919 >> 4 is 119, so blocks are 16 columns wide.
  grainShift_ = 0;
  while ((static_cast<int64_t>(width) - 1) >> grainShift_ >= 64 * kExtentWords) ++grainShift_;
  depth_ = depth;
  stride_ = static_cast<int>(stride);
  width_ = width;
  height_ = height;
  // Linked only once nothing can fail any more; the destroy above took the image off the list, so
  // it is never on it twice.
  nextLive_ = liveImages_;
  liveImages_ = this;
  return 1;
}

void RasterImage::destroy() {
  // Off the list of live images (a create that failed never joined it).
  for (RasterImage** link = &liveImages_; *link; link = &(*link)->nextLive_) {
    if (*link == this) {
      *link = nextLive_;
      break;
    }
  }
  nextLive_ = nullptr;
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
  // No range check here, so y must already be inside the image. The product is taken in ptrdiff_t
  // because it can exceed an int.
  return pixels_ + static_cast<std::ptrdiff_t>(height_ - y - 1) * stride_;
}

const unsigned char* RasterImage::rowPointer(int y) const {
  if (y < 0 || y >= height_ || !pixels_) return nullptr;
  return row(y);
}

RasterImage::ExtentRecord RasterImage::extentRecordOf(const void* pixels) {
  for (const RasterImage* image = liveImages_; image; image = image->nextLive_)
    if (pixels && image->pixels_ == pixels)
      return {image->extents_, kExtentWords,   image->extentGrain(),
              image->width_,   image->height_, image->stride_};
  return {nullptr, 0, 0, 0, 0, 0};
}

bool RasterImage::inExtent(int x, int y) const {
  if (y < 0 || y >= height_ || x < 0 || x >= width_ || !extents_) return false;
  int block = x >> grainShift_;
  // With 16-column blocks, column 1100 is in block 68: word 1, bit 4.
  return extents_[static_cast<size_t>(y) * kExtentWords + block / 64] >> (block % 64) & 1;
}

void RasterImage::widen(int y, int lo, int hi) {
  // Expects columns already clipped to the image; it only sets bits, and blacken is what clears
  // them.
  raster::markBlocks(extents_ + static_cast<size_t>(y) * kExtentWords, grainShift_, lo, hi);
}

void RasterImage::blacken(int top, int bottom, int lo, int hi) {
  raster::blackenRows({row(0), stride_, extents_, grainShift_, width_}, top, bottom, lo, hi);
}

int RasterImage::setPixel(int x, int y, int r, int g, int b) {
  if (!drawable() || y < 0 || y > height_ - 1 || x < 0 || x > width_ - 1) return 0;
  unsigned char blue = static_cast<unsigned char>(b), green = static_cast<unsigned char>(g),
                red = static_cast<unsigned char>(r);
  // Tested on the narrowed bytes, the values that would be stored, so a component of 256 counts as
  // 0.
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
  if (!raster::clipColumns(x1, x2, width_, lo, hi)) return;
  if ((static_cast<unsigned char>(r) | static_cast<unsigned char>(g) |
       static_cast<unsigned char>(b)) == 0) {
    blacken(y, y, lo, hi);
    return;
  }
  widen(y, lo, hi);
  unsigned char* p = row(y) + 3 * static_cast<std::ptrdiff_t>(lo);
  int count = hi - lo + 1;
  // With three equal components the byte order no longer matters, so one memset does.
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
  if (!raster::clipColumns(x1, x2, width_, lo, hi)) return;
  // Adding black changes nothing.
  if (r <= 0 && g <= 0 && b <= 0) return;
  widen(y, lo, hi);
  raster::addPixels(row(y) + 3 * static_cast<std::ptrdiff_t>(lo), hi - lo + 1,
                    raster::AddPattern(r, g, b));
}

void RasterImage::fillRect(int x1, int y1, int x2, int y2, int r, int g, int b) {
  int top = y1 < y2 ? y1 : y2;
  if (top >= height_) return;
  int bottom = y1 < y2 ? y2 : y1;
  if (bottom < 0) return;
  if (top < 0) top = 0;
  if (bottom > height_ - 1) bottom = height_ - 1;
  int lo, hi;
  if (!drawable() || !raster::clipColumns(x1, x2, width_, lo, hi)) return;
  if ((static_cast<unsigned char>(r) | static_cast<unsigned char>(g) |
       static_cast<unsigned char>(b)) == 0) {
    // The frame clear: it costs what the rows' extents hold, not the screen.
    blacken(top, bottom, lo, hi);
    return;
  }
  // Whole rows of one grey with no padding between them are one contiguous
  // block: one memset.
  if (r == g && g == b && stride_ == 3 * width_ && lo == 0 && hi == width_ - 1) {
    // Storage is bottom-up, so the bottom row has the lowest address and the block runs upwards
    // from it to the top row.
    std::memset(row(bottom), static_cast<unsigned char>(r),
                static_cast<size_t>(bottom - top + 1) * stride_);
    // The memset bypasses fillSpan, so the extents are marked here; otherwise a later black fill
    // would skip these rows.
    for (int y = top; y <= bottom; ++y) widen(y, 0, width_ - 1);
    return;
  }
  for (int y = top; y <= bottom; ++y) fillSpan(x1, x2, y, r, g, b);
}
