// SPDX-License-Identifier: MIT
// The saver window's surface on one output: black, or the animation.
#include "display/wayland/wayland_surface.h"

#include "display/debug_log.h"
#include "display/wayland/wayland_display.h"
#include "display/wayland/wayland_handlers.h"

namespace posix_layer {
namespace {

const uint32_t kAllEdges = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

uint32_t layerOf(const WaylandSurface::Role& role) {
  return role.aside ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
}

uint32_t interactivityOf(const WaylandSurface::Role& role) {
  return role.takesKeyboard ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                            : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
}

}  // namespace

const zwlr_layer_surface_v1_listener WaylandSurface::kLayerSurfaceListener = {layerSurfaceConfigure,
                                                                              layerSurfaceClosed};
const wl_callback_listener WaylandSurface::kCloseCheckListener = {closeCheckDone};

WaylandSurface::WaylandSurface(WaylandDisplay& owner, WaylandOutput& output, const Role& role)
    : owner_(owner), output_(output) {
  const WaylandGlobals& g = owner.globals();
  surface_ = wl_compositor_create_surface(g.compositor);
  layer_ = zwlr_layer_shell_v1_get_layer_surface(g.layerShell, surface_, output.output(),
                                                 layerOf(role), "hamon");
  zwlr_layer_surface_v1_add_listener(layer_, &kLayerSurfaceListener, this);
  zwlr_layer_surface_v1_set_size(layer_, 0, 0);
  zwlr_layer_surface_v1_set_anchor(layer_, kAllEdges);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, interactivityOf(role));
  // The first commit carries no buffer; the compositor answers with the size.
  wl_surface_commit(surface_);
}

WaylandSurface::~WaylandSurface() {
  owner_.surfaceGone(surface_);
  if (closeCheck_) wl_callback_destroy(closeCheck_);
  // Unmapped first (a closed one shows nothing already), so that no buffer
  // goes while it is shown.
  if (!closed_ && (frames_ || black_)) {
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
  }
  frames_.reset();
  if (black_) wl_buffer_destroy(black_);
  zwlr_layer_surface_v1_destroy(layer_);
  wl_surface_destroy(surface_);
}

void WaylandSurface::setRole(const Role& role) {
  if (owner_.globals().layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION)
    zwlr_layer_surface_v1_set_layer(layer_, layerOf(role));
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, interactivityOf(role));
  wl_surface_commit(surface_);
}

void WaylandSurface::startAnimation() {
  if (animated_) return;
  animated_ = true;
  fit();
}

void WaylandSurface::stopAnimation() {
  if (!animated_) return;
  animated_ = false;
  if (!frames_) return;
  // A closed surface shows nothing that could go.
  if (!closed_) showBlack();
  frames_.reset();
}

void WaylandSurface::outputChanged() {
  // A new logical size comes with a configure of its own, and is fitted then.
  int width = 0, height = 0;
  output_.logicalSize(&width, &height);
  if (width == width_ && height == height_) fit();
}

void WaylandSurface::pixelSize(int* width, int* height, int* scale) const {
  *scale = output_.scale();
  *width = width_ * *scale;
  *height = height_ * *scale;
}

void WaylandSurface::fit() {
  if (width_ <= 0 || height_ <= 0 || closed_) return;  // not configured yet, or shown no more
  int width, height, scale;
  pixelSize(&width, &height, &scale);
  if (!animated_) {
    showBlack();
    return;
  }
  if (frames_ && frames_->width() == width && frames_->height() == height &&
      frames_->scale() == scale) {
    wl_surface_commit(surface_);
    return;
  }
  // New frames show their first buffer before the old ones go.
  auto fresh =
      std::make_unique<WaylandFrames>(owner_.globals().shm, surface_, width, height, scale);
  if (fresh->start()) {
    frames_ = std::move(fresh);
  } else {
    debugLog("wayland", "no frames of %dx%d: the output shows black", width, height);
    showBlack();
    frames_.reset();
  }
  owner_.animationSized(width, height);
}

// A buffer of the surface's size, which the compositor reads once; one of
// another size goes once the new one is shown.
bool WaylandSurface::showBlack() {
  int width, height, scale;
  pixelSize(&width, &height, &scale);
  if (width <= 0 || height <= 0) return false;
  wl_buffer* old = nullptr;
  if (!black_ || blackWidth_ != width || blackHeight_ != height) {
    wl_buffer* fresh = newShmBuffer(owner_.globals().shm, width, height, nullptr, nullptr);
    if (!fresh) return false;
    old = black_;
    black_ = fresh;
    blackWidth_ = width;
    blackHeight_ = height;
  }
  wl_surface_set_buffer_scale(surface_, scale);
  wl_surface_attach(surface_, black_, 0, 0);
  wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
  wl_surface_commit(surface_);
  if (old) wl_buffer_destroy(old);
  return true;
}

void WaylandSurface::layerSurfaceConfigure(void* data, zwlr_layer_surface_v1* layer,
                                           uint32_t serial, uint32_t width, uint32_t height) {
  WaylandSurface* s = self<WaylandSurface>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  s->width_ = (int)width;
  s->height_ = (int)height;
  if (s->width_ <= 0 || s->height_ <= 0) s->output_.logicalSize(&s->width_, &s->height_);
  s->fit();
}

// Closed because its output goes, the output's removal follows before the
// compositor answers the sync, and takes this surface and its sync along;
// closed with its output staying, the compositor closed the window.
void WaylandSurface::layerSurfaceClosed(void* data, zwlr_layer_surface_v1*) {
  WaylandSurface* s = self<WaylandSurface>(data);
  if (s->closed_) return;
  s->closed_ = true;
  s->closeCheck_ = wl_display_sync(s->owner_.globals().dpy);
  wl_callback_add_listener(s->closeCheck_, &kCloseCheckListener, s);
}

void WaylandSurface::closeCheckDone(void* data, wl_callback* callback, uint32_t) {
  WaylandSurface* s = self<WaylandSurface>(data);
  wl_callback_destroy(callback);
  s->closeCheck_ = nullptr;
  s->owner_.surfaceClosedByCompositor();
}

}  // namespace posix_layer
