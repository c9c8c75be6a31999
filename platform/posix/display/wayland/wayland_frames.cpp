// SPDX-License-Identifier: MIT
#include "display/wayland/wayland_frames.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "display/change_grains.h"
#include "display/debug_log.h"
#include "display/wayland/wayland_handlers.h"

namespace posix_layer {
namespace {

constexpr int kDamageBandRows = kWaylandDamageGrain.bandRows;
constexpr long kDamageGapPixels = kWaylandDamageGrain.gapPixels;

}  // namespace

wl_buffer* newShmBuffer(wl_shm* shm, int width, int height, uint32_t** pixels, size_t* bytes) {
  if (width <= 0 || height <= 0) return nullptr;
  const size_t size = (size_t)width * (size_t)height * 4;
  auto fail = [&](const char* why) -> wl_buffer* {
    debugLog("wayland", "no %dx%d buffer: %s", width, height, why);
    return nullptr;
  };
  if (size > (size_t)INT32_MAX) return fail("larger than a wl_shm pool can be");
  int fd = memfd_create("hamon-frame", MFD_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // A new file is all zero bytes: black.
  if (ftruncate(fd, (off_t)size) != 0) {
    int error = errno;
    close(fd);
    return fail(std::strerror(error));
  }
  void* map = nullptr;
  if (pixels) {
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      int error = errno;
      close(fd);
      return fail(std::strerror(error));
    }
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps what it needs of both.
  wl_shm_pool_destroy(pool);
  close(fd);
  if (pixels) {
    *pixels = (uint32_t*)map;
    *bytes = size;
  }
  return buffer;
}

const wl_buffer_listener WaylandFrames::kBufferListener = {bufferRelease};
const wl_callback_listener WaylandFrames::kFrameListener = {frameDone};

WaylandFrames::WaylandFrames(wl_shm* shm, wl_surface* surface, int width, int height, int scale)
    : shm_(shm),
      convertRow_(rowConverter()),
      surface_(surface),
      width_(width),
      height_(height),
      scale_(scale) {}

WaylandFrames::~WaylandFrames() {
  if (frameCallback_) wl_callback_destroy(frameCallback_);
  for (Buffer& b : buffers_) release(b);
}

bool WaylandFrames::start() {
  if (!surface_ || width_ <= 0 || height_ <= 0 || width_ > kMaxRowPixels) return false;
  shown_.assign((size_t)height_ * (size_t)chunkWords(width_), 0);
  Buffer* b = freeBuffer();
  if (!b) return false;
  wl_surface_set_buffer_scale(surface_, scale_);
  damageAll_ = true;
  commit(*b);
  return true;
}

int WaylandFrames::buffersHeld() const {
  int n = 0;
  for (const Buffer& b : buffers_) n += b.held;
  return n;
}

// A buffer not held by the compositor, made when there is none; the one
// waiting for the frame callback is rewritten with the newer frame.
WaylandFrames::Buffer* WaylandFrames::freeBuffer() {
  if (ready_) return ready_;
  for (Buffer& b : buffers_)
    if (b.buffer && !b.held) return &b;
  for (Buffer& b : buffers_) {
    if (b.buffer) continue;
    b.buffer = newShmBuffer(shm_, width_, height_, &b.pixels, &b.bytes);
    if (!b.buffer) return nullptr;
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
    b.holds.assign((size_t)height_ * (size_t)chunkWords(width_), 0);
    return &b;
  }
  return nullptr;  // all of them on the screen: this frame is not shown
}

void WaylandFrames::present(int x, int y, const FrameRows& rows) {
  const bool whole = x == 0 && y == 0 && rows.width >= width_ && rows.height >= height_;
  Buffer* b = whole ? freeBuffer() : bufferAsShown();
  if (!b) return;
  convert(*b, x, y, rows);
  finishRows();
  send(*b);
}

void WaylandFrames::fill(const RECT& rect, uint32_t rgb) {
  const int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
  const int right = std::min<int>(rect.right, width_), bottom = std::min<int>(rect.bottom, height_);
  if (left >= right || top >= bottom) return;
  Buffer* b = bufferAsShown();
  if (!b) return;
  const uint32_t pixel = rgb & 0xFFFFFF;  // XRGB8888 is 0xRRGGBB in a word
  for (int r = top; r < bottom; ++r)
    std::fill(b->pixels + (size_t)r * width_ + left, b->pixels + (size_t)r * width_ + right, pixel);
  // Black only takes colour away, which the record may keep as "may be".
  if (pixel != 0) allChunks(&b->holds, width_, height_);
  damageAll_ = true;
  send(*b);
}

// The one waiting holds the newest picture already; any other free buffer
// is brought to what the surface shows.
WaylandFrames::Buffer* WaylandFrames::bufferAsShown() {
  Buffer* b = freeBuffer();
  if (!b || b == ready_ || !shownBuffer_ || b == shownBuffer_) return b;
  std::memcpy(b->pixels, shownBuffer_->pixels, b->bytes);
  b->holds = shownBuffer_->holds;
  return b;
}

void WaylandFrames::send(Buffer& b) {
  if (frameCallback_)
    ready_ = &b;
  else
    commit(b);
}

// The buffer must equal the rows wherever they are put: outside the chunks
// that are coloured in the rows or may be coloured in the buffer, both are
// black already. Each row is read once, in the order the rows lie in memory
// (the scan reads ahead in it); `held` first gathers the chunks to convert,
// then keeps the row's coloured ones.
void WaylandFrames::convert(Buffer& b, int x, int y, const FrameRows& rows) {
  const int words = chunkWords(width_);
  // Clipped to the surface.
  const int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
  const int width = std::min(rows.width, width_ - x) - left;
  const int height = std::min(rows.height, height_ - y) - top;
  if (width <= 0 || height <= 0) return;
  const BYTE* first = rows.first + rows.step * top + 3 * left;
  x += left;
  y += top;
  if (x != 0 || y != 0 || width != width_ || height != height_) {
    // Not the whole surface: no chunk of the buffer is known any more.
    for (int r = 0; r < height; ++r)
      convertRowScalar(first + rows.step * r, b.pixels + (size_t)(y + r) * width_ + x, width);
    allChunks(&b.holds, width_, height_);
    damageAll_ = true;
    return;
  }
  const RowConverter convertRow = convertRow_;
  if (frame_.size() < b.holds.size()) frame_.resize(b.holds.size());
  // The chunks coloured now: from the rows' record where there is one, else
  // from reading each row once, in the order the rows lie in memory.
  const int firstRow = rows.step < 0 ? height - 1 : 0, rowStep = rows.step < 0 ? -1 : 1;
  const bool whole = rows.width == width && rows.height == height;
  if (rows.record && whole) {
    for (int r = 0; r < height; ++r)
      recordChunks(rows.record + (ptrdiff_t)r * rows.recordWords, rows.recordGrain, width,
                   &frame_[(size_t)r * words]);
  } else {
    const BYTE* src = first + (ptrdiff_t)firstRow * rows.step;
    for (int k = 0, r = firstRow; k < height; ++k, r += rowStep, src += rowStep * rows.step)
      nonBlackChunks(src, width, &frame_[(size_t)r * words]);
  }
  // The buffer must equal the rows wherever they are put: the chunks
  // coloured now are converted, those coloured only in the buffer are made
  // black without reading the rows, and the buffer keeps the ones coloured
  // now.
  const BYTE* src = first + (ptrdiff_t)firstRow * rows.step;
  for (int k = 0, r = firstRow; k < height; ++k, r += rowStep, src += rowStep * rows.step) {
    const uint64_t* now = &frame_[(size_t)r * words];
    uint64_t* held = &b.holds[(size_t)r * words];
    uint32_t* row = b.pixels + (size_t)r * width_;
    uint64_t gone[kChunkMaskWords];
    for (int w = 0; w < words; ++w) gone[w] = held[w] & ~now[w];
    forEachChunkRun(now, words, [&](int chunk, int count) {
      const int from = chunk * kChunkPixels;
      const int to = std::min(width, (chunk + count) * kChunkPixels);
      convertRow(src + 3 * (ptrdiff_t)from, row + from, to - from);
    });
    forEachChunkRun(gone, words, [&](int chunk, int count) {
      const int from = chunk * kChunkPixels;
      blackRow(row + from, std::min(width, (chunk + count) * kChunkPixels) - from);
    });
    std::copy(now, now + words, held);
  }
}

void WaylandFrames::commit(Buffer& b) {
  wl_surface_attach(surface_, b.buffer, 0, 0);
  damageChanged(b);
  frameCallback_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frameCallback_, &kFrameListener, this);
  wl_surface_commit(surface_);
  b.held = true;
  if (ready_ == &b) ready_ = nullptr;
  shownBuffer_ = &b;
  shown_ = b.holds;
}

// Against what the surface showed: the chunks coloured in either.
void WaylandFrames::damageChanged(const Buffer& b) {
  if (damageAll_ || shown_.size() != b.holds.size()) {
    wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
    damageAll_ = false;
    return;
  }
  forEachChangedRun(b.holds.data(), shown_.data(), width_, height_, kDamageBandRows,
                    kDamageGapPixels, [&](int left, int top, int width, int height) {
                      wl_surface_damage_buffer(surface_, left, top, width, height);
                    });
}

void WaylandFrames::release(Buffer& b) {
  if (b.buffer) wl_buffer_destroy(b.buffer);
  if (b.pixels) munmap(b.pixels, b.bytes);
  b = Buffer();
}

void WaylandFrames::bufferRelease(void* data, wl_buffer*) {
  self<Buffer>(data)->held = false;
}

void WaylandFrames::frameDone(void* data, wl_callback* callback, uint32_t) {
  WaylandFrames* f = self<WaylandFrames>(data);
  wl_callback_destroy(callback);
  f->frameCallback_ = nullptr;
  if (f->ready_) f->commit(*f->ready_);
}

}  // namespace posix_layer
