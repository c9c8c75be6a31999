// SPDX-License-Identifier: MIT
#include "display/x11/x11_frames.h"

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/change_grains.h"
#include "display/debug_log.h"
#include "display/x11/x11_display.h"
#include "layer_state.h"

namespace posix_layer {
namespace {

// A value of 0..255 in the bits of `mask`: the level nearest to it (no
// value lies half-way between two, 255 being odd).
unsigned long scale(unsigned value, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long bits = mask >> shift;
  return (((unsigned long)value * bits + 127) / 255) << shift;
}

// The columns of chunks first .. last of a row of `width` pixels.
int chunkLeft(int chunk) {
  return chunk * kChunkPixels;
}
int chunkRight(int chunk, int width) {
  return std::min(width - 1, chunk * kChunkPixels + kChunkPixels - 1);
}

constexpr int kPutBandRows = posix_layer::kX11PutGrain.bandRows;
constexpr long kPutGapPixels = posix_layer::kX11PutGrain.gapPixels;

// Tests: where the fences' count starts, and how the waits on them went.
uint32_t fencesBeforeWrap = 0;
X11FenceWaits fenceWaits = {};

bool isRgb888(const Visual* visual) {
  return visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

}  // namespace

void X11Frames::open(const X11Connection* x) {
  x_ = x;
  gc_ = XCreateGC(x->dpy, x->root, 0, nullptr);
  int major, minor;
  Bool pixmaps;
  shm_ = XShmQueryExtension(x->dpy) && XShmQueryVersion(x->dpy, &major, &minor, &pixmaps);
  if (shm_)
    debugLog("x11", "MIT-SHM %d.%d%s", major, minor, pixmaps ? ", with pixmaps" : "");
  else
    debugLog("x11", "no MIT-SHM: frames go through plain images");
  openFence(shm_ && pixmaps);
  compose_ = rowComposer();
}

unsigned long X11Frames::pixelOf(uint32_t rgb) const {
  const Visual* v = x_->visual;
  if (isRgb888(v)) return rgb;
  return scale(rgb >> 16 & 0xFF, v->red_mask) | scale(rgb >> 8 & 0xFF, v->green_mask) |
         scale(rgb & 0xFF, v->blue_mask);
}

void X11Frames::put(::Window window, int x, int y, const BYTE* first, ptrdiff_t step, int width,
                    int height, const uint64_t* record, int recordWords, int recordGrain) {
  Buffer& b = buffers_[next_];
  next_ = (next_ + 1) % 2;
  waitCompletion(b);
  if (!x_->live() || width > kMaxRowPixels || !prepare(b, width, height)) return;
  const int words = chunkWords(width);
  const size_t maskWords = (size_t)height * (size_t)words;
  if (frame_.size() < maskWords) frame_.resize(maskWords);
  const bool sameSpot = shownValid_ && shownWindow_ == window && shownX_ == x && shownY_ == y &&
                        shownWidth_ == width && shownHeight_ == height;
  if (!sameSpot) allChunks(&shown_, width, height);
  // The chunks coloured now come from the rows' record where there is one,
  // else from reading each row once, in the order the rows lie in memory
  // (the scan reads ahead in it).
  if (record) {
    for (int r = 0; r < height; ++r)
      recordChunks(record + (ptrdiff_t)r * recordWords, recordGrain, width,
                   &frame_[(size_t)r * words]);
  } else {
    const int firstRow = step < 0 ? height - 1 : 0, rowStep = step < 0 ? -1 : 1;
    const BYTE* src = first + (ptrdiff_t)firstRow * step;
    for (int k = 0, r = firstRow; k < height; ++k, r += rowStep, src += rowStep * step)
      nonBlackChunks(src, width, &frame_[(size_t)r * words]);
  }
  // What may have changed (coloured now, or coloured in the window) goes as
  // a few rectangles. Each is written into the buffer one after the other,
  // packed (its rows as wide as it is), and put from there: what is written
  // and what the server reads is as little memory as the rectangles hold,
  // in order, not rows of a screen-wide image spread over its pages.
  // A ring's side runs down many bands: its rectangles are joined down
  // them, so that fewer go, unless the joined ones, which may overlap, would
  // not fit in the buffer.
  rects_.clear();
  forEachChangedRun(frame_.data(), shown_.data(), width, height, kPutBandRows, kPutGapPixels,
                    [&](int left, int top, int w, int h) {
                      rects_.push_back({left, top, left + w, top + h});
                    });
  joinDown(rects_, kPutGapPixels, &joined_, &above_, &band_);
  const std::vector<FrameRect>* rects = &joined_;
  size_t bytes = 0;
  for (const FrameRect& r : joined_)
    bytes += partBytes(packedPart(b, 0, r.right - r.left, r.bottom - r.top));
  if (bytes > b.bytes) rects = &rects_;
  parts_.clear();
  size_t offset = 0;
  for (const FrameRect& r : *rects) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    parts_.push_back({packedPart(b, offset, w, h), r.left, r.top, w, h});
    XImage* part = &parts_.back().image;
    fillPart(part, first, step, width, r.left, r.top, w, h);
    offset += partBytes(*part);
  }
  finishRows();
  for (Part& p : parts_) {
    if (b.shm)
      XShmPutImage(x_->dpy, window, gc_, &p.image, 0, 0, x + p.left, y + p.top, (unsigned)p.w,
                   (unsigned)p.h, False);
    else
      XPutImage(x_->dpy, window, gc_, &p.image, 0, 0, x + p.left, y + p.top, (unsigned)p.w,
                (unsigned)p.h);
  }
  const bool sent = !parts_.empty();
  if (sent) {
    if (b.shm) {
      sendFence(b);
      b.busy = true;
    }
    XFlush(x_->dpy);
  }
  std::copy(frame_.begin(), frame_.begin() + (ptrdiff_t)maskWords, shown_.begin());
  shownValid_ = true;
  shownWindow_ = window;
  shownX_ = x;
  shownY_ = y;
  shownWidth_ = width;
  shownHeight_ = height;
}

// The buffer's image as one of w x h pixels from `offset` bytes in: rows as
// wide as whole chunks of w, so that every row starts on a chunk of its own.
XImage X11Frames::packedPart(const Buffer& b, size_t offset, int w, int h) const {
  XImage part = *b.image;
  part.width = (w + kChunkPixels - 1) / kChunkPixels * kChunkPixels;
  part.height = h;
  part.bytes_per_line = packedStride(*b.image, part.width);
  part.data = b.image->data + offset;
  return part;
}

// Bytes of a row of `width` pixels of an image of that format, padded as
// the server pads a row of an image it is sent.
int X11Frames::packedStride(const XImage& image, int width) {
  const long bits = (long)width * image.bits_per_pixel, pad = image.bitmap_pad;
  return (int)((bits + pad - 1) / pad * pad / 8);
}

// What a packed part takes of the buffer, so that the next starts on a line.
size_t X11Frames::partBytes(const XImage& part) {
  return ((size_t)part.bytes_per_line * (size_t)part.height + kPartAlign - 1) / kPartAlign *
         kPartAlign;
}

// Fills the packed part with the rectangle (left, top, w, h) of the rows:
// the chunks coloured now are converted, the others are black without
// reading the rows (they are black there).
void X11Frames::fillPart(XImage* part, const BYTE* first, ptrdiff_t step, int width, int left,
                         int top, int w, int h) {
  const int words = chunkWords(width);
  const int firstChunk = left / kChunkPixels, lastChunk = (left + w - 1) / kChunkPixels;
  for (int k = 0; k < h; ++k) {
    const int r = top + k;
    const BYTE* src = first + (ptrdiff_t)r * step;
    if (fastFormat_) {
      compose_(src, (uint32_t*)(part->data + (ptrdiff_t)k * part->bytes_per_line),
               &frame_[(size_t)r * words], firstChunk, lastChunk, width);
      continue;
    }
    int done = left;  // the part's row is written up to column `done`
    forEachChunkRunIn(&frame_[(size_t)r * words], firstChunk, lastChunk, [&](int chunk, int count) {
      const int from = chunkLeft(chunk);
      const int to = chunkRight(chunk + count - 1, width) + 1;
      if (from > done) blackenRow(part, k, done - left, from - done);
      writeRow(part, k, src, from, from - left, to - from);
      done = to;
    });
    if (left + w > done) blackenRow(part, k, done - left, left + w - done);
  }
}

void X11Frames::invalidate(::Window window) {
  if (window == shownWindow_) shownValid_ = false;
}

void X11Frames::drain() {
  for (Buffer& b : buffers_) waitCompletion(b);
}

void X11Frames::close() {
  if (!x_) return;
  for (Buffer& b : buffers_) release(b);
  if (fenceInfo_.shmaddr && fenceInfo_.shmaddr != (char*)-1) {
    if (x_->live()) {
      if (fenceGc_) XFreeGC(x_->dpy, fenceGc_);
      if (fencePixmap_) XFreePixmap(x_->dpy, fencePixmap_);
      XShmDetach(x_->dpy, &fenceInfo_);
    }
    shmdt(fenceInfo_.shmaddr);
  }
  fenceInfo_ = {};
  fenceGc_ = nullptr;
  fencePixmap_ = 0;
  fence_ = false;
  if (gc_ && x_->live()) XFreeGC(x_->dpy, gc_);
  gc_ = nullptr;
}

// The pixel by pixel way, for a server whose pixels are not 32-bit
// 0x00RRGGBB: black over columns first .. first + count - 1 of the image's
// row, and pixels from column `column` of the rows' row `src`, `count` of
// them, to the image's row from column `first`.
void X11Frames::blackenRow(XImage* image, int row, int first, int count) {
  const unsigned long black = pixelOf(0);
  for (int c = first; c < first + count; ++c) XPutPixel(image, c, row, black);
}

void X11Frames::writeRow(XImage* image, int row, const BYTE* src, int column, int first,
                         int count) {
  src += 3 * (ptrdiff_t)column;
  for (int c = first; c < first + count; ++c, src += 3)
    XPutPixel(image, c, row, pixelOf(rgbOfBgr(src)));
}

// Gives the buffer an image that holds the packed parts of any frame of
// that size, reusing the one it has: the parts are rectangles of the frame
// that do not overlap, their rows as wide as whole chunks, so they fit in as
// many pixels as whole chunks of the frame's rows, plus what aligning each
// part's start takes.
bool X11Frames::prepare(Buffer& b, int width, int height) {
  if (b.image && b.width == width && b.height == height) return true;
  release(b);
  const int chunks = (width + kChunkPixels - 1) / kChunkPixels;
  const int columns = chunks * kChunkPixels;
  // At most a part per two chunks of a band (two parts have a chunk between
  // them), and one more.
  const long parts = (long)((height + kPutBandRows - 1) / kPutBandRows) * (chunks / 2 + 1);
  // Room for every frame's parts, so that no frame allocates.
  parts_.reserve((size_t)parts);
  rects_.reserve((size_t)parts);
  joined_.reserve((size_t)parts);
  above_.reserve((size_t)parts);
  band_.reserve((size_t)parts);
  if (shm_ && !shmFailed_) attachShared(b, columns, height, parts * kPartAlign);
  if (!b.image && !allocatePlain(b, columns, height, parts * kPartAlign)) {
    debugLog("x11", "no %dx%d image for a frame: the frame is not shown", columns, height);
    return false;
  }
  fastFormat_ =
      b.image->bits_per_pixel == 32 && b.image->byte_order == LSBFirst && isRgb888(x_->visual);
  b.width = width;
  b.height = height;
  b.bytes = blockBytes(*b.image, parts * kPartAlign) - kPartAlign;
  return true;
}

// The block of an image's rows, and `slack` bytes more, from a start on a
// line.
size_t X11Frames::blockBytes(const XImage& image, long slack) {
  return (size_t)image.bytes_per_line * (size_t)image.height + (size_t)slack + kPartAlign;
}

// An image in a shared-memory segment the server has attached. Once one
// cannot be attached (e.g. a server on another machine), plain images follow.
bool X11Frames::attachShared(Buffer& b, int width, int height, long slack) {
  b.image = XShmCreateImage(x_->dpy, x_->visual, (unsigned)x_->depth, ZPixmap, nullptr, &b.info,
                            (unsigned)width, (unsigned)height);
  if (!b.image) return false;
  b.info.shmid = shmget(IPC_PRIVATE, blockBytes(*b.image, slack), IPC_CREAT | 0600);
  b.info.shmaddr = b.info.shmid < 0 ? (char*)-1 : (char*)shmat(b.info.shmid, nullptr, 0);
  if (b.info.shmaddr != (char*)-1) {
    b.image->data = b.info.shmaddr;
    b.info.readOnly = False;
    int before = x_->errors();
    XShmAttach(x_->dpy, &b.info);
    bool attached = x_->settle(before);
    // The segment goes away once both sides have let go of it.
    shmctl(b.info.shmid, IPC_RMID, nullptr);
    if (attached)
      b.shm = true;
    else
      shmdt(b.info.shmaddr);
  } else if (b.info.shmid >= 0) {
    shmctl(b.info.shmid, IPC_RMID, nullptr);
  }
  if (b.shm) return true;
  debugLog("x11", "no shared-memory image of %dx%d: frames go through plain images", width, height);
  b.image->data = nullptr;
  XDestroyImage(b.image);
  b.image = nullptr;
  shmFailed_ = true;
  return false;
}

bool X11Frames::allocatePlain(Buffer& b, int width, int height, long slack) {
  b.image = XCreateImage(x_->dpy, x_->visual, (unsigned)x_->depth, ZPixmap, 0, nullptr,
                         (unsigned)width, (unsigned)height, 32, 0);
  if (!b.image) return false;
  b.image->data = (char*)std::calloc(1, blockBytes(*b.image, slack));
  if (b.image->data) return true;
  XDestroyImage(b.image);
  b.image = nullptr;
  return false;
}

void X11Frames::release(Buffer& b) {
  if (!b.image) return;
  waitCompletion(b);
  if (b.shm) {
    if (x_->live()) XShmDetach(x_->dpy, &b.info);
    shmdt(b.info.shmaddr);
    b.image->data = nullptr;
  }
  XDestroyImage(b.image);
  b = Buffer();
}

// The server reads a shared-memory image some time after the request has
// gone out, and the buffer must not be written again before. Knowing when
// through the connection would take a reply or an event on every frame,
// each of which the X library allocates; instead, after a buffer's image a
// 1x1 fill of a shared-memory pixmap with a fresh token follows, and since
// the server handles one client's requests in order, the token appearing in
// our memory means the image was taken.
void X11Frames::waitCompletion(Buffer& b) {
  if (!b.busy) return;
  b.busy = false;
  if (!x_->live()) return;
  if (!fence_) {
    XSync(x_->dpy, False);
    return;
  }
  ++fenceWaits.waits;
  uint64_t deadline = monotonicMs() + 1000;
  for (unsigned spin = 0; fenceToken(indexOf(b)) != b.token; ++spin) {
    if (spin < 64) {
      sched_yield();
    } else if (monotonicMs() < deadline) {
      usleep(100);
    } else {
      ++fenceWaits.atDeadline;
      XSync(x_->dpy, False);  // a server that stopped answering the fence
      return;
    }
  }
}

void X11Frames::sendFence(Buffer& b) {
  if (!fence_) return;
  fenceCounter_ = fenceCounter_ % fenceTokens_ + 1;  // never the initial 0
  b.token = fenceCounter_;
  XSetForeground(x_->dpy, fenceGc_, b.token);
  XFillRectangle(x_->dpy, fencePixmap_, fenceGc_, 0, indexOf(b), 1, 1);
}

// A pixmap of one pixel per buffer in shared memory, for sendFence.
void X11Frames::openFence(bool pixmaps) {
  ::Display* dpy = x_->dpy;
  if (!shm_ || !pixmaps || XShmPixmapFormat(dpy) != ZPixmap) return;
  fenceInfo_.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (fenceInfo_.shmid < 0) return;
  fenceInfo_.shmaddr = (char*)shmat(fenceInfo_.shmid, nullptr, 0);
  if (fenceInfo_.shmaddr == (char*)-1) {
    shmctl(fenceInfo_.shmid, IPC_RMID, nullptr);
    return;
  }
  std::memset(fenceInfo_.shmaddr, 0, 4096);
  fenceInfo_.readOnly = False;
  int before = x_->errors();
  XShmAttach(dpy, &fenceInfo_);
  fencePixmap_ =
      XShmCreatePixmap(dpy, x_->root, fenceInfo_.shmaddr, &fenceInfo_, 1, 2, (unsigned)x_->depth);
  fenceGc_ = XCreateGC(dpy, fencePixmap_, 0, nullptr);
  fence_ = x_->settle(before);
  shmctl(fenceInfo_.shmid, IPC_RMID, nullptr);
  if (!fenceFormat()) fence_ = false;
  // The next token is 1, or one of the last `fencesBeforeWrap` before the wrap.
  fenceCounter_ =
      fencesBeforeWrap ? fenceTokens_ - std::min<uint32_t>(fencesBeforeWrap, fenceTokens_) : 0;
}

// How the pixmap keeps its pixels: a pixel of the screen's depth holds only
// that many bits (16 on a 16-bit server), so the tokens stay below 2^depth,
// or a token would never be seen as sent; each pixel is whole bytes in the
// server's byte order, and rows of a 1-pixel-wide ZPixmap are padded to the
// server's scanline unit. false for a format the fence cannot be read in.
bool X11Frames::fenceFormat() {
  int count = 0, bits = 0, pad = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(x_->dpy, &count);
  for (int i = 0; formats && i < count; ++i)
    if (formats[i].depth == x_->depth) {
      bits = formats[i].bits_per_pixel;
      pad = formats[i].scanline_pad;
    }
  if (formats) XFree(formats);
  // At least 255 tokens, so that a slot's next one never equals the one before.
  if (x_->depth < 8 || x_->depth > 32 || bits < x_->depth || bits > 32 || bits % 8 || pad < 8)
    return false;
  fenceTokens_ = x_->depth == 32 ? 0xFFFFFFFFu : (1u << x_->depth) - 1;
  fencePixelBytes_ = bits / 8;
  fenceImageStride_ = (bits + pad - 1) / pad * pad / 8;
  fenceMsbFirst_ = ImageByteOrder(x_->dpy) == MSBFirst;
  return fenceImageStride_ * 2 <= 4096;
}

// The token in the fence pixmap's pixel for buffer `index`, as the server
// left it there.
uint32_t X11Frames::fenceToken(int index) const {
  const volatile unsigned char* pixel =
      (const volatile unsigned char*)fenceInfo_.shmaddr + (ptrdiff_t)index * fenceImageStride_;
  uint32_t value = 0;
  for (int i = 0; i < fencePixelBytes_; ++i)
    value = value << 8 | pixel[fenceMsbFirst_ ? i : fencePixelBytes_ - 1 - i];
  return value & fenceTokens_;
}

void startX11FencesBeforeWrap(uint32_t tokens) {
  fencesBeforeWrap = tokens;
}

X11FenceWaits x11FenceWaits() {
  return fenceWaits;
}

}  // namespace posix_layer
