// SPDX-License-Identifier: MIT
// How the wayland display's objects hear the compositor: each event has a
// static member handler named after the object and the event
// (layerSurfaceConfigure, bufferRelease), whose listener data is the object
// itself, found again with self<T>(data). Handlers record what happened and
// send requests; none runs a round trip or a dispatch.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_HANDLERS_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_HANDLERS_H

namespace posix_layer {

template <class T>
T* self(void* data) {
  return static_cast<T*>(data);
}

}  // namespace posix_layer

#endif
