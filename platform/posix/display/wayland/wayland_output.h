// SPDX-License-Identifier: MIT
// One output of the compositor: what wl_output and xdg-output tell of it
// (its name, mode, scale and place in the logical layout) and, while the
// saver window is shown, the surface that covers it. The output owns that
// surface; removing the output destroys this one object, which tears down
// in reverse order: the surface (its frames first), the xdg-output, the
// wl_output.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_OUTPUT_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_OUTPUT_H

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>

#include "display/wayland/wayland_surface.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace posix_layer {

class WaylandDisplay;

class WaylandOutput {
 public:
  // Binds output global `name` of `version`.
  WaylandOutput(WaylandDisplay& owner, wl_registry* registry, uint32_t name, uint32_t version);
  ~WaylandOutput();
  WaylandOutput(const WaylandOutput&) = delete;
  WaylandOutput& operator=(const WaylandOutput&) = delete;

  // Its logical position and size from xdg-output from now on.
  void watchXdgOutput(zxdg_output_manager_v1* manager);

  uint32_t globalName() const { return globalName_; }
  wl_output* output() const { return output_; }
  // Its first done event has come: what it told is complete.
  bool ready() const { return ready_; }
  // wl_output's name (version 4) or xdg-output's.
  bool named(const char* name) const;
  int scale() const { return scale_; }
  int x() const { return x_; }
  int y() const { return y_; }
  // Its size in the layout, and in pixels.
  void logicalSize(int* width, int* height) const;
  void pixelSize(int* width, int* height) const;

  // The surface that covers it, null when there is none.
  WaylandSurface* surface() const { return surface_.get(); }
  void cover(const WaylandSurface::Role& role);
  void uncover() { surface_.reset(); }

 private:
  static void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t,
                             int32_t, const char*, const char*, int32_t transform);
  static void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                         int32_t);
  static void outputDone(void* data, wl_output*);
  static void outputScale(void* data, wl_output*, int32_t factor);
  static void outputName(void* data, wl_output*, const char* name);
  static void outputDescription(void*, wl_output*, const char*) {}
  static void xdgOutputPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y);
  static void xdgOutputSize(void* data, zxdg_output_v1*, int32_t width, int32_t height);
  static void xdgOutputDone(void* data, zxdg_output_v1*);
  static void xdgOutputName(void* data, zxdg_output_v1*, const char* name);
  static void xdgOutputDescription(void*, zxdg_output_v1*, const char*) {}
  static const wl_output_listener kOutputListener;
  static const zxdg_output_v1_listener kXdgOutputListener;

  WaylandDisplay& owner_;
  uint32_t globalName_;
  wl_output* output_ = nullptr;
  zxdg_output_v1* xdgOutput_ = nullptr;
  std::string name_, xdgName_;
  int modeWidth_ = 0, modeHeight_ = 0;  // the current mode, in physical pixels
  int transform_ = WL_OUTPUT_TRANSFORM_NORMAL;
  int scale_ = 1;
  int x_ = 0, y_ = 0;                         // the position in the logical layout
  int logicalWidth_ = 0, logicalHeight_ = 0;  // 0 until xdg-output tells them
  bool ready_ = false;
  std::unique_ptr<WaylandSurface> surface_;
};

}  // namespace posix_layer

#endif
