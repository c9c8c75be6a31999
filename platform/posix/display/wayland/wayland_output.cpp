// SPDX-License-Identifier: MIT
// The outputs on Wayland: what wl_output and xdg-output tell of each (its
// name, mode, scale and place in the logical layout), and the surface that
// covers each while the saver window is shown.
#include "display/wayland/wayland_output.h"

#include <algorithm>

#include "display/wayland/wayland_display.h"
#include "display/wayland/wayland_handlers.h"

namespace posix_layer {

const wl_output_listener WaylandOutput::kOutputListener = {
    outputGeometry, outputMode, outputDone, outputScale, outputName, outputDescription};
const zxdg_output_v1_listener WaylandOutput::kXdgOutputListener = {
    xdgOutputPosition, xdgOutputSize, xdgOutputDone, xdgOutputName, xdgOutputDescription};

WaylandOutput::WaylandOutput(WaylandDisplay& owner, wl_registry* registry, uint32_t name,
                             uint32_t version)
    : owner_(owner), globalName_(name) {
  output_ =
      (wl_output*)wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u));
  wl_output_add_listener(output_, &kOutputListener, this);
}

WaylandOutput::~WaylandOutput() {
  surface_.reset();
  if (xdgOutput_) zxdg_output_v1_destroy(xdgOutput_);
  if (wl_output_get_version(output_) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(output_);
  else
    wl_output_destroy(output_);
}

void WaylandOutput::watchXdgOutput(zxdg_output_manager_v1* manager) {
  if (!manager || xdgOutput_) return;
  xdgOutput_ = zxdg_output_manager_v1_get_xdg_output(manager, output_);
  zxdg_output_v1_add_listener(xdgOutput_, &kXdgOutputListener, this);
}

bool WaylandOutput::named(const char* name) const {
  return name_ == name || xdgName_ == name;
}

void WaylandOutput::logicalSize(int* width, int* height) const {
  if (logicalWidth_ > 0 && logicalHeight_ > 0) {
    *width = logicalWidth_;
    *height = logicalHeight_;
    return;
  }
  // The mode turned as the output is, in the output's own scale.
  bool turned = transform_ % 2 == 1;
  *width = (turned ? modeHeight_ : modeWidth_) / scale_;
  *height = (turned ? modeWidth_ : modeHeight_) / scale_;
}

void WaylandOutput::pixelSize(int* width, int* height) const {
  logicalSize(width, height);
  *width *= scale_;
  *height *= scale_;
}

void WaylandOutput::cover(const WaylandSurface::Role& role) {
  if (!surface_) surface_ = std::make_unique<WaylandSurface>(owner_, *this, role);
}

// wl_output.

void WaylandOutput::outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t,
                                   int32_t, const char*, const char*, int32_t transform) {
  WaylandOutput* o = self<WaylandOutput>(data);
  // The layout position until xdg-output gives the logical one.
  if (!o->xdgOutput_) {
    o->x_ = x;
    o->y_ = y;
  }
  o->transform_ = transform;
}

void WaylandOutput::outputMode(void* data, wl_output*, uint32_t flags, int32_t width,
                               int32_t height, int32_t) {
  WaylandOutput* o = self<WaylandOutput>(data);
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  o->modeWidth_ = width;
  o->modeHeight_ = height;
}

// Complete, or changed: covered once it is, and its surface follows a
// change of its scale.
void WaylandOutput::outputDone(void* data, wl_output*) {
  WaylandOutput* o = self<WaylandOutput>(data);
  o->ready_ = true;
  o->owner_.outputReady(*o);
}

void WaylandOutput::outputScale(void* data, wl_output*, int32_t factor) {
  self<WaylandOutput>(data)->scale_ = std::max(1, (int)factor);
}

void WaylandOutput::outputName(void* data, wl_output*, const char* name) {
  self<WaylandOutput>(data)->name_ = name ? name : "";
}

// zxdg_output_v1.

void WaylandOutput::xdgOutputPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  WaylandOutput* o = self<WaylandOutput>(data);
  o->x_ = x;
  o->y_ = y;
}

void WaylandOutput::xdgOutputSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  WaylandOutput* o = self<WaylandOutput>(data);
  o->logicalWidth_ = width;
  o->logicalHeight_ = height;
}

// Version 3 ends each change with wl_output.done; earlier ones with this.
void WaylandOutput::xdgOutputDone(void* data, zxdg_output_v1*) {
  WaylandOutput* o = self<WaylandOutput>(data);
  if (o->ready_) o->owner_.outputReady(*o);
}

void WaylandOutput::xdgOutputName(void* data, zxdg_output_v1*, const char* name) {
  self<WaylandOutput>(data)->xdgName_ = name ? name : "";
}

}  // namespace posix_layer
