// SPDX-License-Identifier: MIT
#include "display/wayland/wayland_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "display/key_names.h"

namespace posix_layer {
namespace {

// Builds a key event from an evdev code and the keyboard's xkb state, which is only read here; the
// seat's modifiers handler keeps it current. A null state still gives an event, with no symbol and
// no modifiers.
bool active(xkb_state* state, const char* modifier) {
  return state && xkb_state_mod_name_is_active(state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
}

}  // namespace

void translateWaylandKey(xkb_state* state, uint32_t key, bool pressed, NativeWindow window,
                         DisplayEvent* out) {
  *out = DisplayEvent();
  out->kind = pressed ? DisplayEvent::KeyDown : DisplayEvent::KeyUp;
  out->window = window;
  out->scanCode = key;
  // xkb numbers keys as X does, 8 above the evdev codes.
  const xkb_keycode_t code = key + 8;
  xkb_keysym_t sym = XKB_KEY_NoSymbol;
  if (state) {
    xkb_keymap* keymap = xkb_state_get_keymap(state);
    const xkb_keysym_t* syms = nullptr;
    // Level 0 ignores Shift: on a US layout Shift+1 reads as 1, not as an exclamation mark. A key
    // with several symbols gives its first.
    if (xkb_keymap_key_get_syms_by_level(keymap, code, xkb_state_key_get_layout(state, code), 0,
                                         &syms) > 0)
      sym = syms[0];
  }
  out->virtualKey = virtualKeyOfKeysym(sym);
  out->alt = active(state, XKB_MOD_NAME_ALT);
  out->shift = active(state, XKB_MOD_NAME_SHIFT);
  out->control = active(state, XKB_MOD_NAME_CTRL);
}

}  // namespace posix_layer
