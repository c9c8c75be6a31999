// The x11 display's frames: bottom-up 24-bit rows converted to the server's
// pixel format and put into a window, through MIT-SHM when the server can
// attach our memory, plain XPutImage otherwise.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_X11_FRAMES_H
#define HAMON_PLATFORM_POSIX_DISPLAY_X11_FRAMES_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

#include "row_convert.h"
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
  // `first`, the next one down at first + step.
  void put(::Window window, int x, int y, const BYTE* first, ptrdiff_t step, int width, int height);
  // Waits until the server has read every frame put so far.
  void drain();

 private:
  // An image the rows are converted into. Two are used in turn, so one can
  // be filled while the server still reads the other.
  struct Buffer {
    XImage* image = nullptr;
    XShmSegmentInfo info = {};
    bool shm = false;
    bool busy = false;
    uint32_t token = 0;
    int width = 0, height = 0;
  };

  bool prepare(Buffer& b, int width, int height);
  bool attachShared(Buffer& b, int width, int height);
  bool allocatePlain(Buffer& b, int width, int height);
  void release(Buffer& b);
  void writeRow(XImage* image, int row, const BYTE* src, int width);
  void openFence(bool pixmaps);
  int fenceStride();
  void sendFence(Buffer& b);
  void waitCompletion(Buffer& b);
  int indexOf(const Buffer& b) const { return (int)(&b - buffers_); }

  const X11Connection* x_ = nullptr;
  GC gc_ = nullptr;
  bool shm_ = false, shmFailed_ = false;
  Buffer buffers_[2];
  int next_ = 0;
  bool fastFormat_ = false;
  RowConverter convert_ = convertRowScalar;
  bool fence_ = false;
  XShmSegmentInfo fenceInfo_ = {};
  Pixmap fencePixmap_ = 0;
  GC fenceGc_ = nullptr;
  int fenceImageStride_ = 4;
  uint32_t fenceCounter_ = 0;
};

}  // namespace posix_layer

#endif
