// SPDX-License-Identifier: MIT
// The layer surface that covers one output for the saver window: on the
// overlay layer, anchored to every edge, taking no room from other surfaces.
// It owns its black buffer and, while it shows the animation, its frames
// (their buffers and pending frame callback); where the compositor offers
// fractional scales, also its viewport and its fractional-scale object. No
// buffer goes while the surface shows it: frames that end (the animation
// moves on) leave the surface showing black first, and a surface that goes
// is unmapped first, then tears down in reverse order of creation: its
// frames, its black, its layer surface, its fractional-scale object, its
// viewport, its wl_surface.
//
// Its buffers have the output's pixels. At a fractional scale (the
// compositor's preferred scale for the surface, in 120ths) a buffer is the
// configured size times the scale, rounded half away from zero, at buffer
// scale 1, and the viewport shows it at the configured size. Elsewhere it
// is the configured size times the output's integer scale, at that buffer
// scale.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SURFACE_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_SURFACE_H

#include <wayland-client.h>

#include <cstdint>
#include <memory>

#include "display/wayland/wayland_frames.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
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
  static void fractionalScalePreferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale);
  static const zwlr_layer_surface_v1_listener kLayerSurfaceListener;
  static const wl_callback_listener kCloseCheckListener;
  static const wp_fractional_scale_v1_listener kFractionalScaleListener;

  // Content of its configured size at its output's scale.
  void fit();
  bool showBlack();
  // Its buffers' size in pixels, and their buffer scale.
  void pixelSize(int* width, int* height, int* scale) const;
  // The viewport shows the buffer at the configured size.
  void applyViewport();

  WaylandDisplay& owner_;
  WaylandOutput& output_;
  wl_surface* surface_ = nullptr;
  wp_viewport* viewport_ = nullptr;
  wp_fractional_scale_v1* fractionalScale_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  wl_buffer* black_ = nullptr;
  int blackWidth_ = 0, blackHeight_ = 0;
  std::unique_ptr<WaylandFrames> frames_;
  // After a close: answered once the compositor has sent what came with it.
  wl_callback* closeCheck_ = nullptr;
  int width_ = 0, height_ = 0;  // the configured size, logical
  // The compositor's preferred scale in 120ths, 0 until it tells one.
  int preferredScale_ = 0;
  // The viewport's destination as last set, -1 when none is.
  int viewportWidth_ = -1, viewportHeight_ = -1;
  bool animated_ = false;
  bool closed_ = false;
};

}  // namespace posix_layer

#endif
