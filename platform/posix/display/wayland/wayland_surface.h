// SPDX-License-Identifier: MIT
// The layer surface that covers one output for the saver window: on the
// overlay layer, anchored to every edge, taking no room from other surfaces.
// It owns its black buffer and, while it shows the animation, its frames
// (their buffers and pending frame callback). No buffer goes while the
// surface shows it: frames that end (the animation moves on) leave the
// surface showing black first, and a surface that goes is unmapped first,
// then tears down in reverse order of creation: its frames, its black, its
// layer surface, its wl_surface.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SURFACE_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SURFACE_H

#include <wayland-client.h>

#include <cstdint>
#include <memory>

#include "display/wayland/wayland_frames.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace posix_layer {

class WaylandDisplay;
class WaylandOutput;

class WaylandSurface {
 public:
  // Where the surface stands: on the overlay layer, or aside on the top
  // layer while a screen locker runs; and whether it takes the keyboard.
  struct Role {
    bool aside = false;
    bool takesKeyboard = false;
  };

  WaylandSurface(WaylandDisplay& owner, WaylandOutput& output, const Role& role);
  ~WaylandSurface();
  WaylandSurface(const WaylandSurface&) = delete;
  WaylandSurface& operator=(const WaylandSurface&) = delete;

  wl_surface* surface() const { return surface_; }
  WaylandOutput& output() const { return output_; }
  // The compositor closed it: it shows nothing any more.
  bool closed() const { return closed_; }
  bool animated() const { return animated_; }
  // Its frames: null unless it shows the animation and has been configured.
  WaylandFrames* frames() const { return frames_.get(); }

  void setRole(const Role& role);
  void startAnimation();
  // Black, then the frames go.
  void stopAnimation();
  // Its output told of a change (a new scale).
  void outputChanged();

 private:
  static void layerSurfaceConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial,
                                    uint32_t width, uint32_t height);
  static void layerSurfaceClosed(void* data, zwlr_layer_surface_v1*);
  static void closeCheckDone(void* data, wl_callback* callback, uint32_t);
  static const zwlr_layer_surface_v1_listener kLayerSurfaceListener;
  static const wl_callback_listener kCloseCheckListener;

  // Content of its configured size at its output's scale.
  void fit();
  bool showBlack();
  void pixelSize(int* width, int* height, int* scale) const;

  WaylandDisplay& owner_;
  WaylandOutput& output_;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  wl_buffer* black_ = nullptr;
  int blackWidth_ = 0, blackHeight_ = 0;
  std::unique_ptr<WaylandFrames> frames_;
  // After a close: answered once the compositor has sent what came with it.
  wl_callback* closeCheck_ = nullptr;
  int width_ = 0, height_ = 0;  // the configured size, logical
  bool animated_ = false;
  bool closed_ = false;
};

}  // namespace posix_layer

#endif
