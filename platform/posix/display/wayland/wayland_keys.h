// SPDX-License-Identifier: MIT
// Keys of the Wayland seat to display events, with the keyboard's xkb state.
#ifndef HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_KEYS_H
#define HAMON_PLATFORM_POSIX_DISPLAY_WAYLAND_WAYLAND_KEYS_H

#include <xkbcommon/xkbcommon.h>

#include <cstdint>

#include "display/display.h"
#include "display/key_names.h"

namespace posix_layer {

// The display event for key `key` (an evdev code, as wl_keyboard.key gives
// it) going down or up on `window`. The key is read at the first level of
// the keyboard's layout, whatever the modifiers, as the x11 display reads
// it; Alt, Shift and Control are those in effect in `state` before this key.
void translateWaylandKey(xkb_state* state, uint32_t key, bool pressed, NativeWindow window,
                         DisplayEvent* out);

}  // namespace posix_layer

#endif
