// SPDX-License-Identifier: MIT
// The outputs on Wayland: what wl_output and xdg-output tell of each (its
// name, mode, scale and place in the logical layout), which one the
// animation prefers, and outputs that come and go.
#include <algorithm>
#include <cstdlib>

#include "display/wayland/wayland_display.h"

namespace posix_layer {
namespace {

WaylandDisplay* self(void* data) {
  return (WaylandDisplay*)data;
}

// wl_output and zxdg_output_v1.

void outputGeometry(void* data, wl_output* o, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t transform) {
  if (WaylandOutput* out = self(data)->findOutput(o)) {
    // The layout position until xdg-output gives the logical one.
    if (!out->xdgOutput) {
      out->x = x;
      out->y = y;
    }
    out->transform = transform;
  }
}

void outputMode(void* data, wl_output* o, uint32_t flags, int32_t width, int32_t height, int32_t) {
  WaylandOutput* out = self(data)->findOutput(o);
  if (!out || !(flags & WL_OUTPUT_MODE_CURRENT)) return;
  out->modeWidth = width;
  out->modeHeight = height;
}

void outputDone(void* data, wl_output* o) {
  WaylandDisplay* d = self(data);
  if (WaylandOutput* out = d->findOutput(o)) d->outputReady(out);
}

void outputScale(void* data, wl_output* o, int32_t factor) {
  if (WaylandOutput* out = self(data)->findOutput(o)) out->scale = std::max(1, (int)factor);
}

void outputName(void* data, wl_output* o, const char* name) {
  if (WaylandOutput* out = self(data)->findOutput(o)) out->name = name ? name : "";
}

void outputDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputName, outputDescription};

WaylandOutput* outputOfXdg(WaylandDisplay* d, zxdg_output_v1* xdg) {
  for (auto& o : d->outputs)
    if (o->xdgOutput == xdg) return o.get();
  return nullptr;
}

void xdgPosition(void* data, zxdg_output_v1* xdg, int32_t x, int32_t y) {
  if (WaylandOutput* out = outputOfXdg(self(data), xdg)) {
    out->x = x;
    out->y = y;
  }
}

void xdgSize(void* data, zxdg_output_v1* xdg, int32_t width, int32_t height) {
  if (WaylandOutput* out = outputOfXdg(self(data), xdg)) {
    out->logicalWidth = width;
    out->logicalHeight = height;
  }
}

// Version 3 ends each change with wl_output.done; earlier ones with this.
void xdgDone(void* data, zxdg_output_v1* xdg) {
  WaylandDisplay* d = self(data);
  WaylandOutput* out = outputOfXdg(d, xdg);
  if (out && out->ready) d->outputReady(out);
}

void xdgName(void* data, zxdg_output_v1* xdg, const char* name) {
  if (WaylandOutput* out = outputOfXdg(self(data), xdg)) out->xdgName = name ? name : "";
}

void xdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName,
                                                    xdgDescription};

void watchXdgOutput(WaylandDisplay* d, WaylandOutput* out) {
  if (!d->xdgOutputManager || out->xdgOutput) return;
  out->xdgOutput = zxdg_output_manager_v1_get_xdg_output(d->xdgOutputManager, out->output);
  zxdg_output_v1_add_listener(out->xdgOutput, &kXdgOutputListener, d);
}

}  // namespace

void WaylandDisplay::addOutput(uint32_t name, uint32_t version) {
  auto out = std::make_unique<WaylandOutput>();
  out->globalName = name;
  out->output =
      (wl_output*)wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u));
  wl_output_add_listener(out->output, &kOutputListener, this);
  watchXdgOutput(this, out.get());
  outputs.push_back(std::move(out));
}

void WaylandDisplay::watchXdgOutputs() {
  for (auto& o : outputs) watchXdgOutput(this, o.get());
}

void WaylandDisplay::removeOutput(uint32_t name) {
  for (auto it = outputs.begin(); it != outputs.end(); ++it) {
    WaylandOutput* out = it->get();
    if (out->globalName != name) continue;
    uncoverOutput(out);
    if (out->xdgOutput) zxdg_output_v1_destroy(out->xdgOutput);
    if (wl_output_get_version(out->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(out->output);
    else
      wl_output_destroy(out->output);
    outputs.erase(it);
    return;
  }
}

WaylandOutput* WaylandDisplay::findOutput(wl_output* output) {
  for (auto& o : outputs)
    if (o->output == output) return o.get();
  return nullptr;
}

// An output is complete, or has changed: covered once it is, and its
// surface follows a change of its scale.
void WaylandDisplay::outputReady(WaylandOutput* output) {
  output->ready = true;
  if (!window) return;
  for (auto& s : surfaces) {
    if (s->output != output) continue;
    // A new logical size comes with a configure of its own, and is fitted then.
    int width = 0, height = 0;
    logicalSize(output, &width, &height);
    if (width == s->width && height == s->height) fitSurface(s.get());
    return;
  }
  coverOutput(output);
  if (!animated) chooseAnimated();
}

WaylandOutput* WaylandDisplay::preferredOutput() {
  const char* wanted = std::getenv("HAMON_OUTPUT");
  WaylandOutput* first = nullptr;
  for (auto& o : outputs) {
    if (!o->ready) continue;
    if (!first) first = o.get();
    if (wanted && *wanted && (o->name == wanted || o->xdgName == wanted)) return o.get();
  }
  return first;
}

void WaylandDisplay::logicalSize(const WaylandOutput* output, int* width, int* height) const {
  if (output->logicalWidth > 0 && output->logicalHeight > 0) {
    *width = output->logicalWidth;
    *height = output->logicalHeight;
    return;
  }
  // The mode turned as the output is, in the output's own scale.
  bool turned = output->transform % 2 == 1;
  *width = (turned ? output->modeHeight : output->modeWidth) / output->scale;
  *height = (turned ? output->modeWidth : output->modeHeight) / output->scale;
}

}  // namespace posix_layer
