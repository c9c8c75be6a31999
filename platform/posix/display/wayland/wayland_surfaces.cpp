// SPDX-License-Identifier: MIT
// The saver window on Wayland: one layer surface per output, on the overlay
// layer, anchored to every edge, taking no room from other surfaces and the
// keyboard for itself. One shows the animation, the others black.
//
// While a screen locker runs, the surfaces stand aside: sway 1.7 stacks a
// newer overlay surface below an older one, so the locker's would be hidden
// under the saver's. They go down to the top layer and let go of the
// keyboard (a layer shell of version 1, which cannot move them, sees them
// unmapped instead), and the animation runs on beneath the locker.
#include "display/wayland/wayland_display.h"

namespace posix_layer {
namespace {

void onConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width,
                 uint32_t height) {
  WaylandSurface* s = (WaylandSurface*)data;
  s->owner->surfaceConfigured(s, serial, (int)width, (int)height);
}

void onClosed(void* data, zwlr_layer_surface_v1*) {
  WaylandSurface* s = (WaylandSurface*)data;
  s->owner->surfaceClosed(s);
}

const zwlr_layer_surface_v1_listener kLayerListener = {onConfigure, onClosed};

const uint32_t kAllEdges = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

}  // namespace

void WaylandDisplay::coverOutput(WaylandOutput* output) {
  // Unmapped while a locker runs (see above).
  if (standAside && layerShellVersion < ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION) return;
  auto s = std::make_unique<WaylandSurface>();
  s->owner = this;
  s->output = output;
  s->surface = wl_compositor_create_surface(compositor);
  s->layer = zwlr_layer_shell_v1_get_layer_surface(
      layerShell, s->surface, output->output,
      standAside ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "hamon");
  zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s.get());
  zwlr_layer_surface_v1_set_size(s->layer, 0, 0);
  zwlr_layer_surface_v1_set_anchor(s->layer, kAllEdges);
  zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      s->layer, inputWanted && !standAside ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                           : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // The first commit carries no buffer; the compositor answers with the size.
  wl_surface_commit(s->surface);
  surfaces.push_back(std::move(s));
}

void WaylandDisplay::uncoverOutput(WaylandOutput* output) {
  for (auto it = surfaces.begin(); it != surfaces.end(); ++it) {
    if ((*it)->output != output) continue;
    bool wasAnimated = (*it)->animated;
    destroySurface(it->get());
    surfaces.erase(it);
    // The animation starts afresh on another output, at its size.
    if (wasAnimated && window) chooseAnimated();
    return;
  }
}

void WaylandDisplay::surfaceConfigured(WaylandSurface* s, uint32_t serial, int width, int height) {
  zwlr_layer_surface_v1_ack_configure(s->layer, serial);
  if (width <= 0 || height <= 0) logicalSize(s->output, &width, &height);
  s->width = width;
  s->height = height;
  fitSurface(s);
}

void WaylandDisplay::fitSurface(WaylandSurface* s) {
  if (s->width <= 0 || s->height <= 0) return;  // not configured yet
  const int scale = s->output->scale;
  const int width = s->width * scale, height = s->height * scale;
  if (s->animated) {
    if (!s->mapped || frames.width() != width || frames.height() != height ||
        frames.scale() != scale) {
      s->mapped = frames.start(s->surface, width, height, scale);
      if (width != windowWidth || height != windowHeight) {
        windowWidth = width;
        windowHeight = height;
        DisplayEvent e = {};
        e.kind = DisplayEvent::Resized;
        e.window = window;
        e.width = width;
        e.height = height;
        post(e);
      }
    } else {
      wl_surface_commit(s->surface);
    }
    return;
  }
  // Black: a buffer of the surface's size, which the compositor reads once.
  if (!s->black || s->blackWidth != width || s->blackHeight != height) {
    if (s->black) wl_buffer_destroy(s->black);
    s->black = newShmBuffer(shm, width, height, nullptr, nullptr);
    s->blackWidth = width;
    s->blackHeight = height;
  }
  if (!s->black) return;
  wl_surface_set_buffer_scale(s->surface, scale);
  wl_surface_attach(s->surface, s->black, 0, 0);
  wl_surface_damage_buffer(s->surface, 0, 0, INT32_MAX, INT32_MAX);
  wl_surface_commit(s->surface);
  s->mapped = true;
}

void WaylandDisplay::surfaceClosed(WaylandSurface* s) {
  s->closed = true;
  closedSeen = true;
}

// A surface closed because its output went away is followed by the
// output's removal; one whose output stays was closed by the compositor,
// which ends the window as its destruction would.
void WaylandDisplay::settleClosedSurfaces() {
  if (settling) return;
  settling = true;
  closedSeen = false;
  roundtrip(kRoundtripMs);
  settling = false;
  bool closedByCompositor = false;
  for (auto& s : surfaces) closedByCompositor |= s->closed;
  if (!closedByCompositor || !window) return;
  DisplayEvent e = {};
  e.kind = DisplayEvent::Destroyed;
  e.window = window;
  destroyWindow(window);
  post(e);
}

void WaylandDisplay::animate(WaylandSurface* s) {
  WaylandSurface* before = animated;
  animated = s;
  if (s) {
    s->animated = true;
    s->mapped = false;
    fitSurface(s);
  } else {
    frames.stop();
  }
  // The one that showed the animation shows black from now on.
  if (before && before != s) {
    before->animated = false;
    before->mapped = false;
    fitSurface(before);
  }
}

// The output HAMON_OUTPUT names, else the first one announced.
void WaylandDisplay::chooseAnimated() {
  WaylandOutput* preferred = preferredOutput();
  WaylandSurface* choice = nullptr;
  for (auto& s : surfaces) {
    if (s->closed) continue;
    if (!choice || s->output == preferred) choice = s.get();
    if (s->output == preferred) break;
  }
  animate(choice);
}

// Where the surfaces stand and whether they take the keyboard.
void WaylandDisplay::applyInputState() {
  if (layerShellVersion < ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION) {
    if (standAside && !surfaces.empty()) {
      destroySurfaces();
    } else if (!standAside && surfaces.empty()) {
      for (auto& o : outputs)
        if (o->ready) coverOutput(o.get());
    }
  }
  for (auto& s : surfaces) {
    if (layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION)
      zwlr_layer_surface_v1_set_layer(
          s->layer, standAside ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        s->layer, inputWanted && !standAside
                      ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                      : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(s->surface);
  }
}

void WaylandDisplay::releaseInput() {
  if (!window || !live()) return;
  standAside = true;
  applyInputState();
  // Before the locker puts up its own surfaces.
  roundtrip(kRoundtripMs);
}

void WaylandDisplay::takeInput() {
  if (!window || !live()) return;
  standAside = false;
  applyInputState();
  wl_display_flush(dpy);
}

void WaylandDisplay::destroySurface(WaylandSurface* s) {
  if (s == animated) {
    frames.stop();
    animated = nullptr;
  }
  if (input.pointerSurface == s->surface) input.pointerSurface = nullptr;
  zwlr_layer_surface_v1_destroy(s->layer);
  wl_surface_destroy(s->surface);
  if (s->black) wl_buffer_destroy(s->black);
}

void WaylandDisplay::destroySurfaces() {
  for (auto& s : surfaces) destroySurface(s.get());
  surfaces.clear();
}

WaylandSurface* WaylandDisplay::surfaceOf(wl_surface* surface) {
  for (auto& s : surfaces)
    if (s->surface == surface) return s.get();
  return nullptr;
}

}  // namespace posix_layer
