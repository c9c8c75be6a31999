// SPDX-License-Identifier: MIT
// The x11 display's frames: bottom-up 24-bit rows converted to the server's
// pixel format and put into a window, through MIT-SHM when the server can
// attach our memory, plain XPutImage otherwise.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_X11_X11_FRAMES_H
#define HAMON_PLATFORM_POSIX_DISPLAY_X11_X11_FRAMES_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/row_convert.h"
#include "windows_api.h"

namespace posix_layer {

struct X11Connection;

class X11Frames {
 public:
  // Once the connection is open.
  void open(const X11Connection* x);
  // The server's pixel for 0xRRGGBB.
  unsigned long pixelOf(uint32_t rgb) const;
  // Puts width x height pixels at (x, y) of the window: the topmost row at
  // `first`, the next one down at first + step. When the last put went to
  // the same place, only the chunks that may have changed since are
  // converted and sent. `record`, when not null, says where the rows may hold
  // colour (FrameRows::record), so that they need not be read to find out.
  void put(::Window window, int x, int y, const BYTE* first, ptrdiff_t step, int width, int height,
           const uint64_t* record = nullptr, int recordWords = 0, int recordGrain = 0);
  // The window no longer shows what was last put (painted in a colour, or
  // gone): the next put sends everything. An exposure needs nothing: the
  // server paints the background black, and every put sends all the rows'
  // coloured columns.
  void invalidate(::Window window);
  // Waits until the server has read every frame put so far.
  void drain();
  // Gives back the images, the shared memory and the fence, before the
  // connection closes.
  void close();

 private:
  // A block the parts of a frame that may have changed are converted into,
  // packed one after the other (packedPart). Two are used in turn, so one
  // can be filled while the server still reads the other.
  struct Buffer {
    XImage* image = nullptr;
    XShmSegmentInfo info = {};
    bool shm = false;
    bool busy = false;
    uint32_t token = 0;
    int width = 0, height = 0;
    size_t bytes = 0;  // what the packed parts may take of the block
  };

  // Where each packed part starts in a block: a line of its own.
  static constexpr size_t kPartAlign = 64;

  bool prepare(Buffer& b, int width, int height);
  bool attachShared(Buffer& b, int width, int height, long slack);
  bool allocatePlain(Buffer& b, int width, int height, long slack);
  static size_t blockBytes(const XImage& image, long slack);
  void release(Buffer& b);
  XImage packedPart(const Buffer& b, size_t offset, int w, int h) const;
  static int packedStride(const XImage& image, int width);
  static size_t partBytes(const XImage& part);
  void fillPart(XImage* part, const BYTE* first, ptrdiff_t step, int width, int left, int top,
                int w, int h);
  void writeRow(XImage* image, int row, const BYTE* src, int column, int first, int count);
  void blackenRow(XImage* image, int row, int first, int count);
  void openFence(bool pixmaps);
  bool fenceFormat();
  uint32_t fenceToken(int index) const;
  void sendFence(Buffer& b);
  void waitCompletion(Buffer& b);
  int indexOf(const Buffer& b) const { return (int)(&b - buffers_); }

  const X11Connection* x_ = nullptr;
  GC gc_ = nullptr;
  bool shm_ = false, shmFailed_ = false;
  Buffer buffers_[2];
  int next_ = 0;
  bool fastFormat_ = false;
  RowComposer compose_ = composeRowScalar;
  bool fence_ = false;
  XShmSegmentInfo fenceInfo_ = {};
  Pixmap fencePixmap_ = 0;
  GC fenceGc_ = nullptr;
  int fenceImageStride_ = 4, fencePixelBytes_ = 4;
  bool fenceMsbFirst_ = false;
  // Tokens are 1 .. fenceTokens_, counted up in fenceCounter_.
  uint32_t fenceTokens_ = 0xFFFFFF;
  uint32_t fenceCounter_ = 0;
  // The rows being put: per row, the chunks that are not black.
  std::vector<uint64_t> frame_;
  // The parts of the frame being put: each as an image of the buffer, and
  // the rectangle of the window it goes to.
  struct Part {
    XImage image;
    int left, top, w, h;
  };
  std::vector<Part> parts_;
  // The changed rectangles, and the same joined down the bands (joinDown).
  std::vector<FrameRect> rects_, joined_;
  std::vector<size_t> above_, band_;
  // Where the last put went and, per row of it, the chunks that may not be
  // black in the window.
  std::vector<uint64_t> shown_;
  bool shownValid_ = false;
  ::Window shownWindow_ = 0;
  int shownX_ = 0, shownY_ = 0, shownWidth_ = 0, shownHeight_ = 0;
};

}  // namespace posix_layer

#endif
