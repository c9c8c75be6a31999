#include "display/x11/x11_frames.h"

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/x11/x11_display.h"

namespace posix_layer {
namespace {

// A value of 0..255 in the bits of `mask`.
unsigned long scale(unsigned value, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long bits = mask >> shift;
  return ((unsigned long)value * bits / 255) << shift;
}

// The columns of chunks first .. last of a row of `width` pixels.
int chunkLeft(int chunk) {
  return chunk * kChunkPixels;
}
int chunkRight(int chunk, int width) {
  return std::min(width - 1, chunk * kChunkPixels + kChunkPixels - 1);
}

// The grain of the puts (forEachChangedRun): bands of rows, and the gap in
// pixels below which two runs of a band go as one.
constexpr int kPutBandRows = 16;
constexpr long kPutGapPixels = 4096;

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
  openFence(shm_ && pixmaps);
  convert_ = rowConverter();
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
  // The buffer must equal the rows wherever it may be put: outside the
  // chunks that are coloured in the rows or may be coloured in the buffer,
  // both are black already. The chunks coloured now come from the rows'
  // record where there is one, else from reading each row once, in the
  // order the rows lie in memory (the scan reads ahead in it).
  const int firstRow = step < 0 ? height - 1 : 0, rowStep = step < 0 ? -1 : 1;
  const BYTE* src = first + (ptrdiff_t)firstRow * step;
  if (record) {
    for (int r = 0; r < height; ++r)
      recordChunks(record + (ptrdiff_t)r * recordWords, recordGrain, width,
                   &frame_[(size_t)r * words]);
  } else {
    for (int k = 0, r = firstRow; k < height; ++k, r += rowStep, src += rowStep * step)
      nonBlackChunks(src, width, &frame_[(size_t)r * words]);
    src = first + (ptrdiff_t)firstRow * step;
  }
  // Then the buffer is made equal to the rows: the chunks coloured now are
  // converted, those coloured only in the buffer are made black without
  // reading the rows (they are black there), and the buffer keeps the ones
  // coloured now. The chunks lie scattered over the rows, where the
  // processor's own prefetch does not look: those of the row kAhead rows
  // further are asked for while this one is converted.
  const int kAhead = 4;
  for (int k = 0, r = firstRow; k < height; ++k, r += rowStep, src += rowStep * step) {
    const uint64_t* now = &frame_[(size_t)r * words];
    uint64_t* held = &b.holds[(size_t)r * words];
    if (k + kAhead < height) {
      const int later = r + kAhead * rowStep;
      const BYTE* laterRow = src + kAhead * rowStep * step;
      forEachChunkRun(&frame_[(size_t)later * words], words, [&](int chunk, int count) {
        const BYTE* from = laterRow + 3 * (ptrdiff_t)chunkLeft(chunk);
        const BYTE* to = laterRow + 3 * (ptrdiff_t)(chunkRight(chunk + count - 1, width) + 1);
        for (const BYTE* p = from; p < to; p += 64) __builtin_prefetch(p);
        __builtin_prefetch(to - 1);
      });
    }
    uint64_t gone[kChunkMaskWords];
    for (int w = 0; w < words; ++w) gone[w] = held[w] & ~now[w];
    forEachChunkRun(now, words, [&](int chunk, int count) {
      const int left = chunkLeft(chunk);
      writeRow(b.image, r, src, left, chunkRight(chunk + count - 1, width) - left + 1);
    });
    forEachChunkRun(gone, words, [&](int chunk, int count) {
      const int left = chunkLeft(chunk);
      blackenRow(b.image, r, left, chunkRight(chunk + count - 1, width) - left + 1);
    });
    std::copy(now, now + words, held);
  }
  finishRows();
  if (putChanged(b, window, x, y, width, height)) {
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

// Sends the chunks that are coloured now or may be coloured in the window,
// as the few rectangles around them that the server copies at least cost
// (forEachChangedRun): a request costs the server about as much as copying a
// few thousand pixels. Returns whether anything was sent.
bool X11Frames::putChanged(const Buffer& b, ::Window window, int x, int y, int width, int height) {
  bool sent = false;
  forEachChangedRun(frame_.data(), shown_.data(), width, height, kPutBandRows, kPutGapPixels,
                    [&](int left, int top, int w, int h) {
                      sent = true;
                      if (b.shm) {
                        XShmPutImage(x_->dpy, window, gc_, b.image, left, top, x + left, y + top,
                                     (unsigned)w, (unsigned)h, False);
                      } else {
                        XPutImage(x_->dpy, window, gc_, b.image, left, top, x + left, y + top,
                                  (unsigned)w, (unsigned)h);
                      }
                    });
  return sent;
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

void X11Frames::blackenRow(XImage* image, int row, int first, int count) {
  if (fastFormat_) {
    blackRow((uint32_t*)(image->data + (ptrdiff_t)row * image->bytes_per_line) + first, count);
    return;
  }
  const unsigned long black = pixelOf(0);
  for (int c = first; c < first + count; ++c) XPutPixel(image, c, row, black);
}

void X11Frames::writeRow(XImage* image, int row, const BYTE* src, int first, int count) {
  src += 3 * (ptrdiff_t)first;
  if (fastFormat_) {
    convert_(src, (uint32_t*)(image->data + (ptrdiff_t)row * image->bytes_per_line) + first, count);
    return;
  }
  for (int c = first; c < first + count; ++c, src += 3)
    XPutPixel(image, c, row, pixelOf(rgbOfBgr(src)));
}

// Gives the buffer an image of that size, reusing the one it has.
bool X11Frames::prepare(Buffer& b, int width, int height) {
  if (b.image && b.width == width && b.height == height) return true;
  release(b);
  if (shm_ && !shmFailed_) attachShared(b, width, height);
  if (!b.image && !allocatePlain(b, width, height)) return false;
  fastFormat_ =
      b.image->bits_per_pixel == 32 && b.image->byte_order == LSBFirst && isRgb888(x_->visual);
  b.width = width;
  b.height = height;
  // A new image is all zero bytes: black in every format.
  b.holds.assign((size_t)height * (size_t)chunkWords(width), 0);
  return true;
}

// An image in a shared-memory segment the server has attached. Once one
// cannot be attached (e.g. a server on another machine), plain images follow.
bool X11Frames::attachShared(Buffer& b, int width, int height) {
  b.image = XShmCreateImage(x_->dpy, x_->visual, (unsigned)x_->depth, ZPixmap, nullptr, &b.info,
                            (unsigned)width, (unsigned)height);
  if (!b.image) return false;
  b.info.shmid =
      shmget(IPC_PRIVATE, (size_t)b.image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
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
  b.image->data = nullptr;
  XDestroyImage(b.image);
  b.image = nullptr;
  shmFailed_ = true;
  return false;
}

bool X11Frames::allocatePlain(Buffer& b, int width, int height) {
  b.image = XCreateImage(x_->dpy, x_->visual, (unsigned)x_->depth, ZPixmap, 0, nullptr,
                         (unsigned)width, (unsigned)height, 32, 0);
  if (!b.image) return false;
  b.image->data = (char*)std::calloc((size_t)height, (size_t)b.image->bytes_per_line);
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
  volatile uint32_t* slot =
      (volatile uint32_t*)(fenceInfo_.shmaddr + indexOf(b) * fenceImageStride_);
  uint64_t deadline = monotonicMs() + 1000;
  for (unsigned spin = 0; (*slot & 0xFFFFFF) != b.token; ++spin) {
    if (spin < 64) {
      sched_yield();
    } else if (monotonicMs() < deadline) {
      usleep(100);
    } else {
      XSync(x_->dpy, False);  // a server that stopped answering the fence
      return;
    }
  }
}

void X11Frames::sendFence(Buffer& b) {
  if (!fence_) return;
  fenceCounter_ = fenceCounter_ % 0xFFFFFF + 1;  // 1 .. 0xFFFFFF, never the initial 0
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
  fenceImageStride_ = fenceStride();
  if (!fence_ || fenceImageStride_ < 4) fence_ = false;
}

// Rows of a 1-pixel-wide ZPixmap are padded to the server's scanline unit.
int X11Frames::fenceStride() {
  int stride = 4, count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(x_->dpy, &count);
  for (int i = 0; formats && i < count; ++i)
    if (formats[i].depth == x_->depth)
      stride =
          ((formats[i].bits_per_pixel + formats[i].scanline_pad - 1) / formats[i].scanline_pad) *
          formats[i].scanline_pad / 8;
  if (formats) XFree(formats);
  return stride;
}

}  // namespace posix_layer
