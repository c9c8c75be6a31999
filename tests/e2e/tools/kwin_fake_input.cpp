// SPDX-License-Identifier: MIT
#include "kwin_fake_input.h"

#include <algorithm>
#include <cstring>

#include "fake-input-client-protocol.h"

// Turns wltool's keys, buttons and motion into requests of kwin's fake input protocol. The object
// bound here is passed to each of the senders, which only queue requests: they reach kwin when the
// caller flushes the display, as a roundtrip does.
org_kde_kwin_fake_input* bindKwinFakeInput(wl_registry* registry, uint32_t name,
                                           const char* interface, uint32_t version) {
  // Keys came with version 4.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || version < 4)
    return nullptr;
  // A compositor that offers version 5 is still bound at 4, and one that offers 4 stays at 4.
  auto* input = (org_kde_kwin_fake_input*)wl_registry_bind(
      registry, name, &org_kde_kwin_fake_input_interface, std::min(version, 4u));
  org_kde_kwin_fake_input_authenticate(input, "wltool", "input of hamon's tests");
  return input;
}

void kwinFakeKey(org_kde_kwin_fake_input* input, uint32_t key, bool down) {
  org_kde_kwin_fake_input_keyboard_key(
      input, key, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void kwinFakeButton(org_kde_kwin_fake_input* input, uint32_t button, bool down) {
  org_kde_kwin_fake_input_button(
      input, button, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
}

void kwinFakeMotion(org_kde_kwin_fake_input* input, int x, int y) {
  // The protocol takes 24.8 fixed point, so x = 100 travels as 25600.
  org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x),
                                                  wl_fixed_from_int(y));
}
