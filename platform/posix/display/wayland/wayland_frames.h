// SPDX-License-Identifier: MIT
// The frames of the surface that shows the animation: bottom-up 24-bit rows
// converted into XRGB8888 wl_shm buffers (compositors offer no 24-bit
// format) and committed to that surface. A surface owns its frames while it
// shows the animation; they go with it, buffers and frame callback alike.
//
// A buffer the compositor holds is never written: at least two are used in
// turn, each free again once the compositor releases it. Only the chunks
// that are coloured in the rows or in the buffer before are converted, and
// only the rows and columns that changed since the last commit are damaged.
// At most one frame is committed per frame callback: a frame that comes
// while the compositor has not yet shown the last one is converted into a
// buffer that waits, and the newest one waiting goes out when the callback
// comes. When the compositor shows nothing (an output that is off) nothing
// piles up, and the frames keep their pace.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_FRAMES_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_FRAMES_H

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/display.h"
#include "display/row_convert.h"

namespace posix_layer {

// A width x height XRGB8888 buffer in memory of its own, all black; its
// pixels mapped at `*pixels` (size `*bytes`) when `pixels` is given. Null
// when the memory cannot be had, which the wayland log tells.
wl_buffer* newShmBuffer(wl_shm* shm, int width, int height, uint32_t** pixels, size_t* bytes);

class WaylandFrames {
 public:
  // Frames for `surface`, width x height pixels at buffer scale `scale`.
  WaylandFrames(wl_shm* shm, wl_surface* surface, int width, int height, int scale);
  // The buffers and the frame callback go; the surface must show something
  // else by then (its black), or be going itself.
  ~WaylandFrames();
  WaylandFrames(const WaylandFrames&) = delete;
  WaylandFrames& operator=(const WaylandFrames&) = delete;

  // Commits black at once; false when no buffer can be had.
  bool start();
  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  // Puts the rows at (x, y) of the surface.
  void present(int x, int y, const FrameRows& rows);
  // Paints the rectangle (clipped to the surface) in 0xRRGGBB.
  void fill(const RECT& rect, uint32_t rgb);
  // How many buffers the compositor holds now, and whether a frame callback
  // is pending.
  int buffersHeld() const;
  bool framePending() const { return frameCallback_ != nullptr; }

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    uint32_t* pixels = nullptr;
    size_t bytes = 0;
    // Per row, chunkWords(width) words: the chunks that may not be black.
    std::vector<uint64_t> holds;
    bool held = false;  // attached, not yet released by the compositor
  };
  static constexpr int kBuffers = 3;

  static void bufferRelease(void* data, wl_buffer* buffer);
  static void frameDone(void* data, wl_callback* callback, uint32_t time);
  static const wl_buffer_listener kBufferListener;
  static const wl_callback_listener kFrameListener;

  Buffer* freeBuffer();
  // A free buffer that holds what the surface shows (or the frame waiting),
  // for a change of part of it.
  Buffer* bufferAsShown();
  void convert(Buffer& b, int x, int y, const FrameRows& rows);
  void send(Buffer& b);
  void commit(Buffer& b);
  void damageChanged(const Buffer& b);
  void release(Buffer& b);

  wl_shm* shm_;
  RowConverter convertRow_;
  wl_surface* surface_;
  int width_, height_, scale_;
  Buffer buffers_[kBuffers];
  // Converted and waiting for the frame callback.
  Buffer* ready_ = nullptr;
  // The one committed last: what the surface shows.
  Buffer* shownBuffer_ = nullptr;
  wl_callback* frameCallback_ = nullptr;
  // The rows being put: per row, the chunks that are not black.
  std::vector<uint64_t> frame_;
  // What the surface shows: per row, the chunks that may not be black in
  // the buffer committed last.
  std::vector<uint64_t> shown_;
  // A change that was not of the whole surface: the next commit damages
  // all of it.
  bool damageAll_ = false;
};

}  // namespace posix_layer

#endif
